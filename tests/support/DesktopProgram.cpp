/*
 * Starts the tray panel and the program under test as child processes on a given X server. The
 * program gets folders and a port of its own, and its standard error travels through an open log
 * file that ChildProcess passes on as fd 3. A null result means that the log could not be opened.
 */
#include "support/DesktopProgram.h"

#include "support/TinyServer.h"

#include <fcntl.h>
#include <unistd.h>

namespace pirok::testing {

namespace fs = std::filesystem;

std::unique_ptr<ChildProcess> startTray(const XServer& x) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                 "24", "--transparent", "false"},
        x.environment());
}

std::unique_ptr<ChildProcess> startDesktopProgram(const XServer& x, const std::string& program, const fs::path& dir,
                                                  const std::vector<std::pair<std::string, std::string>>& changes,
                                                  const std::vector<std::string>& runner) {
    for (const char* folder : {"home", "config", "data", "runtime"}) fs::create_directories(dir / folder);
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    std::vector<std::pair<std::string, std::string>> all{
        {"HOME", (dir / "home").string()},
        {"PIROK_HOME", (dir / "home").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
        {"PIROK_PORT", std::to_string(freePort())},
        {"QT_QPA_PLATFORM", "xcb"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}};
    all.insert(all.end(), changes.begin(), changes.end());
    const int log = ::open((dir / "pirok.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) return nullptr;
    // ChildProcess sends standard error to /dev/null, so the shell points it at fd 3 instead. The
    // first word after the script becomes $0: the runner if there is one, otherwise the program.
    // Because of exec the process id stays the same, and stop() signals the program itself.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&3"};
    argv.insert(argv.end(), runner.begin(), runner.end());
    argv.push_back(program);
    auto child = std::make_unique<ChildProcess>(argv, x.environment(all), log);
    ::close(log);
    return child;
}

}  // namespace pirok::testing
