/*
 * Checks how the application hosting a session is found from the session's pid.
 * SessionHost::resolve reaches the system only through the callbacks of a Probe, and Tree builds
 * one from a made-up process table and records what was asked. The search has two stages: it walks
 * up the parents for a running application, and if there is none it takes the application
 * locations in the ancestors' paths, farthest first, and reports the first accepted one as running
 * or closed. The records matter as much as the results, since they prove the order of the
 * questions and where the search stops.
 */
#include "core/detail/SessionHost.h"

#include <gtest/gtest.h>

#include <map>

using namespace pirok;
using App = SessionHost::App;

namespace {

// A made-up process table with its applications. Application locations follow the rule of
// application bundles: the outermost path component ending in ".app".
struct Tree {
    struct Process {
        std::int32_t parent;
        // Used in the second stage only, to derive the location of an enclosing application.
        std::optional<std::string> path;
        std::optional<App> app;  // a running application that counts as a host
    };
    std::map<std::int32_t, Process> processes;
    // A location missing here is one that does not count as a host, and the search goes on to the
    // next candidate.
    std::map<std::string, SessionHost::Identity> bundles;  // location -> identity (a host)
    std::map<std::string, App> running;                    // identifier -> running instance
    // Mutable, like the two lists below, because probe() and resolve() are const while the
    // look-ups still have to record. It counts the app, path and parent questions, not those about
    // locations. The records add up over several calls until a test clears them.
    mutable int queries = 0;
    mutable std::vector<std::int32_t> examined;
    mutable std::vector<std::string> bundlesAsked;

    // The callbacks hold a pointer to this Tree, so it must outlive the probe and must not be
    // moved meanwhile. They read the tables when called, so later changes to the tables are seen.
    // The shared callback stays unset, and resolve() then treats no process as shared.
    SessionHost::Probe probe() const {
        SessionHost::Probe p;
        p.app = [this](std::int32_t pid) -> std::optional<App> {
            ++queries;
            examined.push_back(pid);
            const auto found = processes.find(pid);
            return found == processes.end() ? std::nullopt : found->second.app;
        };
        p.path = [this](std::int32_t pid) -> std::optional<std::string> {
            ++queries;
            const auto found = processes.find(pid);
            return found == processes.end() ? std::nullopt : found->second.path;
        };
        p.parent = [this](std::int32_t pid) -> std::optional<std::int32_t> {
            ++queries;
            const auto found = processes.find(pid);
            if (found == processes.end()) return std::nullopt;
            return found->second.parent;
        };
        // Builds the path up again one component at a time and returns at the first one ending in
        // ".app". For "/Applications/Editor.app/Contents/Frameworks/Editor Helper.app/..." that is
        // "/Applications/Editor.app", so a nested helper leads to the application around it.
        p.outermostApp = [](const std::string& path) -> std::optional<std::string> {
            std::string built;
            std::size_t start = 0;
            while (start < path.size()) {
                auto slash = path.find('/', start);
                if (slash == std::string::npos) slash = path.size();
                const auto component = path.substr(start, slash - start);
                // A leading slash makes the first component empty. Nothing is added for it, since
                // the next component brings its own slash; otherwise the result would begin with
                // two.
                built += (start == 0 && path.front() == '/') ? "" : "/";
                built += component;
                // At least five characters, so a component that is just ".app" with no name before
                // it does not count.
                if (component.size() >= 5 && component.ends_with(".app")) return built;
                start = slash + 1;
            }
            return std::nullopt;
        };
        p.bundle = [this](const std::string& location) -> std::optional<SessionHost::Identity> {
            bundlesAsked.push_back(location);
            const auto found = bundles.find(location);
            return found == bundles.end() ? std::nullopt : std::optional(found->second);
        };
        p.running = [this](const std::string& id) -> std::optional<App> {
            const auto found = running.find(id);
            return found == running.end() ? std::nullopt : std::optional(found->second);
        };
        return p;
    }

    SessionHost resolve(std::int32_t pid) const { return SessionHost::resolve(pid, probe()); }
};

const App terminal{"org.example.Terminal", "Terminal", 300};
const App editor{"org.example.Editor", "Editor", 900};
const SessionHost::Identity editorIdentity{"org.example.Editor", "Editor"};

// session 500 ← zsh 400 ← login 350 ← terminal 300 ← launchd-like 1
Tree terminalTree() {
    Tree t;
    t.processes = {
        {500, {400, "/opt/node/bin/node", std::nullopt}},
        {400, {350, "/bin/zsh", std::nullopt}},
        {350, {300, "/usr/bin/login", std::nullopt}},
        {300, {1, "/Applications/Terminal.app/Contents/MacOS/Terminal", terminal}},
        {1, {0, "/sbin/launchd", std::nullopt}},
    };
    return t;
}

// session 500 ← shell 400 ← helper inside the editor's nested helper application 380 ← 1
Tree editorTree() {
    // No process here is itself a running host, so the answer has to come from the path of 380.
    // Only the outer Editor.app has an identity, which means that asking for the nested helper's
    // location would find nothing.
    Tree t;
    t.processes = {
        {500, {400, "/opt/node/bin/node", std::nullopt}},
        {400, {380, "/bin/zsh", std::nullopt}},
        {380,
         {1, "/Applications/Editor.app/Contents/Frameworks/Editor Helper.app/Contents/MacOS/Editor Helper",
          std::nullopt}},
        {1, {0, "/sbin/launchd", std::nullopt}},
    };
    t.bundles = {{"/Applications/Editor.app", editorIdentity}};
    return t;
}

}  // namespace

