/*
 * Tests a runner that starts a program, feeds it an input line, passes its output on in chunks and
 * reports its end. A shell script plays the program, and a variable in its environment selects how
 * it behaves. Turn writes the script to a temporary folder, builds the runner around it and
 * collects what the callbacks deliver. A test calls run, pumps the event loop with runUntil until
 * the expected state is reached, and then compares the collected output, status and errors with
 * the files the script recorded.
 */
#include "app/chat/ClaudeRunner.h"

#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>

using namespace pirok;
using pirok::testing::readFile;
using pirok::testing::runUntil;
using pirok::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// A stand-in for claude: it checks the start of its command line, records how it was run, and
// plays the scenario named by FAKE_SCENARIO, writing lines shaped like the real stream.
const char* const fakeClaude = R"SH(#!/bin/sh
printf '%s\n' "$@" > "$RECORD/args"
echo $$ > "$RECORD/pid"
if [ "$1" != -p ] || [ "$2" != --input-format ] || [ "$3" != stream-json ]; then
    echo "fake claude: unexpected arguments: $*" >&2
    exit 64
fi
case "$FAKE_SCENARIO" in
stream)
    IFS= read -r line || { echo "fake claude: no input line" >&2; exit 65; }
    printf '%s\n' "$line" > "$RECORD/input"
    printf '{"type":"system","subtype":"init","session_id":"S"}\n'
    sleep 0.05
    printf '{"type":"assistant","message":{"content":[{"type":"text","text":"Hello"}]}}\n'
    printf '{"type":"result","subtype":"success","result":"Hello"}\n'
    # As in stream-json input mode: it keeps reading until its input is closed.
    while IFS= read -r more; do printf '%s\n' "$more" >> "$RECORD/more"; done
    echo "input closed" >&2
    exit 0 ;;
environment)
    printf 'A=%s B=%s TASK=%s PATH=%s PWD=%s\n' "$A" "$B" "$PIROK_TASK" "$PATH" "$(pwd)"
    # A session of its own: field 6 of the stat line is the session.
    printf 'session %s of %s\n' "$(cut -d' ' -f6 /proc/$$/stat)" "$$"
    exit 0 ;;
trap-int)
    trap 'echo int >> "$RECORD/signals"' INT
    trap 'echo term >> "$RECORD/signals"; exit 143' TERM
    echo ready
    while :; do sleep 0.02; done ;;
ignores-both)
    trap 'echo int >> "$RECORD/signals"' INT
    trap 'echo term >> "$RECORD/signals"' TERM
    ( trap '' INT TERM; sh -c 'echo $PPID' > "$RECORD/child"; while :; do sleep 0.02; done ) &
    echo ready
    while :; do sleep 0.02; done ;;
stops-on-int)
    trap 'echo int >> "$RECORD/signals"; exit 130' INT
    echo ready
    while :; do sleep 0.02; done ;;
big-stderr)
    head -c 1048576 /dev/zero | tr '\0' e >&2
    printf 'the last words\n' >&2
    exit 3 ;;
no-read)
    exec 0<&-
    sleep 0.1
    exit 0 ;;
grandchild)
    echo parent
    (sleep 3; echo late) &
    exit 0 ;;
esac
echo "fake claude: no scenario" >&2
exit 2
)SH";

// The script checks the first three and exits with 64 if they differ, so a scenario plays only
// when the list starts like this.
const std::vector<std::string> arguments{
    "-p",          "--input-format", "stream-json",  "--output-format",
    "stream-json", "--verbose",      "--session-id", "0B9F7C1E-5A7E-4C56-9A44-2E1D6B3C8F10"};
// In the raw string \/ stays two characters, so a runner that parsed and rewrote the JSON would be
// noticed. The newline is needed because the script's read fails on a line that ends without one.
const std::string inputLine = R"({"message":{"content":"Hi \/ there","role":"user"},"type":"user"})"
                              "\n";

