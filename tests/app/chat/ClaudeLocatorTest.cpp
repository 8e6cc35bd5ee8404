/*
 * Tests a locator that looks for a program called claude along the PATH a login shell reports.
 * Small scripts in a temporary folder play both the shell and the program, and the shells leave
 * record files there that the tests read back. readLoginPath is called directly and returns its
 * result, whereas locate hands its answer to a callback. That callback comes at once for an
 * override or a kept answer and otherwise through the event loop, so a test has to pump events
 * with runUntil before it looks at the answers.
 */
#include "app/chat/ClaudeLocator.h"

#include "support/StandardErrorCapture.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

using namespace pirok;
using pirok::testing::readFile;
using pirok::testing::runUntil;
using pirok::testing::TempDir;
using Location = ClaudeLocator::Location;

namespace {

// The execute bits are set here because the tests use files left as dir.write made them for the
// "not executable" cases.
std::filesystem::path executable(const TempDir& dir, const std::string& name, const std::string& script) {
    const auto path = dir.write(name, script);
    ::chmod(path.c_str(), 0755);
    return path;
}

// A login shell that records how it was started, prints noise around the markers and runs the
// print command with a PATH of its own.
std::string loginShell(const std::string& path, const std::string& before = "Welcome back!\\n",
                       const std::string& after = "logout\\n") {
    // The script appends its pid to runs at each start, so the line count is the number of shells
    // started. It copies its stat entry while it is still alive, and before PATH changes, since
    // cat might not be found on the new PATH. The arguments are expected as -l -i -c command,
    // which puts the command in $4. The noise becomes a printf format and the path sits in single
    // quotes, so neither may hold a single quote, nor the noise a stray percent sign.
    return "#!/bin/sh\n"
           "printf '%s\\n' \"$@\" > \"$RECORD/args\"\n"
           "echo $$ >> \"$RECORD/runs\"\n"
           "cat /proc/$$/stat > \"$RECORD/stat\"\n"
           "printf '" +
           before +
           "'\n"
           "PATH='" +
           path +
           "'; export PATH\n"
           "[ \"$3\" = -c ] && eval \"$4\"\n"
           "printf '" +
           after + "'\n";
}

// A missing file counts as 0 lines, because the first getline already fails.
int lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

struct Answers {
    std::vector<Location> locations;
    std::vector<int> order;
    // The callback keeps a pointer to this object, so the object must stay in place for as long as
    // an answer may still arrive. The id shows which caller was answered when.
    ClaudeLocator::Callback callback(int id) {
        return [this, id](const Location& l) {
            locations.push_back(l);
            order.push_back(id);
        };
    }
};

class ClaudeLocatorTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because its initializer reads dir, and members are initialized in the
    // order of declaration.
    std::string record = dir.path().string();

    Environment environment(std::initializer_list<std::pair<const std::string, std::string>> more = {}) {
        Environment e{{"RECORD", record}, {"HOME", (dir / "home").string()}, {"PATH", "/usr/bin:/bin"}};
        // Assignment replaces a default of the same name, so a test can pass its own PATH; an
        // insert would leave the default in place.
        for (const auto& [k, v] : more) e[k] = v;
        return e;
    }
};

}  // namespace

TEST_F(ClaudeLocatorTest, ReadsThePathBetweenTheMarkersFromAnInteractiveLoginShellInASessionOfItsOwn) {
    const auto shell = executable(dir, "shell", loginShell("/login/bin:/usr/bin:/bin"));
    const auto path = ClaudeLocator::readLoginPath(shell.string(), 10, environment());
    // The greeting before the markers and the logout line after them must not leak into the
    // result.
    EXPECT_EQ(path, "/login/bin:/usr/bin:/bin");
    // One argument stands on each line. The quoted $PATH reaches the shell unexpanded, so it
    // yields the value the shell has set by then.
    EXPECT_EQ(readFile(dir / "args"), "-l\n-i\n-c\nprintf '__PIROK_PATH__%s__PIROK_PATH__' \"$PATH\"\n");
    // Fields after the command name: state, parent, group, session. The shell leads its session.
    std::istringstream stat(readFile(dir / "stat").substr(readFile(dir / "stat").rfind(')') + 2));
    // The command name may itself hold spaces or parentheses, so reading starts two characters
    // past the last closing one. From "12 (shell) S 7 12 12" that leaves "S 7 12 12": state S,
    // parent 7, group 12, session 12.
    std::string state, parent, group, session;
    stat >> state >> parent >> group >> session;
    const std::string pid = readFile(dir / "runs").substr(0, readFile(dir / "runs").find('\n'));
    EXPECT_EQ(session, pid);
    EXPECT_NE(std::stoi(session), ::getsid(0));
}

