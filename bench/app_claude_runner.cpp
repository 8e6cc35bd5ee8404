// A `claude` turn through the runner, with a stand-in program written here: from run() to the
// result line on the main thread, and to the reported end once the input is closed; and what a
// steady 200 KB/s of standard output costs the main thread (its CPU time over the wall time).
#include "app/chat/ClaudeRunner.h"

#include <QEventLoop>

#include "AppBench.h"
#include "QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace pirok;
using Clock = std::chrono::steady_clock;

namespace {

// Writes a shell script that plays the `claude` program, starts it through ClaudeRunner and turns
// the event loop until the runner's end callback fires. FAKE_SCENARIO picks the script's part:
// `turn` takes one line, prints three JSON lines and then reads until its input ends, so it exits
// after closeInput(); `stream` prints CHUNK sixty times and reads nothing. The callbacks leave
// times and byte counts in locals, which become the counters.
const char* const fakeClaude = R"SH(#!/bin/sh
case "$FAKE_SCENARIO" in
turn)
    IFS= read -r line
    printf '{"type":"system","subtype":"init","session_id":"S"}\n'
    printf '{"type":"assistant","message":{"content":[{"type":"text","text":"Hello"}]}}\n'
    printf '{"type":"result","subtype":"success","result":"Hello"}\n'
    while IFS= read -r more; do :; done ;;
stream)
    # 10 KB every 50 ms: 200 KB/s for three seconds.
    i=0
    while [ $i -lt 60 ]; do printf '%s' "$CHUNK"; sleep 0.05; i=$((i+1)); done ;;
esac
)SH";

// mkdtemp replaces the X's in place, so the pattern must be a writable array. The result is the
// script's path, not its folder: callers remove its parent_path() when they are done.
std::filesystem::path writeFake() {
    char pattern[] = "/tmp/pirok-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    const auto path = dir / "claude";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is started. A new file is not executable, hence the mode set
    // next.
    std::ofstream(path) << fakeClaude;
    ::chmod(path.c_str(), 0755);
    return path;
}

using pirok::bench::median;
using pirok::bench::runUntil;
using pirok::bench::threadCpuSeconds;

// The newline lets the script's first `read` return while the input is still open.
const std::string inputLine = R"({"message":{"content":"Hi","role":"user"},"type":"user"})"
                              "\n";

void BM_TurnToResult(benchmark::State& state) {
    const auto fake = writeFake();
    const Environment environment{{"PATH", "/usr/bin:/bin"}, {"FAKE_SCENARIO", "turn"}};
    std::vector<double> toResult, toEnd, appShare;
    for (auto _ : state) {
        for (int round = 0; round < 50; ++round) {
            bool result = false, ended = false;
            Clock::time_point resultAt, endAt;
            // Declared before it is built, because the output callback captures it by reference
            // and calls closeInput() on it.
            std::unique_ptr<ClaudeRunner> runner;
            runner = std::make_unique<ClaudeRunner>(
                fake.string(), std::vector<std::string>{"-p"}, inputLine, Environment{{"PIROK_TASK", "bench"}},
                fake.parent_path().string(), std::nullopt, environment,
                [&](std::string_view chunk) {
                    // `result` makes the first match alone set the time and close the input.
                    // Closing ends the script's last read loop and so leads to the end callback.
                    if (!result && chunk.find("\"type\":\"result\"") != std::string_view::npos) {
                        result = true;
                        resultAt = Clock::now();
                        runner->closeInput();
                    }
                },
                [&](int, const std::string&) {
                    ended = true;
                    endAt = Clock::now();
                });
            const double cpuBefore = threadCpuSeconds();
            const auto started = Clock::now();
            // A return value that tests true means the start failed.
            if (runner->run()) state.SkipWithError("the stand-in did not start");
            runUntil([&] { return ended; });
            const double cpu = threadCpuSeconds() - cpuBefore;
            toResult.push_back(std::chrono::duration<double, std::milli>(resultAt - started).count());
            toEnd.push_back(std::chrono::duration<double, std::milli>(endAt - started).count());
            // Milliseconds of CPU for one turn, not a fraction: 0.002 s is stored as 2.
            appShare.push_back(cpu * 1000);
        }
    }
    state.counters["start_to_result_ms_p50"] = median(toResult);
    state.counters["start_to_end_ms_p50"] = median(toEnd);
    state.counters["main_thread_cpu_ms_p50"] = median(appShare);
    std::filesystem::remove_all(fake.parent_path());
}

void BM_Stream200KBps(benchmark::State& state) {
    const auto fake = writeFake();
    std::string chunk;
    // Whole lines are added until 10 240 bytes are reached: 80 lines of 129 bytes give 10 320, so
    // sixty chunks come to 619 200 bytes.
    while (chunk.size() < 10 * 1024) {
        chunk +=
            R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"lorem ipsum dolor sit amet"}}})";
        chunk += "\n";
    }
    const Environment environment{{"PATH", "/usr/bin:/bin"}, {"FAKE_SCENARIO", "stream"}, {"CHUNK", chunk}};
    double share = 0, bytesPerSecond = 0;
    for (auto _ : state) {
        std::size_t bytes = 0;
        bool ended = false;
        ClaudeRunner runner(
            fake.string(), {"-p"}, inputLine, {}, fake.parent_path().string(), std::nullopt, environment,
            [&](std::string_view c) { bytes += c.size(); }, [&](int, const std::string&) { ended = true; });
        const double cpuBefore = threadCpuSeconds();
        const auto started = Clock::now();
        runner.run();
        // This scenario reads no input, so closing it at once does not cut the output short.
        runner.closeInput();
        runUntil([&] { return ended; });
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        // CPU seconds over wall seconds: 0.06 s used in 3 s is 0.02, reported as 2 percent.
        share = (threadCpuSeconds() - cpuBefore) / wall;
        bytesPerSecond = static_cast<double>(bytes) / wall;
    }
    state.counters["main_thread_cpu_percent"] = share * 100;
    state.counters["kB_per_s"] = bytesPerSecond / 1000;
    std::filesystem::remove_all(fake.parent_path());
}

}  // namespace

// One iteration, since the rounds are inside it; real time, since the main thread mostly waits for
// the child.
BENCHMARK(BM_TurnToResult)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stream200KBps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return pirok::bench::runWithEventLoop(argc, argv); }
