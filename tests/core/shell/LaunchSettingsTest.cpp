/*
 * Checks how environment variables and stored defaults become launch settings: directories, the
 * ssh program, and forced values for phase, selection, scroll position and bar edge. The functions
 * take the environment and a description of the user as arguments, so the cases run on made-up
 * values and touch neither the real environment nor the disk. Path settings share one tilde
 * expansion, and an isolated instance, recognised by its chats or port variable, also ignores the
 * stored permission mode. Trimming and letter case are treated differently from one setting to the
 * next, and the tables fix those differences.
 */
#include "core/shell/LaunchSettings.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pirok;
using namespace pirok::LaunchSettings;
using std::filesystem::path;

namespace {

// A fixed user for the path tests. Only bob has a known home besides ann's, and it lies outside
// /home, so a result of /srv/bob proves that the lookup was used rather than a guessed /home/bob.
// Relative paths resolve against /work.
User user() {
    User u;
    u.home = "/home/ann";
    u.homeOf = [](const std::string& name) -> std::optional<path> {
        if (name == "bob") return path("/srv/bob");
        return std::nullopt;
    };
    u.workingDirectory = "/work";
    return u;
}

}  // namespace

// A tilde counts only as the first character, and the name after it runs to the next slash.
// Whatever does not expand is then treated like any other path, which is why ~nobody/data ends up
// below the working directory.
TEST(LaunchSettings, ExpandsTildesAndMakesPathsAbsolute) {
    struct Case {
        std::string input;
        path expected;
    };
    const Case cases[] = {
        {"~", "/home/ann"},
        {"~/x/y", "/home/ann/x/y"},
        {"~bob/data", "/srv/bob/data"},
        {"~bob", "/srv/bob"},
        {"~nobody/data", "/work/~nobody/data"},  // an unknown user: left as written
        {"/abs/~/x", "/abs/~/x"},
        {"rel/dir", "/work/rel/dir"},
    };
    for (const auto& c : cases) EXPECT_EQ(expandingTilde(c.input, user()), c.expected) << c.input;
}

