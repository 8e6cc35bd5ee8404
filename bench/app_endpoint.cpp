// The listener class alone under one client that opens a new connection for every hook post, as
// `curl` does, beside a minimal accept-read-answer-close loop written here, and again with 200
// permission requests held open. (The goal's figure, hook posts into the running program from
// 16 clients over a bare C loop's, comes from scripts/bench-process.sh.)
// Then `/health` under pressure: its latency while 1 000 connections trickle their heads a byte
// a second, and while four senders post 1 MB JSON bodies back to back, against the quiet figure.
#include "app/endpoint/HookListener.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

using namespace pirok;

namespace {

// Blocking socket clients time whole exchanges, from connect to the peer's close, against servers
// in the same process. A client of HookListener runs on a thread of its own through withEventLoop,
// while the calling thread turns the Qt event loop for the deliveries; Floor answers from its own
// thread and needs no event loop. Load generators start in their constructors and are stopped and
// joined in their destructors, so a block's scope sets how long the pressure lasts. Results go
// into file-level figures, which main prints after the benchmarks have finished.
constexpr int requests = 20'000;
// Posts sent before the clock starts; their times and failures are dropped.
constexpr int warmUp = 1'000;
constexpr int heldConnections = 200;

const std::string payload =
    R"({"session_id":"5d3c9a6e-3f2b-4c1d-9e8f-0a1b2c3d4e5f","transcript_path":"/home/u/.claude/projects/-work-app/)"
    R"(5d3c9a6e-3f2b-4c1d-9e8f-0a1b2c3d4e5f.jsonl","cwd":"/work/app","permission_mode":"default",)"
    R"("hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"npm test -- --watch=false",)"
    R"("description":"Run the tests","timeout":120000},"tool_use_id":"toolu_01ABCDEFGHIJKLMNOPQRSTUV"})";

// The request as curl sends it for the installed hook command.
std::string hookRequest(std::uint16_t port) {
    // Content-Length counts the bytes of `payload` alone, so it follows any change to that text.
    return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\nContent-Type: application/json\r\n"
           "X-Pirok-Task: \r\nX-Pirok-Pid: 4242\r\nContent-Length: " +
           std::to_string(payload.size()) + "\r\n\r\n" + payload;
}

// Both values are stored in network byte order. Port 0 asks the kernel for a free port when the
// address is bound.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Returns a connected blocking socket that the caller must close, or -1 when the connection fails.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto a = loopback(port);
    // The limit applies to each receive: after five seconds without data recv returns -1, which
    // ends the caller's read loop.
    const timeval patience{5, 0};  // a deaf endpoint counts as failures, not as a hung benchmark
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send may take part of the bytes, so the loop goes on from `done`. MSG_NOSIGNAL turns a write to
// a closed connection into an error; without it SIGPIPE would end the whole benchmark.
bool sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One hook post on a new connection: connect, send, read the answer to the end, close.
bool postOnce(std::uint16_t port, const std::string& request) {
    // Success needs a connection, a request sent in full and an answer that starts with status
    // 200. An empty answer fails through `total`, even if the send went well.
    const int fd = connectTo(port);
    if (fd < 0) return false;
    bool ok = sendAll(fd, request);
    char buffer[4096];
    std::size_t total = 0;
    // The length of the answer is not parsed: the loop reads until the server closes, so the time
    // taken includes that close. A server that kept the connection open would cost the full
    // receive timeout.
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        // The status is looked at in the first piece received; later pieces are just counted.
        if (total == 0 && std::strncmp(buffer, "HTTP/1.1 200", 12) != 0) ok = false;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok && total > 0;
}

struct Figures {
    double perSecond = 0;
    double p50 = 0;  // microseconds
    double p99 = 0;
    int failures = 0;
};

