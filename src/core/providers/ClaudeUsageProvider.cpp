/*
 * Merges reports into a table keyed by window length and turns that table into signals on request.
 * Expiry is judged in handle() alone: currentSignals() never looks at the clock, so a window past
 * its reset stays listed until a report arrives without it.
 */
#include "core/providers/ClaudeUsageProvider.h"

#include <algorithm>

namespace pirok {

ClaudeUsageProvider::ClaudeUsageProvider(std::function<Date()> now, std::optional<Signal::Machine::Identity> machine)
    : id_(providerID), group_(groupName), machine_(std::move(machine)), now_(std::move(now)) {
    if (machine_) {
        id_ += "@" + machine_->id;
        group_ += " \u00b7 " + machine_->name;
    }
}

void ClaudeUsageProvider::handle(const UsageReport& report) {
    const Date now = now_();
    std::set<int> reported;
    for (const auto& w : report.windows) reported.insert(w.minutes);
    // An omitted window survives only while its reset is still ahead; one resetting exactly now
    // goes. This runs before the merge, and windows the report carries are kept whatever their
    // reset time.
    std::erase_if(windows_, [&](const auto& entry) {
        return !reported.contains(entry.first) && !(entry.second.window.resetsAt > now);
    });
    for (const auto& w : report.windows) windows_.insert_or_assign(w.minutes, Stored{w, now});
    for (const auto& name : report.unrecognizedWindows) {
        UsageReport::collect(unrecognizedWindows_, unrecognizedOmitted_, name);
    }
    unrecognizedOmitted_ += report.unrecognizedOmitted;
}

std::vector<Signal> ClaudeUsageProvider::currentSignals() {
    std::vector<Signal> out;
    out.reserve(windows_.size());
    for (const auto& [minutes, stored] : windows_) {
        Signal s;
        s.provider = id_;
        s.entity = "usage:" + id_ + ":" + std::to_string(minutes);
        s.kind = Signal::Kind::usage;
        s.phase = Phase::idle;
        // From percent to a fraction: 42 becomes 0.42.
        s.progress = stored.window.usedPercent / 100;
        s.label = group_;
        s.fidelity = Signal::Fidelity::official;
        s.updatedAt = stored.observed;
        s.usage = Signal::Usage{group_, minutes, stored.window.resetsAt};
        if (machine_) s.machine = Signal::Machine{machine_->name, std::nullopt};
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace pirok
