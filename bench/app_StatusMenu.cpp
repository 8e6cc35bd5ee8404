// What opening the status menu costs: reading both agents' settings files and the relay's state
// and naming the shortcut (the model), and building the Qt menu from it. The files are a
// realistic size: the user's own hooks and permissions beside the system's.
#include "app/shell/HotKey.h"
#include "app/shell/HotKeyControl.h"
#include "app/shell/StatusMenu.h"
#include "app/mascot/MascotModel.h"
#include "core/settings/HookSettings.h"
#include "core/settings/StatusLineRelay.h"

#include "QtBenchmarkMain.h"

#include <QApplication>
#include <QMenu>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace pirok;
namespace fs = std::filesystem;

// A throwaway home holding both agents' directories. The user's Claude settings are written first
// and the installs run over them, so the menu reads a file where the system's entries stand beside
// the user's own.
struct Home {
    Home() {
        std::string name = (fs::temp_directory_path() / "pirok-bench-menu-XXXXXX").string();
        path = ::mkdtemp(name.data());
        fs::create_directories(path / ".claude");
        fs::create_directories(path / ".codex");
        nlohmann::json settings = {{"model", "opus"}, {"permissions", {{"allow", nlohmann::json::array()}}}};
        for (int i = 0; i < 200; ++i)
            settings["permissions"]["allow"].push_back("Bash(tool-" + std::to_string(i) + ":*)");
        for (const char* event : {"PreToolUse", "PostToolUse", "Stop", "Notification"}) {
            settings["hooks"][event] = nlohmann::json::array(
                {{{"matcher", "*"}, {"hooks", {{{"type", "command"}, {"command", "my-own-hook --event x"}}}}}});
        }
        settings["statusLine"] = {{"type", "command"}, {"command", "my-status-line"}};
        std::ofstream(path / ".claude/settings.json") << settings.dump(2);
        HookSettings::install(settingsFile(AgentSource::claude, path), AgentSource::claude);
        StatusLineRelay::install(settingsFile(AgentSource::claude, path));
        HookSettings::install(settingsFile(AgentSource::codex, path), AgentSource::codex);
    }
    ~Home() { fs::remove_all(path); }
    fs::path path;
};

// Times only fill(): the home, mascot and control are made beforehand. They are declared before
// the menu, which is given pointers to the last two, so that they outlive it.
void FillWithBothAgents(benchmark::State& state) {
    Home home;
    MascotModel mascot;
    HotKeyControl control(nullptr, nullptr);
    StatusMenu menu(home.path, nullptr, &control, &mascot, {}, {});
    for (auto _ : state) benchmark::DoNotOptimize(menu.fill(true, "en"));
}
BENCHMARK(FillWithBothAgents)->Unit(benchmark::kMicrosecond);

// The model is filled once, outside the loop, so only turning it into menu entries is timed, into
// the same QMenu on every pass.
void BuildQtMenu(benchmark::State& state) {
    Home home;
    MascotModel mascot;
    HotKeyControl control(nullptr, nullptr);
    StatusMenu menu(home.path, nullptr, &control, &mascot, {}, {});
    const MenuModel model = menu.fill(true, "en");
    QMenu qmenu;
    // Objects handed to deleteLater() wait for an event loop, and none runs between iterations.
    // Sending the deferred deletions here keeps them from piling up, and counts their cost in the
    // measured time.
    for (auto _ : state) {
        buildMenu(qmenu, model);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BuildQtMenu)->Unit(benchmark::kMicrosecond);

}  // namespace

// QMenu is a widget and needs a QApplication, which this call creates before it runs any
// benchmark. A QT_QPA_PLATFORM already set in the environment is kept.
int main(int argc, char** argv) { return pirok::bench::runWithQtApplication(argc, argv); }
