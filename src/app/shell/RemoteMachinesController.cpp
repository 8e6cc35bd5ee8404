/*
 * Runs the remote machines' tunnels and the window that edits their list. The runtime made at
 * start-up holds the list in force: adding or removing a machine changes it first, and the stored
 * list is then written from it. The window never touches the runtime directly but goes through a
 * set of closures, which give harmless answers when the controller or the runtime is absent.
 * Start-up has to come before the first opening of the window, since the installer takes the ssh
 * path that start-up leaves behind.
 */
#include "app/shell/RemoteMachinesController.h"

#include "app/base/L10n.h"
#include "app/remote/RemoteInstaller.h"
#include "app/remote/RemoteMachinesModel.h"
#include "app/remote/RemoteTunnels.h"
#include "app/remote/RemoteMachinesWindow.h"
#include "app/platform/FreshUUID.h"
#include "app/platform/SleepWatcher.h"
#include "app/platform/SystemLog.h"
#include "app/shell/Defaults.h"
#include "core/endpoint/LocalAPI.h"
#include "app/widgets/QuitShortcut.h"
#include "core/model/Registry.h"
#include "core/text/Text.h"

#include <QGuiApplication>

namespace pirok {

// Only keeps what it is given; no tunnel starts and no window is made here. The registry is held
// by reference and the defaults by plain pointer, so both must outlive this object.
RemoteMachinesController::RemoteMachinesController(Registry& registry, Defaults* defaults, Environment environment,
                                                   Platform platform, std::function<Date()> now,
                                                   std::function<void()> changed, std::function<void()> takeBarAway,
                                                   std::function<void()> quit, QObject* parent)
    : QObject(parent),
      registry_(registry),
      defaults_(defaults),
      environment_(std::move(environment)),
      platform_(std::move(platform)),
      now_(std::move(now)),
      changed_(std::move(changed)),
      takeBarAway_(std::move(takeBarAway)),
      quit_(std::move(quit)) {}

// Defined here because the header only declares the types behind the unique pointers, and deleting
// them needs their full definitions. Members go in reverse order of declaration: the window, its
// model, the tunnels, and last the sleep watcher, to which the tunnels were given a plain pointer.
RemoteMachinesController::~RemoteMachinesController() = default;

// Works once: stopRemoteTunnels leaves remote_ set, so a second call returns at once, even after a
// stop.
void RemoteMachinesController::startRemoteTunnels(std::optional<RemoteMachine::Configuration> configuration,
                                                  std::string sshPath, TimeInterval confirmAfter) {
    if (remote_) return;
    if (!configuration) {
        if (defaults_) {
            configuration = RemoteMachine::configuration(environment_, defaults_->data(RemoteMachine::storageKey));
        } else {
            // With no defaults there is no stored list to read. The empty list is marked as coming
            // from the environment, so storeMachines will not write it either.
            configuration = RemoteMachine::Configuration{{}, true, {}};
        }
    }
    // A rejected entry is only logged; the usable machines of the same configuration still start.
    for (const auto& entry : configuration->rejected) {
        systemLog("Pirok: PIROK_MACHINES entry " + entry + " ignored, not a usable ssh target");
    }
    remoteFromEnvironment_ = configuration->fromEnvironment;
    const auto port = environment_.find("PIROK_PORT");
    // Stays none unless PIROK_PORT alone can explain the missing list: the list is not the stored
    // one, PIROK_MACHINES is unset, and PIROK_PORT is set and not empty. A refused value is tested
    // first, because the choice carries a port even then. Of the accepted ones, the default port's
    // number gives defaultPort and any other gives own.
    remotePort_ = RemoteMachinesHost::PortSetting::none;
    if (remoteFromEnvironment_ && !environment_.contains("PIROK_MACHINES") && port != environment_.end() &&
        !port->second.empty()) {
        const auto choice = LocalAPI::resolvePort(environment_);
        remotePort_ = choice.rejectedOverride                ? RemoteMachinesHost::PortSetting::refused
                      : choice.port == LocalAPI::defaultPort ? RemoteMachinesHost::PortSetting::defaultPort
                                                             : RemoteMachinesHost::PortSetting::own;
    }

    SleepWatcher::Options watching;
    watching.busAddress = SleepWatcher::systemBusAddress(environment_);
    sleepWatcher_ = std::make_unique<SleepWatcher>(std::move(watching));
    // The pointer turns null when the controller is destroyed, so a late callback does nothing and
    // a late question for the time gets the system's clock.
    QPointer<RemoteMachinesController> self(this);
    auto runtime = std::make_unique<RemoteTunnels>(
        registry_, sshPath, platform_, [self] { return self ? self->now_() : Platform::systemNow(); },
        sleepWatcher_.get(), confirmAfter, nullptr,
        [self] {
            if (self && self->changed_) self->changed_();
        });
    // The machines are added before remote_ is set, so a callback that arrives meanwhile finds no
    // runtime and sees an empty list. The path is moved into its member last, since the runtime's
    // constructor still needed it.
    for (const auto& machine : configuration->machines) runtime->add(machine);
    remote_ = std::move(runtime);
    remoteSSHPath_ = std::move(sshPath);
}

// Ends the work but keeps the objects, so the window can still ask for machines and states
// afterwards.
void RemoteMachinesController::stopRemoteTunnels() {
    if (remote_) remote_->stopAll();
    // A setup job's ssh goes with the tunnels', whether or not its machine is still listed.
    if (remoteModel_) remoteModel_->installer().stopAll();
}

// Each closure checks the controller first. Once it is gone they answer with an empty list, no
// state, no counts, unavailable for an added target, and false for isStored; a removal is dropped.
RemoteMachinesHost RemoteMachinesController::remoteMachinesHost() {
    QPointer<RemoteMachinesController> self(this);
    RemoteMachinesHost host;
    host.machines = [self] { return self && self->remote_ ? self->remote_->machines() : std::vector<RemoteMachine>{}; };
    host.state = [self](const std::string& id) -> std::optional<RemoteTunnel::State> {
        if (!self || !self->remote_) return std::nullopt;
        return self->remote_->state(id);
    };
    host.sessionCounts = [self] { return self ? self->sessionCounts() : std::map<std::string, int>{}; };
    host.add = [self](const std::string& target) -> std::expected<RemoteMachine, RemoteMachine::TargetProblem> {
        if (!self) return std::unexpected(RemoteMachine::TargetProblem::unavailable);
        return self->addMachine(target);
    };
    host.remove = [self](const std::string& id) {
        if (self) self->removeMachine(id);
    };
    host.isStored = [self] { return self && !self->remoteFromEnvironment_; };
    host.portSetting = [self] { return self ? self->remotePort_ : RemoteMachinesHost::PortSetting::none; };
    return host;
}

// An id may itself contain a colon, so several can fit one entity. With the ids "a" and "a:b", the
// entity "remote:a:b:7" starts with both "remote:a:" and "remote:a:b:"; the lengths are 1 and 3,
// so it counts for "a:b". An id with no session has no entry in the result, not a zero.
std::map<std::string, int> RemoteMachinesController::sessionCounts(const std::vector<std::string>& ids,
                                                                   const std::vector<Signal>& ordered) {
    static constexpr std::string_view prefix = "remote:";
    std::vector<std::pair<std::string, std::size_t>> candidates;  // the entity prefix and the id's length
    candidates.reserve(ids.size());
    // The closing colon keeps the id "a" from claiming the entities of an id "ab".
    for (const auto& id : ids) candidates.emplace_back(std::string(prefix) + id + ":", text::length(id));
    std::map<std::string, int> counts;
    for (const auto& signal : ordered) {
        if (!signal.entity.starts_with(prefix)) continue;
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!signal.entity.starts_with(candidates[i].first)) continue;
            // Strictly greater, so that of two ids of equal length the earlier one stays.
            if (!best || candidates[i].second > candidates[*best].second) best = i;
        }
        if (best) ++counts[ids[*best]];
    }
    return counts;
}

