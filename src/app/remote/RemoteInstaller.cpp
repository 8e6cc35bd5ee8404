#include "app/remote/RemoteInstaller.h"

#include "app/platform/ChildProcess.h"
#include "app/platform/FreshUUID.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace pirok {

// The installer's serial queue: a thread that runs queued jobs one after another. The thread
// and the installer share it; once the installer has gone the thread runs what is left, then
// ends, and whichever lets go last frees it, so nothing waits on the main loop to be freed.
class RemoteInstallerQueue {
public:
    static std::shared_ptr<RemoteInstallerQueue> start() {
        auto queue = std::make_shared<RemoteInstallerQueue>();
        std::thread thread([queue] { queue->run(); });
        // Linux keeps at most 15 bytes of a thread's name.
        const std::string name = std::string(RemoteInstaller::queueLabel).substr(0, 15);
        ::pthread_setname_np(thread.native_handle(), name.c_str());
        thread.detach();
        return queue;
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard guard(lock_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    void finish() {
        {
            std::lock_guard guard(lock_);
            finishing_ = true;
        }
        wake_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [this] { return finishing_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool finishing_ = false;
};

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

using Clock = std::chrono::steady_clock;
using RemoteSettings::Change;
using RemoteSettings::Failure;

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

Clock::time_point after(TimeInterval seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Milliseconds until the moment, at least 0, at most `cap`.
int millisecondsUntil(Clock::time_point when, int cap) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, cap));
}

// Reads what the descriptor holds now; false at its end (or an error that ends it).
bool readAvailable(FileDescriptor& fd, std::string* into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            if (into) into->append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;
    }
}

// One job, on the installer's thread.
RemoteInstaller::Results runJob(const std::vector<Change>& changes, RemoteSettings::Action action,
                                const std::string& sshPath, const std::string& target,
                                const RemoteInstaller::BeforeWrite& beforeWrite, RemoteInstaller::Limits limits,
                                RemoteInstallerRuns* runs) {
    RemoteInstaller::Results results;
    const auto arguments = RemoteSettings::arguments(target);
    const auto unreachable = std::unexpected(Failure::unreachable());
    bool reached = true;
    for (const auto& change : changes) {
        if (!reached) {
            results.emplace_back(change, unreachable);
            continue;
        }
        const auto result = [&]() -> RemoteInstaller::Result {
            const std::string nonce = freshUUID();
            const std::string path = change.path();
            const auto read =
                RemoteInstaller::runScript(sshPath, arguments, RemoteSettings::readScript(path, nonce), limits, runs);
            if (!read || read->timedOut) return unreachable;
            const auto snapshot = RemoteSettings::snapshot(read->status, read->output, nonce);
            if (!snapshot) return std::unexpected(snapshot.error());
            const auto plan = RemoteSettings::plan(change, action, snapshot->bytes);
            if (!plan) return std::unexpected(plan.error());
            if (!*plan) return SettingsFile::Outcome::unchanged;
            if (beforeWrite) beforeWrite(change);
            const auto write = RemoteInstaller::runScript(
                sshPath, arguments, RemoteSettings::writeScript(path, snapshot->checksum, **plan, nonce), limits, runs);
            if (!write || write->timedOut) return unreachable;
            if (auto failure = RemoteSettings::writeFailure(write->status, write->output, nonce)) {
                return std::unexpected(*failure);
            }
            return SettingsFile::Outcome::written;
        }();
        if (!result && result.error().isUnreachable()) reached = false;
        results.emplace_back(change, result);
    }
    return results;
}

}  // namespace

