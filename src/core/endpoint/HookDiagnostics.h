#pragma once
// A tally of the hook events that reached the endpoint and a short history of them, one line
// per event, so that a person can see which hooks fire, how often and with which ids. Kept in
// memory only. Its owner records on one thread and passes the instant of each record.
#include "core/base/Date.h"
#include "core/model/HookEvent.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pirok {

class HookDiagnostics {
public:
    struct Line {
        Date at;
        std::string source;  // "claude" or "codex"
        std::string name;
        std::optional<std::string> sessionID;
        std::optional<std::string> agentID;
        std::optional<std::int32_t> pid;
        std::optional<std::string> taskID;
        bool stopHookActive = false;

        // "<ms since 1970> <source> <name> session=… agent=… pid=… task=…[ stop_hook_active=true]";
        // absent values are "-"; control characters of the outside texts are written as \xNN.
        std::string text() const;
        bool operator==(const Line&) const = default;
    };

    // At most this many distinct names are counted under their own key.
    static constexpr std::size_t nameLimit = 64;
    static constexpr std::string_view otherName = "(other)";

    // `recentLimit`: how many lines the history keeps (0 or more).
    explicit HookDiagnostics(std::int64_t recentLimit);

    // Counts the event and appends its line, recorded at `at`; returns the line.
    Line record(const HookEvent& event, Date at);

    // "hook events: N  ·  with agent_id: M", then "  <count>  <name>" per name, in code point
    // order after canonical composition.
    std::vector<std::string> summary() const;

    std::int64_t total() const { return total_; }
    const std::map<std::string, std::int64_t>& byName() const { return byName_; }
    std::int64_t fromSubagents() const { return fromSubagents_; }
    std::vector<Line> recent() const { return {recent_.begin(), recent_.end()}; }

private:
    std::int64_t total_ = 0;
    std::map<std::string, std::int64_t> byName_;         // by the first spelling met of each name
    std::unordered_map<std::string, std::string> keys_;  // a name's composition to its key in byName_
    std::int64_t fromSubagents_ = 0;
    std::deque<Line> recent_;
    std::size_t recentLimit_;
};

}  // namespace pirok
