// One turn of a chat with many tool calls: every call answered by its result, and every call
// refused by the permission mode. The cost of an event does not grow with the turn (aim: 40 000
// events under 50 ms, and twice as many within 2.3 times that).
#include "core/chat/ChatSession.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace pirok;

namespace {

ChatSession runningTurn() {
    ChatSession s("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F", "b7e2c1d0-1111-4222-8333-944455556666", "/home/u/app", false,
                  std::nullopt, true, PermissionMode::auto_);
    (void)s.begin("do it", {}, Date(100), {}, {});
    return s;
}

std::string callID(std::int64_t i) { return "toolu_" + std::to_string(i); }

void callsAndResults(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        ChatSession s = runningTurn();
        for (std::int64_t i = 0; i < n; ++i) {
            s.apply({ChatStream::Event::Assistant{std::nullopt, {{callID(i), "Read", "/f/" + std::to_string(i)}}}},
                    Date(101));
            s.apply({ChatStream::Event::ToolResult{callID(i), false, std::string("ok")}}, Date(101));
        }
        benchmark::DoNotOptimize(s.messages().size());
    }
    state.counters["events"] = static_cast<double>(2 * n);
}

void refusals(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        ChatSession s = runningTurn();
        for (std::int64_t i = 0; i < n; ++i) {
            s.apply({ChatStream::Event::Assistant{std::nullopt, {{callID(i), "Bash", "make " + std::to_string(i)}}}},
                    Date(101));
            s.apply({ChatStream::Denial{"Bash", callID(i), "classifier", "no"}}, Date(101));
        }
        benchmark::DoNotOptimize(s.messages().size());
    }
    state.counters["events"] = static_cast<double>(2 * n);
}

}  // namespace

BENCHMARK(callsAndResults)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(refusals)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
