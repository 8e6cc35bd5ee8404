/*
 * Checks how a hook's JSON payload becomes a HookEvent. The constructor takes any JSON and never
 * fails on a wrong type: a value that does not fit leaves its field empty or false. Static helpers
 * do the text work, and the constructor uses them for the fields shown to the user: subject for
 * the tool's input and firstParagraph for the last reply. Limits on text count characters as a
 * reader sees them, while the limit on ids counts bytes.
 */
#include "core/model/HookEvent.h"

#include <gtest/gtest.h>

using namespace pirok;
using nlohmann::json;

TEST(HookEvent, ReadsOnlyWellTypedValues) {
    const HookEvent empty(json::object(), AgentSource::codex);
    EXPECT_EQ(empty.name, "");
    EXPECT_FALSE(empty.stopHookActive);
    EXPECT_EQ(empty.source, AgentSource::codex);
    // A payload that is not an object reads like an empty one.
    EXPECT_EQ(empty, HookEvent(json::array(), AgentSource::codex));

    // Each wrong value has its own outcome: a number as the name gives "", an empty session_id and
    // a null agent_id give no value, and the text "true" is not the boolean. Blanks in cwd stay,
    // and an unknown key is ignored.
    const HookEvent e(json{{"hook_event_name", 5},
                           {"session_id", ""},
                           {"cwd", "  /w"},
                           {"agent_id", json()},
                           {"stop_hook_active", "true"},
                           {"tool_name", "Bash"},
                           {"notification_type", "idle_prompt"},
                           {"tool_input", {{"command", "ls"}}},
                           {"unknown", {1, 2}}},
                      AgentSource::claude);
    EXPECT_EQ(e.name, "");
    EXPECT_FALSE(e.sessionID);
    EXPECT_EQ(e.cwd, "  /w");
    EXPECT_FALSE(e.agentID);
    EXPECT_FALSE(e.stopHookActive);
    EXPECT_EQ(e.toolName, "Bash");
    EXPECT_EQ(e.notificationType, "idle_prompt");
    EXPECT_EQ(e.toolSubject, "ls");

    EXPECT_TRUE(HookEvent(json{{"stop_hook_active", true}}, AgentSource::claude).stopHookActive);
    EXPECT_FALSE(HookEvent(json{{"session_id", 3}}, AgentSource::claude).sessionID);
}

// The pid must be text that is a whole decimal number from 2 to 2147483647, with an optional plus
// sign. 2147483648 and 4294967296 must be refused, not wrapped: cut to 32 bits they would become
// negative and 0. A JSON number is refused too.
TEST(HookEvent, PidFromTheHeaderKey) {
    const std::pair<json, std::optional<std::int32_t>> cases[] = {
        {"4242", 4242},     {"+77", 77},        {"1", {}},
        {"0", {}},          {"-5", {}},         {" 12", {}},
        {"12ab", {}},       {"4294967296", {}}, {"2147483647", 2147483647},
        {"2147483648", {}}, {"", {}},           {"+", {}},
        {json(4242), {}},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(HookEvent(json{{"pirok_pid", value}}, AgentSource::claude).pid, expected) << value.dump();
    }
    EXPECT_EQ(HookEvent(json{{"pirok_task", "t1"}}, AgentSource::claude).taskID, "t1");
}

