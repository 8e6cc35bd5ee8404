#pragma once
// The short texts of the bar, always through the string catalogue:
//  - StatusLine: a row's status and elapsed time, and the widest forms of a status for sizing;
//  - SummaryLine: the line of session counts under the list;
//  - UsageText (UsageText.h): the compact durations and percentages of the usage block.
// Each function takes the catalogue and the language last. Numbers are written as decimal digits
// without grouping; no visible word is built here apart from the "~" of an approximate value.
//
// Durations that are huge, infinite or not a number never reach an integer conversion as they
// are: counts stop at maxCount (about 2,700 years in days), the rest follows each function's rule.
#include "core/bar/SessionRowsModel.h"
#include "core/shell/Catalog.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

namespace StatusLine {

enum class Unit { minutes, hours, days };
constexpr double seconds(Unit unit) {
    switch (unit) {
        case Unit::minutes: return 60;
        case Unit::hours: return 3'600;
        case Unit::days: return 86'400;
    }
    return 60;
}

// The greatest count a duration text shows.
inline constexpr std::int64_t maxCount = 999'999;
// The longest duration a text tells apart: maxCount days.
inline constexpr double maxSeconds = static_cast<double>(maxCount) * 86'400;

// The unit of a duration of at least zero seconds: days from a day on, hours from an hour,
// else minutes.
Unit unit(double seconds);
// Whole units in a duration of at least zero seconds, cut towards zero, at most maxCount (an
// infinite duration too).
std::int64_t count(double seconds, Unit unit);
// The catalogue keys of a count of units: as elapsed time ("time.minutes" …) and as the compact
// text of the usage block ("usage.unit.minutes" …).
struct UnitKeys {
    std::string_view time;
    std::string_view usage;
};
UnitKeys keys(Unit unit);

// The catalogue key of a phase's status: waiting splits by its wait kind.
std::string_view key(Phase phase, std::optional<Signal::Activity::WaitKind> waitKind);
// The key shown instead of the phase while a row's machine is dimmed.
std::string_view key(Signal::Machine::Reason dimReason);

// Elapsed time: under a minute (or negative, or not a number) "time.justNow", else whole
// minutes below an hour, whole hours below a day, whole days.
std::string duration(double seconds, const Catalog& catalog, std::string_view language);

// The status alone, then "status.line" with the status and each widest time: just now, 00
// minutes, 00 hours, 000 days. Five texts.
std::vector<std::string> forms(const std::string& status, const Catalog& catalog, std::string_view language);
// forms() of the status text of a phase.
std::vector<std::string> widestForms(Phase phase, std::optional<Signal::Activity::WaitKind> waitKind,
                                     const Catalog& catalog, std::string_view language);

}  // namespace StatusLine

namespace SummaryLine {

struct Parts {
    std::string sessions;                // every row counts
    std::optional<std::string> working;  // live working rows, when there is one
    bool operator==(const Parts&) const = default;
};

// A text with emphasised stretches, as byte ranges of its UTF-8.
struct Attributed {
    struct Range {
        std::size_t offset = 0;
        std::size_t length = 0;
        bool operator==(const Range&) const = default;
    };
    std::string text;
    std::vector<Range> bold;  // drawn in the bold font and the primary colour; the rest secondary
    bool operator==(const Attributed&) const = default;
};

// None without rows.
std::optional<Parts> parts(const std::vector<SessionRow>& rows, const Catalog& catalog, std::string_view language);
// "summary.line" of both parts, or the sessions part alone; none without rows.
std::optional<std::string> text(const std::vector<SessionRow>& rows, const Catalog& catalog, std::string_view language);
// The text with the working part's last occurrence emphasised (nothing when it does not occur).
std::optional<Attributed> attributed(const std::vector<SessionRow>& rows, const Catalog& catalog,
                                     std::string_view language);

}  // namespace SummaryLine

}  // namespace pirok
