#pragma once
// The rate-limit windows of one Claude status-line post.
#include "core/base/Date.h"

#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pirok {

struct UsageReport {
    struct Window {
        int minutes = 0;
        double usedPercent = 0;  // as posted, not clamped
        Date resetsAt;

        Window() = default;
        Window(int windowMinutes, double percent, Date resets)
            : minutes(windowMinutes), usedPercent(percent), resetsAt(resets) {}
        bool operator==(const Window&) const = default;
    };

    // The window keys of "rate_limits" and their lengths, in reading order.
    static constexpr std::array<std::pair<std::string_view, int>, 2> claudeWindows{{
        {"five_hour", 300},
        {"seven_day", 10080},
    }};

    // Unrecognised window names are outside input kept for diagnostics: at most this many, each
    // at most nameLimit bytes long; the others are only counted.
    static constexpr std::size_t unrecognizedLimit = 64;
    static constexpr std::size_t nameLimit = 1024;
    // Adds a name to a bounded set: kept when it is there already or fits, counted otherwise.
    static void collect(std::set<std::string>& names, std::size_t& omitted, const std::string& name);

    std::vector<Window> windows;                // in the order of claudeWindows
    std::set<std::string> unrecognizedWindows;  // other keys of "rate_limits", the first ones
    std::size_t unrecognizedOmitted = 0;        // other keys beyond those

    UsageReport() = default;
    UsageReport(std::vector<Window> reportedWindows, std::set<std::string> unrecognized)
        : windows(std::move(reportedWindows)), unrecognizedWindows(std::move(unrecognized)) {}
    // Reads the status-line object; never fails: what cannot be read is left out.
    explicit UsageReport(const nlohmann::json& claudeStatusLine);

    bool operator==(const UsageReport&) const = default;
};

}  // namespace pirok
