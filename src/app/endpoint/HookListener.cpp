#include "app/endpoint/HookListener.h"

#include "app/endpoint/HookListenerLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <csignal>
#include <future>
#include <utility>

namespace pirok {

std::string HookListenerStatus::text() const {
    if (const auto* listening = std::get_if<Listening>(&value)) {
        return "listening on 127.0.0.1:" + std::to_string(listening->port);
    }
    if (const auto* unavailable = std::get_if<Unavailable>(&value)) {
        return "port " + std::to_string(unavailable->port) + " unavailable \u2014 " + unavailable->reason;
    }
    return "not started";
}

void HookListenerSink::post(Work work, bool urgent) {
    std::lock_guard guard(lock);
    if (!owner) return;
    waiting_.push_back(std::move(work));
    anyWaiting_.store(true, std::memory_order_release);
    // Until the owner's event loop takes what waits as it wakes, every post asks for a wake.
    if (urgent || !watching_) {
        askWake();
    } else if (!wakeAsked_ && !waitingSince_) {
        waitingSince_ = Clock::now();
    }
}

void HookListenerSink::hurry() {
    std::lock_guard guard(lock);
    if (owner && !waiting_.empty()) askWake();
}

void HookListenerSink::askWake() {
    waitingSince_.reset();
    if (wakeAsked_) return;
    wakeAsked_ = true;
    QMetaObject::invokeMethod(
        owner, [this] { drain(true); }, Qt::QueuedConnection);
}

std::optional<HookListenerSink::Clock::time_point> HookListenerSink::due(Clock::duration latency) {
    std::lock_guard guard(lock);
    if (!waitingSince_) return std::nullopt;
    return *waitingSince_ + latency;
}

void HookListenerSink::wakeIfLate(Clock::time_point now, Clock::duration latency) {
    std::lock_guard guard(lock);
    if (owner && waitingSince_ && *waitingSince_ + latency <= now) askWake();
}

void HookListenerSink::drain(bool asked) {
    if (!asked && !anyWaiting_.load(std::memory_order_acquire)) return;
    const auto keep = shared_from_this();  // work that ends the owner may end the loop and its hold on this
    std::unique_lock guard(lock);
    if (asked) wakeAsked_ = false;
    if (!watching_ && owner) {
        // The owner's thread runs its event loop by now: from here on it takes what waits
        // each time it wakes (awake) or is about to sleep (aboutToBlock), whichever it says.
        if (auto* dispatcher = QAbstractEventDispatcher::instance(owner->thread())) {
            watching_ = true;
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, owner, [this] { drain(false); });
            QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, owner, [this] { drain(false); });
        }
    }
    // One at a time: work that runs an event loop of its own, which drains too, keeps the order.
    while (owner && !waiting_.empty()) {
        Work work = std::move(waiting_.front());
        waiting_.pop_front();
        HookListener& target = *owner;
        guard.unlock();
        work(target);
        guard.lock();
    }
    if (waiting_.empty()) {
        waitingSince_.reset();
        anyWaiting_.store(false, std::memory_order_relaxed);
    }
}

HookListener::HookListener(std::uint16_t port, LocalAPI::Origin origin, StatusAction onStatus,
                           AbandonAction onAbandoned, DeliveryAction onDelivery, Limits limits, QObject* parent)
    : PermissionDesk(parent),
      requestedPort_(port),
      origin_(origin),
      onStatus_(std::move(onStatus)),
      onAbandoned_(std::move(onAbandoned)),
      onDelivery_(std::move(onDelivery)),
      limits_(limits),
      sink_(std::make_shared<HookListenerSink>()) {
    sink_->owner = this;
}

HookListener::~HookListener() {
    stop();
    std::lock_guard guard(sink_->lock);
    sink_->owner = nullptr;
}

HookListener::PortChoice HookListener::resolvePort(const Environment& environment) {
    return LocalAPI::resolvePort(environment);
}

void HookListener::start() {
    if (started_) return;
    started_ = true;
    // A peer that leaves mid-answer must never take the process with it.
    std::signal(SIGPIPE, SIG_IGN);

    auto bound = HookListenerLoop::bindLoopback(requestedPort_);
    if (!bound) {
        const int code = bound.error();
        setStatus(Status::unavailable(requestedPort_, HookListenerLoop::describe(code)));
        // A port in use is tried again whatever holds it: a connection's local port, a capture
        // or another program listening for a while; a port refused for another reason is not.
        if (code != EADDRINUSE) return;
    }
    auto loop = std::make_shared<HookListenerLoop>(sink_, requestedPort_, origin_, static_cast<bool>(onAbandoned_),
                                                   limits_);
    std::string failure;
    if (!loop->open(bound ? bound->descriptor : -1, &failure)) {
        setStatus(Status::unavailable(requestedPort_, failure));
        return;
    }
    {
        std::lock_guard guard(lock_);
        loop_ = loop;
    }
    queue_ = std::make_unique<SerialQueue>(queueLabel);
    queue_->post([loop] { loop->run(); });
    if (bound) setStatus(Status::listening(bound->port));
}

void HookListener::stop() {
    std::shared_ptr<HookListenerLoop> loop;
    {
        std::lock_guard guard(lock_);
        std::swap(loop, loop_);
    }
    HookListenerLoop::Stopped stopped;
    if (loop) {
        std::promise<HookListenerLoop::Stopped> done;
        auto result = done.get_future();
        loop->post([&done, raw = loop.get()] { done.set_value(raw->stop()); });
        stopped = result.get();
        // The loop ends by itself once the connections still being read have ended.
        if (!stopped.drained) queue_->detach();
        queue_.reset();
    }
    // What the loop delivered goes before the abandonments reported below.
    sink_->hurry();
    setStatus(Status::stopped());
    // Reported also when this object goes away right after stopping.
    if (!stopped.abandoned.empty() && onAbandoned_ && QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [action = onAbandoned_, ids = std::move(stopped.abandoned)] {
                for (const auto& id : ids) action(id);
            },
            Qt::QueuedConnection);
    }
}

HookListener::Status HookListener::status() const {
    std::lock_guard guard(lock_);
    return status_;
}

std::optional<std::uint16_t> HookListener::boundPort() const {
    std::lock_guard guard(lock_);
    if (const auto* listening = std::get_if<Status::Listening>(&status_.value)) return listening->port;
    return std::nullopt;
}

HookListener::Status HookListener::awaitSettled(double timeoutSeconds) const {
    std::unique_lock guard(lock_);
    settled_.wait_for(guard, std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)),
                      [this] { return hasSettled_; });
    return status_;
}

void HookListener::answer(const std::string& id, const LocalAPI::Response& response) {
    std::lock_guard guard(lock_);
    if (!loop_) return;
    loop_->post([loop = loop_.get(), id, response] { loop->answer(id, response); });
}

void HookListener::setStatus(const Status& status) {
    bool changed = false;
    bool settles = false;
    {
        std::lock_guard guard(lock_);
        changed = !(status_ == status);
        status_ = status;
        if (!hasSettled_ && !status.isStopped()) {
            hasSettled_ = true;
            settles = true;
        }
    }
    if (settles) settled_.notify_all();
    if (changed && onStatus_) {
        QMetaObject::invokeMethod(
            this, [this, status] { onStatus_(status); }, Qt::QueuedConnection);
    }
}

}  // namespace pirok
