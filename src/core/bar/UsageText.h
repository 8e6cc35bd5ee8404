#pragma once
// The compact durations and percentages of the usage block, through the string catalogue (see
// StatusLine.h for the conventions). A negative, infinite or NaN duration counts as 0; a huge
// one stops at StatusLine::maxCount days.
#include "core/shell/Catalog.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pirok::UsageText {

// Days from a day on, hours from an hour, else minutes (under a minute: 0 minutes); days and
// hours add the next smaller unit ("usage.pair") when it is at least one.
std::string compact(double seconds, const Catalog& catalog, std::string_view language);
// "usage.ago" with a single unit, chosen as compact() chooses it.
std::string ago(double seconds, const Catalog& catalog, std::string_view language);
// "usage.percent" of the value, with "~" in front when approximate.
std::string percent(std::int64_t value, bool approximate, const Catalog& catalog, std::string_view language);
// "~" and the percent text of 100: the widest percentage, for sizing.
std::string widestPercent(const Catalog& catalog, std::string_view language);
// For sizing the tail column: "usage.resets" of minutes, hours, days, hours with minutes, days
// with hours, then "usage.ago" of minutes, hours, days, every count "00". Eight texts.
std::vector<std::string> widestTails(const Catalog& catalog, std::string_view language);

}  // namespace pirok::UsageText
