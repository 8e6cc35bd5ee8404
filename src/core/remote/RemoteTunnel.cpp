/*
 * Drives one reverse ssh tunnel through its states and acts on the outside only through the
 * Effects it was given. start, wake and the retry timer lead to attempt, which launches ssh under
 * a new generation number; exited and failedToLaunch lead to ended, which counts the failure and
 * plans the next attempt; stop and sleep lead to halt. The confirm timer and the retry timer share
 * one cancel slot, so the old timer is cancelled before another is set. An end reported under a
 * retired generation number is dropped.
 */
#include "core/remote/RemoteTunnel.h"

#include "core/endpoint/LocalAPI.h"
#include "core/text/ISO8601.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace pirok {

namespace {

struct FailureLine {
    std::string_view text;
    RemoteTunnel::Failure failure;
};

// Checked in this order: the first phrase found names the failure.
constexpr std::array<FailureLine, 8> failureLines{{
    {"Host key verification failed", RemoteTunnel::Failure::hostKey},
    {"Could not resolve hostname", RemoteTunnel::Failure::hostName},
    {"remote port forwarding failed", RemoteTunnel::Failure::portBusy},
    {"Permission denied", RemoteTunnel::Failure::authentication},
    {"Connection refused", RemoteTunnel::Failure::unreachable},
    {"timed out", RemoteTunnel::Failure::unreachable},
    {"Network is unreachable", RemoteTunnel::Failure::unreachable},
    {"No route to host", RemoteTunnel::Failure::unreachable},
}};

}  // namespace

std::string RemoteTunnel::State::text() const {
    struct Visitor {
        std::string operator()(const Connected& c) const { return "connected since " + iso8601::write(c.since); }
        std::string operator()(const Waiting& w) const {
            std::string failure(rawValue(w.failure));
            if (w.failure == Failure::launch) failure += ": " + w.program + " cannot be started: " + w.reason;
            return "waiting (" + failure + ") until " + iso8601::write(w.retryAt);
        }
        std::string operator()(const Stopped&) const { return "stopped"; }
        std::string operator()(const Connecting&) const { return "connecting"; }
    };
    return std::visit(Visitor{}, value);
}

std::shared_ptr<RemoteTunnel> RemoteTunnel::make(Effects effects, TimeInterval confirmAfter) {
    return std::shared_ptr<RemoteTunnel>(new RemoteTunnel(std::move(effects), confirmAfter));
}

RemoteTunnel::RemoteTunnel(Effects effects, TimeInterval confirmAfter)
    : effects_(std::move(effects)), confirmAfter_(confirmAfter) {}

// The remote cat runs until its standard input closes, so ssh stays up while the caller keeps that
// input open; StdinNull=no and ForkAfterAuthentication=no override a user configuration that would
// break this. A silent connection is given up after about 15 * 3 = 45 seconds. The "--" keeps a
// target that begins with a dash from being read as an option.
std::vector<std::string> RemoteTunnel::arguments(const std::string& target, std::uint16_t localPort) {
    return {"-T",
            "-o",
            "BatchMode=yes",
            "-o",
            "ExitOnForwardFailure=yes",
            "-o",
            "ServerAliveInterval=15",
            "-o",
            "ServerAliveCountMax=3",
            "-o",
            "ConnectTimeout=10",
            "-o",
            "ControlMaster=no",
            "-o",
            "ControlPath=none",
            "-o",
            "RemoteCommand=none",
            "-o",
            "StdinNull=no",
            "-o",
            "ForkAfterAuthentication=no",
            "-R",
            "127.0.0.1:" + std::to_string(LocalAPI::defaultPort) + ":127.0.0.1:" + std::to_string(localPort),
            "--",
            target,
            "cat >/dev/null"};
}

// Table order decides, not the position in the text: errors holding "Connection refused" and later
// "Permission denied" give authentication.
RemoteTunnel::Failure RemoteTunnel::classify(std::string_view errors) {
    for (const auto& line : failureLines) {
        if (errors.find(line.text) != std::string_view::npos) return line.failure;
    }
    return Failure::other;
}

TimeInterval RemoteTunnel::delay(int afterFailures) {
    if (afterFailures <= 0) return 0;
    // Keeps the exponent small in a long run of failures without changing the result: the eighth
    // failure gives 2 * 2^7 = 256, the ninth 2 * 2^8 = 512, cut to 300.
    const int k = std::min(afterFailures, 17);
    return std::min(initialDelay * std::ldexp(1.0, k - 1), maximumDelay);
}

