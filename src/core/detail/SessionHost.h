#pragma once
// The application that hosts an agent session, found from the session's process id by walking
// up the process tree: the first ancestor that is a running application wins; failing that, the
// ancestors' executables, farthest first, are searched for the application they belong to,
// which is either running (possibly as another process) or closed. Everything the walk asks of
// the system goes through a Probe, so it runs as well over a made-up process tree.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pirok {

struct SessionHost {
    // A running application: its identifier, display name and process id (not necessarily a
    // process of the session's ancestry).
    struct App {
        std::string bundleID;
        std::string name;
        std::int32_t pid = 0;
        bool operator==(const App&) const = default;
    };
    // The session's ancestry passes through an application that is not running.
    struct Closed {
        std::string name;
        bool operator==(const Closed&) const = default;
    };
    struct NotFound {
        bool operator==(const NotFound&) const = default;
    };
    // An application's identity: its identifier and display name.
    struct Identity {
        std::string bundleID;
        std::string name;
        bool operator==(const Identity&) const = default;
    };

    // The look-ups of the walk. A missing function finds nothing.
    struct Probe {
        // The running application whose process this is, when it counts as a host.
        std::function<std::optional<App>(std::int32_t pid)> app;
        // The process's executable path.
        std::function<std::optional<std::string>(std::int32_t pid)> path;
        // The process's parent.
        std::function<std::optional<std::int32_t>(std::int32_t pid)> parent;
        // The outermost application an executable belongs to (its location), when any.
        std::function<std::optional<std::string>(const std::string& path)> outermostApp;
        // The identity of the application at that location, when it counts as a host.
        std::function<std::optional<Identity>(const std::string& appPath)> bundle;
        // The first running application with that identifier that counts as a host.
        std::function<std::optional<App>(const std::string& bundleID)> running;
        // The process serves many sessions at once (an agent's shared daemon, which runs the
        // hooks of every session it serves): its ancestry names no session's host.
        std::function<bool(std::int32_t pid)> shared;
    };

    // Whether a process's arguments are those of such a shared daemon: Codex's app-server started
    // as the managed daemon that every Codex session of the user shares. Both words come after
    // the program's name, in any order.
    static bool isSharedDaemon(const std::vector<std::string>& arguments);
    static constexpr std::string_view sharedDaemonWords[] = {"app-server", "--managed-daemon"};
    // The fewest bytes a command line that holds them takes (an empty program name, then both
    // words, each ended by its NUL): a process whose arguments take fewer is no shared daemon.
    static constexpr std::size_t sharedDaemonLeastBytes = [] {
        std::size_t bytes = 1;
        for (const auto word : sharedDaemonWords) bytes += word.size() + 1;
        return bytes;
    }();

    // The same probe answering each question once per argument: for one look at many sessions,
    // whose walks share their ancestors (the terminal, the shell, the session manager).
    static Probe memoized(Probe probe);

    // The session's process and at most 63 ancestors are examined.
    static constexpr int maxSteps = 64;

    std::variant<App, Closed, NotFound> value = NotFound{};

    SessionHost() = default;
    SessionHost(App app) : value(std::move(app)) {}
    SessionHost(Closed closed) : value(std::move(closed)) {}
    SessionHost(NotFound none) : value(none) {}
    bool operator==(const SessionHost&) const = default;

    const App* app() const { return std::get_if<App>(&value); }
    const Closed* closed() const { return std::get_if<Closed>(&value); }
    bool isNotFound() const { return std::holds_alternative<NotFound>(value); }

    // The walk from a process id; 1 or less, or a shared daemon, gives notFound without any
    // other query.
    static SessionHost resolve(std::int32_t pid, const Probe& probe);

    // One line for the report: "Name (id)", "Name (closed)" or "no terminal".
    std::string diagnostic() const;
};

}  // namespace pirok
