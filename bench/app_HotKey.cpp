// What the shortcut costs where it runs on the user's clicks: naming the combination (every
// status-menu opening), reading the desktop's shortcut list and checking a key against it
// (every recorder opening and every key pressed in it). No X display: the default layout.
#include "app/platform/KeyboardLayout.h"
#include "core/shell/SystemHotKeys.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace pirok;

// A GNOME-sized list: about as many bindings as its four schemas hold.
std::string gnomeOutput() {
    std::string out;
    const char* keys[] = {"a", "s", "d", "space", "Tab", "F1", "F4", "Home", "End", "Page_Up", "Print", "l"};
    for (int i = 0; i < 160; ++i) {
        out += "org.gnome.desktop.wm.keybindings binding-" + std::to_string(i) + " ['<Super><Shift>" +
               keys[i % 12] + "', '<Primary><Alt>" + keys[(i + 5) % 12] + "']\n";
    }
    return out;
}

void TitleInDefaultLayout(benchmark::State& state) {
    const HotKeyCombination combination{0, HotKeyCombination::command | HotKeyCombination::option};
    for (auto _ : state) benchmark::DoNotOptimize(KeyboardLayout::current().title(combination));
}
BENCHMARK(TitleInDefaultLayout);

void ReadDesktopShortcuts(benchmark::State& state) {
    const auto output = gnomeOutput();
    const auto layout = KeyboardLayout::current();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SystemHotKeys::fromGSettings(output, [&](std::string_view s) { return layout.keyCodes(s); }));
    }
}
BENCHMARK(ReadDesktopShortcuts)->Unit(benchmark::kMicrosecond);

void ConflictCheck(benchmark::State& state) {
    const auto layout = KeyboardLayout::current();
    const auto table =
        SystemHotKeys::fromGSettings(gnomeOutput(), [&](std::string_view s) { return layout.keyCodes(s); });
    const HotKeyCombination free{40, HotKeyCombination::control};
    for (auto _ : state) benchmark::DoNotOptimize(table.conflict(free));
}
BENCHMARK(ConflictCheck);

}  // namespace

BENCHMARK_MAIN();