// The callbacks hold a pointer to the Turn, so it must not be moved or copied once it is built.
struct Turn {
    TempDir dir;
    std::filesystem::path fake;
    std::unique_ptr<ClaudeRunner> runner;
    std::string output;
    std::vector<std::string> events;
    int exits = 0;
    int status = -1;
    std::string errors;
    // A copy taken inside the exit handler, which shows what had arrived by then even if more
    // output were to follow.
    std::string outputAtExit;

    explicit Turn(const std::string& scenario, std::vector<std::string> args = arguments, std::string input = inputLine,
                  Environment additions = {{"PIROK_TASK", "chat-1"}}, std::optional<std::string> path = std::nullopt) {
        fake = dir.write("bin/claude", fakeClaude);
        ::chmod(fake.c_str(), 0755);
        std::filesystem::create_directories(dir / "work");
        // Stands for the application's own environment. A and B start out equal, so a test can
        // replace one and see that the other is kept.
        Environment own{{"RECORD", dir.path().string()},
                        {"FAKE_SCENARIO", scenario},
                        {"PATH", "/usr/bin:/bin"},
                        {"A", "app"},
                        {"B", "app"}};
        runner = std::make_unique<ClaudeRunner>(
            fake.string(), std::move(args), std::move(input), std::move(additions), (dir / "work").string(),
            std::move(path), own,
            [this](std::string_view chunk) {
                // The chunk is a view, so its bytes are copied out during the call. A chunk may
                // end in the middle of a line, which is why the tests search the collected text.
                output.append(chunk);
                events.push_back("out");
            },
            [this](int s, const std::string& e) {
                // Counted rather than flagged, so that a second report of the same exit would
                // show.
                ++exits;
                status = s;
                errors = e;
                outputAtExit = output;
                events.push_back("exit");
            });
    }
    void run() {
        // run returns a text on failure and nothing on success. A failed ASSERT leaves just this
        // helper, so the calling test goes on to its next line.
        const auto failure = runner->run();
        ASSERT_FALSE(failure) << *failure;
    }
    bool waitForExit(int ms = 10000) {
        return runUntil([this] { return exits > 0; }, ms);
    }
    // The tests poll files that may not exist yet, such as signals, and count on those reading as
    // empty.
    std::string recorded(const std::string& name) const { return readFile(dir / name); }
};

}  // namespace

TEST(ClaudeRunner, AStreamedTurnKeepsItsInputOpenUntilTheResultIsIn) {
    Turn turn("stream");
    turn.run();
    EXPECT_TRUE(turn.runner->isRunning());
    EXPECT_GT(turn.runner->pid(), 0);
    ASSERT_TRUE(runUntil([&] { return turn.output.find("\"type\":\"result\"") != std::string::npos; }));
    // The result is in, but the script now loops on read. These 200 ms would reveal a runner that
    // closed the input by itself.
    pirok::testing::drainEvents(200);
    EXPECT_TRUE(turn.runner->isRunning());  // still reading its input
    EXPECT_EQ(turn.exits, 0);

    turn.runner->closeInput();  // what the chat store does once the result arrived
    ASSERT_TRUE(turn.waitForExit());
    EXPECT_EQ(turn.status, 0);
    EXPECT_EQ(turn.errors, "input closed\n");
    EXPECT_EQ(turn.output,
              "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"S\"}\n"
              "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Hello\"}]}}\n"
              "{\"type\":\"result\",\"subtype\":\"success\",\"result\":\"Hello\"}\n");
    // The last output chunk has to be delivered before the exit is reported.
    EXPECT_EQ(turn.events.back(), "exit");
    EXPECT_EQ(turn.recorded("input"), inputLine);
    EXPECT_EQ(turn.recorded("more"), "");  // exactly one line was written
    std::string expectedArgs;
    for (const auto& a : arguments) expectedArgs += a + "\n";
    EXPECT_EQ(turn.recorded("args"), expectedArgs);
    EXPECT_FALSE(turn.runner->isRunning());
}

