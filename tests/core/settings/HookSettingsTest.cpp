#include "core/settings/HookSettings.h"

#include "core/endpoint/LocalAPI.h"
#include "support/SettingsPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pirok;
using nlohmann::json;
using SettingsFile::Failure;
using SettingsFile::Outcome;
using State = HookSettings::State;
namespace fs = std::filesystem;
using pirok::testing::readFile;
using pirok::testing::TempDir;

namespace {

const std::string claudeCommand = LocalAPI::installedHookCommand(AgentSource::claude);
const std::string codexCommand = LocalAPI::installedHookCommand(AgentSource::codex);

json entry(const std::string& command) { return {{"type", "command"}, {"command", command}, {"timeout", 5}}; }
json groupOf(const std::string& command) { return {{"hooks", json::array({entry(command)})}}; }
json userGroup(const std::string& matcher, const std::string& command) {
    return {{"matcher", matcher}, {"hooks", json::array({{{"type", "command"}, {"command", command}}})}};
}
const json ours = groupOf(claudeCommand);
const std::string olderCommand = "curl -s -X POST --data-binary @- http://127.0.0.1:48151/hook || true";

// Every event of the agent holding only the system's group.
json onlyOurs(AgentSource agent) {
    json hooks = json::object();
    for (const auto& event : hookEvents(agent)) hooks[event] = json::array({HookSettings::group(agent, event)});
    return hooks;
}

// A settings file as users keep it: their own hooks with matchers, events the system does not
// listen to, and everything else of the agent's.
const char* realisticClaude = R"json({
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "env": {"ANTHROPIC_API_KEY": "sk-ant-not-real", "DISABLE_TELEMETRY": "1"},
  "permissions": {"allow": ["Bash(npm run test:*)", "Read(~/.zshrc)"], "deny": ["WebFetch"], "defaultMode": "acceptEdits"},
  "model": "opus",
  "statusLine": {"type": "command", "command": "~/.claude/statusline.sh", "padding": 0},
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "~/bin/guard-bash.sh", "timeout": 30}]},
      {"matcher": "Edit|Write", "hooks": [{"type": "command", "command": "npx prettier --write \"$CLAUDE_FILE\""}]}
    ],
    "PostToolUse": [
      {"matcher": "Write", "hooks": [{"type": "command", "command": "make lint"}, {"type": "command", "command": "say done"}]}
    ],
    "SubagentStop": [
      {"hooks": [{"type": "command", "command": "notify-send subagent"}]},
      {"hooks": [{"type": "command", "command": "curl http://127.0.0.1:48151/hook", "timeout": 5}]}
    ],
    "PreCompact": [{"matcher": "auto", "hooks": [{"type": "command", "command": "echo compact >> /tmp/log"}]}],
    "Stop": []
  },
  "feedbackSurveyState": {"lastShownTime": 1754091000000},
  "cleanupPeriodDays": 30,
  "includeCoAuthoredBy": false,
  "alwaysThinkingEnabled": true
})json";

}  // namespace

TEST(HookSettings, InstallsIntoEmptySettingsForEachAgent) {
    for (AgentSource agent : {AgentSource::claude, AgentSource::codex}) {
        const json installed = HookSettings::installing(json::object(), agent);
        ASSERT_EQ(installed.size(), 1u);
        EXPECT_EQ(installed["hooks"], onlyOurs(agent));
        EXPECT_EQ(installed["hooks"].size(), agent == AgentSource::claude ? 11u : 8u);
        EXPECT_EQ(HookSettings::state(installed, agent), State::current);
        EXPECT_EQ(HookSettings::state(json::object(), agent), State::missing);
        EXPECT_EQ(HookSettings::installing(installed, agent), installed);
    }
    // The group: one key, one entry with exactly three keys, an integer time-out.
    const json group = HookSettings::group(AgentSource::codex, "Stop");
    EXPECT_EQ(group, groupOf(codexCommand));
    EXPECT_TRUE(group["hooks"][0]["timeout"].is_number_integer());
    EXPECT_NE(codexCommand.find(HookSettings::marker() + "/codex"), std::string::npos);
    EXPECT_EQ(HookSettings::marker(), "127.0.0.1:48151/hook");
}

