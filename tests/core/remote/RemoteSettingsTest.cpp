/*
 * Checks what remote settings can decide without an ssh connection: the ssh arguments, the shell
 * scripts, the reading of their output and the choice of what to write. Snapshot turns a read
 * script's status and output into the file's text and a version word, plan turns such a text into
 * new contents or a refusal, and writeFailure judges a finished write. For plan the reference is
 * the local edit of a real file in a temporary folder, which must give the same bytes and the same
 * refusals. The tests share constants and small helpers but no changing state, so they can run in
 * any order.
 */
#include "core/remote/RemoteSettings.h"

#include "core/endpoint/LocalAPI.h"
#include "core/settings/HookSettings.h"
#include "core/settings/StatusLineRelay.h"
#include "RemotePrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace pirok;
using nlohmann::json;
using RemoteSettings::Action;
using RemoteSettings::Change;
using RemoteSettings::Failure;
using RemoteSettings::Snapshot;
using RemoteSettings::Write;
using FileFailure = SettingsFile::Failure;
using pirok::testing::readFile;
using pirok::testing::TempDir;

namespace {

// Fixed here so that the sample outputs can spell it out. Both output parsers take the nonce as an
// argument and use it to find the script's own line among whatever a login prints before it.
const std::string nonce = "0F4C2A3E-5B6D-4E7F-8A9B-C0D1E2F3A4B5";

// Uses the settings files' own encoder, so that expected texts can be compared byte for byte. The
// result is dereferenced unchecked: pass only values that encode accepts.
std::string text(const json& value) { return *SettingsFile::encode(value); }

// A file in which the user already has a hook, an unrelated key and a status line. The quotes
// around x matter: the relay must carry them inside a shell word of its own, and the backup must
// keep them as they were.
const std::string userHooks = text(
    {{"hooks", {{"Stop", {{{"hooks", {{{"type", "command"}, {"command", "say done"}}}}}}}}},
     {"model", "opus"},
     {"statusLine", {{"type", "command"}, {"command", "~/bin/line.sh 'x'"}}}});

}  // namespace

// The whole list is compared, so order counts too. `sh -s` reads its script from standard input,
// so StdinNull=no and ForkAfterAuthentication=no must override a user's ssh configuration that
// would detach it, and RemoteCommand=none keeps a configured command from clashing with this one.
// After `--` the host cannot be taken for an option.
TEST(RemoteSettings, Arguments) {
    const std::vector<std::string> expected{
        "-T",
        "-o",
        "BatchMode=yes",
        "-o",
        "ConnectTimeout=10",
        "-o",
        "ServerAliveInterval=15",
        "-o",
        "ServerAliveCountMax=3",
        "-o",
        "ControlMaster=no",
        "-o",
        "ControlPath=none",
        "-o",
        "ClearAllForwardings=yes",
        "-o",
        "RemoteCommand=none",
        "-o",
        "StdinNull=no",
        "-o",
        "ForkAfterAuthentication=no",
        "--",
        "me@box",
        "sh -s",
    };
    EXPECT_EQ(RemoteSettings::arguments("me@box"), expected);
    // One for -T, twenty for the ten -o pairs, and three for `--`, the host and the command: 1 +
    // 20 + 3 = 24.
    EXPECT_EQ(RemoteSettings::arguments("me@box").size(), 24u);
}

TEST(RemoteSettings, ChangesAndTheirFiles) {
    EXPECT_EQ(Change::hooks(AgentSource::claude).path(), ".claude/settings.json");
    EXPECT_EQ(Change::hooks(AgentSource::codex).path(), ".codex/hooks.json");
    EXPECT_EQ(Change::statusLine().path(), ".claude/settings.json");
    // Four values go in and three remain, because the second Claude hooks change equals and hashes
    // like the first. Hashing by path alone would still work, but equality by path would merge the
    // Claude hooks with the status line, which live in the same file.
    const std::unordered_set<Change> set{Change::hooks(AgentSource::claude), Change::hooks(AgentSource::codex),
                                         Change::statusLine(), Change::hooks(AgentSource::claude)};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_NE(Change::hooks(AgentSource::claude), Change::statusLine());
}

