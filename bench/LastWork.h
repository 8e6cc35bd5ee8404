#pragma once
// A scheduler for benchmarks of timed objects: it keeps the last piece of work handed to it, and
// the benchmark runs it when it wants the work to come due.
#include "core/base/Scheduler.h"

#include <functional>

namespace pirok::bench {

class LastWork final : public Scheduler {
public:
    Scheduled after(TimeInterval, std::function<void()> work) override {
        last = std::move(work);
        return {};
    }
    Scheduled every(TimeInterval, TimeInterval, std::function<void()>) override { return {}; }
    // Runs the work kept last.
    void runDue() {
        auto due = std::move(last);
        if (due) due();
    }
    std::function<void()> last;
};

}  // namespace pirok::bench
