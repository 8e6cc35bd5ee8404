// The terminal reports run as the real program: `pirok --list` on a fixture home, and
// `pirok --capture` with real curl posts.
#include "app/platform/LinuxPlatform.h"
#include "app/shell/Defaults.h"
#include "app/shell/HealthProbe.h"
#include "core/detail/SessionHost.h"
#include "core/endpoint/LocalAPI.h"
#include "core/remote/RemoteMachine.h"
#include "support/FakeApplication.h"
#include "support/HeldPort.h"
#include "support/Process.h"
#include "support/RunningProgram.h"
#include "support/TempDir.h"
#include "support/TinyServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <utility>

using namespace pirok;
using namespace std::chrono_literals;
namespace t = pirok::testing;

namespace {

// A child that only sleeps: a live process for a session file to name.
class Sleeper {
public:
    Sleeper() {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Sleeper() {
        ::kill(pid_, SIGKILL);
        int s = 0;
        ::waitpid(pid_, &s, 0);
    }
    pid_t pid() const { return pid_; }
    double startedMs() const {
        auto started = linuxPlatform().processStartedAt(pid_);
        return started ? started->secondsSince1970 * 1000 : 0;
    }

private:
    pid_t pid_ = -1;
};

std::map<std::string, std::string> environmentFor(const t::TempDir& dir, std::uint16_t port) {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", (dir / "home").string()},
            {"PIROK_HOME", (dir / "home").string()},
            {"PIROK_PORT", std::to_string(port)},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_DATA_DIRS", (dir / "share").string()},
            {"XDG_RUNTIME_DIR", dir.path().string()},
            {"LANG", "C.UTF-8"}};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Runs curl with a JSON body against the port; the HTTP status it got.
int post(std::uint16_t port, const std::string& path, const std::string& body,
         const std::vector<std::string>& headers = {}) {
    std::vector<std::string> argv{"curl",
                                  "-s",
                                  "-o",
                                  "/dev/null",
                                  "-w",
                                  "%{http_code}",
                                  "-m",
                                  "5",
                                  "-X",
                                  "POST",
                                  "-H",
                                  "Content-Type: application/json",
                                  "--data-binary",
                                  "@-"};
    for (const auto& h : headers) {
        argv.push_back("-H");
        argv.push_back(h);
    }
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    const auto result = t::runProcess("/usr/bin/curl", argv, body, {{"PATH", "/usr/bin:/bin"}});
    if (result.out != "200" && result.out != "404")
        std::fprintf(stderr, "curl: %d %s %s\n", result.status, result.out.c_str(), result.err.c_str());
    return std::atoi(result.out.c_str());
}

// A busy session's file, as Claude Code writes it, for a live process: its start is the process's.
void writeBusySession(const t::TempDir& dir, std::int32_t pid, const std::string& id, const std::string& cwd) {
    const auto started = linuxPlatform().processStartedAt(pid);
    ASSERT_TRUE(started) << pid;
    dir.write("home/.claude/sessions/" + std::to_string(pid) + ".json",
              R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + id + R"(","cwd":")" + cwd +
                  R"(","startedAt":)" + std::to_string(static_cast<long long>(started->secondsSince1970 * 1000)) +
                  R"(,"status":"busy","updatedAt":1767607200000,"statusUpdatedAt":1767607200000})");
}

// The first line of the program's output that begins with `prefix`; none once its output ends.
std::optional<std::string> lineStartingWith(t::RunningProgram& program, std::string_view prefix) {
    std::optional<std::string> line;
    while ((line = program.nextLine()) && !line->starts_with(prefix)) {
    }
    return line;
}

}  // namespace

