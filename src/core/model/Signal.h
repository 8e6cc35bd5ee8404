/*
 * Holds one observation as a plain value with optional parts, and gives the enums declared here
 * their text forms. Absence carries meaning: a signal without a machine counts as live, and so
 * does one whose machine has no dim. Equality is declared by hand where a type holds text and
 * defaulted where it does not. The RawValues tables list their enumerators one by one, so a new
 * enumerator needs an entry there as well.
 */
#pragma once
// The one record of the system: everything a provider observes is a Signal, the registry
// merges them by entity, and every view and report reads from them.
#include "core/model/AgentSource.h"
#include "core/base/Date.h"
#include "core/base/RawValue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pirok {

// Declaration order is not rank: review stands after waiting here but ranks below working, so
// comparing the underlying numbers would pick another winner than priority() does.
enum class Phase { idle, working, waiting, review, failed };

template <>
struct RawValues<Phase> {
    // The size is written out and has to match the list. Too small does not compile; too large
    // compiles, but fills the rest with value-initialised pairs, here Phase::idle with an empty
    // text.
    static constexpr std::array<std::pair<Phase, std::string_view>, 5> table{{
        {Phase::idle, "idle"},
        {Phase::working, "working"},
        {Phase::waiting, "waiting"},
        {Phase::review, "review"},
        {Phase::failed, "failed"},
    }};
};

// Higher wins: idle 0, review 1, working 2, waiting 3, failed 4.
constexpr int priority(Phase phase) {
    switch (phase) {
        case Phase::idle: return 0;
        case Phase::review: return 1;
        case Phase::working: return 2;
        case Phase::waiting: return 3;
        case Phase::failed: return 4;
    }
    // Reached only by a number cast to Phase that matches no enumerator; it then ranks as low as
    // idle.
    return 0;
}

struct Signal {
    enum class Kind { session, usage, job, custom };
    enum class Fidelity { official, derived, manual };

    struct Activity {
        struct Tool {
            std::string name;
            std::optional<std::string> subject;
            bool operator==(const Tool&) const;
        };
        enum class WaitKind { approval, answer };

        std::optional<std::int32_t> pid;
        std::optional<Tool> lastTool;
        std::optional<Tool> blockingTool;
        std::optional<WaitKind> waitKind;
        std::optional<std::string> lastReply;
        // No count and a count of 0 are different values, also for equality.
        std::optional<std::int64_t> toolCount;
        // Part of equality: the same count with another flag makes a different activity.
        bool countIsPartial = false;

        bool operator==(const Activity&) const;
    };

    struct Usage {
        std::string group;
        std::int64_t windowMinutes = 0;
        Date resetsAt;
        // Not defaulted, because that would compare `group` byte by byte instead of by
        // equivalence.
        bool operator==(const Usage&) const;
    };

    struct Machine {
        enum class Reason { disconnected, quiet };
        struct Dim {
            Reason reason = Reason::disconnected;
            Date since;
            // Defaulting is enough here: a reason and a time involve no text.
            bool operator==(const Dim&) const = default;
        };
        struct Identity {
            std::string id;
            std::string name;
            bool operator==(const Identity&) const;
        };

        std::string name;
        // Its presence alone decides reachable(); the reason and the time only describe the state.
        std::optional<Dim> dim;

        bool reachable() const { return !dim.has_value(); }
        bool operator==(const Machine&) const;
    };

    std::string provider;
    std::string entity;
    Kind kind = Kind::session;
    Phase phase = Phase::idle;
    // Empty means no progress is given, which is not the same as 0.
    std::optional<double> progress;
    std::string label;
    std::optional<std::string> detail;
    std::optional<AgentSource> source;
    Fidelity fidelity = Fidelity::official;
    std::optional<std::string> rawStatus;
    Date updatedAt;
    std::optional<Activity> activity;
    std::optional<Usage> usage;
    std::optional<Machine> machine;

    // Every signal of this machine is live; a remote one while it is not dimmed.
    bool isLive() const { return !machine || machine->reachable(); }
    // Returns a changed copy; std::nullopt removes the activity.
    Signal withActivity(std::optional<Activity> newActivity) const;

    // Field by field; texts by canonical equivalence, times exactly.
    bool operator==(const Signal&) const;
};

template <>
struct RawValues<Signal::Kind> {
    static constexpr std::array<std::pair<Signal::Kind, std::string_view>, 4> table{{
        {Signal::Kind::session, "session"},
        {Signal::Kind::usage, "usage"},
        {Signal::Kind::job, "job"},
        {Signal::Kind::custom, "custom"},
    }};
};

template <>
struct RawValues<Signal::Fidelity> {
    static constexpr std::array<std::pair<Signal::Fidelity, std::string_view>, 3> table{{
        {Signal::Fidelity::official, "official"},
        {Signal::Fidelity::derived, "derived"},
        {Signal::Fidelity::manual, "manual"},
    }};
};

template <>
struct RawValues<Signal::Activity::WaitKind> {
    static constexpr std::array<std::pair<Signal::Activity::WaitKind, std::string_view>, 2> table{{
        {Signal::Activity::WaitKind::approval, "approval"},
        {Signal::Activity::WaitKind::answer, "answer"},
    }};
};

template <>
struct RawValues<Signal::Machine::Reason> {
    static constexpr std::array<std::pair<Signal::Machine::Reason, std::string_view>, 2> table{{
        {Signal::Machine::Reason::disconnected, "disconnected"},
        {Signal::Machine::Reason::quiet, "quiet"},
    }};
};

}  // namespace pirok
