#include "core/bar/SessionColumn.h"

#include "core/bar/BarColours.h"
#include "core/bar/SessionIndicator.h"
#include "support/EnglishCatalog.h"
#include "support/FixedTextMeasure.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::englishCatalog;
using pirok::testing::fixedTextMeasure;
using WaitKind = Signal::Activity::WaitKind;
using Reason = Signal::Machine::Reason;

namespace {

struct RowSpec {
    std::string label = "api";
    Phase phase = Phase::working;
    int duplicate = 0;
    std::optional<Date> enteredAt;
    std::optional<WaitKind> waitKind;
    std::optional<std::string> machine;
    std::optional<Signal::Machine::Dim> dim;
    Signal::Kind kind = Signal::Kind::session;
};

SessionRow row(const RowSpec& s, std::string entity = "e") {
    return SessionRow(std::move(entity), s.label, s.phase, AgentSource::claude, s.duplicate, s.enteredAt, s.waitKind,
                      s.machine, s.dim, s.kind);
}

std::vector<SessionRow> rows(std::size_t n, RowSpec wanted = {}) {
    std::vector<SessionRow> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(row(wanted, "e" + std::to_string(i)));
    return out;
}

double statusWidth(Phase phase, std::optional<WaitKind> wait = {}, std::optional<Reason> dim = {}) {
    return SessionColumn::statusWidth(phase, wait, dim, englishCatalog(), "en", fixedTextMeasure());
}
double namesWidth(const std::vector<SessionRow>& r, const TextMeasure& m = fixedTextMeasure()) {
    return SessionColumn::namesWidth(r, englishCatalog(), "en", m);
}
double openWidth(const std::vector<SessionRow>& r, const TextMeasure& m = fixedTextMeasure()) {
    return SessionColumn::openWidth(r, englishCatalog(), "en", m);
}

}  // namespace

// Status lines are 5 points a character in the test measure; the widest form is the status with
// "000d".
TEST(SessionColumn, StatusWidthIsTheWidestFormRoundedUp) {
    EXPECT_EQ(statusWidth(Phase::working), 14 * 5);                      // "working · 000d"
    EXPECT_EQ(statusWidth(Phase::idle), 11 * 5);                         // "idle · 000d"
    EXPECT_EQ(statusWidth(Phase::waiting, WaitKind::approval), 21 * 5);  // "needs approval · 000d"
    EXPECT_EQ(statusWidth(Phase::waiting, WaitKind::answer), 21 * 5);    // "has a question · 000d"
    EXPECT_EQ(statusWidth(Phase::waiting), 14 * 5);
    // A dimmed machine's word replaces the phase's.
    EXPECT_EQ(statusWidth(Phase::waiting, WaitKind::approval, Reason::quiet), 12 * 5);  // "quiet · 000d"
    EXPECT_EQ(statusWidth(Phase::idle, std::nullopt, Reason::disconnected), 18 * 5);    // "unreachable · 000d"
    const TextMeasure fractional = [](FontRole, std::string_view s, double) { return text::length(s) * 5.01; };
    EXPECT_EQ(SessionColumn::statusWidth(Phase::idle, std::nullopt, std::nullopt, englishCatalog(), "en", fractional),
              56);
}

