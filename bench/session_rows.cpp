// The session rows of one refresh: SessionRowsModel::update over n signals, when nothing changed
// since the last refresh and when a tenth of the sessions changed phase; and the status texts the
// session column writes for every row.
#include "core/bar/SessionRowsModel.h"
#include "core/bar/StatusLine.h"
#include "core/bar/UsageText.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace pirok;

namespace {

// The beat timer is not what is measured.
class NoTimers final : public Scheduler {
public:
    Scheduled after(TimeInterval, std::function<void()>) override { return {}; }
    Scheduled every(TimeInterval, TimeInterval, std::function<void()>) override { return {}; }
};

const Phase phases[] = {Phase::idle, Phase::working, Phase::waiting, Phase::review, Phase::failed};

// Sessions as a busy refresh has them: uuid-like entities in no particular order, a few dozen
// project labels (so that many share one and get numbers), both agents, every tenth on a remote
// machine and every fiftieth of those dimmed.
std::vector<Signal> signalsOf(std::size_t n, std::size_t shift) {
    std::vector<Signal> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Signal s;
        s.provider = "hooks";
        s.entity = "5f0c6e2a-1b7d-4c2e-9a1f-" + std::to_string(1000000 + (i * 7919) % 1000003);
        s.kind = i % 25 == 0 ? Signal::Kind::job : Signal::Kind::session;
        // A tenth of the sessions move on by one phase per shift.
        s.phase = phases[(i + (i % 10 == 0 ? shift : 0)) % 5];
        s.label = "project-" + std::to_string(i % 40);
        s.source = i % 3 == 0 ? AgentSource::codex : AgentSource::claude;
        s.updatedAt = Date(1.7e9 + double(i));
        s.activity = Signal::Activity{};
        s.activity->waitKind = Signal::Activity::WaitKind::approval;
        if (i % 10 == 0) {
            s.machine = Signal::Machine{"build-" + std::to_string(i % 3), std::nullopt};
            if (i % 50 == 0) s.machine->dim = Signal::Machine::Dim{Signal::Machine::Reason::quiet, Date(1.7e9)};
        }
        out.push_back(std::move(s));
    }
    return out;
}

void perSignal(benchmark::State& state, std::size_t n) {
    state.SetComplexityN(static_cast<std::int64_t>(n));
    state.counters["ns_per_signal"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void UpdateUnchanged(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto signals = signalsOf(n, 0);
    NoTimers timers;
    SessionRowsModel model(timers, [] { return Date(1.7e9); });
    model.update(signals);
    for (auto _ : state) benchmark::DoNotOptimize(model.update(signals));
    perSignal(state, n);
}

void UpdateChanging(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::vector<Signal>> rounds{signalsOf(n, 0), signalsOf(n, 1)};
    NoTimers timers;
    SessionRowsModel model(timers, [] { return Date(1.7e9); });
    std::size_t round = 0;
    for (auto _ : state) benchmark::DoNotOptimize(model.update(rounds[round++ % 2]));
    perSignal(state, n);
}

Catalog english() {
    std::ifstream in(std::filesystem::path(PIROK_SOURCE_DIR) / "resources/en.lproj/Pirok.strings", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    Catalog::Tables tables;
    if (auto table = Catalog::parseTable(bytes.str())) tables.emplace("en", std::move(*table));
    return Catalog(std::move(tables));
}

// One row's status line as the session column writes it: the status text of its phase, then the
// line with the elapsed time.
void StatusLines(benchmark::State& state) {
    const Catalog catalog = english();
    constexpr std::size_t lines = 10'000;
    for (auto _ : state) {
        for (std::size_t i = 0; i < lines; ++i) {
            const auto status = catalog.text(StatusLine::key(phases[i % 5], Signal::Activity::WaitKind::answer), "en");
            const auto time = StatusLine::duration(static_cast<double>(i * 97), catalog, "en");
            benchmark::DoNotOptimize(catalog.text("status.line", "en", {{"status", status}, {"time", time}}));
        }
    }
    state.counters["ns_per_line"] = benchmark::Counter(
        static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void UsageTails(benchmark::State& state) {
    const Catalog catalog = english();
    constexpr std::size_t lines = 10'000;
    for (auto _ : state) {
        for (std::size_t i = 0; i < lines; ++i) {
            const auto time = UsageText::compact(static_cast<double>(i * 977), catalog, "en");
            benchmark::DoNotOptimize(catalog.text("usage.resets", "en", {{"time", time}}));
        }
    }
    state.counters["ns_per_line"] = benchmark::Counter(
        static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(UpdateUnchanged)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(UpdateChanging)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(StatusLines)->Unit(benchmark::kMillisecond);
BENCHMARK(UsageTails)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
