/*
 * Filters usage signals, gathers them into groups and flattens the groups into lines, stopping at
 * the cap. The model holds the last result and compares each new one with it, so a caller learns
 * whether anything shown has changed.
 */
#include "core/usage/UsageLine.h"

#include <cmath>
#include <optional>

namespace pirok {

std::string UsageLine::id() const {
    if (const Header* h = asHeader()) return "group:" + h->group;
    return std::get<UsageWindow>(value).entity;
}

namespace {

// progress × 100 rounded half away from zero, when an Int holds it.
std::optional<std::int64_t> percentOf(double progress) {
    const double n = std::round(progress * 100);
    // Tested before the cast, because converting NaN or a double out of range to an integer is
    // undefined.
    if (!std::isfinite(n) || std::fabs(n) >= 2147483647.0) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

// Signals updated at 1767607205 and 1767607259 both give 1767607200, so a newer update within the
// same minute does not by itself make the lines differ.
Date downToMinute(Date d) { return Date(std::floor(d.secondsSince1970 / 60) * 60); }

struct Group {
    std::string name;
    std::vector<UsageWindow> windows;
};

}  // namespace

std::vector<UsageLine> UsageBlockModel::lines(const std::vector<Signal>& signals, Date now) {
    std::vector<Group> groups;
    for (const Signal& s : signals) {
        if (!s.usage || !s.progress) continue;
        const auto percent = percentOf(*s.progress);
        if (!percent) continue;
        if (now >= s.usage->resetsAt) continue;
        UsageWindow w{s.entity,          s.usage->group, s.usage->windowMinutes,   *percent,
                      s.usage->resetsAt, s.fidelity,     downToMinute(s.updatedAt)};
        // Only the last group is looked at: signals of groups A, B, A give three groups, two of
        // them named A.
        if (groups.empty() || groups.back().name != w.group) groups.push_back({w.group, {}});
        groups.back().windows.push_back(std::move(w));
    }
    std::vector<UsageLine> out;
    for (Group& g : groups) {
        // The 1 is the header. After a group of four windows (5 lines), one of three fits exactly
        // at 9, while one of four would make 10.
        if (out.size() + 1 + g.windows.size() > maxLines) break;
        out.push_back(UsageLine::header(g.name));
        for (UsageWindow& w : g.windows) out.push_back(UsageLine::window(std::move(w)));
    }
    return out;
}

bool UsageBlockModel::update(const std::vector<Signal>& signals, Date now) {
    auto next = lines(signals, now);
    if (next == lines_) return false;
    lines_ = std::move(next);
    return true;
}

}  // namespace pirok
