/*
 * Serves loopback connections on a background thread, one at a time, and offers blocking helpers
 * to read a request and write an answer. The constructor binds before the thread starts, so port()
 * is valid and clients can connect at once.
 */
#include "support/TinyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pirok::testing {

namespace {

// Port 0 in the zeroed address lets the kernel choose; getsockname then tells which port it took.
int bindLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

TinyServer::TinyServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = bindLoopback(port_);
    thread_ = std::thread([this] {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms limit brings the loop back to the stop flag when nobody connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (handler_) handler_(fd);
            ::close(fd);
        }
    });
}

TinyServer::~TinyServer() {
    stopping_ = true;
    // Joined before the listener is closed, since the thread still polls it. A running handler is
    // waited for.
    thread_.join();
    ::close(listener_);
}

std::string TinyServer::readRequest(int fd, std::size_t bodyBytes) {
    std::string in;
    char buffer[4096];
    for (;;) {
        const auto head = in.find("\r\n\r\n");
        // With the blank line at offset 20 and a body of 5, reading stops at 29 bytes.
        if (head != std::string::npos && in.size() >= head + 4 + bodyBytes) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, static_cast<std::size_t>(n));
    }
    return in;
}

void TinyServer::writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the test
        // process.
        const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::uint16_t freePort() {
    std::uint16_t port = 0;
    ::close(bindLoopback(port));
    return port;
}

}  // namespace pirok::testing