TEST_F(ClaudeLocatorTest, AShellThatHangsIsKilledAtTheTimeout) {
    // The first marker, then nothing more: the shell becomes a sleep that would outlast the test.
    const auto shell = executable(dir, "shell",
                                  "#!/bin/sh\necho $$ > \"$RECORD/pid\"\nprintf '__PIROK_PATH__/a'\nexec sleep 60\n");
    // exec keeps the pid, so the pid the script recorded is also that of the sleep that has to be
    // killed.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ClaudeLocator::readLoginPath(shell.string(), 0.4, environment()), std::nullopt);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The lower bound shows that a single marker does not end the wait early.
    EXPECT_GE(waited, 0.4);
    // The last character is the newline that echo added.
    const std::string pid = readFile(dir / "pid").substr(0, readFile(dir / "pid").size() - 1);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid)) << "the shell was left running (or unreaped)";
}

TEST_F(ClaudeLocatorTest, AShellIsNotWaitedForOnceBothMarkersArrived) {
    const auto shell = executable(dir, "shell",
                                  "#!/bin/sh\necho $$ > \"$RECORD/pid\"\nprintf '__PIROK_PATH__/a:/b__PIROK_PATH__'\n"
                                  "exec sleep 60\n");
    // The timeout and the sleep are both 60 s, so staying below 30 s proves that neither was
    // waited for.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ClaudeLocator::readLoginPath(shell.string(), 60, environment()), "/a:/b");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    const std::string pid = readFile(dir / "pid").substr(0, readFile(dir / "pid").size() - 1);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid));
}

TEST_F(ClaudeLocatorTest, NoPathFromAShellThatFailsOrPrintsNoMarkers) {
    // This shell starts and prints text without markers, while the next one cannot be started at
    // all. Both must give no value, not an empty path.
    const auto quiet = executable(dir, "quiet", "#!/bin/sh\necho 'no PATH here'\nexit 1\n");
    EXPECT_EQ(ClaudeLocator::readLoginPath(quiet.string(), 10, environment()), std::nullopt);
    EXPECT_EQ(ClaudeLocator::readLoginPath((dir / "missing").string(), 10, environment()), std::nullopt);
    EXPECT_EQ(ClaudeLocator::probeTimeout, 5.0);
}

TEST_F(ClaudeLocatorTest, FindsARegularExecutableAlongTheLoginPathOnly) {
    // Along the login PATH: a relative piece that does hold a claude, a folder named claude, a
    // claude that may not be executed, and then the real one.
    const auto cwd = std::filesystem::current_path();
    executable(dir, "relative/claude", "#!/bin/sh\n");
    const auto relative = std::filesystem::relative(dir / "relative", cwd).string();
    // With a leading slash the piece would be absolute, and its runnable claude would rightly be
    // found, so the case would test nothing.
    ASSERT_FALSE(relative.starts_with('/'));
    std::filesystem::create_directories(dir / "folder/claude");
    dir.write("plain/claude", "#!/bin/sh\n");
    const auto real = executable(dir, "real/claude", "#!/bin/sh\n");
    // The list reads relative:folder::plain:real. The double colon makes an empty piece, which a
    // shell would take as the current folder. The right program comes last, so each earlier piece
    // has to be passed over to reach it.
    const std::string login = relative + ":" + (dir / "folder").string() + "::" + (dir / "plain").string() + ":" +
                              (dir / "real").string();
    const auto shell = executable(dir, "shell", loginShell(login));

    // The application's PATH names the relative folder by its absolute path, where a runnable
    // claude does lie. Finding the one in real shows that this PATH is not searched while a login
    // PATH is known.
    ClaudeLocator locator(environment({{"SHELL", shell.string()}, {"PATH", (dir / "relative").string()}}));
    Answers answers;
    locator.locate(answers.callback(1));
    EXPECT_TRUE(answers.locations.empty());  // the probe runs off the main thread
    ASSERT_TRUE(runUntil([&] { return !answers.locations.empty(); }, 30000));
    EXPECT_EQ(answers.locations[0], (Location{real.string(), login}));
    EXPECT_EQ(locator.found(), answers.locations[0]);

    locator.locate(answers.callback(2));  // kept: answered at once, no second shell
    ASSERT_EQ(answers.locations.size(), 2u);
    // Still one line after two calls, so the second answer came from the kept location.
    EXPECT_EQ(lines(dir / "runs"), 1);
}