TEST(RemoteSettings, ExitCodes) {
    // Only 10 to 13 carry a file failure. The neighbours 9 and 14 pin both ends of that range, and
    // any other non-zero status listed here, such as 127 for a missing shell or 255 from ssh
    // itself, counts as unreachable.
    const std::pair<int, std::optional<Failure>> cases[] = {
        {0, std::nullopt},
        {10, Failure::file(FileFailure::noDirectory)},
        {11, Failure::file(FileFailure::unreadable)},
        {12, Failure::file(FileFailure::changedUnderneath)},
        {13, Failure::file(FileFailure::unwritable)},
        {1, Failure::unreachable()},
        {2, Failure::unreachable()},
        {9, Failure::unreachable()},
        {14, Failure::unreachable()},
        {127, Failure::unreachable()},
        {255, Failure::unreachable()},
        {-1, Failure::unreachable()},
    };
    for (const auto& [status, failure] : cases) EXPECT_EQ(RemoteSettings::failure(status), failure) << status;
    // Goes through the table in the other direction, so that the code a script exits with and the
    // failure read from it cannot drift apart.
    for (const auto& [status, failure] : RemoteSettings::exitCodes) EXPECT_EQ(RemoteSettings::code(failure), status);
    // Malformed has no status because no script reports it: the text is judged by plan, after it
    // has been read.
    EXPECT_EQ(RemoteSettings::code(FileFailure::malformed), std::nullopt);
    EXPECT_EQ(Failure::unreachable().rawValue(), "unreachable");
    EXPECT_EQ(Failure::file(FileFailure::changedUnderneath).rawValue(), "changedUnderneath");
}

TEST(RemoteSettings, SingleQuotedWords) {
    // A quote inside the word closes it, adds an escaped quote and opens it again, so it's becomes
    // 'it'\''s'. Bytes that are not valid UTF-8 become U+FFFD. In the last case the cut sequence
    // must not swallow the quote after it, or the word would end early. The literals are split
    // before b because b is a hex digit and would otherwise join the \x escape.
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", R"('it'\''s')"},
        {"''", R"(''\'''\''')"},
        {"$HOME \\ \"`x`\"\n", "'$HOME \\ \"`x`\"\n'"},
        {"b\xc3\xb6x", "'b\xc3\xb6x'"},
        {"a\xff"
         "b",
         "'a\xef\xbf\xbd"
         "b'"},                        // an invalid byte replaced
        {"a\xc3", "'a\xef\xbf\xbd'"},  // a cut sequence replaced
        {"a\x80"
         "b",
         "'a\xef\xbf\xbd"
         "b'"},                            // a lone continuation byte replaced
        {"\xc3'", "'\xef\xbf\xbd'\\'''"},  // a cut sequence before a quote
    };
    for (const auto& [raw, word] : cases) EXPECT_EQ(RemoteSettings::singleQuoted(raw), word) << raw;
}

