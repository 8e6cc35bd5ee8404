#include "app/remote/RemoteInstaller.h"

#include "app/platform/ChildProcess.h"
#include "app/platform/SerialQueue.h"
#include "app/platform/FreshUUID.h"
#include "app/remote/SSHProcess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>

#include <signal.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pirok {

// The ssh runs in flight, by pid, each the leader of its own process group; shared by the
// installer and its thread, which may outlive it. A pid leaves the set under the lock before it
// is reaped, so a signal sent under the lock never reaches a process that is not ours.
class RemoteInstallerRuns {
public:
    std::mutex lock;
    std::set<pid_t> leaders;
    bool stopped = false;

    void stop() {
        std::lock_guard guard(lock);
        stopped = true;
        for (const pid_t pid : leaders) {
            if (pid > 1) ::kill(-pid, SIGTERM);
        }
    }
};

namespace {

using RemoteSettings::Change;
using RemoteSettings::Failure;

// One job, on the installer's thread.
RemoteInstaller::Results runJob(const std::vector<Change>& changes, RemoteSettings::Action action,
                                const std::string& sshPath, const std::string& target,
                                const RemoteInstaller::BeforeWrite& beforeWrite, RemoteInstaller::Limits limits,
                                RemoteInstallerRuns* runs) {
    RemoteInstaller::Results results;
    const auto arguments = RemoteSettings::arguments(target);
    const auto unreachable = std::unexpected(Failure::unreachable());
    // What ended the job: the later changes share it.
    std::optional<Failure> ended;
    for (const auto& change : changes) {
        if (ended) {
            results.emplace_back(change, std::unexpected(*ended));
            continue;
        }
        const auto result = [&]() -> RemoteInstaller::Result {
            const std::string nonce = freshUUID();
            const std::string path = change.path();
            const auto read = RemoteInstaller::runScript(sshPath, arguments, RemoteSettings::readScript(path, nonce),
                                                         limits, runs);
            if (!read && read.error().launch) return std::unexpected(Failure::unstartable(sshPath, read.error().text));
            if (!read || read->timedOut) return unreachable;
            const auto snapshot = RemoteSettings::snapshot(read->status, read->output, nonce);
            if (!snapshot) return std::unexpected(snapshot.error());
            const auto plan = RemoteSettings::plan(change, action, snapshot->bytes);
            if (!plan) return std::unexpected(plan.error());
            if (!*plan) return SettingsFile::Outcome::unchanged;
            if (beforeWrite) beforeWrite(change);
            const auto write = RemoteInstaller::runScript(
                sshPath, arguments, RemoteSettings::writeScript(path, snapshot->checksum, **plan, nonce), limits, runs);
            if (!write && write.error().launch)
                return std::unexpected(Failure::unstartable(sshPath, write.error().text));
            if (!write || write->timedOut) return unreachable;
            if (auto failure = RemoteSettings::writeFailure(write->status, write->output, nonce)) {
                return std::unexpected(*failure);
            }
            return SettingsFile::Outcome::written;
        }();
        if (!result && result.error().endsTheJob()) ended = result.error();
        results.emplace_back(change, result);
    }
    return results;
}

}  // namespace

std::expected<RemoteInstaller::Run, RemoteInstaller::NotRun> RemoteInstaller::runScript(
    const std::string& sshPath, const std::vector<std::string>& arguments, const std::string& script, Limits limits,
    RemoteInstallerRuns* runs) {
    ChildProcess::Options options;
    options.program = sshPath;
    options.arguments = arguments;
    options.group = ChildProcess::Group::newSession;  // never a prompt on our terminal
    options.deadline = limits.deadline;
    options.killAfter = limits.killAfter;
    // Until the deadline the end waits for both outputs to reach their end.
    options.endGrace = limits.deadline;
    if (runs) {
        options.beforeReap = [runs](pid_t pid) {
            std::lock_guard guard(runs->lock);
            runs->leaders.erase(pid);
        };
    }
    std::unique_lock<std::mutex> listed;
    if (runs) {
        listed = std::unique_lock(runs->lock);
        if (runs->stopped) return std::unexpected(NotRun{"the application is ending", false});
    }
    // The child is watched by this thread's own event loop, made before it.
    QEventLoop loop;
    ChildProcess child(std::move(options));
    Run run;
    std::optional<ChildProcess::Exit> exit;
    child.setHandlers({
        [&run](std::string_view bytes) { run.output.append(bytes); },
        {},  // standard error is drained and dropped
        [&exit, &loop](const ChildProcess::Exit& how) {
            exit = how;
            loop.quit();
        },
    });
    if (auto failure = child.start()) return std::unexpected(NotRun{launchReason(*failure, sshPath), true});
    if (runs) {
        runs->leaders.insert(child.pid());
        listed.unlock();
    }
    // Closed after the script, however the writing goes, so that the remote shell always sees
    // the end.
    child.write(script);
    child.closeInput();
    if (!exit) loop.exec();
    run.timedOut = child.timedOut();
    run.status = exit->signalled() ? 255 : std::max(exit->code, 0);
    return run;
}

RemoteInstaller::RemoteInstaller(std::string sshPath, Limits limits, QObject* parent)
    : QObject(parent),
      sshPath_(std::move(sshPath)),
      limits_(limits),
      queue_(std::make_unique<SerialQueue>(queueLabel)),
      runs_(std::make_shared<RemoteInstallerRuns>()) {}

// The queue's thread runs what is left, then ends by itself: nothing waits on it here.
RemoteInstaller::~RemoteInstaller() { queue_->detach(); }

void RemoteInstaller::stopAll() { runs_->stop(); }

std::size_t RemoteInstaller::runsInFlight() const {
    std::lock_guard guard(runs_->lock);
    return runs_->leaders.size();
}

bool RemoteInstaller::run(std::vector<RemoteSettings::Change> changes, RemoteSettings::Action action,
                          const std::string& machine, const std::string& target, Completion completion) {
    if (busy_.contains(machine)) return false;
    busy_.insert(machine);
    QPointer<RemoteInstaller> self(this);
    queue_->post([self, changes = std::move(changes), action, machine, target, completion = std::move(completion),
                  sshPath = sshPath_, beforeWrite = beforeWrite, limits = limits_, runs = runs_] {
        auto results = runJob(changes, action, sshPath, target, beforeWrite, limits, runs.get());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, machine, completion, results = std::move(results)] {
                if (self) self->busy_.erase(machine);
                if (completion) completion(results);
            },
            Qt::QueuedConnection);
    });
    return true;
}

}  // namespace pirok