TEST_F(ClaudeLocatorTest, CallersWaitingTogetherShareOneShellInTheirOrder) {
    const auto bin = dir.path() / "bin";
    executable(dir, "bin/claude", "#!/bin/sh\n");
    const auto shell = executable(dir, "shell", loginShell(bin.string()));
    ClaudeLocator locator(environment({{"SHELL", shell.string()}}));
    Answers answers;
    locator.locate(answers.callback(1));
    // No events have run since the first call, so this caller joins a probe that is still waiting
    // for its answer.
    locator.locate(answers.callback(2));
    ASSERT_TRUE(runUntil([&] { return answers.locations.size() == 2; }, 30000));
    // Pumping on gives a surplus answer time to arrive, which would lengthen the order compared
    // below.
    pirok::testing::drainEvents(50);
    EXPECT_EQ(answers.order, (std::vector<int>{1, 2}));
    EXPECT_EQ(answers.locations[0], answers.locations[1]);
    EXPECT_EQ(answers.locations[0], (Location{(bin / "claude").string(), bin.string()}));
    EXPECT_EQ(lines(dir / "runs"), 1);
}

TEST_F(ClaudeLocatorTest, AnAnswerWithoutProgramOrLoginPathIsNotKept) {
    // The login shell's PATH holds no claude: nothing kept, the next call asks the shell again.
    const auto shell = executable(dir, "shell", loginShell("/nowhere"));
    ClaudeLocator locator(environment({{"SHELL", shell.string()}}));
    Answers answers;
    locator.locate(answers.callback(1));
    ASSERT_TRUE(runUntil([&] { return answers.locations.size() == 1; }, 30000));
    // The login PATH is reported even though no program was found along it.
    EXPECT_EQ(answers.locations[0], (Location{std::nullopt, "/nowhere"}));
    EXPECT_FALSE(locator.found());
    locator.locate(answers.callback(2));
    ASSERT_TRUE(runUntil([&] { return answers.locations.size() == 2; }, 30000));
    EXPECT_EQ(lines(dir / "runs"), 2);

    // No login PATH: the application's own PATH is searched, and that answer is not kept either.
    executable(dir, "own/claude", "#!/bin/sh\n");
    // Atomic because the probe, which counts here, runs off the main thread.
    std::atomic<int> probes = 0;
    // The second argument takes the place of the login shell. Its empty result means that no login
    // PATH is known, so the search goes through /nowhere and then own.
    ClaudeLocator fallback(environment({{"PATH", "/nowhere:" + (dir / "own").string()}}), [&] {
        ++probes;
        return std::optional<std::string>();
    });
    fallback.locate(answers.callback(3));
    ASSERT_TRUE(runUntil([&] { return answers.locations.size() == 3; }, 30000));
    EXPECT_EQ(answers.locations[2], (Location{(dir / "own/claude").string(), std::nullopt}));
    EXPECT_FALSE(fallback.found());
    fallback.locate(answers.callback(4));
    ASSERT_TRUE(runUntil([&] { return answers.locations.size() == 4; }, 30000));
    EXPECT_EQ(probes, 2);
}

