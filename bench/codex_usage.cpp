// Codex usage: the reload's cost must not grow with the rollout's size (only its tail is read),
// and the walk that finds the newest rollout must stay cheap over a year of session folders.
// The fixtures live in a temporary folder that is removed at the end.
#include "core/providers/CodexUsageProvider.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace pirok;

namespace {

// Set once by main before any fixture is built. Every fixture path hangs below it, and main's
// cleanup removes the whole tree.
fs::path root;

// The whole record follows from the turn number, so the fixtures are the same on each run. Turn
// 75, for example, gives the time 21:01:15.075, 75000 input, 60000 cached and 3750 output tokens,
// 75 percent of the primary window and 7 of the secondary. snprintf cuts off what does not fit the
// buffer, so a longer record needs a larger one.
std::string tokenCount(int turn) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  R"({"timestamp":"2025-12-10T21:%02d:%02d.%03dZ","type":"event_msg","payload":{"type":"token_count",)"
                  R"("info":{"total_token_usage":{"input_tokens":%d,"cached_input_tokens":%d,"output_tokens":%d}},)"
                  R"("rate_limits":{"limit_id":"codex","primary":{"used_percent":%d.0,"window_minutes":300,)"
                  R"("resets_at":1765418800},"secondary":{"used_percent":%d.0,"window_minutes":10080,)"
                  R"("resets_at":1765900000},"credits":null}}})",
                  turn / 60 % 60, turn % 60, turn % 1000, 1000 * turn, 800 * turn, 50 * turn, turn % 100,
                  turn / 10 % 100);
    return buffer;
}

// At least `size` bytes of rollout lines: long response items, a rate-limit record every 30 lines,
// the last of them some 40 kB before the end.
std::string rolloutTail(std::size_t size) {
    // A fixed seed makes both reload fixtures end in identical bytes, so they differ only in what
    // comes before the tail.
    std::mt19937 random(7);
    std::string out;
    int turn = 0;
    int line = 0;
    while (out.size() < size) {
        // For 1 MiB, records stop once 1008576 bytes are written, and a reader going back from the
        // end has to pass at least 40 kB of other lines first. A size of 40000 or less gets no
        // record at all.
        if (line % 30 == 29 && out.size() + 40000 < size) {
            out += tokenCount(++turn) + "\n";
        } else {
            // Between 200 and 1999 characters of text, so that line ends fall at irregular
            // offsets.
            const std::size_t text = 200 + random() % 1800;
            out += R"({"timestamp":"2025-12-10T21:06:41.000Z","type":"response_item","payload":{"type":"message",)";
            out += R"("role":"assistant","content":[{"type":"output_text","text":")" + std::string(text, 'w') +
                   "\"}]}}\n";
        }
        ++line;
    }
    return out;
}

void writeFile(const fs::path& path, const std::string& tail, std::uint64_t totalSize) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    // Everything before the tail is a hole: the file is large without taking the disk.
    const auto offset = static_cast<off_t>(totalSize > tail.size() ? totalSize - tail.size() : 0);
    // A short write counts as a failure too. The result is kept until the descriptor is closed, so
    // the throw below does not leak it.
    const bool written = ::pwrite(fd, tail.data(), tail.size(), offset) == static_cast<ssize_t>(tail.size());
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path.string());
}

fs::path homeWithRollout(const std::string& name, std::uint64_t size) {
    const fs::path home = root / name;
    // The tail is capped at 1 MiB, so the 1 GiB rollout costs no more to build than the small one.
    // It may overshoot by part of a line; writeFile then starts at offset 0 and the small file is
    // slightly larger than asked.
    const std::string tail = rolloutTail(std::min<std::uint64_t>(size, 1 << 20));
    writeFile(CodexUsageProvider::sessionsDirectory(home) / "2025/12/10" /
                  "rollout-2025-12-10T21-06-40-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl",
              tail, size);
    return home;
}