std::expected<RemoteInstaller::Run, std::string> RemoteInstaller::runScript(const std::string& sshPath,
                                                                            const std::vector<std::string>& arguments,
                                                                            const std::string& script, Limits limits,
                                                                            RemoteInstallerRuns* runs) {
    ChildProcess::Options options;
    options.program = sshPath;
    options.arguments = arguments;
    options.group = ChildProcess::Group::newSession;  // never a prompt on our terminal
    std::unique_lock<std::mutex> listed;
    if (runs) {
        listed = std::unique_lock(runs->lock);
        if (runs->stopped) return std::unexpected(std::string("the application is ending"));
    }
    auto spawned = ChildProcess::spawn(options);
    if (!spawned) return std::unexpected(spawned.error());
    const pid_t pid = spawned->pid;
    if (runs) {
        runs->leaders.insert(pid);
        listed.unlock();
    }
    FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    FileDescriptor& input = spawned->input;
    FileDescriptor& output = spawned->output;
    FileDescriptor& errors = spawned->errors;

    Run run;
    std::size_t written = 0;
    const auto deadline = after(limits.deadline);
    std::optional<Clock::time_point> killAt;
    bool exited = false;
    int status = 0;

    const auto reap = [&](bool wait) {
        if (exited) return;
        if (wait) {  // until it has ended, leaving it to be reaped below
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
        }
        std::unique_lock<std::mutex> guard;
        if (runs) guard = std::unique_lock(runs->lock);
        pid_t r;
        do {
            r = ::waitpid(pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r != 0) {
            exited = true;
            if (runs) runs->leaders.erase(pid);
        }
    };
    const auto signal = [&](int number) {
        if (!exited) ::kill(pid, number);
    };

    if (script.empty()) input.reset();
    for (;;) {
        reap(false);
        // Done once ssh has ended and both its outputs have reached their end; after the
        // deadline, as soon as ssh has ended (a descendant may still hold a pipe).
        if (exited && ((!output && !errors) || run.timedOut)) break;
        if (!run.timedOut && Clock::now() >= deadline) {
            run.timedOut = true;
            signal(SIGTERM);
            killAt = after(limits.killAfter);
            input.reset();
            continue;
        }
        if (killAt && Clock::now() >= *killAt) {
            signal(SIGKILL);
            killAt.reset();
            reap(true);
            continue;
        }

        pollfd fds[4];
        int count = 0;
        int inputAt = -1, outputAt = -1, errorsAt = -1;
        if (input) {
            inputAt = count;
            fds[count++] = {input.get(), POLLOUT, 0};
        }
        if (output) {
            outputAt = count;
            fds[count++] = {output.get(), POLLIN, 0};
        }
        if (errors) {
            errorsAt = count;
            fds[count++] = {errors.get(), POLLIN, 0};
        }
        if (pidfd && !exited) fds[count++] = {pidfd.get(), POLLIN, 0};
        // Without a pidfd the exit is looked for every 50 ms.
        int timeout = millisecondsUntil(killAt ? *killAt : deadline, 60'000);
        if (!pidfd && !exited) timeout = std::min(timeout, 50);
        if (exited && run.timedOut) timeout = 0;
        const int ready = ::poll(fds, static_cast<nfds_t>(count), count > 0 ? timeout : std::min(timeout, 50));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;

        if (inputAt >= 0 && fds[inputAt].revents) {
            while (written < script.size()) {
                const ssize_t n = ::write(input.get(), script.data() + written, script.size() - written);
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) break;
                written = script.size();  // ssh no longer reads its input: stop writing
            }
            // Closed however the writing went, so that the remote shell always sees the end.
            if (written >= script.size()) input.reset();
        }
        if (outputAt >= 0 && fds[outputAt].revents && !readAvailable(output, &run.output)) output.reset();
        if (errorsAt >= 0 && fds[errorsAt].revents && !readAvailable(errors, nullptr)) errors.reset();
    }
    reap(true);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    return run;
}

RemoteInstaller::RemoteInstaller(std::string sshPath, Limits limits, QObject* parent)
    : QObject(parent),
      sshPath_(std::move(sshPath)),
      limits_(limits),
      queue_(RemoteInstallerQueue::start()),
      runs_(std::make_shared<RemoteInstallerRuns>()) {}

RemoteInstaller::~RemoteInstaller() { queue_->finish(); }

void RemoteInstaller::stopAll() { runs_->stop(); }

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
