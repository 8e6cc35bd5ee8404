/*
 * Runs short /bin/sh scripts as real child processes and checks what ChildProcess reports about
 * them: bytes read, exit code or signal, order of events, descriptors left open, and behaviour at
 * a deadline. Most tests build a Watched, whose handlers record what arrives, start it, and then
 * turn the event loop until the end handler has run. Options must be set before the Watched is
 * built, because its constructor moves them into the child. Many checks drain the loop a little
 * longer after the end, so that a second end or stray bytes would have time to show up.
 */
#include "app/platform/ChildProcess.h"
#include "app/platform/StderrTail.h"

#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::runUntil;
using Clock = std::chrono::steady_clock;

namespace {

// The script travels as one argument of sh -c, so it needs no quoting beyond that of the C++
// literal. Options not set here keep their defaults, and tests override them on the returned
// value.
ChildProcess::Options shell(const std::string& script) {
    ChildProcess::Options options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script};
    return options;
}

// Everything one child handed back, in the order it came.
struct Watched {
    // The handlers capture the address of the Watched, so it must not be moved while the child
    // lives. Tests that keep several in a vector therefore hold them through unique_ptr.
    std::unique_ptr<ChildProcess> child;
    std::string output, errors;
    int outputChunks = 0;
    int ends = 0;
    ChildProcess::Exit exit;
    std::vector<std::string> events;  // "out", "err", "end"
    // Copies taken inside the end handler. Bytes delivered after the end would show in output or
    // errors but not here, which is how a test can tell that data really came first.
    std::string errorsAtEnd, outputAtEnd;
    Clock::time_point endedAt;

    // The handlers are given by position: output, errors, end. A test may call setHandlers again
    // before start to put its own in their place, after which the recording fields change only if
    // the new handlers write them.
    explicit Watched(ChildProcess::Options options) : child(std::make_unique<ChildProcess>(std::move(options))) {
        child->setHandlers({
            [this](std::string_view bytes) {
                output.append(bytes);
                ++outputChunks;
                events.push_back("out");
            },
            [this](std::string_view bytes) {
                errors.append(bytes);
                events.push_back("err");
            },
            [this](const ChildProcess::Exit& e) {
                ++ends;
                exit = e;
                errorsAtEnd = errors;
                outputAtEnd = output;
                endedAt = Clock::now();
                events.push_back("end");
            },
        });
    }
    // start() on the child returns an error text, or nothing on success. The assertion leaves only
    // this helper, so after a failed launch the test body continues and its own wait has to fail.
    void start() {
        const auto failure = child->start();
        ASSERT_FALSE(failure) << *failure;
    }
    // False means the time ran out without an end. Tests assert on it, since the recorded exit
    // says nothing until the end handler has filled it.
    bool waitForEnd(int ms = 5000) {
        return runUntil([this] { return ends > 0; }, ms);
    }
};

// The result includes the descriptor that the directory listing itself uses, which is closed again
// on return. Two listings compare equal only if the same numbers were open, that one included.
std::vector<std::string> openDescriptors() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        out.push_back(entry.path().filename().string());
    }
    return out;
}

// Fields of /proc/PID/stat after the command name: state, parent, process group, session.
struct ProcessIds {
    pid_t group = 0, session = 0;
};
ProcessIds idsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain spaces or a parenthesis, so
    // the fields are counted from the last one. From "42 (sh) S 1 42 42" this leaves "S 1 42 42",
    // giving group 42 and session 42. The process must still have its /proc entry when this is
    // called.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    char state;
    pid_t parent;
    ProcessIds ids;
    fields >> state >> parent >> ids.group >> ids.session;
    return ids;
}

// A zombie keeps its /proc entry, so this becomes true only once the process has been reaped, not
// merely when it has exited.
bool gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Runs each of its tests with both ways of noticing the exit. The parameter becomes pollForExit:
// false for the pidfd, true for polling.
class ExitWatch : public ::testing::TestWithParam<bool> {
protected:
    ChildProcess::Options options(const std::string& script) {
        auto o = shell(script);
        o.pollForExit = GetParam();
        return o;
    }
};

}  // namespace

