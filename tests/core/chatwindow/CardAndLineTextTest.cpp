/*
 * Checks the words, colours and buttons that permission cards and transcript lines show, and the
 * decoding of HTML character references. The functions under test turn plain values into display
 * values, so the tests are mostly tables of input and expected output. PermissionCardText::visible
 * is the shared step on the card side: rules and folders pass through its escaping as well. Labels
 * are compared as keys, not as translated text.
 */
#include "core/chatwindow/HTMLEntities.h"
#include "core/chatwindow/PermissionCardText.h"
#include "core/chatwindow/TranscriptLine.h"
#include "core/text/Text.h"

#include <gtest/gtest.h>

namespace pirok {
namespace {

using Card = ChatSession::PermissionCard;
using Outcome = Card::Outcome;

TEST(PermissionCardTextTest, ShowsWhatCouldDisguiseACommand) {
    struct Case {
        std::string given, shown;
    };
    const Case cases[] = {
        {"rm -rf build\nmake\ttest", "rm -rf build\nmake\ttest"},  // line feed and tab stay
        {"echo \x1b[2Jclear", "echo \\x1B[2Jclear"},
        {"a\rb\x7f\x01", "a\\x0Db\\x7F\\x01"},
        {"\u0085next", "\\x85next"},
        {"ls \u202Etxt.exe", "ls \\u{202E}txt.exe"},
        {"a\u200Bb\u200Fc\u2060d\u2064e\u2066f\u2069g\uFEFF",
         "a\\u{200B}b\\u{200F}c\\u{2060}d\\u{2064}e\\u{2066}f\\u{2069}g\\u{FEFF}"},
        {"\u200A\u2065\u2070", "\u200A\u2065\u2070"},  // the neighbours of the ranges stay
        {"caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
        {"bad \xff byte", "bad \uFFFD byte"},
    };
    for (const Case& c : cases) EXPECT_EQ(PermissionCardText::visible(c.given), c.shown) << c.given;
}

TEST(PermissionCardTextTest, JoinsRulesAndShortensFolders) {
    // A rule with no content and one with empty content both show the bare tool name, without
    // brackets.
    const std::vector<PermissionHook::Rule> rules{
        {"Bash", "npm test"}, {"Read", std::nullopt}, {"Edit", ""}, {"Bash", "x\u202Ey"}};
    EXPECT_EQ(PermissionCardText::rules(rules), "Bash(npm test)  Read  Edit  Bash(x\\u{202E}y)");
    EXPECT_EQ(PermissionCardText::rules({}), "");
    EXPECT_EQ(PermissionCardText::folder("/home/u/proj", "/home/u"), "~/proj");
    // A slash at the end of the home is ignored, and the home itself becomes "~" alone.
    EXPECT_EQ(PermissionCardText::folder("/home/u", "/home/u/"), "~");
    // "/home/user2" starts with the letters of "/home/u", so a match must end at a slash or at the
    // end of the path.
    EXPECT_EQ(PermissionCardText::folder("/home/user2/x", "/home/u"), "/home/user2/x");
    EXPECT_EQ(PermissionCardText::folder("/tmp/x", "/home/u"), "/tmp/x");
    EXPECT_EQ(PermissionCardText::folder("/tmp/x", "/"), "/tmp/x");
    // The part that remains after shortening is still escaped.
    EXPECT_EQ(PermissionCardText::folder("/home/u/\x1b", "/home/u"), "~/\\x1B");
}

TEST(PermissionCardTextTest, OffersTwoOrThreeButtons) {
    using B = PermissionCardText::Button;
    using D = Action::Decision;
    Card card;
    const std::vector<B> two{{"chat.permission.allow", true, D::allow}, {"chat.permission.deny", false, D::deny}};
    EXPECT_EQ(PermissionCardText::buttons(card), two);
    // Suggested rules add a third button, after the two that are there for a bare card.
    card.rules = {{"Bash", "ls"}};
    std::vector<B> three = two;
    three.push_back({"chat.permission.always", false, D::allowAlways});
    EXPECT_EQ(PermissionCardText::buttons(card), three);
    // Once folders are involved the third button changes its label, but its decision stays
    // allowAlways.
    card.directories = {"/x"};
    three.back().key = "chat.permission.access";
    EXPECT_EQ(PermissionCardText::buttons(card), three);
    // Folders alone are enough for the third button.
    card.rules.clear();
    EXPECT_EQ(PermissionCardText::buttons(card), three);
}

TEST(PermissionCardTextTest, DrawsEachOutcome) {
    using Answered = PermissionCardText::Answered;
    // The two allowed outcomes differ in their label alone, and so do denied and expired below.
    EXPECT_EQ(PermissionCardText::answered(Outcome::allowed),
              (Answered{"checkmark.shield", ChatPalette::amber.at(0.8), "chat.permission.allowed",
                        ChatPalette::placeholder}));
    EXPECT_EQ(PermissionCardText::answered(Outcome::allowedAlways),
              (Answered{"checkmark.shield", ChatPalette::amber.at(0.8), "chat.permission.allowedAlways",
                        ChatPalette::placeholder}));
    EXPECT_EQ(PermissionCardText::answered(Outcome::denied),
              (Answered{"xmark.shield", ChatPalette::faint, "chat.permission.denied", ChatPalette::faint}));
    EXPECT_EQ(PermissionCardText::answered(Outcome::expired),
              (Answered{"xmark.shield", ChatPalette::faint, "chat.permission.expired", ChatPalette::faint}));
}

TEST(TranscriptLineTest, NamesAttachmentsAgainstTheFolder) {
    // "./" stands for the chat's folder and shows that folder's last name; other paths show their
    // own last name.
    EXPECT_EQ(TranscriptLine::attachmentNames({"./", "notes/plan.md", "/tmp/a.png"}, "/Users/u/proj"),
              "proj \u00B7 plan.md \u00B7 a.png");
    // With no folder known there is no name to put in place of "./".
    EXPECT_EQ(TranscriptLine::attachmentNames({"./"}, std::nullopt), "./");
    // The root has no last name, so it shows as "/", while "d/" loses its slash.
    EXPECT_EQ(TranscriptLine::attachmentNames({"./", "d/"}, "/"), "/ \u00B7 d");
    EXPECT_EQ(TranscriptLine::attachmentNames({}, "/x"), "");
}

TEST(TranscriptLineTest, ToolStatusNameColourAndRetry) {
    using St = TranscriptLine::Status;
    // The optional has three states: no value yet means running, true means failed, false means
    // done.
    EXPECT_EQ(TranscriptLine::toolStatus(std::nullopt), (St{"chat.tool.running", ChatPalette::faint}));
    EXPECT_EQ(TranscriptLine::toolStatus(true), (St{"chat.tool.failed", ChatPalette::failure}));
    EXPECT_EQ(TranscriptLine::toolStatus(false), (St{"chat.tool.done", ChatPalette::done}));
    // A failure decides the colour whatever the second flag says.
    EXPECT_EQ(TranscriptLine::toolNameColour(true, false), ChatPalette::failure);
    EXPECT_EQ(TranscriptLine::toolNameColour(true, true), ChatPalette::failure);
    EXPECT_EQ(TranscriptLine::toolNameColour(false, true), ChatPalette::chipText);
    EXPECT_EQ(TranscriptLine::toolNameColour(std::nullopt, false), ChatPalette::placeholder);

    ChatSession::NotDone line{std::nullopt, "Bash", std::nullopt, PermissionMode::auto_, "classifier"};
    EXPECT_EQ(TranscriptLine::notDoneKey(line), "chat.notDone.auto");
    EXPECT_TRUE(TranscriptLine::offersRetry(line, true));
    EXPECT_FALSE(TranscriptLine::offersRetry(line, false));
    // Each pair breaks one condition: another mode, another reason, or no reason. The special
    // label and the retry offer need auto mode and the reason "classifier" together.
    for (auto [mode, reason] : {std::pair{PermissionMode::acceptEdits, std::optional<std::string>("classifier")},
                                std::pair{PermissionMode::auto_, std::optional<std::string>("rule")},
                                std::pair{PermissionMode::auto_, std::optional<std::string>()}}) {
        line.mode = mode;
        line.reason = reason;
        EXPECT_EQ(TranscriptLine::notDoneKey(line), "chat.notDone");
        EXPECT_FALSE(TranscriptLine::offersRetry(line, true));
    }
}

TEST(HTMLEntitiesTest, DecodesNamesAndNumbers) {
    struct Case {
        const char* reference;
        std::optional<std::string> text;
    };
    // Numbers that are no valid character, namely zero, surrogates and those above 0x10FFFF, give
    // U+FFFD. Length is a separate limit: seven decimal digits are still read, and 1234567 is too
    // large, so it gives U+FFFD, but eight decimal or seven hex digits are no reference at all.
    // Names need their semicolon, and one name may stand for two characters.
    const Case cases[] = {
        {"&amp;", "&"},
        {"&copy;", "\u00A9"},
        {"&#65;", "A"},
        {"&#x41;", "A"},
        {"&#X1F600;", "\U0001F600"},
        {"&AElig;", "\u00C6"},
        {"&zwnj;", "\u200C"},
        {"&NotEqualTilde;", "\u2242\u0338"},
        {"&#0;", "\uFFFD"},
        {"&#xD800;", "\uFFFD"},
        {"&#x110000;", "\uFFFD"},
        {"&#1234567;", "\uFFFD"},
        {"&bogus;", std::nullopt},
        {"&AMP", std::nullopt},
        {"&#;", std::nullopt},
        {"&#x;", std::nullopt},
        {"&#12345678;", std::nullopt},
        {"&#x1234567;", std::nullopt},
        {"&#1a;", std::nullopt},
        {"&;", std::nullopt},
        {"amp;", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(htmlEntities::decode(c.reference), c.text) << c.reference;
    // The few names above would pass with a tiny table, so the count shows that a large one is
    // there.
    EXPECT_GT(htmlEntities::namedCount(), 2000u);
}

// ---- planted-fault checks: each end of the escaped ranges, and a root home ----

TEST(PermissionCardTextRangesTest, EachEndOfTheEscapedRangesAndTheirNeighbours) {
    struct Case {
        char32_t c;
        const char* shown;  // none: the character stays as it is
    };
    // Each escaped range is tried at its first and last character and just outside, for example
    // 0x2060 and 0x2064 against 0x205F and 0x2065. A limit moved by one would therefore fail here.
    const Case cases[] = {
        {0x00, "\\x00"},       {0x1F, "\\x1F"},       {0x20, nullptr},       {0x7E, nullptr},
        {0x7F, "\\x7F"},       {0x80, "\\x80"},       {0x9F, "\\x9F"},       {0xA0, nullptr},
        {0x200A, nullptr},     {0x200B, "\\u{200B}"}, {0x200F, "\\u{200F}"}, {0x2010, nullptr},
        {0x2029, nullptr},     {0x202A, "\\u{202A}"}, {0x202E, "\\u{202E}"}, {0x202F, nullptr},
        {0x205F, nullptr},     {0x2060, "\\u{2060}"}, {0x2064, "\\u{2064}"}, {0x2065, nullptr},
        {0x2066, "\\u{2066}"}, {0x2069, "\\u{2069}"}, {0x206A, nullptr},     {0xFEFE, nullptr},
        {0xFEFF, "\\u{FEFF}"}, {0xFF00, nullptr},
    };
    for (const Case& k : cases) {
        std::string given;
        text::appendUTF8(given, k.c);
        // The letters on both sides show that nothing next to the character is swallowed.
        // std::string keeps its length, so this also works for the zero character.
        const std::string in = "a" + given + "b";
        const std::string expected = "a" + (k.shown ? std::string(k.shown) : given) + "b";
        EXPECT_EQ(PermissionCardText::visible(in), expected) << std::hex << static_cast<unsigned>(k.c);
    }
}

TEST(PermissionCardTextRangesTest, ARootOrEmptyHomeShortensNoFolder) {
    // A home made of slashes or of nothing is a prefix of each absolute path, so plain prefix
    // matching would turn "/x" into "~/x".
    EXPECT_EQ(PermissionCardText::folder("/", "/"), "/");
    EXPECT_EQ(PermissionCardText::folder("/", "//"), "/");
    EXPECT_EQ(PermissionCardText::folder("/x", ""), "/x");
}

}  // namespace
}  // namespace pirok
