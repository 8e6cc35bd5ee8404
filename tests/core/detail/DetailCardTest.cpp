/*
 * Pins down what a session's detail card says and how it looks: title, button, folder name,
 * footer, header, colours and opacity. The tests call DetailCard's static functions with plain
 * values, the English catalog and a fixed `now`, so neither the clock nor the system's language
 * affects the result. `detail` gives a local session that each test alters, and `RecordingUpper`
 * replaces locale-aware upper-casing so that a test can see which characters were sent to it.
 * Where several fields could decide a result, the cases set conflicting ones to show which takes
 * precedence.
 */
#include "core/detail/DetailCard.h"

#include "core/bar/BarColours.h"
#include "core/bar/SessionIndicator.h"
#include "core/text/Text.h"
#include "support/EnglishCatalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::englishCatalog;
using WaitKind = Signal::Activity::WaitKind;
using Reason = Signal::Machine::Reason;

namespace {

// Ages are written as `now - seconds`, which places each one exactly at or beside a boundary.
const Date now(1'000'000);

// Builds the optional activity from two plain arguments, so a row of the footer table can state
// its whole input on one line.
std::optional<std::string> footer(std::optional<Date> enteredAt, std::optional<std::int64_t> count, bool partial,
                                  std::optional<std::string> terminal,
                                  std::optional<Signal::Machine::Dim> dim = std::nullopt) {
    std::optional<Signal::Activity> activity;
    // `count` is tested for presence, not value: a count of 0 still makes an activity and shows "0
    // tools". A partial flag without a count makes an activity whose `toolCount` is empty, a case
    // of its own in the table.
    if (count || partial) {
        activity = Signal::Activity{};
        activity->toolCount = count;
        activity->countIsPartial = partial;
    }
    return DetailCard::footer(enteredAt, activity, terminal, dim, now, englishCatalog(), "en");
}

// Records what it was asked to upper-case and answers as a Turkish locale would for "i".
struct RecordingUpper {
    // Word and language of each call, in call order; the list is never cleared, so later checks
    // look at its end or compare sizes.
    std::vector<std::pair<std::string, std::string>> asked;
    // The returned function holds a pointer to this recorder, so the recorder has to outlive each
    // use of it.
    DetailCard::UpperCase function() {
        return [this](std::string_view word, std::string_view language) {
            asked.emplace_back(std::string(word), std::string(language));
            // Turkish capitalises "i" to a dotted capital, unlike the general mapping used below.
            // A result starting with a plain "I" would therefore show that the language was
            // ignored.
            if (language == "tr" && word == "i") return std::string("\u0130");
            return pirok::text::uppercased(word);
        };
    }
};

// The kind decides much of the card: `job` makes it a chat, the default a session. No machine is
// set, which keeps the entry local until a test names one.
SessionDetail detail(Signal::Kind kind = Signal::Kind::session) {
    SessionDetail d;
    d.entity = "claude:a";
    d.label = "api";
    d.source = AgentSource::claude;
    d.kind = kind;
    return d;
}

}  // namespace

