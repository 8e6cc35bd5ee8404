#pragma once
// A stand-in for the controller behind the machines window: the machines, their tunnel states
// and session counts are plain fields the test sets; adding appends a machine with the id
// "id-<target>" (or refuses with `refuseAdd`), removing drops it, and both are recorded.
#include "app/remote/RemoteMachinesHost.h"

#include <algorithm>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pirok::testing {

// The machines window's notes on why changes are not kept: the list comes from PIROK_MACHINES, or
// PIROK_PORT leaves the stored machines alone.
inline const std::string machinesFromTheEnvironmentNote =
    "These machines come from PIROK_MACHINES: changes made here are not kept after Pirok quits.";
inline const std::string ownPortNote =
    "This instance runs on its own port (PIROK_PORT) and so leaves the stored machines alone: they are not "
    "tunnelled here, and changes made here are not kept after Pirok quits.";
// PIROK_PORT naming the default port, and PIROK_PORT not a port number.
inline const std::string defaultPortNote =
    "PIROK_PORT names the usual port 48151; being set, it still leaves the stored machines alone: they are not "
    "tunnelled here, and changes made here are not kept after Pirok quits.";
inline const std::string refusedPortNote =
    "PIROK_PORT is not a usable port number, so this instance listens on the usual port 48151; being set, it still "
    "leaves the stored machines alone: they are not tunnelled here, and changes made here are not kept after Pirok "
    "quits.";

struct MachinesHost {
    std::vector<RemoteMachine> machines;
    std::map<std::string, RemoteTunnel::State> states;
    std::map<std::string, int> counts;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::optional<RemoteMachine::TargetProblem> refuseAdd;
    bool stored = true;
    RemoteMachinesHost::PortSetting portSetting = RemoteMachinesHost::PortSetting::none;

    void add(const std::string& id, const std::string& target) { machines.push_back(*RemoteMachine::make(id, target)); }

    // The host over these fields; the value must outlive it.
    RemoteMachinesHost host() {
        RemoteMachinesHost h;
        h.machines = [this] { return machines; };
        h.state = [this](const std::string& id) -> std::optional<RemoteTunnel::State> {
            const auto it = states.find(id);
            return it == states.end() ? std::nullopt : std::optional<RemoteTunnel::State>(it->second);
        };
        h.sessionCounts = [this] { return counts; };
        h.add = [this](const std::string& target) -> std::expected<RemoteMachine, RemoteMachine::TargetProblem> {
            if (refuseAdd) return std::unexpected(*refuseAdd);
            added.push_back(target);
            machines.push_back(*RemoteMachine::make("id-" + target, target));
            return machines.back();
        };
        h.remove = [this](const std::string& id) {
            removed.push_back(id);
            std::erase_if(machines, [&](const RemoteMachine& m) { return m.id == id; });
        };
        h.isStored = [this] { return stored; };
        h.portSetting = [this] { return portSetting; };
        return h;
    }
};

}  // namespace pirok::testing
