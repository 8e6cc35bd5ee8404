/*
 * Checks the permission hook from both ends: the settings text that makes the agent ask, the
 * reading of the request it then posts, and the body that answers it. Request::create turns the
 * posted JSON into a request, or into nothing when it is not a usable one, and filters the
 * suggested rules and directories on the way. The filter relies on isOverruled, which spots rules
 * that would let through commands from askedCommands, the same list that the settings tell the
 * agent to ask about. Generated texts are compared byte for byte, with object keys in alphabetical
 * order.
 */
#include "core/endpoint/PermissionHook.h"

#include <gtest/gtest.h>

using namespace pirok;
using nlohmann::json;
using PermissionHook::Decision;
using PermissionHook::Request;
using PermissionHook::Rule;

namespace {

// json::parse throws on malformed text, so a typo in a test body shows up as an exception and not
// as a refused request. Malformed bodies are covered by the LocalAPI tests, which start from raw
// text.
std::optional<Request> read(const std::string& body, std::optional<std::string> token = "tok") {
    return Request::create(json::parse(body), token, "ID-1");
}

}  // namespace

TEST(PermissionHook, AskedCommands) {
    // The order matters too: the settings text lists its "ask" rules in the same order.
    EXPECT_EQ(PermissionHook::askedCommands(),
              (std::vector<std::string>{"rm", "rmdir", "sudo", "git push", "git reset --hard", "chmod", "chown", "kill",
                                        "killall"}));
}

TEST(PermissionHook, SettingsText) {
    // Each asked command c is written as Bash(c:*). The raw strings use the delimiter x because
    // these rules contain a closing parenthesis followed by a quote, which would end a plain raw
    // string early.
    EXPECT_EQ(PermissionHook::settings(48151, "T0K"),
              R"x({"hooks":{"PermissionRequest":[{"hooks":[{"headers":{"X-Pirok-Permission":"T0K"},"timeout":600,)x"
              R"x("type":"http","url":"http://127.0.0.1:48151/permission"}],"matcher":"*"}]},"permissions":{"ask":)x"
              R"x(["Bash(rm:*)","Bash(rmdir:*)","Bash(sudo:*)","Bash(git push:*)","Bash(git reset --hard:*)",)x"
              R"x("Bash(chmod:*)","Bash(chown:*)","Bash(kill:*)","Bash(killall:*)"]}})x");
    const auto withMemory = json::parse(PermissionHook::settings(50000, "t", "/data/memory"));
    EXPECT_EQ(withMemory["autoMemoryDirectory"], "/data/memory");
    EXPECT_EQ(withMemory["hooks"]["PermissionRequest"][0]["hooks"][0]["url"], "http://127.0.0.1:50000/permission");
    // An empty directory that is passed in is still written out. The key is absent only when the
    // argument is left out, as in the exact text above.
    EXPECT_EQ(json::parse(PermissionHook::settings(1, "t", ""))["autoMemoryDirectory"], "");
    EXPECT_EQ(PermissionHook::Endpoint({48151, "T0K"}).settings(), PermissionHook::settings(48151, "T0K"));
    // A token that cannot be encoded gives the empty text rather than a broken document.
    EXPECT_EQ(PermissionHook::settings(48151, "\xff"), "");
}

TEST(PermissionHook, AnswerBodies) {
    EXPECT_EQ(PermissionHook::body(Decision::deny(true)),
              R"({"hookSpecificOutput":{"decision":{"behavior":"deny","interrupt":true,)"
              R"("message":"The user stopped the turn in Pirok."},"hookEventName":"PermissionRequest"}})");
    // Without an interrupt the key is left out instead of being written as false, and the message
    // changes with it.
    EXPECT_EQ(PermissionHook::body(Decision::deny(false)),
              R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"The user denied this in Pirok."},)"
              R"("hookEventName":"PermissionRequest"}})");
    // With no rules and no directories there is no updatedPermissions list at all, not an empty
    // one.
    EXPECT_EQ(PermissionHook::body(Decision::allow()),
              R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})");
    // Missing content leaves ruleContent out, while empty content is written as an empty text, so
    // the difference between the two survives into the answer.
    EXPECT_EQ(PermissionHook::body(Decision::allow({{"Bash", "npm test:*"}, {"Read", std::nullopt}, {"Edit", ""}})),
              R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedPermissions":[{"behavior":"allow",)"
              R"("destination":"session","rules":[{"ruleContent":"npm test:*","toolName":"Bash"},{"toolName":"Read"},)"
              R"({"ruleContent":"","toolName":"Edit"}],"type":"addRules"}]},"hookEventName":"PermissionRequest"}})");
    // Directories form a second entry of their own after the rules. Both entries have the
    // destination "session".
    EXPECT_EQ(PermissionHook::body(Decision::allow({{"Read", std::nullopt}}, {"/a/b"})),
              R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedPermissions":[{"behavior":"allow",)"
              R"("destination":"session","rules":[{"toolName":"Read"}],"type":"addRules"},)"
              R"({"destination":"session","directories":["/a/b"],"type":"addDirectories"}]},)"
              R"("hookEventName":"PermissionRequest"}})");
}

