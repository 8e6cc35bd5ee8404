/*
 * Checks the shell command that copies a status line's JSON input to a local HTTP endpoint and
 * then runs the user's own command on the same input. The first tests work on plain values: the
 * exact command text, reading the user's command back out of it, and edits of a parsed settings
 * table. The next ones run install, state and remove on real files in temporary directories and
 * look at results, backups and leftovers. The last group runs the installed text with /bin/sh
 * against a capturing HTTP server, with the port swapped in the text, and compares it with the
 * user's command run directly.
 */
#include "core/settings/StatusLineRelay.h"

#include "core/endpoint/LocalAPI.h"
#include "support/HttpCapture.h"
#include "support/Process.h"
#include "support/SettingsPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pirok;
using nlohmann::json;
using SettingsFile::Failure;
using SettingsFile::Outcome;
using State = StatusLineRelay::State;
namespace fs = std::filesystem;
using pirok::testing::identity;
using pirok::testing::names;
using pirok::testing::readFile;
using pirok::testing::sameFile;
using pirok::testing::TempDir;

namespace {

// The relay text without a user command: it posts the input and prints nothing. It is used where a
// status line has no command of its own.
const std::string bare = StatusLineRelay::command(std::nullopt, LocalAPI::defaultPort);
// The relay text around a user command, which travels as one single-quoted argument at the end. An
// empty string still gives this form, with '' as the argument, and not the bare one.
std::string wrapping(const std::string& user) { return StatusLineRelay::command(user, LocalAPI::defaultPort); }

// The extra "model" key is there so that comparing whole documents also shows that an edit leaves
// unrelated settings alone.
json withLine(json line) { return {{"statusLine", std::move(line)}, {"model", "opus"}}; }

}  // namespace

TEST(StatusLineRelay, CommandTexts) {
    EXPECT_EQ(StatusLineRelay::marker(), "127.0.0.1:48151/usage/claude");
    // Command substitution strips trailing line breaks, so an x is printed after the input and cut
    // off again with ${i%x}: "a\n\n" is held as "a\n\nx" and ends as "a\n\n". curl runs in the
    // background with both outputs discarded, so it neither delays the status line nor writes into
    // it, and -m 2 ends it after two seconds.
    EXPECT_EQ(
        bare,
        R"(sh -c 'i=$(cat; printf x); i=${i%x}; printf %s "$i" | curl -s -m 2 -X POST -H "Content-Type: application/json" --data-binary @- http://127.0.0.1:48151/usage/claude >/dev/null 2>&1 &')");
    // A single quote cannot stand inside single quotes, so each one in the user's text becomes
    // '\'' (close, escaped quote, reopen). The inner sh is the last thing run and gets the command
    // as $1, after pirok-statusline as $0, so its exit status becomes that of the whole line.
    EXPECT_EQ(
        wrapping("echo 'hi'"),
        R"(sh -c 'i=$(cat; printf x); i=${i%x}; printf %s "$i" | curl -s -m 2 -X POST -H "Content-Type: application/json" --data-binary @- http://127.0.0.1:48151/usage/claude >/dev/null 2>&1 & printf %s "$i" | sh -c "$1"' pirok-statusline 'echo '\''hi'\''')");
    EXPECT_EQ(
        StatusLineRelay::command(std::nullopt, 9),
        R"(sh -c 'i=$(cat; printf x); i=${i%x}; printf %s "$i" | curl -s -m 2 -X POST -H "Content-Type: application/json" --data-binary @- http://127.0.0.1:9/usage/claude >/dev/null 2>&1 &')");
    // The relay part ends in & so that another command can follow it directly, as the wrapped form
    // does.
    EXPECT_TRUE(StatusLineRelay::relay(48151).ends_with("http://127.0.0.1:48151/usage/claude >/dev/null 2>&1 &"));
}

