/*
 * Checks the record kept of hook events: totals, counts by name, a bounded list of recent lines,
 * and the text made from them. Each record() call updates the counts and returns the line it made,
 * which also joins the recent list if the limit allows. Texts are stored as they came; control
 * characters are escaped only when text() or summary() prints them.
 */
#include "core/endpoint/HookDiagnostics.h"

#include <gtest/gtest.h>

using namespace pirok;

namespace {

// Leaves the optional fields unset, and text() prints those as "-".
HookEvent event(std::string name, AgentSource source = AgentSource::claude) {
    HookEvent e;
    e.name = std::move(name);
    e.source = source;
    return e;
}

}  // namespace

TEST(HookDiagnostics, CountsEvents) {
    HookDiagnostics d(40);
    EXPECT_EQ(d.summary(), (std::vector<std::string>{"hook events: 0  \u00b7  with agent_id: 0"}));
    d.record(event("Stop"), Date(1));
    EXPECT_EQ(d.total(), 1);
    EXPECT_EQ(d.byName(), (std::map<std::string, std::int64_t>{{"Stop", 1}}));
    EXPECT_EQ(d.fromSubagents(), 0);
    HookEvent sub = event("PreToolUse");
    // Counts as coming from a subagent because the field is present, whatever it holds.
    sub.agentID = "";  // present, if empty
    d.record(sub, Date(2));
    d.record(event("PostToolUse"), Date(3));
    d.record(event(""), Date(4));
    EXPECT_EQ(d.fromSubagents(), 1);
    EXPECT_EQ(d.summary(), (std::vector<std::string>{
                               "hook events: 4  \u00b7  with agent_id: 1",
                               "  1  (unnamed)",
                               "  1  PostToolUse",
                               "  1  PreToolUse",
                               "  1  Stop",
                           }));
}

// The first 64 different names get an entry of their own. "late" and "later" then share "(other)",
// which makes 65 entries, while E3 already has its place and goes on counting. The total is 64 + 3
// = 67.
TEST(HookDiagnostics, CountsNamesBeyondTheLimitAsOther) {
    HookDiagnostics d(40);
    for (int i = 0; i < 64; ++i) d.record(event("E" + std::to_string(i)), Date(i));
    d.record(event("late"), Date(100));
    d.record(event("E3"), Date(101));
    d.record(event("later"), Date(102));
    EXPECT_EQ(d.byName().size(), 65u);
    EXPECT_EQ(d.byName().at("(other)"), 2);
    EXPECT_EQ(d.byName().at("E3"), 2);
    EXPECT_FALSE(d.byName().contains("late"));
    EXPECT_EQ(d.total(), 67);
}

TEST(HookDiagnostics, KeepsTheLastLines) {
    HookDiagnostics d(40);
    for (int i = 1; i <= 41; ++i) d.record(event("E" + std::to_string(i)), Date(i));
    ASSERT_EQ(d.recent().size(), 40u);
    EXPECT_EQ(d.recent().front().name, "E2");
    EXPECT_EQ(d.recent().back().name, "E41");

    // A limit of zero keeps no lines, but the counts still go on.
    HookDiagnostics none(0);
    none.record(event("Stop"), Date(1));
    EXPECT_TRUE(none.recent().empty());
    EXPECT_EQ(none.total(), 1);
}

TEST(HookDiagnostics, LineTexts) {
    HookDiagnostics d(40);
    HookEvent stop = event("Stop");
    stop.sessionID = "abc";
    stop.pid = 4242;
    stop.stopHookActive = true;
    const auto line = d.record(stop, Date(0.25));
    // The time is printed in whole milliseconds, so 0.25 seconds gives 250. The stop_hook_active
    // part appears here because the flag is set; the lines below, without it, end at the task.
    EXPECT_EQ(line.text(), "250 claude Stop session=abc agent=- pid=4242 task=- stop_hook_active=true");
    EXPECT_EQ(line, d.recent().back());

    HookEvent codex = event("PreToolUse", AgentSource::codex);
    codex.agentID = "";
    codex.taskID = "t1";
    // Halves are rounded away from zero: 0.5 ms past the second becomes 1, and -1.5 ms below
    // becomes -2. The empty agent prints as "agent=", which keeps it distinct from a missing one,
    // "agent=-".
    EXPECT_EQ(d.record(codex, Date(1700000000.0005)).text(),
              "1700000000001 codex PreToolUse session=- agent= pid=- task=t1");
    EXPECT_EQ(d.record(event("X"), Date(-0.0015)).text(), "-2 claude X session=- agent=- pid=- task=-");
}

// Outside texts cannot drive the terminal or fake a line of their own.
TEST(HookDiagnostics, EscapesControlCharacters) {
    HookDiagnostics d(40);
    HookEvent e = event("Stop\x1b[2J\nfake 1 claude Stop");
    e.sessionID = "s\r\x7f";
    // These two take two bytes each in UTF-8 but are escaped as one code point each, \x85 and
    // \x9b. The é in the task is not a control character and passes unchanged.
    e.agentID = "a\u0085\u009b";
    e.taskID = "t\t\u00e9";
    const auto line = d.record(e, Date(1));
    EXPECT_EQ(line.text(),
              "1000 claude Stop\\x1b[2J\\x0afake 1 claude Stop session=s\\x0d\\x7f agent=a\\x85\\x9b pid=- "
              "task=t\\x09\u00e9");
    EXPECT_EQ(line.name, e.name);  // the recorded line keeps the text as it came
    EXPECT_EQ(d.summary().back(), "  1  Stop\\x1b[2J\\x0afake 1 claude Stop");
}

// Names count and sort after canonical composition: "é" written as one code point and as "e"
// with a combining accent is one name, shown as first met, sorting after "z".
TEST(HookDiagnostics, NamesCountAndSortAfterComposition) {
    HookDiagnostics d(40);
    d.record(event("Caf\u0065\u0301"), Date(1));  // decomposed
    d.record(event("Caf\u00e9"), Date(2));        // composed
    d.record(event("Cafz"), Date(3));
    d.record(event("Cafe"), Date(4));
    EXPECT_EQ(d.byName(), (std::map<std::string, std::int64_t>{{"Caf\u0065\u0301", 2}, {"Cafz", 1}, {"Cafe", 1}}));
    // By raw bytes the decomposed spelling would sort before "Cafz", as its fourth letter is a
    // plain "e". Composed, that letter is "é", which comes after "z".
    EXPECT_EQ(d.summary(), (std::vector<std::string>{
                               "hook events: 4  \u00b7  with agent_id: 0",
                               "  1  Cafe",
                               "  1  Cafz",
                               "  2  Caf\u0065\u0301",
                           }));
    EXPECT_EQ(d.recent()[1].name, "Caf\u00e9");  // the line keeps the spelling that came

    // One name in two spellings takes one place among the 64.
    HookDiagnostics full(40);
    for (int i = 0; i < 63; ++i) full.record(event("E" + std::to_string(i)), Date(i));
    full.record(event("\u00c5"), Date(100));
    // The composed spelling took the 64th and last place. If this one counted as a different name,
    // it would be the 65th and land in "(other)".
    full.record(event("A\u030a"), Date(101));
    EXPECT_EQ(full.byName().at("\u00c5"), 2);
    EXPECT_FALSE(full.byName().contains("(other)"));
}