TEST(RemoteSettings, ScriptsEmbedEveryValueQuoted) {
    // Both the path and the nonce contain a quote, so a value pasted in unquoted would break the
    // expected beginning. $HOME stays outside the single quotes because the remote shell has to
    // expand it.
    const auto read = RemoteSettings::readScript(".claude/it's.json", "n'1");
    EXPECT_TRUE(read.starts_with("n='n'\\''1'\nf=\"$HOME\"/'.claude/it'\\''s.json'\n[ -d \"${f%/*}\" ] || exit 10\n"))
        << read;
    EXPECT_TRUE(read.ends_with("\nexit 0\n"));
    // The version word goes into e, the new contents into c and the backup into b. The backup here
    // is the text null, which is a value to be stored and differs from having no backup.
    const auto write = RemoteSettings::writeScript(".codex/hooks.json", "1 2", Write{"{'}", "null"}, "N");
    EXPECT_TRUE(write.starts_with("n='N'\ne='1 2'\nc='{'\\''}'\nf=\"$HOME\"/'.codex/hooks.json'\n")) << write;
    EXPECT_NE(write.find("\nb='null'\n"), std::string::npos);
    EXPECT_TRUE(write.ends_with("\nexit 0\n"));
    // Without a backup the script must not mention the backup file at all, so a hooks edit cannot
    // touch one.
    const auto noBackup = RemoteSettings::writeScript(".codex/hooks.json", "1 2", Write{"{}", std::nullopt}, "N");
    EXPECT_EQ(noBackup.find("statusline"), std::string::npos);
    // Every status a script can end with is one of the table's.
    for (const auto& script : {read, write}) {
        // Scans for each "exit " and lets stoi read the digits up to the line's end. Searching
        // again from at + 1 moves past the match, so the loop ends.
        for (auto at = script.find("exit "); at != std::string::npos; at = script.find("exit ", at + 1)) {
            const int status = std::stoi(script.substr(at + 5));
            EXPECT_TRUE(status == 0 || (status >= 10 && status <= 13)) << status;
        }
    }
}

TEST(RemoteSettings, SnapshotOfTheReadOutput) {
    const std::string banner = "Welcome to box\nLast login: Mon from 10.0.0.1\n";
    struct Case {
        const char* name;
        int status;
        std::string output;
        std::expected<Snapshot, Failure> expected;
    };
    // The marker counts only at the start of a line, followed by a space and closed by a line
    // feed. The first such line wins, and what follows it is the file, untouched: in "the nonce
    // inside the file" the second marker line is contents. An absent file gives no contents, while
    // an empty file gives an empty string. The status is looked at first, so 10 or 255 fails even
    // with a well-formed marker line.
    const Case cases[] = {
        {"plain", 0, "\n" + nonce + " 3735928559 2\n{}", Snapshot{"{}", "3735928559 2"}},
        {"at the start", 0, nonce + " 1 2\n{}", Snapshot{"{}", "1 2"}},
        {"after login lines", 0, banner + "\n" + nonce + " 1 5\n{\n}\n\n", Snapshot{"{\n}\n\n", "1 5"}},
        {"after a last line without a line feed", 0, "motd" + std::string("\n") + nonce + " 9 0\n",
         Snapshot{"", "9 0"}},
        {"the nonce in mid-line", 0, "say " + nonce + " 6 6\nmore\n\n" + nonce + " 1 1\nX", Snapshot{"X", "1 1"}},
        {"the nonce inside the file", 0, "\n" + nonce + " 1 2\n" + nonce + " 3 4\n", Snapshot{nonce + " 3 4\n", "1 2"}},
        {"absent", 0, banner + "\n" + nonce + " absent\n", Snapshot{std::nullopt, "absent"}},
        {"absent with trailing output", 0, "\n" + nonce + " absent\nnoise", Snapshot{std::nullopt, "absent"}},
        {"an empty file", 0, "\n" + nonce + " 4294967295 0\n", Snapshot{"", "4294967295 0"}},
        {"an invalid checksum byte", 0, "\n" + nonce + " 1\xff\n", Snapshot{"", "1\xef\xbf\xbd"}},
        {"the nonce line last, no line feed", 0, banner + nonce + " 1 2",
         std::unexpected(Failure::file(FileFailure::unreadable))},
        {"only mid-line", 0, "x" + nonce + " 1 2\n", std::unexpected(Failure::file(FileFailure::unreadable))},
        {"the nonce without its space", 0, "\n" + nonce + "\n1 2\n",
         std::unexpected(Failure::file(FileFailure::unreadable))},
        {"a longer nonce", 0, "\n" + nonce + "0 1 2\n", std::unexpected(Failure::file(FileFailure::unreadable))},
        {"nothing", 0, "", std::unexpected(Failure::file(FileFailure::unreadable))},
        {"no folder", 10, "\n" + nonce + " 1 2\n", std::unexpected(Failure::file(FileFailure::noDirectory))},
        {"unreadable", 11, "", std::unexpected(Failure::file(FileFailure::unreadable))},
        {"ssh failed", 255, "\n" + nonce + " 1 2\n", std::unexpected(Failure::unreachable())},
        {"no shell", 127, "", std::unexpected(Failure::unreachable())},
        {"a shell error", 2, "", std::unexpected(Failure::unreachable())},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteSettings::snapshot(c.status, c.output, nonce), c.expected) << c.name;
}