TEST(SessionHost, TheFirstRunningApplicationAmongTheAncestorsHostsTheSession) {
    const auto tree = terminalTree();
    EXPECT_EQ(tree.resolve(500), SessionHost(terminal));
    // The walk stops at the first running application, so process 1 is not examined. With a host
    // found this way, no location is asked about either.
    EXPECT_EQ(tree.examined, (std::vector<std::int32_t>{500, 400, 350, 300}));
    EXPECT_TRUE(tree.bundlesAsked.empty());
}

// The walk starts at the session's process, not at its parent, so 500 wins over the terminal at
// 300.
TEST(SessionHost, TheSessionsOwnProcessCanBeTheHost) {
    auto tree = terminalTree();
    const App itself{"org.example.Agent", "Agent", 500};
    tree.processes[500].app = itself;
    EXPECT_EQ(tree.resolve(500), SessionHost(itself));
}

TEST(SessionHost, TheOuterApplicationOfANestedHelperIsRunningOrClosed) {
    auto tree = editorTree();
    EXPECT_EQ(tree.resolve(500), SessionHost(SessionHost::Closed{"Editor"}));
    EXPECT_EQ(tree.bundlesAsked, (std::vector<std::string>{"/Applications/Editor.app"}));

    // The identity's bundle ID is the key to the running instance. Its pid, 900, is not in the
    // process table, so only this look-up can find it.
    tree.running = {{editor.bundleID, editor}};  // a running instance outside the ancestry
    EXPECT_EQ(tree.resolve(500), SessionHost(editor));
}

// The candidates are tried in the order Far (200), Agentish (300), Near (400), the reverse of the
// walk. The session's own process is left out, although its bundle is known.
TEST(SessionHost, TheFarthestApplicationWinsAndRefusedOnesAreSkipped) {
    Tree tree;
    tree.processes = {
        {500, {400, "/Applications/Own.app/Contents/MacOS/agent", std::nullopt}},  // never searched
        {400, {300, "/Applications/Near.app/Contents/MacOS/near", std::nullopt}},
        {300, {200, "/Applications/Agentish.app/Contents/MacOS/bg", std::nullopt}},
        {200, {1, "/Applications/Far.app/Contents/MacOS/far", std::nullopt}},
    };
    tree.bundles = {
        {"/Applications/Own.app", {"own", "Own"}},
        {"/Applications/Near.app", {"near", "Near"}},
        {"/Applications/Far.app", {"far", "Far"}},
        // Agentish.app does not count as a host (a background or agent application).
    };
    EXPECT_EQ(tree.resolve(500), SessionHost(SessionHost::Closed{"Far"}));
    // Far is accepted at once, so the nearer locations are not asked about.
    EXPECT_EQ(tree.bundlesAsked, (std::vector<std::string>{"/Applications/Far.app"}));

    tree.bundles.erase("/Applications/Far.app");
    // Dropped so that the next comparison sees the questions of the second search alone.
    tree.bundlesAsked.clear();
    EXPECT_EQ(tree.resolve(500), SessionHost(SessionHost::Closed{"Near"}));
    EXPECT_EQ(tree.bundlesAsked, (std::vector<std::string>{"/Applications/Far.app", "/Applications/Agentish.app",
                                                           "/Applications/Near.app"}));

    tree.bundles.erase("/Applications/Near.app");
    // Own.app is still among the bundles at this point, so finding nothing proves that the path of
    // 500 is not considered.
    EXPECT_EQ(tree.resolve(500), SessionHost(SessionHost::NotFound{}));  // the session's own bundle is not used
}

