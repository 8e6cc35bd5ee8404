#include "app/chat/ChatStore.h"

#include "app/chat/ChatIndexFile.h"
#include "app/chat/LeftRuns.h"
#include "app/endpoint/HookListener.h"
#include "app/platform/LinuxPlatform.h"
#include "core/base/Files.h"
#include "core/base/UUID.h"
#include "support/EventLoop.h"
#include "support/FakeClaude.h"
#include "support/FakePlatform.h"
#include "support/ManualScheduler.h"
#include "support/OrdinaryUser.h"
#include "support/Process.h"
#include "support/StandardErrorCapture.h"
#include "support/TempDir.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

using namespace pirok;
using pirok::testing::modeOf;
using pirok::testing::readFile;
using pirok::testing::runUntil;
using pirok::testing::TempDir;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// A desk of our own: a status to report and the answers it was given.
class FakeDesk final : public PermissionDesk {
public:
    Status current = Status::listening(9);  // nothing listens there: only the store talks to us
    std::vector<std::pair<std::string, LocalAPI::Response>> answers;

    Status status() const override { return current; }
    std::optional<std::uint16_t> boundPort() const override { return std::nullopt; }
    void answer(const std::string& id, const LocalAPI::Response& response) override {
        answers.emplace_back(id, response);
    }
};

LocalAPI::Response okBody(const PermissionHook::Decision& decision) {
    return {LocalAPI::Status::ok, PermissionHook::body(decision)};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Whether `list` holds `part` as consecutive elements.
bool holdsRun(const std::vector<std::string>& list, const std::vector<std::string>& part) {
    return std::search(list.begin(), list.end(), part.begin(), part.end()) != list.end();
}

// Runs curl off the main thread (the store answers on it) and gives its status and body.
std::pair<std::string, std::string> post(const std::string& url, const std::string& token, const std::string& body) {
    std::optional<pirok::testing::ProcessResult> result;
    std::thread client([&] {
        result = pirok::testing::runProcess("/usr/bin/curl",
                                            {"curl", "-s", "-w", "\n%{http_code}", "-H", "X-Pirok-Permission: " + token,
                                             "-H", "Content-Type: application/json", "--data-binary", body, url},
                                            "", pirok::testing::currentEnvironment());
    });
    const bool done = runUntil([&] { return result.has_value(); }, 10000);
    client.join();
    if (!done) return {};
    const auto cut = result->out.rfind('\n');
    return {result->out.substr(cut + 1), result->out.substr(0, cut)};
}

const std::string permissionRequest =
    R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"npm test"}})";

// How an Engine is made.
struct Setup {
    std::string scenario;
    bool root = true;
    bool listener = true;
    Environment extra;                   // added to, or (with an empty value) removed from, the environment
    std::optional<Platform> platform;    // the real process table unless given
    bool recordSignals = false;          // signals only noted, never sent
    ClaudeLocator::LoginPath loginPath;  // set: no PIROK_CLAUDE, and the login shell's PATH from here
};

// A chat store on real parts: the fake claude named by PIROK_CLAUDE, a hook listener on a port
// the system chose (or a desk of the test's own), a data root and a runtime folder in a
// temporary home.
struct Engine {
    TempDir dir;
    Setup setup;
    fs::path fake;
    Environment environment;
    Date clock{1767607200};
    int changes = 0;
    std::vector<std::pair<std::int32_t, int>> signalled;
    std::unique_ptr<HookListener> listener;
    FakeDesk desk;
    pirok::testing::ManualScheduler scheduler;  // the store's delayed work
    std::unique_ptr<ChatStore> store;

    explicit Engine(Setup chosen = {}) : setup(std::move(chosen)) {
        fake = pirok::testing::writeFakeClaude(dir / "bin");
        fs::create_directories(dir / "project");
        fs::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        environment = {{"RECORD", dir.path().string()},
                       {"FAKE_SCENARIO", setup.scenario},
                       {"PATH", "/usr/bin:/bin"},
                       {"HOME", dir.path().string()},
                       {"XDG_RUNTIME_DIR", (dir / "run").string()},
                       {"PIROK_CLAUDE", fake.string()}};
        if (setup.loginPath) environment.erase("PIROK_CLAUDE");
        for (const auto& [name, value] : setup.extra) {
            if (value.empty()) environment.erase(name);
            else environment.insert_or_assign(name, value);
        }
        if (setup.listener) {
            listener = std::make_unique<HookListener>(
                0, LocalAPI::Origin::local, [](const HookListener::Status&) {},
                [this](const std::string& id) {
                    if (store) store->permissionAbandoned(id);
                },
                [this](const LocalAPI::Delivery& delivery) {
                    if (const auto* asked = std::get_if<LocalAPI::Delivery::Permission>(&delivery.value);
                        asked && store) {
                        store->permissionAsked(asked->request);
                    }
                });
            listener->start();
        }
        open();
    }

    ~Engine() {
        store.reset();
        // No stand-in outlives its test.
        for (int n = 1; fs::exists(dir / ("pid-" + std::to_string(n))); ++n) {
            const int pid = std::atoi(recorded("pid-" + std::to_string(n)).c_str());
            if (pid > 1 &&
                readFile("/proc/" + std::to_string(pid) + "/cmdline").find(fake.string()) != std::string::npos) {
                ::kill(pid, SIGKILL);
            }
        }
    }

    // A store as the application makes one at launch; an earlier one goes first. Unless
    // `loading`, the test goes on once the index is in.
    void open(bool loading = false) {
        store.reset();
        ChatStore::Options options;
        if (setup.root) options.root = dir / "data";
        options.platform = setup.platform ? *setup.platform : linuxPlatform();
        options.locator = std::make_unique<ClaudeLocator>(environment, setup.loginPath);
        options.now = [this] { return clock; };
        if (setup.recordSignals) {
            options.signal = [this](std::int32_t pid, int number) { signalled.emplace_back(pid, number); };
        }
        options.environment = environment;
        options.defaultMode = [] { return PermissionMode::acceptEdits; };
        options.onChange = [this] { ++changes; };
        options.scheduler = &scheduler;
        store = std::make_unique<ChatStore>(std::move(options));
        if (!loading) store->awaitIndex();
        if (listener) store->setPermissions(listener.get());
        else store->setPermissions(&desk);
    }

    ChatSession session(const std::string& chat) const { return *store->provider()[chat]; }
    std::string recorded(const std::string& name) const { return readFile(dir / name); }
    bool waitFor(const std::string& name, int ms = 10000) const {
        return runUntil([&] { return fs::exists(dir / name); }, ms);
    }
    void let(const std::string& name) const { std::ofstream(dir / name).put('\n'); }
    bool finished(const std::string& chat, int ms = 10000) const {
        return runUntil([&] { return !session(chat).isRunning(); }, ms);
    }
    fs::path indexFile() const { return dir / "data" / "chats.json"; }
    // The index's file once every save asked for so far is written.
    auto writtenIndex() const {
        if (store) store->flush();
        return pirok::testing::identity(indexFile());
    }
    ChatIndex saved() const {
        if (store) store->flush();
        auto decoded = ChatIndex::decode(readFile(indexFile()));
        return decoded ? *decoded : ChatIndex();
    }
    std::vector<std::string> arguments(int n) const { return lines(recorded("args-" + std::to_string(n))); }
    fs::path settingsOf(int n) const { return arguments(n).back(); }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(listener->boundPort().value_or(0)) + "/permission";
    }
    std::string sendNew(const std::string& text, std::optional<std::string> folder = std::nullopt,
                        std::optional<PermissionMode> mode = PermissionMode::ask) {
        const auto chat = store->newChat(folder ? folder : (dir / "project").string(), mode);
        store->perform({Action::Send{chat, text, {}}});
        return chat;
    }
};

}  // namespace

// ---- chat turns ----

