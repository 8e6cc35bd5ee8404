/*
 * Turns phases, elapsed seconds and row lists into catalogue texts; the functions keep no state,
 * so calls may come in any order. For a duration, unit() picks the scale, count() cuts the value
 * to whole units and keys() names the text that receives the number. A status goes through key()
 * to its text, and forms() pairs it with placeholder times. The summary runs from parts() through
 * joined(), which text() and attributed() share so that both give the same wording.
 */
#include "core/bar/StatusLine.h"

#include <algorithm>
#include <cmath>

namespace pirok {

namespace StatusLine {

Unit unit(double s) {
    // Largest unit first, limits included: 86,400 s gives days, while 86,399 s gives hours, with a
    // count of 23.
    if (s >= seconds(Unit::days)) return Unit::days;
    if (s >= seconds(Unit::hours)) return Unit::hours;
    return Unit::minutes;
}

std::int64_t count(double s, Unit u) {
    const double n = std::trunc(s / seconds(u));
    // Checked before the conversion: a double beyond the integer's range is undefined behaviour.
    if (!(n > 0)) return 0;
    // Infinity ends here too, as it passes the test above and exceeds the cap.
    if (n >= static_cast<double>(maxCount)) return maxCount;
    return static_cast<std::int64_t>(n);
}

UnitKeys keys(Unit u) {
    switch (u) {
        case Unit::minutes: return {"time.minutes", "usage.unit.minutes"};
        case Unit::hours: return {"time.hours", "usage.unit.hours"};
        case Unit::days: return {"time.days", "usage.unit.days"};
    }
    return {"time.minutes", "usage.unit.minutes"};
}

std::string_view key(Phase phase, std::optional<Signal::Activity::WaitKind> waitKind) {
    switch (phase) {
        case Phase::idle: return "status.idle";
        case Phase::working: return "status.working";
        case Phase::waiting:
            // An empty wait kind equals neither value, so it falls through to the general waiting
            // key.
            if (waitKind == Signal::Activity::WaitKind::approval) return "status.waiting.approval";
            if (waitKind == Signal::Activity::WaitKind::answer) return "status.waiting.answer";
            return "status.waiting";
        case Phase::review: return "status.review";
        case Phase::failed: return "status.failed";
    }
    return "status.idle";
}

std::string_view key(Signal::Machine::Reason dimReason) {
    return dimReason == Signal::Machine::Reason::quiet ? "row.silent" : "row.unreachable";
}

std::string duration(double s, const Catalog& catalog, std::string_view language) {
    if (!(s >= seconds(Unit::minutes))) return catalog.text("time.justNow", language);  // NaN too
    const Unit u = unit(s);
    // 7,300 s picks hours, and 7,300 / 3,600 = 2.03 is cut to a count of 2.
    return catalog.text(keys(u).time, language, {{"count", std::to_string(count(s, u))}});
}

std::vector<std::string> forms(const std::string& status, const Catalog& catalog, std::string_view language) {
    // Zeros stand in for digits: minutes stop at 59 and hours at 23 before the next unit takes
    // over, so two are enough there.
    const std::array<std::string, 4> widest{
        catalog.text("time.justNow", language),
        catalog.text(keys(Unit::minutes).time, language, {{"count", "00"}}),
        catalog.text(keys(Unit::hours).time, language, {{"count", "00"}}),
        catalog.text(keys(Unit::days).time, language, {{"count", "000"}}),
    };
    std::vector<std::string> out;
    out.reserve(1 + widest.size());
    out.push_back(status);
    for (const auto& time : widest)
        out.push_back(catalog.text("status.line", language, {{"status", status}, {"time", time}}));
    return out;
}

std::vector<std::string> widestForms(Phase phase, std::optional<Signal::Activity::WaitKind> waitKind,
                                     const Catalog& catalog, std::string_view language) {
    return forms(catalog.text(key(phase, waitKind), language), catalog, language);
}

}  // namespace StatusLine

namespace SummaryLine {

std::optional<Parts> parts(const std::vector<SessionRow>& rows, const Catalog& catalog, std::string_view language) {
    if (rows.empty()) return std::nullopt;
    Parts p;
    p.sessions = rows.size() == 1
                     ? catalog.text("summary.sessions.one", language)
                     : catalog.text("summary.sessions", language, {{"count", std::to_string(rows.size())}});
    // Dimmed rows stay in the session count but not here: three working rows, one of them dimmed,
    // give 3 sessions and 2 working.
    const auto working = std::count_if(rows.begin(), rows.end(),
                                       [](const SessionRow& r) { return r.phase == Phase::working && r.isLive(); });
    if (working > 0) p.working = catalog.text("summary.working", language, {{"count", std::to_string(working)}});
    return p;
}

namespace {

std::string joined(const Parts& p, const Catalog& catalog, std::string_view language) {
    if (!p.working) return p.sessions;
    return catalog.text("summary.line", language, {{"sessions", p.sessions}, {"working", *p.working}});
}

}  // namespace

std::optional<std::string> text(const std::vector<SessionRow>& rows, const Catalog& catalog,
                                std::string_view language) {
    const auto p = parts(rows, catalog, language);
    if (!p) return std::nullopt;
    return joined(*p, catalog, language);
}

std::optional<Attributed> attributed(const std::vector<SessionRow>& rows, const Catalog& catalog,
                                     std::string_view language) {
    const auto p = parts(rows, catalog, language);
    if (!p) return std::nullopt;
    Attributed a{joined(*p, catalog, language), {}};
    // An empty part would be found at the very end of the text and add a range of length zero.
    if (p->working && !p->working->empty()) {
        // Searched for because the catalogue text decides where the part lands: "1 busy" in "3
        // open, 1 busy" gives offset 8, length 6.
        if (const auto at = a.text.rfind(*p->working); at != std::string::npos)
            a.bold.push_back({at, p->working->size()});
    }
    return a;
}

}  // namespace SummaryLine

}  // namespace pirok