TEST(HookSettings, EditsOfOneEventTable) {
    struct Case {
        const char* name;
        json before;                        // the value under "Stop"
        State stateBefore;                  // with every other event current
        json afterInstalling;               // the value under "Stop"
        std::optional<json> afterRemoving;  // none: the event is removed
    };
    const json user1 = userGroup("a", "one"), user2 = userGroup("b", "two");
    const json mixed = {{"hooks", json::array({{{"type", "command"}, {"command", "mine"}}, entry(claudeCommand)})}};
    const json notAllObjects = {{"hooks", json::array({"text", entry(claudeCommand)})}};
    const Case cases[] = {
        {"absent", nullptr, State::outdated, json::array({ours}), std::nullopt},
        {"empty list", json::array(), State::outdated, json::array({ours}), json::array()},
        {"a user's group stays first", json::array({user1}), State::outdated, json::array({user1, ours}),
         json::array({user1})},
        {"an older command in the second of three", json::array({user1, groupOf(olderCommand), user2}), State::outdated,
         json::array({user1, ours, user2}), json::array({user1, user2})},
        {"two groups of the system", json::array({ours, user1, ours}), State::outdated, json::array({ours, user1}),
         json::array({user1})},
        {"a group of ours with a user's entry", json::array({user1, mixed}), State::current, json::array({user1, ours}),
         json::array({user1})},
        {"Codex's command", json::array({groupOf(codexCommand)}), State::outdated, json::array({ours}), std::nullopt},
        {"already current", json::array({user1, ours}), State::current, json::array({user1, ours}),
         json::array({user1})},
        {"a non-object entry hides the command", json::array({notAllObjects}), State::outdated,
         json::array({notAllObjects, ours}), json::array({notAllObjects})},
        {"non-group elements stay", json::array({1, "x", nullptr, ours}), State::current,
         json::array({1, "x", nullptr, ours}), json::array({1, "x", nullptr})},
    };
    for (const auto& c : cases) {
        json settings = {{"hooks", onlyOurs(AgentSource::claude)}, {"other", {{"k", "v"}}}};
        if (c.before.is_null()) {
            settings["hooks"].erase("Stop");
        } else {
            settings["hooks"]["Stop"] = c.before;
        }
        EXPECT_EQ(HookSettings::state(settings, AgentSource::claude), c.stateBefore) << c.name;

        const json installed = HookSettings::installing(settings, AgentSource::claude);
        EXPECT_EQ(installed["hooks"]["Stop"], c.afterInstalling) << c.name;
        EXPECT_EQ(HookSettings::state(installed, AgentSource::claude), State::current) << c.name;
        json rest = installed;
        rest["hooks"].erase("Stop");
        json expectedRest = settings;
        expectedRest["hooks"].erase("Stop");
        EXPECT_EQ(rest, expectedRest) << c.name;

        const json removed = HookSettings::removing(settings, AgentSource::claude);
        EXPECT_EQ(removed["hooks"].contains("Stop"), c.afterRemoving.has_value()) << c.name;
        if (c.afterRemoving) {
            EXPECT_EQ(removed["hooks"]["Stop"], *c.afterRemoving) << c.name;
        }
        EXPECT_EQ(removed["other"], settings["other"]) << c.name;
    }
}

TEST(HookSettings, StateCountsEveryEvent) {
    json settings = {{"hooks", onlyOurs(AgentSource::claude)}};
    EXPECT_EQ(HookSettings::state(settings, AgentSource::claude), State::current);
    // The Codex events are a subset of the names, but every command there is Claude's.
    EXPECT_EQ(HookSettings::state(settings, AgentSource::codex), State::outdated);
    settings["hooks"]["Notification"] = json::array({ours, ours});
    EXPECT_EQ(HookSettings::state(settings, AgentSource::claude), State::outdated);
    // Commands outside the agent's events count for nothing.
    const json foreign = {{"hooks", {{"SubagentStop", json::array({ours})}, {"PreCompact", json::array({ours})}}}};
    EXPECT_EQ(HookSettings::state(foreign, AgentSource::claude), State::missing);
    EXPECT_EQ(HookSettings::state(json{{"hooks", "text"}}, AgentSource::claude), State::missing);
    EXPECT_EQ(HookSettings::state(json{{"hooks", {{"Stop", {{"hooks", json::array({entry(claudeCommand)})}}}}}},
                                  AgentSource::claude),
              State::missing);  // an event that is an object holds no list of groups
}

TEST(HookSettings, WrongShapesAreNeverRepaired) {
    // "hooks" of another type: installing changes nothing, removing too.
    const json text = {{"hooks", "text"}, {"a", 1}};
    EXPECT_EQ(HookSettings::installing(text, AgentSource::claude), text);
    EXPECT_EQ(HookSettings::removing(text, AgentSource::claude), text);
}

// One of the agent's events holding something other than a list (null included) leaves the
// whole table alone: filling the other events would still not install the hooks.
TEST(HookSettings, AnEventOfAnotherTypeLeavesTheTableAlone) {
    for (const json& odd : {json{{"not", "a list"}}, json("x"), json(nullptr), json(7)}) {
        const json settings = {{"hooks", {{"Stop", odd}, {"PreToolUse", json::array()}}}};
        EXPECT_EQ(HookSettings::installing(settings, AgentSource::claude), settings) << odd;
    }
    // An event the agent does not have is never looked at.
    const json foreign = {{"hooks", {{"Elsewhere", "x"}}}};
    EXPECT_EQ(HookSettings::installing(foreign, AgentSource::claude)["hooks"].size(), 12u);
    // Removing still takes the system's groups out of the events that are lists.
    json installed = HookSettings::installing(json::object(), AgentSource::claude);
    installed["hooks"]["Stop"] = "x";
    const json removed = HookSettings::removing(installed, AgentSource::claude);
    EXPECT_EQ(removed, (json{{"hooks", {{"Stop", "x"}}}}));
}