TEST(ChatStore, ATurnStreamsTextAndAToolCallAndKeepsItsRunRecordedWhileItRuns) {
    Engine e({"text-tool text-tool"});
    const auto folder = (e.dir / "project").string();
    const auto chat = e.store->newChat(folder, PermissionMode::ask);
    const auto sessionID = e.session(chat).sessionID();
    EXPECT_TRUE(e.store->index().entries.empty()) << "no entry before the first send";
    EXPECT_FALSE(fs::exists(e.indexFile()));

    e.store->perform({Action::Send{chat, "List the files", {folder + "/notes.md"}}});
    ASSERT_TRUE(e.waitFor("started-1"));
    ASSERT_TRUE(runUntil([&] { return e.session(chat).toolCount() == 1; }));
    auto s = e.session(chat);
    EXPECT_TRUE(s.isRunning());
    EXPECT_EQ(s.phase(), Phase::working);
    EXPECT_EQ(s.lastTool(), (Signal::Activity::Tool{"Bash", "ls"}));
    ASSERT_EQ(s.messages().size(), 3u);
    EXPECT_EQ(s.messages()[0], ChatSession::Message::user("List the files", {folder + "/notes.md"}));
    EXPECT_EQ(s.messages()[1], ChatSession::Message::reply("Let me look."));
    EXPECT_EQ(s.messages()[2], ChatSession::Message::tool("toolu_1", "Bash", "ls"));

    // claude's command line, input line and environment.
    const auto args = e.arguments(1);
    EXPECT_TRUE(holdsRun(args, {"--permission-mode", "default", "--session-id", sessionID, "--permission-prompts",
                                "none", "--settings"}));
    EXPECT_EQ(e.settingsOf(1).parent_path(), e.store->settingsFolder());
    EXPECT_EQ(e.recorded("input-1"), ClaudeInvocation::userLine("List the files", {folder + "/notes.md"}));
    EXPECT_EQ(e.recorded("task-1"), chat + "\n");
    EXPECT_TRUE(e.store->provider().sessionIDs().contains(sessionID));

    // While it runs, the index holds the run: the process and its start time.
    const int pid = std::atoi(e.recorded("pid-1").c_str());
    // Its settings file is named after this process, and claude carries that name.
    EXPECT_TRUE(e.settingsOf(1).filename().string().starts_with(leftRuns::filePrefix()));
    EXPECT_EQ(leftRuns::environmentValue(pid, leftRuns::variable), e.settingsOf(1).filename().string());
    auto index = e.saved();
    ASSERT_EQ(index.entries.size(), 1u);
    const auto& running = index.entries[0];
    EXPECT_EQ(running.id, chat);
    EXPECT_EQ(running.sessionID, sessionID);
    EXPECT_EQ(running.folder, folder);
    EXPECT_EQ(running.title, "List the files");
    EXPECT_EQ(running.permissionMode, "default");
    EXPECT_EQ(running.createdAt, e.clock);
    ASSERT_TRUE(running.run);
    EXPECT_EQ(running.run->pid, pid);
    ASSERT_TRUE(running.run->startedAt);
    EXPECT_EQ(running.run->startedAt, linuxPlatform().processStartedAt(pid));
    EXPECT_FALSE(running.unseen);

    e.clock = e.clock + 30;
    e.let("go-1");
    ASSERT_TRUE(e.finished(chat));
    s = e.session(chat);
    EXPECT_EQ(s.phase(), Phase::review);
    EXPECT_EQ(s.word(), "result/success");
    EXPECT_EQ(s.lastReply(), "Two files.");
    ASSERT_EQ(s.messages().size(), 4u);
    EXPECT_EQ(s.messages()[2], ChatSession::Message::tool("toolu_1", "Bash", "ls", false, "a.txt"));
    EXPECT_EQ(s.messages()[3], ChatSession::Message::reply("Two files."));
    EXPECT_EQ(e.recorded("more-1"), "") << "one input line, then the input closed after the result";

    index = e.saved();
    ASSERT_EQ(index.entries.size(), 1u);
    EXPECT_FALSE(index.entries[0].run);
    EXPECT_EQ(index.entries[0].unseen, Phase::review);
    EXPECT_EQ(index.entries[0].lastReply, "Two files.");
    EXPECT_TRUE(index.entries[0].started);
    EXPECT_EQ(index.entries[0].lastActivity, e.clock);
    EXPECT_EQ(index.entries[0].createdAt, e.clock - 30);
    EXPECT_GT(e.changes, 0);

    // The next turn resumes claude's session.
    e.store->perform({Action::Send{chat, "And the hidden ones?", {}}});
    ASSERT_TRUE(e.waitFor("started-2"));
    EXPECT_TRUE(holdsRun(e.arguments(2), {"--resume", sessionID}));
    e.let("go-2");
    ASSERT_TRUE(e.finished(chat));
    EXPECT_EQ(e.saved().entries.size(), 1u);
}

TEST(ChatStore, ASendToARunningChatOrAnUnknownOneDoesNothing) {
    Engine e({"wait"});
    const auto chat = e.sendNew("First");
    ASSERT_TRUE(e.waitFor("started-1"));
    const auto before = e.session(chat);
    const int changes = e.changes;
    const auto file = e.writtenIndex();
    e.store->perform({Action::Send{chat, "Second", {}}});
    e.store->perform({Action::Send{"no-such-chat", "Hello", {}}});
    e.store->perform({Action::Stop{"no-such-chat"}});
    EXPECT_EQ(e.session(chat), before);
    EXPECT_EQ(e.changes, changes);
    EXPECT_TRUE(pirok::testing::sameFile(file, e.writtenIndex()));
    e.let("go-1");
    ASSERT_TRUE(e.finished(chat));
    EXPECT_EQ(e.recorded("turns"), "1\n");
}