void RemoteTunnel::setState(State state) {
    if (state == state_) return;
    state_ = std::move(state);
    if (onChange) {
        const State told = state_;  // a handler may change the state again
        onChange(told);
    }
}

void RemoteTunnel::cancelPendingAction() {
    if (!cancelPending_) return;
    // The slot is emptied before the call, so a cancel action that comes back here finds nothing
    // and does not run twice.
    Cancel cancel = std::exchange(cancelPending_, nullptr);
    cancel();
}

void RemoteTunnel::start() {
    enabled_ = true;
    // A start during a wait attempts at once and keeps the failure count. While asleep only the
    // wish is recorded, for wake to act on.
    if (!asleep_ && !running_) attempt();
}

void RemoteTunnel::stop() {
    enabled_ = false;
    halt();
}

void RemoteTunnel::sleep() {
    // enabled_ stays as it was, which is how wake knows whether to resume.
    asleep_ = true;
    halt();
}

void RemoteTunnel::wake() {
    asleep_ = false;
    if (enabled_ && !running_) {
        failures_ = 0;
        attempt();
    }
}

void RemoteTunnel::heard() {
    // Traffic proves the tunnel sooner than the confirm timer, which is then no longer needed.
    if (!running_ || !std::holds_alternative<State::Connecting>(state_.value)) return;
    cancelPendingAction();
    setState(State::connected(effects_.now()));
}

void RemoteTunnel::exited(Generation generation, std::string_view errors) {
    ended(generation, classify(errors), {}, {});
}

void RemoteTunnel::failedToLaunch(Generation generation, std::string program, std::string reason) {
    ended(generation, Failure::launch, std::move(program), std::move(reason));
}

void RemoteTunnel::ended(Generation generation, Failure failure, std::string program, std::string reason) {
    // Drops the exit of an ssh that halt or a later attempt has retired, and a second report for
    // the same generation, since running_ is false by then.
    if (generation != generation_ || !running_) return;
    running_ = false;
    cancelPendingAction();
    const Date t = effects_.now();
    // Reads the old state, so it must come before setState. After three failures, a connection of
    // 59 seconds makes the count 4 and the wait 16 seconds; one of 60 seconds makes it 1 and the
    // wait 2.
    if (const auto* connected = std::get_if<State::Connected>(&state_.value);
        connected && t - connected->since >= stableAfter) {
        failures_ = 0;
    }
    if (enabled_ && !asleep_) {
        ++failures_;
        const TimeInterval wait = delay(failures_);
        setState(State::waiting(t + wait, failure, std::move(program), std::move(reason)));
        cancelPending_ = effects_.schedule(wait, [weak = weak_from_this()] {
            if (auto tunnel = weak.lock()) tunnel->retry();
        });
    } else {
        setState(State::stopped());
    }
}

void RemoteTunnel::attempt() {
    cancelPendingAction();
    const Generation launched = ++generation_;
    // Set before the state is announced and ssh is launched: a start from the change handler then
    // finds an attempt under way, and an end reported from inside launch is accepted by ended.
    running_ = true;
    setState(State::connecting());
    // A change handler that halted the tunnel has retired this generation: nothing to launch.
    if (running_ && generation_ == launched) effects_.launch(launched);
    // If launch has already reported the end, the slot holds the retry timer's cancel action,
    // which a confirm timer set here would overwrite.
    if (running_ && generation_ == launched) {
        cancelPending_ = effects_.schedule(confirmAfter_, [weak = weak_from_this(), launched] {
            if (auto tunnel = weak.lock()) tunnel->confirm(launched);
        });
    }
}

void RemoteTunnel::halt() {
    cancelPendingAction();
    if (running_) {
        running_ = false;
        // Retired before terminate is called, so the exit that follows fails the check in ended,
        // however soon it comes.
        ++generation_;
        effects_.terminate();
    }
    setState(State::stopped());
}

void RemoteTunnel::retry() {
    if (enabled_ && !asleep_ && !running_) attempt();
}

// Silence counts as success: an ssh still running after confirmAfter_ is taken as connected,
// because ExitOnForwardFailure makes it end when the forwarding is refused.
void RemoteTunnel::confirm(Generation generation) {
    if (running_ && generation_ == generation && std::holds_alternative<State::Connecting>(state_.value)) {
        setState(State::connected(effects_.now()));
    }
}

}  // namespace pirok
