#pragma once
// Finds the `claude` program for the chat engine. PIROK_CLAUDE can name it; otherwise the
// user's interactive login shell is asked for its PATH (on a pool thread, in a session of its
// own so that it can never take over a terminal), and that PATH, else the application's, is
// searched. A found program is kept with the PATH it was found along, which the runner then
// gives to `claude`; a failed look-up keeps nothing, so the next call asks again.
#include "core/base/Date.h"
#include "core/base/Environment.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

class ClaudeLocator : public QObject {
public:
    struct Location {
        std::optional<std::string> executable;  // the program's absolute path; none when not found
        std::optional<std::string> path;        // the login shell's PATH; none when it was not read
        bool operator==(const Location&) const = default;
    };
    using LoginPath = std::function<std::optional<std::string>()>;
    using Callback = std::function<void(const Location&)>;

    static constexpr TimeInterval probeTimeout = 5.0;

    // `loginPath` reads the login shell's PATH; it runs on a pool thread. By default it asks the
    // shell of `loginShell(environment)` with `probeTimeout`.
    explicit ClaudeLocator(Environment environment, LoginPath loginPath = {}, QObject* parent = nullptr);
    ~ClaudeLocator() override;

    // Main thread only. The callback runs exactly once on the main thread: at once when an
    // answer is kept, else when the probe ends (callers answered in the order they came). It is
    // not called when the locator is destroyed before the probe ends.
    void locate(Callback callback);
    const std::optional<Location>& found() const { return found_; }
    const Environment& environment() const { return environment_; }
    // The path PIROK_CLAUDE names when that is no program this user can run (missing, not a
    // file, not executable); none otherwise.
    const std::optional<std::string>& unusableOverride() const { return unusableOverride_; }

    // SHELL when absolute, else the password database's shell, else /bin/sh.
    static std::string loginShell(const Environment& environment);
    // Runs `shell -l -i -c <print command>` in a new session with standard input and error on
    // the null device, and reads its standard output until both markers have arrived, it ends,
    // or the timeout passes; then the shell is killed if it still runs. The PATH between the
    // markers, or none. Blocks the calling thread.
    static std::optional<std::string> readLoginPath(const std::string& shell, TimeInterval timeout,
                                                    std::optional<Environment> environment = std::nullopt);
    static std::optional<std::string> markedPath(std::string_view text);
    // The first regular executable file named `name` in an absolute piece of `path`.
    static std::optional<std::string> find(std::string_view name, std::string_view path);
    // A regular file (links followed) that this user may execute.
    static bool isExecutableFile(const std::string& path);

private:
    void answer(const Location& location);

    Environment environment_;
    LoginPath loginPath_;
    std::optional<Location> found_;
    std::optional<std::string> unusableOverride_;
    std::vector<Callback> waiting_;
};

}  // namespace pirok
