// The host look-up of a session on this machine: the walk from this process up to process 1,
// with the system's desktop entries and no display.
#include "app/platform/LiveSessionHost.h"
#include "app/platform/ProcessEnvironment.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace pirok;

namespace {

void resolveThisProcess(benchmark::State& state) {
    LiveSessionHostOptions options;
    options.environment = processEnvironment();
    options.environment.erase("DISPLAY");
    const auto pid = static_cast<std::int32_t>(::getpid());
    for (auto _ : state) benchmark::DoNotOptimize(SessionHost::resolve(pid, liveSessionHostProbe(options)));
}
BENCHMARK(resolveThisProcess)->Unit(benchmark::kMicrosecond);

void indexDesktopEntries(benchmark::State& state) {
    const auto environment = processEnvironment();
    for (auto _ : state) benchmark::DoNotOptimize(desktopIndex(environment).entries().size());
}
BENCHMARK(indexDesktopEntries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
