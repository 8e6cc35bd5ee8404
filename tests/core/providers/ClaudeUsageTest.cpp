/*
 * Follows usage limits from the JSON of a status line to the signals a provider publishes. Parsing
 * keeps a window only when its percentage and reset time are usable numbers, and collects the
 * names it does not know up to a limit. The provider merges successive reports: a new observation
 * replaces the old one, and an omitted window stays until a report arrives at or after its reset.
 * Its clock is passed in, so the tests decide what time each report arrives.
 */
#include "core/providers/ClaudeUsageProvider.h"
#include "core/model/UsageReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pirok;
using json = nlohmann::json;
using Window = UsageReport::Window;

TEST(UsageReport, ReadsTheStatusLineWindows) {
    struct Case {
        const char* what;
        json body;
        std::vector<Window> windows;
        std::set<std::string> unrecognized;
    };
    const json five{{"used_percentage", 42.5}, {"resets_at", 60}};
    // Reset times are seconds and may have a fraction, which the resulting date keeps.
    const json seven{{"used_percentage", 3}, {"resets_at", 1765400000.25}};
    // A window's first number is its length in minutes: 300 for five hours and 10080 for 7 · 24 ·
    // 60. Windows come out in the order of the known names, whatever the order in the JSON.
    // Percentages are taken as they are, so 130 and −2 both pass.
    const Case cases[] = {
        {"no rate limits", json{{"model", {{"id", "x"}}}}, {}, {}},
        {"rate limits as an array", json{{"rate_limits", json::array({five})}}, {}, {}},
        {"not an object", json::array(), {}, {}},
        {"five hours only", json{{"rate_limits", {{"five_hour", five}}}}, {Window(300, 42.5, Date(60))}, {}},
        {"both, in table order",
         json{{"rate_limits", {{"seven_day", seven}, {"five_hour", five}}}},
         {Window(300, 42.5, Date(60)), Window(10080, 3, Date(1765400000.25))},
         {}},
        {"Boolean percentage",
         json{{"rate_limits", {{"five_hour", {{"used_percentage", true}, {"resets_at", 60}}}, {"seven_day", seven}}}},
         {Window(10080, 3, Date(1765400000.25))},
         {}},
        {"percentage as text",
         json{{"rate_limits", {{"five_hour", {{"used_percentage", "42"}, {"resets_at", 60}}}}}},
         {},
         {}},
        {"no reset time", json{{"rate_limits", {{"five_hour", {{"used_percentage", 1}}}}}}, {}, {}},
        {"window not an object", json{{"rate_limits", {{"five_hour", 5}}}}, {}, {}},
        {"other keys",
         json{{"rate_limits", {{"five_hour", five}, {"seven_day_opus", nullptr}, {"hourly", five}}}},
         {Window(300, 42.5, Date(60))},
         {"hourly", "seven_day_opus"}},
        {"reset time no date could show",
         json{{"rate_limits",
               {{"five_hour", {{"used_percentage", 1}, {"resets_at", 1e300}}},
                {"seven_day", {{"used_percentage", 1}, {"resets_at", -1e300}}}}}},
         {},
         {}},
        {"over a hundred and below zero",
         json{{"rate_limits",
               {{"five_hour", {{"used_percentage", 130}, {"resets_at", 0}}},
                {"seven_day", {{"used_percentage", -2}, {"resets_at", -10}}}}}},
         {Window(300, 130, Date(0)), Window(10080, -2, Date(-10))},
         {}},
    };
    for (const auto& c : cases) {
        const UsageReport report(c.body);
        EXPECT_EQ(report.windows, c.windows) << c.what;
        // A known name with unusable contents counts as neither a window nor an unrecognised name:
        // a five_hour of 5 leaves both results empty.
        EXPECT_EQ(report.unrecognizedWindows, c.unrecognized) << c.what;
    }
    // Values built in code can hold what JSON text cannot.
    const UsageReport nan(json{{"rate_limits",
                                {{"five_hour", {{"used_percentage", std::nan("")}, {"resets_at", 60}}},
                                 {"seven_day", {{"used_percentage", 1}, {"resets_at", INFINITY}}}}}});
    // NaN and infinity are numbers to the JSON type, so a check of the type alone would accept
    // them.
    EXPECT_TRUE(nan.windows.empty());
}

