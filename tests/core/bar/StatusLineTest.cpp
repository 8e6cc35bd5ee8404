/*
 * Checks the short texts of the bar: elapsed time, the catalogue key of a row's status, the forms
 * used to measure its width, and the summary of all rows. Keys are looked up in a catalogue and
 * the results compared as finished English text, so a change in the English wording can fail these
 * tests too. The summary is built from parts into one line, with the working part then marked as a
 * range of that line. Small catalogues made on the spot replace the English one where the wording
 * itself is the edge case.
 */
#include "core/bar/StatusLine.h"

#include "support/EnglishCatalog.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::englishCatalog;
using WaitKind = Signal::Activity::WaitKind;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::string duration(double seconds) { return StatusLine::duration(seconds, englishCatalog(), "en"); }

// A dim reason also puts the row on a machine, which makes it not live. Without one the row is
// local and live.
SessionRow row(std::string entity, Phase phase, std::optional<Signal::Machine::Reason> dim = {}) {
    std::optional<Signal::Machine::Dim> d;
    if (dim) d = Signal::Machine::Dim{*dim, Date(0)};
    return SessionRow(std::move(entity), "api", phase, AgentSource::claude, 0, {}, {},
                      dim ? "box" : std::optional<std::string>{}, d, Signal::Kind::session);
}

}  // namespace

