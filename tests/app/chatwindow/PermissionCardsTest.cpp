/*
 * Checks what a permission card shows and answers, and what the line for an answered card records.
 * Each test builds its data with makeCard, gives it to a PermissionCardView or an AnsweredLine and
 * reads the result back through accessors. Tests that read sizes or positions lay the view out
 * first, since these depend on the width. Clicks and hovering are driven directly on the buttons,
 * and localised texts are compared through the same L10n keys rather than as written words.
 */
#include "app/chatwindow/PermissionCards.h"

#include "app/base/L10n.h"
#include "app/widgets/TextView.h"

#include "support/ChatViewTesting.h"

namespace pirok {
namespace {

using Card = ChatSession::PermissionCard;
using Outcome = Card::Outcome;
using testing::layOut;

class PermissionCardsTest : public testing::ChatViewTest {};

// The id "req" and the tool "Bash" are fixed here, and the tests expect exactly these back. The
// outcome keeps its default, so a test of an answered card has to set it itself.
Card makeCard(std::optional<std::string> subject, std::optional<std::string> command,
              std::vector<PermissionHook::Rule> rules = {}, std::vector<std::string> directories = {}) {
    Card c;
    c.id = "req";
    c.tool = "Bash";
    c.subject = std::move(subject);
    c.command = std::move(command);
    c.rules = std::move(rules);
    c.directories = std::move(directories);
    return c;
}

// Keeps the order of view.buttons(), so comparing the result pins the order as well as the titles,
// and back() is the last button.
std::vector<QString> titles(const PermissionCardView& view) {
    std::vector<QString> out;
    for (const CardButton* b : view.buttons()) out.push_back(b->title());
    return out;
}

TEST_F(PermissionCardsTest, ShowsTheCommandRatherThanTheSubject) {
    PermissionCardView view(makeCard("git status", "git status --short"), {}, "/home/u");
    layOut(view, 296);
    // An ASSERT, as the next line dereferences the pointer: a null one must end the test here.
    ASSERT_TRUE(view.command());
    EXPECT_EQ(view.command()->fullText(), QStringLiteral("git status --short"));
    EXPECT_FALSE(view.subject());
    EXPECT_EQ(view.toolLine()->fullText(), L10n::text("chat.permission.tool", {{"tool", "Bash"}}));
    // One line of command: the box is one line tall and does not scroll.
    EXPECT_EQ(view.commandBox()->height(), view.command()->height());
    EXPECT_EQ(view.command()->lineCount(), 1);
    EXPECT_FALSE(view.commandBox()->scrolls());
}

TEST_F(PermissionCardsTest, ALongCommandScrollsInABoxOf112) {
    std::string command;
    // Thirty lines, "echo 0" to "echo 29", need more than the 112 the box may take, so its height
    // stops there.
    for (int i = 0; i < 30; ++i) command += "echo " + std::to_string(i) + "\n";
    PermissionCardView view(makeCard(std::nullopt, command), {}, "/home/u");
    layOut(view, 296);
    EXPECT_EQ(view.commandBox()->height(), 112);
    EXPECT_TRUE(view.commandBox()->scrolls());
    view.commandBox()->scrollTo(50);
    // Scrolling moves the text up inside the box: an offset of 50 puts its top at -50.
    EXPECT_EQ(view.command()->y(), -50);
}

TEST_F(PermissionCardsTest, WithNeitherCommandNorSubjectOnlyTheToolLineAndTwoButtons) {
    PermissionCardView view(makeCard(std::nullopt, std::nullopt), {}, "/home/u");
    layOut(view, 296);
    EXPECT_FALSE(view.command());
    EXPECT_FALSE(view.subject());
    EXPECT_TRUE(view.folders().empty());
    EXPECT_FALSE(view.rules());
    // The whole list is compared, so an unwanted third button fails here too.
    EXPECT_EQ(titles(view),
              (std::vector<QString>{L10n::text("chat.permission.allow"), L10n::text("chat.permission.deny")}));
    EXPECT_TRUE(view.buttons()[0]->isPrimary());
    EXPECT_FALSE(view.buttons()[1]->isPrimary());
}

TEST_F(PermissionCardsTest, FoldersAndRulesDecideTheThirdButton) {
    // The last argument is the home folder: "/home/u/proj" lies in it and shows as "~/proj", while
    // "/srv/data" lies outside and stays whole.
    PermissionCardView withFolders(makeCard("/home/u/p/a.txt", std::nullopt, {}, {"/home/u/proj", "/srv/data"}), {},
                                   "/home/u");
    layOut(withFolders, 296);
    ASSERT_EQ(withFolders.folders().size(), 2u);
    EXPECT_EQ(withFolders.folders()[0]->fullText(), L10n::text("chat.permission.folder", {{"folder", "~/proj"}}));
    EXPECT_EQ(withFolders.folders()[1]->fullText(), L10n::text("chat.permission.folder", {{"folder", "/srv/data"}}));
    EXPECT_FALSE(withFolders.rules());
    ASSERT_TRUE(withFolders.subject());
    EXPECT_EQ(withFolders.subject()->style().maxLines, 3);
    EXPECT_EQ(titles(withFolders).back(), L10n::text("chat.permission.access"));

    // A rule with a content reads "Bash(npm test)", one without is the bare tool name "Read", and
    // two spaces part them.
    PermissionCardView withRules(makeCard("npm test", std::nullopt, {{"Bash", "npm test"}, {"Read", std::nullopt}}), {},
                                 "/home/u");
    layOut(withRules, 296);
    EXPECT_TRUE(withRules.folders().empty());
    ASSERT_TRUE(withRules.rules());
    EXPECT_EQ(withRules.rules()->fullText(), QStringLiteral("Bash(npm test)  Read"));
    EXPECT_EQ(withRules.rules()->style().maxLines, 2);
    EXPECT_EQ(titles(withRules).back(), L10n::text("chat.permission.always"));
    EXPECT_EQ(withRules.buttons().size(), 3u);
}

TEST_F(PermissionCardsTest, ButtonsAnswerWithTheCardsIdAndDecision) {
    std::vector<std::pair<std::string, Action::Decision>> answers;
    PermissionCardView view(
        makeCard("x", std::nullopt, {{"Bash", "ls"}}),
        [&](const std::string& id, Action::Decision d) { answers.emplace_back(id, d); }, "/home/u");
    layOut(view, 296);
    // The rule gives the card its third button. An answer does not disable the view, so one pass
    // over the buttons records all three decisions in button order.
    for (CardButton* b : view.buttons()) testing::click(b);
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, Action::Decision>>{{"req", Action::Decision::allow},
                                                                              {"req", Action::Decision::deny},
                                                                              {"req", Action::Decision::allowAlways}}));
    // Without an answer closure a click does nothing.
    PermissionCardView silent(makeCard("x", std::nullopt), {}, "/home/u");
    testing::click(silent.buttons()[0]);
}

