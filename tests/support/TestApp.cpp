/*
 * Builds an application controller on a home folder and an environment assembled from the options,
 * and can end it and build it again. The constructor settles the home once; make() then does
 * everything that a restart repeats: the environment, the fake claude, the controller and, if
 * asked, the start. The controller gets its settings through the environment map, while the
 * animation switch goes into the process environment.
 */
#include "support/TestApp.h"

#include "app/chat/ChatStore.h"
#include "app/shell/AppController.h"
#include "app/shell/Defaults.h"
#include "support/EventLoop.h"
#include "support/FakeClaude.h"
#include "support/TempDir.h"
#include "support/TinyServer.h"

#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

#include <charconv>
#include <utility>

namespace pirok::testing {

Environment baseEnvironment(const std::filesystem::path& home, std::uint16_t port) {
    return {{"HOME", home.string()},
            {"PATH", "/usr/bin:/bin"},
            {"PIROK_PORT", std::to_string(port)},
            {"PIROK_CHATS", (home / "chats").string()},
            {"PIROK_CLAUDE", "/bin/false"},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_DATA_HOME", (home / ".local" / "share").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"XDG_RUNTIME_DIR", (home / "run").string()}};
}

TestApp::TestApp(AppOptions options) : options_(std::move(options)) {
    if (options_.home) {
        // With the caller's home ownHome_ stays empty, so nothing is removed at the end.
        home_ = *options_.home;
    } else {
        ownHome_ = std::make_unique<TempDir>();
        home_ = ownHome_->path();
    }
    make(options_.start);
}

// Members go in reverse order of declaration: the controller is destroyed before the fixture's own
// home is removed from under it. The destructor is defined here because TempDir and AppController
// are incomplete types in the header.
TestApp::~TestApp() = default;

void TestApp::make(bool start) {
    if (!options_.animations) qputenv("PIROK_ANIMATIONS", "0");
    environment_ = options_.base ? baseEnvironment(home_, freePort()) : Environment{};
    // The mode is set separately because create_directories leaves it to the umask, and a runtime
    // folder has to be private to its user.
    std::filesystem::create_directories(home_ / "run");
    ::chmod((home_ / "run").c_str(), 0700);
    if (options_.scenario) {
        fake_ = writeFakeClaude(home_ / "bin");
        std::filesystem::create_directories(record());
        environment_.insert_or_assign("PIROK_CLAUDE", fake_.string());
        environment_.insert_or_assign("RECORD", record().string());
        environment_.insert_or_assign("FAKE_SCENARIO", *options_.scenario);
    }
    // Later steps win: base, scenario, removals, then the test's own entries. A name that is both
    // in `unset` and in `environment` ends up set.
    for (const auto& name : options_.unset) environment_.erase(name);
    for (const auto& [name, value] : options_.environment) environment_.insert_or_assign(name, value);

    controller_ = std::make_unique<AppController>(
        options_.defaults ? std::make_unique<Defaults>(QString::fromStdString(defaultsFile().string())) : nullptr,
        options_.handHome ? std::optional(home_) : std::nullopt, environment_, options_.platform, options_.scheduler);
    // Replaced before the start, so that start() already runs on the test's clock.
    if (options_.now) controller_->now = options_.now;
    if (start) this->start();
}

void TestApp::start() {
    started_ = true;
    controller_->start();
    if (options_.awaitChats && controller_->chats()) runUntil([this] { return controller_->chats()->indexLoaded(); });
}

void TestApp::terminate() {
    if (controller_) controller_->terminate();
}

void TestApp::reset() { controller_.reset(); }

void TestApp::restart() {
    const bool started = started_;
    // The old controller is gone before make() builds the next one; assigning over it would have
    // both alive on the same home for a moment.
    terminate();
    reset();
    make(started);
}

std::uint16_t TestApp::port() const {
    const auto port = environment_.find("PIROK_PORT");
    if (port == environment_.end()) return 0;
    std::uint16_t value = 0;
    const auto& text = port->second;
    // Text that is no number, or one beyond 16 bits such as 70000, gives 0.
    return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc() ? value : 0;
}

// These accessors go through the controller, so they must not be called after reset().
ChatWindowController& TestApp::chatWindow() const { return controller_->chatWindow(); }
ChatStore* TestApp::chats() const { return controller_->chats(); }
StatusMenu* TestApp::statusMenu() const { return controller_->statusMenu(); }
RemoteMachinesController& TestApp::remoteMachines() const { return controller_->remoteMachines(); }
Defaults* TestApp::defaults() const { return controller_->defaults(); }
Registry& TestApp::registry() const { return controller_->registry(); }
BarPanel* TestApp::panel() const { return controller_->panel(); }

}  // namespace pirok::testing