TEST_P(ExitWatch, HandsOnEveryChunkThenEndsOnceWithTheExitCode) {
    Watched run(options("printf abc; sleep 0.1; printf def; printf oops >&2; exit 3"));
    run.start();
    ASSERT_TRUE(run.waitForEnd());
    // The end has been seen already; these further 100 ms give a wrongly repeated end the chance
    // to be counted.
    pirok::testing::drainEvents(100);
    EXPECT_EQ(run.output, "abcdef");
    // The pause in the script separates the two writes, so they should arrive as at least two
    // chunks. Reads may split them further, hence no exact count.
    EXPECT_GE(run.outputChunks, 2);
    EXPECT_EQ(run.errors, "oops");
    EXPECT_EQ(run.ends, 1);
    EXPECT_EQ(run.exit, (ChildProcess::Exit{3, 0}));
    EXPECT_EQ(run.events.back(), "end");
    EXPECT_FALSE(run.child->isRunning());
    EXPECT_TRUE(run.child->hasEnded());
    EXPECT_GT(run.child->pid(), 0);  // kept after the end
}

TEST_P(ExitWatch, ReportsTheSignalThatEndedTheChild) {
    Watched run(options("kill -TERM $$; sleep 5"));
    run.start();
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_TRUE(run.exit.signalled());
    EXPECT_EQ(run.exit.signal, SIGTERM);
    // For a signalled child status() is the bare signal number, 15 for SIGTERM, not the 128 + 15 a
    // shell would show.
    EXPECT_EQ(run.exit.status(), SIGTERM);
}