TEST(PermissionHook, RuleText) {
    EXPECT_EQ((Rule{"Bash", "ls:*"}).text(), "Bash(ls:*)");
    EXPECT_EQ((Rule{"Bash", ""}).text(), "Bash");
    EXPECT_EQ((Rule{"Bash", std::nullopt}).text(), "Bash");
    // Both print as plain "Bash" but are different rules, so the text cannot stand in for a rule
    // when looking for duplicates.
    EXPECT_NE((Rule{"Bash", ""}), (Rule{"Bash", std::nullopt}));
}

TEST(PermissionHook, OverrulesRulesThatWouldAllowAskedCommands) {
    struct Case {
        Rule rule;
        bool overruled;
    };
    // The tool name must be exactly "Bash". Runs of spaces count as one and leading ones are
    // ignored, so "git  push origin main" matches "git push". Without a wildcard the asked command
    // must match whole words from the start: "chmodx" is not "chmod", and "git reset" lacks
    // "--hard". With one, it is enough that some asked command could match: "git reset:*" covers
    // "git reset --hard", and "git * --force" covers a forced push.
    const Case cases[] = {
        {{"Bash", "rm:*"}, true},
        {{"Bash", "rm -rf build"}, true},
        {{"Bash", "git  push origin main"}, true},
        {{"Bash", "sudo *"}, true},
        {{"Bash", "  kill   -9 1 "}, true},
        {{"Bash", "killall*"}, true},
        {{"Bash", "git reset --hard:*"}, true},
        {{"Bash", "rmdir2:*"}, false},
        {{"Bash", "git pull"}, false},
        {{"Bash", "chmodx"}, false},
        {{"Bash", "npm test:*"}, false},
        {{"Bash", "ls"}, false},
        {{"Bash", "git reset"}, false},
        {{"Bash", "git reset --soft:*"}, false},
        {{"Read", "rm:*"}, false},
        {{"bash", "rm:*"}, false},
        {{"Read", std::nullopt}, false},
        // A rule that allows every command allows the asked ones too.
        {{"Bash", std::nullopt}, true},
        {{"Bash", ""}, true},
        {{"Bash", "*"}, true},
        {{"Bash", ":*"}, true},
        {{"Bash", " *"}, true},
        {{"Bash", "   "}, true},
        // A wildcard that reaches an asked command.
        {{"Bash", "git:*"}, true},
        {{"Bash", "git *"}, true},
        {{"Bash", "git p*"}, true},
        {{"Bash", "gi*"}, true},
        {{"Bash", "r*"}, true},
        {{"Bash", "su*"}, true},
        {{"Bash", "git reset:*"}, true},
        {{"Bash", "*rm*"}, true},
        {{"Bash", "git * --force"}, true},
        {{"Bash", "g:*"}, false},  // "g" followed by a word: "git" is not "g"
        {{"Bash", "gitx*"}, false},
        {{"Bash", "npm*"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PermissionHook::isOverruled(c.rule), c.overruled)
            << c.rule.toolName << "(" << c.rule.ruleContent.value_or("<none>") << ")";
    }
}

TEST(PermissionHook, ReadsRequests) {
    EXPECT_TRUE(read(R"({"tool_name":"Bash"})"));
    // An event name that is not a text is treated as missing, and a missing name is accepted. A
    // text that names another event is refused, as the next line shows.
    EXPECT_TRUE(read(R"({"hook_event_name":7,"tool_name":"Bash"})"));
    EXPECT_FALSE(read(R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})"));
    EXPECT_FALSE(read(R"({"tool_name":""})"));
    EXPECT_FALSE(read(R"({"tool_name":3})"));
    EXPECT_FALSE(read(R"({})"));

    // The \n in this raw string is a JSON escape, so it becomes a line break when the body is
    // parsed.
    const auto r = read(R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","session_id":"s",)"
                        R"("cwd":"","tool_input":{"command":"\n  make all\nmake install\n\n"},"extra":{"x":1}})",
                        std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, "ID-1");
    EXPECT_EQ(r->token, std::nullopt);
    EXPECT_EQ(r->tool, "Bash");
    // The first line with something on it, without its indentation. The command below loses just
    // the line breaks at its ends: the two leading spaces and the second line stay.
    EXPECT_EQ(r->subject, "make all");
    EXPECT_EQ(r->command, "  make all\nmake install");
    EXPECT_EQ(r->sessionID, "s");
    // An empty directory is kept as an empty text and is not turned into a missing one.
    EXPECT_EQ(r->cwd, "");
    EXPECT_TRUE(r->rules.empty());

    const std::string longCommand(300, 'x');
    const auto shell = read(R"({"tool_name":"Bash","tool_input":{"command":")" + longCommand + R"("}})");
    ASSERT_TRUE(shell);
    // Cut to 200 letters plus an ellipsis. The full 300 remain in command, so nothing is lost by
    // the shortening.
    EXPECT_EQ(shell->subject, std::string(200, 'x') + "\u2026");
    EXPECT_EQ(shell->command, longCommand);
    // Input that is not an object gives neither subject nor command, but the request itself is
    // still valid.
    const auto noInput = read(R"({"tool_name":"Bash","tool_input":"ls"})");
    ASSERT_TRUE(noInput);
    EXPECT_FALSE(noInput->subject);
    EXPECT_FALSE(noInput->command);
}

TEST(PermissionHook, FiltersSuggestions) {
    // Suggestions are dropped at two levels. Within an entry, an overruled rule, an empty tool
    // name, an empty directory or a repeat is skipped and its neighbours stay. An element of the
    // wrong type voids the entire entry, so Glob is lost because of the 3 and "/c" because of the
    // 1. An addRules entry counts only if its behavior is "allow", and entries of another type or
    // of none are ignored.
    const auto r = read(R"({"tool_name":"Bash","permission_suggestions":[
        {"type":"addRules","behavior":"allow","rules":[{"toolName":"Bash","ruleContent":"rm -rf:*"},
                                                      {"toolName":"Bash","ruleContent":"npm test:*"}]},
        {"type":"addRules","behavior":"allow","rules":[{"toolName":"Bash","ruleContent":"npm test:*"},
                                                      {"toolName":"Read"},{"toolName":"Read","ruleContent":""},
                                                      {"toolName":"Read","ruleContent":5},{"toolName":""}]},
        {"type":"addRules","behavior":"deny","rules":[{"toolName":"Write"}]},
        {"type":"addRules","rules":[{"toolName":"Write"}]},
        {"type":"addRules","behavior":"allow","rules":[{"toolName":"Glob"}, 3]},
        {"type":"addDirectories","directories":["/a","","/a","/b"]},
        {"type":"addDirectories","directories":["/c", 1]},
        {"type":"setMode","mode":"acceptEdits"},
        {"behavior":"allow","rules":[{"toolName":"Grep"}]}
    ]})");
    ASSERT_TRUE(r);
    // "Read" without content and "Read" with content 5 (not a text, so none) are the same rule.
    EXPECT_EQ(r->rules, (std::vector<Rule>{{"Bash", "npm test:*"}, {"Read", std::nullopt}, {"Read", ""}}));
    EXPECT_EQ(r->directories, (std::vector<std::string>{"/a", "/b"}));

    // A suggestion list holding anything but objects counts as empty.
    const auto mixed = read(R"({"tool_name":"Bash","permission_suggestions":[
        {"type":"addDirectories","directories":["/a"]}, "x"]})");
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(mixed->directories.empty());
    // A suggestion value that is not a list does not make the request fail either.
    EXPECT_TRUE(read(R"({"tool_name":"Bash","permission_suggestions":{"type":"addDirectories"}})"));
}

