// A sender of slow, incomplete requests, run as a process of its own so that its connections
// do not count against the descriptor limit of the test that runs the endpoint:
//
//   pirok_trickler PORT COUNT [--head BYTES] [--silent] [--every MS] [--for MS] [--reconnect] [--await-signal]
//                  [--until-signal]
//
// opens COUNT connections to 127.0.0.1:PORT, sends on each the start of a request head
// ("POST /hook HTTP/1.1\r\nX-Slow: ") followed by BYTES more bytes (nothing at all with
// --silent), prints "connected N", then sends one more byte on every open connection each
// --every milliseconds (1000 by default; none with --silent) for --for milliseconds (5000 by
// default), opening a new connection at the next round for each one the peer closed when
// --reconnect is given. It ends with "open N closed M": the connections still open and how many
// the peer closed. With --await-signal it prints "ready" and waits for SIGUSR1 before connecting,
// so that a test can have it connect at a moment when the test itself may open nothing. With
// --until-signal the rounds end early when SIGUSR2 arrives, so that a test can count the
// connections at a moment it chose (once its peer has taken every byte sent, say).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t endRequested = 0;
void requestEnd(int) { endRequested = 1; }

struct Connection {
    int fd = -1;
    std::string pending;  // bytes not yet sent
};

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends what it can without waiting; false when the peer is gone.
bool push(Connection& c) {
    while (!c.pending.empty()) {
        const auto n = ::send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.pending.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT COUNT [options]\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const auto count = static_cast<std::size_t>(std::atoi(argv[2]));
    std::size_t head = 0;
    bool silent = false, reconnect = false, awaitSignal = false, untilSignal = false;
    int every = 1000, duration = 5000;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--head" && i + 1 < argc) head = static_cast<std::size_t>(std::atol(argv[++i]));
        else if (option == "--every" && i + 1 < argc) every = std::max(1, std::atoi(argv[++i]));
        else if (option == "--for" && i + 1 < argc) duration = std::atoi(argv[++i]);
        else if (option == "--silent") silent = true;
        else if (option == "--reconnect") reconnect = true;
        else if (option == "--await-signal") awaitSignal = true;
        else if (option == "--until-signal") untilSignal = true;
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, count + 64);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (untilSignal) {
        struct sigaction end {};
        end.sa_handler = requestEnd;
        sigemptyset(&end.sa_mask);
        ::sigaction(SIGUSR2, &end, nullptr);  // no SA_RESTART: a waiting poll returns at once
    }
    if (awaitSignal) {
        sigset_t go;
        sigemptyset(&go);
        sigaddset(&go, SIGUSR1);
        ::sigprocmask(SIG_BLOCK, &go, nullptr);
        std::printf("ready\n");
        std::fflush(stdout);
        int signal = 0;
        ::sigwait(&go, &signal);
    }

    const std::string opening = silent ? std::string() : "POST /hook HTTP/1.1\r\nX-Slow: " + std::string(head, 'a');
    std::vector<Connection> connections(count);
    auto open = [&](Connection& c) {
        c.fd = connectTo(port);
        c.pending = opening;
    };
    for (auto& c : connections) open(c);
    std::size_t closed = 0;
    auto lose = [&](Connection& c) {
        ::close(c.fd);
        c.fd = -1;
        c.pending.clear();
        ++closed;
    };

    // The openings, sent as the peer takes them.
    for (;;) {
        std::vector<pollfd> waiting;
        for (auto& c : connections) {
            if (c.fd >= 0 && !push(c)) lose(c);
            if (c.fd >= 0 && !c.pending.empty()) waiting.push_back({c.fd, POLLOUT, 0});
        }
        if (waiting.empty()) break;
        ::poll(waiting.data(), waiting.size(), 100);
    }
    std::size_t connected = 0;
    for (const auto& c : connections) connected += c.fd >= 0;
    std::printf("connected %zu\n", connected);
    std::fflush(stdout);

    // Notices the connections the peer closes, waiting at most `ms`.
    auto watch = [&](long long ms) {
        std::vector<pollfd> watched;
        std::vector<Connection*> owners;
        for (auto& c : connections) {
            if (c.fd < 0) continue;
            watched.push_back({c.fd, static_cast<short>(POLLIN | POLLRDHUP), 0});
            owners.push_back(&c);
        }
        if (::poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(ms, 0))) <= 0) return;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents == 0) continue;
            char scratch[4096];
            const auto n = ::recv(watched[i].fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || (watched[i].revents & (POLLHUP | POLLERR))) {
                lose(*owners[i]);
            }
        }
    };
    const auto end = Clock::now() + std::chrono::milliseconds(duration);
    auto round = Clock::now();
    while (Clock::now() < end && !endRequested) {
        if (Clock::now() >= round) {
            round += std::chrono::milliseconds(every);
            for (auto& c : connections) {
                if (c.fd < 0 && reconnect) open(c);
                if (c.fd < 0) continue;
                if (!silent) c.pending += 'a';
                if (!push(c)) lose(c);
            }
        }
        // Until the next round.
        watch(std::chrono::duration_cast<std::chrono::milliseconds>(std::min(round, end) - Clock::now()).count());
    }
    if (endRequested) watch(0);  // what the peer closed before the signal came
    std::size_t stillOpen = 0;
    for (const auto& c : connections) stillOpen += c.fd >= 0;
    std::printf("open %zu closed %zu\n", stillOpen, closed);
    std::fflush(stdout);
    return 0;
}
