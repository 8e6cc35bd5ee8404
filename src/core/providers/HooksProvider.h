#pragma once
// Session signals from the agents' hook events, for this machine or for one remote machine.
// The provider keeps a table of the sessions it has heard of, moves each through its phases as
// events arrive, and reports every session that is still alive. It reads neither the clock nor
// the process table itself: both come from the injected Platform.
#include "core/model/HookEvent.h"
#include "core/model/Platform.h"
#include "core/model/Registry.h"
#include "core/model/Signal.h"

#include <array>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace pirok {

class HooksProvider : public Provider {
public:
    static constexpr std::string_view providerID = "hooks";
    // A review older than this is reported as idle.
    static constexpr TimeInterval reviewDecay = 25;
    // A session without a process id is dropped this long after its last event.
    static constexpr TimeInterval pidlessLifetime = 43200;
    // A remote working session silent this long is dimmed as quiet.
    static constexpr TimeInterval workingSilence = 1800;
    // Two start times of one process id further apart than this belong to different processes.
    static constexpr TimeInterval startTimeTolerance = 120;
    // At most this many sessions without a process id are kept; a new one beyond it pushes out
    // the one least recently seen. Agents always name their process, so only a broken or hostile
    // poster makes many: they must not make every refresh slow.
    static constexpr std::size_t pidlessLimit = 500;

    // What one event does to its session.
    struct SetPhase {
        Phase phase;
        bool operator==(const SetPhase&) const = default;
    };
    struct Ignore {
        bool operator==(const Ignore&) const = default;
    };
    struct End {
        bool operator==(const End&) const = default;
    };
    using Effect = std::variant<SetPhase, Ignore, End>;

    // No machine: this machine's provider; otherwise the remote machine's identity.
    explicit HooksProvider(Platform platform, std::optional<Signal::Machine::Identity> machine = std::nullopt);

    // True when the event began or ended a session or changed its signal in more than the
    // running details of its turn (the time and name of its last event, its last tool, its tool
    // count, its last reply): what the rows and the mascot show of it. An event that changes only
    // those details, or none of the table, is false.
    bool handle(const HookEvent& event);
    // Marks the remote link as up or down.
    void setLink(bool connected);
    // One signal per live session, sorted by entity; dead sessions leave the table for good.
    std::vector<Signal> currentSignals() override;
    // How many sessions the table holds, and how many of them have no process id.
    std::size_t sessionCount() const { return sessions_.size(); }
    std::size_t pidlessCount() const { return pidless_.size(); }
    std::string id() const override { return std::string(providerID); }

    static Effect effect(const HookEvent& event);

private:
    struct Session {
        Phase phase = Phase::idle;
        Date since;
        Date lastSeen;
        std::optional<Date> lostAt;
        std::string word;
        AgentSource source = AgentSource::claude;
        std::optional<std::string> cwd;
        std::optional<std::int32_t> pid;
        std::optional<Date> startedAt;
        std::optional<std::string> blockedBy;
        std::optional<Signal::Activity::Tool> blockingTool;
        std::optional<Signal::Activity::WaitKind> waitKind;
        std::optional<Signal::Activity::Tool> lastTool;
        std::optional<std::string> lastReply;
        std::int64_t toolCount = 0;
        bool countIsPartial = true;
        // The prompt id of the turn that runs now: none between turns, or when its prompt came
        // without one.
        std::optional<std::string> promptID;
        // The last stop left the turn open for background tasks that still ran: the task
        // notifications that follow belong to it.
        bool awaitsTasks = false;
        // The entity in canonical composition, made once: the order of the signals.
        std::string sortKey;
        // Without a process id: the session's place in the order of recency.
        std::optional<std::list<std::string>::iterator> recency;

        std::string label(const std::string& sessionID) const;
        Signal::Activity activity() const;
    };
    struct Wait {
        std::optional<Signal::Activity::Tool> tool;
        std::optional<Signal::Activity::WaitKind> kind;
    };

    // Events that speak for the whole session whichever agent of it sent them.
    static constexpr std::array<std::string_view, 2> sessionLevel{"Stop", "UserPromptSubmit"};

    static bool mayApply(Phase phase, const HookEvent& event, const Session& session);
    static Wait wait(Phase phase, const HookEvent& event, const std::optional<Signal::Activity::Tool>& keep);
    static void record(const HookEvent& event, Session& session);
    static void apply(Phase phase, const HookEvent& event, Date now, Session& session);
    bool isAlive(const Session& session, Date now) const;
    std::string keyPrefix() const;
    Signal signal(const std::string& key, const Session& session, Date now) const;
    using Table = std::unordered_map<std::string, Session>;
    // Removes a session from the table and, without a process id, from the order of recency.
    void forget(Table::iterator it);

    Platform platform_;
    Table sessions_;
    // The keys of the sessions without a process id, least recently seen first.
    std::list<std::string> pidless_;
    std::optional<Signal::Machine::Identity> machine_;
    std::optional<Date> connectedSince_;
};

}  // namespace pirok
