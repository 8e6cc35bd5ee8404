/*
 * Climbs from a process id through its parents and stops at the first one that the probe knows as
 * a running application. Executable paths are gathered on the way and used only if that climb
 * finds none. memoized() wraps a probe so that several walks can share their answers.
 */
#include "core/detail/SessionHost.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace pirok {

namespace {

// Lets the walk treat a missing look-up like one that found nothing. It fits only look-ups that
// return an optional, so the bool look-up `shared` is tested by hand.
template <class F, class... Args>
auto ask(const F& f, Args&&... args) -> decltype(f(std::forward<Args>(args)...)) {
    if (!f) return std::nullopt;
    return f(std::forward<Args>(args)...);
}

}  // namespace

bool SessionHost::isSharedDaemon(const std::vector<std::string>& arguments) {
    const auto has = [&](std::string_view word) {
        // The program's name is skipped, and an empty list is searched from its start because
        // stepping past its end is undefined. An argument must equal the word as a whole.
        return std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), word) != arguments.end();
    };
    return std::all_of(std::begin(sharedDaemonWords), std::end(sharedDaemonWords), has);
}

SessionHost SessionHost::resolve(std::int32_t pid, const Probe& probe) {
    // Whichever terminal started the daemon hosts none of the sessions it serves but its first.
    if (pid > 1 && probe.shared && probe.shared(pid)) return SessionHost(NotFound{});
    std::int32_t current = pid;
    const std::int32_t start = pid;
    int steps = 0;
    std::vector<std::string> paths;
    // With 900 started by 800, 800 by 700 and 700 by 1, all three are asked for an application,
    // but only the paths of 800 and 700 are kept. Process 1 ends the loop, and the path of 700 is
    // then searched first.
    while (current > 1) {
        if (auto app = ask(probe.app, current)) return SessionHost(std::move(*app));
        // The session's own executable is never searched.
        if (current != start) {
            if (auto path = ask(probe.path, current)) paths.push_back(std::move(*path));
        }
        const auto parent = ask(probe.parent, current);
        // A process that is its own parent ends the walk here; a longer loop of parents is ended
        // by maxSteps.
        if (!parent || *parent == current) break;
        ++steps;
        current = *parent;
        if (steps >= maxSteps) break;
    }
    // No running application among the ancestors: the farthest one that belongs to an
    // application decides.
    for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
        const auto appPath = ask(probe.outermostApp, *path);
        if (!appPath) continue;
        const auto identity = ask(probe.bundle, *appPath);
        if (!identity) continue;
        if (auto app = ask(probe.running, identity->bundleID)) return SessionHost(std::move(*app));
        // The first path with an identity settles the answer, even when nearer ancestors are left.
        return SessionHost(Closed{identity->name});
    }
    return SessionHost(NotFound{});
}

std::string SessionHost::diagnostic() const {
    if (const auto* a = app()) return a->name + " (" + a->bundleID + ")";
    if (const auto* c = closed()) return c->name + " (closed)";
    return "no terminal";
}

namespace {

template <class Key, class Value>
std::function<Value(const Key&)> remembering(std::function<Value(Key)> ask) {
    // The map is shared, so copies of the returned function use the same answers. It has no lock,
    // so calls must not overlap across threads.
    auto answers = std::make_shared<std::map<Key, Value>>();
    return [ask = std::move(ask), answers](const Key& key) {
        if (auto it = answers->find(key); it != answers->end()) return it->second;
        Value value = ask ? ask(key) : Value{};
        // Empty and false answers are stored too. Nothing expires, so a process that changes later
        // keeps its first answer.
        answers->emplace(key, value);
        return value;
    };
}

}  // namespace

SessionHost::Probe SessionHost::memoized(Probe probe) {
    Probe out;
    out.app = remembering<std::int32_t, std::optional<App>>(std::move(probe.app));
    out.path = remembering<std::int32_t, std::optional<std::string>>(std::move(probe.path));
    out.parent = remembering<std::int32_t, std::optional<std::int32_t>>(std::move(probe.parent));
    // This wrapper is never an empty function itself, so it has to test the look-up inside it.
    out.outermostApp = remembering<std::string, std::optional<std::string>>(
        [f = std::move(probe.outermostApp)](const std::string& p) { return f ? f(p) : std::nullopt; });
    out.bundle = remembering<std::string, std::optional<Identity>>(
        [f = std::move(probe.bundle)](const std::string& p) { return f ? f(p) : std::nullopt; });
    out.running = remembering<std::string, std::optional<App>>(
        [f = std::move(probe.running)](const std::string& id) { return f ? f(id) : std::nullopt; });
    out.shared = remembering<std::int32_t, bool>(std::move(probe.shared));
    return out;
}

}  // namespace pirok