// The grandchild's standard output goes to /dev/null, so standard error is the only pipe it keeps
// from reaching its end.
TEST_P(ExitWatch, AGrandchildHoldingStandardErrorDelaysTheEndByTheGraceOnly) {
    Watched run(options("echo early >&2; (sleep 4; echo late >&2) >/dev/null & exit 0"));
    run.start();
    ASSERT_TRUE(runUntil([&] { return !run.child->isRunning(); }));
    const auto exited = Clock::now();
    // The two states are distinct: isRunning() turns false at the exit, while the end handler is
    // still held back for bytes that may yet arrive.
    EXPECT_EQ(run.ends, 0);
    ASSERT_TRUE(run.waitForEnd());
    const double waited = std::chrono::duration<double>(run.endedAt - exited).count();
    // The clock was read when the loop noticed the exit, which can be slightly after the grace
    // began, so the lower bound sits just under one second.
    EXPECT_GE(waited, 0.99);
    // Not held until the grandchild's own end: its late words, 4 s on, are not in what was read.
    EXPECT_LT(waited, 3.0);
    EXPECT_EQ(run.errorsAtEnd, "early\n");
    EXPECT_EQ(run.exit, (ChildProcess::Exit{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(PidfdAndPolling, ExitWatch, ::testing::Bool());

TEST(ChildProcess, OutputWrittenAfterTheExitStillComesBeforeTheEnd) {
    // The grandchild writes half a second after its parent exited and then lets the pipe go.
    Watched run(shell("echo first; (sleep 0.5; echo late) 2>/dev/null & exit 0"));
    run.start();
    ASSERT_TRUE(run.waitForEnd());
    // Compares the copy made in the end handler. The final output would also match if "late" had
    // arrived after the end.
    EXPECT_EQ(run.outputAtEnd, "first\nlate\n");
    EXPECT_EQ(run.ends, 1);
}

TEST(ChildProcess, PipesThatEndBeforeTheExitWaitForIt) {
    // The shell closes its own output and error, so both pipes reach end of file 0.3 s before it
    // exits. Ending on the pipes alone would report an end without the code 4.
    Watched run(shell("exec >&- 2>&-; sleep 0.3; exit 4"));
    run.start();
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.exit.code, 4);
}

TEST(ChildProcess, WritesStandardInputInOrderAndClosesItAfterTheLastByte) {
    Watched run(shell("cat"));
    run.start();
    std::string big(1 << 20, 'x');
    // Marks the start of every 4096-byte block with a letter, so that blocks lost or swapped
    // change the text. Offset 0 gets 'a', 4096 gets 'b', and after 26 blocks, at 106496, it is 'a'
    // again.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    EXPECT_TRUE(run.child->write("line\n"));
    EXPECT_TRUE(run.child->write(big));  // more than a pipe holds: written as cat reads
    run.child->closeInput();             // queued right after: the bytes go first
    // Closing takes effect at once for new writes, even though the earlier bytes may still be
    // waiting to go out.
    EXPECT_FALSE(run.child->write("too late"));
    ASSERT_TRUE(run.waitForEnd(10000));
    // The 5 is the length of "line\n", so 1048581 bytes in all. A size mismatch tells lost bytes
    // apart from altered ones.
    EXPECT_EQ(run.output.size(), big.size() + 5);
    EXPECT_EQ(run.output, "line\n" + big);
    EXPECT_EQ(run.exit.code, 0);
}

TEST(ChildProcess, InputStaysOpenUntilClosed) {
    // The second read meets end of file and leaves rest empty, so the shell prints "nothing". That
    // word proves that the input was closed rather than that another line came.
    Watched run(shell("read -r line; echo \"got $line\"; read -r rest; echo \"then ${rest:-nothing}\""));
    run.start();
    run.child->write("one\n");
    ASSERT_TRUE(runUntil([&] { return run.output == "got one\n"; }));
    // Gives the loop time in which an input closed too early would let the second read finish and
    // the shell exit.
    pirok::testing::drainEvents(200);
    EXPECT_TRUE(run.child->isRunning());  // still waiting for more input
    run.child->closeInput();
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.output, "got one\nthen nothing\n");
}

// Writing to a pipe without a reader raises SIGPIPE, which by default would kill this test
// process. A megabyte is more than the pipe takes at once, so bytes are still queued when the
// child closes its end.
TEST(ChildProcess, AChildThatNeverReadsItsInputCostsNoSignal) {
    Watched run(shell("exec 0<&-; sleep 0.1; exit 0"));
    run.start();
    run.child->write(std::string(1 << 20, 'y'));  // fails with EPIPE once the child closed its end
    run.child->closeInput();
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.exit.code, 0);
}

TEST(ChildProcess, FillsTheTailAndSetsItsEndFlag) {
    auto tail = std::make_shared<StderrTail>();
    // Each line is 49 digits and a newline, so 100 lines make 5000 bytes. The tail keeps the last
    // 2048: the 40 final lines and 48 bytes of the line before them.
    Watched run(shell("i=0; while [ $i -lt 100 ]; do printf '%049d\\n' $i >&2; i=$((i+1)); done"));
    // The tail has to be in place before start() so that it sees the bytes from the first one on.
    run.child->setTail(tail);
    run.start();
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_TRUE(tail->finished());
    EXPECT_EQ(tail->bytes().size(), 2048u);
    EXPECT_EQ(tail->bytes(), run.errors.substr(run.errors.size() - 2048));
}

TEST(ChildProcess, RunsTheProgramWithExactlyTheGivenEnvironmentAndFolder) {
    pirok::testing::TempDir folder;
    auto options = shell(
        "pwd; echo \"A=$A HOME=${HOME-unset} BAD=${BAD-unset}\"; exec grep -E '^Sig(Ign|Blk)' /proc/self/status");
    // Passed on as it stands, the last entry would read "BAD=NAME=x" and define BAD in the child,
    // so it has to be dropped. PATH is given because the shell needs it to find grep.
    options.environment = Environment{{"A", "1 2"}, {"PATH", "/usr/bin:/bin"}, {"BAD=NAME", "x"}};
    options.directory = folder.path().string();
    Watched run(std::move(options));
    run.start();
    ASSERT_TRUE(run.waitForEnd());
    std::istringstream lines(run.output);
    std::string directory, variables, blocked, ignored;
    std::getline(lines, directory);
    std::getline(lines, variables);
    // Each line is a label followed by a hexadecimal mask. The first read of each pair takes the
    // label and the second overwrites it with the mask. SigBlk comes before SigIgn in the status
    // file.
    lines >> blocked >> blocked >> ignored >> ignored;
    EXPECT_EQ(directory, folder.path().string());
    EXPECT_EQ(variables, "A=1 2 HOME=unset BAD=unset");  // a name with "=" is no name
    // SIGPIPE is ignored here; the child gets it back at its default, with nothing blocked.
    EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u);
    const auto ignoredMask = std::stoull(ignored, nullptr, 16);
    // Signal s is bit s - 1 of the mask: SIGPIPE, 13, is bit 12, or 0x1000.
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) EXPECT_EQ(ignoredMask & (1ull << (s - 1)), 0u) << s;
}