TEST(StatusLine, ElapsedTimeAtItsBoundaries) {
    struct Case {
        double seconds;
        const char* text;
    };
    // The time is cut down to whole units, never rounded up: 3'599 s is 59.98 minutes and gives
    // 59m. Anything below a minute, negative or not a number reads as now. Days stop at 999999:
    // 86'399'913'600 s is exactly that many days, while 1e12 s would be over 11 million and is
    // capped.
    const Case cases[] = {
        {0, "now"},
        {59.9, "now"},
        {-5, "now"},
        {-0.0, "now"},
        {notANumber, "now"},
        {-inf, "now"},
        {60, "1m"},
        {119.9, "1m"},
        {3'599, "59m"},
        {3'600, "1h"},
        {86'399, "23h"},
        {86'400, "1d"},
        {172'800, "2d"},
        {1e9, "11574d"},
        {86'399'913'600, "999999d"},
        {1e12, "999999d"},
        // Beyond what a count can show: a bounded text, no undefined conversion.
        {1e300, "999999d"},
        {inf, "999999d"},
        {std::numeric_limits<double>::max(), "999999d"},
    };
    for (const auto& c : cases) EXPECT_EQ(duration(c.seconds), c.text) << c.seconds;
}

TEST(StatusLine, StatusKeys) {
    // The wait kind matters only while waiting; here and for failed below it is passed in and has
    // no effect.
    EXPECT_EQ(StatusLine::key(Phase::idle, WaitKind::approval), "status.idle");
    EXPECT_EQ(StatusLine::key(Phase::working, std::nullopt), "status.working");
    EXPECT_EQ(StatusLine::key(Phase::waiting, WaitKind::approval), "status.waiting.approval");
    EXPECT_EQ(StatusLine::key(Phase::waiting, WaitKind::answer), "status.waiting.answer");
    // Waiting without a known kind falls back to the general key.
    EXPECT_EQ(StatusLine::key(Phase::waiting, std::nullopt), "status.waiting");
    EXPECT_EQ(StatusLine::key(Phase::review, std::nullopt), "status.review");
    EXPECT_EQ(StatusLine::key(Phase::failed, WaitKind::answer), "status.failed");
    EXPECT_EQ(StatusLine::key(Signal::Machine::Reason::quiet), "row.silent");
    EXPECT_EQ(StatusLine::key(Signal::Machine::Reason::disconnected), "row.unreachable");
}

TEST(StatusLine, WidestFormsForSizing) {
    const auto& en = englishCatalog();
    // The zeros stand in for digits, so a width can be reserved that doesn't shift as the time
    // counts up. The forms allow two digits for minutes and hours and three for days.
    EXPECT_EQ(StatusLine::widestForms(Phase::waiting, WaitKind::approval, en, "en"),
              (std::vector<std::string>{"needs approval", "needs approval · now", "needs approval · 00m",
                                        "needs approval · 00h", "needs approval · 000d"}));
    EXPECT_EQ(StatusLine::forms(en.text("row.unreachable", "en"), en, "en").front(), "unreachable");
    for (const auto phase : allCases<Phase>()) {
        const auto forms = StatusLine::widestForms(phase, std::nullopt, en, "en");
        // Stops the test here if the list is short, as the next line reads its first element.
        ASSERT_EQ(forms.size(), 5u);
        EXPECT_EQ(forms[0], en.text(StatusLine::key(phase, std::nullopt), "en"));
    }
}

TEST(SummaryLine, CountsEveryRowAndTheLiveWorkingOnes) {
    const auto& en = englishCatalog();
    // No rows give no summary at all, as opposed to a text saying zero.
    EXPECT_EQ(SummaryLine::parts({}, en, "en"), std::nullopt);
    EXPECT_EQ(SummaryLine::text({}, en, "en"), std::nullopt);
    EXPECT_EQ(SummaryLine::attributed({}, en, "en"), std::nullopt);

    const std::vector<SessionRow> one{row("a", Phase::idle)};
    EXPECT_EQ(SummaryLine::parts(one, en, "en"), (SummaryLine::Parts{"1 session", std::nullopt}));
    EXPECT_EQ(SummaryLine::text(one, en, "en"), "1 session");
    EXPECT_EQ(SummaryLine::attributed(one, en, "en"), (SummaryLine::Attributed{"1 session", {}}));

    // Two working, one of them on a dimmed machine.
    const std::vector<SessionRow> three{
        row("a", Phase::working), row("b", Phase::working, Signal::Machine::Reason::quiet), row("c", Phase::review)};
    // All three rows are counted as sessions, but b is on a dimmed machine and so is left out of
    // the working count.
    EXPECT_EQ(SummaryLine::parts(three, en, "en"), (SummaryLine::Parts{"3 sessions", "1 working"}));
    EXPECT_EQ(SummaryLine::text(three, en, "en"), "3 sessions · 1 working");
    // The range is an offset and a length in bytes. "3 sessions" takes 10 and the separator 4,
    // because its dot is two bytes in UTF-8, so the working part starts at 14 and is 9 long.
    EXPECT_EQ(SummaryLine::attributed(three, en, "en"), (SummaryLine::Attributed{"3 sessions · 1 working", {{14, 9}}}));
}

TEST(SummaryLine, EmphasisesTheLastOccurrenceOfTheWorkingPart) {
    // A catalogue whose sessions text happens to contain the working text.
    const Catalog catalog(Catalog::Tables{{"en",
                                           {{"summary.sessions", "{count} busy"},
                                            {"summary.working", "busy"},
                                            {"summary.line", "{sessions}: {working}!"}}}});
    std::vector<SessionRow> rows{row("a", Phase::working), row("b", Phase::idle)};
    const auto a = SummaryLine::attributed(rows, catalog, "en");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "2 busy: busy!");
    // "busy" occurs at 2 and at 8. The first belongs to the sessions text, so a search from the
    // front would mark the wrong one.
    EXPECT_EQ(a->bold, (std::vector<SummaryLine::Attributed::Range>{{8, 4}}));

    // A line that leaves the working part out emphasises nothing.
    const Catalog terse(Catalog::Tables{{"en", {{"summary.line", "{sessions}"}, {"summary.working", "w"}}}});
    const auto t = SummaryLine::attributed(rows, terse, "en");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text, "summary.sessions");  // a key without a text is shown as the key
    // The working text "w" does not occur in "summary.sessions", so there is no range to mark.
    EXPECT_TRUE(t->bold.empty());
}
