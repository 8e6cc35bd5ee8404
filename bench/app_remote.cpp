// The remote machines at run time, against real ssh and sshd on machines in network namespaces
// of their own (the test bed of tests/support; needs root, else every benchmark skips):
//  - set-up: from the launch of a tunnel's ssh to the first hook post answered through it,
//    posted from the machine's own 127.0.0.1:48151;
//  - POST /hook through the tunnel against straight to the same listener, 2 000 each;
//  - a two-change install job (Claude's and Codex's hooks, both written);
//  - ten connected machines: the resident memory they add, and the processor time of this
//    process (and of their ssh) over an idle minute (PIROK_BENCH_IDLE_SECONDS shortens it).
// Set-up and the install job run twice: with ssh's default key exchange (post-quantum, about a
// fifth of a second of processor on each side) and with curve25519.
#include "app/endpoint/HookListener.h"
#include "app/remote/RemoteInstaller.h"
#include "app/remote/RemoteTunnels.h"
#include "app/remote/SSHProcess.h"
#include "app/widgets/EventLoopScheduler.h"

#include "core/model/Platform.h"
#include "support/RemoteTestBed.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace pirok;
using pirok::testing::RemoteHost;
using pirok::testing::RemoteTestBed;
using Clock = std::chrono::steady_clock;

namespace {

const std::string payload = R"({"hook_event_name":"PreToolUse","session_id":"5d3c9a6e-3f2b-4c1d-9e8f-0a1b2c3d4e5f",)"
                            R"("cwd":"/work/app","tool_name":"Bash","tool_input":{"command":"npm test"}})";

std::string hookRequest() {
    return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1:48151\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n"
           "Content-Type: application/json\r\nX-Pirok-Task: \r\nX-Pirok-Pid: 4242\r\nContent-Length: " +
           std::to_string(payload.size()) + "\r\n\r\n" + payload;
}

enum class Posted { answered, refused, failed };

// One post on a new connection to 127.0.0.1:port of the calling thread's namespace.
Posted post(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Posted::failed;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return Posted::refused;
    }
    const auto request = hookRequest();
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return Posted::failed;
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // Through the tunnel a connection is accepted by sshd before the forward reaches us; one
    // that ends without an answer means the forward is not there yet.
    if (answer.empty()) return Posted::refused;
    return answer.starts_with("HTTP/1.1 200") ? Posted::answered : Posted::failed;
}

