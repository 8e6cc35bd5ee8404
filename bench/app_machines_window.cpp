// The machines window:
//  - the first opening (the menu's action on a fresh controller to the window's first paint),
//    the very first of the process reported apart as cold_ms, and a later opening of the same
//    window after a close;
//  - reload() of 50 machines with nothing changed, and the change signals over 100 unchanged
//    refreshes (expected 0);
//  - the window open for an idle minute, reloaded every 1.5 s as the controller's refresh does
//    it: the processor time of this process (PIROK_BENCH_IDLE_SECONDS shortens the minute);
//  - the resident memory the first opening adds.
// On a private Xvfb when one can be started, else on the offscreen platform.
#include "core/remote/RemoteTunnel.h"
#include "app/shell/RemoteMachinesController.h"
#include "app/remote/RemoteMachinesModel.h"
#include "app/platform/LinuxPlatform.h"
#include "app/remote/RemoteMachinesWindow.h"
#include "core/model/Platform.h"
#include "support/TestApp.h"
#include "support/XServer.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

using namespace pirok;
using Clock = std::chrono::steady_clock;

namespace {

constexpr Date start(1'767'607'200);

// Waits for the first paint of a widget.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void runUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done() && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double elapsedMs(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Opens the window of the controller and waits until its content is painted.
double openAndPaint(pirok::testing::TestApp& controller) {
    const auto t0 = Clock::now();
    controller.remoteMachines().openRemoteMachines();
    PaintWatch watch;
    controller.remoteMachines().remoteWindow()->window()->installEventFilter(&watch);
    runUntil([&] { return watch.painted; });
    const double ms = elapsedMs(t0);
    controller.remoteMachines().remoteWindow()->window()->removeEventFilter(&watch);
    return ms;
}

// Never started, with no home and no environment: the window alone.
std::unique_ptr<pirok::testing::TestApp> controller() {
    return std::make_unique<pirok::testing::TestApp>(
        pirok::testing::AppOptions{.handHome = false, .base = false, .platform = linuxPlatform(), .start = false});
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::optional<double> coldOpening;
long addedKiB = 0;

void BM_FirstOpening(benchmark::State& state) {
    for (auto _ : state) {
        auto c = controller();
        state.SetIterationTime(openAndPaint(*c) / 1000);
        c->remoteMachines().remoteWindow()->window()->close();
    }
    if (coldOpening) state.counters["cold_ms"] = *coldOpening;
    state.counters["added_MiB"] = static_cast<double>(addedKiB) / 1024;
}
BENCHMARK(BM_FirstOpening)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LaterOpening(benchmark::State& state) {
    auto c = controller();
    openAndPaint(*c);
    for (auto _ : state) {
        c->remoteMachines().remoteWindow()->window()->close();
        QCoreApplication::processEvents();
        state.SetIterationTime(openAndPaint(*c) / 1000);
    }
}
BENCHMARK(BM_LaterOpening)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// A host of n machines: a third connected with sessions, a third waiting, a third connecting.
RemoteMachinesHost host(int n) {
    auto machines = std::make_shared<std::vector<RemoteMachine>>();
    auto states = std::make_shared<std::map<std::string, RemoteTunnel::State>>();
    auto counts = std::make_shared<std::map<std::string, int>>();
    for (int i = 0; i < n; ++i) {
        const std::string id = "machine-" + std::to_string(i);
        machines->push_back(*RemoteMachine::make(id, "user@host-" + std::to_string(i) + ".example"));
        if (i % 3 == 0) {
            (*states)[id] = RemoteTunnel::State::connected(start);
            (*counts)[id] = i % 5;
        } else if (i % 3 == 1) {
            (*states)[id] = RemoteTunnel::State::waiting(start + 120, RemoteTunnel::Failure::unreachable);
        } else {
            (*states)[id] = RemoteTunnel::State::connecting();
        }
    }
    RemoteMachinesHost h;
    h.machines = [machines] { return *machines; };
    h.state = [states](const std::string& id) -> std::optional<RemoteTunnel::State> {
        const auto it = states->find(id);
        return it == states->end() ? std::nullopt : std::optional<RemoteTunnel::State>(it->second);
    };
    h.sessionCounts = [counts] { return *counts; };
    h.add = [](const std::string&) -> std::expected<RemoteMachine, RemoteMachine::TargetProblem> {
        return std::unexpected(RemoteMachine::TargetProblem::unavailable);
    };
    h.remove = [](const std::string&) {};
    h.isStored = [] { return true; };
    return h;
}

void BM_Reload50(benchmark::State& state) {
    RemoteMachinesModel model(host(50), std::make_unique<RemoteInstaller>("/bin/false"), nullptr, "en",
                              [] { return start; });
    int changes = 0;
    for (auto signal : {&RemoteMachinesModel::rowsChanged, &RemoteMachinesModel::selectionChanged,
                        &RemoteMachinesModel::confirmingRemovalChanged}) {
        QObject::connect(&model, signal, &model, [&] { ++changes; });
    }
    for (int i = 0; i < 100; ++i) model.reload();
    state.counters["changes_in_100"] = changes;
    for (auto _ : state) model.reload();
}
BENCHMARK(BM_Reload50)->Unit(benchmark::kMicrosecond);

void BM_IdleWindow(benchmark::State& state) {
    const char* seconds = std::getenv("PIROK_BENCH_IDLE_SECONDS");
    const double idle = seconds ? std::atof(seconds) : 60;
    RemoteMachinesModel model(host(10), std::make_unique<RemoteInstaller>("/bin/false"), nullptr, "en",
                              [] { return start; });
    RemoteMachinesWindow window(model, [] {});
    window.show();
    const auto settle = Clock::now();
    while (elapsedMs(settle) < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (auto _ : state) {
        QTimer refresh;
        QObject::connect(&refresh, &QTimer::timeout, &model, [&] {
            if (window.isVisible()) model.reload();
        });
        refresh.start(1500);
        const double cpu0 = cpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(idle * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        state.counters["cpu_percent"] = 100 * (cpuSeconds() - cpu0) / idle;
    }
}
BENCHMARK(BM_IdleWindow)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // A private Xvfb for the run, with a home of its own; the offscreen platform when none starts.
    std::optional<testing::XServer> server;
    if (testing::XServer::available()) server.emplace(false);
    if (server && server->running()) {
        server->becomeClient();
    } else {
        server.reset();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::fprintf(stderr, "machines window on %s\n", server ? "Xvfb" : "the offscreen platform");
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        {
            auto first = controller();
            QCoreApplication::processEvents();
            const long before = residentKiB();
            coldOpening = openAndPaint(*first);
            addedKiB = residentKiB() - before;
            first->remoteMachines().remoteWindow()->window()->close();
        }
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    return 0;
}
