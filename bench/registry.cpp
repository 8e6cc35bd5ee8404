// Merge plus snapshot for n entities, each seen by a session file (derived) and a hook (official).
#include "core/model/Registry.h"

#include <benchmark/benchmark.h>

using namespace pirok;

namespace {

// Returns a copy of a fixed list on each call, so a snapshot's time includes copying the signals
// but no reading of files.
class Fixed final : public Provider {
public:
    explicit Fixed(std::vector<Signal> s) : signals_(std::move(s)) {}
    std::string id() const override { return "fixed"; }
    std::vector<Signal> currentSignals() override { return signals_; }

private:
    std::vector<Signal> signals_;
};

// The same index gives the same entity, phase and time at both fidelities, so the registry finds a
// pair to merge for each entity.
Signal signal(std::size_t i, Signal::Fidelity fidelity) {
    const Phase phases[] = {Phase::idle, Phase::working, Phase::waiting, Phase::review, Phase::failed};
    return Signal{
        .provider = fidelity == Signal::Fidelity::derived ? "claude-sessions" : "hooks",
        .entity = "5f0c6e2a-1b7d-4c2e-9a1f-" + std::to_string(1000000 + (i * 7919) % 1000003),
        .kind = Signal::Kind::session,
        .phase = phases[i % 5],
        .progress = {},
        .label = "project",
        .detail = "/home/me/src/project",
        .source = AgentSource::claude,
        .fidelity = fidelity,
        .rawStatus = fidelity == Signal::Fidelity::derived ? std::optional<std::string>("busy") : std::nullopt,
        .updatedAt = Date(1.7e9 + double(i)),
        .activity = Signal::Activity{.pid = std::int32_t(1000 + i), .lastTool = Signal::Activity::Tool{"Bash", "ls"}},
        .usage = {},
        .machine = {}};
}

// Building the signals and registering the providers happens before the loop; only snapshot() is
// timed. n counts entities, so each snapshot takes in 2n signals.
void MergeAndSnapshot(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<Signal> derived, official;
    for (std::size_t i = 0; i < n; ++i) {
        derived.push_back(signal(i, Signal::Fidelity::derived));
        official.push_back(signal(i, Signal::Fidelity::official));
    }
    Registry registry;
    registry.registerProvider(std::make_shared<Fixed>(derived));
    registry.registerProvider(std::make_shared<Fixed>(official));
    for (auto _ : state) {
        auto snapshot = registry.snapshot();
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["ns_per_signal"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The library multiplies n by the iterations, divides by the time and inverts the result,
    // which leaves seconds per entity. A snapshot of 100 entities in 50 microseconds shows as
    // 500n.
    state.counters["ns_per_signal"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// With steps of ten, a merge of linear cost keeps the time per entity about level, and a steeper
// one shows as a rise.
BENCHMARK(MergeAndSnapshot)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