// However many slashes follow the tilde, the expansion stays inside the home.
TEST(LaunchSettings, TildeExpansionKeepsTheHomeAsPrefix) {
    // Joining filesystem paths with an absolute right side discards the left side, so the rest
    // after the tilde must lose its leading slashes first; otherwise ~///etc/passwd would become
    // /etc/passwd. The bare ~// must also come out without a trailing slash, since /home/ann/ and
    // /home/ann compare as different paths.
    const std::pair<std::string, path> cases[] = {
        {"~//x", "/home/ann/x"},
        {"~///etc/passwd", "/home/ann/etc/passwd"},
        {"~//", "/home/ann"},
        {"~bob//data", "/srv/bob/data"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(expandingTilde(input, user()), expected) << input;
    EXPECT_EQ(resolvedHome({{"PIROK_HOME", "~//x"}}, user()), "/home/ann/x");
}

// PIROK_SESSIONS names the session directory itself, while PIROK_HOME only moves the home under
// which .claude/sessions is looked for. Because the sessions value is not trimmed, a leading blank
// makes " /s" a relative path, and it lands at "/work/ /s".
TEST(LaunchSettings, HomeAndSessionDirectory) {
    struct Case {
        Environment env;
        path home;
        path sessions;
    };
    const Case cases[] = {
        {{}, "/home/ann", "/home/ann/.claude/sessions"},
        {{{"PIROK_HOME", "   "}}, "/home/ann", "/home/ann/.claude/sessions"},    // blanks only: ignored
        {{{"PIROK_HOME", "\t/tmp/h \t"}}, "/tmp/h", "/tmp/h/.claude/sessions"},  // trimmed
        {{{"PIROK_HOME", "~/alt"}}, "/home/ann/alt", "/home/ann/alt/.claude/sessions"},
        {{{"PIROK_HOME", "/tmp/h"}, {"PIROK_SESSIONS", "/s"}}, "/tmp/h", "/s"},  // sessions win over home
        {{{"PIROK_SESSIONS", "~/s"}}, "/home/ann", "/home/ann/s"},
        {{{"PIROK_SESSIONS", ""}}, "/home/ann", "/home/ann/.claude/sessions"},  // empty: unset
        {{{"PIROK_SESSIONS", " /s"}}, "/home/ann", "/work/ /s"},                // never trimmed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolvedHome(c.env, user()), c.home);
        EXPECT_EQ(sessionsDirectory(c.env, user()), c.sessions);
    }
}

// The choice runs in order: without a home there is no root; PIROK_CHATS names the root; a
// non-empty PIROK_PORT alone gives none; XDG_DATA_HOME applies when the home is the user's own,
// with or without a trailing slash; otherwise the root is .local/share/Pirok below the home.
// Isolation is decided separately, from the environment alone.
TEST(LaunchSettings, ChatRootAndIsolation) {
    // Deliberately not the user's home. The case with " ~/chats " thereby shows that a tilde means
    // the user's home, /home/ann, and not the home passed in.
    const std::optional<path> home = path("/tmp/h");
    struct Case {
        Environment env;
        std::optional<path> home;
        std::optional<path> root;
        bool isolated;
    };
    const Case cases[] = {
        {{}, home, path("/tmp/h/.local/share/Pirok"), false},
        {{{"XDG_DATA_HOME", "/xdg/data"}}, path("/home/ann"), path("/xdg/data/Pirok"), false},
        {{{"XDG_DATA_HOME", "/xdg/data"}}, path("/home/ann/"), path("/xdg/data/Pirok"), false},
        // Another home than the user's (PIROK_HOME) keeps its chats in itself.
        {{{"XDG_DATA_HOME", "/xdg/data"}}, home, path("/tmp/h/.local/share/Pirok"), false},
        {{{"XDG_DATA_HOME", "/xdg/data"}}, path("/home/ann/alt"), path("/home/ann/alt/.local/share/Pirok"), false},
        {{{"XDG_DATA_HOME", "relative"}}, home, path("/tmp/h/.local/share/Pirok"), false},
        {{{"PIROK_CHATS", " ~/chats "}}, home, path("/home/ann/chats"), true},
        {{{"PIROK_CHATS", "/c"}, {"PIROK_PORT", "5000"}}, home, path("/c"), true},
        {{{"PIROK_PORT", "5000"}}, home, std::nullopt, true},
        // Blanks are a value all the same: no root, though the instance is not isolated.
        {{{"PIROK_PORT", " \t"}}, home, std::nullopt, false},
        {{{"PIROK_PORT", ""}}, home, path("/tmp/h/.local/share/Pirok"), false},
        {{}, std::nullopt, std::nullopt, false},
        {{{"PIROK_CHATS", "/c"}}, std::nullopt, std::nullopt, true},  // no home: no root at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chatRoot(c.home, c.env, user()), c.root);
        EXPECT_EQ(isolated(c.env), c.isolated);
    }
    // Unlike chatRoot, which gives no root for the same input, this function accepts PIROK_CHATS
    // without a home.
    EXPECT_EQ(chatStoreRoot({{"PIROK_CHATS", "/c"}}, std::nullopt, user()), path("/c"));
}

// The value is trimmed of blanks and tabs, and one that is empty after that falls back to the
// system's ssh.
TEST(LaunchSettings, SSHPath) {
    EXPECT_EQ(sshPath({}), "/usr/bin/ssh");
    EXPECT_EQ(sshPath({{"PIROK_SSH", " \t "}}), "/usr/bin/ssh");
    EXPECT_EQ(sshPath({{"PIROK_SSH", "\t/opt/ssh/bin/ssh\t"}}), "/opt/ssh/bin/ssh");
    EXPECT_EQ(sshPath({{"PIROK_SSH", "~/bin/ssh"}}), "~/bin/ssh");  // no tilde expansion
}

// Matching trims blanks and tabs and then lower-cases by Unicode rules rather than ASCII ones,
// which is why the Kelvin sign can stand for the k in working.
TEST(LaunchSettings, ForcedPhase) {
    struct Case {
        std::string value;
        std::optional<Phase> expected;
    };
    const Case cases[] = {
        {" Waiting ", Phase::waiting}, {"idle", Phase::idle},
        {"WORKING", Phase::working},   {"wor\u212Aing", Phase::working},  // KELVIN SIGN lower-cases to k
        {"\u0130dle", std::nullopt},                                      // İ lower-cases to two characters
        {"busy", std::nullopt},        {"", std::nullopt},
        {"review\n", std::nullopt},  // a line break is not trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(forcedPhase({{"PIROK_PHASE", c.value}}), c.expected) << c.value;
    EXPECT_EQ(forcedPhase({}), std::nullopt);
}

// Only the keyword first ignores letter case. Any other text that is not blank is an entity's
// identifier and keeps its case after trimming, so the lower-cased form must not be what is
// stored.
TEST(LaunchSettings, ForcedSelection) {
    using F = ForcedSelection;
    EXPECT_EQ(forcedSelection({{"PIROK_SELECT", "FIRST"}}), F{F::First{}});
    EXPECT_EQ(forcedSelection({{"PIROK_SELECT", " first\t"}}), F{F::First{}});
    EXPECT_EQ(forcedSelection({{"PIROK_SELECT", " Claude:AbC-1 "}}), F{F::Entity{"Claude:AbC-1"}});
    EXPECT_EQ(forcedSelection({{"PIROK_SELECT", "  "}}), std::nullopt);
    EXPECT_EQ(forcedSelection({}), std::nullopt);
}

// The whole trimmed text must be one finite number. Exponents, hexadecimal and a plus sign are
// accepted; trailing text, a decimal comma, infinities and NaN are not.
TEST(LaunchSettings, ForcedScroll) {
    struct Case {
        std::string value;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"-40", -40.0},
        {" 12.5 ", 12.5},
        {"1e2", 100.0},
        {"0x10", 16.0},
        {"+3", 3.0},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"nan", std::nullopt},
        {"12px", std::nullopt},
        {"1,5", std::nullopt},
        {"", std::nullopt},
        {"\n5", std::nullopt},  // white space in first position after trimming
        {"5\n", std::nullopt},
        {"1e400", std::nullopt},  // overflows to infinity
    };
    for (const auto& c : cases) EXPECT_EQ(forcedScroll({{"PIROK_SCROLL", c.value}}), c.expected) << c.value;
    // The explicit length keeps the zero byte in the string. Without it the string would end after
    // the 5 and read as a valid number.
    EXPECT_EQ(forcedScroll({{"PIROK_SCROLL", std::string("5\0", 2)}}), std::nullopt);
    EXPECT_EQ(forcedScroll({}), std::nullopt);
    // A hex escape takes in every hex digit that follows, so the literal is split to keep the
    // digit 5 from becoming part of the escape.
    EXPECT_EQ(number("\x00"
                     "5"),
              std::nullopt);
}

// The environment value is typed by hand and read leniently, with blanks and case ignored. The
// stored value must match exactly. Both accept only left and right.
TEST(LaunchSettings, ForcedAndStoredEdge) {
    EXPECT_EQ(forcedEdge({{"PIROK_EDGE", " LEFT "}}), BarEdge::left);
    EXPECT_EQ(forcedEdge({{"PIROK_EDGE", "Right"}}), BarEdge::right);
    EXPECT_EQ(forcedEdge({{"PIROK_EDGE", "top"}}), std::nullopt);
    EXPECT_EQ(forcedEdge({{"PIROK_EDGE", "bottom"}}), std::nullopt);
    EXPECT_EQ(forcedEdge({}), std::nullopt);

    EXPECT_EQ(storedEdge(std::string("left")), BarEdge::left);
    EXPECT_EQ(storedEdge(std::string("right")), BarEdge::right);
    EXPECT_EQ(storedEdge(std::string("Left")), std::nullopt);   // case-sensitive
    EXPECT_EQ(storedEdge(std::string(" left")), std::nullopt);  // not trimmed
    EXPECT_EQ(storedEdge(std::string("top")), std::nullopt);
    EXPECT_EQ(storedEdge(std::nullopt), std::nullopt);
}

// Isolation and absent defaults are decided first, and both return the caller's fallback whatever
// is stored. Otherwise a known name gives its mode, and a missing or unknown one gives auto, not
// the fallback. A port of blanks does not isolate, so there the stored acceptEdits still applies.
TEST(LaunchSettings, DefaultMode) {
    // Differs from both auto_ and acceptEdits, so the rows that expect the fallback cannot pass by
    // reading the stored value.
    const auto unstored = PermissionMode::ask;
    struct Case {
        Environment env;
        bool hasDefaults;
        std::optional<std::string> stored;
        PermissionMode expected;
    };
    const Case cases[] = {
        {{}, true, "acceptEdits", PermissionMode::acceptEdits},
        {{}, true, "default", PermissionMode::ask},
        {{}, true, "auto", PermissionMode::auto_},
        {{}, true, "AcceptEdits", PermissionMode::auto_},  // unmatched: auto
        {{}, true, std::nullopt, PermissionMode::auto_},
        {{{"PIROK_PORT", "5000"}}, true, "acceptEdits", unstored},
        {{{"PIROK_CHATS", "/c"}}, true, "acceptEdits", unstored},
        {{{"PIROK_PORT", "  "}}, true, "acceptEdits", PermissionMode::acceptEdits},
        {{}, false, "acceptEdits", unstored},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(defaultMode(c.env, c.hasDefaults, c.stored, unstored), c.expected) << c.stored.value_or("-");
    }
}