// The token lives in a file only we can read; claude's command line names only its path.
TEST(ChatStore, TheTurnsSettingsArePrivateOffTheCommandLineAndRemovedWhenTheTurnEnds) {
    Engine e({"wait crash"});
    const auto chat = e.sendNew("Hello");
    ASSERT_TRUE(e.waitFor("started-1"));
    const auto settings = e.settingsOf(1);
    EXPECT_EQ(settings.parent_path(), e.dir / "run" / "pirok-turns");
    EXPECT_EQ(modeOf(settings), 0600);
    EXPECT_EQ(modeOf(settings.parent_path()), 0700);
    struct stat st {};
    ASSERT_EQ(::stat(settings.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());

    const auto text = nlohmann::json::parse(readFile(settings));
    const auto& hook = text["hooks"]["PermissionRequest"][0]["hooks"][0];
    EXPECT_EQ(hook["url"], e.url());
    const std::string token = hook["headers"]["X-Pirok-Permission"];
    EXPECT_TRUE(uuid::isText(token));
    EXPECT_EQ(settings.filename().string().find(token), std::string::npos);

    const std::string pid = std::to_string(std::atoi(e.recorded("pid-1").c_str()));
    const auto ps = pirok::testing::runProcess("/bin/ps", {"ps", "-ww", "-o", "args=", "-p", pid}, "",
                                               pirok::testing::currentEnvironment());
    EXPECT_NE(ps.out.find(settings.string()), std::string::npos) << ps.out << ps.err;
    EXPECT_EQ(ps.out.find(token), std::string::npos) << ps.out;
    EXPECT_EQ(readFile("/proc/" + pid + "/cmdline").find(token), std::string::npos);

    e.let("go-1");
    ASSERT_TRUE(e.finished(chat));
    EXPECT_FALSE(fs::exists(settings));

    // Also when claude crashes in the middle of its turn.
    e.store->perform({Action::Send{chat, "Again", {}}});
    ASSERT_TRUE(e.finished(chat));
    ASSERT_TRUE(e.waitFor("args-2"));
    EXPECT_EQ(e.session(chat).word(), "exit/" + std::to_string(SIGSEGV));
    EXPECT_FALSE(fs::exists(e.settingsOf(2)));
    EXPECT_TRUE(pirok::testing::names(e.store->settingsFolder()).empty());
}

TEST(ChatStore, WhereTheWorkspacesAndTheSettingsGo) {
    const auto uid = std::to_string(::geteuid());
    struct Case {
        bool root;
        bool runtime;
        std::string base;      // under the test's folder, or absolute
        std::string settings;  // likewise
    };
    const Case cases[] = {
        {true, true, "data", "run/pirok-turns"},
        {true, false, "data", "data/turns"},
        {false, true, "run/pirok-chats", "run/pirok-turns"},
        {false, false, "/tmp/pirok-chats-" + uid, "/tmp/pirok-chats-" + uid + "/turns"},
    };
    for (const auto& c : cases) {
        Engine e({"", c.root, false, c.runtime ? Environment{} : Environment{{"XDG_RUNTIME_DIR", ""}}});
        const auto place = [&](const std::string& p) { return p.starts_with('/') ? fs::path(p) : e.dir / p; };
        EXPECT_EQ(e.store->workspaceBase(), place(c.base));
        EXPECT_EQ(e.store->settingsFolder(), place(c.settings));
        EXPECT_FALSE(fs::exists(e.dir / "data")) << "nothing is made before it is needed";
    }
    EXPECT_EQ(ChatStore::temporaryBase({{"XDG_RUNTIME_DIR", " /run/user/7 "}}), "/run/user/7/pirok-chats");
    EXPECT_EQ(ChatStore::temporaryBase({{"XDG_RUNTIME_DIR", "relative"}}), "/tmp/pirok-chats-" + uid);
}

TEST(ChatStore, AWorkspaceChatRunsInAFolderOfItsOwnWithTheMemoryBesideIt) {
    Engine e({"wait", false});
    const auto chat = e.store->newChat(std::nullopt, std::nullopt);
    const auto base = e.dir / "run" / "pirok-chats";
    auto s = e.session(chat);
    EXPECT_TRUE(s.isWorkspace);
    EXPECT_EQ(s.folder, (base / "chats" / chat).string());
    EXPECT_EQ(s.mode, PermissionMode::acceptEdits);  // the default mode
    EXPECT_TRUE(uuid::isText(chat));
    EXPECT_EQ(uuid::canonical(chat), chat);
    EXPECT_TRUE(uuid::isText(s.sessionID()));
    EXPECT_EQ(s.sessionID(), [&] {
        std::string lower = *uuid::canonical(s.sessionID());
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
    }());
    EXPECT_FALSE(fs::exists(base)) << "no folder before the first launch";

    e.store->perform({Action::Send{chat, "Make a plan", {}}});
    ASSERT_TRUE(e.waitFor("started-1"));
    EXPECT_TRUE(fs::is_directory(s.folder));
    EXPECT_EQ(modeOf(base), 0700);
    EXPECT_TRUE(holdsRun(e.arguments(1), {"--permission-mode", "acceptEdits"}));
    const auto text = nlohmann::json::parse(readFile(e.settingsOf(1)));
    EXPECT_EQ(text["autoMemoryDirectory"], (base / "memory").string());
    e.let("go-1");
    ASSERT_TRUE(e.finished(chat));

    // A chat in a folder of the user's names no memory and makes no folder.
    Engine own({"wait", false});
    const auto missing = (own.dir / "not-yet").string();
    const auto other = own.sendNew("Hi", missing);
    ASSERT_TRUE(own.finished(other));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(own.session(other).failure(), ChatSession::Failure::launch(missing + ": No such file or directory"));
    EXPECT_FALSE(fs::exists(own.dir / "run" / "pirok-chats"));
    EXPECT_TRUE(pirok::testing::names(own.store->settingsFolder()).empty())
        << "the settings of a failed launch are gone";
}

// Without a data root the workspaces live in a folder outside it, used only once it is ours.
TEST(ChatStore, AWorkspaceBaseThatIsNotPrivatelyOursRefusesWorkspaceChats) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& base, const fs::path& dir)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"open to others",
         [](const fs::path& base, const fs::path&) {
             fs::create_directories(base);
             ::chmod(base.c_str(), 0755);
         },
         " is open to other users (mode 0755)"},
        {"a link",
         [](const fs::path& base, const fs::path& dir) {
             fs::create_directories(dir / "elsewhere");
             ::chmod((dir / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(dir / "elsewhere", base);
         },
         " is a symbolic link, not a folder of ours"},
        {"a file", [](const fs::path& base, const fs::path&) { std::ofstream(base) << "x"; }, " is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e({"wait", false});
        const auto base = e.dir / "run" / "pirok-chats";
        c.make(base, e.dir.path());
        const auto chat = e.store->newChat(std::nullopt, std::nullopt);
        e.store->perform({Action::Send{chat, "Hi", {}}});
        ASSERT_TRUE(e.finished(chat));
        EXPECT_EQ(e.session(chat).failure(), ChatSession::Failure::launch(base.string() + c.reason));
        EXPECT_EQ(e.session(chat).word(), "pirok/launch");
        EXPECT_FALSE(fs::exists(e.dir / "turns")) << "no claude was started";
        EXPECT_FALSE(fs::exists(e.dir / "elsewhere" / "chats"));
    }
}

TEST(ChatStore, WithoutClaudeOrAListenerTheTurnFailsWithoutAProcess) {
    struct Case {
        std::string name;
        bool missingClaude;
        std::optional<HookListenerStatus> status;  // of the test's desk; none: no desk at all
        ChatSession::Failure failure;
    };
    const Case cases[] = {
        {"no claude", true, HookListenerStatus::listening(9), ChatSession::Failure::noBinary()},
        {"no desk", false, std::nullopt, ChatSession::Failure::noListener("not started")},
        {"stopped", false, HookListenerStatus::stopped(), ChatSession::Failure::noListener("not started")},
        {"unavailable", false, HookListenerStatus::unavailable(48151, "Address already in use"),
         ChatSession::Failure::noListener("port 48151 unavailable \u2014 Address already in use")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e({"wait", true, false,
                  c.missingClaude ? Environment{{"PIROK_CLAUDE", "/nonexistent/claude"}} : Environment{}});
        if (c.status) e.desk.current = *c.status;
        else e.store->setPermissions(nullptr);
        const auto chat = e.store->newChat(std::nullopt, std::nullopt);
        e.store->perform({Action::Send{chat, "Hi", {}}});
        ASSERT_TRUE(e.finished(chat));
        EXPECT_EQ(e.session(chat).failure(), c.failure);
        EXPECT_EQ(e.session(chat).phase(), Phase::failed);
        EXPECT_FALSE(fs::exists(e.dir / "turns"));
        EXPECT_FALSE(fs::exists(e.session(chat).folder)) << "no workspace folder without a launch";
        const auto index = e.saved();
        ASSERT_EQ(index.entries.size(), 1u);
        EXPECT_FALSE(index.entries[0].run);
        EXPECT_EQ(index.entries[0].unseen, Phase::failed);
    }

    bool found = true;
    Engine absent({"", true, false, {{"PIROK_CLAUDE", "/nonexistent/claude"}}});
    absent.store->locateClaude([&](bool answer) { found = answer; });
    EXPECT_FALSE(found);
    Engine present({""});
    present.store->locateClaude([&](bool answer) { found = answer; });
    EXPECT_TRUE(found);
}

TEST(ChatStore, AStopWhileClaudeIsBeingLookedForEndsTheTurnWithoutAProcess) {
    std::atomic<bool> release = false;
    Engine* engine = nullptr;
    Engine e({"wait", true, true, {}, std::nullopt, false, [&]() -> std::optional<std::string> {
                  while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  return (engine->dir / "bin").string();
              }});
    engine = &e;
    // The probe waits for the test: a failed check must not leave it waiting for ever.
    const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> releasing(
        &release, [](std::atomic<bool>* r) { *r = true; });
    const auto chat = e.sendNew("Hi");
    EXPECT_TRUE(e.session(chat).isRunning());
    ASSERT_EQ(e.saved().entries.size(), 1u) << "recorded before claude is found";
    EXPECT_FALSE(e.saved().entries[0].run);
    e.store->perform({Action::Stop{chat}});
    release = true;
    ASSERT_TRUE(e.finished(chat));
    EXPECT_EQ(e.session(chat).phase(), Phase::review);
    EXPECT_EQ(e.session(chat).word(), "stopped");
    pirok::testing::drainEvents(100);
    EXPECT_FALSE(fs::exists(e.dir / "turns"));
}

TEST(ChatStore, ATurnWithoutAResultEndsWithItsStatusAndLastErrorLine) {
    Engine e({"no-result big-stderr"});
    const auto chat = e.sendNew("Hi");
    ASSERT_TRUE(e.finished(chat));
    EXPECT_EQ(e.session(chat).word(), "exit/3");
    EXPECT_EQ(e.session(chat).failure(), ChatSession::Failure::exited(3, "something broke"));

    // A megabyte of standard error: its last 2048 bytes reach the chat.
    e.store->perform({Action::Send{chat, "Again", {}}});
    ASSERT_TRUE(e.finished(chat));
    EXPECT_EQ(e.session(chat).word(), "exit/1");
    const std::string last = "the last words";
    EXPECT_EQ(e.session(chat).failure(),
              ChatSession::Failure::exited(1, std::string(2048 - last.size() - 1, 'e') + last));
    EXPECT_FALSE(e.saved().entries[0].run);
}

TEST(ChatStore, StreamWordsItDoesNotKnowAreLoggedOnceWhenTheTurnEnds) {
    Engine e({"words"});
    std::string log;
    {
        pirok::testing::StandardErrorCapture capture;
        const auto chat = e.sendNew("Hi");
        ASSERT_TRUE(e.finished(chat));
        EXPECT_EQ(e.session(chat).lastReply(), "Hi.");
        log = capture.text();
    }
    EXPECT_EQ(pirok::testing::occurrences(log, "Pirok: chat stream words not recognised: "), 1u) << log;
    EXPECT_NE(log.find("Pirok: chat stream words not recognised: [\"(unparsable)\": 1, \"mystery\": 1, "
                       "\"system/novel\": 2]"),
              std::string::npos)
        << log;
}

// ---- stopping ----

TEST(ChatStore, AStopDeniesTheHeldRequestWithInterruptAndInterruptsClaude) {
    Engine e({"hold"});
    const auto chat = e.sendNew("Run the tests");
    ASSERT_TRUE(runUntil([&] { return e.session(chat).openRequests().size() == 1; }));
    const int changes = e.changes;
    e.store->perform({Action::Stop{chat}});
    EXPECT_GT(e.changes, changes);
    EXPECT_TRUE(e.session(chat).openRequests().empty());
    ASSERT_TRUE(e.finished(chat));
    EXPECT_EQ(e.recorded("status-1"), "200");
    EXPECT_EQ(e.recorded("answer-1"), PermissionHook::body(PermissionHook::Decision::deny(true)));
    EXPECT_EQ(e.recorded("signals-1"), "int\n");
    EXPECT_EQ(e.session(chat).phase(), Phase::review);
    EXPECT_EQ(e.session(chat).word(), "stopped");
}

TEST(ChatStore, AClaudeThatIgnoresTheInterruptIsTerminatedFiveSecondsLaterHoweverOftenStopIsAsked) {
    Engine e({"trap-int"});
    const auto chat = e.sendNew("Hi");
    ASSERT_TRUE(e.waitFor("started-1"));
    const auto stopped = Clock::now();
    e.store->perform({Action::Stop{chat}});
    ASSERT_TRUE(e.waitFor("signals-1"));
    // Stopping already: a second stop asks nothing more (no second interrupt, no new grace).
    const int told = e.changes;
    e.store->perform({Action::Stop{chat}});
    EXPECT_EQ(e.changes, told);
    EXPECT_TRUE(e.session(chat).stopRequested());
    ASSERT_TRUE(e.finished(chat, 15000));
    const double waited = std::chrono::duration<double>(Clock::now() - stopped).count();
    EXPECT_GE(waited, 5.0);
    EXPECT_LT(waited, 8.0);
    EXPECT_EQ(e.recorded("signals-1"), "int\nterm\n");
    EXPECT_EQ(e.session(chat).word(), "stopped");
    EXPECT_FALSE(e.saved().entries[0].run);
}

TEST(ChatStore, AClaudeThatIgnoresTheTerminateTooIsKilledFiveSecondsLaterAndTheTurnEndsStopped) {
    Engine e({"trap-both"});
    const auto chat = e.sendNew("Hi");
    ASSERT_TRUE(e.waitFor("started-1"));
    const auto stopped = Clock::now();
    e.store->perform({Action::Stop{chat}});
    ASSERT_TRUE(e.finished(chat, 20000));
    const double waited = std::chrono::duration<double>(Clock::now() - stopped).count();
    ASSERT_TRUE(runUntil([&] { return !e.recorded("child-1").empty(); }));
    EXPECT_GE(waited, 10.0);
    EXPECT_LT(waited, 14.0);
    EXPECT_EQ(e.recorded("signals-1"), "int\nterm\n");
    EXPECT_EQ(e.session(chat).word(), "stopped");
    EXPECT_FALSE(e.saved().entries[0].run);
    const int child = std::atoi(e.recorded("child-1").c_str());
    ASSERT_GT(child, 1);
    EXPECT_TRUE(runUntil([&] {
        const std::string stat = readFile("/proc/" + std::to_string(child) + "/stat");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    })) << "what claude started is left running";
}

// Quit mid-turn with a claude that ignores SIGTERM: the next start sends it SIGTERM and, five
// seconds later, kills its process group; nothing of the turn outlives the restart.
TEST(ChatStore, ALeftOverClaudeThatIgnoresTheTerminateIsKilledAtTheNextStart) {
    Engine e({"trap-both"});
    e.sendNew("Hi");
    ASSERT_TRUE(e.waitFor("started-1"));
    ASSERT_TRUE(runUntil([&] { return !e.recorded("child-1").empty(); }));
    const int pid = std::atoi(e.recorded("pid-1").c_str());
    const int child = std::atoi(e.recorded("child-1").c_str());
    ASSERT_GT(pid, 1);
    ASSERT_GT(child, 1);
    e.store->stopAll();
    ASSERT_TRUE(runUntil([&] { return e.recorded("signals-1") == "term\n"; }));
    e.open();  // the next launch, with the real process table
    const auto gone = [](int p) {
        const std::string stat = readFile("/proc/" + std::to_string(p) + "/stat");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    };
    ASSERT_TRUE(runUntil([&] { return e.recorded("signals-1") == "term\nterm\n"; }));
    EXPECT_FALSE(gone(pid)) << "killed before its grace";
    ASSERT_EQ(e.scheduler.pending(), 1u);
    e.scheduler.advance(ClaudeRunner::interruptGrace);
    ASSERT_TRUE(runUntil([&] { return gone(pid) && gone(child); }, 15000)) << "the left-over claude still runs";
    EXPECT_EQ(e.recorded("signals-1"), "term\nterm\n");
}

// ---- permission requests ----

TEST(ChatStore, AlwaysAllowKeepsTheRulesForTheNextTurnsAndDenyRefuses) {
    Engine e({"permission permission permission"});
    const auto chat = e.sendNew("Run the tests");
    ASSERT_TRUE(runUntil([&] { return e.session(chat).openRequests().size() == 1; }));
    auto s = e.session(chat);
    EXPECT_EQ(s.phase(), Phase::waiting);
    EXPECT_EQ(s.word(), "permission");
    // The request and the tool call that led to it come by two ways: either may be first.
    const ChatSession::PermissionCard* card = nullptr;
    for (const auto& message : s.messages()) {
        if (const auto* found = std::get_if<ChatSession::PermissionCard>(&message.value)) card = found;
    }
    ASSERT_TRUE(card);
    EXPECT_EQ(card->tool, "Bash");
    EXPECT_EQ(card->command, "npm test");
    const std::vector<PermissionHook::Rule> rules{{"Bash", "npm test"}, {"Read", std::nullopt}};
    EXPECT_EQ(card->rules, rules);
    EXPECT_EQ(card->directories, std::vector<std::string>{"/srv/shared"});
    EXPECT_EQ(e.recorded("status-1"), "") << "held until answered";

    e.store->perform({Action::Answer{s.openRequests()[0], Action::Decision::allowAlways}});
    auto index = e.saved();
    EXPECT_EQ(index.entries[0].allowedRules, (std::vector<std::string>{"Bash(npm test)", "Read"}));
    EXPECT_EQ(index.entries[0].addedDirectories, std::vector<std::string>{"/srv/shared"});
    ASSERT_TRUE(e.finished(chat));
    EXPECT_EQ(e.recorded("status-1"), "200");
    EXPECT_EQ(e.recorded("answer-1"), PermissionHook::body(PermissionHook::Decision::allow(rules, {"/srv/shared"})));
    EXPECT_EQ(e.session(chat).lastReply(), "Tests pass.");

    // The next turn is allowed what was granted; granting it again records nothing new.
    e.store->perform({Action::Send{chat, "Once more", {}}});
    ASSERT_TRUE(runUntil([&] { return e.session(chat).openRequests().size() == 1; }));
    EXPECT_TRUE(holdsRun(e.arguments(2),
                         {"--add-dir", "/srv/shared", "--allowedTools", "Bash(npm test)", "--allowedTools", "Read"}));
    const auto before = e.writtenIndex();
    e.store->perform({Action::Answer{e.session(chat).openRequests()[0], Action::Decision::allowAlways}});
    EXPECT_TRUE(pirok::testing::sameFile(before, e.writtenIndex()));
    ASSERT_TRUE(e.finished(chat));
    EXPECT_EQ(e.saved().entries[0].allowedRules, (std::vector<std::string>{"Bash(npm test)", "Read"}));

    e.store->perform({Action::Send{chat, "And again", {}}});
    ASSERT_TRUE(runUntil([&] { return e.session(chat).openRequests().size() == 1; }));
    e.store->perform({Action::Answer{e.session(chat).openRequests()[0], Action::Decision::deny}});
    ASSERT_TRUE(e.finished(chat));
    EXPECT_EQ(e.recorded("status-3"), "200");
    EXPECT_EQ(e.recorded("answer-3"), PermissionHook::body(PermissionHook::Decision::deny(false)));
    EXPECT_EQ(e.session(chat).lastReply(), "Not run.");
}

TEST(ChatStore, ATokenThatNamesNoRunningTurnGets403) {
    Engine e({"stale-token"});
    const auto chat = e.sendNew("Hi");
    ASSERT_TRUE(e.finished(chat));
    EXPECT_EQ(e.recorded("status-1"), "403");
    EXPECT_EQ(e.recorded("answer-1"), LocalAPI::unknownToken().body);
    EXPECT_EQ(e.session(chat).lastReply(), "Refused.");
    // The session is a copy: held here, so that its messages outlive the loop's start.
    const ChatSession session = e.session(chat);
    for (const auto& message : session.messages()) {
        EXPECT_FALSE(std::holds_alternative<ChatSession::PermissionCard>(message.value));
    }
    // The turn's own token, once the turn has ended: unknown too, not a denial.
    const auto token = e.recorded("token-1");
    ASSERT_TRUE(uuid::isText(token.substr(0, 36)));
    const int changes = e.changes;
    const auto [status, body] = post(e.url(), token.substr(0, 36), permissionRequest);
    EXPECT_EQ(status, "403");
    EXPECT_EQ(body, LocalAPI::unknownToken().body);
    EXPECT_EQ(e.changes, changes);
}

// The store's side of held requests, against a desk of the test's own.
TEST(ChatStore, HeldRequestsBecomeCardsAndAreAnsweredStoppedOrAbandoned) {
    Engine e({"wait trap-int", true, false});
    const auto chat = e.sendNew("Hi");
    ASSERT_TRUE(e.waitFor("started-1"));
    const std::string token = nlohmann::json::parse(
        readFile(e.settingsOf(1)))["hooks"]["PermissionRequest"][0]["hooks"][0]["headers"]["X-Pirok-Permission"];
    const auto request = [&](const std::string& id, std::optional<std::string> withToken) {
        PermissionHook::Request r;
        r.id = id;
        r.token = std::move(withToken);
        r.tool = "Bash";
        r.command = "make";
        return r;
    };
    e.store->permissionAsked(request("r0", std::nullopt));
    e.store->permissionAsked(request("r1", token));
    e.store->permissionAsked(request("r2", token));
    e.store->permissionAsked(request("r1", token));  // a second request under a held id
    ASSERT_EQ(e.desk.answers.size(), 2u);
    EXPECT_EQ(e.desk.answers[0], std::make_pair(std::string("r0"), LocalAPI::unknownToken()));
    EXPECT_EQ(e.desk.answers[1], std::make_pair(std::string("r1"), okBody(PermissionHook::Decision::deny(false))));
    EXPECT_EQ(e.session(chat).openRequests(), (std::vector<std::string>{"r1", "r2"}));

    // Answering the first leaves the chat waiting for the second; its caller leaving ends that.
    e.store->perform({Action::Answer{"r1", Action::Decision::allow}});
    EXPECT_EQ(e.desk.answers.back(), std::make_pair(std::string("r1"), okBody(PermissionHook::Decision::allow())));
    EXPECT_EQ(e.session(chat).phase(), Phase::waiting);
    const int changes = e.changes;
    e.store->permissionAbandoned("r2");
    EXPECT_EQ(e.changes, changes + 1);
    EXPECT_EQ(e.session(chat).phase(), Phase::working);
    EXPECT_EQ(e.session(chat).word(), "answer");
    e.store->permissionAbandoned("r2");  // no longer held
    EXPECT_EQ(e.changes, changes + 1);
    const auto answered = e.desk.answers.size();
    e.store->perform({Action::Answer{"r2", Action::Decision::allow}});
    e.store->perform({Action::Answer{"r1", Action::Decision::deny}});  // already answered
    EXPECT_EQ(e.desk.answers.size(), answered);
    e.let("go-1");
    ASSERT_TRUE(e.finished(chat));
    e.store->permissionAsked(request("r3", token));  // the turn has ended
    EXPECT_EQ(e.desk.answers.back(), std::make_pair(std::string("r3"), LocalAPI::unknownToken()));

    // Stop with an open card: the card's request is denied with interrupt before claude is
    // interrupted; a request while the stop is under way is denied with interrupt as well.
    e.store->perform({Action::Send{chat, "Again", {}}});
    ASSERT_TRUE(e.waitFor("started-2"));
    const std::string second = nlohmann::json::parse(
        readFile(e.settingsOf(2)))["hooks"]["PermissionRequest"][0]["hooks"][0]["headers"]["X-Pirok-Permission"];
    EXPECT_NE(second, token);
    e.store->permissionAsked(request("r4", second));
    e.store->perform({Action::Stop{chat}});
    EXPECT_EQ(e.desk.answers.back(), std::make_pair(std::string("r4"), okBody(PermissionHook::Decision::deny(true))));
    e.store->permissionAsked(request("r5", second));
    EXPECT_EQ(e.desk.answers.back(), std::make_pair(std::string("r5"), okBody(PermissionHook::Decision::deny(true))));
    const auto cards = e.session(chat).messages().size();
    e.store->permissionAbandoned("r4");  // its entry went with the stop
    EXPECT_EQ(e.session(chat).messages().size(), cards);
    ASSERT_TRUE(e.waitFor("signals-2"));
    e.store->stopAll();
}

TEST(ChatStore, WithoutADeskCardsAreStillMadeAndClosed) {
    Engine e({"wait", true, false});
    const auto chat = e.sendNew("Hi");
    ASSERT_TRUE(e.waitFor("started-1"));
    const std::string token = nlohmann::json::parse(
        readFile(e.settingsOf(1)))["hooks"]["PermissionRequest"][0]["hooks"][0]["headers"]["X-Pirok-Permission"];
    e.store->setPermissions(nullptr);
    PermissionHook::Request r;
    r.id = "r1";
    r.token = token;
    r.tool = "Read";
    r.rules = {{"Read", std::nullopt}};
    e.store->permissionAsked(r);
    ASSERT_EQ(e.session(chat).openRequests().size(), 1u);
    e.store->perform({Action::Answer{"r1", Action::Decision::allowAlways}});
    EXPECT_TRUE(e.session(chat).openRequests().empty());
    EXPECT_EQ(e.saved().entries[0].allowedRules, std::vector<std::string>{"Read"});
    EXPECT_TRUE(e.desk.answers.empty());
    e.let("go-1");
    ASSERT_TRUE(e.finished(chat));
}

// ---- the index ----

TEST(ChatStore, TheIndexIsPrivateAndItsRootMadeWhenMissing) {
    Engine e({"", true, false, {{"PIROK_CLAUDE", "/nonexistent/claude"}}});
    EXPECT_FALSE(fs::exists(e.dir / "data"));
    const auto chat = e.sendNew("Hi");
    ASSERT_TRUE(e.finished(chat));
    e.store->flush();
    EXPECT_EQ(modeOf(e.dir / "data"), 0700);
    EXPECT_EQ(modeOf(e.indexFile()), 0600);
    EXPECT_EQ(pirok::testing::names(e.dir / "data"), (std::set<std::string>{"chats.json"})) << "no temporary file left";
    const auto written = readFile(e.indexFile());
    EXPECT_EQ(written, *e.store->index().encoded());

    // A root that cannot be made: the line, and the index kept for the next save.
    Engine blocked({"", true, false, {{"PIROK_CLAUDE", "/nonexistent/claude"}}});
    std::ofstream(blocked.dir / "data") << "in the way";
    std::string log;
    {
        pirok::testing::StandardErrorCapture capture;
        blocked.sendNew("Hi");
        blocked.store->flush();
        log = capture.text();
    }
    EXPECT_NE(log.find("Pirok: chat index not written (" + (blocked.dir / "data").string() + ": File exists)"),
              std::string::npos)
        << log;
    fs::remove(blocked.dir / "data");
    const auto second = blocked.sendNew("Two");
    ASSERT_TRUE(blocked.finished(second));
    EXPECT_EQ(blocked.saved().entries.size(), 2u);
}

namespace {

ChatIndex::Entry entryOf(const std::string& id, Date at, std::optional<ChatIndex::Run> run,
                         std::optional<Phase> unseen = std::nullopt) {
    ChatIndex::Entry e;
    e.id = id;
    e.sessionID = "5b1c0e2a-1111-4222-8333-444455556666";
    e.title = "Chat " + id.substr(0, 4);
    e.folder = "/w";
    e.createdAt = at - 100;
    e.lastActivity = at;
    e.run = run;
    e.started = true;
    e.unseen = unseen;
    e.permissionMode = "default";
    return e;
}

void writeIndex(const fs::path& file, const ChatIndex& index) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << *index.encoded();
}

}  // namespace

// A damaged chats.json (cut short, a NUL byte inside, not JSON, JSON of another shape, not
// readable at all) is moved aside whole, under a name that says what it is and when it was found;
// the chats made from then on are saved in a new chats.json and come back at the next start.
TEST(ChatStore, ADamagedIndexIsKeptWholeAsideAndTheNewChatsAreSavedInItsPlace) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& file)> make;
        std::string reason;
        ChatIndex::DecodeError error;
    };
    using Damage = ChatIndex::DecodeError::Damage;
    ChatIndex earlier;
    earlier.entries.push_back(entryOf("E0000000-0000-4000-8000-000000000000", Date(1767600000), std::nullopt));
    earlier.entries.push_back(entryOf("E1000000-0000-4000-8000-000000000000", Date(1767600000), std::nullopt));
    const std::string whole = *earlier.encoded();
    const auto write = [](std::string bytes) {
        return [bytes](const fs::path& file) { std::ofstream(file, std::ios::binary) << bytes; };
    };
    std::string nul = whole;
    nul[whole.size() / 3] = '\0';
    std::vector<Case> cases = {
        {"cut short", write(whole.substr(0, whole.size() / 2)), "cut short",
         ChatIndex::DecodeError::unreadable(Damage::cutShort)},
        {"a NUL byte", write(nul), "a NUL byte", ChatIndex::DecodeError::unreadable(Damage::nulByte)},
        {"not JSON", write("chats:\n  - one\n"), "not JSON", ChatIndex::DecodeError::unreadable(Damage::notJSON)},
        {"wrong shape", write(R"({"version":1,"chats":[]})"), "wrong types",
         ChatIndex::DecodeError::unreadable(Damage::wrongTypes)},
        {"a folder", [](const fs::path& file) { fs::create_directories(file / "inside"); }, "Is a directory",
         ChatIndex::DecodeError::unreadable(Damage::notRead)},
    };
    if (::geteuid() != 0) {
        cases.push_back({"mode 000",
                         [&](const fs::path& file) {
                             std::ofstream(file) << whole;
                             ::chmod(file.c_str(), 0);
                         },
                         "Permission denied", ChatIndex::DecodeError::unreadable(Damage::notRead)});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e({"", true, false, {{"PIROK_CLAUDE", "/nonexistent/claude"}}});
        const auto file = e.indexFile();
        fs::create_directories(file.parent_path());
        c.make(file);
        const auto before = pirok::testing::identity(file);
        const bool readable = ::access(file.c_str(), R_OK) == 0 && fs::is_regular_file(file);
        const auto bytes = readable ? readFile(file) : std::string();
        const fs::path kept = file.parent_path() / ("chats.json.unreadable-" + std::string("20260105T100000Z"));
        ASSERT_EQ(kept, file.parent_path() / ChatIndexFile::keptName("chats.json", e.clock));
        std::string log;
        std::string chat;
        {
            pirok::testing::StandardErrorCapture capture;
            e.open();
            chat = e.sendNew("Hi");
            EXPECT_TRUE(e.finished(chat));
            e.store->flush();
            log = capture.text();
        }
        EXPECT_NE(log.find("Pirok: " + file.string() + " not readable (" + c.reason + "), kept as " + kept.string() +
                           "; a new one is begun"),
                  std::string::npos)
            << log;
        EXPECT_FALSE(e.store->indexError());
        EXPECT_EQ(e.store->damagedIndex(), kept);
        // The damaged bytes, where they were moved to, untouched.
        EXPECT_TRUE(pirok::testing::sameFile(before, pirok::testing::identity(kept)));
        if (readable) {
            EXPECT_EQ(readFile(kept), bytes);
        }
        const auto saved = e.saved();
        ASSERT_EQ(saved.entries.size(), 1u);
        EXPECT_EQ(saved.entries[0].id, chat);

        // The next start: the chat is back, the kept file as it was, and nothing more to tell.
        e.open();
        EXPECT_FALSE(e.store->damagedIndex());
        EXPECT_FALSE(e.store->indexError());
        ASSERT_EQ(e.store->index().entries.size(), 1u);
        EXPECT_EQ(e.store->index().entries[0].id, chat);
        EXPECT_TRUE(e.store->provider()[chat]) << "its failed turn on the bar again";
        EXPECT_TRUE(pirok::testing::sameFile(before, pirok::testing::identity(kept)));
        if (readable) {
            EXPECT_EQ(readFile(kept), bytes);
        }
        EXPECT_EQ(pirok::testing::names(file.parent_path()),
                  (std::set<std::string>{"chats.json", kept.filename().string()}));
        if (!readable) ::chmod(kept.c_str(), 0600);
    }
}

