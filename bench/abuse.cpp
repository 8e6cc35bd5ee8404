// Costs that outside input controls: each pair of sizes is 1x and 8x, so a linear cost shows as
// a ratio near 8 and a quadratic one near 64.
//  - a refresh of the hook sessions after many posted session ids without a process id;
//  - a permission request suggesting many distinct directories and rules;
//  - canonical composition of a long run of combining marks (a session id, a label);
//  - a settings file holding many empty objects.
#include "core/endpoint/PermissionHook.h"
#include "core/model/HookEvent.h"
#include "core/model/Registry.h"
#include "core/providers/HooksProvider.h"
#include "core/settings/SettingsFile.h"
#include "core/text/Text.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace pirok;
using nlohmann::json;

namespace {

Platform fixedClock(std::shared_ptr<Date> now) {
    Platform p;
    p.isAlive = [](std::int32_t) { return true; };
    p.processStartedAt = [](std::int32_t) -> std::optional<Date> { return std::nullopt; };
    p.now = [now] { return *now; };
    return p;
}

// `posted` sessions without a process id, one event each, a second apart. Non-ASCII ids make
// every comparison of the sort compose its texts unless the keys are made once.
std::shared_ptr<HooksProvider> flooded(std::int64_t posted, bool nonASCII) {
    auto now = std::make_shared<Date>(1'700'000'000);
    auto provider = std::make_shared<HooksProvider>(fixedClock(now));
    for (std::int64_t i = 0; i < posted; ++i) {
        json payload = {{"hook_event_name", "SessionStart"},
                        {"session_id", (nonASCII ? "sesi\u00f3n-" : "session-") + std::to_string(i)}};
        provider->handle(HookEvent(payload, AgentSource::claude));
        *now += 1;
    }
    return provider;
}

void hookRefreshAfterPidlessFlood(benchmark::State& state) {
    auto provider = flooded(state.range(0), state.range(1) != 0);
    Registry registry;
    registry.registerProvider(provider);
    std::size_t shown = 0;
    for (auto _ : state) {
        auto snapshot = registry.snapshot();
        shown = snapshot.ordered.size();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["posted"] = static_cast<double>(state.range(0));
    state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(hookRefreshAfterPidlessFlood)
    ->ArgNames({"posted", "nonASCII"})
    ->Args({500, 0})
    ->Args({5000, 0})
    ->Args({500, 1})
    ->Args({5000, 1})
    ->Unit(benchmark::kMicrosecond);

// What it costs to take in the posts themselves, the cap's bookkeeping included.
void hookPostsWithoutPid(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(flooded(state.range(0), false));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(hookPostsWithoutPid)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

void permissionRequestDirectories(benchmark::State& state) {
    json directories = json::array();
    json rules = json::array();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        directories.push_back("/d" + std::to_string(i));
        rules.push_back({{"toolName", "Read"}, {"ruleContent", "/r" + std::to_string(i)}});
    }
    const json request = {{"hook_event_name", "PermissionRequest"},
                          {"tool_name", "Bash"},
                          {"permission_suggestions",
                           {{{"type", "addDirectories"}, {"directories", directories}},
                            {{"type", "addRules"}, {"behavior", "allow"}, {"rules", rules}}}}};
    for (auto _ : state) benchmark::DoNotOptimize(PermissionHook::Request::create(request, "t", "id"));
    state.counters["distinct"] = static_cast<double>(state.range(0));
}
BENCHMARK(permissionRequestDirectories)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

// A letter followed by combining marks whose classes alternate (230, 220, 230 …), the order
// canonical reordering has to undo.
std::string markRun(std::int64_t marks) {
    std::string s = "a";
    for (std::int64_t i = 0; i < marks; ++i) s += i % 2 == 0 ? "\u0301" : "\u0316";
    return s;
}

void composeCombiningMarks(benchmark::State& state) {
    const std::string s = markRun(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(text::nfc(s));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.size()));
}
BENCHMARK(composeCombiningMarks)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond);

// The same run as a session id, through the provider and the snapshot's ordering. A posted id
// this long is refused when the payload is read; the events are made here directly, to show
// what ordering such ids costs.
void hookSessionIdOfCombiningMarks(benchmark::State& state) {
    auto now = std::make_shared<Date>(1'700'000'000);
    HooksProvider provider(fixedClock(now));
    for (int i = 0; i < 8; ++i) {
        HookEvent event;
        event.name = "SessionStart";
        event.sessionID = std::to_string(i) + markRun(state.range(0));
        provider.handle(event);
    }
    for (auto _ : state) benchmark::DoNotOptimize(Registry::Snapshot(provider.currentSignals()));
}
BENCHMARK(hookSessionIdOfCombiningMarks)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond);

void settingsOfEmptyObjects(benchmark::State& state) {
    std::string bytes = R"({"x":[)";
    for (std::int64_t i = 0; i < state.range(0); ++i) bytes += i == 0 ? "{}" : ",{}";
    bytes += "]}";
    const std::optional<std::string> file(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(SettingsFile::parse(file));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(settingsOfEmptyObjects)->Arg(750)->Arg(6000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
