#pragma once
// The rows of the bar: one SessionRow per agent session or chat job of each refresh, in the
// bar's order, with the time each row entered its phase, the duplicate numbers of sessions that
// would otherwise look alike, the closed bar's four slots with its +N overflow, and the slow beat
// that live working and waiting rows receive while such a row is visible.
//
// The beat timer is scheduled through the injected scheduler (the application backs it with a
// coarse timer); it runs only while a visible live row works or waits. Main thread only.
#include "core/base/Scheduler.h"
#include "core/model/Signal.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pirok {

struct SessionRow {
    // The tag of a chat job's row.
    static constexpr std::string_view jobTag = "Pirok";

    std::string entity;  // the row's identity
    std::string label;
    Phase phase = Phase::idle;
    std::optional<AgentSource> source;
    int duplicate = 0;                                   // 0, or 2, 3, … for the second and later of like sessions
    std::optional<Date> enteredAt;                       // when the row entered its phase, as far as known
    std::optional<Signal::Activity::WaitKind> waitKind;  // only while waiting
    std::optional<std::string> machine;                  // the remote machine's name
    std::optional<Signal::Machine::Dim> dim;             // the remote machine's dimmed state
    Signal::Kind kind = Signal::Kind::session;

    SessionRow() = default;
    SessionRow(const Signal& signal, int duplicate, std::optional<Date> enteredAt);
    SessionRow(std::string entity, std::string label, Phase phase, std::optional<AgentSource> source, int duplicate,
               std::optional<Date> enteredAt, std::optional<Signal::Activity::WaitKind> waitKind,
               std::optional<std::string> machine, std::optional<Signal::Machine::Dim> dim, Signal::Kind kind);

    const std::string& id() const { return entity; }
    bool isLive() const { return !dim.has_value(); }
    // Live, and working or waiting: the row's indicator receives the beat.
    bool beats() const { return isLive() && (phase == Phase::working || phase == Phase::waiting); }
    // The short tag after the name: "Pirok" for a chat job, else the machine (none for this Mac).
    std::optional<std::string> tag() const;

    bool operator==(const SessionRow&) const = default;
};

class SessionRowsModel {
public:
    static constexpr std::size_t slotCount = 4;
    static constexpr TimeInterval beatInterval = 3.0;
    static constexpr TimeInterval beatTolerance = beatInterval / 10;

    struct Slots {
        std::vector<SessionRow> rows;
        std::size_t overflow = 0;
        bool operator==(const Slots&) const = default;
    };

    SessionRowsModel(Scheduler& scheduler, std::function<Date()> now);
    SessionRowsModel(const SessionRowsModel&) = delete;
    SessionRowsModel& operator=(const SessionRowsModel&) = delete;

    // Called after every beat with the new count.
    std::function<void(int beat)> onBeat;

    // Rebuilds the rows from one refresh's signals (every signal that is not a usage signal).
    // True when the rows changed (and were published); starts or stops the beat.
    bool update(const std::vector<Signal>& signals);
    // Whether the bar is open: all rows are visible then, else only the closed rows.
    void setOpen(bool open);

    const std::vector<SessionRow>& rows() const { return rows_; }
    int beat() const { return beat_; }
    bool isOpen() const { return isOpen_; }
    bool isBeating() const { return clock_.isActive(); }
    int clockStarts() const { return clockStarts_; }

    // The rows the closed bar shows: all of them up to four, else the first three.
    std::vector<SessionRow> closedRows() const { return slots(rows_).rows; }
    // Rows hidden behind the closed bar's last slot (+N).
    std::size_t overflow() const { return overflowCount(rows_.size()); }
    // Slots of the closed bar in use: the row count, at most four.
    std::size_t slotsInUse() const;

    static Slots slots(const std::vector<SessionRow>& rows);
    // The observed phase change of an entity: its number (0 when none was observed or the entity
    // is unknown) and when it was seen.
    std::uint64_t enteredNumber(const std::string& entity) const;
    std::optional<Date> enteredAt(const std::string& entity) const;
    // Entities the model remembers (those of the last update).
    std::size_t remembered() const { return seen_.size(); }
    // The duplicate number of every entity that needs one: among signals sharing machine, source
    // and label, the entities in ascending order get none, 2, 3, …
    static std::unordered_map<std::string, int> duplicateNumbers(const std::vector<Signal>& signals);

private:
    static std::size_t overflowCount(std::size_t rows) { return rows > slotCount ? rows - (slotCount - 1) : 0; }
    void decideBeat();
    void setBeating(bool on);

    Scheduler& scheduler_;
    std::function<Date()> now_;
    std::vector<SessionRow> rows_;
    int beat_ = 0;
    Scheduled clock_;
    // What the model remembers of one entity between updates.
    struct Seen {
        Phase lastPhase = Phase::idle;  // the phase at the last update
        std::uint64_t entered = 0;      // number of its last observed phase change; 0: none observed
        std::optional<Date> enteredAt;  // when that change was seen
        std::uint64_t update = 0;       // the last update that saw the entity
    };
    std::unordered_map<std::string, Seen> seen_;
    std::uint64_t changes_ = 0;  // observed phase changes, over all entities
    std::uint64_t updates_ = 0;
    int clockStarts_ = 0;
    bool isOpen_ = false;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace pirok
