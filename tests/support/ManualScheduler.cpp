/*
 * Keeps scheduled work as a list of entries and runs what falls due on the caller's thread, inside
 * advance(). An interval of zero marks work that runs once.
 */
#include "support/ManualScheduler.h"

#include <algorithm>

namespace pirok::testing {

Scheduled ManualScheduler::after(TimeInterval delay, std::function<void()> work) {
    requests_.push_back({now_, delay, 0, false});
    auto item = add(now_ + delay, 0, std::move(work));
    // Recorded on the entry just appended, for pending(delay) to compare exactly.
    entries_.back()->delay = delay;
    return item;
}

Scheduled ManualScheduler::every(TimeInterval interval, TimeInterval tolerance, std::function<void()> tick) {
    requests_.push_back({now_, interval, tolerance, true});
    return add(now_ + interval, interval, std::move(tick));
}

Scheduled ManualScheduler::add(TimeInterval due, TimeInterval interval, std::function<void()> work) {
    auto entry = std::make_shared<Entry>(Entry{due, interval, order_++, std::move(work)});
    entries_.push_back(entry);
    // Held weakly, so cancelling after the entry was dropped does nothing.
    std::weak_ptr<Entry> weak = entry;
    return Scheduled([weak] {
        if (auto e = weak.lock()) e->cancelled = true;
    });
}

std::size_t ManualScheduler::pending() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e->cancelled && !e->spent; }));
}

std::size_t ManualScheduler::pending(TimeInterval delay) const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [delay](const auto& e) {
        return !e->cancelled && !e->spent && e->interval == 0 && e->delay == delay;
    }));
}

void ManualScheduler::advance(TimeInterval seconds) {
    const TimeInterval end = now_ + seconds;
    // Searches afresh after each run, since work may add or cancel entries; work it adds that is
    // due by `end` still runs in this call.
    for (;;) {
        std::shared_ptr<Entry> next;
        for (const auto& e : entries_) {
            if (e->spent || (e->cancelled && !cancelTooLate) || e->due > end) continue;
            if (!next || e->due < next->due || (e->due == next->due && e->order < next->order)) next = e;
        }
        if (!next) break;
        // Work sees the clock at its due time; max keeps an overdue entry from turning it back.
        now_ = std::max(now_, next->due);
        // Moved on before the tick runs: an interval of 10 under advance(25) from 0 ticks at 10
        // and 20 and is left due at 30. The new order number puts it behind entries already
        // waiting for the same moment.
        if (next->interval > 0) {
            next->due += next->interval;
            next->order = order_++;
        } else {
            next->spent = true;
        }
        auto work = next->work;  // the entry may be dropped while its work runs
        work();
    }
    now_ = end;
    std::erase_if(entries_, [this](const auto& e) { return e->spent || (e->cancelled && !cancelTooLate); });
}

}  // namespace pirok::testing