// Another damaged file found at a later start goes beside the first, never over it; where the
// damaged file cannot be moved (a data root it may not change), it stays as it is and nothing is
// written over it.
TEST(ChatStore, ADamagedIndexThatCannotBeMovedStaysAsItIsAndAnotherNeverReplacesTheFirst) {
    Engine e({"", true, false, {{"PIROK_CLAUDE", "/nonexistent/claude"}}});
    const auto file = e.indexFile();
    const auto root = file.parent_path();
    fs::create_directories(root);
    std::ofstream(file) << "{";
    e.open();
    const auto first = e.store->damagedIndex();
    ASSERT_TRUE(first);
    std::ofstream(file) << "[";
    {
        pirok::testing::StandardErrorCapture quiet;
        e.open();
    }
    ASSERT_TRUE(e.store->damagedIndex());
    EXPECT_EQ(e.store->damagedIndex()->string(), first->string() + "-1");
    EXPECT_EQ(readFile(*first), "{");
    EXPECT_EQ(readFile(*e.store->damagedIndex()), "[");

    std::ofstream(file) << "{\"version\":1";
    ::chmod(root.c_str(), 0500);
    std::string log;
    {
        pirok::testing::StandardErrorCapture capture;
        {
            const pirok::testing::OrdinaryUser user({e.dir.path()});  // root may change any folder
            e.open();
            e.sendNew("Hi");
            e.store->flush();
        }
        log = capture.text();
    }
    ::chmod(root.c_str(), 0700);
    EXPECT_NE(log.find("Pirok: " + file.string() +
                       " left as it is, not readable (cut short), not moved aside (Permission denied)"),
              std::string::npos)
        << log;
    EXPECT_EQ(e.store->indexError(), ChatIndex::DecodeError::unreadable(ChatIndex::DecodeError::Damage::cutShort));
    EXPECT_EQ(e.store->damagedIndex(), file);
    EXPECT_EQ(readFile(file), "{\"version\":1");
}

