#pragma once
// What the machines window works through: the controller's machine list, tunnel states and
// session counts, adding and removing a machine, and whether the list is stored (and why not). The controller
// makes a new one on each request (AppController::remoteMachinesHost); every closure holds the
// controller weakly and answers as for no machines once it is gone.
#include "core/remote/RemoteMachine.h"
#include "core/remote/RemoteTunnel.h"

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pirok {

struct RemoteMachinesHost {
    std::function<std::vector<RemoteMachine>()> machines;
    std::function<std::optional<RemoteTunnel::State>(const std::string& id)> state;
    // Per machine id, the number of that machine's sessions on the bar; no entry for none.
    std::function<std::map<std::string, int>()> sessionCounts;
    std::function<std::expected<RemoteMachine, RemoteMachine::TargetProblem>(const std::string& target)> add;
    std::function<void(const std::string& id)> remove;
    // False when the machines come from the environment and are never stored.
    std::function<bool()> isStored;
    // Why the list is not stored when PIROK_PORT without PIROK_MACHINES leaves the stored
    // machines alone: a port of its own, the default port written out, or a value that is no
    // port number (the default port serves); none otherwise.
    enum class PortSetting { none, own, defaultPort, refused };
    std::function<PortSetting()> portSetting;
};

}  // namespace pirok