std::map<std::string, int> RemoteMachinesController::sessionCounts() const {
    std::vector<std::string> ids;
    if (remote_) {
        for (const auto& machine : remote_->machines()) ids.push_back(machine.id);
    }
    return sessionCounts(ids, Registry::Snapshot(registry_.signals()).ordered);
}

// The target is checked before the runtime, so a malformed one is reported as such even when no
// runtime exists.
std::expected<RemoteMachine, RemoteMachine::TargetProblem> RemoteMachinesController::addMachine(
    const std::string& target) {
    if (auto problem = RemoteMachine::validate(target)) return std::unexpected(*problem);
    // A runtime that is missing must not be reported as a problem of the target.
    if (!remote_) return std::unexpected(RemoteMachine::TargetProblem::unavailable);
    for (const auto& machine : remote_->machines()) {
        // An equal target returns the machine already listed; nothing is added or stored, so
        // repeating an add gives the same id.
        if (text::equivalent(machine.target, target)) return machine;
    }
    const std::string id = freshUUID();
    const auto machine = RemoteMachine::make(id, target);
    if (!machine) return std::unexpected(RemoteMachine::TargetProblem::invalidCharacter);
    // Added to the runtime first, because storeMachines writes the list the runtime holds at that
    // moment.
    remote_->add(*machine);
    storeMachines();
    return *machine;
}

void RemoteMachinesController::removeMachine(const std::string& id) {
    if (remote_) remote_->remove(id);
    storeMachines();
}

// A list from the environment is never written, so it cannot replace the user's stored one. If
// encoding fails, the stored list stays as it was.
void RemoteMachinesController::storeMachines() {
    if (remoteFromEnvironment_ || !remote_ || !defaults_) return;
    if (const auto bytes = RemoteMachine::encode(remote_->machines())) {
        defaults_->setData(RemoteMachine::storageKey, *bytes);
    }
}

// The model is made before the window, which keeps a reference to it. Both are reused at later
// openings, so the ssh path and the language are those of the first.
void RemoteMachinesController::openRemoteMachines() {
    if (takeBarAway_) takeBarAway_();
    if (!remoteWindow_) {
        QPointer<RemoteMachinesController> self(this);
        remoteModel_ = std::make_unique<RemoteMachinesModel>(
            remoteMachinesHost(), std::make_unique<RemoteInstaller>(remoteSSHPath_), QGuiApplication::clipboard(),
            L10n::language(), [self] { return self ? self->now_() : Platform::systemNow(); });
        remoteWindow_ = std::make_unique<RemoteMachinesWindow>(*remoteModel_, [self] {
            if (self && self->remoteWindowActivation) self->remoteWindowActivation();
        });
    }
    // Whether the native window existed is noted before show, which may create it. The quit
    // shortcut is thus added once, at the opening that made the window, and not again at each
    // later one.
    const bool made = remoteWindow_->window() != nullptr;
    remoteWindow_->show();
    if (!made && remoteWindow_->window()) addQuitShortcut(*remoteWindow_->window(), quit_);
}

// Checking the window is enough: the model is made just before it and neither is reset, so a
// window implies a model.
void RemoteMachinesController::reloadRemoteWindow() {
    if (remoteWindow_ && remoteWindow_->isVisible()) remoteModel_->reload();
}

}  // namespace pirok
