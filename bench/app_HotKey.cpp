// What the shortcut costs where it runs on the user's clicks: naming the combination (every
// status-menu opening), reading the desktop's shortcut list and checking a key against it
// (every recorder opening and every key pressed in it). No X display: the default layout.
#include "app/platform/KeyboardLayout.h"
#include "core/shell/SystemHotKeys.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace pirok;

// A GNOME-sized list: about as many bindings as its four schemas hold.
std::string gnomeOutput() {
    std::string out;
    const char* keys[] = {"a", "s", "d", "space", "Tab", "F1", "F4", "Home", "End", "Page_Up", "Print", "l"};
    for (int i = 0; i < 160; ++i) {
        out += "org.gnome.desktop.wm.keybindings binding-" + std::to_string(i) + " ['<Super><Shift>" + keys[i % 12] +
               "', '<Primary><Alt>" + keys[(i + 5) % 12] + "']\n";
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
    const auto table = SystemHotKeys::fromGSettings(gnomeOutput(),
                                                    [&](std::string_view s) { return layout.keyCodes(s); });
    const HotKeyCombination free{40, HotKeyCombination::control};
    for (auto _ : state) benchmark::DoNotOptimize(table.conflict(free));
}
BENCHMARK(ConflictCheck);

// One name bound to many accelerators (a hand-edited or generated settings schema): reading it
// costs one look-up per accelerator, so the time grows with the list, not with its square.
void OneKeyManyAccelerators(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    const char* modifiers[] = {"", "<Shift>", "<Super>", "<Alt>", "<Primary>", "<Shift><Super>"};
    std::string output = "org.example.keybindings many [";
    for (int i = 0; i < count; ++i) {
        output += std::string(i == 0 ? "'" : ", '") + modifiers[i % 6] + "k" + std::to_string(i / 6) + "'";
    }
    output += "]\n";
    // A layout with a key for every symbol "k<n>": n's own code.
    const auto keyCodes = [](std::string_view symbol) {
        return std::vector<std::uint16_t>{static_cast<std::uint16_t>(std::stoi(std::string(symbol.substr(1))))};
    };
    for (auto _ : state) benchmark::DoNotOptimize(SystemHotKeys::fromGSettings(output, keyCodes));
    state.SetComplexityN(count);
}
BENCHMARK(OneKeyManyAccelerators)->RangeMultiplier(2)->Range(8000, 64000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