// Sends the posts one after another, so the rate is that of a single client with one request in
// flight.
Figures measure(std::uint16_t port) {
    const std::string request = hookRequest(port);
    for (int i = 0; i < warmUp; ++i) postOnce(port, request);
    std::vector<double> latencies;
    latencies.reserve(requests);
    Figures f;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        const auto before = std::chrono::steady_clock::now();
        // A failed post still adds its time to the latencies, so a timeout shows in the upper
        // percentiles as well as in `failures`.
        if (!postOnce(port, request)) ++f.failures;
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    f.perSecond = requests / seconds;
    f.p50 = latencies[latencies.size() / 2];
    // With 20 000 sorted samples this is index 19 800, which leaves 199 slower ones above it.
    f.p99 = latencies[latencies.size() * 99 / 100];
    return f;
}

// Runs `work` on a client thread while this thread runs the event loop that takes the deliveries.
template <class Work>
void withEventLoop(Work work) {
    // Set by the client thread and read by the timer on this one, hence atomic.
    std::atomic<bool> done{false};
    std::thread client([&] {
        work();
        done = true;
    });
    // `work` may block on sockets without holding up the deliveries, which need this thread's
    // event loop. The timer looks at `done` every 5 ms; that delay falls after the work, outside
    // the latencies it measured.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done) loop.quit();
    });
    poll.start(5);
    loop.exec();
    // After the join, whatever `work` wrote through its references can be read here without a
    // lock. The last processEvents takes deliveries still queued when the loop quit.
    client.join();
    QCoreApplication::processEvents();
}

Figures measureWithEventLoop(std::uint16_t port) {
    Figures figures;
    withEventLoop([&] { figures = measure(port); });
    return figures;
}