// Another version's chats.json is that version's: it stays as it is for the whole run, and
// nothing is written over it.
TEST(ChatStore, AnotherVersionsIndexIsLeftAsItIs) {
    Engine e({"", true, false, {{"PIROK_CLAUDE", "/nonexistent/claude"}}});
    const auto file = e.indexFile();
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({"version":2,"chats":[]})";
    const auto before = pirok::testing::identity(file);
    std::string log;
    {
        pirok::testing::StandardErrorCapture capture;
        e.open();
        const auto chat = e.sendNew("Hi");
        EXPECT_TRUE(e.finished(chat));
        log = capture.text();
    }
    EXPECT_EQ(e.store->indexError(), ChatIndex::DecodeError::unsupportedVersion(2));
    EXPECT_FALSE(e.store->damagedIndex());
    EXPECT_EQ(pirok::testing::occurrences(log, "left as it is"), 1u) << log;
    EXPECT_NE(log.find("Pirok: " + file.string() + " left as it is, not readable (unsupportedVersion(2))"),
              std::string::npos)
        << log;
    e.store->flush();
    EXPECT_TRUE(pirok::testing::sameFile(before, pirok::testing::identity(file)));
    EXPECT_EQ(readFile(file), R"({"version":2,"chats":[]})");
    EXPECT_EQ(pirok::testing::names(file.parent_path()), (std::set<std::string>{"chats.json"}));
    EXPECT_EQ(e.store->provider().chats().size(), 1u) << "chats still run in this run";
}