TEST(ListReport, PrintsTheFixtureHomeLineByLine) {
    t::TempDir dir;
    Sleeper busy, idle, reused;
    const auto sessions = std::string("home/.claude/sessions/");
    const auto started = [](const Sleeper& s) { return std::to_string(static_cast<long long>(s.startedMs())); };
    // A session whose process id another process took since: it started a day before this one.
    ASSERT_GT(reused.startedMs(), 0);
    dir.write(sessions + std::to_string(reused.pid()) + ".json",
              R"({"pid":)" + std::to_string(reused.pid()) +
                  R"(,"sessionId":"5e0c2a77-gone","cwd":"/work/gone",)"
                  R"("startedAt":)" +
                  std::to_string(static_cast<long long>(reused.startedMs() - 86'400'000)) +
                  R"(,"status":"busy","updatedAt":1767607200000,"statusUpdatedAt":1767607200000})");
    // Session files in the shape Claude Code writes them today, with keys the report does not read.
    dir.write(sessions + std::to_string(busy.pid()) + ".json",
              R"({"pid":)" + std::to_string(busy.pid()) +
                  R"(,"sessionId":"0b6f4a52-busy","cwd":"/work/proj-a",)"
                  R"("startedAt":)" +
                  started(busy) +
                  R"(,"version":"2.1.3","kind":"interactive","entrypoint":"cli",)"
                  R"("status":"busy","updatedAt":1767607200000,"statusUpdatedAt":1767607200000,)"
                  R"("messagingSocketPath":"/tmp/x.sock","waitingFor":null})");
    dir.write(sessions + std::to_string(idle.pid()) + ".json",
              R"({"pid":)" + std::to_string(idle.pid()) +
                  R"(,"sessionId":"7c1d9e30-idle","cwd":"/work/notes",)"
                  R"("name":"notes","startedAt":)" +
                  started(idle) + R"(,"status":"idle","updatedAt":1767607100000,"statusUpdatedAt":1767607100000})");
    dir.write(sessions + std::to_string(idle.pid()) + ".1f2e.key", "secret");
    dir.write(sessions + "99.json", "{\"pid\": 99, \"sessionId\": ");  // cut short: unparseable
    dir.write(
        "home/.codex/sessions/2026/01/05/rollout-2026-01-05T10-00-00-0193.jsonl",
        R"({"timestamp":"2026-01-05T09:59:00.000Z","type":"session_meta","payload":{"id":"0193"}})"
        "\n"
        R"({"timestamp":"2026-01-05T10:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":null,)"
        R"("rate_limits":{"limit_id":"codex","primary":{"used_percent":42.5,"window_minutes":300,"resets_at":1767610800},)"
        R"("secondary":null,"credits":null}}})"
        "\n");
    const auto port = t::freePort();
    const auto result = t::runProcess(PIROK_BINARY, {"pirok", "--list"}, "", environmentFor(dir, port));
    ASSERT_EQ(result.status, 0) << result.err;
    auto out = lines(result.out);
    ASSERT_EQ(out.size(), 9u) << result.out;
    const std::string home = (dir / "home").string();
    EXPECT_EQ(out[0], "provider: claude-sessions  \u00b7  directory: " + home + "/.claude/sessions");
    EXPECT_EQ(out[1], "live sessions: 2  \u00b7  aggregate: working  \u00b7  hasLive: true");
    EXPECT_EQ(out[2], "  working  proj-a (raw: busy)  \u2190 /work/proj-a  \u2192 no terminal");
    EXPECT_EQ(out[3], "  idle     notes (raw: idle)  \u2190 /work/notes  \u2192 no terminal");
    EXPECT_EQ(out[4], "  usage    Codex 300m  43%  resets 2026-01-05T11:00:00Z  seen 2026-01-05T10:00:00Z  (derived)");
    EXPECT_TRUE(std::regex_match(out[5], std::regex(R"(usage reload: \d+\.\d ms)"))) << out[5];
    EXPECT_EQ(out[6], "records that could not be parsed: 1 (format may have drifted)");
    EXPECT_EQ(out[7],
              "hook endpoint: 127.0.0.1:" + std::to_string(port) + "  \u00b7  free \u2014 nothing is listening");
    EXPECT_EQ(out[8], "remote machines: none (PIROK_PORT is set without PIROK_MACHINES: no tunnel is opened)");
}

// The report looks up the application each session runs under from the process table it has
// already read for the session files: a session whose process a desktop application's helper
// started names that application.
TEST(ListReport, NamesTheApplicationASessionRunsUnder) {
    t::FakeApplication fake;
    ASSERT_GT(fake.session(), 1);
    ASSERT_GT(fake.helper(), 1);
    writeBusySession(fake.dir, fake.session(), "3a9d-under-app", "/work/app");
    const auto result = t::runProcess(PIROK_BINARY, {"pirok", "--list"}, "", environmentFor(fake.dir, t::freePort()));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_GE(out.size(), 3u) << result.out;
    EXPECT_EQ(out[1], "live sessions: 1  \u00b7  aggregate: working  \u00b7  hasLive: true");
    EXPECT_EQ(out[2], "  working  app (raw: busy)  \u2190 /work/app  \u2192 Fake App (fake.desktop)");
}

