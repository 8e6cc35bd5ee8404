/*
 * Climbs from a process through its parents until one is a running application, collecting the
 * ancestors' executable paths on the way. If none is, those paths are tried from the farthest
 * back, and the first with an identifiable bundle gives a running or a closed application.
 */
#include "core/SessionHost.h"

#include <vector>

namespace pirok {

namespace {

template <class F, class... Args>
auto ask(const F& f, Args&&... args) -> decltype(f(std::forward<Args>(args)...)) {
    // An unset probe counts as one without an answer.
    if (!f) return std::nullopt;
    return f(std::forward<Args>(args)...);
}

}  // namespace

SessionHost SessionHost::resolve(std::int32_t pid, const Probe& probe) {
    std::int32_t current = pid;
    const std::int32_t start = pid;
    int steps = 0;
    std::vector<std::string> paths;
    while (current > 1) {
        if (auto app = ask(probe.app, current)) return SessionHost(std::move(*app));
        // The session's own executable is never searched.
        if (current != start) {
            if (auto path = ask(probe.path, current)) paths.push_back(std::move(*path));
        }
        const auto parent = ask(probe.parent, current);
        if (!parent || *parent == current) break;
        ++steps;
        current = *parent;
        // With maxSteps at 3, the process and two ancestors are examined; a cycle of parents ends
        // here too.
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
        // Nearer paths are not tried once a bundle is identified.
        return SessionHost(Closed{identity->name});
    }
    return SessionHost(NotFound{});
}

std::string SessionHost::diagnostic() const {
    if (const auto* a = app()) return a->name + " (" + a->bundleID + ")";
    if (const auto* c = closed()) return c->name + " (closed)";
    return "no terminal";
}

}  // namespace pirok