TEST(RemoteSettings, WriteSucceedsOnlyWithItsOkLine) {
    // Status 0 alone proves nothing, since a login shell could end well without running the
    // script; the ok line must be there too. Unlike the read marker it may lack its line feed, but
    // it must be the whole line, so okay does not pass.
    const std::pair<std::string, std::optional<Failure>> cases[] = {
        {"\n" + nonce + " ok\n", std::nullopt},
        {nonce + " ok", std::nullopt},
        {"banner without line feed\n" + nonce + " ok\n", std::nullopt},
        {"x " + nonce + " ok\n\n" + nonce + " ok\n", std::nullopt},
        {"", Failure::unreachable()},
        {"x" + nonce + " ok\n", Failure::unreachable()},
        {"\n" + nonce + " okay\n", Failure::unreachable()},
        {"\n" + nonce + " 1 2\n", Failure::unreachable()},
        {"\nOTHER ok\n", Failure::unreachable()},
    };
    for (const auto& [output, failure] : cases) {
        EXPECT_EQ(RemoteSettings::writeFailure(0, output, nonce), failure) << output;
    }
    // A failing status outranks the ok line, just as it outranks the marker line when reading.
    EXPECT_EQ(RemoteSettings::writeFailure(12, "\n" + nonce + " ok\n", nonce),
              Failure::file(FileFailure::changedUnderneath));
    EXPECT_EQ(RemoteSettings::writeFailure(255, "", nonce), Failure::unreachable());
}

// The plan writes exactly what the local edit of the same file writes, and refuses what it
// refuses.
namespace {

// Builds a file in which the relay is already installed around the given command. No value stands
// for a relay that wraps no user command.
std::string relayed(const std::optional<std::string>& user) {
    return text({{"statusLine", {{"type", "command"}, {"command", StatusLineRelay::command(user, 48151)}}}});
}

// No value means there is no file, which is not the same input as an empty or blank one. The rest
// runs from files with foreign keys, through ones already edited, to shapes and syntax that may
// have to be refused. New entries are picked up by the suite below through the list's size.
const std::vector<std::optional<std::string>> originals = {
    std::nullopt,
    "",
    " \n\t",
    "{}",
    userHooks,
    R"({"env":{"URL":"https://example.invalid/a/b"},"z":1,"a":[1,2.5,"\u00e9"]})",
    text(HookSettings::installing(json::object(), AgentSource::claude)),
    text(HookSettings::installing(json::object(), AgentSource::codex)),
    text(*StatusLineRelay::installing(json::parse(userHooks))),
    relayed(std::nullopt),
    relayed("echo 'hi'"),
    R"({"statusLine":{"type":"command","command":"sh -c 'curl 127.0.0.1:48151/usage/claude' x"}})",
    R"({"statusLine":"plain text"})",
    R"({"statusLine":{"type":"static","text":"hi"}})",
    R"({"hooks":3})",
    R"({"hooks":{"Stop":"not a list"}})",
    "[1,2]",
    "\"text\"",
    "{not json",
};

}  // namespace

struct PlanAgainstLocalEdit : ::testing::TestWithParam<std::size_t> {};

// The parameter is an index, not the text, which keeps test names short. With 19 originals, 3
// changes and 2 actions, 114 pairs of edits are compared.
INSTANTIATE_TEST_SUITE_P(Originals, PlanAgainstLocalEdit, ::testing::Range<std::size_t>(0, originals.size()));