TEST_F(ClaudeLocatorTest, TheOverrideIsKeptAndNoShellIsAsked) {
    const auto real = executable(dir, "home/tools/claude", "#!/bin/sh\n");
    dir.write("plain", "#!/bin/sh\n");
    std::filesystem::create_directories(dir / "folder");
    struct Case {
        std::string value;
        Location location;
    };
    // The first value has blanks around it that must be trimmed. In the second, ~ stands for the
    // HOME of environment(), so ~/tools/claude means home/tools/claude in the test's folder, the
    // same program as in the first.
    for (const auto& c :
         {Case{"  " + real.string() + "\t", Location{real.string(), std::nullopt}},
          Case{"~/tools/claude", Location{real.string(), std::nullopt}}, Case{(dir / "missing").string(), Location{}},
          Case{(dir / "plain").string(), Location{}},      // not executable
          Case{(dir / "folder").string(), Location{}}}) {  // not a regular file
        bool probed = false;
        // Created before the locator, so a message is caught whether the constructor or locate
        // writes it.
        pirok::testing::StandardErrorCapture errors;
        ClaudeLocator locator(environment({{"PIROK_CLAUDE", c.value}}), [&] {
            probed = true;
            return std::optional<std::string>("/usr/bin");
        });
        Answers answers;
        locator.locate(answers.callback(1));
        ASSERT_EQ(answers.locations.size(), 1u) << c.value;  // at once
        EXPECT_EQ(answers.locations[0], c.location) << c.value;
        // A named program that cannot run is told, with its path, on standard error and to the panel.
        const auto told = errors.text();
        if (c.location.executable) {
            EXPECT_FALSE(locator.unusableOverride());
            EXPECT_EQ(told, "");
        } else {
            EXPECT_EQ(locator.unusableOverride(), c.value) << c.value;
            EXPECT_EQ(told, "Pirok: the program PIROK_CLAUDE names is missing or cannot run: " + c.value + "\n");
        }
        // Asked again after the error text was read: the answer must come at once this time too.
        locator.locate(answers.callback(2));
        EXPECT_EQ(answers.locations.size(), 2u);
        // Gives a probe started by mistake time to run before the flag is checked.
        pirok::testing::drainEvents(20);
        EXPECT_FALSE(probed);
    }
    // Blank is as if it were not set: the probe runs.
    bool probed = false;
    ClaudeLocator blank(environment({{"PIROK_CLAUDE", " \t"}}), [&] {
        probed = true;
        return std::optional<std::string>();
    });
    Answers answers;
    blank.locate(answers.callback(1));
    ASSERT_TRUE(runUntil([&] { return !answers.locations.empty(); }));
    EXPECT_TRUE(probed);
}

TEST_F(ClaudeLocatorTest, AReleasedLocatorCallsNobody) {
    // The promise holds the probe back until the locator is gone, so its result is sure to come
    // too late.
    std::promise<void> release;
    // Shared, because a plain future cannot be copied, and a callable kept in a std::function has
    // to be copyable.
    auto released = release.get_future().share();
    std::atomic<bool> probeEnded = false;
    auto locator = std::make_unique<ClaudeLocator>(environment(), [released, &probeEnded] {
        released.wait();
        probeEnded = true;
        return std::optional<std::string>("/usr/bin:/bin");
    });
    bool called = false;
    locator->locate([&](const Location&) { called = true; });
    // The probe is still blocked here and is let go one line later, so a destructor that waited
    // for it would hang.
    locator.reset();
    release.set_value();
    // The probe writes to a local of this test, so the test may not return before that has
    // happened.
    ASSERT_TRUE(runUntil([&] { return probeEnded.load(); }));
    pirok::testing::drainEvents(100);
    EXPECT_FALSE(called);
}

TEST_F(ClaudeLocatorTest, RealShellsAnswerWithTheirLoginPath) {
    // A login shell reads the profile, which is where users extend their PATH.
    dir.write("home/.profile", "PATH=\"/from/profile:$PATH\"\necho 'profile noise'\n");
    // bash reads .profile at login when the home folder has no .bash_profile or .bash_login, so
    // one file serves both shells.
    for (const std::string shell : {"/bin/sh", "/bin/bash"}) {
        if (!std::filesystem::exists(shell)) continue;
        const auto path = ClaudeLocator::readLoginPath(shell, 10, environment());
        ASSERT_TRUE(path) << shell;
        // Just the start is compared, since the system's own profile may change what $PATH held
        // before.
        EXPECT_TRUE(path->starts_with("/from/profile:")) << shell << ": " << *path;
    }
}
