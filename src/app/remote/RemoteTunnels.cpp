/*
 * Ties each remote machine's parts together with callbacks, in a map keyed by machine id. Control
 * runs in a ring: add() starts the listener, its Listening status brings the port and starts the
 * tunnel, the tunnel's launch effect comes back into launch(), and the exit or launch failure of
 * ssh returns to the tunnel with its generation. State changes and deliveries reach the owner
 * through onChange_. Callbacks hold the link weakly and this object through a QPointer, so a late
 * one finds nothing and returns.
 */
#include "app/remote/RemoteTunnels.h"

#include "app/endpoint/HookListener.h"
#include "app/remote/SSHProcess.h"
#include "app/platform/SleepWatcher.h"
#include "app/platform/SystemLog.h"
#include "app/widgets/EventLoopScheduler.h"
#include "core/providers/ClaudeUsageProvider.h"
#include "core/providers/DeliveryDispatch.h"
#include "core/providers/HooksProvider.h"

#include <QPointer>

namespace pirok {

// The map owns the link, and the link owns the tunnel and listener whose callbacks refer to it.
// Those callbacks must keep capturing it weakly: a strong capture would form a cycle and the link
// would never be freed.
struct RemoteTunnels::Link {
    RemoteMachine machine;
    std::shared_ptr<HooksProvider> hooks;
    std::shared_ptr<ClaudeUsageProvider> usage;
    std::unique_ptr<HookListener> listener;
    std::shared_ptr<RemoteTunnel> tunnel;
    std::unique_ptr<SSHProcess> process;
    // Empty until the first Listening status; launch() does nothing while it is empty.
    std::optional<std::uint16_t> port;
};

RemoteTunnels::RemoteTunnels(Registry& registry, std::string sshPath, Platform platform, std::function<Date()> now,
                             SleepWatcher* sleep, TimeInterval confirmAfter, Scheduler* scheduler,
                             std::function<void()> onChange, QObject* parent)
    : QObject(parent),
      registry_(registry),
      sshPath_(std::move(sshPath)),
      platform_(std::move(platform)),
      now_(std::move(now)),
      confirmAfter_(confirmAfter),
      scheduler_(scheduler ? *scheduler : EventLoopScheduler::shared()),
      onChange_(std::move(onChange)) {
    if (sleep) {
        connect(sleep, &SleepWatcher::willSleep, this, &RemoteTunnels::sleep);
        connect(sleep, &SleepWatcher::didWake, this, &RemoteTunnels::wake);
    }
}

RemoteTunnels::~RemoteTunnels() {
    for (auto& [id, link] : links_) {
        // Cleared before stop(), because a QPointer to this object turns null only in ~QObject: a
        // state change reported during this loop would still pass the self check and call
        // onChange_.
        link->tunnel->onChange = nullptr;
        link->tunnel->stop();
        link->listener->stop();
    }
}

void RemoteTunnels::add(const RemoteMachine& machine) {
    // The first link wins even when the new machine has another target under the same id; call
    // remove() first to replace it.
    if (links_.contains(machine.id)) return;
    auto link = std::make_shared<Link>();
    link->machine = machine;
    link->hooks = std::make_shared<HooksProvider>(platform_, machine.identity());
    link->usage = std::make_shared<ClaudeUsageProvider>(now_, machine.identity());

    std::weak_ptr<Link> weak = link;
    QPointer<RemoteTunnels> self(this);
    RemoteTunnel::Effects effects;
    effects.launch = [self, weak](RemoteTunnel::Generation generation) {
        const auto l = weak.lock();
        if (self && l) self->launch(l, generation);
    };
    // Needs only the link, not this object, so it still works while the destructor stops the
    // tunnels.
    effects.terminate = [weak] {
        const auto l = weak.lock();
        if (!l || !l->process) return;
        l->process->closeInput();
        l->process->terminate();
    };
    effects.now = now_;
    // The tunnel's pending action is cancelled through the handle, which goes with it.
    effects.schedule = [scheduler = &scheduler_](TimeInterval delay, std::function<void()> action) {
        // Copies of the cancel closure share this one handle, so cancelling through one of them
        // cancels the same action.
        auto scheduled = std::make_shared<Scheduled>(scheduler->after(delay, std::move(action)));
        return RemoteTunnel::Cancel([scheduled] { scheduled->cancel(); });
    };
    link->tunnel = RemoteTunnel::make(std::move(effects), confirmAfter_);
    link->tunnel->onChange = [self, weak](const RemoteTunnel::State& state) {
        const auto l = weak.lock();
        if (!l) return;
        // The provider learns the new link state before onChange_ runs, so whoever refreshes from
        // there reads the current state.
        l->hooks->setLink(state.isConnected());
        systemLog("Pirok: tunnel " + l->machine.name() + " " + state.text());
        if (self && self->onChange_) self->onChange_();
    };

    // Port 0 lets the system pick a free port, so the number is known only from the Listening
    // status.
    link->listener = std::make_unique<HookListener>(
        0, LocalAPI::Origin::tunneled,
        [weak](const HookListener::Status& status) {
            const auto l = weak.lock();
            if (!l) return;
            if (const auto* listening = std::get_if<HookListener::Status::Listening>(&status.value)) {
                if (l->port) return;  // the tunnel keeps the first port
                // Stored before start(), which can lead to launch(), and launch() gives up without
                // a port.
                l->port = listening->port;
                systemLog("Pirok: machine " + l->machine.name() +
                          " listening on 127.0.0.1:" + std::to_string(listening->port));
                l->tunnel->start();
            } else if (std::holds_alternative<HookListener::Status::Unavailable>(status.value)) {
                systemLog("Pirok: machine " + l->machine.name() + " listener " + status.text());
            }
        },
        HookListener::AbandonAction{},
        [self, weak](const LocalAPI::Delivery& delivery) {
            const auto l = weak.lock();
            if (!l) return;
            l->tunnel->heard();
            handToProviders(delivery, *l->hooks, *l->usage);
            if (self && self->onChange_) self->onChange_();
        });

    links_[machine.id] = link;
    order_.push_back(machine.id);
    registry_.registerProvider(link->hooks);
    registry_.registerProvider(link->usage);
    // Started last: by now the map keeps the link alive beyond this call and both providers are
    // registered, so the first status or delivery finds everything in place.
    link->listener->start();
}

void RemoteTunnels::launch(const std::shared_ptr<Link>& link, RemoteTunnel::Generation generation) {
    if (!link->port || !link->tunnel) return;
    std::weak_ptr<RemoteTunnel> tunnel = link->tunnel;
    // Assigning here destroys the previous SSHProcess, whose pending exit is then dropped. The
    // generation travels with the callback, so the tunnel can tell which launch an exit belongs
    // to.
    link->process = std::make_unique<SSHProcess>(sshPath_, RemoteTunnel::arguments(link->machine.target, *link->port),
                                                 [tunnel, generation](const std::string& errors) {
                                                     if (const auto t = tunnel.lock()) t->exited(generation, errors);
                                                 });
    // A failed run() never calls the exit callback, so the tunnel has to hear of the failure here.
    if (auto failure = link->process->run()) {
        link->tunnel->failedToLaunch(generation, sshPath_, launchReason(*failure, sshPath_));
    }
}

void RemoteTunnels::remove(const std::string& id) {
    const auto it = links_.find(id);
    if (it == links_.end()) return;
    // This copy keeps the link alive after the erase; without it the terminate effect could not
    // lock its weak pointer and ssh would not be told to end.
    const auto link = it->second;
    links_.erase(it);
    std::erase(order_, id);
    link->tunnel->stop();
    link->listener->stop();
    // The registry shares ownership of the providers, so dropping the link alone would leave them
    // registered.
    registry_.unregister(link->hooks.get());
    registry_.unregister(link->usage.get());
    if (onChange_) onChange_();
}

void RemoteTunnels::stopAll() {
    for (auto& [id, link] : links_) {
        link->tunnel->stop();
        link->listener->stop();
    }
}

void RemoteTunnels::sleep() {
    for (auto& [id, link] : links_) link->tunnel->sleep();
}

void RemoteTunnels::wake() {
    for (auto& [id, link] : links_) link->tunnel->wake();
}

std::vector<RemoteMachine> RemoteTunnels::machines() const {
    std::vector<RemoteMachine> result;
    result.reserve(order_.size());
    // Walks order_ because the map sorts by id: machines added as "b", then "a" come back as b, a.
    for (const auto& id : order_) {
        if (const auto it = links_.find(id); it != links_.end()) result.push_back(it->second->machine);
    }
    return result;
}

std::optional<RemoteTunnel::State> RemoteTunnels::state(const std::string& id) const {
    const auto it = links_.find(id);
    if (it == links_.end()) return std::nullopt;
    return it->second->tunnel->state();
}

// Empty both for an unknown id and for a machine whose listener has not reported a port yet.
std::optional<std::uint16_t> RemoteTunnels::port(const std::string& id) const {
    const auto it = links_.find(id);
    if (it == links_.end()) return std::nullopt;
    return it->second->port;
}

std::optional<int> RemoteTunnels::sshProcessID(const std::string& id) const {
    const auto it = links_.find(id);
    if (it == links_.end() || !it->second->process || !it->second->process->isRunning()) return std::nullopt;
    return it->second->process->pid();
}

}  // namespace pirok