TEST(ChildProcess, TheChildInheritsNoDescriptorButItsThree) {
    const int leaky = ::open("/dev/null", O_RDONLY);  // without close-on-exec
    // A number below 3 would be one of the standard streams, which the child has anyway, and the
    // test would prove nothing.
    ASSERT_GE(leaky, 3);
    Watched run(shell("ls /proc/$$/fd"));
    run.start();
    ASSERT_TRUE(run.waitForEnd());
    ::close(leaky);
    EXPECT_EQ(run.output, "0\n1\n2\n");
}

TEST(ChildProcess, NullStreams) {
    auto options = shell("cat; echo gone; echo also >&2");
    options.input = ChildProcess::Stream::null;
    options.output = ChildProcess::Stream::null;
    Watched run(std::move(options));
    run.start();
    // With the null device as input there is no pipe to write to, so the write is refused. The
    // child's cat meets end of file at once.
    EXPECT_FALSE(run.child->write("nobody reads this"));
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "also\n");
    EXPECT_EQ(run.exit.code, 0);

    // With standard error on the null device, a tail is finished from the start.
    auto quiet = shell("sleep 5");
    quiet.errors = ChildProcess::Stream::null;
    Watched silent(std::move(quiet));
    auto tail = std::make_shared<StderrTail>();
    silent.child->setTail(tail);
    silent.start();
    // Checked before the loop turns again and while the child still sleeps, so the flag must have
    // been set by start() or earlier.
    EXPECT_TRUE(tail->finished());
    silent.child->sendSignal(SIGKILL);
    ASSERT_TRUE(silent.waitForEnd());
}

