#pragma once
// A scheduler whose time moves only when the test says so. advance() runs every piece of work
// that falls due, in time order (equal times in the order they were scheduled), repeating work
// once per interval passed.
#include "core/base/Scheduler.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace pirok::testing {

class ManualScheduler final : public Scheduler {
public:
    struct Request {
        TimeInterval at = 0;         // when it was asked for
        TimeInterval delay = 0;      // the delay, or the interval of repeating work
        TimeInterval tolerance = 0;  // repeating work only
        bool repeating = false;
    };

    Scheduled after(TimeInterval delay, std::function<void()> work) override;
    Scheduled every(TimeInterval interval, TimeInterval tolerance, std::function<void()> tick) override;

    TimeInterval now() const { return now_; }
    // Moves time forward, running what falls due on the way.
    void advance(TimeInterval seconds);
    // Work that is neither cancelled nor spent.
    std::size_t pending() const;
    // The same, of the work asked for once with that delay.
    std::size_t pending(TimeInterval delay) const;
    // Every request so far, in order.
    const std::vector<Request>& requests() const { return requests_; }

    // When set, cancelling no longer keeps work from running: as if every item had already been
    // handed to the event loop when it was cancelled.
    bool cancelTooLate = false;

private:
    struct Entry {
        TimeInterval due = 0;
        TimeInterval interval = 0;  // 0: once
        std::size_t order = 0;
        std::function<void()> work;
        bool cancelled = false;
        bool spent = false;
        TimeInterval delay = 0;  // as asked for, once-only work
    };
    Scheduled add(TimeInterval due, TimeInterval interval, std::function<void()> work);

    TimeInterval now_ = 0;
    std::size_t order_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::vector<Request> requests_;
};

}  // namespace pirok::testing