// A session whose process is an agent's shared daemon names no terminal, even under an
// application, and is told by its arguments alone: here a shell (its command name "sh" names no
// agent) whose command line holds no more than an empty program name and the daemon's two
// words. The application's helper, a session of its own, names the application.
TEST(ListReport, ASessionOfASharedDaemonNamesNoTerminal) {
    if (!t::onPath("bash")) GTEST_SKIP() << "needs bash";
    t::TempDir scripts;
    const auto never = scripts / "never";
    ASSERT_EQ(::mkfifo(never.c_str(), 0600), 0);
    scripts.write("app-server", "read line < " + never.string() + "\n");
    scripts.write("daemon", "cd " + scripts.path().string() + " && exec -a '' /bin/sh app-server --managed-daemon\n");
    const std::string arguments("\0app-server\0--managed-daemon\0", 29);
    ASSERT_EQ(arguments.size(), SessionHost::sharedDaemonLeastBytes);
    t::FakeApplication fake("", "bash " + (scripts / "daemon").string(), [&](std::int32_t pid) {
        return t::readFile("/proc/" + std::to_string(pid) + "/cmdline") == arguments;
    });
    ASSERT_GT(fake.session(), 1);
    ASSERT_GT(fake.helper(), 1);
    writeBusySession(fake.dir, fake.session(), "daemon", "/work/daemon");
    writeBusySession(fake.dir, fake.helper(), "helper", "/work/helper");
    const auto result = t::runProcess(PIROK_BINARY, {"pirok", "--list"}, "", environmentFor(fake.dir, t::freePort()));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_GE(out.size(), 4u) << result.out;
    EXPECT_EQ(out[1], "live sessions: 2  \u00b7  aggregate: working  \u00b7  hasLive: true");
    const std::set<std::string> rows(out.begin() + 2, out.begin() + 4);
    EXPECT_EQ(rows, (std::set<std::string>{
                        "  working  daemon (raw: busy)  \u2190 /work/daemon  \u2192 no terminal",
                        "  working  helper (raw: busy)  \u2190 /work/helper  \u2192 Fake App (fake.desktop)"}))
        << result.out;
}

TEST(ListReport, AnEmptyHomeStillReportsEverySection) {
    t::TempDir dir;
    auto environment = environmentFor(dir, t::freePort());
    environment["PIROK_MACHINES"] = "me@box, -bad";
    const auto result = t::runProcess(PIROK_BINARY, {"pirok", "x", "--list"}, "", environment);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 7u) << result.out;
    EXPECT_EQ(out[1], "live sessions: 0  \u00b7  aggregate: idle  \u00b7  hasLive: false");
    EXPECT_EQ(out[4], "remote machines: 1 (from PIROK_MACHINES)");
    EXPECT_EQ(out[5], "  machine  box  \u2192 me@box  \u00b7  tunnel: held by the running app, see its stderr");
    EXPECT_EQ(out[6], "  PIROK_MACHINES entry -bad ignored: not a usable ssh target");
    EXPECT_TRUE(result.err.empty()) << result.err;
}

// A sessions folder that is there but cannot be listed is named, with the system's reason, rather
// than looking like an empty set-up: a file where the folder should be, a link that leads round
// in a circle. The rest of the report stays as it is for an empty home.
TEST(ListReport, NamesASessionsFolderItCannotRead) {
    struct Case {
        const char* folder;
        bool loop;
        std::size_t at;
        const char* reason;
    };
    for (const Case& c : {Case{"home/.claude/sessions", false, 1, "Not a directory"},
                          Case{"home/.codex/sessions", true, 2, "Too many levels of symbolic links"}}) {
        SCOPED_TRACE(c.folder);
        t::TempDir dir;
        const auto folder = dir / c.folder;
        if (c.loop) {
            std::filesystem::create_directories(folder.parent_path());
            std::filesystem::create_symlink(folder.filename(), folder);
        } else {
            dir.write(c.folder, "");
        }
        const auto result = t::runProcess(PIROK_BINARY, {"pirok", "--list"}, "", environmentFor(dir, t::freePort()));
        ASSERT_EQ(result.status, 0) << result.err;
        const auto out = lines(result.out);
        ASSERT_EQ(out.size(), 6u) << result.out;
        EXPECT_EQ(out[c.at], "unreadable folder: " + folder.string() + " (" + c.reason + ")");
        EXPECT_EQ(out[c.at == 1 ? 2 : 1], "live sessions: 0  \u00b7  aggregate: idle  \u00b7  hasLive: false");
        EXPECT_TRUE(result.err.empty()) << result.err;
    }
}