TEST(SessionColumn, NamesWidthTakesTheLargerOfNameLineAndStatusLine) {
    EXPECT_EQ(namesWidth({}), 0);
    // "api" (18) is narrower than its status (70).
    EXPECT_EQ(namesWidth({row({})}), 70);
    // A long name wins over its status, and the block stops at 140.
    EXPECT_EQ(namesWidth({row({.label = "a-rather-long-name"})}), 18 * 6);
    EXPECT_EQ(namesWidth({row({.label = std::string(40, 'x')})}), 140);
    // Name, duplicate number (4 a digit) and 2; tag in capitals, kerned 0.8 (5.8 a character),
    // rounded up, and 5.
    EXPECT_EQ(namesWidth({row({.label = "deploy-service", .phase = Phase::idle, .duplicate = 12})}), 84 + 8 + 2);
    EXPECT_EQ(namesWidth({row({.label = "chat", .phase = Phase::idle, .kind = Signal::Kind::job})}), 24 + 29 + 5);
    EXPECT_EQ(namesWidth({row({.label = "deploy-service", .phase = Phase::idle, .machine = "box"})}), 84 + 18 + 5);
    // The widest row counts, whatever comes first; rows that share a phase but not a wait kind
    // or a dimmed machine are measured apart.
    EXPECT_EQ(namesWidth({row({}, "a"), row({.phase = Phase::waiting, .waitKind = WaitKind::approval}, "b")}), 105);
    EXPECT_EQ(namesWidth({row({.phase = Phase::waiting}, "a"),
                          row({.phase = Phase::waiting, .waitKind = WaitKind::answer}, "b")}),
              105);
    const Signal::Machine::Dim gone{Reason::disconnected, Date(0)};
    EXPECT_EQ(
        namesWidth({row({.phase = Phase::idle}, "a"), row({.phase = Phase::idle, .machine = "m", .dim = gone}, "b")}),
        90);

    // The tag is rounded up on its own: 10.5 + ceil(17.4) + 5 = 33.5, rounded up to 34 (not 33).
    const TextMeasure odd = [](FontRole role, std::string_view s, double kerning) {
        if (role == FontRole::status) return 1.0;
        if (role == FontRole::name) return text::length(s) * 5.25;
        return text::length(s) * (5 + kerning);
    };
    EXPECT_EQ(namesWidth({row({.label = "ab", .machine = "box"})}, odd), 34);
}

// A refresh measures the status forms of each kind of row once, however many rows share it; a
// dimmed machine's rows are one kind whatever their phase, since the phase does not show.
TEST(SessionColumn, EachKindOfStatusIsMeasuredOnce) {
    int calls = 0;
    const TextMeasure counting = [&](FontRole role, std::string_view s, double kerning) {
        if (role == FontRole::status) ++calls;
        return fixedTextMeasure()(role, s, kerning);
    };
    auto statusCalls = [&](const std::vector<SessionRow>& r) {
        calls = 0;
        namesWidth(r, counting);
        return calls;
    };
    const Signal::Machine::Dim gone{Reason::disconnected, Date(0)};
    const RowSpec working{}, idle{.phase = Phase::idle}, dimmed{.machine = "m", .dim = gone};
    const int once = statusCalls({row(working)}) + statusCalls({row(idle)}) + statusCalls({row(dimmed)});
    std::vector<SessionRow> many;
    for (const RowSpec& wanted :
         {working, idle, dimmed,
          RowSpec{.phase = Phase::waiting, .waitKind = WaitKind::approval, .machine = "m", .dim = gone}}) {
        for (auto& r : rows(25, wanted)) many.push_back(std::move(r));
    }
    EXPECT_EQ(statusCalls(many), once);
}

TEST(SessionColumn, OpenWidthBetween110And199) {
    EXPECT_EQ(openWidth({}), 110);
    // The name block and 59 ("1 session" needs less).
    EXPECT_EQ(openWidth({row({.phase = Phase::idle})}), 55 + 59);
    EXPECT_EQ(openWidth({row({.phase = Phase::waiting, .waitKind = WaitKind::approval})}), 105 + 59);
    // Very long names: the block stops at 140, the column at 199.
    EXPECT_EQ(openWidth({row({.label = std::string(60, 'x'), .phase = Phase::idle})}), 199);
    // A live working row brings "1 session · 1 working" (21 characters of 7) and 31.
    EXPECT_EQ(openWidth({row({})}), 21 * 7 + 31);
    // Narrow rows keep 110.
    const TextMeasure narrow = [](FontRole, std::string_view s, double) {
        return static_cast<double>(text::length(s));
    };
    EXPECT_EQ(openWidth({row({})}, narrow), 110);
    // The summary line in its bold font (7 a character) with 17 and 14: "10 sessions · 10 working"
    // (24 characters) needs 199; "100 sessions · 100 working" would need 213 and stops at 199.
    EXPECT_EQ(openWidth(rows(10)), 24 * 7 + 31);
    EXPECT_EQ(openWidth(rows(100)), 199);
    EXPECT_EQ(openWidth(rows(3, {.phase = Phase::idle})), std::max(55.0 + 59, 11.0 * 7 + 31));  // "3 sessions"
}

