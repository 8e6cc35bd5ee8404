// What `make install` puts in place, installed from this build into a temporary prefix: the
// program and a desktop entry (the string tables are compiled into the program), and
// `pirok --list` working from the PATH.
#include "core/detail/DesktopEntry.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TinyServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace pirok;
namespace t = pirok::testing;
namespace fs = std::filesystem;

TEST(Install, PutsTheProgramAndADesktopEntryUnderThePrefix) {
    t::TempDir dir;
    const auto prefix = dir / "prefix";
    const std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}};
    const auto install = t::runProcess(
        PIROK_CMAKE, {"cmake", "--install", PIROK_BUILD_DIR, "--prefix", prefix.string()}, "", environment);
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const auto program = prefix / "bin/pirok";
    EXPECT_EQ(::access(program.c_str(), X_OK), 0);
    // The string tables are part of the program, which reads no installed copy: none is installed.
    EXPECT_FALSE(fs::exists(prefix / "share/pirok"));

    const auto entry = DesktopEntry::parse(t::readFile(prefix / "share/applications/pirok.desktop"), "pirok.desktop",
                                           (prefix / "share/applications/pirok.desktop").string());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Pirok");
    EXPECT_TRUE(entry->isHost());
    const auto started = DesktopEntry::program(entry->exec);
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, program.string());  // the prefix installed to, not the one configured

    // Once installed, `pirok --list` runs by its name.
    auto listEnvironment = environment;
    listEnvironment["PATH"] = (prefix / "bin").string() + ":/usr/bin:/bin";
    listEnvironment["PIROK_HOME"] = (dir / "home").string();
    listEnvironment["PIROK_PORT"] = std::to_string(t::freePort());
    listEnvironment["XDG_CONFIG_HOME"] = (dir / "config").string();
    const auto list = t::runProcess("/bin/sh", {"sh", "-c", "pirok --list"}, "", listEnvironment);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.rfind("provider: claude-sessions", 0), 0u) << list.out;
}

// Installs from this tree into several prefixes at once (two users' homes, a package build
// beside a test): each prefix's entry starts that prefix's program.
TEST(Install, InstallsAtOnceEachWriteTheirOwnPrefixsEntry) {
    t::TempDir dir;
    constexpr int prefixes = 6;
    std::string script;
    for (int i = 0; i < prefixes; ++i) {
        script += "'" + std::string(PIROK_CMAKE) + "' --install '" + std::string(PIROK_BUILD_DIR) + "' --prefix '" +
                  (dir / ("prefix-" + std::to_string(i))).string() + "' >/dev/null & ";
    }
    script += "status=0; for job in $(jobs -p); do wait $job || status=1; done; exit $status";
    const std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}};
    const auto install = t::runProcess("/bin/sh", {"sh", "-c", script}, "", environment);
    ASSERT_EQ(install.status, 0) << install.err;
    for (int i = 0; i < prefixes; ++i) {
        const auto prefix = dir / ("prefix-" + std::to_string(i));
        SCOPED_TRACE(prefix.string());
        const auto file = prefix / "share/applications/pirok.desktop";
        const auto entry = DesktopEntry::parse(t::readFile(file), "pirok.desktop", file.string());
        ASSERT_TRUE(entry);
        const auto started = DesktopEntry::program(entry->exec);
        ASSERT_TRUE(started);
        EXPECT_EQ(*started, (prefix / "bin/pirok").string());
    }
}

// Installed in the user's own prefix (~/.local, a folder of many programs), the desktop entry
// starts bin/pirok, which becomes a program of libexec/pirok in the same process: a session
// whose process is one of those still names Pirok as its host.
TEST(Install, AProcessOfThePrefixsLibexecFolderIsPirok) {
    t::TempDir dir;
    const auto home = dir / "home";
    const auto prefix = home / ".local";
    std::map<std::string, std::string> environment{{"PATH", (prefix / "bin").string() + ":/usr/bin:/bin"},
                                                   {"HOME", home.string()}};
    const auto install = t::runProcess(
        PIROK_CMAKE, {"cmake", "--install", PIROK_BUILD_DIR, "--prefix", prefix.string()}, "", environment);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    ASSERT_EQ(::access((prefix / "libexec/pirok/pirok").c_str(), X_OK), 0);

    environment["PIROK_HOME"] = home.string();
    environment["PIROK_PORT"] = std::to_string(t::freePort());
    environment["XDG_CONFIG_HOME"] = (dir / "config").string();
    environment["XDG_DATA_DIRS"] = (dir / "share").string();  // only the installed entry
    // The shell writes a session file naming its own process, then becomes `pirok`: the launcher
    // prints `--list` itself, while for a capture it becomes libexec/pirok/pirok-report. Either
    // way the session's process is the report itself.
    const std::string session = (home / ".claude/sessions").string();
    for (const std::string arguments : {"--list", "--capture 0.1"}) {
        SCOPED_TRACE(arguments);
        const std::string script =
            "mkdir -p " + session +
            " && now=$(($(date +%s) * 1000)) && printf '{\"pid\":%d,\"sessionId\":\"s1\","
            "\"cwd\":\"/work/a\",\"startedAt\":%d,\"status\":\"idle\",\"updatedAt\":%d,\"statusUpdatedAt\":%d}' "
            "$$ $now $now $now > " +
            session + "/$$.json && exec pirok " + arguments;
        const auto list = t::runProcess("/bin/sh", {"sh", "-c", script}, "", environment);
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_NE(list.out.find("  \u2192 Pirok (pirok.desktop)\n"), std::string::npos) << list.out;
    }
}