TEST(ClaudeRunner, InputClosedRightAfterTheStartStillCarriesTheLine) {
    Turn turn("stream");
    turn.run();
    // The line may still be waiting to be written at this point. Closing must let it go out first,
    // or the script would find no input and exit with 65.
    turn.runner->closeInput();
    ASSERT_TRUE(turn.waitForExit());
    EXPECT_EQ(turn.status, 0);
    EXPECT_EQ(turn.recorded("input"), inputLine);
    EXPECT_NE(turn.output.find("\"type\":\"result\""), std::string::npos);
}

TEST(ClaudeRunner, TheEnvironmentIsTheApplicationsThenTheTurnsThenTheLoginPath) {
    for (const bool withPath : {true, false}) {
        // A comes from the application alone, B is replaced by the turn, and PATH is replaced by
        // the login path if there is one.
        Turn turn("environment", arguments, inputLine, {{"PIROK_TASK", "chat-1"}, {"B", "turn"}},
                  withPath ? std::optional<std::string>("/login/bin:/usr/bin:/bin") : std::nullopt);
        turn.run();
        ASSERT_TRUE(turn.waitForExit());
        const std::string path = withPath ? "/login/bin:/usr/bin:/bin" : "/usr/bin:/bin";
        // The pid stays readable after the program has ended.
        const std::string pid = std::to_string(turn.runner->pid());
        // The session number equals the pid, so the program leads a session of its own.
        EXPECT_EQ(turn.output, "A=app B=turn TASK=chat-1 PATH=" + path + " PWD=" + (turn.dir / "work").string() +
                                   "\nsession " + pid + " of " + pid + "\n");
    }
}

TEST(ClaudeRunner, ATurnWithUnexpectedArgumentsEndsWithItsLastWords) {
    Turn turn("stream", {"--resume"});
    turn.run();
    ASSERT_TRUE(turn.waitForExit());
    EXPECT_EQ(turn.status, 64);
    EXPECT_EQ(turn.errors, "fake claude: unexpected arguments: --resume\n");
}

TEST(ClaudeRunner, KeepsTheLastBytesOfAMegabyteOfStandardError) {
    Turn turn("big-stderr");
    turn.run();
    ASSERT_TRUE(turn.waitForExit());
    EXPECT_EQ(turn.status, 3);
    const std::string last = "the last words\n";
    // 2048 bytes are kept. The last line takes 15 of them, which leaves 2033 of the 1048576 e's
    // before it.
    EXPECT_EQ(turn.errors, std::string(2048 - last.size(), 'e') + last);
}

TEST(ClaudeRunner, AProgramThatNeverReadsItsInputCostsNoSignal) {
    // The script closes its input without reading, so part of this megabyte meets a pipe with no
    // reader. By default the SIGPIPE from such a write would end the whole test process.
    Turn turn("no-read", arguments, std::string(1 << 20, 'x') + "\n");  // more than the pipe holds
    turn.run();
    ASSERT_TRUE(turn.waitForExit());
    EXPECT_EQ(turn.status, 0);
}

TEST(ClaudeRunner, ABackgroundChildHoldingTheOutputDelaysTheEndByOneSecond) {
    Turn turn("grandchild");
    turn.run();
    // The program's end and the exit callback are two moments here: the background child still
    // holds the output open, so no end of file arrives.
    ASSERT_TRUE(runUntil([&] { return !turn.runner->isRunning(); }));
    const auto exited = Clock::now();
    ASSERT_TRUE(turn.waitForExit());
    const double waited = std::chrono::duration<double>(Clock::now() - exited).count();
    // Slightly under the full second, because the clock starts when the test notices the end,
    // which is a little after the fact.
    EXPECT_GE(waited, 0.99);
    // Not held until the grandchild's own end: its late words, 3 s on, are not in the output.
    EXPECT_LT(waited, 2.5);
    EXPECT_EQ(turn.outputAtExit, "parent\n");
    EXPECT_EQ(ClaudeRunner::endGrace, 1.0);
}

