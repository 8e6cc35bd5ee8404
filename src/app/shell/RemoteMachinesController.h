#pragma once
// The remote machines' host: the tunnels' runtime, started after the local listener and ended
// at termination, the machines window and its model, adding and removing a machine and storing
// the list. The application hands it the registry, its defaults and what a change asks of it;
// every closure it hands out holds it weakly.
#include "app/remote/RemoteMachinesHost.h"
#include "core/base/Date.h"
#include "core/base/Environment.h"
#include "core/model/Platform.h"
#include "core/remote/RemoteMachine.h"

#include <QObject>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pirok {

class Defaults;
class Registry;
class RemoteMachinesModel;
class RemoteMachinesWindow;
class RemoteTunnels;
class SleepWatcher;
struct Signal;

class RemoteMachinesController : public QObject {
    Q_OBJECT
public:
    // `defaults` none: nothing is read or stored. `changed` asks for a refresh; `takeBarAway`
    // closes the bar before the window comes forward; `quit` ends the application (Ctrl+Q).
    RemoteMachinesController(Registry& registry, Defaults* defaults, Environment environment, Platform platform,
                             std::function<Date()> now, std::function<void()> changed,
                             std::function<void()> takeBarAway, std::function<void()> quit, QObject* parent = nullptr);
    ~RemoteMachinesController() override;

    // At start-up, after the local listener: the machines of `configuration`, or, when none is
    // given, of PIROK_MACHINES, none for a separate instance (PIROK_PORT), else the stored list;
    // each gets its listener, providers and tunnel.
    void startRemoteTunnels(std::optional<RemoteMachine::Configuration> configuration, std::string sshPath,
                            TimeInterval confirmAfter);
    // The tunnels' ssh and the setup jobs' end.
    void stopRemoteTunnels();
    RemoteTunnels* remote() const { return remote_.get(); }
    bool remoteFromEnvironment() const { return remoteFromEnvironment_; }
    const std::string& remoteSSHPath() const { return remoteSSHPath_; }
    // The machines window's way to the runtime; each closure holds this controller weakly.
    RemoteMachinesHost remoteMachinesHost();
    // The machine for the target: the one already there with an equal target, else a new one
    // (an upper-case UUID as its id) added to the runtime and stored.
    std::expected<RemoteMachine, RemoteMachine::TargetProblem> addMachine(const std::string& target);
    // Removes the machine and stores the list without it.
    void removeMachine(const std::string& id);
    // Per machine, the sessions of the current signals that belong to it.
    std::map<std::string, int> sessionCounts() const;
    // The same over given machine ids (in their order) and signals: an entity "remote:<id>:…"
    // counts for the longest id that makes its prefix, the earliest on a tie.
    static std::map<std::string, int> sessionCounts(const std::vector<std::string>& ids,
                                                    const std::vector<Signal>& ordered);

    // The menu's "Remote Machines…": takes the bar out of the way, makes the installer, the
    // model and the window on first use and shows the window.
    void openRemoteMachines();
    // Reloads the model while the window is on screen (every refresh does).
    void reloadRemoteWindow();
    // None before the first opening.
    RemoteMachinesWindow* remoteWindow() const { return remoteWindow_.get(); }
    // How the machines window brings the application forward before it is made active; by
    // default nothing beyond the window's own activation.
    std::function<void()> remoteWindowActivation;

private:
    void storeMachines();

    Registry& registry_;
    Defaults* defaults_;
    Environment environment_;
    Platform platform_;
    std::function<Date()> now_;
    std::function<void()> changed_;
    std::function<void()> takeBarAway_;
    std::function<void()> quit_;
    std::unique_ptr<SleepWatcher> sleepWatcher_;
    std::unique_ptr<RemoteTunnels> remote_;
    bool remoteFromEnvironment_ = false;
    // The list is not stored because PIROK_PORT without PIROK_MACHINES chose none.
    RemoteMachinesHost::PortSetting remotePort_ = RemoteMachinesHost::PortSetting::none;
    std::string remoteSSHPath_;
    // Made on the first opening of the machines window, kept for the application's life; the
    // window goes before the model it shows.
    std::unique_ptr<RemoteMachinesModel> remoteModel_;
    std::unique_ptr<RemoteMachinesWindow> remoteWindow_;
};

}  // namespace pirok
