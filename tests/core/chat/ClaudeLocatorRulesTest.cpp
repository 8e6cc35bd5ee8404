/*
 * Checks the rules for locating the claude program, from a shell's printed PATH to the chosen
 * file. The shell's output is cut at the markers, split into candidate files, and searched until a
 * check accepts one; PIROK_CLAUDE can name a file instead. The file check and the home lookup are
 * passed in, so the tests supply fixed answers.
 */
#include "core/chat/ClaudeLocatorRules.h"

#include <gtest/gtest.h>

#include <set>

using namespace pirok;
namespace rules = pirok::ClaudeLocatorRules;

namespace {

const std::string M = "__PIROK_PATH__";

LaunchSettings::User user() {
    LaunchSettings::User u;
    u.home = "/home/me";
    // bob is the one other user with a known home.
    u.homeOf = [](const std::string& name) -> std::optional<std::filesystem::path> {
        if (name == "bob") return std::filesystem::path("/home/bob");
        return std::nullopt;
    };
    u.workingDirectory = "/work/here";
    return u;
}

}  // namespace

TEST(ClaudeLocatorRules, AsksAnInteractiveLoginShellToPrintItsPathBetweenMarkers) {
    // An interactive login shell may print greetings of its own, which the markers let the reader
    // skip.
    EXPECT_EQ(rules::shellArguments(),
              (std::vector<std::string>{"-l", "-i", "-c", "printf '__PIROK_PATH__%s__PIROK_PATH__' \"$PATH\""}));
}

TEST(ClaudeLocatorRules, ThePathIsTheTextBetweenTheFirstTwoMarkers) {
    struct Case {
        std::string text;
        std::optional<std::string> path;
        bool both;
    };
    // In the third case "/b" lies after the second marker and is ignored. The last text has a
    // first marker one underscore short, so it holds one marker, not two.
    for (const auto& c : {
             Case{"motd\nWelcome!\n" + M + "/opt/bin:/usr/bin" + M + "bye\n", "/opt/bin:/usr/bin", true},
             Case{M + "/a" + M, "/a", true},
             Case{M + "/a" + M + "/b" + M, "/a", true},
             Case{M + M + "after", std::nullopt, true},  // an empty PATH counts as none
             Case{"only " + M + "/a:/b", std::nullopt, false},
             Case{"no markers at all", std::nullopt, false},
             Case{"", std::nullopt, false},
             Case{"__PIROK_PATH_/a__PIROK_PATH__", std::nullopt, false},
         }) {
        EXPECT_EQ(rules::markedPath(c.text), c.path) << c.text;
        EXPECT_EQ(rules::hasBothMarkers(c.text), c.both) << c.text;
    }
}

TEST(ClaudeLocatorRules, SearchesOnlyAbsolutePathPieces) {
    // Three of the nine pieces start with a slash. The trailing slash of "/opt/x/" is not doubled.
    EXPECT_EQ(rules::candidates("claude", "/usr/bin::/opt/x/:bin:.:~/bin:../up:/last:"),
              (std::vector<std::string>{"/usr/bin/claude", "/opt/x/claude", "/last/claude"}));
    EXPECT_EQ(rules::candidates("claude", ""), std::vector<std::string>{});
    EXPECT_EQ(rules::candidates("claude", ":::"), std::vector<std::string>{});
    EXPECT_EQ(rules::candidates("claude", "/"), std::vector<std::string>{"/claude"});
}

TEST(ClaudeLocatorRules, FindsTheFirstCandidateTheCheckAccepts) {
    std::vector<std::string> asked;
    const std::set<std::string> executable{"/b/claude", "/c/claude"};
    auto check = [&](const std::string& p) {
        asked.push_back(p);
        return executable.contains(p);
    };
    EXPECT_EQ(rules::find("claude", "rel:/a:/b:/c", check), "/b/claude");
    // "rel" is never asked about, and the search stops at "/b/claude" though "/c/claude" would
    // pass too.
    EXPECT_EQ(asked, (std::vector<std::string>{"/a/claude", "/b/claude"}));
    EXPECT_EQ(rules::find("claude", "/a:./c", check), std::nullopt);
}

TEST(ClaudeLocatorRules, TheLoginShell) {
    struct Case {
        Environment environment;
        // This is a fallback shell path, not a secret.
        std::optional<std::string> password;
        std::string shell;
    };
    // An absolute SHELL wins, then the fallback if it is not empty, then /bin/sh.
    for (const auto& c :
         {Case{{{"SHELL", "/usr/bin/zsh"}}, "/bin/bash", "/usr/bin/zsh"},
          Case{{{"SHELL", "zsh"}}, "/bin/bash", "/bin/bash"}, Case{{{"SHELL", ""}}, "/bin/bash", "/bin/bash"},
          Case{{}, "/bin/bash", "/bin/bash"}, Case{{}, "", "/bin/sh"}, Case{{}, std::nullopt, "/bin/sh"}}) {
        EXPECT_EQ(rules::loginShell(c.environment, c.password), c.shell);
    }
}

TEST(ClaudeLocatorRules, TheOverrideIsTrimmedAndMadeAbsolute) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> path;
    };
    // Trimming comes first, so blanks alone count as no override. A relative value is joined to
    // the working directory: "tools/claude" becomes "/work/here/tools/claude".
    for (const auto& c :
         {Case{std::nullopt, std::nullopt}, Case{"", std::nullopt}, Case{" \t ", std::nullopt},
          Case{"  /opt/claude/bin/claude\t", "/opt/claude/bin/claude"}, Case{"~/bin/claude", "/home/me/bin/claude"},
          Case{"~bob/claude", "/home/bob/claude"}, Case{"tools/claude", "/work/here/tools/claude"}}) {
        Environment environment;
        // An absent variable and an empty one are different inputs with the same result.
        if (c.value) environment["PIROK_CLAUDE"] = *c.value;
        EXPECT_EQ(rules::overridePath(environment, user()), c.path) << c.value.value_or("(absent)");
    }
}