TEST(SessionColumn, Fades) {
    struct Case {
        double offset, maxOffset, top, bottom;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {5, 0, 0, 0},
        {5, -3, 0, 0},  // nothing to scroll
        {0, 75, 0, 1},
        {12, 75, 0.5, 1},
        {63, 75, 1, 0.5},
        {75, 75, 1, 0},
        {5, 10, 0.5, 0.5},
        {0, 10, 0, 1},
        {10, 10, 1, 0},  // the fade length is the offset's range
        {-4, 75, 0, 1},
        {90, 75, 1, 0},  // held within 0…1
        {std::numeric_limits<double>::quiet_NaN(), 75, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionColumn::fades(c.offset, c.maxOffset), (SessionColumn::Fades{c.top, c.bottom}))
            << c.offset << " of " << c.maxOffset;
    }
}

TEST(SessionColumn, ClipHeightAndFadesOfClosedAndOpenColumns) {
    // Five rows: closed, four slots (three indicators and +2), 120 high; open, 150 and nothing to
    // fade.
    EXPECT_EQ(SessionColumn::clipHeight(false, 5, 4), 120);
    EXPECT_EQ(SessionColumn::clipHeight(true, 5, 4), 150);
    EXPECT_EQ(SessionColumn::fadeStrength(true, 0, 5), (SessionColumn::Fades{0, 0}));
    // Ten rows open: 7.5 rows, 225 high, 75 to scroll.
    EXPECT_EQ(SessionColumn::clipHeight(true, 10, 4), 225);
    EXPECT_EQ(SessionColumn::fadeStrength(true, 0, 10), (SessionColumn::Fades{0, 1}));
    EXPECT_EQ(SessionColumn::fadeStrength(true, 12, 10), (SessionColumn::Fades{0.5, 1}));
    EXPECT_EQ(SessionColumn::fadeStrength(true, 75, 10), (SessionColumn::Fades{1, 0}));
    // Closed: no fades, and rows are not scrolled.
    EXPECT_EQ(SessionColumn::fadeStrength(false, 12, 10), (SessionColumn::Fades{0, 0}));
    EXPECT_EQ(SessionColumn::clipHeight(false, 0, 0), 0);
    EXPECT_EQ(SessionColumn::rowTop(0, true, 12), 5 - 12);
    EXPECT_EQ(SessionColumn::rowTop(3, true, 12), 5 + 90 - 12);
    EXPECT_EQ(SessionColumn::rowTop(3, false, 12), 5 + 90);
}

TEST(SessionColumn, LabelOffsetGroundAndOverflow) {
    EXPECT_EQ(SessionColumn::labelOffset(true), 131);
    EXPECT_EQ(SessionColumn::labelOffset(false), 121);
    // The open name block ends 8 points before the 20-point indicator centred in its 54 frame.
    EXPECT_EQ(SessionColumn::labelWidth - SessionColumn::labelOffsetOpen + 8, (54 - 20) / 2);
    EXPECT_EQ(SessionColumn::groundOpacity(true, true), 1);
    EXPECT_EQ(SessionColumn::groundOpacity(true, false), 1);
    EXPECT_EQ(SessionColumn::groundOpacity(false, true), 0.5);
    EXPECT_EQ(SessionColumn::groundOpacity(false, false), 0);
    EXPECT_EQ(SessionColumn::overflowText(2), "+2");
    EXPECT_EQ(SessionColumn::overflowText(117), "+117");
}