// Runs the work on a thread of its own inside the namespace of the holder (none: ours), while
// this thread keeps its event loop turning.
void runIn(std::optional<pid_t> holder, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
        if (holder) {
            const int ns = ::open(("/proc/" + std::to_string(*holder) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns >= 0) {
                ::setns(ns, CLONE_NEWNET);
                ::close(ns);
            }
        }
        work();
        done = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);  // wakes the loop
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    thread.join();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long residentKB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

double processorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a process, in seconds.
double processorSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
        if (i == 15) break;
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Runs the event loop for that long, sleeping while nothing happens.
void spin(double secondsToRun) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(secondsToRun * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

bool spinUntil(const std::function<bool()>& condition, double limit) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    while (!condition()) {
        if (Clock::now() > end) return false;
        spin(0.005);
    }
    return true;
}

struct Bed {
    pirok::testing::TempDir dir;
    RemoteTestBed bed;
    explicit Bed(bool fastKeyExchange) : bed(dir / "bed", fastKeyExchange) {}
};

// From ssh's launch to the first post answered through its forward, as the remote agent posts.
void BM_TunnelSetUp(benchmark::State& state) {
    if (auto reason = RemoteTestBed::unavailable()) return state.SkipWithError(reason->c_str());
    Bed b(state.range(0) == 1);
    auto& host = b.bed.addMachine("m1");
    if (!b.bed.problem().empty()) return state.SkipWithError(b.bed.problem().c_str());
    HookListener listener(0, LocalAPI::Origin::tunneled, {}, {}, [](const LocalAPI::Delivery&) {});
    listener.start();
    const auto port = listener.boundPort();
    if (!port) return state.SkipWithError("no listener");
    for (auto _ : state) {
        bool ended = false;
        SSHProcess ssh(b.bed.ssh().string(), RemoteTunnel::arguments("m1", *port),
                       [&](const std::string&) { ended = true; });
        const auto started = Clock::now();
        if (ssh.run()) return state.SkipWithError("ssh did not start");
        Posted result = Posted::refused;
        runIn(host.holder(), [&] {
            while ((result = post(LocalAPI::defaultPort)) == Posted::refused && seconds(Clock::now() - started) < 10) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        state.SetIterationTime(seconds(Clock::now() - started));
        if (result != Posted::answered) return state.SkipWithError("no answer through the tunnel");
        ssh.closeInput();
        ssh.terminate();
        spinUntil([&] { return ended; }, 5);
    }
}

// The same listener, straight and through the tunnel: per-request latency of 2 000 posts.
void BM_HookPostLatency(benchmark::State& state) {
    if (auto reason = RemoteTestBed::unavailable()) return state.SkipWithError(reason->c_str());
    Bed b(true);
    auto& host = b.bed.addMachine("m1");
    if (!b.bed.problem().empty()) return state.SkipWithError(b.bed.problem().c_str());
    Registry registry;
    RemoteTunnels tunnels(registry, b.bed.ssh().string(), Platform::unknown(), Platform::systemNow, nullptr, 600,
                          &EventLoopScheduler::shared(), [] {});
    tunnels.add(*RemoteMachine::make("m1-id", "m1"));
    if (!spinUntil([&] { return tunnels.port("m1-id").has_value(); }, 5)) return state.SkipWithError("no listener");
    const auto port = *tunnels.port("m1-id");
    // Until the forward answers.
    Posted first = Posted::refused;
    runIn(host.holder(), [&] {
        const auto started = Clock::now();
        while ((first = post(LocalAPI::defaultPort)) == Posted::refused && seconds(Clock::now() - started) < 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    if (first != Posted::answered) return state.SkipWithError("no tunnel");

    const bool throughTunnel = state.range(0) == 1;
    for (auto _ : state) {
        std::vector<double> latencies;
        latencies.reserve(2000);
        int failures = 0;
        const auto started = Clock::now();
        runIn(throughTunnel ? std::optional<pid_t>(host.holder()) : std::nullopt, [&] {
            for (int i = 0; i < 2000; ++i) {
                const auto t = Clock::now();
                if (post(throughTunnel ? LocalAPI::defaultPort : port) != Posted::answered) ++failures;
                latencies.push_back(seconds(Clock::now() - t) * 1000);
            }
        });
        state.SetIterationTime(seconds(Clock::now() - started));
        state.counters["p50_ms"] = percentile(latencies, 0.50);
        state.counters["p99_ms"] = percentile(latencies, 0.99);
        state.counters["failures"] = failures;
    }
    tunnels.stopAll();
}

// A job of two changes that both write: Claude's and Codex's hooks installed (then removed,
// untimed, for the next round).
void BM_InstallJob(benchmark::State& state) {
    if (auto reason = RemoteTestBed::unavailable()) return state.SkipWithError(reason->c_str());
    Bed b(state.range(0) == 1);
    auto& host = b.bed.addMachine("m1");
    if (!b.bed.problem().empty()) return state.SkipWithError(b.bed.problem().c_str());
    std::filesystem::create_directories(host.home() / ".claude");
    std::filesystem::create_directories(host.home() / ".codex");
    RemoteInstaller installer(b.bed.ssh().string());
    const std::vector<RemoteSettings::Change> changes{RemoteSettings::Change::hooks(AgentSource::claude),
                                                      RemoteSettings::Change::hooks(AgentSource::codex)};
    const auto runJob = [&](RemoteSettings::Action action) {
        std::optional<RemoteInstaller::Results> results;
        installer.run(changes, action, "m1-id", "m1", [&](const RemoteInstaller::Results& r) { results = r; });
        spinUntil([&] { return results.has_value(); }, 60);
        return results;
    };
    for (auto _ : state) {
        const auto started = Clock::now();
        const auto results = runJob(RemoteSettings::Action::install);
        state.SetIterationTime(seconds(Clock::now() - started));
        if (!results || results->size() != 2 || !(*results)[0].second || !(*results)[1].second ||
            *(*results)[1].second != SettingsFile::Outcome::written) {
            return state.SkipWithError("the job did not write both files");
        }
        runJob(RemoteSettings::Action::remove);
    }
}

// Ten connected machines: what they add to this process's resident memory, and the processor
// time of this process and of their ssh over an idle stretch.
void BM_TenConnectedMachines(benchmark::State& state) {
    if (auto reason = RemoteTestBed::unavailable()) return state.SkipWithError(reason->c_str());
    double idle = 60;
    if (const char* text = std::getenv("PIROK_BENCH_IDLE_SECONDS")) idle = std::max(1.0, std::atof(text));
    for (auto _ : state) {
        Bed b(false);
        std::vector<std::string> names;
        for (int i = 1; i <= 10; ++i) {
            names.push_back("m" + std::to_string(i));
            b.bed.addMachine(names.back());
        }
        if (!b.bed.problem().empty()) return state.SkipWithError(b.bed.problem().c_str());
        Registry registry;
        spin(0.5);
        const long before = residentKB();
        auto tunnels = std::make_unique<RemoteTunnels>(registry, b.bed.ssh().string(), Platform::unknown(),
                                                       Platform::systemNow, nullptr, 1, &EventLoopScheduler::shared(),
                                                       [] {});
        for (const auto& name : names) tunnels->add(*RemoteMachine::make(name + "-id", name));
        const bool connected = spinUntil(
            [&] {
                for (const auto& name : names) {
                    if (!tunnels->state(name + "-id")->isConnected()) return false;
                }
                return true;
            },
            30);
        if (!connected) return state.SkipWithError("not every machine connected");
        spin(1);
        const long after = residentKB();
        std::vector<pid_t> ssh;
        for (const auto& name : names) {
            if (auto pid = tunnels->sshProcessID(name + "-id")) ssh.push_back(*pid);
        }
        double sshBefore = 0;
        for (const pid_t pid : ssh) sshBefore += processorSecondsOf(pid);
        const double cpuBefore = processorSeconds();
        const auto started = Clock::now();
        spin(idle);
        const double wall = seconds(Clock::now() - started);
        const double cpu = processorSeconds() - cpuBefore;
        double sshAfter = 0;
        for (const pid_t pid : ssh) sshAfter += processorSecondsOf(pid);
        state.SetIterationTime(wall);
        state.counters["rss_added_MB"] = static_cast<double>(after - before) / 1024.0;
        state.counters["idle_cpu_percent"] = cpu / wall * 100;
        state.counters["ssh_cpu_percent_all10"] = (sshAfter - sshBefore) / wall * 100;
        state.counters["idle_seconds"] = wall;
        tunnels->stopAll();
        spin(0.3);
    }
}

}  // namespace

BENCHMARK(BM_TunnelSetUp)
    ->ArgName("curve25519")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookPostLatency)
    ->ArgName("tunnel")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallJob)
    ->ArgName("curve25519")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenConnectedMachines)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    // Before any thread: the machines' namespaces hang off one of this process's own.
    if (auto reason = pirok::testing::enterPrivateNetwork()) {
        std::fprintf(stderr, "no network namespace of our own (%s)\n", reason->c_str());
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