TEST(ChatStore, LoadMarksTheRecordedRunsInterruptedAndTerminatesOnlyTheSameLiveProcess) {
    const Date at(1767600000);
    pirok::testing::FakePlatform platform(Date(1767607200));
    const std::int32_t own = ::getpid();
    const std::int32_t live = 4242, reused = 4343;
    for (const auto pid : {0, -1, 1, own, live, reused}) platform.spawn(pid, at);
    platform.spawn(reused, at + 600);  // another process under the recorded pid
    const std::vector<std::pair<std::string, std::int32_t>> runs = {
        {"A0000000-0000-4000-8000-000000000000", 0},    {"A1000000-0000-4000-8000-000000000000", -1},
        {"A2000000-0000-4000-8000-000000000000", 1},    {"A3000000-0000-4000-8000-000000000000", own},
        {"A4000000-0000-4000-8000-000000000000", live}, {"A5000000-0000-4000-8000-000000000000", reused},
    };
    ChatIndex index;
    for (const auto& [id, pid] : runs) index.entries.push_back(entryOf(id, at, ChatIndex::Run{pid, at}));
    index.entries.push_back(entryOf("B0000000-0000-4000-8000-000000000000", at, std::nullopt, Phase::review));
    index.entries.push_back(entryOf("C0000000-0000-4000-8000-000000000000", at, std::nullopt));

    Engine e({"", true, false, {}, platform.platform(), true});
    writeIndex(e.indexFile(), index);
    e.open();
    EXPECT_EQ(e.signalled, (std::vector<std::pair<std::int32_t, int>>{{live, SIGTERM}}));
    EXPECT_EQ(e.changes, 0) << "a load tells nobody";
    for (const auto& [id, pid] : runs) {
        const auto s = e.store->provider()[id];
        ASSERT_TRUE(s) << pid;
        EXPECT_EQ(s->phase(), Phase::failed);
        EXPECT_EQ(s->failure(), ChatSession::Failure::interrupted());
        EXPECT_EQ(s->since(), at);
        EXPECT_FALSE(s->isRunning());
        EXPECT_TRUE(s->signal(platform.now())) << "on the bar, unseen";
    }
    const auto unseen = e.store->provider()["B0000000-0000-4000-8000-000000000000"];
    ASSERT_TRUE(unseen);
    EXPECT_EQ(unseen->phase(), Phase::review);
    EXPECT_FALSE(e.store->provider()["C0000000-0000-4000-8000-000000000000"]);
    const auto saved = e.saved();
    ASSERT_EQ(saved.entries.size(), runs.size() + 2);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_FALSE(saved.entries[i].run);
        EXPECT_EQ(saved.entries[i].unseen, Phase::failed);
    }
    EXPECT_EQ(saved.entries[runs.size()], index.entries[runs.size()]);

    // Nothing interrupted: the load writes nothing.
    Engine quiet({"", true, false, {}, platform.platform(), true});
    ChatIndex calm;
    calm.entries.push_back(entryOf("B0000000-0000-4000-8000-000000000000", at, std::nullopt, Phase::review));
    writeIndex(quiet.indexFile(), calm);
    const auto before = pirok::testing::identity(quiet.indexFile());
    quiet.open();
    EXPECT_TRUE(pirok::testing::sameFile(before, quiet.writtenIndex()));
    EXPECT_EQ(quiet.store->provider()["B0000000-0000-4000-8000-000000000000"]->phase(), Phase::review);
    EXPECT_TRUE(quiet.signalled.empty());
}

// Quit in the middle of a turn, then start again: the chat comes back interrupted and unseen,
// and the claude still running from before is terminated.
// A run of the application killed mid-turn leaves its turn's settings file (its token dead); the
// next start removes such files, yet keeps one that a living claude was started with (of
// another instance sharing the folder) and anything that is not a turn file.
// ---- the index's file, read and written beside the main thread ----

namespace {

// An index of `count` chats a while back, numbered in their ids.
ChatIndex manyChats(int count, Date at) {
    ChatIndex index;
    for (int i = 0; i < count; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "%08X-0000-4000-8000-000000000000", i);
        index.entries.push_back(entryOf(id, at, std::nullopt));
    }
    return index;
}

}  // namespace

