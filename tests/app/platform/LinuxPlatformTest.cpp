#include "app/platform/LinuxPlatform.h"
#include "core/text/Text.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace pirok;
using namespace std::string_literals;

namespace {

// A child that waits for its pipe to close, then exits.
struct Child {
    pid_t pid = -1;
    int release = -1;
    Date before, after;

    Child() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        before = Platform::systemNow();
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[1]);
            char c;
            while (::read(fds[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        after = Platform::systemNow();
        ::close(fds[0]);
        release = fds[1];
    }
    void letExit() {
        if (release >= 0) ::close(release);
        release = -1;
    }
    // Blocks until the child has exited, leaving it unreaped.
    void waitForExitWithoutReaping() const {
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    }
    void reap() {
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Child() {
        letExit();
        reap();
    }
};

// A shell that reads a line from a pipe, started with the given arguments and environment; it
// ends when the pipe closes.
struct Reader {
    pid_t pid = -1;
    int release = -1;

    Reader(std::vector<std::string> arguments, const std::vector<std::string>& environment) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        arguments.insert(arguments.begin(), {"sh", "-c", "read line"});
        std::vector<char*> argv, envp;
        for (auto& a : arguments) argv.push_back(a.data());
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[0], 0);
            ::close(fds[1]);
            ::execve("/bin/sh", argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[0]);
        release = fds[1];
    }
    ~Reader() {
        ::close(release);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
};

}  // namespace

TEST(LinuxPlatform, SeesARealChildLiveThenExitedThenGone) {
    const Platform platform = linuxPlatform();
    Child child;
    ASSERT_GT(child.pid, 0);
    const auto pid = static_cast<std::int32_t>(child.pid);

    EXPECT_TRUE(platform.isAlive(pid));
    const auto started = platform.processStartedAt(pid);
    ASSERT_TRUE(started);
    // The boot time counts whole seconds and the start clock ticks, so the start can read up to
    // a second (and a tick) before the fork, never after it.
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    EXPECT_GE(started->secondsSince1970, child.before.secondsSince1970 - 1.0 - tick);
    EXPECT_LE(started->secondsSince1970, child.after.secondsSince1970 + tick);
    EXPECT_EQ(procfs::readStat(pid)->parent, ::getpid());
    EXPECT_EQ(platform.running(pid), Platform::Running{started});

    child.letExit();
    child.waitForExitWithoutReaping();
    EXPECT_EQ(procfs::readStat(pid)->state, 'Z');
    EXPECT_FALSE(platform.isAlive(pid));
    EXPECT_FALSE(platform.running(pid));
    EXPECT_EQ(platform.processStartedAt(pid), started);  // still in the table

    child.reap();
    EXPECT_FALSE(platform.isAlive(pid));
    EXPECT_FALSE(platform.running(pid));
    EXPECT_FALSE(platform.processStartedAt(pid));
}

// A watched process is read once while it lives: its pidfd, not its stat, tells that it is still
// there. Once it has exited it is read again and let go, zombie or reaped, and ids that name no
// process are never held.
TEST(LinuxPlatform, AWatchedProcessIsReadAgainOnlyOnceItHasExited) {
    int reads = 0;
    procfs::ProcessWatch watch([&](std::int32_t pid) {
        ++reads;
        return procfs::readStat(pid);
    });
    const Platform plain = linuxPlatform();
    Child child;
    ASSERT_GT(child.pid, 0);
    const auto pid = static_cast<std::int32_t>(child.pid);

    const auto first = watch.running(pid);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, plain.running(pid));
    EXPECT_EQ(watch.running(pid), first);
    EXPECT_EQ(watch.running(pid), first);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(watch.heldCount(), 1u);

    child.letExit();
    child.waitForExitWithoutReaping();
    EXPECT_FALSE(watch.running(pid));
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(watch.heldCount(), 0u);
    EXPECT_FALSE(watch.running(pid));  // a zombie is not held: each look reads it
    EXPECT_EQ(reads, 3);