TEST(HookSettings, RealisticFileRoundTrip) {
    TempDir home;
    const auto file = settingsFile(AgentSource::claude, home.path());
    home.write(".claude/settings.json", realisticClaude);
    ::chmod(file.c_str(), 0600);
    const json original = json::parse(realisticClaude);

    EXPECT_EQ(HookSettings::state(file, AgentSource::claude).value(), State::missing);
    EXPECT_EQ(HookSettings::install(file, AgentSource::claude).value(), Outcome::written);
    EXPECT_EQ(HookSettings::state(file, AgentSource::claude).value(), State::current);
    const std::string installedBytes = readFile(file);
    const json installed = json::parse(installedBytes);

    // Everything of the user's is where it was; the system's group comes after the user's.
    json expected = original;
    for (const auto& event : hookEvents(AgentSource::claude)) {
        json& list = expected["hooks"][event];
        if (list.is_null()) list = json::array();
        list.push_back(ours);
    }
    EXPECT_EQ(installed, expected);
    EXPECT_EQ(installed["hooks"]["PreToolUse"][0]["matcher"], "Bash");
    EXPECT_EQ(installed["hooks"]["PreToolUse"][1]["matcher"], "Edit|Write");
    EXPECT_EQ(installed["hooks"]["SubagentStop"], original["hooks"]["SubagentStop"]);  // not one of ours
    EXPECT_EQ(installed["hooks"]["PreCompact"], original["hooks"]["PreCompact"]);

    // Installing twice writes nothing.
    EXPECT_EQ(HookSettings::install(file, AgentSource::claude).value(), Outcome::unchanged);
    EXPECT_EQ(readFile(file), installedBytes);

    // Removing restores the settings, events left empty by the user included.
    EXPECT_EQ(HookSettings::remove(file, AgentSource::claude).value(), Outcome::written);
    json restored = SettingsFile::read(file).value();
    json withoutEmpty = original;
    withoutEmpty["hooks"].erase("Stop");  // an empty list of the user's that now held only ours
    EXPECT_EQ(restored, withoutEmpty);
    EXPECT_EQ(HookSettings::remove(file, AgentSource::claude).value(), Outcome::unchanged);
    EXPECT_EQ(HookSettings::state(file, AgentSource::claude).value(), State::missing);

    // The one-time backup holds the user's exact bytes, with the file's mode.
    EXPECT_EQ(readFile(file.string() + ".pirok.bak"), realisticClaude);
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HookSettings, CodexFileLifeCycle) {
    TempDir home;
    const auto file = settingsFile(AgentSource::codex, home.path());
    EXPECT_EQ(HookSettings::state(file, AgentSource::codex).error(), Failure::noDirectory);
    EXPECT_EQ(HookSettings::install(file, AgentSource::codex).error(), Failure::noDirectory);

    fs::create_directories(file.parent_path());
    EXPECT_EQ(HookSettings::state(file, AgentSource::codex).value(), State::missing);
    EXPECT_EQ(HookSettings::remove(file, AgentSource::codex).value(), Outcome::unchanged);
    EXPECT_FALSE(fs::exists(file));

    EXPECT_EQ(HookSettings::install(file, AgentSource::codex).value(), Outcome::written);
    EXPECT_EQ(SettingsFile::read(file).value(), (json{{"hooks", onlyOurs(AgentSource::codex)}}));
    EXPECT_FALSE(fs::exists(file.string() + ".pirok.bak"));  // there was nothing to back up

    EXPECT_EQ(HookSettings::remove(file, AgentSource::codex).value(), Outcome::written);
    EXPECT_EQ(readFile(file), "{\n  \"hooks\": {}\n}");
}

