/*
 * Wraps one blocking TCP socket for sending raw bytes and collecting the reply until the stream
 * ends. A negative fd_ marks a connection that failed or was closed.
 */
#include "LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace pirok::testing {

LoopbackClient::LoopbackClient(std::uint16_t port, int timeoutMs) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Splits the milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. Set before
    // connecting, the send timeout bounds the connect too.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) close();
}

LoopbackClient::~LoopbackClient() { close(); }

bool LoopbackClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed
        // peer an error here instead of a SIGPIPE.
        const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void LoopbackClient::finishSending() { ::shutdown(fd_, SHUT_WR); }

LoopbackClient::Reply LoopbackClient::readToEnd() {
    Reply reply;
    char buffer[65536];
    for (;;) {
        // The timeout starts anew with each call, and bytes already received are kept however the
        // reading ends.
        const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            reply.end = End::closed;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            reply.end = End::timedOut;
        } else {
            // Any other error counts as a reset, also reading on a client that never connected.
            reply.end = End::reset;
        }
        return reply;
    }
}

void LoopbackClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

LoopbackClient::Reply roundTrip(std::uint16_t port, std::string_view request) {
    LoopbackClient client(port);
    client.send(request);
    return client.readToEnd();
}

}  // namespace pirok::testing