// The minimal server: accept, read the head and the body, answer, close; nothing else.
class Floor {
public:
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns.
    Floor() {
        server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(server_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        auto a = loopback(0);
        ::bind(server_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        ::listen(server_, SOMAXCONN);
        // The bind used port 0, so the port the kernel chose is read back from the socket.
        socklen_t length = sizeof a;
        ::getsockname(server_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    // The thread may be blocked in accept, where it cannot see the flag. One connection, closed at
    // once, wakes it; the flag must be set first, or the loop would go back to accept. The
    // listening socket is closed after the join, when nothing uses it any more.
    ~Floor() {
        stopping_ = true;
        ::close(connectTo(port_));
        thread_.join();
        ::close(server_);
    }
    std::uint16_t port() const { return port_; }

private:
    void loop() {
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        std::string buffer;
        char chunk[65536];
        // Connections are served one at a time; others wait in the kernel's queue.
        while (!stopping_) {
            const int fd = ::accept4(server_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            buffer.clear();
            for (;;) {
                const auto n = ::recv(fd, chunk, sizeof chunk, 0);
                // The destructor's wake-up connection leaves here: it closes without sending
                // anything.
                if (n <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(n));
                const auto head = buffer.find("\r\n\r\n");
                // The head may arrive in pieces, so the body is not looked for until the blank
                // line is in the buffer.
                if (head == std::string::npos) continue;
                const auto cl = buffer.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", and stoul stops at the carriage return
                // after the digits. Without the header the body counts as empty.
                const std::size_t body = cl == std::string::npos ? 0 : std::stoul(buffer.substr(cl + 16));
                // The 4 is the blank line's "\r\n\r\n": a head ending at offset 200 with a 50-byte
                // body needs 254 bytes.
                if (buffer.size() >= head + 4 + body) break;
            }
            sendAll(fd, answer);
            ::close(fd);
        }
    }

    int server_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Takes the median of each field on its own, so the rate and the percentiles may come from
// different rounds. Three rounds give index 1 of the sorted values; an even number would give the
// upper of the middle two. Failures are added up instead, so that none is hidden. `rounds` must
// not be empty.
Figures median(std::vector<Figures> rounds) {
    auto middle = [&](auto field) {
        std::vector<double> values;
        for (const auto& r : rounds) values.push_back(r.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    Figures f;
    f.perSecond = middle(&Figures::perSecond);
    f.p50 = middle(&Figures::p50);
    f.p99 = middle(&Figures::p99);
    for (const auto& r : rounds) f.failures += r.failures;
    return f;
}

// Kept outside the benchmark so that main can print them; a rate of zero there means the benchmark
// did not run.
Figures floorFigures, listenerFigures, heldFigures;

// Rounds of the three measurements, interleaved so that the machine's moods fall on all of
// them alike; each figure is the median of its rounds.
void BM_EndpointAgainstFloor(benchmark::State& state) {
    const int rounds = static_cast<int>(state.range(0));
    Floor floor;

    long delivered = 0;
    HookListener listener(
        0, LocalAPI::Origin::local, nullptr, [](const std::string&) {},
        [&](const LocalAPI::Delivery&) { ++delivered; });
    listener.start();

    long permissions = 0;
    HookListener holding(
        0, LocalAPI::Origin::local, nullptr, [](const std::string&) {},
        [&](const LocalAPI::Delivery& d) {
            // Counts the permission requests that have reached this thread, which tells the set-up
            // below when all of them are held.
            if (std::holds_alternative<LocalAPI::Delivery::Permission>(d.value)) ++permissions;
        });
    holding.start();
    const std::uint16_t holdingPort = holding.boundPort().value_or(0);
    const std::string body =
        R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls"}})";
    const std::string permission =
        "POST /permission HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pirok-Permission: tok\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    // These sockets are neither read nor closed until the end, so their requests stay pending
    // while the same listener is measured with ordinary posts.
    std::vector<int> held;
    for (int i = 0; i < heldConnections; ++i) {
        const int fd = connectTo(holdingPort);
        sendAll(fd, permission);
        held.push_back(fd);
    }
    while (permissions < heldConnections) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);

    std::vector<Figures> floorRounds, listenerRounds, heldRounds;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // Called directly, because the floor has its own thread; the two listeners need this
            // thread's event loop during their rounds.
            floorRounds.push_back(measure(floor.port()));
            listenerRounds.push_back(measureWithEventLoop(listener.boundPort().value_or(0)));
            heldRounds.push_back(measureWithEventLoop(holdingPort));
        }
    }
    floorFigures = median(floorRounds);
    listenerFigures = median(listenerRounds);
    heldFigures = median(heldRounds);

    state.counters["floor_req_per_s"] = floorFigures.perSecond;
    state.counters["floor_p50_us"] = floorFigures.p50;
    state.counters["floor_p99_us"] = floorFigures.p99;
    state.counters["req_per_s"] = listenerFigures.perSecond;
    state.counters["p50_us"] = listenerFigures.p50;
    state.counters["p99_us"] = listenerFigures.p99;
    state.counters["held200_req_per_s"] = heldFigures.perSecond;
    state.counters["held200_p50_us"] = heldFigures.p50;
    state.counters["held200_p99_us"] = heldFigures.p99;
    // 1 means as fast as the bare loop: 8 000 requests a second against 10 000 gives 0.8.
    state.counters["rate_ratio"] = listenerFigures.perSecond / floorFigures.perSecond;
    state.counters["failures"] = listenerFigures.failures + heldFigures.failures + floorFigures.failures;
    state.counters["held"] = static_cast<double>(permissions);

    listener.stop();
    holding.stop();
    for (int fd : held) ::close(fd);
}

// ---- /health under pressure ----

struct Latency {
    double p50 = 0;  // microseconds
    double p99 = 0;
    int failures = 0;
};

// `count` health probes, each on a new connection, `gap` apart.
Latency healthLatency(std::uint16_t port, int count, std::chrono::microseconds gap = {}) {
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(count));
    Latency l;
    for (int i = 0; i < count; ++i) {
        const auto before = std::chrono::steady_clock::now();
        if (!postOnce(port, request)) ++l.failures;
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
        // The pause comes after the sample is taken, so it spreads the probes out without adding
        // to their latency.
        if (gap.count() > 0) std::this_thread::sleep_for(gap);
    }
    std::sort(latencies.begin(), latencies.end());
    l.p50 = latencies[latencies.size() / 2];
    l.p99 = latencies[latencies.size() * 99 / 100];
    return l;
}

// `count` connections that send a request head one byte a second each, spread evenly over the
// second; a connection the endpoint closes is opened again at its next turn.
class Trickle {
public:
    // Each slot starts at -1, meaning not connected; the thread's first pass over the slots opens
    // them.
    Trickle(std::uint16_t port, int count) : port_(port), fds_(static_cast<std::size_t>(count), -1) {
        thread_ = std::thread([this] { run(); });
    }
    // The sockets are closed after the join, since until then the thread may still replace them.
    ~Trickle() {
        stopping_ = true;
        thread_.join();
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    long reopened() const { return reopened_; }
    int open() const { return open_; }

private:
    void run() {
        const std::string head = "POST /hook HTTP/1.1\r\nX-Slow: ";
        // One slot is served per tick: 1 000 connections give a tick of 1 000 microseconds, so
        // each has its turn once a second. `count` must not be zero.
        const auto tick = std::chrono::microseconds(1'000'000 / static_cast<long>(fds_.size()));
        auto next = std::chrono::steady_clock::now();
        std::size_t turn = 0;
        while (!stopping_) {
            // A reference, so that closing and reopening below update the slot itself.
            int& fd = fds_[turn];
            char peek = 0;
            // A peek that returns 0 means the peer has closed. Waiting data or an empty queue
            // gives another value, and then one more byte of the unfinished header is sent.
            // MSG_DONTWAIT keeps one connection from delaying the turns of the others.
            if (fd >= 0 && (::recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0 ||
                            ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)) {
                ::close(fd);
                fd = -1;
                ++reopened_;
            }
            // Serves both the first opening and the replacement of a closed connection. If it
            // fails, the slot stays at -1 and is tried again on its next turn, a second later.
            if (fd < 0) {
                fd = connectTo(port_);
                if (fd >= 0 && !sendAll(fd, head)) {
                    ::close(fd);
                    fd = -1;
                }
            }
            int count = 0;
            for (int f : fds_) count += f >= 0;
            // Published once per pass, at the last slot, so readers get the count as it stood at
            // the end of a full round.
            if (turn + 1 == fds_.size()) open_ = count;
            turn = (turn + 1) % fds_.size();
            // Advances from the planned time, not from now, so time spent on a turn does not add
            // up; after a delay the following sleeps return at once until the schedule is met
            // again.
            next += tick;
            std::this_thread::sleep_until(next);
        }
    }

    std::uint16_t port_;
    std::vector<int> fds_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> reopened_{0};
    std::atomic<int> open_{0};
    std::thread thread_;
};

// A JSON body of about 1 MB made of many small objects, as a large tool result would be.
std::string fatBody() {
    std::string body =
        R"({"hook_event_name":"PostToolUse","session_id":"fat","tool_name":"Read","tool_response":{"lines":[)";
    // Stops at the first object that brings the text to 1 000 000 bytes, so the body ends slightly
    // above that.
    for (int i = 0; body.size() < 1'000'000; ++i) {
        if (i > 0) body += ',';
        body += R"({"n":)" + std::to_string(i) + R"(,"text":"the quick brown fox jumps over the lazy dog"})";
    }
    // Closes the array, the tool response and the outer object, in that order.
    body += "]}}";
    return body;
}

// `count` senders posting the body back to back, each on a new connection.
class FatPosters {
public:
    FatPosters(std::uint16_t port, int count) {
        const std::string body = fatBody();
        // Built before any sender starts and unchanged afterwards, so the threads share it without
        // a lock.
        request_ = "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, port] {
                while (!stopping_) posted_ += postOnce(port, request_);
            });
        }
    }
    ~FatPosters() {
        // Each sender finishes its current post before it sees the flag, so joining can take as
        // long as that post.
        stopping_ = true;
        for (auto& t : threads_) t.join();
    }
    // Successful posts alone count, since postOnce adds 1 or 0.
    long posted() const { return posted_; }

private:
    std::string request_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> posted_{0};
    std::vector<std::thread> threads_;
};

constexpr int trickling = 1'000;
constexpr int probes = 2'000;
constexpr int fatProbes = 500;
constexpr std::chrono::microseconds gap{1000};  // the probes spread over about two seconds
Latency quietFigures, trickleFigures, fatFigures;

// Uses one listener for all three phases, the quiet one first as the reference. Each load ends
// with its block, so the trickling connections are gone before the large bodies begin.
void BM_HealthUnderPressure(benchmark::State& state) {
    // The clients share this process's descriptors with the endpoint.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // 1 000 trickling connections take about 2 000 descriptors here, one at each end. The soft
    // limit becomes 8 192, or the hard limit where that is lower.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    long delivered = 0;
    HookListener listener(
        0, LocalAPI::Origin::local, nullptr, [](const std::string&) {},
        [&](const LocalAPI::Delivery&) { ++delivered; });
    listener.start();
    const std::uint16_t port = listener.boundPort().value_or(0);
    long reopened = 0;
    int open = 0;
    long fatPosted = 0;
    for (auto _ : state) {
        withEventLoop([&] {
            healthLatency(port, 200);  // warm-up
            quietFigures = healthLatency(port, probes, gap);
        });
        {
            Trickle trickle(port, trickling);
            withEventLoop([&] {
                // Every connection has begun, and those closed have come back at least once.
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                trickleFigures = healthLatency(port, probes, gap);
            });
            // Read while the trickle still exists, and thus while its connections are still being
            // kept up.
            reopened = trickle.reopened();
            open = trickle.open();
        }
        {
            FatPosters posters(port, 4);
            withEventLoop([&] {
                // Gives the senders a head start, so that the first probes already meet the load.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                fatFigures = healthLatency(port, fatProbes, gap);
            });
            fatPosted = posters.posted();
        }
    }
    state.counters["quiet_p50_us"] = quietFigures.p50;
    state.counters["quiet_p99_us"] = quietFigures.p99;
    state.counters["trickle_p50_us"] = trickleFigures.p50;
    state.counters["trickle_p99_us"] = trickleFigures.p99;
    state.counters["trickle_failures"] = trickleFigures.failures;
    state.counters["trickle_open"] = open;
    state.counters["trickle_reopened"] = static_cast<double>(reopened);
    state.counters["fat_p50_us"] = fatFigures.p50;
    state.counters["fat_p99_us"] = fatFigures.p99;
    state.counters["fat_failures"] = fatFigures.failures;
    state.counters["fat_posted"] = static_cast<double>(fatPosted);
    listener.stop();
}

}  // namespace

BENCHMARK(BM_EndpointAgainstFloor)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HealthUnderPressure)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
int main(int argc, char** argv) {
    // Must exist before the benchmarks run, because their event loops and timers need an
    // application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark left out by the command line's filter leaves its figures at zero; the test skips
    // its summary and avoids a division by zero.
    if (floorFigures.perSecond > 0 && listenerFigures.perSecond > 0) {
        std::printf(
            "the listener alone, one client, in this process: %.0f req/s (p50 %.1f us, p99 %.1f us); "
            "a loop in this process %.0f req/s (p50 %.1f us, p99 %.1f us); ratio %.2f\n",
            listenerFigures.perSecond, listenerFigures.p50, listenerFigures.p99, floorFigures.perSecond,
            floorFigures.p50, floorFigures.p99, listenerFigures.perSecond / floorFigures.perSecond);
    }
    if (heldFigures.perSecond > 0 && listenerFigures.p99 > 0) {
        std::printf("with %d held: %.0f req/s (p50 %.1f us, p99 %.1f us); p99 ratio %.2f\n", heldConnections,
                    heldFigures.perSecond, heldFigures.p50, heldFigures.p99, heldFigures.p99 / listenerFigures.p99);
    }
    if (quietFigures.p50 > 0) {
        std::printf(
            "/health: quiet p50 %.1f us, p99 %.1f us; with %d trickling p50 %.1f us, p99 %.1f us (%d failed); "
            "with 4 senders of 1 MB bodies p50 %.1f us, p99 %.1f us (%d failed)\n",
            quietFigures.p50, quietFigures.p99, trickling, trickleFigures.p50, trickleFigures.p99,
            trickleFigures.failures, fatFigures.p50, fatFigures.p99, fatFigures.failures);
    }
    return 0;
}
