/*
 * Runs one child process for an object living in a Qt event loop. spawn() sets up pipes, signals,
 * environment and working directory and launches the program; start() then hangs notifiers and
 * timers on the results. From there everything is driven by events: output is drained to the
 * handlers, queued input is flushed when the pipe has room, and the exit is noticed through a
 * pidfd or by polling. The end is reported once, after the child has been reaped and its output
 * pipes have closed, the grace time has run out or the deadline has passed. A child still running
 * when its object goes is handed to the Reaper, so that it doesn't stay a zombie.
 */
#include "app/platform/ChildProcess.h"

#include "app/platform/StderrTail.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace pirok {

namespace {

#ifndef SYS_pidfd_open
// Headers may predate the call and lack its number. A kernel without it fails the call,
// openPidfd() then returns an invalid descriptor, and the exit is polled for instead.
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

constexpr int exitPollMs = 25;
constexpr int maxReadsPerWakeUp = 16;  // then back to the event loop, so one busy child cannot starve the rest

std::string errorText(int error) { return std::system_category().message(error); }

// Rounds up, so a timer never gets less than was asked: 0.0004 s becomes 1 ms, not 0. Negative
// times count as 0.
int milliseconds(TimeInterval seconds) { return static_cast<int>(std::ceil(std::max(0.0, seconds) * 1000)); }

// A single-shot precise timer of the object's, started at once.
QTimer* singleShotTimer(QObject* owner, TimeInterval seconds, std::function<void()> action) {
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(milliseconds(seconds));
    // The owner is the connection's context as well as the timer's parent, so the action cannot
    // run once the owner is gone.
    QObject::connect(timer, &QTimer::timeout, owner, std::move(action));
    timer->start();
    return timer;
}

// A pidfd for the child, or an invalid descriptor when the kernel offers none. Always
// close-on-exec.
FileDescriptor openPidfd(pid_t pid) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return FileDescriptor(fd < 0 ? -1 : static_cast<int>(fd));
}

// Moves a descriptor above the standard three, so that setting up the child's 0, 1 and 2 can
// never overwrite another of its pipes (this process may run with a standard stream closed).
bool keepAboveStandardStreams(FileDescriptor& fd) {
    if (fd.get() > 2) return true;
    // The copy gets the lowest free number from 3 up. With standard input closed here, pipe2 may
    // hand out 0; that end moves to 3 or higher and reset() then closes 0.
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    fd.reset(moved);
    return true;
}

struct Pipe {
    FileDescriptor read, write;
};

std::expected<Pipe, std::string> makePipe() {
    int fds[2];
    // Both ends are close-on-exec, so a child started meanwhile by another thread does not inherit
    // them. A stray copy of a write end would keep the reader from ever seeing the end of the
    // stream.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("cannot make a pipe: " + errorText(errno));
    Pipe pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
    if (!keepAboveStandardStreams(pipe.read) || !keepAboveStandardStreams(pipe.write)) {
        return std::unexpected("cannot make a pipe: " + errorText(errno));
    }
    return pipe;
}

// Used for our ends only. The two ends of a pipe have separate status flags, so the child's end
// stays blocking, as most programs expect of their standard streams.
void setNonBlocking(const FileDescriptor& fd) {
    if (!fd) return;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

// A posix_spawn object (file actions or attributes), destroyed when it goes.
template <class T, int (*initialise)(T*), int (*destroy)(T*)>
class SpawnObject {
public:
    // The posix_spawn init functions return 0 on success; an object that failed to initialise must
    // not be destroyed, which is why the result is remembered.
    SpawnObject() { ok_ = initialise(&value_) == 0; }
    ~SpawnObject() {
        if (ok_) destroy(&value_);
    }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    bool ok() const { return ok_; }
    T* get() { return &value_; }

private:
    T value_{};
    bool ok_ = false;
};
using SpawnActions =
    SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// Connects one of the child's standard streams: to its end of our pipe, or to the null device.
int connectStream(posix_spawn_file_actions_t* actions, int target, const FileDescriptor* childEnd) {
    // The descriptor dup2 makes is not close-on-exec, so the child keeps its standard stream while
    // the original pipe end closes at exec.
    if (childEnd) return ::posix_spawn_file_actions_adddup2(actions, childEnd->get(), target);
    return ::posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
}

// Children whose object went away while they still ran: each is reaped when it ends.
class Reaper : public QObject {
public:
    explicit Reaper(QObject* parent) : QObject(parent) {}

    // Takes over both the duty to reap and the pidfd. Notifiers and timers have to be made in the
    // thread whose event loop serves them, so a call from another thread is queued to the
    // application's. The descriptor travels there as a plain number and is wrapped again on
    // arrival.
    static void adopt(pid_t pid, FileDescriptor pidfd) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            // No event loop to watch it from: a thread waits for it instead.
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return;
        }
        const int fd = pidfd.release();
        auto watch = [pid, fd] { instance()->watch(pid, FileDescriptor(fd)); };
        if (QThread::currentThread() == app->thread()) watch();
        else QMetaObject::invokeMethod(app, watch, Qt::QueuedConnection);
    }