TEST(ClaudeRunner, InterruptSendsSigintThenSigtermAfterTheGrace) {
    EXPECT_EQ(ClaudeRunner::interruptGrace, 5.0);
    Turn turn("trap-int");
    turn.runner->setInterruptGrace(0.4);
    turn.run();
    // The script prints ready after setting its traps; a signal sent sooner would simply end it.
    ASSERT_TRUE(runUntil([&] { return turn.output == "ready\n"; }));
    const auto interrupted = Clock::now();
    turn.runner->interrupt();
    // For the first 0.4 s the SIGINT stands alone; the SIGTERM follows when the grace has passed.
    ASSERT_TRUE(runUntil([&] { return turn.recorded("signals") == "int\n"; }));
    ASSERT_TRUE(turn.waitForExit());
    const double waited = std::chrono::duration<double>(Clock::now() - interrupted).count();
    EXPECT_GE(waited, 0.4);
    EXPECT_EQ(turn.recorded("signals"), "int\nterm\n");
    // The script's own exit code from its TERM trap, by the shell custom of 128 plus the signal
    // number: 128 + 15.
    EXPECT_EQ(turn.status, 143);
    EXPECT_EQ(turn.exits, 1);

    turn.runner->interrupt();  // ended: only the input is closed, no signal to a reaped pid
    pirok::testing::drainEvents(50);
    EXPECT_EQ(turn.recorded("signals"), "int\nterm\n");
}

// A program that ignores SIGINT and SIGTERM is killed one more grace after the SIGTERM, with the
// child it started: nothing of the turn is left running.
TEST(ClaudeRunner, AProgramThatIgnoresBothSignalsIsKilledWithItsGroup) {
    Turn turn("ignores-both");
    turn.runner->setInterruptGrace(0.3);
    turn.run();
    // The child file is awaited as well, since the background child writes it at its own pace. It
    // holds that child's pid by way of $PPID, because $$ in a subshell still gives the pid of the
    // main script.
    ASSERT_TRUE(runUntil([&] { return turn.output == "ready\n" && !turn.recorded("child").empty(); }));
    const int child = std::atoi(turn.recorded("child").c_str());
    // atoi gives 0 for text that is not a number, and a pid of 0 or 1 would make the check at the
    // end meaningless.
    ASSERT_GT(child, 1);
    const auto interrupted = Clock::now();
    turn.runner->interrupt();
    ASSERT_TRUE(turn.waitForExit());
    const double waited = std::chrono::duration<double>(Clock::now() - interrupted).count();
    // Two graces of 0.3 s: one from SIGINT to SIGTERM, one from there to the kill.
    EXPECT_GE(waited, 0.6);
    EXPECT_EQ(turn.recorded("signals"), "int\nterm\n");
    EXPECT_EQ(turn.status, SIGKILL);
    // The child loses its parent in the kill, so whoever adopts it has to reap it. Until then it
    // stays listed in state Z, which counts as ended here.
    EXPECT_TRUE(runUntil([&] {
        const std::string stat = readFile("/proc/" + std::to_string(child) + "/stat");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    })) << "the child it started is left running";
}

TEST(ClaudeRunner, TheTerminateCheckOutlivesADroppedRunner) {
    Turn turn("trap-int");
    turn.runner->setInterruptGrace(0.3);
    turn.run();
    ASSERT_TRUE(runUntil([&] { return turn.output == "ready\n"; }));
    // Taken before the reset, since the runner cannot be asked afterwards.
    const pid_t pid = turn.runner->pid();
    turn.runner->interrupt();
    // Dropped within the grace, when the SIGINT is out and the SIGTERM is still due.
    turn.runner.reset();
    ASSERT_TRUE(runUntil([&] { return turn.recorded("signals") == "int\nterm\n"; }));
    // The entry under /proc goes away when the process is reaped, so reaping must work without the
    // runner too.
    ASSERT_TRUE(runUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }))
        << "left running or unreaped";
    EXPECT_EQ(turn.exits, 0);  // nobody is told about a runner that was dropped
}

