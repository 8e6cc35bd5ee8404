/*
 * Checks how short pieces of Markdown become a QTextDocument in which only inline markup counts.
 * The tests that convert go through `markdownInline::document`, then read the result in two ways:
 * `plain` gives the text a reader sees, while `pieces` and `find` give the character format of a
 * run. Two other tests call the helpers directly: `escapeBlockStarts`, which puts a backslash
 * before markers that would open a block, and `isPlain` with `staysPlain`, which tell whether a
 * text can do without a parse. The tests share no state beyond the fixture, so their order does
 * not matter.
 */
#include "app/chatwindow/MarkdownInline.h"

#include "support/ChatViewTesting.h"

#include <QTextBlock>
#include <QTextFragment>

#include <algorithm>
#include <string>
#include <functional>
#include <vector>

namespace pirok {
namespace {

class MarkdownInlineTest : public testing::ChatViewTest {};

// The base look for the tests here. Later expectations name the same font size and reply colour
// again, so a change here has to be made there too.
markdownInline::Style style() {
    return markdownInline::Style::reply(chatStyle::font(12.5), chatStyle::colour(ChatPalette::reply));
}

// The document's text with line breaks as "\n", and how many blocks it has.
std::string plain(const QTextDocument& doc) {
    // A paragraph break comes out of `toPlainText` as "\n" as well, so this text cannot tell one
    // block with a line break from two blocks. Tests that care compare `blockCount` too.
    QString text = doc.toPlainText();
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text.toStdString();
}

// Holds copies of the text and the format, so a piece stays usable after its document is gone.
struct Piece {
    std::string text;
    QTextCharFormat format;
};

// Walks each block's fragments. A fragment is a run of one character format, so "a *b* c" gives
// three pieces and a text of one format gives a single one. An empty document gives none.
std::vector<Piece> pieces(const QTextDocument& doc) {
    std::vector<Piece> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.isValid()) out.push_back({f.text().toStdString(), f.charFormat()});
        }
    }
    return out;
}

// Matches a whole run, not a part of one, and returns the first such run or null. The pointer
// leads into the caller's list, so it holds only while that list lives.
const Piece* find(const std::vector<Piece>& list, const std::string& text) {
    for (const Piece& r : list) {
        if (r.text == text) return &r;
    }
    return nullptr;
}

// The backslash goes before the character that makes the marker. For a numbered item that is the
// delimiter, not the digit: "1. x" becomes "1\. x", because Markdown does not take a backslash
// before a digit as an escape.
TEST_F(MarkdownInlineTest, EscapesTheLinesMd4cWouldOpenABlockWith) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    // Several cases sit on either side of a limit. Six "#" open a heading and seven do not; a list
    // number may have nine digits, so the ten of "1234567890." stay as they are; "```js" opens a
    // fence, but a backtick later on the line, as in "```a`b` c", rules that out.
    const Case cases[] = {
        {"a\n===", "a\n\\==="},
        {"a\n--", "a\n\\--"},
        {"a\n=", "a\n\\="},
        {"- x", "\\- x"},
        {"* x", "\\* x"},
        {"+ x", "\\+ x"},
        {"-\tx", "\\-\tx"},
        {"-", "\\-"},
        {"    - x", "    \\- x"},
        {"1. x", "1\\. x"},
        {"12) x", "12\\) x"},
        {"1.", "1\\."},
        {"> q", "\\> q"},
        {">q", "\\>q"},
        {"```js", "\\```js"},
        {"~~~", "\\~~~"},
        {"***", "\\***"},
        {"- - -", "\\- - -"},
        {"_ _ _", "\\_ _ _"},
        {"# x", "\\# x"},
        {"###### x", "\\###### x"},
        {"[a]: b", "\\[a]: b"},
        {"[a\\]b]: c", "\\[a\\]b]: c"},
        {"x\n[a]: b\n- y", "x\n\\[a]: b\n\\- y"},
        // left as they are: nothing md4c would open a block with
        {"*emph* and **strong**", "*emph* and **strong**"},
        {"[link](https://example.com)", "[link](https://example.com)"},
        {"[a] b", "[a] b"},
        {"1.5 kg", "1.5 kg"},
        {"1234567890. x", "1234567890. x"},
        {"```a`b` c", "```a`b` c"},
        {"``code``", "``code``"},
        {"#tag", "#tag"},
        {"####### x", "####### x"},
        {"**", "**"},
        {"_a_", "_a_"},
        {"-x", "-x"},
        {"", ""},
        {"plain\ntext", "plain\ntext"},
    };
    for (const Case& c : cases) {
        const markdownInline::Escaped e = markdownInline::escapeBlockStarts(c.text);
        EXPECT_EQ(e.text, c.escaped) << c.text;
        // The offsets count in the escaped text, not in the source. In "x\n[a]: b\n- y" the dash
        // is at 9 in the source, but the first backslash, at 2, has moved it on, so the second
        // backslash stands at 10.
        for (const std::size_t at : e.inserted) EXPECT_EQ(e.text[at], '\\') << c.text;
    }
}