TEST(StatusLineRelay, ReadsTheUserCommandBackOnlyFromTheExactForm) {
    using StatusLineRelay::BareRelay;
    using StatusLineRelay::NoRelay;
    using StatusLineRelay::Wrapped;
    // wrapping("") ends in the two quotes of an empty argument. Cutting them leaves everything up
    // to the argument, so the cases below can add arguments that command() would not produce.
    const std::string head = wrapping("").substr(0, wrapping("").size() - 2);
    struct Case {
        std::string command;
        StatusLineRelay::Original expected;
    };
    // The match is on exact bytes, not on what the shell would make of them. One extra space or
    // line break, a different port or a different quoting gives NoRelay, while quotes and line
    // breaks inside the user's command come back unchanged.
    const Case cases[] = {
        {bare, BareRelay{}},
        {wrapping("date '+%H:%M'"), Wrapped{"date '+%H:%M'"}},
        {wrapping(""), Wrapped{""}},
        {wrapping("'"), Wrapped{"'"}},
        {wrapping("'\\''"), Wrapped{"'\\''"}},
        {wrapping("a\nb\n"), Wrapped{"a\nb\n"}},
        {wrapping("x") + " extra", NoRelay{}},
        {wrapping("x") + "\n", NoRelay{}},
        {bare + " ", NoRelay{}},
        {head + "'", NoRelay{}},
        {head + "x", NoRelay{}},
        {head + "'a'b'", NoRelay{}},        // not quoted as the system quotes
        {head + "'a'\"'\"'b'", NoRelay{}},  // another valid quoting of the same text
        {StatusLineRelay::command("x", 4000), NoRelay{}},
        {"echo hi", NoRelay{}},
        {"", NoRelay{}},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusLineRelay::original(c.command), c.expected) << c.command;
}