private:
    struct Orphan {
        pid_t pid;
        FileDescriptor pidfd;
        QSocketNotifier* notifier = nullptr;
    };

    static Reaper* instance() {
        // The reaper is a child of the application object and goes with it; the QPointer then
        // turns null, and a later application gets a new reaper rather than a dangling pointer.
        static QPointer<Reaper> reaper;
        if (!reaper) reaper = new Reaper(QCoreApplication::instance());
        return reaper;
    }

    // Asks for this one pid, never for any child (-1), so it cannot take the exit status of a
    // process that a ChildProcess is still waiting for.
    static bool reaped(pid_t pid) {
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        return result != 0;  // ended (or not ours to wait for any more)
    }

    void watch(pid_t pid, FileDescriptor pidfd) {
        // The child may have ended while the hand-over was queued; then there is nothing left to
        // watch.
        if (reaped(pid)) return;
        auto orphan = std::make_unique<Orphan>(Orphan{pid, std::move(pidfd)});
        if (orphan->pidfd) {
            orphan->notifier = new QSocketNotifier(orphan->pidfd.get(), QSocketNotifier::Read, this);
            connect(orphan->notifier, &QSocketNotifier::activated, this, [this] { sweep(); });
        } else if (!poll_) {
            poll_ = new QTimer(this);
            // Only orphans without a pidfd need the timer. Nobody waits for their result, so they
            // are looked at every 100 ms (4 × 25) instead of every 25.
            poll_->setInterval(exitPollMs * 4);
            connect(poll_, &QTimer::timeout, this, [this] { sweep(); });
        }
        orphans_.push_back(std::move(orphan));
        if (poll_ && !poll_->isActive()) poll_->start();
    }

    // Runs for a notifier as well as for the timer and checks every orphan, so whichever wakes it
    // also collects others that have ended. The timer stops when no orphan left depends on it.
    void sweep() {
        bool anyPolled = false;
        for (auto it = orphans_.begin(); it != orphans_.end();) {
            if (reaped((*it)->pid)) {
                if ((*it)->notifier) {
                    (*it)->notifier->setEnabled(false);
                    (*it)->notifier->deleteLater();
                }
                // Erasing closes the pidfd, so the notifier has to be disabled before this.
                it = orphans_.erase(it);
            } else {
                anyPolled = anyPolled || !(*it)->notifier;
                ++it;
            }
        }
        if (poll_ && !anyPolled) poll_->stop();
    }

    std::vector<std::unique_ptr<Orphan>> orphans_;
    QTimer* poll_ = nullptr;
};

// Disabled at once, so that the descriptor may be closed right after, but deleted later, because
// this often runs inside the notifier's own signal. Clearing the caller's pointer makes a second
// call harmless.
void retire(QSocketNotifier*& notifier) {
    if (!notifier) return;
    notifier->setEnabled(false);
    notifier->disconnect();
    notifier->deleteLater();
    notifier = nullptr;
}

}  // namespace