TEST_F(MarkdownInlineTest, BlockMarkersStayText) {
    struct Case {
        const char* text;
        const char* shown;
    };
    // The code span cases matter because Markdown keeps a backslash inside a code span as text.
    // One put before "- b" in "`a\n- b`" would show unless it is taken out again, whereas the
    // backslash the writer typed in "\- kept" is an ordinary escape and vanishes.
    const Case cases[] = {
        {"a\n===", "a\n==="},  // one paragraph, no heading
        {"a\n--", "a\n--"},
        {"- x", "- x"},  // a heading's text or a cell that looks like a list
        {"1. x", "1. x"},
        {"> q", "> q"},
        {"```js", "```js"},
        {"***", "***"},
        {"[a]: b", "[a]: b"},
        {"x\n[a]: b", "x\n[a]: b"},
        {"# x", "# x"},
        {"    indented", "indented"},
        {"a\\\nb", "a\nb"},  // a hard break is a line break
        {"a  \nb", "a\nb"},
        {"&amp; &copy; &#65;", "& \u00A9 A"},
        {"&#x1F600; &bogus; &#0;", "\U0001F600 &bogus; \uFFFD"},
        {"<b>bold?</b> <!-- c -->", "<b>bold?</b> <!-- c -->"},
        {"![the alt text](image.png)", "the alt text"},
        {"`a\n- b`", "a - b"},  // a code span over a line start keeps no inserted backslash
        {"`1\n2. x`", "1 2. x"},
        {"\\- kept \\* escapes", "- kept * escapes"},
        {"", ""},
        {"1) x", "1) x"},
        {"+ x", "+ x"},
        {"=", "="},
        {"spaces around  ", "spaces around"},
        {"a \t tab", "a \t tab"},
        {"see www.example.org", "see www.example.org"},
    };
    for (const Case& c : cases) {
        const auto doc = markdownInline::document(c.text, style());
        EXPECT_EQ(plain(*doc), c.shown) << c.text;
        // Separates a line break from a new paragraph, which `plain` shows alike. It holds for the
        // empty text too, since an empty QTextDocument still has one block.
        EXPECT_EQ(doc->blockCount(), 1) << c.text;
    }
}

TEST_F(MarkdownInlineTest, TextWithoutMarkupTakesTheBaseFormat) {
    const markdownInline::Style base = style();
    for (const char* text : {"row 1", "- x", "12.5 %", "caf\u00E9 \u2014 done"}) {
        const auto doc = markdownInline::document(text, base);
        const std::vector<Piece> all = pieces(*doc);
        // One piece means that no part of the text took a format of its own. It also guards
        // `all[0]` below, as a failed ASSERT leaves the test.
        ASSERT_EQ(all.size(), 1u) << text;
        EXPECT_EQ(all[0].text, text);
        EXPECT_EQ(all[0].format.font().pointSizeF(), base.font.pointSizeF()) << text;
        EXPECT_EQ(all[0].format.font().weight(), base.font.weight()) << text;
        EXPECT_EQ(all[0].format.foreground().color(), base.colour) << text;
        EXPECT_FALSE(all[0].format.isAnchor()) << text;
    }
    // Bare addresses have no markup either, yet they are links.
    for (const char* text : {"go https://example.com now", "mail me@example.org", "see www.example.org"}) {
        // The document is a temporary that ends with this statement; the pieces outlive it because
        // they are copies.
        const std::vector<Piece> all = pieces(*markdownInline::document(text, base));
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const Piece& p) { return p.format.isAnchor(); })) << text;
    }
}