TEST_P(PlanAgainstLocalEdit, SameBytesAndSameRefusals) {
    const auto& original = originals.at(GetParam());
    const Change changes[] = {Change::hooks(AgentSource::claude), Change::hooks(AgentSource::codex),
                              Change::statusLine()};
    {
        for (const auto& change : changes) {
            for (Action action : {Action::install, Action::remove}) {
                SCOPED_TRACE(original.value_or("<no file>") + " / " + change.path() + " / " +
                             std::string(rawValue(action)));
                // A new folder for each combination, because the local edit changes the file and
                // may leave a backup that the next round would otherwise see.
                TempDir home;
                const auto file = home / change.path();
                // The folder has to exist even when the file does not; otherwise a missing folder
                // could decide the local result, and plan knows nothing of folders.
                std::filesystem::create_directories(file.parent_path());
                if (original) home.write(change.path(), *original);
                const bool relay = std::holds_alternative<Change::StatusLine>(change.value);
                // The agent is not used for the status line. The choice is still needed, because
                // std::get would throw on a change that holds no hooks.
                const auto agent = relay ? AgentSource::claude : std::get<Change::Hooks>(change.value).source;
                const auto local = relay ? (action == Action::install ? StatusLineRelay::install(file)
                                                                      : StatusLineRelay::remove(file))
                                         : (action == Action::install ? HookSettings::install(file, agent)
                                                                      : HookSettings::remove(file, agent));
                // Plan gets the original text rather than the file, which the local edit above may
                // already have rewritten.
                const auto planned = RemoteSettings::plan(change, action, original);
                if (!local) {
                    EXPECT_EQ(planned, std::unexpected(Failure::file(local.error())));
                    continue;
                }
                ASSERT_TRUE(planned.has_value()) << planned.error().rawValue();
                // The result has two layers: the outer one holds a refusal, the inner one is empty
                // when nothing needs writing. An unchanged local file must match the empty inner
                // layer, not an error.
                if (*local == SettingsFile::Outcome::unchanged) {
                    EXPECT_EQ(*planned, std::nullopt);
                    continue;
                }
                ASSERT_TRUE(planned->has_value());
                EXPECT_EQ((*planned)->contents, readFile(file));
                const auto backup = StatusLineRelay::backupLocation(file);
                // Only installing the status line saves what was there before. By now the local
                // install has written its backup file, so both the decision and the bytes can be
                // compared.
                if (relay && action == Action::install) {
                    EXPECT_EQ((*planned)->backup, readFile(backup));
                } else {
                    EXPECT_EQ((*planned)->backup, std::nullopt);
                }
            }
        }
    }
}

TEST(RemoteSettings, PlanDecisions) {
    using Expected = std::expected<bool, Failure>;  // whether something is written
    const auto malformed = std::unexpected(Failure::file(FileFailure::malformed));
    const std::string hooksCurrent = text(HookSettings::installing(json::object(), AgentSource::claude));
    const std::string relay = text(*StatusLineRelay::installing(json::object()));
    struct Case {
        Change change;
        Action action;
        std::optional<std::string> original;
        Expected expected;
    };
    // False means a valid file that needs no write, such as installing over the current hooks or
    // removing a relay from a user's own status line. A command that names the relay's address
    // without having its form is refused on removal, not guessed at. The last text is built with
    // its length, 2 + 1 + 13 = 16 bytes, so that what follows the zero byte is kept and must be
    // noticed.
    const Case cases[] = {
        {Change::hooks(AgentSource::claude), Action::install, std::nullopt, true},
        {Change::hooks(AgentSource::claude), Action::install, hooksCurrent, false},
        {Change::hooks(AgentSource::claude), Action::install, R"({"hooks":[]})", malformed},
        {Change::hooks(AgentSource::claude), Action::remove, "{}", false},
        {Change::hooks(AgentSource::claude), Action::remove, hooksCurrent, true},
        {Change::hooks(AgentSource::codex), Action::remove, R"({"hooks":{}})", false},
        {Change::statusLine(), Action::install, "", true},
        {Change::statusLine(), Action::install, relay, false},
        {Change::statusLine(), Action::install, R"({"statusLine":7})", malformed},
        {Change::statusLine(), Action::remove, relay, true},
        {Change::statusLine(), Action::remove, userHooks, false},
        {Change::statusLine(), Action::remove,
         R"({"statusLine":{"type":"command","command":"curl 127.0.0.1:48151/usage/claude"}})", malformed},
        {Change::hooks(AgentSource::claude), Action::remove, "[]", malformed},
        {Change::statusLine(), Action::remove, "nope", malformed},
        {Change::hooks(AgentSource::claude), Action::install, std::string("{}\0{\"model\":\"x\"}", 16), malformed},
    };
    for (const auto& c : cases) {
        const auto planned = RemoteSettings::plan(c.change, c.action, c.original);
        // Folds the two layers into one: a refusal keeps its error, and an accepted plan becomes
        // true or false by whether it holds a write.
        const Expected got = planned ? Expected(planned->has_value()) : std::unexpected(planned.error());
        EXPECT_EQ(got, c.expected) << c.change.path() << " " << rawValue(c.action) << " " << c.original.value_or("-");
    }
}

