/*
 * Tells callers, through callbacks, where the program is and which PATH goes with it. A path named
 * in the environment settles the answer in the constructor; otherwise the first locate starts a
 * probe on a pool thread, which reads the login shell's PATH and searches it. The result returns
 * to the main thread as a queued call to answer, which serves everyone waiting. The kept answer
 * and the waiting list have no lock because only the main thread touches them, while the probe
 * works on copies and a guarded pointer.
 */
#include "app/chat/ClaudeLocator.h"

#include "app/platform/ChildProcess.h"
#include "app/platform/ProcessEnvironment.h"
#include "app/platform/SystemLog.h"
#include "core/chat/ClaudeLocatorRules.h"
#include "core/text/Text.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>

namespace pirok {

namespace {

std::optional<std::string> passwordShell() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // An unknown user is reported as success with a null result, hence both tests. The shell's
    // name lies in the local buffer, so it is returned as a copy.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_shell) {
        return std::nullopt;
    }
    return std::string(result->pw_shell);
}

// Kills the shell when it still runs and reaps it.
void endShell(pid_t pid) {
    if (pid <= 1) return;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // Zero means still running. Otherwise the shell is already reaped or cannot be waited for, and
    // its id may belong to another process, so it must not be signalled.
    if (result != 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

ClaudeLocator::ClaudeLocator(Environment environment, LoginPath loginPath, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), loginPath_(std::move(loginPath)) {
    if (!loginPath_) {
        // Captures a copy of the environment rather than this, because it runs on a pool thread
        // and may outlast the locator.
        loginPath_ = [environment = environment_] {
            return readLoginPath(loginShell(environment), probeTimeout, environment);
        };
    }
    if (const auto named = ClaudeLocatorRules::overridePath(environment_, currentUser(environment_))) {
        // Named by the user: kept either way, and never replaced by a probe.
        found_ = isExecutableFile(*named) ? Location{*named, std::nullopt} : Location{};
        if (!found_->executable) {
            unusableOverride_ = *named;
            systemLog("Pirok: the program PIROK_CLAUDE names is missing or cannot run: " + *named);
        }
    }
}

ClaudeLocator::~ClaudeLocator() = default;

void ClaudeLocator::locate(Callback callback) {
    if (found_) {
        callback(*found_);
        return;
    }
    // Only the caller that makes the list one long starts a probe.
    waiting_.push_back(std::move(callback));
    if (waiting_.size() > 1) return;  // the running probe answers it too

    std::optional<std::string> ownPath;
    if (const auto path = variable(environment_, "PATH")) ownPath = std::string(*path);
    QPointer<ClaudeLocator> self(this);
    QThreadPool::globalInstance()->start([self, loginPath = loginPath_, ownPath]() mutable {
        const auto login = loginPath();
        // The application's own PATH is used only when the shell's could not be read, not when the
        // shell's lacks the program.
        const auto executable = find(ClaudeLocatorRules::programName, login ? *login : ownPath.value_or(""));
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // Posted to the application because the locator may be gone by then; the guarded pointer
        // is tested on the main thread.
        QMetaObject::invokeMethod(
            app,
            [self = std::move(self), location = Location{executable, login}] {
                if (self) self->answer(location);
            },
            Qt::QueuedConnection);
    });
}

void ClaudeLocator::answer(const Location& location) {
    // A program found along the application's own PATH is reported but not kept, so the next call
    // probes again.
    if (location.executable && location.path) found_ = location;
    // The list is emptied before any callback runs, so one that calls locate again starts a new
    // probe instead of growing the list being walked.
    const auto callbacks = std::move(waiting_);
    waiting_.clear();
    for (const auto& callback : callbacks) callback(location);
}

std::string ClaudeLocator::loginShell(const Environment& environment) {
    return ClaudeLocatorRules::loginShell(environment, passwordShell());
}

std::optional<std::string> ClaudeLocator::readLoginPath(const std::string& shell, TimeInterval timeout,
                                                        std::optional<Environment> environment) {
    ChildProcess::Options options;
    options.program = shell;
    options.arguments = ClaudeLocatorRules::shellArguments();
    options.environment = std::move(environment);
    options.input = ChildProcess::Stream::null;
    options.errors = ChildProcess::Stream::null;
    options.group = ChildProcess::Group::newSession;
    auto spawned = ChildProcess::spawn(options);
    if (!spawned) return std::nullopt;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() +
                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    std::string collected;
    char buffer[4096];
    while (!ClaudeLocatorRules::hasBothMarkers(collected)) {
        // Measured afresh each round, so a shell that keeps printing cannot stretch the timeout.
        const auto left = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd ready{spawned->output.get(), POLLIN, 0};
        // Rounded up: 0.4 ms left waits 1 ms, where 0 would make poll return at once and the loop
        // spin.
        const int polled = ::poll(&ready, 1, static_cast<int>(std::ceil(left)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) break;
        if (polled == 0) continue;  // the deadline is checked above
        const ssize_t n = ::read(spawned->output.get(), buffer, sizeof buffer);
        if (n > 0) collected.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;  // all it will ever print
    }
    spawned->output.reset();
    endShell(spawned->pid);
    return markedPath(text::replacingInvalidUTF8(collected));
}

std::optional<std::string> ClaudeLocator::markedPath(std::string_view text) {
    return ClaudeLocatorRules::markedPath(text);
}

std::optional<std::string> ClaudeLocator::find(std::string_view name, std::string_view path) {
    return ClaudeLocatorRules::find(name, path, isExecutableFile);
}

bool ClaudeLocator::isExecutableFile(const std::string& path) {
    struct stat info {};
    // The regular file test matters because folders usually carry the execute permission too.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace pirok
