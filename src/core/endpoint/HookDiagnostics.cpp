/*
 * Counts hook events by name and keeps the latest ones as printable lines. record() does all the
 * writing: it updates the total, the count for the name, the subagent count and the history, which
 * summary() and the accessors then read. Names pass through two maps: keys_ leads from a composed
 * name to the spelling under which byName_ counts it.
 */
#include "core/endpoint/HookDiagnostics.h"

#include "core/base/RawValue.h"
#include "core/text/Text.h"

#include <algorithm>
#include <cmath>

namespace pirok {

HookDiagnostics::HookDiagnostics(std::int64_t recentLimit)
    : recentLimit_(recentLimit > 0 ? static_cast<std::size_t>(recentLimit) : 0) {}

HookDiagnostics::Line HookDiagnostics::record(const HookEvent& event, Date at) {
    Line line{at,
              std::string(rawValue(event.source)),
              event.name,
              event.sessionID,
              event.agentID,
              event.pid,
              event.taskID,
              event.stopHookActive};
    ++total_;
    // Names count after canonical composition: the first spelling met stands for all of them.
    std::string composed = text::nfc(event.name);
    if (auto known = keys_.find(composed); known != keys_.end()) {
        ++byName_[known->second];
    } else if (keys_.size() < nameLimit) {
        // Reached while fewer than 64 composed names are held. After that a new name goes to the
        // shared "(other)" count, so outside names cannot grow the maps without bound.
        keys_.emplace(std::move(composed), event.name);
        ++byName_[event.name];
    } else {
        ++byName_[std::string(otherName)];
    }
    if (event.agentID) ++fromSubagents_;
    // Appending before trimming lets a limit of 0 work: the line is dropped from the history at
    // once, and the caller still gets its copy.
    recent_.push_back(line);
    while (recent_.size() > recentLimit_) recent_.pop_front();
    return line;
}

std::string HookDiagnostics::Line::text() const {
    auto optional = [](const std::optional<std::string>& value) { return value ? *value : std::string("-"); };
    // Rounds to the nearest millisecond instead of cutting off: 2.0006 s gives 2001.
    std::string out = std::to_string(std::llround(at.secondsSince1970 * 1000));
    out += " " + source;
    out += " " + name;
    out += " session=" + optional(sessionID);
    out += " agent=" + optional(agentID);
    out += " pid=" + (pid ? std::to_string(*pid) : std::string("-"));
    out += " task=" + optional(taskID);
    if (stopHookActive) out += " stop_hook_active=true";
    // The fixed parts hold no control character, so escaping the whole line escapes exactly
    // the outside texts: a poster cannot move the cursor, colour the terminal or start a line.
    return text::escapedControls(out);
}

std::vector<std::string> HookDiagnostics::summary() const {
    std::vector<std::string> lines;
    lines.push_back("hook events: " + std::to_string(total_) +
                    "  \u00b7  with agent_id: " + std::to_string(fromSubagents_));
    // Pointers into byName_ avoid copying the names; they hold because nothing changes the map
    // here.
    std::vector<const std::pair<const std::string, std::int64_t>*> entries;
    for (const auto& entry : byName_) entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(), [](auto a, auto b) { return text::less(a->first, b->first); });
    for (const auto* entry : entries) {
        const std::string name = entry->first.empty() ? std::string("(unnamed)") : entry->first;
        lines.push_back("  " + std::to_string(entry->second) + "  " + text::escapedControls(name));
    }
    return lines;
}

}  // namespace pirok
