#include "core/bar/SessionRowsModel.h"

#include "core/text/Text.h"

#include <algorithm>
#include <numeric>

namespace pirok {

SessionRow::SessionRow(const Signal& signal, int duplicateNumber, std::optional<Date> entered)
    : SessionRow(signal.entity, signal.label, signal.phase, signal.source, duplicateNumber, entered,
                 signal.activity ? signal.activity->waitKind : std::nullopt,
                 signal.machine ? std::optional(signal.machine->name) : std::nullopt,
                 signal.machine ? signal.machine->dim : std::nullopt, signal.kind) {}

SessionRow::SessionRow(std::string entity_, std::string label_, Phase phase_, std::optional<AgentSource> source_,
                       int duplicate_, std::optional<Date> enteredAt_,
                       std::optional<Signal::Activity::WaitKind> waitKind_, std::optional<std::string> machine_,
                       std::optional<Signal::Machine::Dim> dim_, Signal::Kind kind_)
    : entity(std::move(entity_)),
      label(std::move(label_)),
      phase(phase_),
      source(source_),
      duplicate(duplicate_),
      enteredAt(enteredAt_),
      waitKind(phase_ == Phase::waiting ? waitKind_ : std::nullopt),
      machine(std::move(machine_)),
      dim(dim_),
      kind(kind_) {}

std::optional<std::string> SessionRow::tag() const {
    if (kind == Signal::Kind::job) return std::string(jobTag);
    return machine;
}

namespace {

// The duplicate number of each signal, by position (0: none). Signals are filed by machine,
// source and label, compared after canonical composition; within a group the entities are
// ordered ascending, the first gets no number and the one at position j gets j + 1.
std::vector<int> duplicateNumbersByPosition(const std::vector<Signal>& signals,
                                            const std::vector<std::string>& composedEntities) {
    std::vector<int> numbers(signals.size(), 0);
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    groups.reserve(signals.size());
    std::string key;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const Signal& s = signals[i];
        const std::string machine = s.machine ? text::nfc(s.machine->name) : std::string();
        // Length-prefixed parts, so that no machine name or label can pass for another split.
        key.clear();
        key += std::to_string(machine.size());
        key += ':';
        key += machine;
        key += s.source ? rawValue(*s.source) : "-";
        key += '/';
        key += text::nfc(s.label);
        groups[key].push_back(i);
    }
    for (auto& [k, members] : groups) {
        if (members.size() < 2) continue;
        std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
            return composedEntities[a] < composedEntities[b];
        });
        for (std::size_t j = 1; j < members.size(); ++j) numbers[members[j]] = static_cast<int>(j + 1);
    }
    return numbers;
}

std::vector<std::string> composedEntities(const std::vector<Signal>& signals) {
    std::vector<std::string> out;
    out.reserve(signals.size());
    for (const auto& s : signals) out.push_back(text::nfc(s.entity));  // ASCII stays as it is
    return out;
}

}  // namespace

std::unordered_map<std::string, int> SessionRowsModel::duplicateNumbers(const std::vector<Signal>& signals) {
    const auto numbers = duplicateNumbersByPosition(signals, composedEntities(signals));
    std::unordered_map<std::string, int> out;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        if (numbers[i] > 0) out[signals[i].entity] = numbers[i];
    }
    return out;
}

SessionRowsModel::SessionRowsModel(Scheduler& scheduler, std::function<Date()> now)
    : scheduler_(scheduler), now_(std::move(now)) {}

bool SessionRowsModel::update(const std::vector<Signal>& signals) {
    const std::uint64_t update = ++updates_;
    // 1. Phase bookkeeping, in the given order.
    std::vector<const Seen*> seen(signals.size());
    std::size_t present = 0;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const Signal& s = signals[i];
        auto [it, isNew] = seen_.try_emplace(s.entity);
        Seen& e = it->second;
        if (isNew) {
            e.entered = 0;
            e.enteredAt.reset();
        } else if (e.lastPhase != s.phase) {
            e.entered = ++changes_;
            e.enteredAt = now_ ? now_() : Date();
        }
        e.lastPhase = s.phase;
        if (e.update != update) ++present;
        e.update = update;
        seen[i] = &e;
    }
    // 2. Pruning: an entity that is gone and comes back later is new again.
    if (seen_.size() > present) std::erase_if(seen_, [update](const auto& entry) { return entry.second.update != update; });

    // 3. Order: live first, then higher phase priority, then the most recent phase change, then
    // entity; equal entities keep their input order.
    const auto composed = composedEntities(signals);
    struct Key {
        bool live;
        int priority;
        std::uint64_t entered;
    };
    std::vector<Key> keys;
    keys.reserve(signals.size());
    for (std::size_t i = 0; i < signals.size(); ++i) {
        keys.push_back({signals[i].isLive(), priority(signals[i].phase), seen[i]->entered});
    }
    std::vector<std::size_t> order(signals.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const Key& a = keys[x];
        const Key& b = keys[y];
        if (a.live != b.live) return a.live;
        if (a.priority != b.priority) return a.priority > b.priority;
        if (a.entered != b.entered) return a.entered > b.entered;
        return composed[x] < composed[y];  // UTF-8 byte order is code point order
    });

    // 4. and 5. Duplicate numbers and rows.
    const auto numbers = duplicateNumbersByPosition(signals, composed);
    std::vector<SessionRow> rows;
    rows.reserve(signals.size());
    for (std::size_t i : order) {
        const Signal& s = signals[i];
        std::optional<Date> entered = seen[i]->enteredAt;
        if (!entered && s.kind == Signal::Kind::job) entered = s.updatedAt;
        rows.emplace_back(s, numbers[i], entered);
    }

    // 6. Publishing, only on change.
    const bool changed = rows != rows_;
    if (changed) rows_ = std::move(rows);
    // 7. Beat.
    decideBeat();
    return changed;
}

void SessionRowsModel::setOpen(bool open) {
    if (open == isOpen_) return;
    isOpen_ = open;
    decideBeat();
}

std::size_t SessionRowsModel::slotsInUse() const { return std::min(rows_.size(), slotCount); }

SessionRowsModel::Slots SessionRowsModel::slots(const std::vector<SessionRow>& rows) {
    const std::size_t overflow = overflowCount(rows.size());
    const std::size_t shown = overflow > 0 ? slotCount - 1 : rows.size();
    return {std::vector<SessionRow>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown)), overflow};
}

std::uint64_t SessionRowsModel::enteredNumber(const std::string& entity) const {
    const auto it = seen_.find(entity);
    return it == seen_.end() ? 0 : it->second.entered;
}

std::optional<Date> SessionRowsModel::enteredAt(const std::string& entity) const {
    const auto it = seen_.find(entity);
    return it == seen_.end() ? std::nullopt : it->second.enteredAt;
}

void SessionRowsModel::decideBeat() {
    std::size_t visible = rows_.size();
    if (!isOpen_ && overflowCount(rows_.size()) > 0) visible = slotCount - 1;
    const bool any = std::any_of(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(visible),
                                 [](const SessionRow& r) { return r.beats(); });
    setBeating(any);
}

void SessionRowsModel::setBeating(bool on) {
    if (clock_.isActive()) {
        if (!on) clock_.cancel();
        return;
    }
    if (!on) return;
    std::weak_ptr<int> life = life_;
    clock_ = scheduler_.every(beatInterval, beatTolerance, [this, life] {
        if (!life.lock()) return;
        ++beat_;
        if (onBeat) onBeat(beat_);
    });
    ++clockStarts_;
}

}  // namespace pirok
