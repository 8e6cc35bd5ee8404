#include "app/chat/ClaudeRunner.h"

#include "app/platform/StderrTail.h"

#include <QTimer>

#include <signal.h>

#include <cmath>

namespace pirok {

ClaudeRunner::ClaudeRunner(std::string executable, std::vector<std::string> arguments, std::string input,
                           Environment additions, std::string directory, std::optional<std::string> path,
                           Environment environment, OnOutput onOutput, OnExit onExit, QObject* parent)
    : QObject(parent),
      input_(std::move(input)),
      onOutput_(std::make_shared<const OnOutput>(std::move(onOutput))),
      onExit_(std::make_shared<const OnExit>(std::move(onExit))),
      tail_(std::make_shared<StderrTail>()) {
    options_.program = std::move(executable);
    options_.arguments = std::move(arguments);
    options_.environment = childEnvironment(environment, additions, path);
    options_.directory = std::move(directory);
    // Like an application started from the desktop, claude has no controlling terminal, even
    // when this process was started from one.
    options_.group = ChildProcess::Group::newSession;
    options_.endGrace = endGrace;
}

ClaudeRunner::~ClaudeRunner() {
    // The process object may outlive us (a pending terminate check holds it): it must not call
    // back into a runner that is gone.
    if (child_) child_->setHandlers({});
}

Environment ClaudeRunner::childEnvironment(const Environment& environment, const Environment& additions,
                                           const std::optional<std::string>& path) {
    Environment merged = environment;
    for (const auto& [name, value] : additions) merged.insert_or_assign(name, value);
    if (path) merged.insert_or_assign("PATH", *path);
    return merged;
}

std::optional<std::string> ClaudeRunner::run() {
    if (child_) return "the turn was already run";
    auto child = std::make_shared<ChildProcess>(options_);
    child->setTail(tail_);
    child->setHandlers({
        [output = onOutput_](std::string_view chunk) {
            if (*output) (*output)(chunk);
        },
        {},
        [exit = onExit_, tail = tail_](const ChildProcess::Exit& how) {
            if (*exit) (*exit)(how.status(), tail->text());
        },
    });
    if (auto failure = child->start()) return failure;
    child_ = std::move(child);
    child_->write(input_);
    return std::nullopt;
}

void ClaudeRunner::closeInput() {
    if (child_) child_->closeInput();
}

void ClaudeRunner::interrupt() {
    if (!isRunning()) {
        closeInput();
        return;
    }
    child_->sendSignal(SIGINT);
    closeInput();
    const auto child = child_;
    const int grace = static_cast<int>(std::ceil(grace_ * 1000));
    QTimer::singleShot(grace, Qt::PreciseTimer, child.get(), [child, grace] {
        if (!child->isRunning()) return;
        child->sendSignal(SIGTERM);
        // A program that ignores SIGTERM too is killed with everything it started: its process
        // group (it leads a session of its own), while it is not reaped and its id still its own.
        QTimer::singleShot(grace, Qt::PreciseTimer, child.get(), [child] {
            if (child->isRunning() && child->pid() > 1) ::kill(-child->pid(), SIGKILL);
        });
    });
}

void ClaudeRunner::terminate() {
    if (isRunning()) child_->sendSignal(SIGTERM);
}

bool ClaudeRunner::isRunning() const { return child_ && child_->isRunning(); }

pid_t ClaudeRunner::pid() const { return child_ ? child_->pid() : -1; }

}  // namespace pirok