// The machines the application stored in the user's defaults, listed by the list report, which
// reads the file without Qt. (Without PIROK_PORT: a port of its own makes an instance that
// opens no stored machine; the probe of the default port only reads.)
TEST(ListReport, ListsTheMachinesTheApplicationStored) {
    t::TempDir dir;
    const auto machines = RemoteMachine::encode({{"1", "me@box.example"}, {"2", "ann@build"}});
    ASSERT_TRUE(machines);
    Defaults(QString::fromStdString((dir / "config/Pirok/Pirok.conf").string()))
        .setData(RemoteMachine::storageKey, *machines);
    auto environment = environmentFor(dir, t::freePort());
    environment.erase("PIROK_PORT");
    const auto result = t::runProcess(PIROK_BINARY, {"pirok", "--list"}, "", environment);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto out = lines(result.out);
    const auto first = std::find(out.begin(), out.end(), "remote machines: 2 (from remote.machines)");
    ASSERT_NE(first, out.end()) << result.out;
    ASSERT_EQ(out.end() - first, 3) << result.out;
    EXPECT_EQ(first[1],
              "  machine  box.example  \u2192 me@box.example  \u00b7  tunnel: held by the running app, see its stderr");
    EXPECT_EQ(first[2], "  machine  build  \u2192 ann@build  \u00b7  tunnel: held by the running app, see its stderr");
}

// The reports load no display library: the dynamic loader's own account (LD_DEBUG=libs) of every
// library it initialises, those opened later included, for a list with a live session to look
// up and for a capture. The list loads no Qt at all; the capture loads Qt Core.
TEST(Reports, LoadNoDisplayLibrary) {
    const std::regex display(R"(/lib(Qt6(Gui|Widgets|DBus|OpenGL|XcbQpa)|X11|X[a-z]+|xcb[-a-z0-9]*|xkbcommon[-a-z0-9]*)"
                             R"(|GL[A-Za-z]*|EGL|OpenGL|dbus-1|fontconfig|freetype)\.so)");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"pirok", "--list"}, std::vector<std::string>{"pirok", "--capture", "1"}}) {
        SCOPED_TRACE(arguments.back());
        t::TempDir dir;
        Sleeper session;
        dir.write("home/.claude/sessions/" + std::to_string(session.pid()) + ".json",
                  R"({"pid":)" + std::to_string(session.pid()) + R"(,"sessionId":"s1","cwd":"/work/a","startedAt":)" +
                      std::to_string(static_cast<long long>(session.startedMs())) +
                      R"(,"status":"busy","updatedAt":1767607200000,"statusUpdatedAt":1767607200000})");
        auto environment = environmentFor(dir, t::freePort());
        environment["LD_DEBUG"] = "libs";
        const auto result = t::runProcess(PIROK_BINARY, arguments, "", environment);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("\u2192 no terminal"), std::string::npos) << result.out;
        std::vector<std::string> loaded;
        for (const auto& line : lines(result.err)) {
            if (const auto at = line.find("calling init: "); at != std::string::npos)
                loaded.push_back(line.substr(at + 14));
        }
        const auto has = [&loaded](const std::string& library) {
            return std::any_of(loaded.begin(), loaded.end(),
                               [&](const std::string& l) { return l.find(library) != std::string::npos; });
        };
        // The loader's account is there: the C library is in it.
        EXPECT_TRUE(has("/libc.so")) << result.err.substr(0, 2000);
        EXPECT_EQ(has("/libQt6Core.so"), arguments[1] == "--capture") << result.err.substr(0, 2000);
        for (const auto& library : loaded) EXPECT_FALSE(std::regex_search(library, display)) << library;
    }
}

