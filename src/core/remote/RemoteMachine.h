#pragma once
// A remote SSH machine whose agents report home through a reverse tunnel, and the choice of
// machines at launch: PIROK_MACHINES, none for a separate instance, or the stored list.
#include "core/base/Environment.h"
#include "core/model/Signal.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pirok {

struct RemoteMachine {
    // Why a machine cannot be added. `validate` gives the first three; `unavailable` is the
    // application's answer when it has no remote runtime to add the machine to.
    enum class TargetProblem { empty, option, invalidCharacter, unavailable };

    struct Configuration {
        std::vector<RemoteMachine> machines;
        bool fromEnvironment = false;
        std::vector<std::string> rejected;
        bool operator==(const Configuration&) const = default;
    };

    std::string id;
    std::string target;

    static constexpr std::string_view storageKey = "remote.machines";

    // The text after the last "@" when that is not empty, else the whole target.
    std::string name() const;
    Signal::Machine::Identity identity() const { return {id, name()}; }

    // Nothing is trimmed. Besides the empty target and one that ssh would read as an option, a
    // target holding blanks, control characters or shell metacharacters is refused: an ssh
    // configuration may substitute it into a ProxyCommand run by a shell.
    static std::optional<TargetProblem> validate(const std::string& target);
    static std::optional<RemoteMachine> make(const std::string& id, const std::string& target);

    static Configuration configuration(const Environment& environment, const std::optional<std::string>& stored);
    static std::vector<RemoteMachine> decode(const std::optional<std::string>& stored);
    static std::optional<std::string> encode(const std::vector<RemoteMachine>& machines);

    bool operator==(const RemoteMachine& other) const;
};

template <>
struct RawValues<RemoteMachine::TargetProblem> {
    static constexpr std::array<std::pair<RemoteMachine::TargetProblem, std::string_view>, 4> table{{
        {RemoteMachine::TargetProblem::empty, "empty"},
        {RemoteMachine::TargetProblem::option, "option"},
        {RemoteMachine::TargetProblem::invalidCharacter, "invalidCharacter"},
        {RemoteMachine::TargetProblem::unavailable, "unavailable"},
    }};
};

}  // namespace pirok