TEST(HookSettings, InstallFailsWhenTheTableHasAShapeItLeavesAlone) {
    TempDir home;
    const auto file = home.write(".claude/settings.json", R"({"hooks": "text"})");
    EXPECT_EQ(HookSettings::install(file, AgentSource::claude).error(), Failure::malformed);
    EXPECT_EQ(HookSettings::remove(file, AgentSource::claude).value(), Outcome::unchanged);
    EXPECT_EQ(readFile(file), R"({"hooks": "text"})");

    // One event of another type: malformed, and nothing is written.
    for (const std::string bytes : {R"({"hooks": {"Stop": {"odd": true}}})", R"({"hooks":{"Stop":"x"}})"}) {
        home.write(".claude/settings.json", bytes);
        const auto outcome = HookSettings::install(file, AgentSource::claude);
        ASSERT_FALSE(outcome.has_value()) << bytes;
        EXPECT_EQ(outcome.error(), Failure::malformed) << bytes;
        EXPECT_EQ(readFile(file), bytes);
        EXPECT_FALSE(fs::exists(SettingsFile::backupLocation(file))) << bytes;
        EXPECT_EQ(HookSettings::state(file, AgentSource::claude).value(), State::missing) << bytes;
    }

    home.write(".claude/settings.json", "[1]");
    EXPECT_EQ(HookSettings::state(file, AgentSource::claude).error(), Failure::malformed);
    EXPECT_EQ(HookSettings::install(file, AgentSource::claude).error(), Failure::malformed);
}

// A NUL byte between two objects: the reader would see only the first object, the install
// would answer "written" and its rewrite would drop the second. Such a file is no JSON text.
TEST(HookSettings, AFileWithANulByteIsMalformedAndLeftAsItWas) {
    TempDir home;
    const std::string bytes = std::string(R"({"model":"x"})") + '\0' + R"({"permissions":{"allow":["Bash"]}})";
    for (const auto agent : {AgentSource::claude, AgentSource::codex}) {
        SCOPED_TRACE(rawValue(agent));
        const auto file = home.write(agent == AgentSource::claude ? ".claude/settings.json" : ".codex/hooks.json",
                                     bytes);
        EXPECT_EQ(HookSettings::state(file, agent).error(), Failure::malformed);
        EXPECT_EQ(HookSettings::install(file, agent).error(), Failure::malformed);
        EXPECT_EQ(HookSettings::remove(file, agent).error(), Failure::malformed);
        EXPECT_EQ(readFile(file), bytes);
        EXPECT_FALSE(fs::exists(SettingsFile::backupLocation(file)));
    }
}

// The events written into each agent's file, by name, and each entry's time-out.
TEST(HookSettings, WritesTheAgentsEventsWithTheirTimeOuts) {
    const std::map<std::string, int> claude{
        {"SessionStart", 5},      {"SessionEnd", 5},
        {"UserPromptSubmit", 5},  {"PreToolUse", 5},
        {"PostToolUse", 5},       {"PostToolUseFailure", 5},
        {"PermissionRequest", 5}, {"PermissionDenied", 5},
        {"Notification", 5},      {"Stop", 5},
        {"StopFailure", 5},
    };
    const std::map<std::string, int> codex{
        {"SessionStart", 5},      {"SessionEnd", 3}, {"UserPromptSubmit", 5}, {"PreToolUse", 5}, {"PostToolUse", 5},
        {"PermissionRequest", 5}, {"Stop", 5},       {"Interrupt", 3},
    };
    for (const auto& [agent, expected] :
         {std::pair{AgentSource::claude, claude}, std::pair{AgentSource::codex, codex}}) {
        SCOPED_TRACE(rawValue(agent));
        const json hooks = HookSettings::installing(json::object(), agent)["hooks"];
        std::map<std::string, int> written;
        for (const auto& [event, list] : hooks.items()) {
            ASSERT_EQ(list.size(), 1u) << event;
            const json& entry = list[0]["hooks"][0];
            EXPECT_EQ(entry["command"], LocalAPI::installedHookCommand(agent)) << event;
            EXPECT_TRUE(entry["timeout"].is_number_integer()) << event;
            written[event] = entry["timeout"].get<int>();
        }
        EXPECT_EQ(written, expected);
    }
}

// A Codex file installed when every entry said 5 is still current; installing again writes 3
// where Codex wants it and touches nothing else.
TEST(HookSettings, CodexEntriesWithTheOlderTimeOutAreCurrent) {
    TempDir home;
    json hooks = json::object();
    for (const auto& event : hookEvents(AgentSource::codex)) hooks[event] = json::array({groupOf(codexCommand)});
    const auto file = home.write(".codex/hooks.json", json{{"hooks", hooks}}.dump(2));
    EXPECT_EQ(HookSettings::state(file, AgentSource::codex).value(), State::current);

    EXPECT_EQ(HookSettings::install(file, AgentSource::codex).value(), Outcome::written);
    const json installed = SettingsFile::read(file).value()["hooks"];
    EXPECT_EQ(installed["SessionEnd"][0]["hooks"][0]["timeout"], 3);
    EXPECT_EQ(installed["Interrupt"][0]["hooks"][0]["timeout"], 3);
    EXPECT_EQ(installed["Stop"], hooks["Stop"]);
    EXPECT_EQ(HookSettings::state(file, AgentSource::codex).value(), State::current);
    EXPECT_EQ(HookSettings::install(file, AgentSource::codex).value(), Outcome::unchanged);
}