TEST(ClaudeRunner, ADroppedRunnerCallsNobody) {
    // The process object outlives the runner while the terminate check waits; the program ends
    // on SIGINT meanwhile, and nobody hears of it.
    Turn turn("stops-on-int");
    turn.run();
    ASSERT_TRUE(runUntil([&] { return turn.output == "ready\n"; }));
    const pid_t pid = turn.runner->pid();
    turn.runner->interrupt();
    turn.runner.reset();
    ASSERT_TRUE(runUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
    pirok::testing::drainEvents(100);
    // The default grace of 5 s applies here, and the program ends on the SIGINT well before a
    // SIGTERM would be due.
    EXPECT_EQ(turn.recorded("signals"), "int\n");
    EXPECT_EQ(turn.exits, 0);
}

TEST(ClaudeRunner, TerminateEndsARunningTurn) {
    Turn turn("trap-int");
    turn.run();
    ASSERT_TRUE(runUntil([&] { return turn.output == "ready\n"; }));
    turn.runner->closeInput();
    turn.runner->terminate();
    ASSERT_TRUE(turn.waitForExit());
    // No int line: terminate goes straight to SIGTERM, without the step that interrupt takes
    // first.
    EXPECT_EQ(turn.recorded("signals"), "term\n");
    EXPECT_EQ(turn.status, 143);

    // A program that does not catch it ends by the signal: the status is its number.
    Turn plain("stream");
    plain.run();
    ASSERT_TRUE(runUntil([&] { return plain.output.find("result") != std::string::npos; }));
    plain.runner->terminate();
    ASSERT_TRUE(plain.waitForExit());
    EXPECT_EQ(plain.status, SIGTERM);
}

TEST(ClaudeRunner, ALaunchFailureIsTextAndNoCallbackFollows) {
    Turn missing("stream");
    // Removed after the runner was built, so the failure has to come out of run and not out of the
    // constructor.
    std::filesystem::remove(missing.fake);
    const auto failure = missing.runner->run();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, missing.fake.string() + ": No such file or directory");
    EXPECT_FALSE(missing.runner->isRunning());
    EXPECT_EQ(missing.runner->pid(), -1);
    // With no process the pid is -1, and kill with -1 would signal every process the user may
    // reach, so this call must send nothing.
    missing.runner->interrupt();  // nothing to stop
    missing.runner->closeInput();

    Turn noFolder("stream");
    std::filesystem::remove_all(noFolder.dir / "work");
    const auto folderFailure = noFolder.runner->run();
    ASSERT_TRUE(folderFailure);
    // The text names the working folder and not the program, which does exist in this case.
    EXPECT_EQ(*folderFailure, (noFolder.dir / "work").string() + ": No such file or directory");

    pirok::testing::drainEvents(100);
    // Neither failed start may report an exit later on, even after events have run.
    EXPECT_EQ(missing.exits + noFolder.exits, 0);
    EXPECT_TRUE(missing.events.empty());
}

TEST(ClaudeRunner, AnExitHandlerMayDropTheRunner) {
    Turn turn("stream");
    // Replaces the runner Turn built, whose exit handler would have left the runner alive.
    turn.runner = std::make_unique<ClaudeRunner>(
        turn.fake.string(), arguments, inputLine, Environment{}, (turn.dir / "work").string(), std::nullopt,
        Environment{{"RECORD", turn.dir.path().string()}, {"FAKE_SCENARIO", "stream"}, {"PATH", "/usr/bin:/bin"}},
        [](std::string_view) {},
        [&](int s, const std::string&) {
            // The status is stored first because the reset may destroy this very handler along
            // with the runner, so nothing may follow the reset.
            turn.status = s;
            turn.runner.reset();  // the chat store drops the runner when its exit is handled
        });
    turn.run();
    turn.runner->closeInput();
    // Waits on the pointer, because this handler does not count exits and waitForExit would run
    // into its timeout.
    ASSERT_TRUE(runUntil([&] { return !turn.runner; }));
    EXPECT_EQ(turn.status, 0);
}