// The store is made before its index is read; what changes meanwhile is neither written over
// the file nor lost when the file comes in. A file that is no index is kept aside as it is.
TEST(ChatStore, AChangeMadeWhileTheIndexIsReadSurvivesTheRead) {
    struct Case {
        std::string name;
        std::optional<ChatIndex> index;  // none: bytes that are no index
    };
    const Date at(1767600000);
    const std::vector<Case> cases = {{"2 000 chats", manyChats(2000, at)}, {"not JSON", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e({"", true, false, {{"PIROK_CLAUDE", "/nonexistent/claude"}}});
        fs::create_directories(e.indexFile().parent_path());
        std::ofstream(e.indexFile()) << (c.index ? *c.index->encoded() : std::string("{"));
        const auto before = e.writtenIndex();
        const auto bytes = readFile(e.indexFile());
        {
            pirok::testing::StandardErrorCapture quiet;
            e.open(true);
            // Taken in on the main thread only: nothing of it is here before the loop turns.
            EXPECT_FALSE(e.store->indexLoaded());
            EXPECT_TRUE(e.store->history().empty());
            const auto chat = e.sendNew("Made while the index is read");
            e.store->flush();
            // Nothing is written meanwhile: the file is as it was, or, damaged, already moved
            // aside by the reading thread with nothing in its place yet.
            struct stat now {};
            const bool there = ::stat(e.indexFile().c_str(), &now) == 0;
            if (c.index || there) {
                EXPECT_TRUE(there && pirok::testing::sameFile(before, {now.st_ino, now.st_mtim}));
            }
            const int told = e.changes;
            ASSERT_TRUE(runUntil([&] { return e.store->indexLoaded(); }));
            EXPECT_GT(e.changes, told) << "the index's arrival is told";
            ASSERT_TRUE(e.finished(chat));
            e.store->flush();
            if (!c.index) {
                // Kept aside as it was; the chat made meanwhile is in the new file.
                ASSERT_TRUE(e.store->damagedIndex());
                EXPECT_EQ(readFile(*e.store->damagedIndex()), bytes);
                EXPECT_TRUE(pirok::testing::sameFile(before, pirok::testing::identity(*e.store->damagedIndex())));
                ASSERT_EQ(e.saved().entries.size(), 1u);
                EXPECT_EQ(e.saved().entries[0].id, chat);
                continue;
            }
            auto expected = c.index->entries;
            const auto held = e.store->index();
            expected.push_back(*std::find_if(held.entries.begin(), held.entries.end(),
                                             [&](const auto& entry) { return entry.id == chat; }));
            EXPECT_EQ(e.store->index().entries, expected);
            EXPECT_EQ(e.saved().entries, expected);
            EXPECT_EQ(e.store->history().size(), 2000u) << "the failed new chat is on the bar";
        }
    }
}

// Saves reach the disk in the order made, the last one last; a quit right after a change, also
// one made while the index was still read, leaves it on the disk.
TEST(ChatStore, SavesAreWrittenInOrderAndAQuitWritesTheLastOne) {
    const Date at(1767600000);
    const auto index = manyChats(2000, at);
    Engine e({"", true, false, {{"PIROK_CLAUDE", "/nonexistent/claude"}}});
    writeIndex(e.indexFile(), index);
    e.open();
    for (int i = 0; i < 50; ++i) e.store->setPinned(index.entries[static_cast<std::size_t>(i)].id, i % 2 == 0);
    e.store->setPinned(index.entries[1].id, true);
    EXPECT_EQ(e.saved(), e.store->index());
    EXPECT_TRUE(e.saved().entries[1].pinned);
    // A smaller index leaves nothing of the bigger one behind, one of the same size takes all
    // that changed.
    e.store->remove(index.entries[100].id);
    ASSERT_EQ(e.store->index().entries.size(), 1999u);
    EXPECT_EQ(e.saved(), e.store->index());
    e.store->setPinned(index.entries[3].id, true);
    EXPECT_EQ(e.saved(), e.store->index());

    e.store->setPinned(index.entries[1].id, false);
    e.store.reset();
    EXPECT_FALSE(e.saved().entries[1].pinned) << "the quit wrote the last change";

    e.open(true);
    const auto chat = e.sendNew("Right before the quit");
    e.store.reset();
    const auto saved = e.saved();
    ASSERT_EQ(saved.entries.size(), 2000u);
    EXPECT_EQ(saved.entries.back().id, chat);
    EXPECT_FALSE(saved.entries[1].pinned);
}

// After many changes of every kind (pins, modes, new chats, removals that take most of the
// index away) a save writes the index as changed: the entries of the file in their order but
// those removed, then the new ones in the order made. A store that reads it writes it again as
// it is.
TEST(ChatStore, ASaveAfterManyChangesWritesTheIndexAsChanged) {
    ChatIndex model = manyChats(700, Date(1767600000));
    Engine e({"", true, false, {{"PIROK_CLAUDE", "/nonexistent/claude"}}});
    writeIndex(e.indexFile(), model);
    e.open();
    std::mt19937 random(7);
    std::vector<std::string> made;
    for (int step = 0; step < 1000; ++step) {
        if (step % 100 == 50) made.push_back(e.sendNew("Made at step " + std::to_string(step)));
        auto at = model.entries.begin() + static_cast<std::ptrdiff_t>(random() % model.entries.size());
        const unsigned removeOutOf4 = step < 600 ? 1 : 3;
        if (random() % 4 < removeOutOf4) {
            e.store->remove(at->id);
            model.entries.erase(at);
        } else if (random() % 2 == 0) {
            const bool pinned = random() % 2 == 0;
            e.store->setPinned(at->id, pinned);
            at->pinned = pinned;
        } else {
            ASSERT_TRUE(e.store->open(at->id));
            const auto mode = e.session(at->id).mode == PermissionMode::auto_ ? PermissionMode::ask
                                                                              : PermissionMode::auto_;
            e.store->setMode(at->id, mode);
            at->permissionMode = std::string(rawValue(mode));
        }
    }
    ASSERT_LT(model.entries.size(), 300u);
    for (const auto& chat : made) {
        ASSERT_TRUE(e.finished(chat));
        model.entries.push_back(*e.store->entries().find(chat));
    }
    const auto written = e.writtenIndex();
    EXPECT_EQ(readFile(e.indexFile()), *model.encoded());

    e.open();
    const auto& first = model.entries.front();
    e.store->setPinned(first.id, !first.pinned);
    e.store->setPinned(first.id, first.pinned);
    EXPECT_FALSE(pirok::testing::sameFile(e.writtenIndex(), written)) << "written again";
    EXPECT_EQ(readFile(e.indexFile()), *model.encoded());

    // Cleared, the history leaves the pinned chats and those on the bar (the new ones, failed).
    e.store->clearHistory();
    std::erase_if(model.entries, [&](const ChatIndex::Entry& entry) {
        return !entry.pinned && std::find(made.begin(), made.end(), entry.id) == made.end();
    });
    ASSERT_GT(model.entries.size(), made.size());
    e.writtenIndex();
    EXPECT_EQ(readFile(e.indexFile()), *model.encoded());
}

// A file can hold an id twice (written by hand): both entries stay in it, the first is the one
// a change reaches, and removing the chat takes both.
TEST(ChatStore, AnIdTheIndexHoldsTwiceStaysTwiceUntilTheChatIsRemoved) {
    ChatIndex index = manyChats(3, Date(1767600000));
    auto again = index.entries[0];
    again.title = "The same id again";
    index.entries.push_back(again);
    Engine e({"", true, false, {{"PIROK_CLAUDE", "/nonexistent/claude"}}});
    writeIndex(e.indexFile(), index);
    e.open();
    const std::string id = index.entries[0].id;
    e.store->setPinned(id, true);
    index.entries[0].pinned = true;
    e.writtenIndex();
    EXPECT_EQ(readFile(e.indexFile()), *index.encoded());
    e.store->remove(id);
    e.writtenIndex();
    EXPECT_EQ(readFile(e.indexFile()), *ChatIndex({index.entries[1], index.entries[2]}).encoded());
    EXPECT_EQ(e.store->entries().find(id), nullptr);
}

// A save writes the entries as they were when it was asked for, whatever changes after it; the
// newest of those waiting is written, the older dropped.
TEST(ChatStore, ASaveWritesTheEntriesAsTheyWereWhenItWasAskedFor) {
    pirok::testing::TempDir dir;
    std::promise<void> open;
    const auto gate = open.get_future().share();
    // The file's thread reads first: held there, it writes nothing until the changes are made.
    ChatIndexFile file(dir.path(), "chats.json", [gate] { gate.wait(); });
    const auto entries = ChatIndex::shared(manyChats(4, Date(1767600000)).entries);
    file.write(ChatIndexEntries({entries[0]}).list());
    ChatIndexEntries list(ChatIndex::SharedEntries(entries.begin(), entries.begin() + 3));
    file.write(list.list());
    const auto expected = ChatIndex::encoded(list.shared()).value();
    // The store's way to change an entry: a changed copy in its place; and one more.
    auto changed = std::make_shared<ChatIndex::Entry>(*entries[1]);
    changed->title = "Changed after the save";
    changed->pinned = !changed->pinned;
    list.put(changed);
    list.put(entries[3]);
    list.erase(entries[0]->id);
    open.set_value();
    (void)file.takeRead();
    file.flush();
    EXPECT_EQ(readFile(dir / "chats.json"), expected);
}

TEST(ChatStore, AtStartTheTurnFilesNoLivingRunWasStartedWithAreRemoved) {
    Engine e;
    const fs::path folder = e.dir / "run" / "pirok-turns";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const fs::path left = folder / "turn-Ab3dE6gH9jK1.json", held = folder / "turn-Zy8xW7vU6tS5.json",
                   heldInOne = folder / "turn-Qw2eR4tY6uI8.json", other = folder / "notes.txt";
    for (const auto& file : {left, held, heldInOne, other}) std::ofstream(file) << "{\"token\":\"dead\"}";
    // Living processes named with the file after --settings, as claude is, or in one argument
    // after --settings=. Each waits on its input, which stays open until it is killed, with no
    // child of its own to outlive it.
    QProcess living, livingInOne;
    living.start("/bin/sh", {"-c", "read line", "claude", "--settings", QString::fromStdString(held.string())});
    livingInOne.start("/bin/sh",
                      {"-c", "read line", "claude", QString::fromStdString("--settings=" + heldInOne.string())});
    ASSERT_TRUE(living.waitForStarted());
    ASSERT_TRUE(livingInOne.waitForStarted());

    e.open();
    EXPECT_FALSE(fs::exists(left)) << "left by a run that is gone";
    EXPECT_TRUE(fs::exists(held)) << "a living claude was started with it";
    EXPECT_TRUE(fs::exists(heldInOne)) << "a living claude was started with --settings=PATH";
    EXPECT_TRUE(fs::exists(other));
    for (QProcess* process : {&living, &livingInOne}) {
        process->kill();
        process->waitForFinished();
    }

    e.open();
    EXPECT_FALSE(fs::exists(held));
    EXPECT_FALSE(fs::exists(heldInOne));
}

TEST(ChatStore, ARelaunchAfterAQuitMidTurnInterruptsTheChatAndEndsTheLeftOverClaude) {
    Engine e({"trap-term"});
    const auto chat = e.sendNew("Hi");
    ASSERT_TRUE(e.waitFor("started-1"));
    const int pid = std::atoi(e.recorded("pid-1").c_str());
    const auto settings = e.settingsOf(1);
    e.store->stopAll();
    ASSERT_TRUE(runUntil([&] { return e.recorded("signals-1") == "term\n"; }));
    pirok::testing::drainEvents(200);
    EXPECT_TRUE(e.session(chat).isRunning()) << "no exit is handled after stopAll";
    EXPECT_FALSE(fs::exists(settings));
    const auto recorded = e.saved();
    ASSERT_TRUE(recorded.entries[0].run);
    EXPECT_EQ(recorded.entries[0].run->pid, pid);

    e.clock = e.clock + 3600;
    e.open();  // the next launch, with the real process table
    ASSERT_TRUE(runUntil([&] { return e.recorded("signals-1") == "term\nterm\n"; }));
    const auto s = e.store->provider()[chat];
    ASSERT_TRUE(s);
    EXPECT_EQ(s->failure(), ChatSession::Failure::interrupted());
    EXPECT_EQ(s->word(), "pirok/interrupted");
    EXPECT_TRUE(s->signal(e.clock));
    EXPECT_FALSE(e.saved().entries[0].run);
    EXPECT_EQ(e.saved().entries[0].unseen, Phase::failed);
}

namespace {

// A process that has ended, as it was known while it ran.
leftRuns::Process endedProcess() {
    QProcess process;
    process.start("/bin/sleep", {"60"});
    EXPECT_TRUE(process.waitForStarted());
    const auto pid = static_cast<pid_t>(process.processId());
    const auto stat = procfs::readStat(pid);
    process.kill();
    process.waitForFinished();
    return {pid, stat ? stat->startTicks : 1};
}

// A stand-in claude started with the settings file of that name in its environment, with a
// child that carries the same.
struct LeftClaude {
    QProcess shell;
    explicit LeftClaude(const std::string& turn) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString(leftRuns::variable.data()), QString::fromStdString(turn));
        shell.setProcessEnvironment(environment);
        shell.start("/bin/sh", {"-c", "sleep 60 & wait"});
        EXPECT_TRUE(shell.waitForStarted());
        EXPECT_TRUE(runUntil([&] { return child() > 0; }));
    }
    ~LeftClaude() {
        if (const pid_t c = child(); c > 0) ::kill(c, SIGKILL);
        shell.kill();
        shell.waitForFinished();
    }
    pid_t pid() const { return static_cast<pid_t>(shell.processId()); }
    pid_t child() const {
        const auto text = readFile("/proc/" + std::to_string(pid()) + "/task/" + std::to_string(pid()) + "/children");
        return static_cast<pid_t>(std::atoi(text.c_str()));
    }
};

}  // namespace

