#include "app/platform/LiveSessionHost.h"

#include "app/platform/ProcessEnvironment.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

using namespace pirok;
namespace support = pirok::testing;
using support::ChildProcess;
using support::TempDir;
using support::waitUntil;

namespace {

std::optional<std::int32_t> readPid(const std::filesystem::path& file) {
    const std::string text = support::readFile(file);
    if (text.empty() || text.back() != '\n') return std::nullopt;
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The desktop folders of a test: only the entries the test installs.
Environment desktopEnvironment(const TempDir& dir) {
    return {
        {"HOME", (dir / "home").string()},
        {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
        {"XDG_DATA_DIRS", (dir / "share").string()},
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
    };
}

LiveSessionHostOptions options(Environment environment) {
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

}  // namespace

TEST(LiveSessionHost, ReadsTheProcessTable) {
    const auto self = static_cast<std::int32_t>(::getpid());
    EXPECT_EQ(parentProcess(self), static_cast<std::int32_t>(::getppid()));
    const auto exe = executablePath(self);
    ASSERT_TRUE(exe);
    EXPECT_EQ(std::filesystem::path(*exe).filename(), "pirok_app_tests");
    EXPECT_EQ(parentProcess(0), std::nullopt);
    EXPECT_EQ(executablePath(-1), std::nullopt);

    // A made-up /proc: a command name holding ") ", a relative first argument, a missing process.
    TempDir proc;
    proc.write("123/stat", "123 (we) ird) S 45 123 123 0 -1\n");
    proc.write("123/cmdline", std::string("relative/prog\0-x\0", 17));
    proc.write("124/stat", "124 (sh) S 1 124\n");
    proc.write("124/cmdline", std::string("/opt/tool/bin/tool\0--flag\0", 26));
    proc.write("125/stat", "garbage");
    EXPECT_EQ(parentProcess(123, proc.path()), 45);
    EXPECT_EQ(parentProcess(124, proc.path()), 1);
    EXPECT_EQ(parentProcess(125, proc.path()), std::nullopt);
    EXPECT_EQ(parentProcess(126, proc.path()), std::nullopt);
    EXPECT_EQ(executablePath(123, proc.path()), std::nullopt);  // relative launch path
    EXPECT_EQ(executablePath(124, proc.path()), "/opt/tool/bin/tool");
    EXPECT_EQ(launchPath(126, proc.path()), std::nullopt);
}

TEST(LiveSessionHost, NoProcessIdGivesNotFound) {
    EXPECT_EQ(resolveHost(std::nullopt), SessionHost(SessionHost::NotFound{}));
    EXPECT_EQ(resolveHost(0), SessionHost(SessionHost::NotFound{}));
    resolveHost(static_cast<std::int32_t>(::getpid()));  // the real system: any answer, never a failure
}

TEST(LiveSessionHost, IndexesTheDesktopFolders) {
    TempDir dir;
    dir.write("share/applications/xterm.desktop", "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\n");
    dir.write("share/applications/kde/konsole.desktop", "[Desktop Entry]\nType=Application\nName=Konsole\nExec=konsole\n");
    dir.write("home/.local/share/applications/xterm.desktop",
              "[Desktop Entry]\nType=Application\nName=My XTerm\nExec=xterm -fa Mono\n");
    dir.write("share/applications/notes.txt", "[Desktop Entry]\nName=No\n");
    const auto index = desktopIndex(desktopEnvironment(dir));
    ASSERT_EQ(index.entries().size(), 2u);
    EXPECT_EQ(index.byID("xterm.desktop")->name, "My XTerm");  // the user's own entry wins
    EXPECT_EQ(index.byID("kde-konsole.desktop")->name, "Konsole");
    if (support::onPath("xterm")) {
        const auto xterm = std::filesystem::canonical(std::filesystem::path("/usr/bin/xterm")).string();
        ASSERT_TRUE(index.outermost(xterm));
        EXPECT_EQ(index.outermost(xterm)->id, "xterm.desktop");
    }
}

// An ancestor whose executable belongs to a desktop entry, with no window anywhere: closed. The
// helper lies in the application's install folder; the application's own program starts it.
TEST(LiveSessionHost, AnAncestorOfAnApplicationWithoutAWindowIsClosed) {
    TempDir dir;
    const auto app = dir / "opt/fakeapp";
    std::filesystem::create_directories(app / "bin");
    std::filesystem::create_directories(app / "lib");
    std::filesystem::copy_file("/bin/sh", app / "bin/fakeapp");
    std::filesystem::copy_file("/bin/sh", app / "lib/helper");
    dir.write("share/applications/fake.desktop",
              "[Desktop Entry]\nType=Application\nName=Fake App\nExec=" + (app / "bin/fakeapp").string() + " %U\n");
    const auto pidFile = dir / "pid";
    const std::string inner = (app / "lib/helper").string() + " -c 'sleep 60 & echo $! > " + pidFile.string() + "; wait'";
    ChildProcess outer({(app / "bin/fakeapp").string(), "-c", inner}, support::environmentWith({}));
    ASSERT_TRUE(outer.started());
    Reaper sleeper;
    ASSERT_TRUE(waitUntil([&] { return (sleeper.pid = readPid(pidFile)).has_value(); }));

    const auto host = SessionHost::resolve(*sleeper.pid, liveSessionHostProbe(options(desktopEnvironment(dir))));
    EXPECT_EQ(host, SessionHost(SessionHost::Closed{"Fake App"}));
    EXPECT_EQ(host.diagnostic(), "Fake App (closed)");

    // Without the entry nothing names the ancestry.
    std::filesystem::remove(dir / "share/applications/fake.desktop");
    EXPECT_EQ(SessionHost::resolve(*sleeper.pid, liveSessionHostProbe(options(desktopEnvironment(dir)))),
              SessionHost(SessionHost::NotFound{}));
}

// The real thing: a session process started from an xterm under Xvfb and openbox names the
// xterm, through the desktop entry the test installs.
TEST(LiveSessionHost, AProcessStartedFromAnXtermNamesTheXterm) {
    if (!support::XServer::available() || !support::onPath("openbox") || !support::onPath("xterm")) {
        GTEST_SKIP() << "needs Xvfb, openbox and xterm";
    }
    TempDir dir;
    support::XServer x(true);
    ASSERT_TRUE(x.running());
    dir.write("share/applications/xterm.desktop",
              "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\nStartupWMClass=XTerm\n");
    const auto pidFile = dir / "pid";
    ChildProcess xterm({"xterm", "-e", "sh", "-c", "sleep 60 & echo $! > " + pidFile.string() + "; wait"},
                       x.environment());
    ASSERT_TRUE(xterm.started());
    Reaper sleeper;
    ASSERT_TRUE(waitUntil([&] { return (sleeper.pid = readPid(pidFile)).has_value(); }));

    auto environment = desktopEnvironment(dir);
    environment["DISPLAY"] = x.display();
    const SessionHost::App expected{"xterm.desktop", "XTerm", static_cast<std::int32_t>(xterm.pid())};
    // The window appears once openbox manages it.
    ASSERT_TRUE(waitUntil([&] { return liveSessionHostProbe(options(environment)).app(xterm.pid()) == expected; }));

    const auto host = SessionHost::resolve(*sleeper.pid, liveSessionHostProbe(options(environment)));
    EXPECT_EQ(host, SessionHost(expected));
    EXPECT_EQ(host.diagnostic(), "XTerm (xterm.desktop)");
    EXPECT_EQ(liveSessionHostProbe(options(environment)).running("xterm.desktop"), expected);
    EXPECT_EQ(liveSessionHostProbe(options(environment)).app(*sleeper.pid), std::nullopt);  // no window of its own

    // With no display the window look-ups find nothing; the xterm in the ancestry is closed.
    environment.erase("DISPLAY");
    EXPECT_EQ(SessionHost::resolve(*sleeper.pid, liveSessionHostProbe(options(environment))),
              SessionHost(SessionHost::Closed{"XTerm"}));
}
