/*
 * Turns a status-line object into usage windows in the table's order, then gathers the keys the
 * table lacks. Values of the wrong JSON type are passed over without an error.
 */
#include "core/UsageReport.h"

#include <cmath>

namespace pirok {

namespace {

// A JSON number that is not a Boolean and is finite.
std::optional<double> finiteNumber(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    // Checked first because get<double>() throws on a string or null.
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

UsageReport::UsageReport(const nlohmann::json& claudeStatusLine) {
    if (!claudeStatusLine.is_object()) return;
    auto limits = claudeStatusLine.find("rate_limits");
    if (limits == claudeStatusLine.end() || !limits->is_object()) return;
    for (const auto& [key, minutes] : claudeWindows) {
        auto window = limits->find(key);
        if (window == limits->end() || !window->is_object()) continue;
        auto used = finiteNumber(*window, "used_percentage");
        auto resets = finiteNumber(*window, "resets_at");
        // A window needs both numbers: with 40 percent used but no reset time it is dropped.
        if (!used || !resets) continue;
        windows.push_back(Window{minutes, *used, Date(*resets)});
    }
    for (const auto& [key, value] : limits->items()) {
        // A third entry in claudeWindows needs a comparison here, or its key also counts as
        // unrecognized.
        const bool known = key == claudeWindows[0].first || key == claudeWindows[1].first;
        if (!known) unrecognizedWindows.insert(key);
    }
}

}  // namespace pirok
