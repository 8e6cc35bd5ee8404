/*
 * Pins down how one chat turn becomes a launch of the command line tool: its arguments,
 * environment, directory, input line and optional settings file. The helper turn builds an
 * invocation and unwraps it, and the tests compare the result with words written out in full. The
 * argument order is fixed: the constant head, the permission mode, folders, tool rules, then the
 * session. asking starts from a finished turn, adds its words after those and attaches the
 * permission hook's settings. userLine turns the prompt and attachments into a single line of
 * JSON, which becomes the turn's input.
 */
#include "core/chat/ClaudeInvocation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace pirok;
using Args = std::vector<std::string>;

namespace {

// This ID goes into the PIROK_TASK variable, while session follows --session-id or --resume. The
// two differ, so a mix-up of the parameters would show.
constexpr const char* chat = "0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F";
constexpr const char* session = "b7e2c1d0-1111-4222-8333-944455556666";

const Args head{
    "-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose", "--include-partial-messages"};

// a is taken by value, so appending to it leaves the shared head unchanged for the next case.
Args concat(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// value() throws when turn refuses its input, so callers need a well-formed session ID; refusals
// are tested on ClaudeInvocation::turn directly.
ClaudeInvocation turn(bool resume, const Args& dirs, const Args& tools, PermissionMode mode,
                      const std::string& sessionID = session) {
    return ClaudeInvocation::turn(chat, sessionID, resume, "hi", {}, "/w", dirs, tools, mode).value();
}

}  // namespace

TEST(ClaudeInvocation, ArgumentTables) {
    struct Case {
        const char* name;
        bool resume;
        Args dirs;
        Args tools;
        PermissionMode mode;
        Args expected;  // after the seven fixed words
    };
    // Each folder or rule that is kept gets its own flag in front of it, in the order given. Of
    // the six folders in the fourth case, two start with a slash, so two --add-dir pairs remain.
    // Of the six rules in the fifth, the empty one and the two led by a dash are dropped, because
    // a word with a leading dash could be read as an option.
    const Case cases[] = {
        {"ask is written as default",
         false,
         {},
         {},
         PermissionMode::ask,
         {"--permission-mode", "default", "--session-id", session}},
        {"auto", false, {}, {}, PermissionMode::auto_, {"--permission-mode", "auto", "--session-id", session}},
        {"acceptEdits",
         true,
         {},
         {},
         PermissionMode::acceptEdits,
         {"--permission-mode", "acceptEdits", "--resume", session}},
        {"only absolute folders",
         false,
         {"/abs/one", "rel/dir", "~/home", "", "./x", "/"},
         {},
         PermissionMode::auto_,
         {"--permission-mode", "auto", "--add-dir", "/abs/one", "--add-dir", "/", "--session-id", session}},
        {"no empty or dash-led rules, repeats kept",
         true,
         {},
         {"", "-rf", "--dangerously-skip-permissions", "Bash(npm test:*)", "Read", "Bash(npm test:*)"},
         PermissionMode::ask,
         {"--permission-mode", "default", "--allowedTools", "Bash(npm test:*)", "--allowedTools", "Read",
          "--allowedTools", "Bash(npm test:*)", "--resume", session}},
        {"folders before rules",
         false,
         {"/a", "/a"},
         {"Edit"},
         PermissionMode::auto_,
         {"--permission-mode", "auto", "--add-dir", "/a", "--add-dir", "/a", "--allowedTools", "Edit", "--session-id",
          session}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(turn(c.resume, c.dirs, c.tools, c.mode).arguments, concat(head, c.expected)) << c.name;
    }
}

TEST(ClaudeInvocation, OtherFieldsOfATurn) {
    const auto t = ClaudeInvocation::turn(chat, session, false, "hello", {"/a/b.txt"}, "/home/u/p", {}, {},
                                          PermissionMode::auto_);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->environment, (Environment{{"PIROK_TASK", chat}}));
    EXPECT_EQ(t->directory, "/home/u/p");
    // This checks that turn passes prompt and attachments on to userLine; the exact text is
    // checked in the UserLine test.
    EXPECT_EQ(t->input, ClaudeInvocation::userLine("hello", {"/a/b.txt"}));
    // Settings stay empty until asking is called.
    EXPECT_FALSE(t->settings);
}

TEST(ClaudeInvocation, OnlyAUUIDSessionIDBecomesAnArgument) {
    // In order: nothing, two option words, a last group of 11 digits in place of 12, a trailing
    // space, spaces for the dashes, and g, which is no hex digit. The second value shows why the
    // form matters: as an argument it would be an option of its own.
    for (const char* bad : {"", "--dangerously-skip-permissions", "-p", "b7e2c1d0-1111-4222-8333-94445555666",
                            "b7e2c1d0-1111-4222-8333-944455556666 ", "b7e2c1d0 1111 4222 8333 944455556666",
                            "g7e2c1d0-1111-4222-8333-944455556666"}) {
        // A new session and a resumed one both put the ID on the command line, so both must refuse
        // it.
        for (bool resume : {false, true}) {
            EXPECT_FALSE(ClaudeInvocation::turn(chat, bad, resume, "p", {}, "/w", {}, {}, PermissionMode::ask)) << bad;
        }
    }
    // Upper-case hex digits are accepted too.
    EXPECT_TRUE(ClaudeInvocation::turn(chat, "B7E2C1D0-1111-4222-8333-944455556666", true, "p", {}, "/w", {}, {},
                                       PermissionMode::ask));
}

TEST(ClaudeInvocation, AskingAddsFourWordsAndTheSettingsFile) {
    const auto plain = turn(true, {"/d"}, {"Read"}, PermissionMode::ask);
    const PermissionHook::Endpoint endpoint{48155, "3B9F2A61-0C4D-4E5F-8A7B-6C5D4E3F2A1B"};
    const auto asked = plain.asking(endpoint, "/data/Pirok/memory", "/run/user/1000/pirok/turn.json");

    // The new words come after all those of the plain turn, so its own order is not disturbed.
    EXPECT_EQ(asked.arguments, concat(plain.arguments, {"--permission-prompts", "none", "--settings",
                                                        "/run/user/1000/pirok/turn.json"}));
    EXPECT_EQ(asked.input, plain.input);
    EXPECT_EQ(asked.environment, plain.environment);
    EXPECT_EQ(asked.directory, plain.directory);
    ASSERT_TRUE(asked.settings);
    EXPECT_EQ(asked.settings->path, "/run/user/1000/pirok/turn.json");
    EXPECT_EQ(asked.settings->text, PermissionHook::settings(48155, endpoint.token, "/data/Pirok/memory"));

    // The token is in the private file only: on no argument, in no variable.
    for (const auto& argument : asked.arguments) {
        EXPECT_EQ(argument.find(endpoint.token), std::string::npos) << argument;
        // The token's first group is looked for as well, so that a shortened token would also be
        // noticed.
        EXPECT_EQ(argument.find("3B9F2A61"), std::string::npos) << argument;
    }
    for (const auto& [name, value] : asked.environment) EXPECT_EQ(value.find(endpoint.token), std::string::npos);
    // Finding the token here shows that the searches above looked for text that is really in use.
    EXPECT_NE(asked.settings->text.find(endpoint.token), std::string::npos);

    // Without a memory folder the text equals what the endpoint writes with no argument.
    const auto withoutMemory = plain.asking(endpoint, std::nullopt, "/p/s.json");
    EXPECT_EQ(withoutMemory.settings->text, endpoint.settings());
}

TEST(ClaudeInvocation, UserLine) {
    // The comparison is by exact text, so it fixes the key order too: content before role, message
    // before type.
    EXPECT_EQ(ClaudeInvocation::userLine("hi", {}), R"({"message":{"content":"hi","role":"user"},"type":"user"})"
                                                    "\n");
    // An empty line parts the prompt from the attachments, and a single line feed parts one path
    // from the next.
    EXPECT_EQ(ClaudeInvocation::userLine("look", {"/a/b.pdf", "src"}),
              R"({"message":{"content":"look\n\n\/a\/b.pdf\nsrc","role":"user"},"type":"user"})"
              "\n");
    EXPECT_EQ(ClaudeInvocation::userLine("", {}), R"({"message":{"content":"","role":"user"},"type":"user"})"
                                                  "\n");
    // Text the JSON writer cannot write leaves only the line end.
    EXPECT_EQ(ClaudeInvocation::userLine("bad \xff byte", {}), "\n");
}

TEST(ClaudeInvocation, UserLineOfAnAwkwardPromptIsOneLineOfValidJSON) {
    // The zero character is added as a char because a string built from a literal would end at it.
    const std::string prompt = std::string("say \"hi\" \\ and \\\\n, a/b//c, crlf\r\nnext\rcr ") + '\0' +
                               " nul \t tab \U0001F600 emoji \u2028 ls \u0085 nel </script>";
    const std::vector<std::string> attachments{"/tmp/x y/\"q\".txt", "./"};
    const std::string line = ClaudeInvocation::userLine(prompt, attachments);

    ASSERT_TRUE(line.ends_with('\n'));
    // The one line feed is the end of the message; a raw one inside the text would cut the JSON in
    // two.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\r'), 0);
    EXPECT_EQ(line.find('\0'), std::string::npos);
    EXPECT_EQ(line.find("\\u0000"), line.find(" nul") - 6);
    // Every slash is escaped.
    for (std::size_t i = line.find('/'); i != std::string::npos; i = line.find('/', i + 1)) {
        EXPECT_EQ(line[i - 1], '\\') << i;
    }
    // Parsing back proves that the escapes lose nothing, but it cannot see key order, so the start
    // and end are checked as text below.
    const auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed,
              (nlohmann::json{{"type", "user"},
                              {"message", {{"role", "user"}, {"content", prompt + "\n\n/tmp/x y/\"q\".txt\n./"}}}}));
    EXPECT_TRUE(line.starts_with(R"({"message":{"content":")"));
    EXPECT_TRUE(line.ends_with(R"(","role":"user"},"type":"user"})"
                               "\n"));
}