// Spreads 10000 one-record rollouts over 365 day folders in turn, so the first 145 folders hold 28
// files and the others 27.
fs::path yearOfRollouts() {
    const fs::path home = root / "year";
    const fs::path sessions = CodexUsageProvider::sessionsDirectory(home);
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::vector<fs::path> folders;
    for (int m = 1; m <= 12; ++m) {
        for (int d = 1; d <= days[m - 1]; ++d) {
            char name[32];
            std::snprintf(name, sizeof name, "2025/%02d/%02d", m, d);
            folders.push_back(sessions / name);
            fs::create_directories(folders.back());
        }
    }
    const std::string content = tokenCount(1) + "\n";
    for (int i = 0; i < 10000; ++i) {
        const auto& folder = folders[static_cast<std::size_t>(i) % folders.size()];
        char name[96];
        // The index in hexadecimal keeps the names unique, since the seconds repeat every 60
        // files.
        std::snprintf(name, sizeof name, "rollout-2025-01-01T00-00-%02d-%08x-0000-7000-8000-000000000000.jsonl", i % 60,
                      static_cast<unsigned>(i));
        const auto path = folder / name;
        // The temporary stream is closed at the end of this statement. The times must be set after
        // that, because a later write would replace them.
        std::ofstream(path) << content;
        struct timespec times[2];
        // Times lie 3001 seconds apart, so exactly one file is the newest: number 9999, which
        // lands in folder 9999 % 365 = 144, that is 2025/05/25. The newest file is thus not in the
        // last folder by name.
        times[0].tv_sec = 1735689600 + static_cast<time_t>(i) * 3001 % 31536000;  // shuffled over the year
        times[0].tv_nsec = 0;
        times[1] = times[0];
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    return home;
}

// Still empty when the benchmarks are registered, during static initialisation. main fills them
// before it runs the benchmarks, which read them only then.
fs::path smallHome, largeHome, yearHome;

// The provider is built once, outside the timed loop, so anything it keeps between reloads carries
// over from one iteration to the next.
void reload(benchmark::State& state, const fs::path& home) {
    CodexUsageProvider provider(home);
    for (auto _ : state) {
        provider.reload();
        benchmark::DoNotOptimize(provider.currentSignals());
    }
    // Checked after the loop to stay out of the timing. The fixtures' records carry two windows,
    // primary and secondary, and two signals are expected; without this check a reload that found
    // nothing would pass as a fast one.
    if (provider.lastReadFailed() || provider.currentSignals().size() != 2) state.SkipWithError("no reading");
}

void BM_CodexReload_1MiB(benchmark::State& state) { reload(state, smallHome); }
void BM_CodexReload_1GiB(benchmark::State& state) { reload(state, largeHome); }

void BM_NewestRollout_10000In365Days(benchmark::State& state) {
    const fs::path sessions = CodexUsageProvider::sessionsDirectory(yearHome);
    for (auto _ : state) benchmark::DoNotOptimize(CodexUsageProvider::newestRollout(sessions));
    state.counters["rollouts"] = 10000;
}

void BM_CodexReload_10000In365Days(benchmark::State& state) { reload(state, yearHome); }

// The repetitions produce the median that main looks up by function name. Both reloads must keep
// the same time unit, as main divides the two numbers directly.
BENCHMARK(BM_CodexReload_1MiB)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CodexReload_1GiB)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NewestRollout_10000In365Days)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodexReload_10000In365Days)->Unit(benchmark::kMillisecond);

// Keeps the medians so that main can compare the two reloads.
class Reporter : public benchmark::ConsoleReporter {
public:
    Reporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // The function name is the bare one, without the repetition suffix, so it matches the
            // names main searches for.
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "pirok-bench-codex-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
    root = pattern;
    // Declared after the folder exists and before the fixtures, so each later return from main
    // removes it, a failed fixture included. The error code keeps remove_all from throwing out of
    // the destructor.
    struct Cleanup {
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } cleanup;
    try {
        smallHome = homeWithRollout("small", 1 << 20);
        largeHome = homeWithRollout("large", std::uint64_t{1} << 30);
        yearHome = yearOfRollouts();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fixture: %s\n", e.what());
        return 2;
    }

    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto small = reporter.medians.find("BM_CodexReload_1MiB");
    const auto large = reporter.medians.find("BM_CodexReload_1GiB");
    if (small == reporter.medians.end() || large == reporter.medians.end()) return 0;  // filtered out
    const double ratio = large->second / small->second;
    std::printf("Codex reload, 1 GiB rollout / 1 MiB rollout (medians): %.3f (must stay below 1.5)\n", ratio);
    // Exit status 1 means the ratio was too high, 2 that the fixtures could not be made. Medians
    // of 100 and 120 microseconds give 1.2 and pass.
    return ratio < 1.5 ? 0 : 1;
}