TEST_F(MarkdownInlineTest, StylesEmphasisCodeStrikethroughAndLinks) {
    // Single spaces part the samples, so each one ends up as a run of its own that `find` can
    // match exactly.
    const auto doc = markdownInline::document(
        "*em* **strong** `code` ~~gone~~ [site](https://example.com) <HTTP://x.y> "
        "www.example.org me@example.org",
        style());
    const std::vector<Piece> list = pieces(*doc);
    const Piece* em = find(list, "em");
    ASSERT_TRUE(em);
    EXPECT_TRUE(em->format.fontItalic());
    const Piece* strong = find(list, "strong");
    ASSERT_TRUE(strong);
    EXPECT_GE(strong->format.fontWeight(), QFont::Bold);
    const Piece* code = find(list, "code");
    ASSERT_TRUE(code);
    // `value(0)` gives an empty string when no family is set, so a missing font fails the
    // comparison instead of reading past the end of the list.
    EXPECT_EQ(code->format.fontFamilies().toStringList().value(0), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_DOUBLE_EQ(code->format.fontPointSize(), chatStyle::mono(11.5).pointSizeF());
    EXPECT_EQ(code->format.foreground().color(), chatStyle::colour(ChatPalette::inlineCode));
    EXPECT_EQ(code->format.background().color(), chatStyle::colour(ChatPalette::inlineCodeGround));
    const Piece* gone = find(list, "gone");
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->format.fontStrikeOut());
    const Piece* site = find(list, "site");
    ASSERT_TRUE(site);
    EXPECT_TRUE(site->format.isAnchor());
    EXPECT_EQ(site->format.anchorHref(), QStringLiteral("https://example.com"));
    EXPECT_EQ(site->format.foreground().color(), chatStyle::colour(ChatPalette::link));
    // The first run that is just a space stands between "em" and "strong". It shows that a style
    // ends with its span and the base colour returns.
    const Piece* plainRun = find(list, " ");
    ASSERT_TRUE(plainRun);
    EXPECT_FALSE(plainRun->format.isAnchor());
    EXPECT_EQ(plainRun->format.foreground().color(), chatStyle::colour(ChatPalette::reply));
    // Autolinks, with and without angle brackets.
    ASSERT_TRUE(find(list, "HTTP://x.y"));
    EXPECT_EQ(find(list, "HTTP://x.y")->format.anchorHref(), QStringLiteral("HTTP://x.y"));
    ASSERT_TRUE(find(list, "www.example.org"));
    EXPECT_EQ(find(list, "www.example.org")->format.anchorHref(), QStringLiteral("http://www.example.org"));
    ASSERT_TRUE(find(list, "me@example.org"));
    EXPECT_EQ(find(list, "me@example.org")->format.anchorHref(), QStringLiteral("mailto:me@example.org"));
}