TEST(RemoteSettings, PlannedContentsArePrettySortedWithSlashesKept) {
    // The keys go in as z before a and y before b, so the sorted output proves that sorting
    // reaches nested objects as well. The text ends at the closing brace, without a line feed.
    const auto planned = RemoteSettings::plan(Change::statusLine(), Action::install,
                                              std::string(R"({"z":"a/b","a":{"y":1,"b":2}})"));
    ASSERT_TRUE(planned && *planned);
    const std::string& contents = (*planned)->contents;
    EXPECT_TRUE(contents.starts_with("{\n  \"a\": {\n    \"b\": 2,\n    \"y\": 1\n  },\n  \"statusLine\": {\n"))
        << contents;
    EXPECT_TRUE(contents.ends_with("\n  \"z\": \"a/b\"\n}")) << contents;
    EXPECT_EQ(contents.find("\\/"), std::string::npos);
    // With no status line to save, the backup is the JSON text null, so a later removal can tell
    // this from a missing backup.
    EXPECT_EQ((*planned)->backup, "null");
    const auto wrapped = RemoteSettings::plan(Change::statusLine(), Action::install, userHooks);
    ASSERT_TRUE(wrapped && *wrapped);
    EXPECT_EQ((*wrapped)->backup, "{\n  \"command\": \"~/bin/line.sh 'x'\",\n  \"type\": \"command\"\n}");
}

TEST(RemoteSettings, ManualTexts) {
    const auto manual = RemoteSettings::manual();
    EXPECT_EQ(manual.claudeHooks, text(HookSettings::installing(json::object(), AgentSource::claude)));
    EXPECT_EQ(manual.codexHooks, text(HookSettings::installing(json::object(), AgentSource::codex)));
    EXPECT_NE(manual.claudeHooks, manual.codexHooks);
    EXPECT_EQ(manual.statusLine, text(*StatusLineRelay::installing(json::object())));
    // In `sh -c script name argument` the name becomes $0 and the argument $1, so the script
    // passes its saved input to the user's command as $1. The next check ties this spelling to
    // what the installer itself builds around the placeholder.
    EXPECT_EQ(manual.wrapping, "sh -c '" + StatusLineRelay::relay(48151) + R"( printf %s "$i" | sh -c "$1"')" +
                                   " pirok-statusline 'YOUR-STATUSLINE-COMMAND'");
    EXPECT_EQ(manual.wrapping, StatusLineRelay::command(std::string(RemoteSettings::Manual::placeholder), 48151));
    EXPECT_EQ(manual.marker, "127.0.0.1:48151");
    // The marker must occur in the texts a user pastes, or it could not be used to find them
    // again.
    EXPECT_NE(manual.claudeHooks.find(manual.marker), std::string::npos);
    EXPECT_NE(manual.statusLine.find(manual.marker), std::string::npos);
    EXPECT_EQ(manual.claudeHooks.find("\\/"), std::string::npos);
}