TEST(ChildProcess, ANestedEventLoopInAHandlerLosesAndStealsNothing) {
    // The first chunk's handler runs the event loop until the end; by then the child's pipes are
    // closed, and the handler puts a pipe of its own under each number a readable pipe had.
    // Reading on after the handler must not take those bytes for the child's.
    Watched run(shell("printf a; sleep 0.1; printf b"));
    std::vector<int> planted;
    bool nested = false;
    // Replaces the handlers that Watched installed, so here only output and ends are kept up.
    run.child->setHandlers({
        [&](std::string_view bytes) {
            run.output.append(bytes);
            // The second chunk arrives through the nested loop and enters this same handler. It is
            // only recorded; planting is left to the outer call.
            if (nested) return;
            nested = true;
            std::vector<int> readable;
            for (const auto& name : openDescriptors()) {
                const int fd = std::stoi(name);
                std::error_code gone;  // the listing's own descriptor is closed by now
                const auto target = std::filesystem::read_symlink("/proc/self/fd/" + name, gone).string();
                // Keeps only the read ends of pipes, among them the two the child's output and
                // errors come through. This test's own pipe is made afterwards and so is not in
                // the list.
                if (target.starts_with("pipe:") && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
                    readable.push_back(fd);
            }
            int stolen[2];
            ASSERT_EQ(::pipe2(stolen, O_NONBLOCK), 0);
            // These bytes lie ready under each replaced number. A read there on the child's behalf
            // would turn the output from "ab" into "abstolen".
            ASSERT_EQ(::write(stolen[1], "stolen", 6), 6);
            runUntil([&] { return run.ends > 0; });
            for (int fd : readable) {
                // F_GETFD fails only for a number that is no longer open. Numbers still in use are
                // left alone, as dup2 would close whatever they refer to.
                if (::fcntl(fd, F_GETFD) == -1 && ::dup2(stolen[0], fd) == fd) planted.push_back(fd);
            }
            planted.push_back(stolen[0]);
            planted.push_back(stolen[1]);
        },
        {},
        [&](const ChildProcess::Exit&) { ++run.ends; },
    });
    run.start();
    // The end arrives inside the nested loop, before anything is planted. Waiting for both
    // conditions makes sure that the first handler has got past the planting.
    ASSERT_TRUE(runUntil([&] { return run.ends > 0 && !planted.empty(); }));
    pirok::testing::drainEvents(50);
    for (int fd : planted) ::close(fd);
    // Two descriptors are the test's own pipe; the other two or more are the numbers taken over.
    EXPECT_GE(planted.size(), 4u);  // both output pipes were replaced
    EXPECT_EQ(run.output, "ab");
    EXPECT_EQ(run.ends, 1);
}

TEST(ChildProcess, JobControlPlacement) {
    struct Case {
        ChildProcess::Group group;
        bool ownGroup, ownSession;
    };
    for (const auto& c :
         {Case{ChildProcess::Group::inherit, false, false}, Case{ChildProcess::Group::newProcessGroup, true, false},
          Case{ChildProcess::Group::newSession, true, true}}) {
        auto options = shell("sleep 5");
        options.group = c.group;
        Watched run(std::move(options));
        run.start();
        const pid_t pid = run.child->pid();
        const auto ids = idsOf(pid);
        // The leader of a process group or a session has its own pid as the id, so equality shows
        // whether the child leads one. A new session brings a new group with it, which is why that
        // case expects both.
        EXPECT_EQ(ids.group == pid, c.ownGroup) << static_cast<int>(c.group);
        EXPECT_EQ(ids.session == pid, c.ownSession) << static_cast<int>(c.group);
        EXPECT_EQ(ids.session == ::getsid(0), !c.ownSession);
        EXPECT_TRUE(run.child->sendSignal(SIGKILL));
        ASSERT_TRUE(run.waitForEnd());
        EXPECT_EQ(run.exit.signal, SIGKILL);
    }
}

// Every failure must come back from start() itself as text. An unusable working directory is
// reported under its own path and not the program's, and running a folder fails with "Permission
// denied".
TEST(ChildProcess, LaunchFailuresAreTextAndNoHandlerRuns) {
    pirok::testing::TempDir folder;
    struct Case {
        std::string program;
        std::optional<std::string> directory;
        std::string words;
    };
    const std::string missing = (folder / "nothing-here").string();
    for (const auto& c :
         {Case{missing, std::nullopt, missing + ": No such file or directory"},
          Case{"sh", std::nullopt, "sh: not an absolute path"}, Case{"", std::nullopt, "no program to run"},
          Case{folder.path().string(), std::nullopt, folder.path().string() + ": Permission denied"},
          Case{"/bin/sh", missing, missing + ": No such file or directory"}}) {
        ChildProcess::Options options;
        options.program = c.program;
        options.directory = c.directory;
        Watched run(std::move(options));
        const auto failure = run.child->start();
        ASSERT_TRUE(failure) << c.program;
        EXPECT_EQ(*failure, c.words);
        EXPECT_EQ(run.child->pid(), -1);
        EXPECT_FALSE(run.child->isRunning());
        EXPECT_FALSE(run.child->sendSignal(SIGTERM));
        // Lets the loop run so that an end wrongly reported for a child that never started would
        // be counted.
        pirok::testing::drainEvents(50);
        EXPECT_EQ(run.ends, 0);
    }
}

TEST(ChildProcess, SignalsGoOnlyToALiveChildOfOurs) {
    Watched never(shell("exit 0"));
    // To kill(), pid -1 means every process the caller may signal, so passing it on would reach
    // far beyond this test.
    EXPECT_FALSE(never.child->sendSignal(SIGTERM));  // not started: pid -1 is never signalled

    Watched run(shell("exit 0"));
    run.start();
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_FALSE(run.child->sendSignal(SIGTERM));  // reaped: the pid may be someone else's now
    // The object is good for one run only: even after the end a second start is refused.
    EXPECT_EQ(run.child->start(), std::optional<std::string>("the process was already started"));
}

// The object is destroyed while one of its own handlers is still being called. Once that handler
// returns, nothing may touch the object's members again. The first round does it on output, the
// second at the end.
TEST(ChildProcess, AHandlerMayDestroyTheProcess) {
    for (const bool inEnd : {false, true}) {
        std::unique_ptr<ChildProcess> child = std::make_unique<ChildProcess>(shell("echo hi; exit 0"));
        bool called = false;
        ChildProcess::Handlers handlers;
        auto destroy = [&] {
            called = true;
            child.reset();
        };
        if (inEnd) handlers.end = [&](const ChildProcess::Exit&) { destroy(); };
        else handlers.output = [&](std::string_view) { destroy(); };
        child->setHandlers(std::move(handlers));
        ASSERT_FALSE(child->start());
        ASSERT_TRUE(runUntil([&] { return called; }));
        pirok::testing::drainEvents(100);
        EXPECT_FALSE(child);
    }
}

TEST(ChildProcess, LeavesNoDescriptorAndNoZombie) {
    // Lets work left over from earlier tests finish first, as a descriptor closed later would make
    // the two listings differ.
    pirok::testing::drainEvents(20);
    const auto before = openDescriptors();
    pid_t dropped = -1, held = -1;
    {
        // The inner scope destroys every Watched before the second listing, so the parent's pipe
        // ends must be closed even though a grandchild may still hold the other ends.
        std::vector<std::unique_ptr<Watched>> runs;
        for (int i = 0; i < 10; ++i) runs.push_back(std::make_unique<Watched>(shell("echo $$; exit 0")));
        runs.push_back(std::make_unique<Watched>(shell("(sleep 3) & exit 0")));  // a grandchild keeps the pipes
        for (auto& run : runs) run->start();
        for (auto& run : runs) ASSERT_TRUE(run->waitForEnd());
        held = runs.back()->child->pid();

        // Dropped while it still runs: it is reaped when it ends.
        auto running = std::make_unique<Watched>(shell("sleep 0.2"));
        running->start();
        // The pid has to be saved before reset(), since it is all the test has left to follow the
        // dropped child by.
        dropped = running->child->pid();
        running.reset();
    }
    ASSERT_TRUE(runUntil([&] { return gone(dropped); }, 30000)) << "left a zombie";
    EXPECT_TRUE(gone(held));
    pirok::testing::drainEvents(50);
    EXPECT_EQ(openDescriptors(), before);
}

// All children overlap, and each has its own text and a code from 0 to 6, so mixed-up pipes or
// exits show. Child 45, for example, must print "45" and exit with 3.
TEST(ChildProcess, ManyChildrenAtOnce) {
    constexpr int count = 64;
    std::vector<std::unique_ptr<Watched>> runs;
    for (int i = 0; i < count; ++i) {
        runs.push_back(std::make_unique<Watched>(
            shell("sleep 0.05; echo " + std::to_string(i) + "; exit " + std::to_string(i % 7))));
        runs.back()->start();
    }
    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto& run : runs) {
                if (run->ends == 0) return false;
            }
            return true;
        },
        15000));
    pirok::testing::drainEvents(50);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(runs[i]->output, std::to_string(i) + "\n");
        EXPECT_EQ(runs[i]->exit.code, i % 7);
        EXPECT_EQ(runs[i]->ends, 1);
    }
}

