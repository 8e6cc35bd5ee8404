// One scan of 500 Claude Code session files, as every refresh makes it: once with a process
// table that answers at once (the provider's own cost), once against this machine's /proc.
#include "app/platform/LinuxPlatform.h"
#include "core/providers/SessionsProvider.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace pirok;

namespace {

// Times the scan of 500 session files, written once to a temporary directory and shared by both
// benchmarks. main builds the fixture and publishes it through a global pointer, from which the
// benchmark bodies get the directory and this process's start time. Each body picks a process
// table, fake or real, and hands it to scan, which builds one provider and asks it for its signals
// again and again. The pointer must be set before the benchmarks run, and the directory is removed
// when main returns.
class Fixture {
public:
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "pirok-bench-sessions-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real directory name only after
        // this call and root_ must be taken from it afterwards.
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        directory_ = SessionsProvider::defaultDirectory(root_);
        fs::create_directories(directory_);
        // Every file names this process, so the real process table finds it alive.
        const auto self = static_cast<std::int32_t>(::getpid());
        started_ = linuxPlatform().processStartedAt(self).value_or(Date(0));
        for (int i = 0; i < 500; ++i) {
            char id[40];
            // 32 hex digits and 4 hyphens make 36 characters, 37 bytes with the terminator. For i
            // = 10 the id is 0000000a-1111-4222-8333-00000000000a.
            std::snprintf(id, sizeof id, "%08x-1111-4222-8333-%012x", static_cast<unsigned>(i),
                          static_cast<unsigned>(i));
            const nlohmann::json file{
                {"pid", self},
                {"sessionId", id},
                {"cwd", "/home/user/work/project-" + std::to_string(i % 40)},
                {"startedAt", started_.secondsSince1970 * 1000},
                {"version", "2.1.3"},
                {"kind", "interactive"},
                {"entrypoint", "cli"},
                {"name", i % 3 == 0 ? "" : "Refactor the parser " + std::to_string(i)},
                {"status", i % 3 == 0 ? "busy" : (i % 3 == 1 ? "idle" : "waiting")},
                {"updatedAt", 1765400000000.0 + i},
                {"statusUpdatedAt", 1765400000000.0 + i / 2},
                {"waitingFor", i % 3 == 2 ? nlohmann::json("permission") : nlohmann::json(nullptr)},
                {"messagingSocketPath", "/tmp/claude-" + std::to_string(i) + ".sock"},
            };
            std::ofstream(directory_ / (std::to_string(100000 + i) + ".json")) << file.dump();
            // A second file per session brings the directory to 1000 entries, of which scan must
            // still show exactly 500.
            std::ofstream(directory_ / (std::to_string(100000 + i) + ".3fa9c1.key")) << "x";
        }
    }
    ~Fixture() {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the program.
        fs::remove_all(root_, ignored);
    }
    const fs::path& directory() const { return directory_; }
    Date started() const { return started_; }

private:
    fs::path root_;
    fs::path directory_;
    Date started_;
};

Fixture* fixture = nullptr;

void scan(benchmark::State& state, Platform platform) {
    SessionsProvider provider(fixture->directory(), std::move(platform), [] { return std::set<std::string>{}; });
    std::size_t shown = 0;
    for (auto _ : state) {
        auto signals = provider.currentSignals();
        shown = signals.size();
        benchmark::DoNotOptimize(signals);
    }
    // Checked after the timed loop, on the last pass's count: a scan that dropped sessions would
    // look fast, so it is reported as an error instead.
    if (shown != 500 || provider.recordsUnparseable() != 0) state.SkipWithError("not every session was shown");
    state.counters["files"] = 500;
}

void BM_SessionsScan_500_FakeProcessTable(benchmark::State& state) {
    Platform platform;
    const Date started = fixture->started();
    platform.isAlive = [](std::int32_t) { return true; };
    platform.processStartedAt = [started](std::int32_t) { return std::optional<Date>(started); };
    scan(state, std::move(platform));
}

void BM_SessionsScan_500_ProcFS(benchmark::State& state) { scan(state, linuxPlatform()); }

BENCHMARK(BM_SessionsScan_500_FakeProcessTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionsScan_500_ProcFS)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Fixture f;
    fixture = &f;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}