// Takes ownership of `fd`; a negative number leaves the object empty. The old descriptor is closed
// first, so `fd` must not be the one already held.
void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// Writing to a pipe whose reader has gone would otherwise kill this process. Ignored, the signal
// gives way to EPIPE, which flushInput() handles. The setting holds for the whole process.
void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::expected<ChildProcess::Spawned, std::string> ChildProcess::spawn(const Options& options) {
    ignoreBrokenPipes();
    if (options.program.empty()) return std::unexpected("no program to run");
    // The program is run as named, never looked up; a relative name would be taken relative to
    // the child's working directory.
    if (options.program.front() != '/') return std::unexpected(options.program + ": not an absolute path");

    // Held locally until the launch succeeds: any early return closes every pipe made so far.
    std::optional<Pipe> input, output, errors;
    for (auto [stream, pipe] :
         {std::pair{options.input, &input}, std::pair{options.output, &output}, std::pair{options.errors, &errors}}) {
        if (stream != Stream::pipe) continue;
        auto made = makePipe();
        if (!made) return std::unexpected(made.error());
        *pipe = std::move(*made);
    }

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) return std::unexpected("cannot prepare the child process");
    // The first failure sticks: each later step is skipped once rc is non-zero, and the one check
    // below reports it. The child performs the file actions in the order they are added, so the
    // streams must be connected before everything from 3 up is closed, their own pipe ends
    // included.
    int rc = 0;
    rc = rc ? rc : connectStream(actions.get(), 0, input ? &input->read : nullptr);
    rc = rc ? rc : connectStream(actions.get(), 1, output ? &output->write : nullptr);
    rc = rc ? rc : connectStream(actions.get(), 2, errors ? &errors->write : nullptr);
    if (!rc && options.directory)
        rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), options.directory->c_str());
    // Whatever else this process holds open (another thread may have made a descriptor without
    // close-on-exec) stays out of the child.
    if (!rc) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    // The child starts with default signal handling and nothing blocked, whatever the calling
    // thread has set.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.group == Group::newProcessGroup) flags |= POSIX_SPAWN_SETPGROUP;
    if (options.group == Group::newSession) flags |= POSIX_SPAWN_SETSID;
    sigset_t defaults, mask;
    ::sigfillset(&defaults);  // ignored signals (SIGPIPE here) would otherwise stay ignored in the child
    ::sigemptyset(&mask);
    if (!rc) rc = ::posix_spawnattr_setflags(attributes.get(), flags);
    if (!rc) rc = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    if (!rc) rc = ::posix_spawnattr_setsigmask(attributes.get(), &mask);
    // Group 0 means a new group whose number is the child's own pid.
    if (!rc && options.group == Group::newProcessGroup) rc = ::posix_spawnattr_setpgroup(attributes.get(), 0);
    if (rc) return std::unexpected("cannot prepare the child process: " + errorText(rc));

    std::vector<char*> argv;
    argv.reserve(options.arguments.size() + 2);
    // posix_spawn takes pointers to non-const characters but does not change them. The strings
    // belong to `options`, which outlives the call.
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (const auto& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> entries;
    std::vector<char*> envp;
    // Without an environment in the options the child inherits ours; with one it gets exactly
    // those entries, and an empty one means no variables at all.
    char** environment = environ;
    if (options.environment) {
        entries.reserve(options.environment->size());
        for (const auto& [name, value] : *options.environment) {
            // A name containing '=' would be read as another variable: "A=B" with value "c"
            // becomes "A=B=c", which is A set to "B=c".
            if (name.empty() || name.find('=') != std::string::npos) continue;
            entries.push_back(name + "=" + value);
        }
        // Pointers are taken only after the last entry is in place, since a growing vector would
        // move the strings they point into.
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        environment = envp.data();
    }

    pid_t pid = -1;
    // Returns the error number itself and does not report through errno.
    rc = ::posix_spawn(&pid, options.program.c_str(), actions.get(), attributes.get(), argv.data(), environment);
    if (rc != 0) {
        // ENOENT may stem from the change of directory rather than from the program, so the
        // directory is named when it turns out not to be accessible. errno here is the one
        // access() has just set.
        if (rc == ENOENT && options.directory && ::access(options.directory->c_str(), X_OK) != 0) {
            return std::unexpected(*options.directory + ": " + errorText(errno));
        }
        return std::unexpected(options.program + ": " + errorText(rc));
    }

    Spawned spawned;
    spawned.pid = pid;
    if (input) spawned.input = std::move(input->write);
    if (output) spawned.output = std::move(output->read);
    if (errors) spawned.errors = std::move(errors->read);
    setNonBlocking(spawned.input);
    setNonBlocking(spawned.output);
    setNonBlocking(spawned.errors);
    return spawned;  // the child's ends close here
}