TEST_F(MarkdownInlineTest, CodeInsideStrongAndStrikeKeepsItsOwnFont) {
    const auto doc = markdownInline::document("**bold `c` ~~`s`~~**", style());
    const std::vector<Piece> list = pieces(*doc);
    const Piece* c = find(list, "c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->format.fontWeight(), chatStyle::mono(11.5).weight());  // the code span's font takes over
    const Piece* s = find(list, "s");
    ASSERT_TRUE(s);
    // The strike comes from the outer span and the ground from the code span, so the code format
    // has to be laid over the one around it rather than replace it whole.
    EXPECT_TRUE(s->format.fontStrikeOut());
    EXPECT_EQ(s->format.background().color(), chatStyle::colour(ChatPalette::inlineCodeGround));
}

TEST_F(MarkdownInlineTest, DecodesReferencesInLinkTargets) {
    const auto doc = markdownInline::document("[a](https://x.y/?a=1&amp;b=2)", style());
    const Piece* a = find(pieces(*doc), "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->format.anchorHref(), QStringLiteral("https://x.y/?a=1&b=2"));
}

// Text taken as it stands without a parse must show as the parse would show it: each of these has
// one character that makes it differ.
TEST_F(MarkdownInlineTest, TextWithACharacterThatMayOpenMarkupIsParsed) {
    struct Case {
        std::string text;
        const char* shown;
        std::function<bool(const std::vector<Piece>&)> parsed;  // what the parse made of it
    };
    // Builds a check that the run `text` exists and passes `test`; a missing run counts as a
    // failure. The lambda keeps the bare pointer, which is fine for the string literals given
    // here.
    const auto styled = [](const char* text, std::function<bool(const QTextCharFormat&)> test) {
        return [text, test](const std::vector<Piece>& list) {
            const Piece* p = find(list, text);
            return p && test(p->format);
        };
    };
    // For cases where the shown text is proof enough: "a\-b" can only show as "a-b" if the
    // backslash was read as an escape.
    const auto any = [](const std::vector<Piece>&) { return true; };
    const auto link = [](const std::vector<Piece>& list) {
        return std::any_of(list.begin(), list.end(), [](const Piece& p) { return p.format.isAnchor(); });
    };
    // The text with a NUL is built with its length, 3, since a string made from the bare literal
    // would end after "a".
    const Case cases[] = {
        {"a\\-b", "a-b", any},
        {"a `b` c", "a b c", styled("b", [](const QTextCharFormat& f) { return f.fontFixedPitch(); })},
        {"a _b_ c", "a b c", styled("b", [](const QTextCharFormat& f) { return f.fontItalic(); })},
        {"a ~~b~~ c", "a b c", styled("b", [](const QTextCharFormat& f) { return f.fontStrikeOut(); })},
        {"a\rb", "a\nb", any},
        {std::string("a\0b", 3), "a\uFFFDb", any},
        {"ww www.example.org", "ww www.example.org", link},
    };
    for (const Case& c : cases) {
        const auto doc = markdownInline::document(c.text, style());
        EXPECT_EQ(plain(*doc), c.shown) << c.text;
        EXPECT_EQ(doc->blockCount(), 1) << c.text;
        EXPECT_TRUE(c.parsed(pieces(*doc))) << c.text;
    }
}

// ---- planted-fault checks: raw HTML and indented lines are inline text like any other ----

TEST_F(MarkdownInlineTest, RawHtmlAndIndentedLinesKeepTheirEmphasis) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"<div>*a*", "<div>a"},  // no HTML block: the tag is text, the emphasis still applies
        {"    *a*", "a"},        // no indented code block
        {"\t*a*", "a"},
    };
    for (const Case& c : cases) {
        const auto doc = markdownInline::document(c.text, style());
        EXPECT_EQ(plain(*doc), c.shown) << c.text;
        const std::vector<Piece> list = pieces(*doc);
        // An exact match on "a" needs the emphasis to have split it from "<div>". Had the line
        // been taken as an HTML or code block, the asterisks would still be in the text.
        const Piece* a = find(list, "a");
        ASSERT_TRUE(a) << c.text;
        EXPECT_TRUE(a->format.fontItalic()) << c.text;
    }
}

// A text with "www." in it, its letters in either case and anywhere in it, is not plain: md4c
// may read a link there. Without, or with the letters apart, it is.
TEST_F(MarkdownInlineTest, OnlyATextWithWwwDotInItIsNotPlain) {
    const struct {
        std::string text;
        bool plain;
    } cases[] = {
        {"see www.example.org", false},
        {"see WWW.example.org", false},
        {"see wWw.x", false},
        {"www.", false},
        {"xwww.", false},
        {"ww.w www", true},
        {"w ww.", true},
        {"www", true},
        {"www x", true},
        {"wwwx.", true},
        {"see ww.example.org", true},
        {std::string(4096, 'a') + "Www.x", false},
        {std::string(4096, 'a'), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(markdownInline::isPlain(c.text), c.plain) << c.text.substr(0, 40);
        // "see" is plain and adds nothing at the join, so the answer for the appended text must
        // equal that for the text alone.
        EXPECT_EQ(markdownInline::staysPlain("see", c.text), c.plain) << c.text.substr(0, 40);
    }
    EXPECT_FALSE(markdownInline::staysPlain("a ww", "w.b")) << "where the two meet";
}

}  // namespace
}  // namespace pirok