TEST(ChildProcess, SpawnForACallerThatWatchesItself) {
    // spawn() hands over the pid and the pipe ends without any handlers, so the caller does the
    // reading, writing and reaping.
    auto spawned = ChildProcess::spawn(shell("read -r x; echo \"[$x]\"; echo e >&2"));
    ASSERT_TRUE(spawned);
    EXPECT_GT(spawned->pid, 0);
    ASSERT_TRUE(spawned->input && spawned->output && spawned->errors);
    EXPECT_TRUE(::fcntl(spawned->output.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(spawned->output.get(), F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(::write(spawned->input.get(), "in\n", 3), 3);
    spawned->input.reset();
    int status = 0;
    // Waiting before reading works because the few bytes fit in the pipe and the child cannot
    // block on them. It also means the output is complete when the non-blocking read comes.
    ASSERT_EQ(::waitpid(spawned->pid, &status, 0), spawned->pid);
    char buffer[64];
    const auto n = ::read(spawned->output.get(), buffer, sizeof buffer);
    // A failed read returns -1, which as an unsigned length would be enormous; it is raised to 0
    // so that the comparison fails plainly.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "[in]\n");
}

// Past its deadline a child gets SIGTERM with its input closed, and SIGKILL `killAfter` later
// if it is still there; one that ends in time never hears of it.
TEST(ChildProcess, TheDeadlineTerminatesThenKills) {
    struct Case {
        const char* name;
        const char* script;
        TimeInterval deadline, killAfter;
        ChildProcess::Exit exit;
        bool timedOut;
    };
    const Case cases[] = {
        {"in time", "exit 3", 30, 30, {3, 0}, false},
        {"ends on SIGTERM", "exec sleep 30", 0.2, 30, {0, SIGTERM}, true},
        {"ignores SIGTERM", "trap '' TERM; while :; do sleep 0.05; done", 0.2, 0.2, {0, SIGKILL}, true},
        // Ignoring SIGTERM, it ends by itself once its input is closed at the deadline.
        {"reads its input", "trap '' TERM; cat >/dev/null; exit 5", 0.2, 30, {5, 0}, true},
    };
    // The exec in the second script makes sleep the child itself, so SIGTERM hits it directly. The
    // fourth exits normally with 5 yet still counts as timed out: the flag records that the
    // deadline passed, not how the child ended.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = shell(c.script);
        options.deadline = c.deadline;
        options.killAfter = c.killAfter;
        Watched run(std::move(options));
        run.start();
        // The limit of 20 s is below the 30 s of the sleep and of the longer killAfter, so an end
        // brought about by either of those would come too late.
        ASSERT_TRUE(run.waitForEnd(20000));
        EXPECT_EQ(run.exit, c.exit);
        EXPECT_EQ(run.child->timedOut(), c.timedOut);
        EXPECT_EQ(run.ends, 1);
    }
}

// From the deadline on the end comes once the child has exited, although a grandchild still
// holds its output and the grace after the exit is long.
TEST(ChildProcess, PastTheDeadlineTheEndWaitsForNoPipe) {
    auto options = shell("sleep 30 & exec sleep 30");
    options.group = ChildProcess::Group::newProcessGroup;
    options.deadline = 0.2;
    // Far longer than the 20 s wait below, so the test passes only if the grace is cut short.
    options.endGrace = 60;
    Watched run(std::move(options));
    run.start();
    const pid_t group = run.child->pid();
    // The result is kept and asserted after the kill, so that the grandchild is cleaned up even
    // when the wait fails.
    const bool ended = run.waitForEnd(20000);
    ::kill(-group, SIGKILL);  // the grandchild
    ASSERT_TRUE(ended);
    EXPECT_EQ(run.exit, (ChildProcess::Exit{0, SIGTERM}));
    EXPECT_TRUE(run.child->timedOut());
}

// The hook before the reaping runs once, with the pid while it is still a zombie of ours, and
// before the end is reported; never while the child runs.
TEST(ChildProcess, BeforeReapSeesTheExitedChildStillUnreaped) {
    for (const bool polled : {false, true}) {
        SCOPED_TRACE(polled ? "polled" : "pidfd");
        std::vector<std::string> states;
        // Starts at -1 so that a hook that never ran differs from one that ran before any end,
        // which sets 0.
        int endsBefore = -1;
        // The hook must be in the options before the Watched exists, so it reaches it through this
        // pointer, which is set before start().
        Watched* watched = nullptr;
        auto options = shell("read line; exit 2");
        options.pollForExit = polled;
        options.beforeReap = [&](pid_t pid) {
            const std::string stat = pirok::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
            // Takes the one-letter state that follows the command name; "Z" is a zombie, exited
            // but not yet reaped.
            states.push_back(stat.substr(stat.rfind(')') + 2, 1));
            endsBefore = watched->ends;
        };
        Watched run(std::move(options));
        watched = &run;
        run.start();
        pirok::testing::drainEvents(100);  // the child waits for its line meanwhile
        EXPECT_TRUE(states.empty());
        run.child->write("go\n");
        ASSERT_TRUE(run.waitForEnd());
        // One single entry shows both that the hook ran exactly once and that the child was still
        // unreaped.
        EXPECT_EQ(states, std::vector<std::string>{"Z"});
        EXPECT_EQ(endsBefore, 0);
        EXPECT_EQ(run.exit, (ChildProcess::Exit{2, 0}));
    }
}
