// The installed hook command, run as the agents run it: by `sh -c`, with the hook's JSON on
// standard input and a real `curl` posting it to a listener on a port of the test's own.
#include "app/endpoint/HookListener.h"

#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace pirok;

namespace {

// The installed text with only its port replaced.
std::string commandFor(AgentSource source, std::uint16_t port) {
    // The whole address, from scheme to trailing slash, is searched for, so the same digits
    // elsewhere in the command are left alone. Only the first occurrence is replaced, and the new
    // port may have a different number of digits.
    std::string command = LocalAPI::installedHookCommand(source);
    const std::string installed = "http://127.0.0.1:" + std::to_string(LocalAPI::defaultPort) + "/";
    const auto at = command.find(installed);
    EXPECT_NE(at, std::string::npos);
    command.replace(at, installed.size(), "http://127.0.0.1:" + std::to_string(port) + "/");
    return command;
}

// The defaults describe a shell that never started: not finished, exit code -1. runHook returns
// exactly that when the start fails.
struct Run {
    int exitCode = -1;
    bool finished = false;
};

// Runs the command to its end, blocking the calling thread. The environment is built from empty,
// so a PIROK_TASK set where the tests run can't leak in: without `task` the variable is absent,
// not blank.
Run runHook(const std::string& command, const std::string& payload, const std::optional<std::string>& task,
            const std::filesystem::path& home) {
    QProcess process;
    QProcessEnvironment environment;
    environment.insert("PATH", qEnvironmentVariable("PATH", "/usr/bin:/bin"));
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("no_proxy", "*");  // nothing but the loopback endpoint, whatever the machine says
    if (task) environment.insert("PIROK_TASK", QString::fromStdString(*task));
    process.setProcessEnvironment(environment);
    // The command goes to `sh` as one argument, so only the shell interprets its quotes and `$`.
    // The shell is a direct child of this process, which is why the tests expect getpid() as the
    // agent's pid.
    process.start("sh", {"-c", QString::fromStdString(command)});
    if (!process.waitForStarted(5000)) return {};
    process.write(payload.data(), static_cast<qint64>(payload.size()));
    // End of input for the hook: a command reading standard input to its end would otherwise wait
    // until the time limit below.
    process.closeWriteChannel();
    Run run;
    // False after ten seconds without an exit, or after a crash; the exit code means something
    // only when this is true.
    run.finished = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    return run;
}

const char* claudePayload = R"({"session_id":"5d3c9a6e-3f2b-4c1d-9e8f-0a1b2c3d4e5f",
"transcript_path":"/home/u/.claude/projects/-work-app/5d3c9a6e-3f2b-4c1d-9e8f-0a1b2c3d4e5f.jsonl",
"cwd":"/work/app","permission_mode":"default","hook_event_name":"PreToolUse","tool_name":"Bash",
"tool_input":{"command":"npm test -- --watch=false","description":"Run the tests","timeout":120000},
"tool_use_id":"toolu_01ABCDEFGHIJKLMNOPQRSTUV","pirok_task":"from-the-payload","pirok_pid":"1234"})";

// The subject expected from this payload, src/lib.rs, stands only inside the patch text, on its
// "Update File" line, and the tool apply_patch is expected as "Edit". In the raw string each \n
// stays an escape for the JSON parser.
const char* codexPayload = R"({"session_id":"019a2b3c-4d5e-7f60-8a9b-0c1d2e3f4a5b","turn_id":"7",
"transcript_path":null,"cwd":"/work/svc","hook_event_name":"PreToolUse","model":"gpt-5-codex",
"permission_mode":"default","tool_name":"apply_patch","tool_input":{"command":"*** Begin Patch\n*** Update File: src/lib.rs\n@@\n-a\n+b\n*** End Patch\n"},
"tool_use_id":"call_abc123"})";

}  // namespace

TEST(HookCommand, PostsTheHookPayloadOfEitherAgent) {
    pirok::testing::TempDir home;
    std::vector<LocalAPI::Delivery> deliveries;
    bool offMainThread = false;
    // Port 0 lets the system choose a free one, read back through boundPort(). The handler fills
    // `deliveries` without a lock, so it has to run on the main thread, which the flag checks.
    // Both captured variables are declared before the listener and so outlive it.
    HookListener listener(0, LocalAPI::Origin::local, nullptr, nullptr, [&](const LocalAPI::Delivery& d) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMainThread = true;
        deliveries.push_back(d);
    });
    listener.start();
    ASSERT_TRUE(listener.boundPort());
    const std::uint16_t port = *listener.boundPort();

    struct Case {
        AgentSource source;
        const char* payload;
        std::optional<std::string> task;
        HookEvent expected;
    };
    HookEvent claude;
    claude.source = AgentSource::claude;
    claude.name = "PreToolUse";
    claude.sessionID = "5d3c9a6e-3f2b-4c1d-9e8f-0a1b2c3d4e5f";
    claude.cwd = "/work/app";
    claude.toolName = "Bash";
    claude.toolSubject = "npm test -- --watch=false";
    claude.pid = static_cast<std::int32_t>(::getpid());  // $PPID of the hook's shell: the agent
    // Copied once the pid is set, so the two Claude expectations differ in the task alone.
    HookEvent claudeInATask = claude;
    claudeInATask.taskID = "task-42";
    HookEvent codex;
    codex.source = AgentSource::codex;
    codex.name = "PreToolUse";
    codex.sessionID = "019a2b3c-4d5e-7f60-8a9b-0c1d2e3f4a5b";
    codex.cwd = "/work/svc";
    codex.toolName = "Edit";
    codex.toolSubject = "src/lib.rs";
    codex.pid = claude.pid;
    codex.taskID = "task-7";

    const Case cases[] = {
        {AgentSource::claude, claudePayload, std::nullopt, claude},  // the payload's own keys are dropped
        {AgentSource::claude, claudePayload, "task-42", claudeInATask},
        {AgentSource::codex, codexPayload, "task-7", codex},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that front() below is this case's delivery and not the one
        // before.
        deliveries.clear();
        const auto run = runHook(commandFor(c.source, port), c.payload, c.task, home.path());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0);
        // The shell's exit doesn't mean the handler has run, so the event loop is turned until the
        // delivery is there.
        ASSERT_TRUE(pirok::testing::runUntil([&] { return !deliveries.empty(); }));
        const auto* hook = std::get_if<LocalAPI::Delivery::Hook>(&deliveries.front().value);
        ASSERT_TRUE(hook);
        EXPECT_EQ(hook->event, c.expected) << rawValue(c.source);
    }
    EXPECT_FALSE(offMainThread);
    listener.stop();
}

TEST(HookCommand, NeverFailsTheAgentsHook) {
    pirok::testing::TempDir home;
    std::uint16_t port = 0;
    {
        // Binding and stopping a listener yields a port number that was free a moment ago. If
        // binding failed, the 0 stops the test before the hook runs.
        HookListener probe(0, LocalAPI::Origin::local, nullptr, nullptr, [](const LocalAPI::Delivery&) {});
        probe.start();
        port = probe.boundPort().value_or(0);
        probe.stop();
    }
    ASSERT_NE(port, 0);
    // Nothing listens there now.
    const auto run = runHook(commandFor(AgentSource::claude, port), claudePayload, std::nullopt, home.path());
    ASSERT_TRUE(run.finished);
    // The post can't connect, yet the command must still report success to the agent.
    EXPECT_EQ(run.exitCode, 0);
}
