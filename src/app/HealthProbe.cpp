/*
 * Sends GET /health to whatever listens on a loopback port and words the outcome as one line:
 * free, in use without a usable answer, or in use with what was answered. The socket is
 * non-blocking, and one deadline fixed at the start covers connecting, sending and receiving, so a
 * slow step leaves less time for the next. Failures come back as text too, not as error codes.
 */
#include "app/HealthProbe.h"

#include "core/text/Text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace pirok::HealthProbe {

namespace {

using Clock = std::chrono::steady_clock;

// Closes the descriptor on every return path of probe. A copy would close it a second time.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

std::string didNotAnswer(const std::string& why) { return "in use \u2014 did not answer (" + why + ")"; }

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, since poll takes a negative time-out as waiting forever. At 0 it still
    // reports a socket that is ready already.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the socket to become ready; false on time-out.
bool await(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        // A signal only restarts the wait, with the time left worked out anew, so interruptions
        // cannot stretch the deadline.
        if (errno != EINTR) return false;
    }
}

std::optional<std::size_t> contentLength(const std::string& head) {
    std::size_t at = 0;
    // The first line break ends the status line, which is thereby skipped. The head comes without
    // its closing blank line, so the last header has no break after it and runs to the end:
    // "HTTP/1.1 200 OK\r\nContent-Length: 11" gives 11.
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        const auto end = head.find("\r\n", at);
        const std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "content-length") continue;
        const std::string value = text::trimWhitespace(line.substr(colon + 1));
        // Twelve digits at most keep stoull from overflowing. A rejected value counts as no
        // length, and the answer is then read until the connection closes.
        if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(std::stoull(value));
    }
    return std::nullopt;
}

}  // namespace

std::string probe(std::uint16_t port, double timeout) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    Socket s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (s.fd < 0) return didNotAnswer(std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED) return "free \u2014 nothing is listening";
        if (errno != EINPROGRESS) return didNotAnswer(std::strerror(errno));
        if (!await(s.fd, POLLOUT, deadline)) return didNotAnswer("timed out");
        // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error == ECONNREFUSED) return "free \u2014 nothing is listening";
        if (error != 0) return didNotAnswer(std::strerror(error));
    }
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        // May take only part of the request, hence the loop. MSG_NOSIGNAL makes a closed peer an
        // error here instead of a SIGPIPE that would end the process.
        const auto n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!await(s.fd, POLLOUT, deadline)) return didNotAnswer("timed out");
        } else {
            return didNotAnswer(std::strerror(errno));
        }
    }
    std::string answer;
    std::optional<std::size_t> bodyStart;
    std::optional<std::size_t> length;
    for (;;) {
        // Checked before waiting, so a server that keeps the connection open costs no time-out.
        // With a 35-byte head the body starts at 39, and a length of 11 completes the answer at 50
        // bytes.
        if (bodyStart && length && answer.size() >= *bodyStart + *length) break;
        if (!await(s.fd, POLLIN, deadline)) return didNotAnswer("timed out");
        char buffer[4096];
        const auto n = ::recv(s.fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return didNotAnswer(std::strerror(errno));
        }
        if (n == 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
        // Bounds the memory an endless answer can take; what has arrived is still judged below.
        if (answer.size() > (1u << 20)) break;
        if (!bodyStart) {
            // Searches the whole answer again, as the blank line may be split between two reads.
            if (const auto end = answer.find("\r\n\r\n"); end != std::string::npos) {
                bodyStart = end + 4;
                length = contentLength(answer.substr(0, end));
            }
        }
    }
    if (!answer.starts_with("HTTP/") || !bodyStart) {
        return didNotAnswer(answer.empty() ? "the connection closed without an answer" : "the answer is not HTTP");
    }
    std::string body = answer.substr(*bodyStart);
    if (length && body.size() > *length) body.resize(*length);
    if (!text::isValidUTF8(body)) body.clear();  // an unreadable body counts as empty
    // The match is exact and the status code plays no part; even a trailing newline leads to the
    // last return.
    if (body == R"({"ok":true})") return "in use \u2014 a Pirok v2 answers";
    if (body == "ok") return "in use \u2014 a Pirok v1 answers";
    return "in use \u2014 answered " + text::escapedControls(text::prefix(body, 40));
}

}  // namespace pirok::HealthProbe
