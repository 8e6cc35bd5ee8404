/*
 * Pins what differs between the two agents, such as paths, settings files, hook events and the
 * installed command, and checks how Codex payloads are rewritten into the names Claude uses.
 * canonical chooses by source: a Codex payload goes through CodexHookAdapter, a Claude payload
 * passes unchanged. Code that runs after it then needs to know only one vocabulary.
 */
#include "core/model/AgentSource.h"
#include "core/endpoint/LocalAPI.h"

#include <gtest/gtest.h>

using namespace pirok;
using nlohmann::json;

TEST(AgentSource, FixedFacts) {
    EXPECT_EQ(hookPath(AgentSource::claude), "/hook");
    EXPECT_EQ(hookPath(AgentSource::codex), "/hook/codex");
    EXPECT_EQ(usagePath(AgentSource::claude), "/usage/claude");
    // Codex has no usage path, so callers must handle an empty result.
    EXPECT_FALSE(usagePath(AgentSource::codex));
    EXPECT_EQ(hookEvents(AgentSource::claude).size(), 11u);
    EXPECT_EQ(hookEvents(AgentSource::codex).size(), 8u);
    EXPECT_EQ(hookEvents(AgentSource::codex).back(), "Interrupt");
    EXPECT_EQ(settingsFile(AgentSource::claude, "/h"), "/h/.claude/settings.json");
    EXPECT_EQ(settingsFile(AgentSource::codex, "/h"), "/h/.codex/hooks.json");
    EXPECT_EQ(settingsPath(AgentSource::codex), ".codex/hooks.json");
    // The command must not disturb the agent that runs it: curl gives up after 2 seconds, all
    // output is discarded and || true turns a failed request into success. The payload is passed
    // on from standard input, and ${PIROK_TASK:-} expands to nothing when the variable is unset,
    // even in a shell that rejects unset ones.
    EXPECT_EQ(LocalAPI::installedHookCommand(AgentSource::claude),
              "curl -s -m 2 -X POST -H 'Content-Type: application/json' -H \"X-Pirok-Task: ${PIROK_TASK:-}\" "
              "-H \"X-Pirok-Pid: $PPID\" --data-binary @- http://127.0.0.1:48151/hook >/dev/null 2>&1 || true");
}

// Two independent rewrites, which may both apply to one payload: the event name, and the tool name
// with its input. Keys that neither concerns are kept, and missing ones are not made up, except
// that an apply_patch always ends with an object as its tool_input.
TEST(CodexHookAdapter, RewritesIntoClaudesVocabulary) {
    struct Case {
        const char* name;
        json input;
        json expected;
    };
    // For a patch the first header at the very start of a line decides: Add becomes Write, Update
    // and Delete become Edit. Its path replaces the command, without the \r of a CRLF ending. With
    // no header found, the tool is Edit without a file_path, the command is still removed and
    // other input keys stay. The agent tools are known only by their prefixed names; a task_name
    // is copied into description, and without one nothing is added.
    const Case cases[] = {
        {"interrupt is a stop", {{"hook_event_name", "Interrupt"}, {"x", 1}}, {{"hook_event_name", "Stop"}, {"x", 1}}},
        {"other names stay", {{"hook_event_name", "Stop"}}, {{"hook_event_name", "Stop"}}},
        {"update header",
         {{"tool_name", "apply_patch"},
          {"tool_input", {{"command", "*** Begin Patch\n*** Update File: src/a.txt\n*** End Patch"}}}},
         {{"tool_name", "Edit"}, {"tool_input", {{"file_path", "src/a.txt"}}}}},
        {"add header",
         {{"tool_name", "apply_patch"}, {"tool_input", {{"command", "*** Add File: notes.md\n+x"}}}},
         {{"tool_name", "Write"}, {"tool_input", {{"file_path", "notes.md"}}}}},
        {"delete header",
         {{"tool_name", "apply_patch"}, {"tool_input", {{"command", "*** Delete File: old.txt"}}}},
         {{"tool_name", "Edit"}, {"tool_input", {{"file_path", "old.txt"}}}}},
        {"first header decides",
         {{"tool_name", "apply_patch"}, {"tool_input", {{"command", "*** Update File: a\r\n*** Add File: b"}}}},
         {{"tool_name", "Edit"}, {"tool_input", {{"file_path", "a"}}}}},
        {"indented header does not match",
         {{"tool_name", "apply_patch"}, {"tool_input", {{"command", "  *** Add File: a"}, {"keep", true}}}},
         {{"tool_name", "Edit"}, {"tool_input", {{"keep", true}}}}},
        {"empty path",
         {{"tool_name", "apply_patch"}, {"tool_input", {{"command", "*** Add File: "}}}},
         {{"tool_name", "Write"}, {"tool_input", {{"file_path", ""}}}}},
        {"no input", {{"tool_name", "apply_patch"}}, {{"tool_name", "Edit"}, {"tool_input", json::object()}}},
        {"input is a list",
         {{"tool_name", "apply_patch"}, {"tool_input", json::array({1})}},
         {{"tool_name", "Edit"}, {"tool_input", json::object()}}},
        {"command is a number",
         {{"tool_name", "apply_patch"}, {"tool_input", {{"command", 5}}}},
         {{"tool_name", "Edit"}, {"tool_input", json::object()}}},
        {"wait agent",
         {{"tool_name", "collaborationwait_agent"}, {"tool_input", {{"task_name", "review"}}}},
         {{"tool_name", "Agent"}, {"tool_input", {{"task_name", "review"}, {"description", "review"}}}}},
        {"spawn agent without name",
         {{"tool_name", "collaborationspawn_agent"}, {"tool_input", {{"n", 1}}}},
         {{"tool_name", "Agent"}, {"tool_input", {{"n", 1}}}}},
        {"unprefixed agent tool", {{"tool_name", "spawn_agent"}}, {{"tool_name", "spawn_agent"}}},
        {"both rewrites",
         {{"hook_event_name", "Interrupt"},
          {"tool_name", "apply_patch"},
          {"tool_input", {{"command", "*** Add File: f"}}}},
         {{"hook_event_name", "Stop"}, {"tool_name", "Write"}, {"tool_input", {{"file_path", "f"}}}}},
        {"empty", json::object(), json::object()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodexHookAdapter::canonical(c.input), c.expected) << c.name;
    }
    // The same event name that is rewritten for Codex must stay untouched when it comes from
    // Claude.
    const json claude = {{"hook_event_name", "Interrupt"}};
    EXPECT_EQ(canonical(AgentSource::claude, claude), claude);
}

// The events the hook command is installed for, by name and in their order.
TEST(AgentSource, HookEventsByNameInOrder) {
    const std::vector<std::string> claude{
        "SessionStart",      "SessionEnd",       "UserPromptSubmit", "PreToolUse", "PostToolUse", "PostToolUseFailure",
        "PermissionRequest", "PermissionDenied", "Notification",     "Stop",       "StopFailure",
    };
    // Codex lacks four of Claude's events, PostToolUseFailure, PermissionDenied, Notification and
    // StopFailure, and adds Interrupt: 11 - 4 + 1 = 8.
    const std::vector<std::string> codex{
        "SessionStart",      "SessionEnd", "UserPromptSubmit", "PreToolUse", "PostToolUse",
        "PermissionRequest", "Stop",       "Interrupt",
    };
    EXPECT_EQ(hookEvents(AgentSource::claude), claude);
    EXPECT_EQ(hookEvents(AgentSource::codex), codex);
}
