/*
 * Runs ssh through a ChildProcess and turns its end into one queued callback that carries the tail
 * of standard error. The tail is shared with the ChildProcess, and a shared flag tells the queued
 * callback whether this object still exists. run() installs the exit handler before it starts the
 * child, so that even an immediate exit is reported.
 */
#include "app/remote/SSHProcess.h"

#include "app/platform/ChildProcess.h"
#include "app/platform/StderrTail.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <csignal>

namespace pirok {

// For program "/usr/bin/ssh", the failure "/usr/bin/ssh: not found" gives "not found"; a text
// without that prefix comes back whole.
std::string launchReason(const std::string& failure, const std::string& program) {
    const std::string named = program + ": ";
    return failure.starts_with(named) ? failure.substr(named.size()) : failure;
}

SSHProcess::SSHProcess(std::string path, std::vector<std::string> arguments, ExitAction onExit, TimeInterval endGrace)
    : tail_(std::make_shared<StderrTail>()), onExit_(std::move(onExit)), alive_(std::make_shared<bool>(true)) {
    ChildProcess::Options options;
    options.program = std::move(path);
    options.arguments = std::move(arguments);
    options.input = ChildProcess::Stream::pipe;
    options.output = ChildProcess::Stream::null;
    options.errors = ChildProcess::Stream::pipe;
    // No controlling terminal: ssh can never prompt on the terminal this program started from.
    options.group = ChildProcess::Group::newSession;
    options.endGrace = endGrace;
    process_ = std::make_unique<ChildProcess>(std::move(options));
    process_->setTail(tail_);
}

// An exit already queued in the event loop sees the flag and leaves the destroyed object alone.
SSHProcess::~SSHProcess() { *alive_ = false; }

std::optional<std::string> SSHProcess::run() {
    std::weak_ptr<bool> alive = alive_;
    process_->setHandlers({{}, {}, [this, alive](const ChildProcess::Exit&) {
                               // Read now and captured by value, since this object may be gone
                               // when the queued call runs.
                               const std::string text = tail_->text();
                               // Handed on through the event loop, so that whoever is told may
                               // replace or drop this process.
                               QMetaObject::invokeMethod(
                                   QCoreApplication::instance(),
                                   [this, alive, text] {
                                       // The weak pointer must be checked before anything reached
                                       // through `this`, including onExit_.
                                       const auto still = alive.lock();
                                       if (!still || !*still || !onExit_) return;
                                       // A copy: the action may end this process's life.
                                       const ExitAction action = onExit_;
                                       action(text);
                                   },
                                   Qt::QueuedConnection);
                           }});
    return process_->start();
}

void SSHProcess::closeInput() { process_->closeInput(); }

// Checked first, so a child that has ended or never started gets no signal and the result is
// false.
bool SSHProcess::terminate() { return process_->isRunning() && process_->sendSignal(SIGTERM); }

bool SSHProcess::isRunning() const { return process_->isRunning(); }

pid_t SSHProcess::pid() const { return process_->pid(); }

}  // namespace pirok
