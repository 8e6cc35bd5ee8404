#pragma once
// The whole controller as the chat's tests and benchmarks start it: a temporary home with its
// chats, its own port, and the fake claude playing a scenario (what it saw goes to home/record).
#include "app/shell/AppController.h"
#include "app/shell/Defaults.h"
#include "app/platform/LinuxPlatform.h"
#include "support/FakeClaude.h"
#include "support/TinyServer.h"

#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace pirok::testing
