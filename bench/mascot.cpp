// The mascot's core: one gaze update (the direction towards the pointer and the dead band's
// check) and one step of the clip player (advancing to the next step and scheduling its hold).
#include "core/mascot/ClipPlayer.h"
#include "core/mascot/Gaze.h"
#include "LastWork.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

using namespace pirok;

namespace {

// The pointer sweeping the screen in small steps, about the mascot of a right-edge bar.
void GazeUpdate(benchmark::State& state) {
    const Point anchor = Gaze::anchor({{795, 0}, {485, 520}}, BarEdge::right);
    Size published;
    double x = 0;
    std::size_t writes = 0;
    for (auto _ : state) {
        x = x >= 1280 ? 0 : x + 3;
        const Size gaze = Gaze::toward({x, 400}, anchor);
        if (Gaze::moved(published, gaze)) {
            published = gaze;
            ++writes;
        }
        benchmark::DoNotOptimize(published);
    }
    state.counters["published"] = benchmark::Counter(static_cast<double>(writes) /
                                                     static_cast<double>(state.iterations()));
}
BENCHMARK(GazeUpdate)->Unit(benchmark::kNanosecond);

// One step of the working clip: the pending step comes due, the player moves on and schedules the
// next; the view's callback is an empty one.
void ClipStep(benchmark::State& state) {
    bench::LastWork scheduler;
    ClipPlayer player(scheduler, Phase::working, MascotPacing::normal);
    std::size_t moves = 0;
    player.onStep = [&moves](const Animation&) { ++moves; };
    player.appeared();
    for (auto _ : state) scheduler.runDue();
    benchmark::DoNotOptimize(moves);
}
BENCHMARK(ClipStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
