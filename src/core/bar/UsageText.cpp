/*
 * Turns durations and percentages into texts by filling the placeholders of catalogue entries in
 * the requested language. A duration is first clamped, then StatusLine picks its unit and count,
 * and the catalogue words the result. The sizing functions use the same catalogue keys as the
 * texts that are shown, so a change of wording reaches both. Nothing is kept between calls.
 */
#include "core/bar/UsageText.h"

#include "core/bar/StatusLine.h"

#include <algorithm>
#include <cmath>

namespace pirok::UsageText {

namespace {

using StatusLine::Unit;

// Negative, infinite and NaN durations count as 0; longer ones than a text tells apart stop there.
double usable(double seconds) {
    // Infinity is turned away here, before the upper limit is applied, so it gives 0 and not the
    // longest duration.
    if (!std::isfinite(seconds) || !(seconds > 0)) return 0;
    return std::min(seconds, StatusLine::maxSeconds);
}

std::string unitText(Unit unit, const std::string& count, const Catalog& catalog, std::string_view language) {
    return catalog.text(StatusLine::keys(unit).usage, language, {{"count", count}});
}

std::string unitText(Unit unit, std::int64_t count, const Catalog& catalog, std::string_view language) {
    return unitText(unit, std::to_string(count), catalog, language);
}

std::string pair(const std::string& first, const std::string& second, const Catalog& catalog,
                 std::string_view language) {
    return catalog.text("usage.pair", language, {{"first", first}, {"second", second}});
}

}  // namespace

std::string compact(double seconds, const Catalog& catalog, std::string_view language) {
    const double s = usable(seconds);
    const Unit unit = StatusLine::unit(s);
    const std::int64_t n = StatusLine::count(s, unit);
    const std::string whole = unitText(unit, n, catalog, language);
    // Minutes have no smaller unit; going on would pair minutes with minutes.
    if (unit == Unit::minutes) return whole;
    const Unit smaller = unit == Unit::days ? Unit::hours : Unit::minutes;
    // What the whole units leave over: 7500 s counted as 2 hours leaves 300 s, which is then
    // counted in minutes. An exact multiple leaves nothing, and the text stays a single unit.
    const double rest = s - static_cast<double>(n) * StatusLine::seconds(unit);
    const std::int64_t r = rest > 0 ? StatusLine::count(rest, smaller) : 0;
    if (r <= 0) return whole;
    return pair(whole, unitText(smaller, r, catalog, language), catalog, language);
}

std::string ago(double seconds, const Catalog& catalog, std::string_view language) {
    const double s = usable(seconds);
    const Unit unit = StatusLine::unit(s);
    return catalog.text("usage.ago", language,
                        {{"time", unitText(unit, StatusLine::count(s, unit), catalog, language)}});
}

std::string percent(std::int64_t value, bool approximate, const Catalog& catalog, std::string_view language) {
    std::string text = catalog.text("usage.percent", language, {{"value", std::to_string(value)}});
    // The sign goes in front of the finished text, so it leads whatever order the catalogue entry
    // has.
    return approximate ? "~" + text : text;
}

std::string widestPercent(const Catalog& catalog, std::string_view language) {
    return "~" + catalog.text("usage.percent", language, {{"value", "100"}});
}

std::vector<std::string> widestTails(const Catalog& catalog, std::string_view language) {
    // The count is passed as text because a number would lose the second digit: 0 prints as "0".
    auto unit = [&](Unit u) { return unitText(u, std::string("00"), catalog, language); };
    auto resets = [&](const std::string& time) { return catalog.text("usage.resets", language, {{"time", time}}); };
    auto agoText = [&](const std::string& time) { return catalog.text("usage.ago", language, {{"time", time}}); };
    // The pairs mirror the two that compact() can build; a new combination there needs its text
    // here too.
    return {
        resets(unit(Unit::minutes)),
        resets(unit(Unit::hours)),
        resets(unit(Unit::days)),
        resets(pair(unit(Unit::hours), unit(Unit::minutes), catalog, language)),
        resets(pair(unit(Unit::days), unit(Unit::hours), catalog, language)),
        agoText(unit(Unit::minutes)),
        agoText(unit(Unit::hours)),
        agoText(unit(Unit::days)),
    };
}

}  // namespace pirok::UsageText