TEST(HookEvent, SubjectIsTheFirstLogicalLine) {
    const std::string longLine = std::string(198, 'a') + "  bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    // A key whose value is not text or is blank is passed over for the next one, so {"command": 5}
    // falls through to file_path. At most 200 characters are kept: the long line is cut after 198
    // letters and two spaces, the spaces are trimmed and the ellipsis follows. Exactly 200 stay
    // uncut.
    const std::pair<json, std::optional<std::string>> cases[] = {
        {{{"command", "\n  git status  \n\n"}}, "git status"},
        {{{"command", "ls \\\n-la"}}, "ls -la"},
        {{{"command", "echo a\\\\\nnext"}}, "echo a\\\\"},
        {{{"command", "a \\\n\\\n"}}, "a"},
        {{{"command", 5}, {"file_path", "/f"}}, "/f"},
        {{{"command", "   \n "}, {"description", "why"}}, "why"},
        {{{"query", "q"}, {"pattern", "p"}}, "p"},
        {{{"command", longLine}}, std::string(198, 'a') + "\u2026"},
        {{{"command", std::string(200, 'x')}}, std::string(200, 'x')},
        {{{"other", "x"}}, {}},
        {json::object(), {}},
        {json::array({"command"}), {}},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(HookEvent::subject(input), expected) << input.dump();
    // Cut by characters, not bytes: an emoji or a combining mark at the limit stays whole.
    const std::string emoji = "\U0001F600";
    std::string withEmoji;
    for (int i = 0; i < 201; ++i) withEmoji += emoji;
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += emoji;
    EXPECT_EQ(HookEvent::subject(json{{"command", withEmoji}}), expected + "\u2026");
    // The letter e and its accent are two code points but one character, the 200th. Counting code
    // points would cut between them and lose the accent.
    std::string marks = std::string(199, 'a') + "e\u0301" + "z";
    EXPECT_EQ(HookEvent::subject(json{{"command", marks}}), std::string(199, 'a') + "e\u0301\u2026");
}

TEST(HookEvent, LogicalLines) {
    using Lines = std::vector<std::string>;
    // \n, \r\n and a lone \r all end a line; lines are trimmed and blank ones dropped. A single
    // backslash at the end joins the next line with one space, whatever its indentation.
    const std::pair<std::string, Lines> cases[] = {
        {"", {}},
        {" \t\n \r\n", {}},
        {"one\ntwo", {"one", "two"}},
        {"  one  \n\n\t two\t\r\nthree\rfour", {"one", "two", "three", "four"}},
        {"make \\\n  all \\\n  install\nnext", {"make all install", "next"}},
        {"echo a\\\\\nb", {"echo a\\\\", "b"}},  // a doubled backslash ends its line
        {"tail \\", {"tail"}},                   // a continuation with nothing after it
        {"a \\\n\nb", {"a", "b"}},               // continued into an empty line
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(HookEvent::lines(input), expected) << input;
}

TEST(HookEvent, FullCommandDropsOuterBlankLines) {
    // Unlike lines, this keeps the indentation and the breaks inside the command; only blank lines
    // at either end go, and \r\n becomes \n. A command of blanks alone gives no value.
    EXPECT_EQ(HookEvent::fullCommand(json{{"command", "\n\n  a\r\n    b\n\n"}}), "  a\n    b");
    EXPECT_FALSE(HookEvent::fullCommand(json{{"command", "  \n\t"}}));
    EXPECT_FALSE(HookEvent::fullCommand(json{{"command", 1}}));
    EXPECT_FALSE(HookEvent::fullCommand(json()));
}

TEST(HookEvent, FirstParagraph) {
    // Only two \n in a row end the paragraph: a line of blanks between them or \r\n\r\n does not.
    // The limit is 280 characters, and blanks before the cut are trimmed: 279 letters, a space and
    // 20 more letters keep the 279 and get an ellipsis.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"  First.\nstill first\n\nSecond.", "First.\nstill first"},
        {"one\n  \ntwo", "one\n  \ntwo"},
        {"one\r\n\r\ntwo", "one\r\n\r\ntwo"},
        {" \n\t\n", {}},
        {"", {}},
        {std::nullopt, {}},
        {std::string(280, 'r'), std::string(280, 'r')},
        {std::string(279, 'r') + " " + std::string(20, 's'), std::string(279, 'r') + "\u2026"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(HookEvent::firstParagraph(input), expected);
    EXPECT_EQ(HookEvent(json{{"last_assistant_message", "Done.\n\nDetails"}}, AgentSource::claude).lastReply, "Done.");
}

// The subject keys in their order: each key wins over every later one.
TEST(HookEvent, SubjectKeysInTheirOrder) {
    const std::vector<std::string> keys{"command", "file_path", "pattern", "url", "query", "description"};
    EXPECT_EQ(std::vector<std::string>(HookEvent::subjectKeys.begin(), HookEvent::subjectKeys.end()), keys);
    // Round i holds key i and all later ones, so key i has to win. A json object sorts its keys by
    // name, so taking the first one found would fail: in the second round that would be
    // description, not file_path.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        json input = json::object();
        for (std::size_t j = i; j < keys.size(); ++j) input[keys[j]] = "value of " + keys[j];
        EXPECT_EQ(HookEvent::subject(input), "value of " + keys[i]) << input.dump();
    }
    EXPECT_EQ(HookEvent::subject(json{{"query", "rust async"}, {"url", "https://example.org/a"}}),
              "https://example.org/a");
}

// Texts are kept as they came: blanks around an id or a name stay.
TEST(HookEvent, TextsAreNotTrimmed) {
    const HookEvent e(json{{"hook_event_name", " Stop "},
                           {"session_id", " abc\t"},
                           {"agent_id", " a1 "},
                           {"notification_type", " idle_prompt"},
                           {"tool_name", "Bash "},
                           {"pirok_task", " t "}},
                      AgentSource::claude);
    EXPECT_EQ(e.name, " Stop ");
    EXPECT_EQ(e.sessionID, " abc\t");
    EXPECT_EQ(e.agentID, " a1 ");
    EXPECT_EQ(e.notificationType, " idle_prompt");
    EXPECT_EQ(e.toolName, "Bash ");
    EXPECT_EQ(e.taskID, " t ");
    // Blanks alone still count as an id; only the empty text is treated as missing.
    EXPECT_EQ(HookEvent(json{{"session_id", "   "}}, AgentSource::claude).sessionID, "   ");
}

// Ids beyond 1 KiB are refused, whatever they hold: a run of 32 768 combining marks (64 KiB) made
// every comparison of the session list compose it.
TEST(HookEvent, IdsOverOneKibibyteAreRefused) {
    std::string marks;
    // The two marks sit above and below the letter and have different combining classes, so
    // normalising the run has to reorder it, which makes it costly to compare.
    for (int i = 0; i < 32768; ++i) marks += i % 2 == 0 ? "\u0301" : "\u0316";
    const std::string longest(HookEvent::idLimit, 's');
    struct Case {
        std::string id;
        bool kept;
    };
    // The limit counts bytes and includes its last value: 1024 pass, 1025 do not. Each mark takes
    // two bytes in UTF-8, so the cut at 1024 leaves 512 whole marks.
    const Case cases[] = {{longest, true}, {longest + "s", false}, {"s" + marks, false}, {marks.substr(0, 1024), true}};
    for (const auto& c : cases) {
        const HookEvent e(json{{"hook_event_name", "Stop"}, {"session_id", c.id}, {"agent_id", c.id}, {"cwd", c.id}},
                          AgentSource::claude);
        EXPECT_EQ(e.sessionID.has_value(), c.kept) << c.id.size();
        EXPECT_EQ(e.agentID.has_value(), c.kept) << c.id.size();
        EXPECT_EQ(e.cwd, c.id);  // not an id: kept as it is
    }
}

// A stop's background tasks count as running only for a task object whose status is the text
// "running"; a prompt is a task notification only when it begins with the agent's tag.
TEST(HookEvent, RunningBackgroundTasksAndTaskNotifications) {
    const json running{{"id", "a41"}, {"type", "subagent"}, {"status", "running"}, {"description", "Say hi"}};
    // One running task among finished ones is enough. The status must match in type and case, and
    // the task must be a direct element of the list: a task in a nested list or a single object in
    // place of the list does not count.
    const std::pair<json, bool> stops[] = {
        {json::array({running}), true},
        {json::array({{{"status", "completed"}}, running}), true},
        {json::array(), false},
        {json::array({{{"status", "completed"}}, {{"status", "failed"}}}), false},
        {json::array({"running", 1, json(), json::array({running})}), false},
        {json::array({{{"status", true}}, {{"state", "running"}}, {{"status", "Running"}}}), false},
        {json{{"status", "running"}}, false},
        {"running", false},
        {json(), false},
    };
    for (const auto& [tasks, expected] : stops) {
        const HookEvent e(json{{"hook_event_name", "Stop"}, {"background_tasks", tasks}}, AgentSource::claude);
        EXPECT_EQ(e.tasksRunning, expected) << tasks.dump();
    }
    EXPECT_FALSE(HookEvent(json{{"hook_event_name", "Stop"}}, AgentSource::claude).tasksRunning);

    // The tag must be the very first thing in the prompt, so a leading space or a mention further
    // on leaves it an ordinary prompt. No closing tag is needed.
    const std::pair<json, bool> prompts[] = {
        {"<task-notification>\n<task-id>a41</task-id>\n<status>completed</status>\n</task-notification>", true},
        {"<task-notification>", true},
        {"Fix the tests", false},
        {" <task-notification>", false},
        {"Read <task-notification> tags", false},
        {json::array({"<task-notification>"}), false},
        {json(), false},
    };
    for (const auto& [prompt, expected] : prompts) {
        const HookEvent e(json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", prompt}}, AgentSource::claude);
        EXPECT_EQ(e.taskNotification, expected) << prompt.dump();
    }
}