TEST(DetailCard, TitlesByPhaseAndWaitKind) {
    RecordingUpper upper;
    struct Case {
        Phase phase;
        std::optional<WaitKind> waitKind;
        const char* title;
    };
    // The wait kind counts only while waiting: idle with `approval` is still "Idle", and review
    // with `answer` is still "Review". Waiting without a kind falls back to the general "Waiting".
    const Case cases[] = {
        {Phase::idle, WaitKind::approval, "Idle"},
        {Phase::working, std::nullopt, "Working"},
        {Phase::waiting, WaitKind::approval, "Needs approval"},
        {Phase::waiting, WaitKind::answer, "Has a question"},
        {Phase::waiting, std::nullopt, "Waiting"},
        {Phase::review, WaitKind::answer, "Review"},
        {Phase::failed, std::nullopt, "Failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetailCard::title(c.phase, c.waitKind, englishCatalog(), "en", upper.function()), c.title)
            << rawValue(c.phase);
    }
}

TEST(DetailCard, TheTitlesFirstCharacterFollowsTheLanguageNotTheRest) {
    // A small catalog of its own, since the test needs texts that start with a lower-case letter,
    // a combining sequence or nothing.
    Catalog::Tables tables;
    tables["en"] = {{"status.idle", "idle"}};
    tables["tr"] = {{"status.idle", "işlemsiz"}, {"status.working", "e\u0301tude"}, {"status.failed", ""}};
    const Catalog catalog(std::move(tables));
    RecordingUpper upper;
    EXPECT_EQ(DetailCard::title(Phase::idle, std::nullopt, catalog, "tr", upper.function()), "\u0130şlemsiz");
    // One call with just "i" shows that the rest, "şlemsiz", was appended untouched and never sent
    // through upper-casing.
    ASSERT_EQ(upper.asked.size(), 1u);
    EXPECT_EQ(upper.asked[0], (std::pair<std::string, std::string>{"i", "tr"}));
    // The first character is a whole grapheme: a letter with its combining accent.
    EXPECT_EQ(DetailCard::title(Phase::working, std::nullopt, catalog, "tr", upper.function()), "E\u0301tude");
    // Sending only the base letter "e" would give the same title here, so the recorded argument is
    // what proves that the accent went with it.
    EXPECT_EQ(upper.asked.back().first, "e\u0301");
    // An empty text stays empty and asks nothing.
    const auto asked = upper.asked.size();
    EXPECT_EQ(DetailCard::title(Phase::failed, std::nullopt, catalog, "tr", upper.function()), "");
    EXPECT_EQ(upper.asked.size(), asked);
}

TEST(DetailCard, ButtonsOfTheHostsAndTheRows) {
    const auto& cat = englishCatalog();
    // Only a host that is an open app gives a button that can be pressed; the other two keep a
    // disabled one whose text tells why.
    EXPECT_EQ(DetailCard::button(SessionHost::App{"xterm.desktop", "XTerm", 1}, cat, "en"),
              (DetailCard::ButtonState{"Go to Session", true}));
    EXPECT_EQ(DetailCard::button(SessionHost::Closed{"XTerm"}, cat, "en"),
              (DetailCard::ButtonState{"XTerm is closed", false}));
    EXPECT_EQ(DetailCard::button(SessionHost::NotFound{}, cat, "en"), (DetailCard::ButtonState{"No App Found", false}));

    // A closed host would disable a session's button, but a chat ignores its host and leads back
    // to itself.
    auto chat = detail(Signal::Kind::job);
    chat.host = SessionHost::Closed{"ignored"};
    EXPECT_EQ(DetailCard::button(chat, cat, "en"), (DetailCard::ButtonState{"Back to Chat", true}));
    // The host is an open app, which alone would give "Go to Session", yet a session on another
    // machine gets no button.
    auto remote = detail();
    remote.machine = "box";
    remote.host = SessionHost::App{"x", "X", 2};
    EXPECT_EQ(DetailCard::button(remote, cat, "en"), std::nullopt);
    // A remote chat has no button either: the machine decides first.
    chat.machine = "box";
    EXPECT_EQ(DetailCard::button(chat, cat, "en"), std::nullopt);
}

TEST(DetailCard, FolderNames) {
    const auto& cat = englishCatalog();
    struct Case {
        const char* path;
        const char* home;
        const char* name;
    };
    // A path is a chat workspace when its last component is a UUID, in either case and with or
    // without a trailing slash, and its parent is named "chats"; one of the two alone is not
    // enough. Otherwise the home folder is shortened to "~", but only at a component boundary, so
    // /home/user2 does not match /home/u. An empty home or "/" shortens nothing, or else
    // /srv/project would gain a "~" too.
    const Case cases[] = {
        {"/data/Pirok/chats/0F8FAD5B-D9CB-469F-A165-70867728950E", "/home/u", "chat workspace"},
        {"/data/Pirok/chats/0f8fad5b-d9cb-469f-a165-70867728950e/", "/home/u", "chat workspace"},
        {"/data/Pirok/other/0F8FAD5B-D9CB-469F-A165-70867728950E", "/home/u",
         "/data/Pirok/other/0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"/home/u/chats/not-a-uuid", "/home/u", "~/chats/not-a-uuid"},
        {"/home/u/project", "/home/u", "~/project"},
        {"/home/u/project", "/home/u/", "~/project"},
        {"/home/u", "/home/u", "~"},
        {"/home/user2/project", "/home/u", "/home/user2/project"},
        {"/srv/project", "", "/srv/project"},
        {"/srv/project", "/", "/srv/project"},
        {"relative/chats/0F8FAD5B-D9CB-469F-A165-70867728950E", "/home/u", "chat workspace"},
    };
    for (const auto& c : cases) EXPECT_EQ(DetailCard::folderName(c.path, c.home, cat, "en"), c.name) << c.path;
}

TEST(DetailCard, FootersAtTheirBoundaries) {
    using Dim = Signal::Machine::Dim;
    struct Case {
        const char* what;
        std::optional<std::string> text;
        std::optional<std::string> expected;
    };
    // Parts appear in the order reason, age, tools, terminal, and absent ones leave no separator
    // behind. Ages round down: 59 s is still "now", 125 s is "2m" and 3600 s is "1h". For the
    // quiet machine the phase began 10 s ago but the dimming 7200 s ago, so the footer says "2h".
    const std::vector<Case> cases = {
        {"nothing at all", footer(std::nullopt, std::nullopt, false, std::nullopt), std::nullopt},
        {"just now", footer(now - 59, std::nullopt, false, std::nullopt), "now"},
        {"minutes, one tool, host", footer(now - 125, 1, false, "XTerm"), "2m · 1 tool · XTerm"},
        {"no tools", footer(now - 3600, 0, false, std::nullopt), "1h · 0 tools"},
        {"two tools", footer(std::nullopt, 2, false, std::nullopt), "2 tools"},
        {"a partial count", footer(std::nullopt, 12, true, std::nullopt), "~12 tools"},
        {"a partial single tool", footer(std::nullopt, 1, true, std::nullopt), "~1 tool"},
        {"partial without a count", footer(std::nullopt, std::nullopt, true, std::nullopt), std::nullopt},
        {"terminal only", footer(std::nullopt, std::nullopt, false, "XTerm"), "XTerm"},
        {"quiet machine, its time, not the phase's",
         footer(now - 10, 3, false, std::nullopt, Dim{Reason::quiet, now - 7200}), "quiet · 2h · 3 tools"},
        {"unreachable machine",
         footer(std::nullopt, std::nullopt, false, std::nullopt, Dim{Reason::disconnected, now - 30}),
         "unreachable · now"},
    };
    // The footers were already computed when the table was built, so `what` is needed to tell
    // which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(DetailCard, TerminalIsTheChatsFolderOrTheHostsName) {
    const auto& cat = englishCatalog();
    auto chat = detail(Signal::Kind::job);
    EXPECT_EQ(DetailCard::terminal(chat, "/home/u", cat, "en"), std::nullopt);
    chat.folder = "/home/u/site";
    EXPECT_EQ(DetailCard::terminal(chat, "/home/u", cat, "en"), "~/site");
    auto session = detail();
    // Without a known host a session has no terminal text.
    EXPECT_EQ(DetailCard::terminal(session, "/home/u", cat, "en"), std::nullopt);
    // A closed host still gives its name here, although its button is disabled.
    session.host = SessionHost::Closed{"Editor"};
    EXPECT_EQ(DetailCard::terminal(session, "/home/u", cat, "en"), "Editor");
    session.host = SessionHost::App{"xterm.desktop", "XTerm", 3};
    EXPECT_EQ(DetailCard::terminal(session, "/home/u", cat, "en"), "XTerm");
    session.folder = "/home/u/x";  // a session's folder is never shown
    EXPECT_EQ(DetailCard::terminal(session, "/home/u", cat, "en"), "XTerm");
}

TEST(DetailCard, HeaderParts) {
    const auto& cat = englishCatalog();
    using Mark = DetailCard::Header::Mark;

    // Without a source a chat still has a mark and a name, because its kind alone supplies the
    // face and "Chat".
    auto chat = detail(Signal::Kind::job);
    chat.source.reset();
    EXPECT_EQ(DetailCard::header(chat, cat, "en"),
              (DetailCard::Header{Mark::face, std::nullopt, "api", std::nullopt, false, "Chat"}));

    auto codex = detail();
    codex.source = AgentSource::codex;
    EXPECT_EQ(DetailCard::header(codex, cat, "en"),
              (DetailCard::Header{Mark::glyph, AgentSource::codex, "api", std::nullopt, false, "Codex"}));

    // The machine's name is upper-cased beyond ASCII: "ö" must become "Ö", which a byte-by-byte
    // conversion of a to z would miss.
    auto remote = detail();
    remote.machine = "build-böx";
    EXPECT_EQ(DetailCard::header(remote, cat, "en"),
              (DetailCard::Header{Mark::glyph, AgentSource::claude, "api", "BUILD-BÖX", true, "Claude"}));

    // A session without a source loses its mark, its name and the flag after the machine, while
    // the machine's name stays.
    auto bare = remote;
    bare.source.reset();
    EXPECT_EQ(DetailCard::header(bare, cat, "en"),
              (DetailCard::Header{Mark::none, std::nullopt, "api", "BUILD-BÖX", false, std::nullopt}));
}

TEST(DetailCard, PhaseColoursAndDimming) {
    // Idle and working use the bar's text colours; the phases that call for attention take theirs
    // from the session indicator, so card and indicator agree.
    EXPECT_EQ(DetailCard::phaseColour(Phase::idle), BarColours::textSecondary);
    EXPECT_EQ(DetailCard::phaseColour(Phase::working), BarColours::textPrimary);
    EXPECT_EQ(DetailCard::phaseColour(Phase::waiting), SessionIndicator::amber);
    EXPECT_EQ(DetailCard::phaseColour(Phase::review), SessionIndicator::green);
    EXPECT_EQ(DetailCard::phaseColour(Phase::failed), SessionIndicator::red);
    EXPECT_EQ(DetailCard::statusOpacity(std::nullopt), 1);
    // Dimming depends on the machine's state being present, not on how long it has lasted: a date
    // of 0 gives the plain 0.6.
    EXPECT_EQ(DetailCard::statusOpacity(Signal::Machine::Dim{Reason::quiet, Date(0)}), 0.6);
}