    child.reap();
    EXPECT_FALSE(watch.running(pid));
    for (std::int32_t impossible : {0, -1, 2147483647}) EXPECT_FALSE(watch.running(impossible)) << impossible;
    EXPECT_EQ(watch.heldCount(), 0u);

    // This process itself, through the application's platform.
    const Platform watching = watchingLinuxPlatform();
    EXPECT_EQ(watching.running(::getpid()), plain.running(::getpid()));
}

// The boot instant is read once and kept while the wall clock keeps its distance from the boot
// clock (a slow slew included); a step of the wall clock reads it again, and a failed read is
// tried again on the next call.
TEST(LinuxPlatform, BootTimeIsReadOnceUntilTheWallClockSteps) {
    int reads = 0;
    double distance = 1'797'368'083.25;
    std::optional<std::uint64_t> answer = 1'797'368'083;
    procfs::BootTime boot(
        [&] {
            ++reads;
            return answer;
        },
        [&] { return distance; });
    EXPECT_EQ(boot.get(), 1'797'368'083u);
    distance += 0.2;
    EXPECT_EQ(boot.get(), 1'797'368'083u);
    distance += 0.2;
    EXPECT_EQ(boot.get(), 1'797'368'083u);
    EXPECT_EQ(reads, 1);

    distance += 3600;  // the wall clock set an hour ahead
    answer = 1'797'371'683;
    EXPECT_EQ(boot.get(), 1'797'371'683u);
    EXPECT_EQ(reads, 2);

    distance -= 7200;  // and back, by a read that fails
    answer.reset();
    EXPECT_FALSE(boot.get());
    answer = 1'797'364'483;
    EXPECT_EQ(boot.get(), 1'797'364'483u);
    EXPECT_EQ(boot.get(), 1'797'364'483u);
    EXPECT_EQ(reads, 4);

    // The system's distance is the boot instant /proc/stat tells, to within its whole second.
    const auto told = procfs::bootTime();
    ASSERT_TRUE(told);
    EXPECT_NEAR(procfs::wallOverBootClock(), static_cast<double>(*told) + 0.5, 0.6);
}

TEST(LinuxPlatform, AnswersForThisProcessAndImpossibleIds) {
    const Platform platform = linuxPlatform();
    EXPECT_TRUE(platform.isAlive(::getpid()));
    const auto started = platform.processStartedAt(::getpid());
    ASSERT_TRUE(started);
    EXPECT_LE(*started, platform.now());
    EXPECT_GT(started->secondsSince1970, 1.0e9);
    for (std::int32_t pid : {0, -1, -2147483647 - 1, 2147483647}) {
        EXPECT_FALSE(platform.isAlive(pid)) << pid;
        EXPECT_FALSE(platform.processStartedAt(pid)) << pid;
    }
    EXPECT_NEAR(platform.now().secondsSince1970, Platform::systemNow().secondsSince1970, 5);
}

// A platform handed a reader asks it, and only it, for every process question, and answers from
// what it read as the plain platform answers from /proc: a zombie or a dead process is not
// running but keeps its start, and a process that cannot be read is none of these.
TEST(LinuxPlatform, AHandedReaderAnswersEveryProcessQuestion) {
    const auto boot = procfs::BootTime::shared().get();
    ASSERT_TRUE(boot);
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    struct Case {
        std::optional<procfs::ProcessStat> stat;
        bool alive;
    };
    for (const Case& c : {Case{procfs::ProcessStat{'S', 1, 200}, true}, Case{procfs::ProcessStat{'R', 7, 0}, true},
                          Case{procfs::ProcessStat{'Z', 1, 200}, false}, Case{procfs::ProcessStat{'X', 1, 200}, false},
                          Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.stat ? std::string(1, c.stat->state) : std::string("unreadable"));
        std::vector<std::int32_t> asked;
        const Platform platform = linuxPlatform([&](std::int32_t pid) {
            asked.push_back(pid);
            return c.stat;
        });
        EXPECT_EQ(platform.isAlive(4242), c.alive);
        const auto started = platform.processStartedAt(4243);
        ASSERT_EQ(started.has_value(), c.stat.has_value());
        if (started) {
            EXPECT_NEAR(started->secondsSince1970,
                        static_cast<double>(*boot) + static_cast<double>(c.stat->startTicks) * tick, 1e-6);
        }
        const auto running = platform.running(4244);
        EXPECT_EQ(running.has_value(), c.alive);
        if (running) {
            EXPECT_EQ(running->startedAt, started);
        }
        EXPECT_EQ(asked, (std::vector<std::int32_t>{4242, 4243, 4244}));
    }
}

TEST(LinuxPlatform, ParsesStatLinesWhateverTheCommandName) {
    // Fields 3 … 22 after the name; 22 is the start time.
    const std::string tail = " S 1 10 10 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 10";
    for (std::string name : {"(bash)", "(a b)", "(x) S 9 (y)", "())", "(( ))", "()"}) {
        const auto stat = procfs::parseStat("4321 " + name + tail + "\n");
        ASSERT_TRUE(stat) << name;
        EXPECT_EQ(stat->state, 'S') << name;
        EXPECT_EQ(stat->parent, 1) << name;
        EXPECT_EQ(stat->startTicks, 987654u) << name;
    }
    // Fields apart by runs of spaces and line breaks, anywhere, read as apart by one space.
    for (const std::string& line :
         {"4321 (bash)\nS 1" + tail.substr(4), "4321 (bash)  S\n\n1 " + tail.substr(4) + "\n\n",
          std::string("4321 (bash) S 1 10 10 0 -1\n4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654")}) {
        SCOPED_TRACE(text::escapedControls(line));
        const auto stat = procfs::parseStat(line);
        ASSERT_TRUE(stat);
        EXPECT_EQ(stat->state, 'S');
        EXPECT_EQ(stat->parent, 1);
        EXPECT_EQ(stat->startTicks, 987654u);
    }
    EXPECT_FALSE(procfs::parseStat(")"));
    EXPECT_FALSE(procfs::parseStat("4321 (bash)\n"));
    const auto broken = procfs::parseStat("4321 (bash) S 1 10 10 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0\n987\n654");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->startTicks, 987u);
    EXPECT_FALSE(procfs::parseStat(""));
    EXPECT_FALSE(procfs::parseStat("4321 bash S 1 10"));                    // no parentheses
    EXPECT_FALSE(procfs::parseStat("4321 (bash) S 1 10 10 0 -1 4194560"));  // cut short
    EXPECT_FALSE(procfs::parseStat("4321 (bash) SS 1" + tail.substr(4)));   // state is one letter
    EXPECT_FALSE(procfs::parseStat("4321 (bash) S 1 10 10 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 9x8 1"));

    // Fields 48 and 49 tell where the arguments lie: zeros are what the reader may not see, and a
    // line that stops short of them tells nothing, as does an end before the start.
    const auto withArguments = [&tail](const std::string& start, const std::string& end) {
        std::string line = "4321 (bash)" + tail;
        for (int field = 25; field <= 47; ++field) line += " 0";
        return line + " " + start + " " + end + " 140 150 0\n";
    };
    struct Case {
        std::string line;
        std::optional<std::uint64_t> argumentBytes;
    };
    for (const Case& c : {Case{withArguments("1000", "1029"), 29}, Case{withArguments("1000", "1000"), 0},
                          Case{withArguments("0", "0"), std::nullopt}, Case{withArguments("1000", "999"), std::nullopt},
                          Case{withArguments("x", "1029"), std::nullopt}, Case{"4321 (bash)" + tail, std::nullopt}}) {
        SCOPED_TRACE(c.line);
        const auto stat = procfs::parseStat(c.line);
        ASSERT_TRUE(stat);
        EXPECT_EQ(stat->startTicks, 987654u);
        EXPECT_EQ(stat->argumentBytes, c.argumentBytes);
    }
    // This process's: its command line, as /proc gives it.
    const auto own = procfs::readStat(static_cast<std::int32_t>(::getpid()));
    const auto cmdline = procfs::readFile("/proc/self/cmdline");
    ASSERT_TRUE(own && cmdline);
    EXPECT_EQ(own->argumentBytes, cmdline->size());
    // Reads one after another, of another process and a missing one, each tell their own.
    const auto parent = procfs::readStat(static_cast<std::int32_t>(::getppid()));
    ASSERT_TRUE(parent);
    EXPECT_EQ(own->parent, ::getppid());
    EXPECT_NE(parent->startTicks, 0u);
    EXPECT_EQ(procfs::readStat(std::numeric_limits<std::int32_t>::max()), std::nullopt);
    EXPECT_EQ(procfs::readStat(static_cast<std::int32_t>(::getpid()))->parent, ::getppid());

    EXPECT_EQ(procfs::parseBootTime("cpu  1 2 3\nintr 1 2\nbtime 1797368083\nprocesses 5\n"), 1797368083u);
    EXPECT_FALSE(procfs::parseBootTime("cpu 1\nprocesses 5\n"));
    EXPECT_FALSE(procfs::parseBootTime("btime x\n"));
    EXPECT_TRUE(procfs::bootTime());
}

// A /proc file is read whole however long it is, past the first read's buffer: a process's
// environment and command line, beside the bytes it was started with; and files that end at, or
// one byte after, the buffer's end.
TEST(LinuxPlatform, ReadsAProcFileWholeWhateverItsLength) {
    for (const std::size_t length : {std::size_t{10}, std::size_t{40000}}) {
        SCOPED_TRACE(length);
        const std::vector<std::string> environment{"LONG=" + std::string(length, 'e'), "SHORT=1"};
        const std::vector<std::string> arguments{"sh", std::string(length, 'a'), "z"};
        const Reader reader(arguments, environment);
        ASSERT_GT(reader.pid, 0);
        const std::string proc = "/proc/" + std::to_string(reader.pid) + "/";
        std::string expected = "sh\0-c\0read line\0"s;
        for (const auto& a : arguments) expected += a + '\0';
        // It runs sh once its command line is the one it was started with.
        std::optional<std::string> cmdline;
        EXPECT_TRUE(pirok::testing::waitUntil([&] {
            return (cmdline = procfs::readFile((proc + "cmdline").c_str())) == expected;
        })) << cmdline.value_or("(unreadable)").size();
        EXPECT_EQ(procfs::readFile((proc + "environ").c_str()), environment[0] + '\0' + environment[1] + '\0');
    }
    pirok::testing::TempDir dir;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{16383}, std::size_t{16384}, std::size_t{16385}, std::size_t{50000}}) {
        const std::string bytes(size, 'x');
        const auto file = dir.write("f" + std::to_string(size), bytes);
        EXPECT_EQ(procfs::readFile(file.c_str()), bytes) << size;
    }
    EXPECT_EQ(procfs::readFile((dir / "missing").c_str()), std::nullopt);
    EXPECT_EQ(procfs::readFile(dir.path().c_str()), std::nullopt);  // a folder cannot be read

    // One text for reads one after another holds only the last file, longer or shorter than the
    // one before, and nothing after a failed read.
    std::string into = "left over";
    for (const std::size_t size : {std::size_t{16385}, std::size_t{50000}, std::size_t{0}, std::size_t{16383}}) {
        EXPECT_TRUE(procfs::readFile((dir / ("f" + std::to_string(size))).c_str(), into)) << size;
        EXPECT_EQ(into, std::string(size, 'x')) << size;
    }
    EXPECT_FALSE(procfs::readFile((dir / "missing").c_str(), into));
    EXPECT_EQ(into, "");
    into = "left over";
    EXPECT_FALSE(procfs::readFile(dir.path().c_str(), into));
    EXPECT_EQ(into, "");
}
