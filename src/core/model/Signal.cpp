/*
 * Decides when two signals count as equal, working down from the signal into its activity, usage
 * and machine. Texts go through `same`, which asks text::equivalent; the other fields use their
 * own ==. The comparisons are written out by hand, so a field added to one of these types has no
 * effect on equality until it is listed here too.
 */
#include "core/model/Signal.h"

#include "core/text/Text.h"

namespace pirok {

namespace {

bool same(const std::string& a, const std::string& b) { return text::equivalent(a, b); }

// An absent text equals only another absent text, not a present but empty one. Once presence
// matches, testing `a` alone makes both dereferences valid.
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || text::equivalent(*a, *b);
}

}  // namespace

bool Signal::Activity::Tool::operator==(const Tool& other) const {
    return same(name, other.name) && same(subject, other.subject);
}

bool Signal::Activity::operator==(const Activity& other) const {
    return pid == other.pid && lastTool == other.lastTool && blockingTool == other.blockingTool &&
           waitKind == other.waitKind && same(lastReply, other.lastReply) && toolCount == other.toolCount &&
           countIsPartial == other.countIsPartial;
}

bool Signal::Usage::operator==(const Usage& other) const {
    return same(group, other.group) && windowMinutes == other.windowMinutes && resetsAt == other.resetsAt;
}

bool Signal::Machine::Identity::operator==(const Identity& other) const {
    return same(id, other.id) && same(name, other.name);
}

bool Signal::Machine::operator==(const Machine& other) const { return same(name, other.name) && dim == other.dim; }

Signal Signal::withActivity(std::optional<Activity> newActivity) const {
    // Works on a copy, so this signal keeps its own activity; passing none clears it in the copy.
    Signal copy = *this;
    copy.activity = std::move(newActivity);
    return copy;
}

bool Signal::operator==(const Signal& other) const {
    return same(provider, other.provider) && same(entity, other.entity) && kind == other.kind && phase == other.phase &&
           progress == other.progress && same(label, other.label) && same(detail, other.detail) &&
           source == other.source && fidelity == other.fidelity && same(rawStatus, other.rawStatus) &&
           updatedAt == other.updatedAt && activity == other.activity && usage == other.usage &&
           machine == other.machine;
}

}  // namespace pirok