TEST_F(PermissionCardsTest, ButtonsWrapOnANarrowCardAndFollowThePointer) {
    // The folder is needed for the third button: without it buttons()[2] would be out of range.
    PermissionCardView view(makeCard("x", std::nullopt, {}, {"/srv"}), {}, "/home/u");
    layOut(view, 150);
    EXPECT_GT(view.buttons()[2]->y(), view.buttons()[0]->y());
    CardButton* primary = view.buttons()[0];
    CardButton* other = view.buttons()[1];
    EXPECT_EQ(primary->fillColour(), chatStyle::colour(ChatPalette::amber));
    // At rest a button that is not primary has no fill, so only its alpha counts.
    EXPECT_EQ(other->fillColour().alpha(), 0);
    primary->setHovered(true);
    other->setHovered(true);
    EXPECT_EQ(primary->fillColour(), chatStyle::colour(ChatPalette::amber, 0.88));
    EXPECT_EQ(other->fillColour(), chatStyle::colour(ChatPalette::chipHover));
}

TEST_F(PermissionCardsTest, AnsweredLinesRecordTheOutcome) {
    struct Case {
        Outcome outcome;
        const char* symbol;
        const char* key;
    };
    // Two outcomes share each symbol, so only the text tells allowed from allowedAlways and denied
    // from expired.
    for (const Case& c : {Case{Outcome::allowed, "checkmark.shield", "chat.permission.allowed"},
                          Case{Outcome::allowedAlways, "checkmark.shield", "chat.permission.allowedAlways"},
                          Case{Outcome::denied, "xmark.shield", "chat.permission.denied"},
                          Case{Outcome::expired, "xmark.shield", "chat.permission.expired"}}) {
        // U+202E would reverse the text drawn after it, so it must come out escaped. The command,
        // rule and folder are filled in to show that the line still takes the subject, not the
        // command, and offers no buttons.
        Card card = makeCard("src/a\u202E.txt", "rm -rf /", {{"Bash", "rm:*"}}, {"/x"});
        card.outcome = c.outcome;
        AnsweredLine line(card);
        EXPECT_EQ(line.symbol(), QString::fromUtf8(c.symbol));
        EXPECT_EQ(line.outcomeText(), L10n::text(c.key));
        EXPECT_EQ(line.tool(), QStringLiteral("Bash"));
        EXPECT_EQ(line.subject(), QStringLiteral("src/a\\u{202E}.txt"));  // escaped here too
        EXPECT_TRUE(line.findChildren<CardButton*>().isEmpty());
    }
}

}  // namespace
}  // namespace pirok