TEST(CaptureReport, PrintsEachDeliveryAsItArrives) {
    t::TempDir dir;
    const auto port = t::freePort();
    t::RunningProgram pirok(PIROK_BINARY, {"pirok", "--capture", "20"}, environmentFor(dir, port));
    std::optional<std::string> line = lineStartingWith(pirok, "hook endpoint:");
    ASSERT_TRUE(line) << pirok.errorOutput();
    EXPECT_EQ(*line, "hook endpoint: listening on 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(pirok.nextLine(), "capturing for 20 s \u2026");

    // Each post's line is there before the next post is made, through a pipe.
    EXPECT_EQ(post(port, "/hook", R"({"hook_event_name":"UserPromptSubmit","session_id":"s1","cwd":"/w"})",
                   {"X-Pirok-Pid: 4242"}),
              200);
    line = pirok.nextLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("UserPromptSubmit"), std::string::npos) << *line;
    EXPECT_EQ(post(port, "/hook/codex", R"({"hook_event_name":"Interrupt","session_id":"s2\u001b[2J"})"), 200);
    line = pirok.nextLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("Stop"), std::string::npos) << *line;
    EXPECT_EQ(line->find('\x1b'), std::string::npos) << "control characters reach the terminal: " << *line;
    EXPECT_EQ(
        post(port, "/usage/claude", R"({"rate_limits":{"five_hour":{"used_percentage":12.5,"resets_at":1767610800}}})"),
        200);
    line = pirok.nextLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("  usage    claude  ", 0), 0u) << *line;
    // A permission request is answered 404 at once and printed as refused.
    const auto permission = std::chrono::steady_clock::now();
    EXPECT_EQ(post(port, "/permission", R"({"tool_name":"Bash","tool_input":{"command":"ls"}})",
                   {"X-Pirok-Permission: token"}),
              404);
    EXPECT_LT(std::chrono::steady_clock::now() - permission, 10s) << "held until the capture ends";
    EXPECT_EQ(pirok.nextLine(), "permission request refused: Bash");

    std::vector<std::string> rest;
    while ((line = pirok.nextLine(40s))) rest.push_back(*line);  // until the output ends
    ASSERT_EQ(pirok.wait(40s), 0);
    ASSERT_GE(rest.size(), 3u);
    EXPECT_NE(std::find_if(rest.begin(), rest.end(),
                           [](const auto& l) { return l.find("UserPromptSubmit") != std::string::npos; }),
              rest.end());
    EXPECT_EQ(rest.back().rfind("remote machines:", 0), 0u);
}

// Ctrl-C (and SIGTERM, SIGHUP) ends a capture as its time running out would: the summary and
// the machines line come, the port is free, the status is 0; a second signal ends it at once.
TEST(CaptureReport, AnEndingSignalEndsTheCaptureWithItsSummary) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        t::TempDir dir;
        const auto port = t::freePort();
        t::RunningProgram pirok(PIROK_BINARY, {"pirok", "--capture", "600"}, environmentFor(dir, port));
        std::optional<std::string> line = lineStartingWith(pirok, "capturing for");
        ASSERT_TRUE(line) << pirok.errorOutput();
        EXPECT_EQ(post(port, "/hook", R"({"hook_event_name":"PreToolUse","session_id":"s1","tool_name":"Bash"})"), 200);
        EXPECT_EQ(post(port, "/hook", R"({"hook_event_name":"PreToolUse","session_id":"s1","tool_name":"Read"})"), 200);
        for (int i = 0; i < 2; ++i) {
            line = pirok.nextLine();
            ASSERT_TRUE(line);
            EXPECT_NE(line->find("PreToolUse"), std::string::npos) << *line;
        }
        pirok.signal(number);
        std::vector<std::string> rest;
        while ((line = pirok.nextLine())) rest.push_back(*line);
        ASSERT_EQ(pirok.wait(), 0) << pirok.errorOutput();
        EXPECT_EQ(rest, (std::vector<std::string>{
                            "hook events: 2  \u00b7  with agent_id: 0", "  2  PreToolUse",
                            "remote machines: none (PIROK_PORT is set without PIROK_MACHINES: no tunnel is opened)"}));
        EXPECT_EQ(HealthProbe::probe(port, 1), "free \u2014 nothing is listening");
    }

    // A second ending signal, while the first one's ending is under way, ends it at once. Both
    // arrive while the process is stopped, so that the second comes right after the first.
    t::TempDir dir;
    const auto port = t::freePort();
    t::RunningProgram pirok(PIROK_BINARY, {"pirok", "--capture", "600"}, environmentFor(dir, port));
    const std::optional<std::string> line = lineStartingWith(pirok, "capturing for");
    ASSERT_TRUE(line) << pirok.errorOutput();
    pirok.signal(SIGSTOP);
    pirok.signal(SIGINT);
    pirok.signal(SIGTERM);
    pirok.signal(SIGCONT);
    // Both are pending when it goes on, and its threads may take them in either order: the
    // process ends by whichever of them comes second, without a summary.
    const std::optional<int> status = pirok.wait();
    EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status.value_or(-1);
}

