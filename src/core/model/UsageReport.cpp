/*
 * Turns a status-line object into a UsageReport in two passes over "rate_limits". The first looks
 * up the known windows in table order, which fixes the order of `windows` whatever the order of
 * the input. The second gathers the remaining keys through collect(), which bounds what is stored.
 */
#include "core/model/UsageReport.h"

#include "core/text/ISO8601.h"

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

// A finite JSON number; Booleans are not numbers.
std::optional<double> finiteNumber(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

UsageReport::UsageReport(const nlohmann::json& claudeStatusLine) {
    // An early return leaves a valid, empty report.
    if (!claudeStatusLine.is_object()) return;
    auto limits = claudeStatusLine.find("rate_limits");
    if (limits == claudeStatusLine.end() || !limits->is_object()) return;
    for (const auto& [key, minutes] : claudeWindows) {
        auto value = limits->find(key);
        if (value == limits->end() || !value->is_object()) continue;
        auto used = finiteNumber(*value, "used_percentage");
        auto resets = finiteNumber(*value, "resets_at");
        // A window is kept whole or not at all. Both numbers have to be present before *resets is
        // read.
        if (!used || !resets || !iso8601::writable(Date(*resets))) continue;
        windows.emplace_back(minutes, *used, Date(*resets));
    }
    for (const auto& [key, value] : limits->items()) {
        // Looks at the key only, so a known window that was skipped above is not listed as
        // unrecognised.
        const bool known = std::ranges::any_of(claudeWindows, [&](const auto& w) { return w.first == key; });
        if (!known) collect(unrecognizedWindows, unrecognizedOmitted, key);
    }
}

void UsageReport::collect(std::set<std::string>& names, std::size_t& omitted, const std::string& name) {
    // Comes before the limit, so a name already held is not counted as omitted when the set is
    // full.
    if (names.contains(name)) return;
    if (names.size() < unrecognizedLimit && name.size() <= nameLimit) {
        names.insert(name);
    } else {
        ++omitted;
    }
}

}  // namespace pirok
