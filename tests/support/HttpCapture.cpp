/*
 * Accepts loopback connections on one background thread and reads a single request from each. A
 * complete request is answered, then queued under the mutex for next() to take from the front; an
 * incomplete one is closed without an answer. Connections are handled one after another, so a slow
 * client delays those behind it.
 */
#include "support/HttpCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace pirok::testing {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t");
    const auto b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Reads one request from a connection; none when it closes early or stalls for 10 seconds.
std::optional<HttpCapture::Request> readRequest(int fd) {
    std::string data;
    char buffer[65536];
    // Appends whatever one recv brings, which need not match a line or a message. The time limit
    // applies to each wait, not to the request as a whole.
    auto receive = [&]() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!receive()) return std::nullopt;
    }
    HttpCapture::Request request;
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < headEnd) {
        // Always finds an end, since the last header line is closed by the line break at headEnd
        // itself.
        auto lineEnd = data.find("\r\n", lineStart);
        const std::string line = data.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (first) {
            // For "POST /hook HTTP/1.1", a is 4 and b is 10, so the target is the 5 characters
            // from offset 5.
            const auto a = line.find(' ');
            const auto b = line.find(' ', a + 1);
            request.method = line.substr(0, a);
            request.target = line.substr(a + 1, b - a - 1);
            first = false;
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            // A repeated header replaces the earlier value.
            request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
        }
    }
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = std::stoul(it->second);
    // Such a client may hold its body back until told to go on, so this must precede the wait for
    // the body.
    if (auto it = request.headers.find("expect"); it != request.headers.end() && lower(it->second) == "100-continue") {
        const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
        ::send(fd, cont.data(), cont.size(), MSG_NOSIGNAL);
    }
    // Part of the body may have come with the head: with headEnd at 100 and 150 bytes read, 46 are
    // already here.
    while (data.size() - (headEnd + 4) < length) {
        if (!receive()) return std::nullopt;
    }
    request.body = data.substr(headEnd + 4, length);
    return request;
}

}  // namespace

HttpCapture::HttpCapture() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
        throw std::runtime_error("bind failed");
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// The join comes before the close, so the thread cannot call accept4 on a closed or reused
// descriptor.
HttpCapture::~HttpCapture() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes the blocking accept
    thread_.join();
    ::close(listener_);
}

void HttpCapture::serve() {
    for (;;) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // These two concern one call or one connection; any other error, such as the one after
            // the shutdown, ends the thread.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (auto request = readRequest(connection)) {
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            // The answer is already sent, so a client can have it before the request is queued.
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(*request));
            arrived_.notify_all();
        }
        ::close(connection);
    }
}

std::optional<HttpCapture::Request> HttpCapture::next(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [this] { return !requests_.empty(); })) return std::nullopt;
    auto request = std::move(requests_.front());
    requests_.pop_front();
    return request;
}

}  // namespace pirok::testing