// A request suggesting 16 000 distinct directories (and as many rules), each repeated once after
// the others: every one is taken once, in the order first suggested.
TEST(PermissionHook, TakesThousandsOfSuggestionsOnceEach) {
    json directories = json::array();
    json rules = json::array();
    // The second round puts each repeat 16000 places after its first occurrence, so comparing
    // neighbours would not find it, and searching the whole result for each item would take
    // hundreds of millions of comparisons.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 16000; ++i) {
            directories.push_back("/d/" + std::to_string(i));
            rules.push_back({{"toolName", "Read"}, {"ruleContent", "/r/" + std::to_string(i)}});
        }
    }
    // Differs from the other Read rules by having no content, so it counts as one more distinct
    // rule.
    rules.push_back({{"toolName", "Read"}});
    rules.push_back({{"toolName", "Bash"}, {"ruleContent", "rm:*"}});  // overruled, however many there are
    const auto r = Request::create(json{{"tool_name", "Bash"},
                                        {"permission_suggestions",
                                         {{{"type", "addDirectories"}, {"directories", directories}},
                                          {{"type", "addRules"}, {"behavior", "allow"}, {"rules", rules}}}}},
                                   "tok", "ID-1");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->directories.size(), 16000u);
    EXPECT_EQ(r->directories.front(), "/d/0");
    EXPECT_EQ(r->directories.back(), "/d/15999");
    // Of the 32002 rules pushed, 16000 are repeats and the rm rule is overruled, which leaves
    // 16000 + 1.
    ASSERT_EQ(r->rules.size(), 16001u);
    // Index 15999 holds the last new rule of the first round; the rule without content follows it,
    // since the second round added nothing.
    EXPECT_EQ(r->rules[15999], (Rule{"Read", "/r/15999"}));
    EXPECT_EQ(r->rules.back(), (Rule{"Read", std::nullopt}));
}