TEST(ClaudeUsageProvider, KeepsOmittedWindowsUntilTheyReset) {
    Date now(1000);
    // The lambda holds a reference, so assigning to now moves the provider's clock. The variable
    // is declared first and therefore outlives the provider.
    ClaudeUsageProvider provider([&] { return now; });
    EXPECT_TRUE(provider.currentSignals().empty());
    EXPECT_EQ(provider.id(), "claude-usage");
    EXPECT_EQ(provider.group(), "Claude");

    // The longer window is given first, yet the signals below come out with the shorter one first.
    provider.handle(UsageReport({Window(10080, 10, Date(5000)), Window(300, 130, Date(2000))}, {"weird"}));
    auto signals = provider.currentSignals();
    ASSERT_EQ(signals.size(), 2u);
    // A reference into the vector, valid only until signals is assigned again further down.
    const Signal& five = signals[0];
    EXPECT_EQ(five.provider, "claude-usage");
    EXPECT_EQ(five.entity, "usage:claude-usage:300");
    EXPECT_EQ(five.kind, Signal::Kind::usage);
    EXPECT_EQ(five.phase, Phase::idle);
    // 130 percent becomes 1.3; progress is not capped at 1.
    EXPECT_EQ(five.progress, 1.3);
    EXPECT_EQ(five.label, "Claude");
    EXPECT_EQ(five.fidelity, Signal::Fidelity::official);
    // The observation time is the provider's clock at the moment of the report, not the window's
    // reset time.
    EXPECT_EQ(five.updatedAt, Date(1000));
    EXPECT_EQ(five.usage, (Signal::Usage{"Claude", 300, Date(2000)}));
    EXPECT_FALSE(five.detail || five.source || five.rawStatus || five.activity || five.machine);
    EXPECT_EQ(signals[1].entity, "usage:claude-usage:10080");

    // Only the five-hour window: the seven-day one stays with its old observation time.
    now = Date(1500);
    provider.handle(UsageReport({Window(300, 50, Date(2000))}, {}));
    signals = provider.currentSignals();
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0].progress, 0.5);
    EXPECT_EQ(signals[0].updatedAt, Date(1500));
    EXPECT_EQ(signals[1].updatedAt, Date(1000));

    // No time test between reports: a passed reset shows until the next report.
    now = Date(2000);
    EXPECT_EQ(provider.currentSignals().size(), 2u);
    // A report at the reset instant drops the omitted window (kept only while strictly later).
    provider.handle(UsageReport({Window(10080, 11, Date(5000))}, {"other"}));
    // The five-hour window resets at 2000 and the clock reads 2000, so it goes; the seven-day
    // window was in the report and stays.
    signals = provider.currentSignals();
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].entity, "usage:claude-usage:10080");

    // An empty report only prunes what has reset.
    now = Date(6000);
    provider.handle(UsageReport());
    EXPECT_TRUE(provider.currentSignals().empty());
    // Names gather over the provider's lifetime: weird came with the first report and other with a
    // later one, and dropping windows does not remove them.
    EXPECT_EQ(provider.unrecognizedWindows(), (std::set<std::string>{"other", "weird"}));
}

