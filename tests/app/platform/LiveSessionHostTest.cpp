#include "app/platform/LiveSessionHost.h"

#include "app/platform/ProcessEnvironment.h"
#include "support/ChildProcess.h"
#include "support/FakeApplication.h"
#include "support/TempDir.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace pirok;
using namespace std::string_literals;
namespace support = pirok::testing;
using support::ChildProcess;
using support::TempDir;
using support::waitUntil;

namespace {

using support::desktopEnvironment;
using support::FakeApplication;
using support::options;
using support::readPid;
using support::Reaper;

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
    EXPECT_EQ(processArguments(124, proc.path()), (std::vector<std::string>{"/opt/tool/bin/tool", "--flag"}));
    EXPECT_EQ(processArguments(126, proc.path()), std::vector<std::string>{});
}

TEST(LiveSessionHost, NoProcessIdGivesNotFound) {
    EXPECT_EQ(resolveHost(std::nullopt), SessionHost(SessionHost::NotFound{}));
    EXPECT_EQ(resolveHost(0), SessionHost(SessionHost::NotFound{}));
    resolveHost(static_cast<std::int32_t>(::getpid()));  // the real system: any answer, never a failure
}

TEST(LiveSessionHost, IndexesTheDesktopFolders) {
    TempDir dir;
    dir.write("share/applications/xterm.desktop", "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\n");
    dir.write("share/applications/kde/konsole.desktop",
              "[Desktop Entry]\nType=Application\nName=Konsole\nExec=konsole\n");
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

// Without a display, windows cannot tell what runs: a live ancestor that belongs to a desktop
// entry is that application.
TEST(LiveSessionHost, WithoutADisplayALiveAncestorOfAnApplicationIsIt) {
    FakeApplication fake;
    ASSERT_GT(fake.session(), 1);
    ASSERT_NE(fake.helper(), 0);
    const auto host = fake.host();
    EXPECT_EQ(host, SessionHost(SessionHost::App{"fake.desktop", "Fake App", fake.helper()}));
    EXPECT_EQ(host.diagnostic(), "Fake App (fake.desktop)");

    // Without the entry nothing names the ancestry.
    std::filesystem::remove(fake.dir / "share/applications/fake.desktop");
    EXPECT_EQ(fake.host(), SessionHost(SessionHost::NotFound{}));
}

// An entry kept out of the menus is no application to show, with or without windows.
TEST(LiveSessionHost, AnEntryThatIsNoApplicationToShowNamesNothing) {
    FakeApplication fake("NoDisplay=true\n");
    ASSERT_GT(fake.session(), 1);
    EXPECT_EQ(fake.host(), SessionHost(SessionHost::NotFound{}));
}

// With a window manager listing the windows, an application whose processes show none is closed;
// a display without a window manager tells nothing, and the live ancestor counts again.
TEST(LiveSessionHost, WithWindowsToGoByAnApplicationWithoutAWindowIsClosed) {
    if (!support::XServer::available() || !support::onPath("openbox")) GTEST_SKIP() << "needs Xvfb and openbox";
    FakeApplication fake;
    ASSERT_GT(fake.session(), 1);
    {
        support::XServer x(true);
        ASSERT_TRUE(x.running());
        const auto host = fake.host({{"DISPLAY", x.display()}});
        EXPECT_EQ(host, SessionHost(SessionHost::Closed{"Fake App"}));
        EXPECT_EQ(host.diagnostic(), "Fake App (closed)");
    }
    support::XServer bare(false);
    ASSERT_TRUE(bare.running());
    EXPECT_EQ(fake.host({{"DISPLAY", bare.display()}}),
              SessionHost(SessionHost::App{"fake.desktop", "Fake App", fake.helper()}));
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
    const auto daemonFile = dir / "daemon";
    // Both wait on a pipe no one opens to write, until the test ends them: they run however long
    // the test takes, and leave nothing behind.
    const auto never = dir / "never";
    ASSERT_EQ(::mkfifo(never.c_str(), 0600), 0);
    const std::string waits = "read line < " + never.string();
    // Beside the session, a shared daemon as Codex's first session starts it.
    ChildProcess xterm({"xterm", "-e", "sh", "-c",
                        "sh -c '" + waits + "' & echo $! > " + pidFile.string() + "; sh -c '" + waits +
                            "; :' codex app-server --listen unix:///tmp/x.sock --managed-daemon & "
                            "echo $! > " +
                            daemonFile.string() + "; wait"},
                       x.environment());
    ASSERT_TRUE(xterm.started());
    Reaper sleeper, daemon;
    ASSERT_TRUE(waitUntil([&] { return (sleeper.pid = readPid(pidFile)).has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return (daemon.pid = readPid(daemonFile)).has_value(); }));
    // Its pid is known as soon as the shell forks it; it reads as the daemon once it has exec'd.
    ASSERT_TRUE(waitUntil([&] {
        return support::readFile("/proc/" + std::to_string(*daemon.pid) + "/cmdline").find("--managed-daemon") !=
               std::string::npos;
    }));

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
    // The daemon's hook posts name it for every session it serves: it names no terminal.
    EXPECT_EQ(SessionHost::resolve(*daemon.pid, liveSessionHostProbe(options(environment))),
              SessionHost(SessionHost::NotFound{}));

    // With no display the xterm in the ancestry still runs, so it is the host.
    environment.erase("DISPLAY");
    EXPECT_EQ(SessionHost::resolve(*sleeper.pid, liveSessionHostProbe(options(environment))), SessionHost(expected));
}

// A made-up /proc under an application without windows (no display): its process 100 runs the
// program a desktop entry names. The sessions below it are told by what of theirs can be read.
struct MadeUpProcesses {
    TempDir dir;
    std::filesystem::path proc = dir / "proc";

    MadeUpProcesses() {
        const auto program = dir.write("opt/fakeapp/bin/fakeapp", "#!/bin/sh\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        dir.write("share/applications/fake.desktop",
                  "[Desktop Entry]\nType=Application\nName=Fake App\nExec=" + program.string() + "\n");
        dir.write("share/applications/other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
        process(100, 1);
        std::filesystem::create_symlink(program, proc / "100/exe");
    }
    // A process and its parent, as its stat tells them.
    void process(std::int32_t pid, std::int32_t parent) const {
        dir.write("proc/" + std::to_string(pid) + "/stat",
                  std::to_string(pid) + " (p) S " + std::to_string(parent) + " 1 1 0 -1\n");
    }
    std::string entry(const char* name) const { return (dir / "share/applications" / name).string(); }
    SessionHost host(std::int32_t pid,
                     std::function<std::optional<procfs::ProcessStat>(std::int32_t)> stat = {}) const {
        auto o = options(desktopEnvironment(dir));
        o.proc = proc;
        o.stat = std::move(stat);
        return SessionHost::resolve(pid, liveSessionHostProbe(std::move(o)));
    }
};

// The process GIO launched from a desktop entry is that entry's application, by its environment;
// a process that inherited the variables from it, or whose environment cannot be read, is told
// by its ancestry.
TEST(LiveSessionHost, TheEnvironmentNamesOnlyTheProcessLaunchedFromAnEntry) {
    MadeUpProcesses system;
    const SessionHost fake(SessionHost::App{"fake.desktop", "Fake App", 100});
    struct Case {
        std::int32_t pid;
        std::optional<std::string> environ;
        SessionHost host;
    };
    const auto launched = [&](const char* pid) {
        return "HOME=/h\0GIO_LAUNCHED_DESKTOP_FILE="s + system.entry("other.desktop") +
               "\0GIO_LAUNCHED_DESKTOP_FILE_PID="s + pid + "\0PATH=/bin\0"s;
    };
    for (const Case& c :
         {Case{101, launched("101"), SessionHost(SessionHost::App{"other.desktop", "Other", 101})},
          Case{102, launched("100"), fake}, Case{103, std::nullopt, fake}, Case{104, "HOME=/h\0"s, fake}}) {
        SCOPED_TRACE(c.pid);
        system.process(c.pid, 100);
        if (c.environ) system.dir.write("proc/" + std::to_string(c.pid) + "/environ", *c.environ);
        EXPECT_EQ(system.host(c.pid), c.host);
    }
}

// Handed the stats the caller read, the probe takes the parent from them, and reads no command
// line of a process whose arguments take fewer bytes than a shared daemon's do: here one whose
// made-up command line says it is one.
TEST(LiveSessionHost, AStatHandedInSparesTheCommandLineOfShortArguments) {
    MadeUpProcesses system;
    system.dir.write("proc/101/cmdline", std::string("\0app-server\0--managed-daemon\0", 29));
    const SessionHost fake(SessionHost::App{"fake.desktop", "Fake App", 100});
    const SessionHost none(SessionHost::NotFound{});
    struct Case {
        std::optional<std::uint64_t> argumentBytes;
        SessionHost host;
    };
    for (const Case& c : {Case{std::nullopt, none}, Case{SessionHost::sharedDaemonLeastBytes, none},
                          Case{SessionHost::sharedDaemonLeastBytes - 1, fake}, Case{0, fake}}) {
        SCOPED_TRACE(c.argumentBytes ? std::to_string(*c.argumentBytes) : "unknown");
        EXPECT_EQ(system.host(101,
                              [&](std::int32_t pid) -> std::optional<procfs::ProcessStat> {
                                  if (pid == 101) return procfs::ProcessStat{'S', 100, 0, c.argumentBytes};
                                  if (pid == 100) return procfs::ProcessStat{'S', 1, 0, 4096};
                                  return std::nullopt;
                              }),
                  c.host);
    }
    // Without them, the command line is read, and the parent from the process's stat file.
    system.process(101, 100);
    EXPECT_EQ(system.host(101), none);
    std::filesystem::remove(system.proc / "101/cmdline");
    EXPECT_EQ(system.host(101), fake);
}