ChildProcess::ChildProcess(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      handlers_(std::make_shared<const Handlers>()),
      alive_(std::make_shared<bool>(true)) {}

// Ends the watching, not the child: no signal is sent and the end handler is not called. Clearing
// the shared flag tells a drain() or checkExit() further up the stack, whose handler deleted this
// object, to touch no member again.
ChildProcess::~ChildProcess() {
    *alive_ = false;
    retire(inputNotifier_);
    retire(outputNotifier_);
    retire(errorsNotifier_);
    retire(exitNotifier_);
    input_.reset();
    output_.reset();
    errors_.reset();
    if (pid_ > 0 && !reaped_) {
        int status = 0;
        // A result of 0 means it still runs. Any other means that it has just been reaped here or
        // is not ours to wait for.
        if (::waitpid(pid_, &status, WNOHANG) == 0) Reaper::adopt(pid_, std::move(pidfd_));
    }
}

// A handler that is running holds its own reference to the old set, so handlers may be replaced
// from within one.
void ChildProcess::setHandlers(Handlers handlers) { handlers_ = std::make_shared<const Handlers>(std::move(handlers)); }

void ChildProcess::setTail(std::shared_ptr<StderrTail> tail) { tail_ = std::move(tail); }

// Returns nothing on success, else the error text. An object starts one process at most: a failed
// attempt counts too.
std::optional<std::string> ChildProcess::start() {
    if (startCalled_) return "the process was already started";
    startCalled_ = true;
    auto spawned = spawn(options_);
    if (!spawned) return spawned.error();
    pid_ = spawned->pid;
    input_ = std::move(spawned->input);
    output_ = std::move(spawned->output);
    errors_ = std::move(spawned->errors);

    if (input_) {
        inputNotifier_ = new QSocketNotifier(input_.get(), QSocketNotifier::Write, this);
        // An empty pipe is writable nearly all the time, so the notifier would fire without end.
        // flushInput() turns it on only while bytes wait for room.
        inputNotifier_->setEnabled(false);
        connect(inputNotifier_, &QSocketNotifier::activated, this, [this] { flushInput(); });
    }
    if (output_) {
        outputNotifier_ = new QSocketNotifier(output_.get(), QSocketNotifier::Read, this);
        connect(outputNotifier_, &QSocketNotifier::activated, this, [this] { readOutput(); });
    }
    if (errors_) {
        errorsNotifier_ = new QSocketNotifier(errors_.get(), QSocketNotifier::Read, this);
        connect(errorsNotifier_, &QSocketNotifier::activated, this, [this] { readErrors(); });
    }
    // No pipe means no text will come, so the tail is finished at once.
    if (!errors_ && tail_) tail_->markFinished();
    watchExit();
    if (options_.deadline) deadlineTimer_ = singleShotTimer(this, *options_.deadline, [this] { passDeadline(); });
    return std::nullopt;
}

// Two stages: at the deadline SIGTERM, and after `killAfter` SIGKILL if the child has still not
// been reaped. Input still queued is dropped. With timedOut_ set, settle() reports the end as soon
// as the child is reaped, without waiting for its pipes.
void ChildProcess::passDeadline() {
    if (ended_) return;
    timedOut_ = true;
    shutInput();
    if (reaped_) {
        finish();  // exited, only its pipes are still held
        return;
    }
    sendSignal(SIGTERM);
    // This runs inside the old timer's signal, so that timer is deleted later and not on the spot.
    deadlineTimer_->disconnect();
    deadlineTimer_->deleteLater();
    deadlineTimer_ = singleShotTimer(this, options_.killAfter, [this] {
        if (!reaped_) sendSignal(SIGKILL);
    });
}

// Looks without reaping: WNOWAIT leaves the zombie in place, so its pid still belongs to it when
// `beforeReap` is called. With WNOHANG and no exit yet, si_pid keeps the 0 it was initialised
// with.
bool ChildProcess::hasExited() const {
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    return result < 0 || info.si_pid != 0;  // an error: not ours to wait for any more
}

bool ChildProcess::isRunning() const { return pid_ > 0 && !reaped_; }

void ChildProcess::watchExit() {
    // An unreaped child keeps its pid even after it has exited, so the pidfd cannot refer to
    // another process that was given the same number.
    if (!options_.pollForExit) pidfd_ = openPidfd(pid_);
    if (pidfd_) {
        exitNotifier_ = new QSocketNotifier(pidfd_.get(), QSocketNotifier::Read, this);
        connect(exitNotifier_, &QSocketNotifier::activated, this, [this] { checkExit(); });
        return;
    }
    pollExit();
}

void ChildProcess::pollExit() {
    if (!exitPoll_) {
        exitPoll_ = new QTimer(this);
        exitPoll_->setInterval(exitPollMs);
        connect(exitPoll_, &QTimer::timeout, this, [this] { checkExit(); });
    }
    exitPoll_->start();
}

// Called from the pidfd's notifier or the polling timer. With `beforeReap` set, the child is
// reaped only once hasExited() has seen its end and the callback has run; until then result stays
// 0, which reads as still running.
void ChildProcess::checkExit() {
    if (reaped_) return;
    int status = 0;
    pid_t result = 0;
    if (!options_.beforeReap || hasExited()) {
        if (options_.beforeReap) options_.beforeReap(pid_);
        do {
            result = ::waitpid(pid_, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
    }
    if (result == 0) {
        // A pidfd turns readable when the process has exited; should it not be reapable yet,
        // poll instead of waking up for the same readiness again and again.
        if (exitNotifier_) {
            retire(exitNotifier_);
            pollExit();
        }
        return;
    }
    reaped_ = true;
    retire(exitNotifier_);
    if (exitPoll_) exitPoll_->stop();
    // The pid is no longer ours; the pidfd stays valid until we drop it, but nothing is sent
    // through it any more.
    pidfd_.reset();
    // Exit code and signal exclude each other: exit(3) gives {3, 0}, death by SIGKILL gives {0,
    // 9}.
    if (result == pid_ && WIFSIGNALED(status)) exit_ = Exit{0, WTERMSIG(status)};
    else if (result == pid_ && WIFEXITED(status)) exit_ = Exit{WEXITSTATUS(status), 0};
    else exit_ = Exit{-1, 0};  // reaped by someone else: how it ended is unknown

    // What the pipes already hold comes before the end.
    const auto alive = alive_;
    // A handler called during the read may delete this object, hence the local copy of the flag
    // and the check after each read.
    if (output_) readOutput();
    if (!*alive) return;
    if (errors_) readErrors();
    if (!*alive) return;
    settle();
}

void ChildProcess::readOutput() {
    if (output_ && !drain(output_, false) && output_) closeOutput(false);
}

void ChildProcess::readErrors() {
    if (errors_ && !drain(errors_, true) && errors_) closeOutput(true);
}

// Returns false only when the stream is over and the caller should close it. True means to leave
// it alone: it is empty for now, the quota is used up, or a handler has closed it or deleted this
// object. One call reads at most 16 × 64 KiB = 1 MiB; the notifier fires again for the rest.
bool ChildProcess::drain(FileDescriptor& fd, bool errors) {
    const auto alive = alive_;
    // Remembered so that a pipe closed by a handler is noticed without reading from a descriptor
    // that is no longer ours.
    const int descriptor = fd.get();
    char buffer[65536];
    for (int round = 0; round < maxReadsPerWakeUp; ++round) {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n > 0) {
            const std::string_view chunk(buffer, static_cast<std::size_t>(n));
            if (errors && tail_) tail_->append(chunk);
            // This reference keeps the running handler alive even if it calls setHandlers() or
            // deletes the object.
            const auto handlers = handlers_;
            const Chunk& handler = errors ? handlers->errors : handlers->output;
            if (handler) handler(chunk);
            // The handler may have destroyed us, or a nested event loop may have closed the pipe.
            if (!*alive || fd.get() != descriptor) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;  // the end of the stream, or an error that ends it
    }
    return true;
}

void ChildProcess::closeOutput(bool errors) {
    retire(errors ? errorsNotifier_ : outputNotifier_);
    (errors ? errors_ : output_).reset();
    if (errors && tail_) tail_->markFinished();
    settle();
}

// Called whenever a pipe closes and once after the reaping, as these come in either order. The end
// needs both the exit and closed output pipes, unless the deadline has passed.
void ChildProcess::settle() {
    if (!exit_ || ended_) return;
    if ((!output_ && !errors_) || timedOut_) {
        finish();
        return;
    }
    // A process started by the child may hold the pipes open long after it, so the wait is limited
    // to `endGrace`. The timer starts once, and later output does not extend it; the notifiers go
    // on reading meanwhile.
    if (!graceTimer_) {
        graceTimer_ = new QTimer(this);
        graceTimer_->setSingleShot(true);
        graceTimer_->setTimerType(Qt::PreciseTimer);
        graceTimer_->setInterval(static_cast<int>(std::ceil(std::max(0.0, options_.endGrace) * 1000)));
        connect(graceTimer_, &QTimer::timeout, this, [this] { finish(); });
        graceTimer_->start();
    }
}

// Needs exit_ to be set. ended_ is set before the handler runs, so the end is reported once only,
// and no member is touched after the handler, which may delete the object.
void ChildProcess::finish() {
    if (ended_) return;
    ended_ = true;
    if (graceTimer_) graceTimer_->stop();
    if (deadlineTimer_) deadlineTimer_->stop();
    const auto handlers = handlers_;
    if (handlers->end) handlers->end(*exit_);
}

// True means accepted, not delivered: what the pipe cannot take now is queued without limit, and
// is dropped if the child stops reading.
bool ChildProcess::write(std::string_view bytes) {
    if (!input_ || closeRequested_) return false;
    pending_.append(bytes);
    flushInput();
    return true;
}

// Queued bytes still go out first: flushInput() closes the pipe once the last is written. New
// writes are refused from here on.
void ChildProcess::closeInput() {
    if (!input_) return;
    closeRequested_ = true;
    if (pendingOffset_ >= pending_.size()) shutInput();
}

// Bytes before pendingOffset_ are already written. If 100 are queued and the pipe takes 60, the
// offset becomes 60, and the next round tries the other 40. The buffer is cleared only when all
// are out, which saves moving the rest after each partial write.
void ChildProcess::flushInput() {
    while (input_ && pendingOffset_ < pending_.size()) {
        const ssize_t n = ::write(input_.get(), pending_.data() + pendingOffset_, pending_.size() - pendingOffset_);
        if (n > 0) {
            pendingOffset_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (inputNotifier_) inputNotifier_->setEnabled(true);
            return;
        }
        // The child no longer reads (EPIPE): what is left cannot be delivered.
        shutInput();
        return;
    }
    pending_.clear();
    pendingOffset_ = 0;
    // With nothing left to write, the notifier has to rest again.
    if (inputNotifier_) inputNotifier_->setEnabled(false);
    if (closeRequested_) shutInput();
}

void ChildProcess::shutInput() {
    retire(inputNotifier_);
    input_.reset();
    pending_.clear();
    pendingOffset_ = 0;
}

// Reaches the child alone, not its process group. Once it is reaped the pid may belong to another
// process, so nothing is sent. Only a kernel without the pidfd call (ENOSYS) leads on to kill();
// any other error is a plain failure.
bool ChildProcess::sendSignal(int signal) {
    if (pid_ <= 0 || reaped_) return false;
    if (pidfd_) {
        if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0) == 0) return true;
        if (errno != ENOSYS) return false;
    }
    return ::kill(pid_, signal) == 0;
}

}  // namespace pirok
