// Costs of the settings-file edits on a realistic Claude Code settings file: reading its state
// (what the status menu does each time it opens), an install that finds nothing to change, and
// a full install and removal with backups, syncs and renames.
#include "core/settings/HookSettings.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/StatusLineRelay.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace pirok;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A throwaway home directory with a settings file in it. Each benchmark makes its own, so none
// sees another's edits; it is not to be copied, as every copy would remove the same directory.
struct Home {
    fs::path path;
    fs::path file;
    Home() {
        // mkdtemp writes the unique name over the six X's, so it needs a writable buffer.
        std::string pattern = (fs::temp_directory_path() / "pirok-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        fs::create_directories(path / ".claude");
        file = path / ".claude" / "settings.json";
        json groups = json::array();
        for (int i = 0; i < 20; ++i) {
            groups.push_back({{"matcher", "Tool" + std::to_string(i)},
                              {"hooks", {{{"type", "command"}, {"command", "~/bin/hook-" + std::to_string(i)}}}}});
        }
        json settings = {{"env", {{"API_KEY", "not-real"}}},
                         {"permissions", {{"allow", {"Bash(npm run test:*)", "Read(~/.zshrc)"}}}},
                         {"statusLine", {{"type", "command"}, {"command", "~/.claude/statusline.sh"}}},
                         {"hooks", {{"PreToolUse", groups}, {"PostToolUse", groups}}}};
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a benchmark reads it.
        std::ofstream(file) << settings.dump(2);
    }
    ~Home() { fs::remove_all(path); }
};

// One untimed install comes first, so the hooks' state is read from an edited file; the relay is
// not installed here, and its state is read against the user's own status line.
void stateOfHooksAndRelay(benchmark::State& state) {
    Home home;
    (void)HookSettings::install(home.file, AgentSource::claude);
    for (auto _ : state) {
        benchmark::DoNotOptimize(HookSettings::state(home.file, AgentSource::claude));
        benchmark::DoNotOptimize(StatusLineRelay::state(home.file));
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(home.file));
}
BENCHMARK(stateOfHooksAndRelay)->Unit(benchmark::kMicrosecond);

// The install before the loop makes the real change, so the timed ones meet hooks already there.
void installFindingNothingToChange(benchmark::State& state) {
    Home home;
    (void)HookSettings::install(home.file, AgentSource::claude);
    for (auto _ : state) benchmark::DoNotOptimize(HookSettings::install(home.file, AgentSource::claude));
}
BENCHMARK(installFindingNothingToChange)->Unit(benchmark::kMicrosecond);

// Each iteration times both calls together; the removal is also what gives the next install work
// to do.
void installAndRemove(benchmark::State& state) {
    Home home;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HookSettings::install(home.file, AgentSource::claude));
        benchmark::DoNotOptimize(HookSettings::remove(home.file, AgentSource::claude));
    }
}
BENCHMARK(installAndRemove)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