TEST(SessionColumn, LabelsOfRows) {
    const Date minute(10'000);
    const auto& en = englishCatalog();
    auto label = [&](const RowSpec& s) { return SessionColumn::label(row(s), minute, en, "en"); };

    const auto working = label({.enteredAt = minute - 300});
    EXPECT_EQ(working.name, "api");
    EXPECT_EQ(working.nameColour, BarColours::textPrimary);
    EXPECT_EQ(working.status, "working · 5m");
    EXPECT_EQ(working.statusColour, BarColours::textSecondary);
    EXPECT_EQ(working.number, std::nullopt);
    EXPECT_EQ(working.tag, std::nullopt);  // a local session has no tag

    // A waiting live row: amber status; without a known start the status alone.
    const auto waiting = label({.phase = Phase::waiting, .waitKind = WaitKind::approval});
    EXPECT_EQ(waiting.status, "needs approval");
    EXPECT_EQ(waiting.statusColour, SessionIndicator::amber);
    EXPECT_EQ(waiting.nameColour, BarColours::textPrimary);

    // Idle names are secondary.
    EXPECT_EQ(label({.phase = Phase::idle}).nameColour, BarColours::textSecondary);

    // A quiet machine: its word and the time since it went quiet, secondary even while working
    // or waiting.
    const auto quiet = label({.phase = Phase::waiting,
                              .enteredAt = minute - 60,
                              .waitKind = WaitKind::answer,
                              .machine = "box",
                              .dim = Signal::Machine::Dim{Reason::quiet, minute - 7'200}});
    EXPECT_EQ(quiet.status, "quiet · 2h");
    EXPECT_EQ(quiet.nameColour, BarColours::textSecondary);
    EXPECT_EQ(quiet.statusColour, BarColours::textSecondary);
    EXPECT_EQ(quiet.tag, "BOX");
    const auto gone = label({.machine = "box", .dim = Signal::Machine::Dim{Reason::disconnected, minute - 30}});
    EXPECT_EQ(gone.status, "unreachable · now");

    // Two like sessions: the second carries its number; a chat carries the job tag in capitals.
    EXPECT_EQ(label({.duplicate = 2}).number, "2");
    EXPECT_EQ(label({.kind = Signal::Kind::job}).tag, "PIROK");
}

TEST(SessionColumn, NameLineKeepsTheTagAndCutsTheName) {
    auto line = [](std::string name, std::optional<std::string> number, std::optional<std::string> tag) {
        SessionColumn::Label l;
        l.name = std::move(name);
        l.number = std::move(number);
        l.tag = std::move(tag);
        return SessionColumn::nameLine(l, fixedTextMeasure());
    };
    // Everything fits: name 18, 2, number 4, 2 + 3, tag 3 × 5.8.
    EXPECT_EQ(line("api", "2", "BOX"), (SessionColumn::NameLine{18, 4, 17.4, 20, 29, 18 + 6 + 22.4}));
    const auto alone = line("api", std::nullopt, std::nullopt);
    EXPECT_EQ(alone.name, 18);
    EXPECT_EQ(alone.number, 0);
    EXPECT_EQ(alone.tag, 0);
    EXPECT_EQ(alone.width, 18);
    // A long name gives way to the tag.
    const auto longName = line(std::string(30, 'x'), std::nullopt, "BOX");
    EXPECT_DOUBLE_EQ(longName.tag, 17.4);
    EXPECT_DOUBLE_EQ(longName.name, 140 - 22.4);
    EXPECT_DOUBLE_EQ(longName.width, 140);
    // A tag too long for the line leaves the name its "…" (6) and is cut itself.
    const auto longTag = line("api", "3", std::string(40, 'T'));
    EXPECT_DOUBLE_EQ(longTag.name, 6);
    EXPECT_DOUBLE_EQ(longTag.tag, 140 - 6 - 6 - 5);
    EXPECT_DOUBLE_EQ(longTag.width, 140);
}