TEST(CaptureReport, APortHeldByAnotherListenerIsReportedAndNotCaptured) {
    t::TempDir dir;
    t::TinyServer other([](int fd) {
        t::TinyServer::readRequest(fd);
        t::TinyServer::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}");
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result = t::runProcess(PIROK_BINARY, {"pirok", "--capture", "30"}, "",
                                      environmentFor(dir, other.port()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto out = lines(result.out);
    const auto status = std::find_if(out.begin(), out.end(),
                                     [](const auto& l) { return l.starts_with("hook endpoint:"); });
    ASSERT_NE(status, out.end()) << result.out;
    EXPECT_EQ(
        status->rfind(
            "hook endpoint: port " + std::to_string(other.port()) + " unavailable \u2014 Address already in use", 0),
        0u)
        << *status;
    ASSERT_NE(status + 1, out.end());
    EXPECT_EQ(*(status + 1), "  \u00b7  in use \u2014 a Pirok v2 answers");
    EXPECT_EQ(result.out.find("capturing for"), std::string::npos);
}

// The providers' diagnostics, each with its own count, and a Codex log the report cannot read.
TEST(ListReport, PrintsEachDiagnosticWithItsOwnCount) {
    t::TempDir dir;
    Sleeper session;
    const std::string pid = std::to_string(session.pid());
    const auto sessions = std::string("home/.claude/sessions/");
    // No updatedAt and no statusUpdatedAt: both fall back.
    dir.write(sessions + "a.json", R"({"pid":)" + pid + R"(,"sessionId":"a","cwd":"/w/a","status":"Running"})");
    // Only statusUpdatedAt falls back, in two files.
    dir.write(sessions + "b.json", R"({"pid":)" + pid +
                                       R"(,"sessionId":"b","cwd":"/w/b","status":"Busy",)"
                                       R"("updatedAt":1767607200000,"statusUpdatedAt":0})");
    dir.write(sessions + "c.json", R"({"pid":)" + pid +
                                       R"(,"sessionId":"c","cwd":"/w/c","status":"idle",)"
                                       R"("updatedAt":1767607200000})");
    // A rollout whose tail holds no rate-limit record.
    dir.write("home/.codex/sessions/2026/01/05/rollout-2026-01-05T10-00-00-0193.jsonl",
              R"({"timestamp":"2026-01-05T09:59:00.000Z","type":"session_meta","payload":{"id":"0193"}})"
              "\n");
    const auto result = t::runProcess(PIROK_BINARY, {"pirok", "--list"}, "", environmentFor(dir, t::freePort()));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 12u) << result.out;
    EXPECT_EQ(out[1], "live sessions: 3  \u00b7  aggregate: idle  \u00b7  hasLive: true");
    EXPECT_EQ(out[5], "codex usage: unreadable (format may have drifted)");
    EXPECT_TRUE(std::regex_match(out[6], std::regex(R"(usage reload: \d+\.\d ms)"))) << out[6];
    EXPECT_EQ(out[7], "unrecognised status: Busy, Running");
    EXPECT_EQ(out[8], "records with unreadable updatedAt: 1 (format may have drifted)");
    EXPECT_EQ(out[9], "records with unreadable statusUpdatedAt: 3 (format may have drifted)");
    EXPECT_EQ(out[10].rfind("hook endpoint: 127.0.0.1:", 0), 0u) << out[10];
}

TEST(ListReport, TellsAPortHeldByAConnectionFromAFreeOne) {
    // Nothing listens, but an outgoing connection has the port as its local port.
    t::TempDir dir;
    t::HeldPort held;
    const auto result = t::runProcess(PIROK_BINARY, {"pirok", "--list"}, "", environmentFor(dir, held.port()));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("hook endpoint: 127.0.0.1:" + std::to_string(held.port()) +
                              "  \u00b7  held by a connection, nothing listening\n"),
              std::string::npos)
        << result.out;
}
