#pragma once
// One child process, started without a shell: posix_spawn of a program with its arguments and
// an environment, pipes of our own for its standard streams, and its exit watched through a
// pidfd. Everything runs on the event loop of the thread that owns the object (the main thread
// in the application); no thread of its own.
//
// The end of the child is reported once: after it has exited and both output pipes have
// reached their end, or `endGrace` after the exit when a pipe is still held open (a grandchild
// that inherited it), whichever comes first. Output that arrives after the end is still handed
// on, in order, while the object lives.
//
// Signals go only to the child itself, never to a pid of 0 or less, and never after the child
// has been reaped (the pid could belong to another process by then). Destroying the object
// closes our ends of the pipes and signals nothing; a child still running is reaped when it
// ends, so no zombie is left. Every descriptor is opened close-on-exec, and the child starts
// with default signal dispositions, an empty signal mask and no descriptor beyond 0, 1 and 2.
#include "core/base/Date.h"
#include "core/base/Environment.h"

#include <QObject>

#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace pirok {

class StderrTail;

// A file descriptor that closes itself.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

class ChildProcess : public QObject {
public:
    // What becomes of one of the child's standard streams.
    enum class Stream {
        pipe,  // a pipe to this side
        null,  // the null device
    };
    // Where the child stands towards the terminal's job control.
    enum class Group {
        inherit,          // this process's group and session
        newProcessGroup,  // a process group of its own, same session
        newSession,       // a session of its own: no controlling terminal, so it can never take
                          // over or read the terminal this process was started from
    };

    struct Options {
        std::string program;                     // the file to run; never searched along PATH
        std::vector<std::string> arguments;      // after the program; argv[0] is `program`
        std::optional<Environment> environment;  // the child's whole environment; none: ours
        std::optional<std::string> directory;    // its working directory; none: ours
        Stream input = Stream::pipe;
        Stream output = Stream::pipe;
        Stream errors = Stream::pipe;
        Group group = Group::inherit;
        // How long after the exit the end waits for pipes still held open.
        TimeInterval endGrace = 1.0;
        // This long after the start a child still there gets SIGTERM and its input is closed,
        // and SIGKILL `killAfter` later if it is still there; from the deadline on, the end
        // comes as soon as the child has exited, whatever still holds its pipes. None: no
        // deadline.
        std::optional<TimeInterval> deadline;
        TimeInterval killAfter = 5.0;
        // Called on the owner's thread once the child has exited, just before it is reaped:
        // its pid is still its own, for a caller that signals the pid from another thread.
        std::function<void(pid_t pid)> beforeReap;
        // Watch the exit by polling instead of a pidfd. Chosen by itself when the kernel has no
        // pidfd_open; tests set it to cover that path.
        bool pollForExit = false;
    };

    // How the child ended.
    struct Exit {
        int code = 0;    // the exit code, when it exited
        int signal = 0;  // the signal that ended it, else 0
        bool signalled() const { return signal != 0; }
        // The exit code, or the number of the signal that ended the child.
        int status() const { return signal != 0 ? signal : code; }
        bool operator==(const Exit&) const = default;
    };

    using Chunk = std::function<void(std::string_view bytes)>;
    struct Handlers {
        Chunk output;                          // each chunk of standard output, in order
        Chunk errors;                          // each chunk of standard error, in order
        std::function<void(const Exit&)> end;  // once, as described above
    };

    // A child started by `spawn` for a caller that watches it itself (a thread without an event
    // loop polls the descriptors and reaps the pid). Descriptors are ours; non-blocking.
    struct Spawned {
        pid_t pid = -1;
        FileDescriptor input;   // to the child's standard input, when a pipe
        FileDescriptor output;  // from its standard output, when a pipe
        FileDescriptor errors;  // from its standard error, when a pipe
    };
    // Starts the child of `options`; the text of the failure when it could not be started.
    static std::expected<Spawned, std::string> spawn(const Options& options);

    explicit ChildProcess(Options options, QObject* parent = nullptr);
    ~ChildProcess() override;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // May be called at any time, also from inside a handler; the new handlers take over from
    // the next call on.
    void setHandlers(Handlers handlers);
    // When set before `start`, every chunk of standard error is appended to the tail as well,
    // and the tail's end flag is set when standard error reaches its end.
    void setTail(std::shared_ptr<StderrTail> tail);

    // Starts the child once. Nothing when it started; otherwise the text of the failure, and no
    // handler will ever be called.
    std::optional<std::string> start();

    // The child's process id once started (kept after it ended), else -1.
    pid_t pid() const { return pid_; }
    // Started and not yet exited.
    bool isRunning() const;
    // How it ended, once it has exited.
    const std::optional<Exit>& exit() const { return exit_; }
    // The end has been reported.
    bool hasEnded() const { return ended_; }
    // The deadline passed before the end.
    bool timedOut() const { return timedOut_; }

    // Queues bytes for the child's standard input; they are written in order without blocking
    // this thread. False when the input is not open (not a pipe, closed, or closing).
    bool write(std::string_view bytes);
    // Closes the child's standard input once every queued byte has been written, or at once
    // when the child stopped reading (the bytes left are dropped).
    void closeInput();
    // Sends a signal to the child; false when there is no child to send it to (never started,
    // no valid pid, already reaped) or sending failed.
    bool sendSignal(int signal);

private:
    void readOutput();
    void readErrors();
    // Reads what a pipe holds now; false when the pipe has reached its end.
    bool drain(FileDescriptor& fd, bool errors);
    void closeOutput(bool errors);
    void flushInput();
    void shutInput();
    void watchExit();
    void pollExit();
    void checkExit();
    void settle();
    void finish();
    void passDeadline();
    // Whether the child has exited, looked at without reaping it.
    bool hasExited() const;

    Options options_;
    std::shared_ptr<const Handlers> handlers_;
    std::shared_ptr<StderrTail> tail_;
    std::shared_ptr<bool> alive_;

    bool startCalled_ = false;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::optional<Exit> exit_;
    bool ended_ = false;

    FileDescriptor input_, output_, errors_, pidfd_;
    QSocketNotifier* inputNotifier_ = nullptr;
    QSocketNotifier* outputNotifier_ = nullptr;
    QSocketNotifier* errorsNotifier_ = nullptr;
    QSocketNotifier* exitNotifier_ = nullptr;
    QTimer* exitPoll_ = nullptr;
    QTimer* graceTimer_ = nullptr;
    QTimer* deadlineTimer_ = nullptr;
    bool timedOut_ = false;

    std::string pending_;  // input not yet written
    std::size_t pendingOffset_ = 0;
    bool closeRequested_ = false;
};

// Ignores SIGPIPE for the whole process (once), so that writing to a pipe or socket whose
// reader has gone fails with EPIPE instead of ending the application.
void ignoreBrokenPipes();

}  // namespace pirok