TEST(StatusLineRelay, EditsOfTheSettingsTable) {
    struct Case {
        const char* name;
        json settings;
        State state;
        std::optional<json> installed;  // none: cannot be installed
        std::optional<json> removed;    // of the installed settings, or of the settings when not installable
    };
    // A relay to port 4000 does not count as this relay. It is treated like a command of the
    // user's and gets wrapped whole, quotes and all.
    const std::string other = StatusLineRelay::command("x", 4000);
    const json none = json{{"model", "opus"}};
    // Installing adds a type only where there is no command: {"command": "x"} stays without one.
    // Removing a bare relay drops both command and type, and the whole status line if nothing else
    // is left. So {"type", "padding"} comes back as {"padding"} alone, which is why the removed
    // column is not simply the starting settings.
    const Case cases[] = {
        {"no status line", none, State::missing,
         json{{"model", "opus"}, {"statusLine", {{"type", "command"}, {"command", bare}}}}, none},
        {"a command with a key of the user's", withLine({{"type", "command"}, {"command", "x"}, {"padding", 0}}),
         State::missing, withLine({{"type", "command"}, {"command", wrapping("x")}, {"padding", 0}}),
         withLine({{"type", "command"}, {"command", "x"}, {"padding", 0}})},
        {"a command without a type", withLine({{"command", "x"}}), State::missing,
         withLine({{"command", wrapping("x")}}), withLine({{"command", "x"}})},
        {"a type without a command", withLine({{"type", "command"}}), State::missing,
         withLine({{"type", "command"}, {"command", bare}}), none},
        {"a type and a key, no command", withLine({{"type", "command"}, {"padding", 1}}), State::missing,
         withLine({{"type", "command"}, {"command", bare}, {"padding", 1}}), withLine({{"padding", 1}})},
        {"only a key", withLine({{"padding", 1}}), State::missing,
         withLine({{"type", "command"}, {"command", bare}, {"padding", 1}}), withLine({{"padding", 1}})},
        {"an empty object", withLine(json::object()), State::missing,
         withLine({{"type", "command"}, {"command", bare}}), none},
        {"an empty command", withLine({{"type", "command"}, {"command", ""}}), State::missing,
         withLine({{"type", "command"}, {"command", wrapping("")}}), withLine({{"type", "command"}, {"command", ""}})},
        {"another type", withLine({{"type", "static"}, {"command", "x"}}), State::missing, std::nullopt,
         withLine({{"type", "static"}, {"command", "x"}})},
        {"a type that is no text", withLine({{"type", 5}}), State::missing, std::nullopt, withLine({{"type", 5}})},
        {"a command that is no text", withLine({{"type", "command"}, {"command", 5}}), State::missing, std::nullopt,
         withLine({{"type", "command"}, {"command", 5}})},
        {"a status line that is no object", withLine("text"), State::missing, std::nullopt, withLine("text")},
        {"a null status line", withLine(nullptr), State::missing, std::nullopt, withLine(nullptr)},
        {"already wrapped", withLine({{"type", "command"}, {"command", wrapping("x")}}), State::current,
         withLine({{"type", "command"}, {"command", wrapping("x")}}),
         withLine({{"type", "command"}, {"command", "x"}})},
        {"already bare", withLine({{"type", "command"}, {"command", bare}}), State::current,
         withLine({{"type", "command"}, {"command", bare}}), none},
        {"edited by hand", withLine({{"type", "command"}, {"command", wrapping("x") + " | tr a b"}}), State::modified,
         std::nullopt, std::nullopt},
        {"mentions the endpoint", withLine({{"command", "curl http://127.0.0.1:48151/usage/claude"}}), State::modified,
         std::nullopt, std::nullopt},
        {"another port is a user command", withLine({{"type", "command"}, {"command", other}}), State::missing,
         withLine({{"type", "command"}, {"command", wrapping(other)}}),
         withLine({{"type", "command"}, {"command", other}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusLineRelay::state(c.settings), c.state) << c.name;
        const auto installed = StatusLineRelay::installing(c.settings);
        // This has to stop the test on a mismatch, because the code below dereferences both
        // optionals after checking only one.
        ASSERT_EQ(installed.has_value(), c.installed.has_value()) << c.name;
        // Removal starts from the installed settings where there are some, which makes it a round
        // trip. Otherwise it starts from the untouched input, to show what removal does with
        // settings that install refuses.
        const json& base = installed ? *installed : c.settings;
        if (installed) {
            EXPECT_EQ(*installed, *c.installed) << c.name;
            EXPECT_EQ(StatusLineRelay::state(*installed), State::current) << c.name;
            // Installing on top of an installed relay must change nothing. Wrapping it a second
            // time would post the input twice and hide the user's command one level deeper.
            EXPECT_EQ(StatusLineRelay::installing(*installed), installed) << c.name;
        }
        const auto removed = StatusLineRelay::removing(base);
        ASSERT_EQ(removed.has_value(), c.removed.has_value()) << c.name;
        if (removed) {
            EXPECT_EQ(*removed, *c.removed) << c.name;
        }
    }
}

TEST(StatusLineRelay, BackupContentsAreTheReplacedValue) {
    // A missing status line is recorded as the JSON text null, so a backup exists even when there
    // was nothing to replace.
    EXPECT_EQ(StatusLineRelay::backupContents(json::object()).value(), "null");
    // The JSON library keeps object keys sorted, so "command" comes before "type" whatever order
    // they were given in. The slash is written unescaped.
    EXPECT_EQ(StatusLineRelay::backupContents(withLine({{"type", "command"}, {"command", "a/b"}})).value(),
              "{\n  \"command\": \"a/b\",\n  \"type\": \"command\"\n}");
    // The byte 0xFF cannot occur in UTF-8, so this value has no JSON text. That must come back as
    // an error and not as an exception.
    EXPECT_EQ(StatusLineRelay::backupContents(withLine("\xff")).error(), Failure::unwritable);
}

// The steps share one directory and build on each other, so their order matters: each install or
// remove starts from the files the step before it left.
TEST(StatusLineRelay, FileLifeCycleWithItsBackup) {
    TempDir home;
    const auto file = home / ".claude" / "settings.json";
    const auto backup = home / ".claude" / "settings.json.statusline.pirok.bak";
    // A missing .claude directory is an error of its own, whereas a missing settings file inside
    // an existing directory is not, as the removal below shows.
    EXPECT_EQ(StatusLineRelay::state(file).error(), Failure::noDirectory);
    fs::create_directories(file.parent_path());
    EXPECT_EQ(StatusLineRelay::remove(file).value(), Outcome::unchanged);
    EXPECT_FALSE(fs::exists(file));

    // Without a status line: the bare relay, and a backup of null.
    EXPECT_EQ(StatusLineRelay::install(file).value(), Outcome::written);
    EXPECT_EQ(StatusLineRelay::state(file).value(), State::current);
    EXPECT_EQ(readFile(backup), "null");
    struct stat st {};
    ::stat(backup.c_str(), &st);
    // The mask 07777 drops the file type bits from st_mode and keeps the permissions. With no
    // settings file to begin with, the backup is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(StatusLineRelay::remove(file).value(), Outcome::written);
    // Removal takes the status line out but keeps the file, even when an empty object is all that
    // remains.
    EXPECT_EQ(readFile(file), "{}");

    // With the user's status line, in a file of mode 0640.
    const std::string user = "bash ~/.claude/statusline.sh --format 'x'";
    home.write(".claude/settings.json",
               json{{"statusLine", {{"type", "command"}, {"command", user}, {"padding", 0}}}}.dump());
    ::chmod(file.c_str(), 0640);
    EXPECT_EQ(StatusLineRelay::install(file).value(), Outcome::written);
    // Kept as text, so that the check after the removal can show the backup is still the same byte
    // for byte.
    const std::string firstBackup = readFile(backup);
    EXPECT_EQ(json::parse(firstBackup), (json{{"type", "command"}, {"command", user}, {"padding", 0}}));
    ::stat(backup.c_str(), &st);
    // The backup left by the first install had mode 0600. Now it has 0640, so the mode comes from
    // the settings file and not from the older backup.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Twice: nothing is written, the backup stays as the first install wrote it.
    const auto settingsBefore = identity(file), backupBefore = identity(backup);
    // A second backup at this point would hold the relay command in place of the user's, and the
    // original would be lost.
    EXPECT_EQ(StatusLineRelay::install(file).value(), Outcome::unchanged);
    EXPECT_TRUE(sameFile(identity(file), settingsBefore));
    EXPECT_TRUE(sameFile(identity(backup), backupBefore));

    // Removing puts the exact command back; installing again rewrites the backup.
    EXPECT_EQ(StatusLineRelay::remove(file).value(), Outcome::written);
    EXPECT_EQ(SettingsFile::read(file).value()["statusLine"]["command"], user);
    EXPECT_EQ(readFile(backup), firstBackup);  // never deleted
    // This status line differs from the one in the backup, so the next install has to replace the
    // backup. Keeping the first one would preserve a command that is no longer the user's.
    home.write(".claude/settings.json", json{{"statusLine", {{"command", "other"}}}}.dump());
    EXPECT_EQ(StatusLineRelay::install(file).value(), Outcome::written);
    EXPECT_EQ(json::parse(readFile(backup)), (json{{"command", "other"}}));
    // Leftovers ending in .tmp would mean that one of the writes above did not clean up after
    // itself.
    for (const auto& name : names(file.parent_path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST(StatusLineRelay, RefusalsLeaveTheFileAlone) {
    struct Case {
        const char* name;
        json line;
        bool installFails;
        bool removeFails;
    };
    // The first three lines hold no relay, so removal has nothing to do and succeeds. The last one
    // contains the relay with text added by hand, so the user's command cannot be read back
    // exactly and both operations refuse.
    const Case cases[] = {
        {"another type", {{"type", "static"}, {"command", "x"}}, true, false},
        {"a command that is a number", {{"type", "command"}, {"command", 5}}, true, false},
        {"a status line that is no object", "text", true, false},
        {"edited by hand", {{"type", "command"}, {"command", wrapping("x") + " extra"}}, true, true},
    };
    for (const auto& c : cases) {
        TempDir home;
        const std::string bytes = json{{"statusLine", c.line}}.dump();
        const auto file = home.write(".claude/settings.json", bytes);
        // Both calls run on the same file, one after the other. That works because neither of them
        // may change it in any of the cases.
        const auto install = StatusLineRelay::install(file);
        const auto remove = StatusLineRelay::remove(file);
        EXPECT_EQ(install.has_value(), !c.installFails) << c.name;
        EXPECT_EQ(remove.has_value(), !c.removeFails) << c.name;
        // error() may not be called on a result that holds a value. If install succeeds against
        // expectation, unwritable takes its place and the comparison with malformed fails.
        EXPECT_EQ(install ? Failure::unwritable : install.error(), Failure::malformed) << c.name;
        if (remove) {
            EXPECT_EQ(*remove, Outcome::unchanged) << c.name;
        } else {
            EXPECT_EQ(remove.error(), Failure::malformed) << c.name;
        }
        // Comparing the raw text, not the parsed JSON, also catches a rewrite that changes only
        // the layout.
        EXPECT_EQ(readFile(file), bytes) << c.name;
        // The settings file must be the only entry: a refused install leaves no backup behind
        // either.
        EXPECT_EQ(names(file.parent_path()), std::set<std::string>{"settings.json"}) << c.name;
    }
}

TEST(StatusLineRelay, AFailedBackupStopsTheInstall) {
    TempDir home;
    const std::string bytes = R"({"statusLine": {"command": "x"}})";
    const auto file = home.write(".claude/settings.json", bytes);
    // A directory with something in it occupies the backup's path, so no file can be put there,
    // not even by renaming one over it.
    fs::create_directories(home / ".claude" / "settings.json.statusline.pirok.bak" / "in the way");
    EXPECT_EQ(StatusLineRelay::install(file).error(), Failure::unwritable);
    EXPECT_EQ(readFile(file), bytes);
    // The general backup, settings.json.pirok.bak, is already there when the status line backup
    // fails. The settings themselves are untouched.
    EXPECT_EQ(names(file.parent_path()), (std::set<std::string>{"settings.json", "settings.json.pirok.bak",
                                                                "settings.json.statusline.pirok.bak"}));
}

TEST(StatusLineRelay, ALinkedSettingsPathKeepsEachBackupWhereItBelongs) {
    TempDir home;
    const auto target = home.write("dotfiles/settings.json", R"({"statusLine": {"command": "x"}})");
    fs::create_directories(home / ".claude");
    const auto link = home / ".claude" / "settings.json";
    fs::create_symlink(target, link);
    EXPECT_EQ(StatusLineRelay::install(link).value(), Outcome::written);
    // Renaming a new file over the link would turn it into a plain file and cut it off from the
    // target, so the write has to go through to the target.
    EXPECT_TRUE(fs::is_symlink(link));
    // The status line backup sits beside the path that was passed in, here the link. The general
    // backup sits beside the real file, in dotfiles.
    EXPECT_EQ(names(home / ".claude"), (std::set<std::string>{"settings.json", "settings.json.statusline.pirok.bak"}));
    EXPECT_EQ(names(home / "dotfiles"), (std::set<std::string>{"settings.json", "settings.json.pirok.bak"}));
    EXPECT_EQ(StatusLineRelay::state(target).value(), State::current);
}

// ---- the relay run by sh, as Claude Code runs a status-line command ----

namespace {

// What one shell run leaves behind: both output streams, kept apart, and the exit status.
struct ShellRun {
    std::string out, err;
    int status;
};

// Gives a test its own HOME, an HTTP server that records requests and a small fixed environment.
// Direct and relayed runs both go through shell(), so differences between them come from the relay
// text.
class RelayRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Shells differ in how echo and printf treat backslashes and in the wording of errors. A
        // failure here keeps the test body from running.
        ASSERT_EQ(fs::canonical("/bin/sh").filename(), "dash") << "the relay is tested with Debian's /bin/sh";
        environment_ = {{"PATH", pirok::testing::currentEnvironment()["PATH"]},
                        {"HOME", home_.path().string()},  // no ~/.curlrc of the user's
                        {"LC_ALL", "C.UTF-8"}};
    }

    // The status-line command with the test's port in place of the endpoint's.
    std::string onTestPort(std::string command) const {
        // Host, port and path are searched together, so the port number is replaced only inside
        // the URL and not where a user command might contain the same digits.
        const std::string from = "127.0.0.1:" + std::to_string(LocalAPI::defaultPort) + "/usage/claude";
        const auto at = command.find(from);
        EXPECT_NE(at, std::string::npos);
        return command.replace(at, from.size(), "127.0.0.1:" + std::to_string(capture_.port()) + "/usage/claude");
    }

    ShellRun shell(const std::string& command, const std::string& input) const {
        // The shell gets "sh" as its own name, the same as the inner sh of the relay. Error
        // messages that begin with the name can therefore be compared directly.
        auto r = pirok::testing::runProcess("/bin/sh", {"sh", "-c", command}, input, environment_);
        return {r.out, r.err, r.status};
    }

    TempDir home_;
    pirok::testing::HttpCapture capture_;
    std::map<std::string, std::string> environment_;
};

// About 127,000 bytes of JSON, more than the 64 KiB a Linux pipe holds by default, so writer and
// reader have to run at the same time. The text mixes quotes, a $ and backslashes, and ends in a
// line break.
std::string largeInput() {
    json items = json::array();
    for (int i = 0; i < 3000; ++i)
        items.push_back({{"i", i}, {"text", "line " + std::to_string(i) + " \u00e9 '\" $x \\"}});
    return json{{"items", items}}.dump() + "\n";
}

}  // namespace

TEST_F(RelayRun, TheUserCommandSeesNoDifferenceAndTheEndpointGetsTheInput) {
    struct Case {
        std::string command;
        std::string input;
    };
    const std::string statusJSON =
        R"({"session_id":"5d1c","model":{"id":"claude-opus-4-1","display_name":"Opus"},"workspace":{"current_dir":"/home/u/p"},"rate_limits":{"five_hour":{"used_percentage":12.5,"resets_at":1754100000}}})";
    // Everything in here looks like shell or printf syntax but is only data. It must arrive
    // unexpanded, which is why the relay prints it with %s and in double quotes.
    const std::string tricky = R"({"text":"it's \"quoted\" $(echo pwned) `id` \\ back \u00e9 ✓ %s %n"})";
    // The commands cover quoting, expansion, several lines, a syntax error, a reader that stops
    // early (head -c 5), error output and exit statuses other than zero. The inputs end in no, one
    // or several line breaks.
    const Case cases[] = {
        {"echo 'hi'", statusJSON + "\n"},
        {R"(printf '%s|%s\n' "it's" 'say "yes"')", statusJSON},
        {R"(echo "$HOME" '$HOME' \$NOPE "${NOPE:-unset}")", statusJSON + "\n"},
        {R"(printf 'back\\slash \\n and \\\\ two\n')", tricky},
        {R"(echo "a'\''b" 'c'\''d')", statusJSON},
        {R"(printf '%s\n' "'" '"' "\"" '\')", statusJSON},
        {"cat", tricky + "\n\n\n"},
        {"cat", "no trailing line break"},
        {"cat", largeInput()},
        {"wc -c", statusJSON + "\n\n"},
        {"read line; echo \"first: $line\"", "one\ntwo\n"},
        {"head -c 5", statusJSON},
        {"echo out; echo err >&2; exit 7", statusJSON},
        {"false", statusJSON},
        {"echo unterminated \"", statusJSON},
        {"printf 'trailing line break\\n'\n", statusJSON},
        {"x=1\nif [ \"$x\" = 1 ]; then\n  echo one\nfi\n", statusJSON},
        {"echo '\u00e9 \u2713'; printf '%s' \"$(cat | wc -l)\"", "a\nb\nc\n"},
        {"", statusJSON},
        {"echo '; rm -rf \"$HOME\"; echo' && test -d \"$HOME\" && echo home still there", statusJSON},
    };
    for (const auto& c : cases) {
        TempDir settingsHome;
        const auto file = settingsHome / ".claude" / "settings.json";
        const json line = {{"type", "command"}, {"command", c.command}, {"padding", 2}};
        settingsHome.write(".claude/settings.json", json{{"statusLine", line}, {"model", "opus"}}.dump(2));

        ASSERT_EQ(StatusLineRelay::install(file).value(), Outcome::written) << c.command;
        const std::string installed = SettingsFile::read(file).value()["statusLine"]["command"];
        EXPECT_EQ(installed, wrapping(c.command));
        EXPECT_EQ(json::parse(readFile(file.string() + ".statusline.pirok.bak")), line);

        // The direct run is the reference, so no expected output has to be written down for a
        // case.
        const ShellRun direct = shell(c.command, c.input);
        const ShellRun relayed = shell(onTestPort(installed), c.input);
        EXPECT_EQ(relayed.out, direct.out) << c.command;
        EXPECT_EQ(relayed.err, direct.err) << c.command;
        EXPECT_EQ(relayed.status, direct.status) << c.command;

        // curl runs in the background, so the request may arrive after the shell has ended. Taking
        // one request per round keeps those of different commands apart.
        const auto request = capture_.next();
        ASSERT_TRUE(request.has_value()) << c.command;
        EXPECT_EQ(request->method, "POST");
        EXPECT_EQ(request->target, "/usage/claude");
        EXPECT_EQ(request->headers.at("content-type"), "application/json");
        // The whole body is compared, trailing line breaks included. They survive because of the
        // added x and because --data-binary sends its input unaltered.
        EXPECT_EQ(request->body, c.input) << c.command;

        ASSERT_EQ(StatusLineRelay::remove(file).value(), Outcome::written) << c.command;
        EXPECT_EQ(SettingsFile::read(file).value()["statusLine"], line) << c.command;
    }
    // The commands changed nothing around them.
    EXPECT_TRUE(fs::is_directory(home_.path()));
}

TEST_F(RelayRun, TheBareRelayPrintsNothingAndPosts) {
    TempDir settingsHome;
    // Only the directory is created: install accepts a missing settings file but fails without the
    // directory.
    fs::create_directories(settingsHome / ".claude");
    const auto file = settingsHome / ".claude" / "settings.json";
    ASSERT_EQ(StatusLineRelay::install(file).value(), Outcome::written);
    const std::string installed = SettingsFile::read(file).value()["statusLine"]["command"];
    const std::string input = "{\"a\": \"b\"}\n\n";
    const ShellRun run = shell(onTestPort(installed), input);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // A shell list that ends in & has status 0 at once, whatever becomes of curl.
    EXPECT_EQ(run.status, 0);
    const auto request = capture_.next();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->body, input);
    ASSERT_EQ(StatusLineRelay::remove(file).value(), Outcome::written);
    EXPECT_EQ(SettingsFile::read(file).value(), json::object());
}

TEST_F(RelayRun, NoListenerChangesNothingForTheUser) {
    const std::string command = "echo status; exit 3";
    // A port nobody listens on: bind one, then close it.
    std::uint16_t closedPort;
    {
        pirok::testing::HttpCapture gone;
        closedPort = gone.port();
    }
    std::string relayed = wrapping(command);
    const std::string from = StatusLineRelay::marker();
    relayed.replace(relayed.find(from), from.size(), "127.0.0.1:" + std::to_string(closedPort) + "/usage/claude");
    const ShellRun run = shell(relayed, "{}");
    // curl cannot connect, but its message goes to /dev/null and its status is not waited for.
    // Only the user's output and exit status 3 are left.
    EXPECT_EQ(run.out, "status\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 3);
}
