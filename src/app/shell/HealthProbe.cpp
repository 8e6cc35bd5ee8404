/*
 * Asks the local port for /health over a non-blocking socket and turns the outcome into one line
 * of text. probe() connects, sends the request, collects the answer and then judges its body.
 * Before each wait it goes through Patience, which bounds both the single step and the whole
 * exchange. A refused connection leads to a trial bind, which tells a free port from one that is
 * held without a listener.
 */
#include "app/shell/HealthProbe.h"

#include "core/report/Report.h"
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

// Closes the descriptor on each of the many early returns.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

std::string didNotAnswer(const std::string& why) { return "in use \u2014 did not answer (" + why + ")"; }

int remainingMs(Clock::time_point deadline) {
    // Rounded up, so that 0.4 ms left gives a wait of 1 ms; rounded down it would be 0 and the
    // caller would spin. A passed deadline gives 0, as a negative time-out would make poll() wait
    // without end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The request's time-out, restarted by every step it makes, within the overall wait.
class Patience {
public:
    // end_ is computed from overall_, so overall_ has to stay declared before it.
    Patience(double timeout)
        : timeout_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout))),
          overall_(timeout + 2),
          end_(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(overall_))) {}

    // Waits for the socket to become ready; the reading when the time ran out first.
    std::optional<std::string> await(int fd, short events) const {
        // With a time-out of 2 s the overall wait is 4 s: a step begun at 1.5 s may last until 3.5
        // s, but one begun at 3 s is cut off at 4 s.
        const auto idle = std::min(Clock::now() + timeout_, end_);
        for (;;) {
            pollfd p{fd, events, 0};
            const int n = ::poll(&p, 1, remainingMs(idle));
            // An error or a hang-up on the socket also counts as ready; the caller's next socket
            // call then reports it.
            if (n > 0) return std::nullopt;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return didNotAnswer(std::strerror(errno));
            if (Clock::now() < idle) continue;
            // Tells which limit ran out: the step's own when it ends before the overall one,
            // otherwise the overall one.
            return idle < end_ ? didNotAnswer("timed out") : Report::noAnswerWithin(overall_);
        }
    }

private:
    Clock::duration timeout_;
    double overall_;
    Clock::time_point end_;
};

// Whether the listener's own bind would fail: a connection (or a socket that is only bound)
// holds the port as its local port although nothing listens on it.
bool heldByAConnection(std::uint16_t port) {
    Socket s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    // Without a socket the question stays open, and the port is reported as free.
    if (s.fd < 0) return false;
    const int one = 1;
    ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only EADDRINUSE counts as held. SO_REUSEADDR keeps a closed connection still in TIME_WAIT
    // from counting, and a successful bind is given up again when the socket closes on return.
    return ::bind(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
}

std::string nothingListening(std::uint16_t port) {
    return heldByAConnection(port) ? "held by a connection, nothing listening" : "free \u2014 nothing is listening";
}

// Takes the head without its closing blank line. Searching for a line break first skips the status
// line, and the last header, which has no break after it, runs to the end of the text.
std::optional<std::size_t> contentLength(const std::string& head) {
    std::size_t at = 0;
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
        // At most 12 digits, so the conversion below cannot overflow; anything else is treated as
        // if no length were given.
        if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(std::stoull(value));
    }
    return std::nullopt;
}

}  // namespace

std::string probe(std::uint16_t port, double timeout) {
    const Patience patience(timeout);
    Socket s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (s.fd < 0) return didNotAnswer(std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A non-blocking connect can be refused at once or only after the wait, so the refusal is
        // checked in both places.
        if (errno == ECONNREFUSED) return nothingListening(port);
        if (errno != EINPROGRESS) return didNotAnswer(std::strerror(errno));
        // Writable only means that the attempt is over; SO_ERROR then tells whether it succeeded.
        if (auto late = patience.await(s.fd, POLLOUT)) return *late;
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error == ECONNREFUSED) return nothingListening(port);
        if (error != 0) return didNotAnswer(std::strerror(error));
    }
    // Asking the server to close gives the reading loop an end even when the answer states no
    // length.
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process.
        const auto n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (auto late = patience.await(s.fd, POLLOUT)) return *late;
        } else {
            return didNotAnswer(std::strerror(errno));
        }
    }
    std::string answer;
    std::optional<std::size_t> bodyStart;
    std::optional<std::size_t> length;
    for (;;) {
        // Checked before waiting, so a server that keeps the connection open costs no time-out.
        // With a head of 46 bytes and a length of 11, reading stops at 57.
        if (bodyStart && length && answer.size() >= *bodyStart + *length) break;
        if (auto late = patience.await(s.fd, POLLIN)) return *late;
        char buffer[4096];
        const auto n = ::recv(s.fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return didNotAnswer(std::strerror(errno));
        }
        if (n == 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
        // Stops an endless answer just past 1 MiB; what has arrived is still judged.
        if (answer.size() > (1u << 20)) break;
        if (!bodyStart) {
            // Searches the whole answer again after each read, since the blank line may be split
            // between two reads.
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
    // Bytes beyond the stated length may have come with the last read and would spoil the exact
    // comparisons below.
    if (length && body.size() > *length) body.resize(*length);
    if (!text::isValidUTF8(body)) body.clear();  // an unreadable body counts as empty
    if (body == R"({"ok":true})") return "in use \u2014 a Pirok v2 answers";
    if (body == "ok") return "in use \u2014 a Pirok v1 answers";
    // Shortened before escaping, so that the cut cannot fall inside an escape sequence.
    return "in use \u2014 answered " + text::escapedControls(text::prefix(body, 40));
}

}  // namespace pirok::HealthProbe
