#pragma once
// The remote machines at run time. Each machine is a link: a listener of its own on a free
// loopback port (origin tunneled), a hook provider and a Claude usage provider that carry the
// machine's identity, the machine's tunnel state machine, and its current `ssh`, whose reverse
// forward takes the machine's 127.0.0.1:48151 to that listener. A delivery through the tunnel
// first tells the tunnel it was heard, then goes to the machine's providers. Sleep stops every
// tunnel; wake starts every enabled one again at once.
//
// Everything here runs on the main thread; the listeners' statuses and deliveries and the ssh
// exits come back to it.
// Qt's headers first: moc cannot read <compare> when it comes before them.
#include <QObject>

#include "core/base/Scheduler.h"
#include "core/model/Platform.h"
#include "core/model/Registry.h"
#include "core/remote/RemoteMachine.h"
#include "core/remote/RemoteTunnel.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pirok {

class SleepWatcher;
class SSHProcess;

class RemoteTunnels : public QObject {
    Q_OBJECT
public:
    // `registry` outlives the runtime. `sleep`, when given, stops every tunnel before the
    // machine sleeps and starts them again after it woke. `onChange` is called after every
    // tunnel state change, every delivery through a tunnel and every removal. The tunnels'
    // retries and confirmations run on `scheduler`; none: the event loop's.
    RemoteTunnels(Registry& registry, std::string sshPath, Platform platform, std::function<Date()> now,
                  SleepWatcher* sleep, TimeInterval confirmAfter, Scheduler* scheduler, std::function<void()> onChange,
                  QObject* parent = nullptr);
    // Stops every tunnel and listener without telling anyone.
    ~RemoteTunnels() override;

    // A machine whose id is already here changes nothing. Starts its listener; its tunnel
    // starts once the listener has its port.
    void add(const RemoteMachine& machine);
    // Stops the machine's tunnel (its ssh gets its input closed and SIGTERM) and listener and
    // unregisters its providers; an id that is not here changes nothing.
    void remove(const std::string& id);
    // Stops every tunnel and listener; the links stay.
    void stopAll();

    void sleep();
    void wake();

    // The machines in the order they were added.
    std::vector<RemoteMachine> machines() const;
    std::optional<RemoteTunnel::State> state(const std::string& id) const;
    // The listener port of the machine, once known.
    std::optional<std::uint16_t> port(const std::string& id) const;
    // The process id of the machine's current ssh while it runs.
    std::optional<int> sshProcessID(const std::string& id) const;

    const std::string& sshPath() const { return sshPath_; }

private:
    struct Link;
    void launch(const std::shared_ptr<Link>& link, RemoteTunnel::Generation generation);

    Registry& registry_;
    std::string sshPath_;
    Platform platform_;
    std::function<Date()> now_;
    TimeInterval confirmAfter_;
    Scheduler& scheduler_;
    std::function<void()> onChange_;
    std::map<std::string, std::shared_ptr<Link>> links_;
    std::vector<std::string> order_;
};

}  // namespace pirok