TEST(ClaudeUsageProvider, NamesARemoteMachine) {
    // The machine's id becomes part of the provider id and so of each entity, which keeps the same
    // window on two machines apart. Its name appears only in the texts people see.
    ClaudeUsageProvider provider([] { return Date(1); }, Signal::Machine::Identity{"m1", "build"});
    EXPECT_EQ(provider.id(), "claude-usage@m1");
    EXPECT_EQ(provider.group(), "Claude \u00b7 build");
    provider.handle(UsageReport(json::parse(R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":9}}})")));
    const auto signals = provider.currentSignals();
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].entity, "usage:claude-usage@m1:300");
    EXPECT_EQ(signals[0].provider, "claude-usage@m1");
    EXPECT_EQ(signals[0].label, "Claude \u00b7 build");
    EXPECT_EQ(signals[0].usage->group, "Claude \u00b7 build");
    EXPECT_EQ(signals[0].machine, (Signal::Machine{"build", std::nullopt}));
}

// Only a JSON number is a reset time: a Boolean, a text or null leaves the window out.
TEST(UsageReport, AResetTimeMustBeANumber) {
    const json seven{{"used_percentage", 3}, {"resets_at", 120}};
    for (const json& resets : {json(true), json(false), json("60"), json(nullptr), json::array({60})}) {
        const UsageReport report(json{
            {"rate_limits", {{"five_hour", {{"used_percentage", 1}, {"resets_at", resets}}}, {"seven_day", seven}}}});
        // The seven-day window beside it must survive, so one bad entry does not spoil the whole
        // report.
        EXPECT_EQ(report.windows, std::vector<Window>{Window(10080, 3, Date(120))}) << resets.dump();
    }
}

// Unrecognised window names come from outside: only the first 64 (each at most 1 KiB) are kept,
// the others counted, in a report and in the provider across reports.
TEST(UsageReport, KeepsABoundedSetOfUnrecognisedNames) {
    json limits = json::object();
    // Starting at 100000 gives every number six digits, so the sorted order of the names is also
    // their numeric order and the first 64 are w100000 to w100063.
    for (int i = 0; i < 1000; ++i) limits["w" + std::to_string(100000 + i)] = nullptr;
    limits[std::string(2000, 'x')] = nullptr;  // sorts after the others, and too long anyway
    const UsageReport report(json{{"rate_limits", limits}});
    ASSERT_EQ(report.unrecognizedWindows.size(), UsageReport::unrecognizedLimit);
    EXPECT_EQ(*report.unrecognizedWindows.begin(), "w100000");
    EXPECT_EQ(*report.unrecognizedWindows.rbegin(), "w100063");  // the object's keys come sorted
    // 1000 numbered names and the long one make 1001; with 64 kept, 937 are counted as omitted.
    EXPECT_EQ(report.unrecognizedOmitted, 1001u - UsageReport::unrecognizedLimit);

    // The two lengths sit on either side of the limit: 1024 bytes are kept, 1025 are left out but
    // still counted.
    const UsageReport longName(json{{"rate_limits", {{std::string(1025, 'y'), 1}, {std::string(1024, 'z'), 1}}}});
    EXPECT_EQ(longName.unrecognizedWindows, std::set<std::string>{std::string(1024, 'z')});
    EXPECT_EQ(longName.unrecognizedOmitted, 1u);

    ClaudeUsageProvider provider([] { return Date(0); });
    // These two take up places first, leaving 62 of the 64 for the numbered names, w100000 to
    // w100061.
    provider.handle(UsageReport({}, {"a", "b"}));
    for (int i = 0; i < 10; ++i) provider.handle(report);
    EXPECT_EQ(provider.unrecognizedWindows().size(), UsageReport::unrecognizedLimit);
    EXPECT_TRUE(provider.unrecognizedWindows().contains("a"));
    EXPECT_TRUE(provider.unrecognizedWindows().contains("w100061"));
    EXPECT_FALSE(provider.unrecognizedWindows().contains("w100062"));
    // Names already kept count nothing; every other one counts each time it is reported.
    provider.handle(UsageReport({}, {"a"}));
    // Each of the ten reports brings 64 names, of which w100062 and w100063 find no place, and 937
    // it had already omitted itself: 10 · (2 + 937) = 9390. The repeated a adds nothing.
    EXPECT_EQ(provider.unrecognizedOmitted(), 10 * (2 + report.unrecognizedOmitted));
}
