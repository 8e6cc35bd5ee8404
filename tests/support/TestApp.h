#pragma once
// The whole controller as the tests and benchmarks make it: on a temporary home, with the
// environment every test starts from (baseEnvironment), and what differs from test to test in
// AppOptions. The controller's own header stays out of here: a test that only drives the chat
// window, the machines or the menu reaches them through the accessors below; one that calls the
// controller itself includes app/shell/AppController.h and uses -> or *.
#include "core/base/Environment.h"
#include "core/base/Date.h"
#include "core/model/Platform.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pirok {
class AppController;
class BarPanel;
class ChatStore;
class ChatWindowController;
class Defaults;
class RemoteMachinesController;
class Registry;
class Scheduler;
class StatusMenu;
}  // namespace pirok

namespace pirok::testing {

class TempDir;

// What every controller of the tests sees unless a test says otherwise: everything inside the
// home (HOME, the XDG folders, the chats in home/chats), its own port, a plain PATH, and a claude
// that does nothing (/bin/false), so that no test ever runs a real one. XDG_RUNTIME_DIR is
// home/run, made private by TestApp.
Environment baseEnvironment(const std::filesystem::path& home, std::uint16_t port);

struct AppOptions {
    // The home (the caller's, kept); none: a temporary one of the fixture's own.
    std::optional<std::filesystem::path> home;
    // Whether the controller is handed the home (without: no Codex usage, no agent entries).
    bool handHome = true;
    // The fake claude playing this scenario: PIROK_CLAUDE, FAKE_SCENARIO, RECORD = home/record.
    std::optional<std::string> scenario;
    // Entries set over the base environment, after `unset` took its names out of it.
    Environment environment;
    std::vector<std::string> unset;
    // Without the base: `environment` alone.
    bool base = true;
    // Without: PIROK_ANIMATIONS=0 in this process's environment, where the views read it.
    bool animations = true;
    // A store of defaults in home/Pirok.conf; without: nothing is read or stored.
    bool defaults = false;
    Platform platform = Platform::unknown();
    // The delayed work's scheduler; none: the event loop's.
    Scheduler* scheduler = nullptr;
    // The controller's clock; none: the platform's.
    std::function<Date()> now;
    // Started before the constructor returns.
    bool start = true;
    // A start returns once the chat index is read in.
    bool awaitChats = false;
};

class TestApp {
public:
    explicit TestApp(AppOptions options = {});
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    // The controller; none after reset().
    AppController* get() const { return controller_.get(); }
    AppController* operator->() const { return controller_.get(); }
    AppController& operator*() const { return *controller_; }

    void start();
    void terminate();
    // The controller gone.
    void reset();
    // Ended, then made again on the same home with the same options (and a port of its own),
    // started if the first one was.
    void restart();

    const std::filesystem::path& home() const { return home_; }
    const Environment& environment() const { return environment_; }
    // PIROK_PORT's port; 0 without one.
    std::uint16_t port() const;
    // The fake claude's program and the folder it records in (with a scenario).
    const std::filesystem::path& fakeClaude() const { return fake_; }
    std::filesystem::path record() const { return home_ / "record"; }
    std::filesystem::path defaultsFile() const { return home_ / "Pirok.conf"; }

    // The parts the tests reach most, without the controller's header.
    ChatWindowController& chatWindow() const;
    ChatStore* chats() const;
    StatusMenu* statusMenu() const;
    RemoteMachinesController& remoteMachines() const;
    Defaults* defaults() const;
    Registry& registry() const;
    // The bar's window from start-up on (none without a widget application).
    BarPanel* panel() const;

private:
    void make(bool start);

    AppOptions options_;
    std::unique_ptr<TempDir> ownHome_;
    std::filesystem::path home_;
    std::filesystem::path fake_;
    Environment environment_;
    std::unique_ptr<AppController> controller_;
    bool started_ = false;
};

}  // namespace pirok::testing
