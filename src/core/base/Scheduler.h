#pragma once
// Delayed and repeating work, handed to the core's timed objects by the application (which backs
// it with its event loop's timers) or by a test (which moves time by hand). The core never owns
// a timer of its own.
//
// Every piece of scheduled work comes back as a Scheduled handle: cancelling or destroying the
// handle stops the work from running later. A handle may outlive its scheduler. Work that was
// already on its way when it was cancelled may still run, which is why PendingWork below also
// carries a generation number.
#include "core/base/Date.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pirok {

class Scheduled {
public:
    Scheduled() = default;
    explicit Scheduled(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Scheduled(Scheduled&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Scheduled& operator=(Scheduled&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Scheduled(const Scheduled&) = delete;
    Scheduled& operator=(const Scheduled&) = delete;
    ~Scheduled() { cancel(); }

    // Stops the work; a second call does nothing.
    void cancel() {
        if (auto c = std::exchange(cancel_, {})) c();
    }
    // Forgets the work without stopping it (for work that has run and is spent).
    void release() { cancel_ = {}; }
    bool isActive() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs `work` once, `delay` seconds from now, on the owner's thread.
    virtual Scheduled after(TimeInterval delay, std::function<void()> work) = 0;
    // Runs `tick` every `interval` seconds until cancelled; each tick may come up to `tolerance`
    // seconds late, so that the system can gather wake-ups.
    virtual Scheduled every(TimeInterval interval, TimeInterval tolerance, std::function<void()> tick) = 0;
};

// One pending piece of delayed work towards a target, at most one at a time. Every cancellation
// raises the generation; work scheduled under an older generation does nothing when it runs,
// and neither does work whose owner is gone.
template <class Target>
class PendingWork {
public:
    explicit PendingWork(Scheduler& scheduler) : scheduler_(scheduler), life_(std::make_shared<Life>()) {}
    PendingWork(const PendingWork&) = delete;
    PendingWork& operator=(const PendingWork&) = delete;

    const std::optional<Target>& target() const { return target_; }
    bool isPending() const { return target_.has_value(); }
    std::uint64_t generation() const { return life_->generation; }

    // Drops the pending work, if any.
    void cancel() {
        ++life_->generation;
        item_.cancel();
        target_.reset();
    }

    // Replaces whatever is pending: after `delay`, the target is cleared and `effect` runs.
    void start(Target target, TimeInterval delay, std::function<void(const Target&)> effect) {
        cancel();
        const std::uint64_t g = life_->generation;
        std::weak_ptr<Life> life = life_;
        target_ = target;
        item_ = scheduler_.after(delay, [this, life, g, target = std::move(target), effect = std::move(effect)] {
            const auto alive = life.lock();
            if (!alive || alive->generation != g) return;
            target_.reset();
            item_.release();
            effect(target);  // may be the last thing this object sees
        });
    }

private:
    struct Life {
        std::uint64_t generation = 0;
    };
    Scheduler& scheduler_;
    std::shared_ptr<Life> life_;
    std::optional<Target> target_;
    Scheduled item_;
};

}  // namespace pirok