// Codex runs every session's hooks from one app-server daemon that the first Codex started:
// the daemon's ancestry (that first terminal, or process 1 once it quit) names no session's host.
TEST(SessionHost, ASharedDaemonNamesNoHost) {
    // Parent 300 is the running terminal, which an ordinary walk from 600 would return. Parent 1
    // is the case where that terminal has quit.
    for (const std::int32_t parent : {300, 1}) {
        auto tree = terminalTree();
        tree.processes[600] = {parent, "/usr/lib/node_modules/codex/bin/codex", std::nullopt};
        auto probe = tree.probe();
        probe.shared = [](std::int32_t pid) { return pid == 600; };
        EXPECT_EQ(SessionHost::resolve(600, probe), SessionHost(SessionHost::NotFound{})) << parent;
        EXPECT_EQ(SessionHost::resolve(600, SessionHost::memoized(probe)), SessionHost(SessionHost::NotFound{}));
        // Holds for both calls above, the plain and the memoized probe: the shared check comes
        // before the first process is examined.
        EXPECT_TRUE(tree.examined.empty()) << parent;
        // A session's own process is walked as before.
        EXPECT_EQ(SessionHost::resolve(500, probe), SessionHost(terminal));
    }
    struct Case {
        std::vector<std::string> arguments;
        bool shared;
    };
    // Both words must appear after the first argument, in a command line that may begin with an
    // interpreter and a script. Either word alone is not enough.
    const std::vector<Case> cases{
        {{"/usr/bin/codex", "app-server", "--listen", "unix:///tmp/codex.sock", "--managed-daemon"}, true},
        {{"node", "/usr/lib/node_modules/codex/bin/codex.js", "app-server", "--managed-daemon"}, true},
        {{"/usr/bin/codex", "app-server"}, false},  // one session's own server
        {{"/usr/bin/codex", "--managed-daemon"}, false},
        {{"/usr/bin/codex", "resume"}, false},
        {{"app-server", "--managed-daemon"}, false},  // the program's own name is no argument
        {{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionHost::isSharedDaemon(c.arguments), c.shared) << c.arguments.size();
}

// Such pids are refused before the first question, which the query count of zero shows.
TEST(SessionHost, PidsOfOneOrLessAskNothing) {
    const auto tree = terminalTree();
    for (std::int32_t pid : {0, 1, -1, -500}) {
        EXPECT_EQ(tree.resolve(pid), SessionHost(SessionHost::NotFound{})) << pid;
    }
    EXPECT_EQ(tree.queries, 0);
}

// Each process's parent is the next higher pid, so starting at 2 the 64 examined processes are 2
// to 65. Process 66 would be the 65th.
TEST(SessionHost, TheWalkEndsAtSixtyFourProcesses) {
    Tree tree;
    for (std::int32_t pid = 2; pid < 200; ++pid)
        tree.processes[pid] = {pid + 1, "/usr/bin/p" + std::to_string(pid), {}};
    // An application beyond the 64th process is not reached, as a running one or by its path.
    tree.processes[66] = {67, "/Applications/Far.app/x", App{"far", "Far", 66}};
    tree.bundles = {{"/Applications/Far.app", {"far", "Far"}}};
    EXPECT_EQ(tree.resolve(2), SessionHost(SessionHost::NotFound{}));
    EXPECT_EQ(tree.examined.size(), 64u);
    EXPECT_EQ(tree.examined.back(), 65);
    // The 64th process is still examined.
    tree.examined.clear();
    tree.processes[65] = {66, "/usr/bin/p65", App{"near", "Near", 65}};
    EXPECT_EQ(tree.resolve(2), SessionHost(App{"near", "Near", 65}));
}

TEST(SessionHost, TheWalkEndsAtAMissingParentOrAProcessOfItsOwn) {
    Tree tree;
    tree.processes = {
        {500, {400, "/bin/node", std::nullopt}},
        {400, {400, "/Applications/Loop.app/x", std::nullopt}},  // its own parent
    };
    tree.bundles = {{"/Applications/Loop.app", {"loop", "Loop"}}};
    EXPECT_EQ(tree.resolve(500), SessionHost(SessionHost::Closed{"Loop"}));
    EXPECT_EQ(tree.examined, (std::vector<std::int32_t>{500, 400}));

    tree.processes.erase(400);  // the parent has exited: it has no record
    tree.examined.clear();
    EXPECT_EQ(tree.resolve(500), SessionHost(SessionHost::NotFound{}));
    // 400 is examined because 500 names it as parent. It has neither an application, a path nor a
    // parent, so the walk ends there with no candidate.
    EXPECT_EQ(tree.examined, (std::vector<std::int32_t>{500, 400}));
}

// Each look-up in a probe is optional, so resolve() has to cope with unset ones and treat them as
// finding nothing.
TEST(SessionHost, AProbeWithoutLookUpsFindsNothing) {
    EXPECT_EQ(SessionHost::resolve(500, SessionHost::Probe{}), SessionHost(SessionHost::NotFound{}));
}

TEST(SessionHost, Diagnostic) {
    EXPECT_EQ(SessionHost(terminal).diagnostic(), "Terminal (org.example.Terminal)");
    EXPECT_EQ(SessionHost(SessionHost::Closed{"Editor"}).diagnostic(), "Editor (closed)");
    EXPECT_EQ(SessionHost().diagnostic(), "no terminal");
}
