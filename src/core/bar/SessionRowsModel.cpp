#include "core/bar/SessionRowsModel.h"

#include "core/text/Text.h"

#include <algorithm>
#include <deque>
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

// Texts compared after canonical composition. ASCII text (nearly every entity and label) is its
// own composition and is looked at where it lies; only other text is composed and kept here.
class Composed {
public:
    std::string_view operator()(const std::string& s) {
        if (text::isASCII(s)) return s;
        return kept_.emplace_back(text::nfc(s));  // a deque never moves what it holds
    }

private:
    std::deque<std::string> kept_;
};

// The signals in ascending entity order, and each signal's place in that order: one sort of the
// texts, after which every ordering by entity compares numbers (equal entities keep their input
// order, so their places do too).
struct EntityOrder {
    std::vector<std::size_t> ascending;  // positions by entity; equal entities in input order
    std::vector<std::size_t> rank;       // by position
};

EntityOrder entityOrder(const std::vector<Signal>& signals, Composed& composed) {
    std::vector<std::string_view> entities;
    entities.reserve(signals.size());
    for (const auto& s : signals) entities.push_back(composed(s.entity));
    EntityOrder order;
    order.ascending.resize(signals.size());
    std::iota(order.ascending.begin(), order.ascending.end(), std::size_t{0});
    // UTF-8 byte order is code point order.
    std::stable_sort(order.ascending.begin(), order.ascending.end(),
                     [&](std::size_t x, std::size_t y) { return entities[x] < entities[y]; });
    order.rank.resize(signals.size());
    for (std::size_t k = 0; k < order.ascending.size(); ++k) order.rank[order.ascending[k]] = k;
    return order;
}

// The duplicate number of each signal, by position (0: none). Signals are filed by machine,
// source and label (each part compared on its own, so that no machine name or label can pass for
// another split); within a group, in ascending entity order, the first gets no number and the one
// at position j gets j + 1.
std::vector<int> duplicateNumbersByPosition(const std::vector<Signal>& signals, const EntityOrder& order,
                                            Composed& composed) {
    struct Key {
        std::string_view machine;
        int source;
        std::string_view label;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            const std::hash<std::string_view> text;
            std::size_t v = text(k.machine);
            v ^= std::hash<int>{}(k.source) + 0x9e3779b97f4a7c15ULL + (v << 6) + (v >> 2);
            v ^= text(k.label) + 0x9e3779b97f4a7c15ULL + (v << 6) + (v >> 2);
            return v;
        }
    };
    std::unordered_map<Key, int, KeyHash> inGroup;
    inGroup.reserve(signals.size());
    std::vector<int> numbers(signals.size(), 0);
    for (const std::size_t i : order.ascending) {
        const Signal& s = signals[i];
        const Key key{s.machine ? composed(s.machine->name) : std::string_view(),
                      s.source ? static_cast<int>(*s.source) : -1, composed(s.label)};
        const int position = ++inGroup[key];
        if (position > 1) numbers[i] = position;
    }
    return numbers;
}

}  // namespace

std::unordered_map<std::string, int> SessionRowsModel::duplicateNumbers(const std::vector<Signal>& signals) {
    Composed composed;
    const auto numbers = duplicateNumbersByPosition(signals, entityOrder(signals, composed), composed);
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
    // What the later steps need of each signal's bookkeeping, by position (read once from the table).
    std::vector<std::uint64_t> enteredNumbers(signals.size());
    std::vector<std::optional<Date>> enteredTimes(signals.size());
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
        enteredNumbers[i] = e.entered;
        enteredTimes[i] = e.enteredAt;
    }
    // An entity listed twice is known by its state after its last listing.
    if (present < signals.size()) {
        for (std::size_t i = 0; i < signals.size(); ++i) {
            const Seen& e = seen_.at(signals[i].entity);
            enteredNumbers[i] = e.entered;
            enteredTimes[i] = e.enteredAt;
        }
    }
    // 2. Pruning: an entity that is gone and comes back later is new again.
    if (seen_.size() > present)
        std::erase_if(seen_, [update](const auto& entry) { return entry.second.update != update; });

    // 3. Order: live first, then higher phase priority, then the most recent phase change, then
    // entity; equal entities keep their input order.
    Composed composed;
    const EntityOrder byEntity = entityOrder(signals, composed);
    struct Key {
        bool live;
        int priority;
        std::uint64_t entered;
        std::size_t entity;  // place in entity order: unique, so no two keys are equal
        std::size_t position;
    };
    std::vector<Key> keys;
    keys.reserve(signals.size());
    for (std::size_t i = 0; i < signals.size(); ++i) {
        keys.push_back({signals[i].isLive(), priority(signals[i].phase), enteredNumbers[i], byEntity.rank[i], i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
        if (x.live != y.live) return x.live;
        if (x.priority != y.priority) return x.priority > y.priority;
        if (x.entered != y.entered) return x.entered > y.entered;
        return x.entity < y.entity;
    });

    // 4. and 5. Duplicate numbers and rows.
    const auto numbers = duplicateNumbersByPosition(signals, byEntity, composed);
    // The rows are made in input order, reading the signals front to back, and then put in order.
    std::vector<SessionRow> made;
    made.reserve(signals.size());
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const Signal& s = signals[i];
        std::optional<Date> entered = enteredTimes[i];
        if (!entered && s.kind == Signal::Kind::job) entered = s.updatedAt;
        made.emplace_back(s, numbers[i], entered);
    }
    std::vector<SessionRow> rows;
    rows.reserve(signals.size());
    for (const Key& key : keys) rows.push_back(std::move(made[key.position]));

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
