#pragma once
// A fake desktop application for the session host's tests: a copy of /bin/sh as the program a
// desktop entry names, whose helper (another copy, in its install folder) starts a `sleep` that
// stands for the session's process.
#include "app/platform/LiveSessionHost.h"
#include "core/base/Environment.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pirok::testing {

// The process id a child wrote into the file, once it has written the whole line.
inline std::optional<std::int32_t> readPid(const std::filesystem::path& file) {
    const std::string text = readFile(file);
    if (text.empty() || text.back() != '\n') return std::nullopt;
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The desktop folders of a test: only the entries the test installs.
inline Environment desktopEnvironment(const TempDir& dir) {
    return {
        {"HOME", (dir / "home").string()},
        {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
        {"XDG_DATA_DIRS", (dir / "share").string()},
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
    };
}

// The live probe's options for an environment of the test's own.
inline LiveSessionHostOptions options(Environment environment) {
    LiveSessionHostOptions o;
    o.environment = std::move(environment);
    return o;
}

// Kills the process whose id the child wrote, when the test ends.
struct Reaper {
    std::optional<std::int32_t> pid;
    ~Reaper() {
        if (pid && *pid > 1) ::kill(*pid, SIGKILL);
    }
};

// A session started from a helper of an application that shows no window: the helper lies in
// the application's install folder, the application's own program starts it, and the session's
// process is a child of the helper: `session`, a shell command (a `sleep` unless given), which
// is ready once `ready` holds for its process (it runs `sleep`, unless given).
struct FakeApplication {
    TempDir dir;
    std::filesystem::path app = dir / "opt/fakeapp";
    std::optional<ChildProcess> outer;
    Reaper sleeper;

    explicit FakeApplication(const std::string& extraKeys = "", const std::string& session = "sleep 60",
                             std::function<bool(std::int32_t)> ready = {}) {
        if (!ready) ready = [](std::int32_t pid) { return runs(pid, "sleep"); };
        std::filesystem::create_directories(app / "bin");
        std::filesystem::create_directories(app / "lib");
        std::filesystem::copy_file("/bin/sh", app / "bin/fakeapp");
        std::filesystem::copy_file("/bin/sh", app / "lib/helper");
        dir.write("share/applications/fake.desktop", "[Desktop Entry]\nType=Application\nName=Fake App\nExec=" +
                                                         (app / "bin/fakeapp").string() + " %U\n" + extraKeys);
        const auto pidFile = dir / "pid";
        const std::string inner = (app / "lib/helper").string() + " -c '" + session + " & echo $! > " +
                                  pidFile.string() + "; wait'";
        outer.emplace(std::vector<std::string>{(app / "bin/fakeapp").string(), "-c", inner}, environmentWith({}));
        EXPECT_TRUE(outer->started());
        EXPECT_TRUE(waitUntil([&] { return (sleeper.pid = readPid(pidFile)).has_value(); }));
        // `$!` is known as soon as the shell has forked, while the child may still be the shell's
        // copy (a process of the application itself) until it runs the session's program.
        EXPECT_TRUE(waitUntil([&] { return ready(*sleeper.pid); }));
    }
    static bool runs(std::int32_t pid, const std::string& program) {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        return !error && exe.filename() == program;
    }
    std::int32_t session() const { return sleeper.pid.value_or(0); }
    std::int32_t helper() const { return parentProcess(session()).value_or(0); }
    SessionHost host(Environment environment = {}) const {
        for (const auto& [k, v] : desktopEnvironment(dir)) environment.emplace(k, v);
        return SessionHost::resolve(session(), liveSessionHostProbe(options(std::move(environment))));
    }
};

}  // namespace pirok::testing
