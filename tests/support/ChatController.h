#pragma once
// The whole controller as the chat's tests start it: the fake claude playing a scenario, the
// chats in a temporary data root, a hand-driven scheduler.
#include "app/shell/ChatWindowController.h"
#include "support/ManualScheduler.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <filesystem>
#include <string>

namespace pirok::testing {

// Started; what the fake claude saw goes to the home itself.
struct Chat {
    pirok::testing::TempDir dir;
    ManualScheduler scheduler;
    TestApp controller;

    explicit Chat(const std::string& scenario = "wait")
        : controller({.home = dir.path(),
                      .scenario = scenario,
                      .environment = {{"PIROK_SESSIONS", (dir / "sessions").string()},
                                      {"PIROK_CHATS", (dir / "data").string()},
                                      {"RECORD", dir.path().string()}},
                      .animations = false,
                      .scheduler = &scheduler}) {
        std::filesystem::create_directories(dir / "project" / "src");
    }
    ChatModel& model() { return controller.chatWindow().chatModel(); }
    // Runs the delayed work that falls due within the chat window's longest delay (its
    // 1-second fallback), the refreshes with it.
    void runScheduled() { scheduler.advance(1.0); }
};

}  // namespace pirok::testing