// This process killed before it recorded a run: at the next start the claude of a turn whose
// owner no longer runs is found by the settings file's name in its environment and ended
// (SIGTERM, then SIGKILL to its group a grace later while it is still that process), and only
// it: not what it started, not the claude of an owner that still runs. The files of gone owners
// go; the others stay.
TEST(ChatStore, AtStartTheClaudeOfATurnWhoseOwnerIsGoneIsEndedAndOnlyIt) {
    Engine e({.recordSignals = true});
    const fs::path folder = e.dir / "run" / "pirok-turns";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const auto gone = endedProcess();
    const std::string goneOwner = "turn-" + std::to_string(gone.pid) + "." + std::to_string(gone.startTicks) + "-";
    const std::string stays = goneOwner + "Ab3dE6gH9jK1.json", ends = goneOwner + "Qw2eR4tY6uI8.json",
                      living = leftRuns::filePrefix() + "Zy8xW7vU6tS5.json";
    for (const auto& name : {stays, ends, living}) std::ofstream(folder / name) << "{\"token\":\"dead\"}";
    LeftClaude left(stays), leftToEnd(ends), ofALivingOwner(living);

    e.signalled.clear();
    e.open();
    std::vector<std::pair<std::int32_t, int>> expected{{left.pid(), SIGTERM}, {leftToEnd.pid(), SIGTERM}};
    auto signalled = e.signalled;
    std::sort(signalled.begin(), signalled.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(signalled, expected);
    EXPECT_FALSE(fs::exists(folder / stays));
    EXPECT_FALSE(fs::exists(folder / ends));
    EXPECT_TRUE(fs::exists(folder / living)) << "its owner runs";

    // One of them ends by itself meanwhile; the other is still the very process found.
    leftToEnd.shell.kill();
    leftToEnd.shell.waitForFinished();
    e.signalled.clear();
    e.scheduler.advance(ClaudeRunner::interruptGrace);
    EXPECT_EQ(e.signalled, (std::vector<std::pair<std::int32_t, int>>{{-left.pid(), SIGKILL}}));
}

// A kill while the index was written leaves its temporary file; a kill before a new chat's first
// save leaves its empty workspace. The next start removes both, and nothing else: no file of
// another name, no workspace the index names, none with files in it, none named otherwise.
TEST(ChatStore, AtStartCutWritesAndTheEmptyWorkspacesOfUnrecordedChatsAreRemoved) {
    Engine e;
    const fs::path data = e.dir / "data", chats = data / "chats";
    const std::string named = "A0000000-0000-4000-8000-00000000000A", unnamed = "B0000000-0000-4000-8000-00000000000B",
                      full = "C0000000-0000-4000-8000-00000000000C",
                      namedInLowerCase = "E0000000-0000-4000-8000-00000000000E";
    ChatIndex index;
    index.entries.push_back(entryOf(named, Date(1767600000), std::nullopt));
    index.entries.push_back(entryOf("e0000000-0000-4000-8000-00000000000e", Date(1767600000), std::nullopt));
    writeIndex(e.indexFile(), index);
    const std::string cut = ".chats.json.0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.tmp";
    const std::vector<std::string> kept{".chats.json.notauuid.tmp",
                                        ".other.json.0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.tmp",
                                        "chats.json.0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.tmp"};
    for (const auto& name : kept) std::ofstream(data / name) << "x";
    std::ofstream(data / cut) << "{\"entries\": [";
    for (const auto& id : {named, unnamed, full, namedInLowerCase, std::string("b0000000-0000-4000-8000-00000000000d"),
                           std::string("notes")}) {
        fs::create_directories(chats / id);
    }
    std::ofstream(chats / full / "made.txt") << "kept";
    // Changed after the start, as the workspace of a chat this run made while the index was read.
    const std::string madeNow = "F0000000-0000-4000-8000-00000000000F";
    fs::create_directories(chats / madeNow);
    ASSERT_TRUE(pirok::testing::setModificationDate(chats / madeNow, Platform::systemNow().secondsSince1970 + 3600));

    e.open();
    e.store->flush();
    EXPECT_FALSE(fs::exists(data / cut));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(data / name)) << name;
    EXPECT_FALSE(fs::exists(chats / unnamed));
    for (const auto& id : {named, full, namedInLowerCase, madeNow, std::string("b0000000-0000-4000-8000-00000000000d"),
                           std::string("notes")}) {
        EXPECT_TRUE(fs::is_directory(chats / id)) << id;
    }
    EXPECT_EQ(readFile(chats / full / "made.txt"), "kept");
    EXPECT_EQ(e.store->index().entries.size(), 2u);

    // Beside an index of another version nothing is known to be nobody's.
    std::ofstream(e.indexFile()) << R"({"entries":[],"version":2})";
    fs::create_directories(chats / unnamed);
    e.open();
    EXPECT_TRUE(fs::is_directory(chats / unnamed));
}
