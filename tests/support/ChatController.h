#pragma once
// The whole controller as the chat's tests and benchmarks start it: a temporary home with its
// chats, its own port, and the fake claude playing a scenario (what it saw goes to home/record).
#include "app/shell/AppController.h"
#include "app/shell/ChatWindowController.h"
#include "app/shell/Defaults.h"
#include "app/platform/LinuxPlatform.h"
#include "support/FakeClaude.h"
#include "support/ManualScheduler.h"
#include "support/TempDir.h"
#include "support/TinyServer.h"

#include <QtGlobal>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pirok::testing {

// Started. `fake` receives the fake claude's path.
inline std::unique_ptr<AppController> startChatController(const std::filesystem::path& home,
                                                          const std::string& scenario,
                                                          std::filesystem::path* fake = nullptr) {
    std::filesystem::create_directories(home / "record");
    const std::filesystem::path program = writeFakeClaude(home / "bin");
    if (fake) *fake = program;
    auto controller = std::make_unique<AppController>(
        std::make_unique<Defaults>(QString::fromStdString((home / "Pirok.conf").string())), home,
        Environment{{"HOME", home.string()},
                    {"PATH", "/usr/bin:/bin"},
                    {"PIROK_PORT", std::to_string(freePort())},
                    {"PIROK_CHATS", (home / "chats").string()},
                    {"PIROK_CLAUDE", program.string()},
                    {"RECORD", (home / "record").string()},
                    {"FAKE_SCENARIO", scenario}},
        linuxPlatform());
    controller->start();
    return controller;
}

// A started controller with the fake claude, its chats in a temporary data root, a hand-driven
// scheduler.
struct Chat {
    pirok::testing::TempDir dir;
    std::filesystem::path fake;
    ManualScheduler scheduler;
    std::unique_ptr<AppController> controller;

    explicit Chat(const std::string& scenario = "wait") {
        qputenv("PIROK_ANIMATIONS", "0");
        fake = pirok::testing::writeFakeClaude(dir / "bin");
        std::filesystem::create_directories(dir / "project" / "src");
        std::filesystem::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        controller = std::make_unique<AppController>(
            nullptr, dir.path(),
            Environment{{"PIROK_PORT", std::to_string(pirok::testing::freePort())},
                        {"PIROK_SESSIONS", (dir / "sessions").string()},
                        {"PIROK_CHATS", (dir / "data").string()},
                        {"PIROK_CLAUDE", fake.string()},
                        {"RECORD", dir.path().string()},
                        {"FAKE_SCENARIO", scenario},
                        {"XDG_RUNTIME_DIR", (dir / "run").string()},
                        {"HOME", dir.path().string()},
                        {"PATH", "/usr/bin:/bin"}},
            Platform::unknown(), &scheduler);
        controller->start();
    }
    ~Chat() { controller->terminate(); }
    ChatModel& model() { return controller->chatWindow().chatModel(); }
    // Runs the delayed work that falls due within the chat window's longest delay (its
    // 1-second fallback), the refreshes with it.
    void runScheduled() { scheduler.advance(1.0); }
};

}  // namespace pirok::testing
