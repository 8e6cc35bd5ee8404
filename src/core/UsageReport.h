#pragma once
// The rate-limit windows of one Claude status-line post.
#include "core/Date.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pirok {

struct UsageReport {
    struct Window {
        std::int64_t minutes = 0;
        double usedPercent = 0;  // as posted, not clamped
        Date resetsAt;
        bool operator==(const Window&) const = default;
    };

    // The windows the status line reports, by key, in this order.
    static constexpr std::array<std::pair<std::string_view, std::int64_t>, 2> claudeWindows{{
        {"five_hour", 300},
        {"seven_day", 10080},
    }};

    std::vector<Window> windows;
    std::set<std::string> unrecognizedWindows;  // other keys of "rate_limits"

    UsageReport() = default;
    UsageReport(std::vector<Window> windows, std::set<std::string> unrecognizedWindows)
        : windows(std::move(windows)), unrecognizedWindows(std::move(unrecognizedWindows)) {}
    // Reads "rate_limits" of a status-line object; never fails, leaves out what it cannot read.
    explicit UsageReport(const nlohmann::json& claudeStatusLine);

    bool operator==(const UsageReport&) const = default;
};

}  // namespace pirok
