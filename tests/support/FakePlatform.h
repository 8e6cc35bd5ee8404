#pragma once
// A clock and a process table that a test moves by hand.
#include "core/model/Platform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace pirok::testing {

class FakePlatform {
public:
    struct Process {
        std::optional<Date> startedAt;  // none: the start time cannot be read
        bool alive = true;              // false: exited but still in the table
    };

    explicit FakePlatform(Date start = Date(1'700'000'000)) : state_(std::make_shared<State>()) { state_->now = start; }

    Date now() const { return state_->now; }
    void advance(TimeInterval seconds) { state_->now += seconds; }
    void setNow(Date date) { state_->now = date; }

    // A running process started at `startedAt` (now when not given).
    void spawn(std::int32_t pid, std::optional<Date> startedAt) { state_->processes[pid] = {startedAt, true}; }
    void spawn(std::int32_t pid) { spawn(pid, state_->now); }
    void exit(std::int32_t pid) { state_->processes.erase(pid); }
    void zombify(std::int32_t pid) { state_->processes[pid].alive = false; }

    // The platform answering from this table and clock; it stays bound to them.
    Platform platform() const {
        Platform p;
        auto state = state_;
        p.isAlive = [state](std::int32_t pid) {
            auto it = state->processes.find(pid);
            return it != state->processes.end() && it->second.alive;
        };
        p.processStartedAt = [state](std::int32_t pid) -> std::optional<Date> {
            auto it = state->processes.find(pid);
            if (it == state->processes.end()) return std::nullopt;
            return it->second.startedAt;
        };
        p.now = [state] { return state->now; };
        return p;
    }

private:
    struct State {
        Date now;
        std::map<std::int32_t, Process> processes;
    };
    std::shared_ptr<State> state_;
};

}  // namespace pirok::testing
