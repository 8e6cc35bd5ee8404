#pragma once
// One `ssh` child of a tunnel: its standard input held open by this side (the remote command
// reads it to its end, so the connection lasts until the input is closed), its output thrown
// away, and the last 2048 bytes of its standard error kept. The end is reported once, on the
// thread that owns the object, with the text of the tail: after standard error has reached its
// end, or `endGrace` after the child died when a grandchild still holds standard error open.
#include "core/base/Date.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pirok {

class ChildProcess;
class StderrTail;

// The system's reason in the launch failure of `program` (ChildProcess::start's text), without
// the program's name it begins with.
std::string launchReason(const std::string& failure, const std::string& program);

class SSHProcess {
public:
    using ExitAction = std::function<void(const std::string& errors)>;

    static constexpr TimeInterval defaultEndGrace = 1.0;

    // `onExit` is told the standard-error text once, never from inside run() and never after
    // this object is gone.
    SSHProcess(std::string path, std::vector<std::string> arguments, ExitAction onExit,
               TimeInterval endGrace = defaultEndGrace);
    ~SSHProcess();
    SSHProcess(const SSHProcess&) = delete;
    SSHProcess& operator=(const SSHProcess&) = delete;

    // Starts the child: nothing when it started, else the text of the launch failure (and
    // `onExit` is never called).
    std::optional<std::string> run();
    // Closes the child's standard input; the remote command then reaches its end.
    void closeInput();
    // SIGTERM when the child still runs; false when there was none to send it to.
    bool terminate();

    bool isRunning() const;
    // The child's process id once started, else -1.
    pid_t pid() const;

private:
    std::unique_ptr<ChildProcess> process_;
    std::shared_ptr<StderrTail> tail_;
    ExitAction onExit_;
    std::shared_ptr<bool> alive_;
};

}  // namespace pirok
