#include "core/report/Report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pirok;

TEST(Report, CaptureWindowFromTheArguments) {
    using Args = std::vector<std::string>;
    const std::pair<Args, std::optional<double>> cases[] = {
        {{"pirok"}, std::nullopt},
        {{"pirok", "--list"}, std::nullopt},
        {{"pirok", "--capture"}, 30},
        {{"pirok", "--capture", "0"}, 30},
        {{"pirok", "--capture", "-3"}, 30},
        {{"pirok", "--capture", "86400.5"}, 30},
        {{"pirok", "--capture", "86400"}, 86400},
        {{"pirok", "--capture", "2.5"}, 2.5},
        {{"pirok", "--capture", "word"}, 30},
        {{"pirok", "--capture", "5s"}, 30},
        {{"pirok", "--capture", " 5"}, 30},
        {{"pirok", "--capture", "inf"}, 30},
        {{"pirok", "--capture", "nan"}, 30},
        {{"pirok", "--capture", "0x10"}, 16},
        {{"pirok", "--capture", "1e2"}, 100},
        {{"pirok", "--list", "--capture", "5"}, 5},
        {{"pirok", "--capture", "7", "--capture", "9"}, 7},
    };
    for (const auto& [args, expected] : cases) {
        EXPECT_EQ(Report::captureWindow(args), expected) << (args.size() > 2 ? args[2] : args.back());
    }
    EXPECT_TRUE(Report::wantsReport({"pirok", "x", "--list"}));
    EXPECT_FALSE(Report::wantsReport({"pirok", "--lists", "-list"}));
}

TEST(Report, PercentText) {
    const std::pair<double, const char*> cases[] = {
        {42.5, "43%"},
        {-42.5, "-43%"},
        {0, "0%"},
        {99.4, "99%"},
        {3e9, "3000000000.0%"},
        {1e300, "1e+300%"},
        {std::numeric_limits<double>::infinity(), "inf%"},
        {-std::numeric_limits<double>::infinity(), "-inf%"},
        {std::nan(""), "nan%"},
    };
    for (auto [value, expected] : cases) EXPECT_EQ(Report::percentText(value), expected) << value;
}

TEST(Report, NoAnswerWithin) {
    // The wait is the probe's time-out plus two seconds.
    const std::pair<double, const char*> cases[] = {
        {1.0 + 2, "no answer within 3.0 s"},
        {0.5 + 2, "no answer within 2.5 s"},
        {0.1 + 2, "no answer within 2.1 s"},
        {12, "no answer within 12.0 s"},
    };
    for (auto [seconds, expected] : cases) EXPECT_EQ(Report::noAnswerWithin(seconds), expected) << seconds;
}

TEST(Report, SessionAndUsageLines) {
    Signal s{.provider = "claude-sessions",
             .entity = "id",
             .kind = Signal::Kind::session,
             .phase = Phase::working,
             .progress = {},
             .label = "proj\x1b]0;x\x07",
             .detail = "/home/me/proj",
             .source = AgentSource::claude,
             .fidelity = Signal::Fidelity::derived,
             .rawStatus = "busy",
             .updatedAt = Date(0),
             .activity = {},
             .usage = {},
             .machine = {}};
    EXPECT_EQ(Report::listLine(s, std::string("no terminal")),
              "  working  proj\\x1b]0;x\\x07 (raw: busy)  \u2190 /home/me/proj  \u2192 no terminal");
    s.detail.reset();
    s.rawStatus.reset();
    s.phase = Phase::idle;
    s.machine = Signal::Machine{"box", Signal::Machine::Dim{Signal::Machine::Reason::quiet, Date(0)}};
    EXPECT_EQ(Report::listLine(s, std::nullopt), "  idle     proj\\x1b]0;x\\x07  \u2190   @ box (not reachable)");
    // Appended to a text that held a line before: that line stays, and the new one follows it whole.
    std::string line = "before\n";
    Report::appendListLine(line, s,
                           std::string("a\x07"
                                       "b"));
    EXPECT_EQ(line, "before\n  idle     proj\\x1b]0;x\\x07  \u2190   \u2192 a\\x07b  @ box (not reachable)");

    Signal u{.provider = "codex-usage",
             .entity = "usage:codex-usage:300",
             .kind = Signal::Kind::usage,
             .phase = Phase::idle,
             .progress = 0.425,
             .label = "Codex",
             .detail = {},
             .source = {},
             .fidelity = Signal::Fidelity::derived,
             .rawStatus = {},
             .updatedAt = Date(1767607200),
             .activity = {},
             .usage = Signal::Usage{"Codex", 300, Date(1767610800)},
             .machine = {}};
    EXPECT_EQ(Report::usageLine(u),
              "  usage    Codex 300m  43%  resets 2026-01-05T11:00:00Z  seen 2026-01-05T10:00:00Z  (derived)");
    u.usage.reset();
    u.progress.reset();
    EXPECT_EQ(Report::usageLine(u),
              "  usage    usage:codex-usage:300 (no window)  \u2014  seen 2026-01-05T10:00:00Z  (derived)");
}

TEST(Report, UsageCaptureLine) {
    EXPECT_EQ(Report::usageCaptureLine(UsageReport({{300, 12.5, Date(0)}, {10080, 3, Date(0)}}, {})),
              "  usage    claude  300m 13%, 10080m 3%");
    EXPECT_EQ(Report::usageCaptureLine(UsageReport({}, {"weekly_opus", "daily"})),
              "  usage    claude  no windows  (unrecognised: daily, weekly_opus)");
    UsageReport many({}, {"daily"});
    many.unrecognizedOmitted = 1;
    EXPECT_EQ(Report::usageCaptureLine(many), "  usage    claude  no windows  (unrecognised: daily and 1 more)");
}

TEST(Report, RemoteMachineLines) {
    RemoteMachine::Configuration config{{{"me@box", "me@box"}}, true, {"-bad"}};
    EXPECT_EQ(Report::remoteMachineLines(config, {}),
              (std::vector<std::string>{
                  "remote machines: 1 (from PIROK_MACHINES)",
                  "  machine  box  \u2192 me@box  \u00b7  tunnel: held by the running app, see its stderr",
                  "  PIROK_MACHINES entry -bad ignored: not a usable ssh target"}));
    EXPECT_EQ(Report::remoteMachineLines({}, {{"PIROK_PORT", "5000"}}),
              (std::vector<std::string>{
                  "remote machines: none (PIROK_PORT is set without PIROK_MACHINES: no tunnel is opened)"}));
    EXPECT_EQ(Report::remoteMachineLines({}, {{"PIROK_PORT", "5000"}, {"PIROK_MACHINES", ""}}),
              (std::vector<std::string>{"remote machines: none"}));
    config.fromEnvironment = false;
    config.rejected.clear();
    EXPECT_EQ(Report::remoteMachineLines(config, {}).front(), "remote machines: 1 (from remote.machines)");
}
