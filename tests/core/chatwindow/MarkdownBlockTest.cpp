#include "core/chatwindow/MarkdownBlock.h"

#include "MarkdownPrinter.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace pirok {
namespace {

using Blocks = std::vector<MarkdownBlock>;
using A = MarkdownBlock::Alignment;

MarkdownBlock P(std::string text) { return MarkdownBlock::paragraph(std::move(text)); }
MarkdownBlock H(int level, std::string text) { return MarkdownBlock::heading(level, std::move(text)); }
MarkdownBlock UL(std::vector<Blocks> items) { return MarkdownBlock::list(false, 1, std::move(items)); }
MarkdownBlock OL(int start, std::vector<Blocks> items) { return MarkdownBlock::list(true, start, std::move(items)); }
MarkdownBlock C(std::optional<std::string> language, std::string text, bool closed = true) {
    return MarkdownBlock::code(std::move(language), std::move(text), closed);
}
MarkdownBlock Q(Blocks blocks) { return MarkdownBlock::quote(std::move(blocks)); }
MarkdownBlock T(std::vector<std::string> header, std::vector<A> alignments,
                std::vector<std::vector<std::string>> rows) {
    return MarkdownBlock::table(std::move(header), std::move(alignments), std::move(rows));
}
MarkdownBlock R() { return MarkdownBlock::rule(); }
const std::nullopt_t none = std::nullopt;

struct Case {
    std::string input;
    Blocks expected;
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(describe(MarkdownBlock::parse(c.input)), describe(c.expected)) << "input " << quotedText(c.input);
        EXPECT_EQ(MarkdownBlock::parse(c.input), c.expected) << "input " << quotedText(c.input);
    }
}

// Every example the grammar is written down with.
TEST(MarkdownBlockTest, GivesTheBlocksOfEveryWrittenExample) {
    expectCases({
        // blank input, line ends, trimming
        {"", {}},
        {"\n  \n\t\n", {}},
        {"a\r\nb", {P("a\nb")}},
        {"  a  \n\tb", {P("a\nb")}},
        {"    code", {P("code")}},
        // fences
        {"~~~sh -x\necho\n~~~", {C("sh", "echo")}},
        {"~~~ `js` x\ny\n~~~", {C("`js`", "y")}},
        {"``` a`b\nc", {P("``` a`b\nc")}},
        {"```a\tb\nx\n```", {C("a\tb", "x")}},
        {"~~~\ncode", {C(none, "code", false)}},
        {"~~~\ncode\n", {C(none, "code", false)}},
        {"~~~\ncode\n\n", {C(none, "code\n", false)}},
        {"~~~", {C(none, "", false)}},
        {"~~~~\na\n~~~\nb\n~~~~", {C(none, "a\n~~~\nb")}},
        {"~~~\na\n```\nb\n~~~", {C(none, "a\n```\nb")}},
        {"~~~\n~~~ x\n~~~", {C(none, "~~~ x")}},
        {"  ~~~\n    a\n  ~~~", {C(none, "  a")}},
        {"~~~\n# h\n- x\n\n> q\n   ~~~  ", {C(none, "# h\n- x\n\n> q")}},
        {"```\na\n    ```", {C(none, "a\n    ```", false)}},
        // headings
        {"# Title ##", {H(1, "Title")}},
        {"#", {H(1, "")}},
        {"# C#", {H(1, "C#")}},
        {"# a #b", {H(1, "a #b")}},
        {"### ###", {H(3, "")}},
        {"###### six", {H(6, "six")}},
        {"#Title", {P("#Title")}},
        {"####### x", {P("####### x")}},
        {"    # x", {P("# x")}},
        {"   ## x", {H(2, "x")}},
        // rules
        {"- - -", {R()}},
        {"***", {R()}},
        {"_ _ _", {R()}},
        {"--", {P("--")}},
        {"-*-", {P("-*-")}},
        // quotes
        {"> a\nb", {Q({P("a")}), P("b")}},
        {"> a\n>\n> b", {Q({P("a"), P("b")})}},
        {">a", {Q({P("a")})}},
        {">", {Q({})}},
        {"> a\n\n> b", {Q({P("a")}), Q({P("b")})}},
        {"> > a", {Q({Q({P("a")})})}},
        {"    > a", {P("> a")}},
        // lists
        {"- a\n- b", {UL({{P("a")}, {P("b")}})}},
        {"- a\n\n- b", {UL({{P("a")}, {P("b")}})}},
        {"- a\n* b", {UL({{P("a")}, {P("b")}})}},
        {"3. a\n4. b", {OL(3, {{P("a")}, {P("b")}})}},
        {"3. a\n9) b", {OL(3, {{P("a")}, {P("b")}})}},
        {"1) a", {OL(1, {{P("a")}})}},
        {"007. a", {OL(7, {{P("a")}})}},
        {"- a\n1. b", {UL({{P("a")}}), OL(1, {{P("b")}})}},
        {"1. a\n- b", {OL(1, {{P("a")}}), UL({{P("b")}})}},
        {"- a\n  - b", {UL({{P("a"), UL({{P("b")}})}})}},
        {"- a\nb", {UL({{P("a\nb")}})}},
        {"- a\n\nb", {UL({{P("a")}}), P("b")}},
        {"- a\n\n  b", {UL({{P("a"), P("b")}})}},
        {"- a\n- - -", {UL({{P("a")}}), R()}},
        {"- a\n2. b", {UL({{P("a\n2. b")}})}},
        {"-      x\n  y", {UL({{P("x\ny")}})}},
        {"-\n  a", {UL({{P("a")}})}},
        {"- a\n\n\n", {UL({{P("a")}})}},
        // not markers
        {"1.5 kg", {P("1.5 kg")}},
        {"-x", {P("-x")}},
        {"-\tx", {P("-\tx")}},
        {"1.x", {P("1.x")}},
        {"**bold**", {P("**bold**")}},
        {"1234567890. x", {P("1234567890. x")}},
        {"a\n2. b", {P("a\n2. b")}},
        {"a\n1. b", {P("a"), OL(1, {{P("b")}})}},
        {"a\n- b", {P("a"), UL({{P("b")}})}},
        // tables
        {"| a | b |\n|:-|-:|\n| 1 | 2 | 3 |\n| x |",
         {T({"a", "b"}, {A::leading, A::trailing}, {{"1", "2"}, {"x", ""}})}},
        {"a | b\n--- | ---", {T({"a", "b"}, {A::leading, A::leading}, {})}},
        {"a | b\n:-: | -\n# c | d", {T({"a", "b"}, {A::center, A::leading}, {{"# c", "d"}})}},
        {"a | b\n---", {P("a | b"), R()}},
        {"a | b\n--- | --- | ---", {P("a | b\n--- | --- | ---")}},
        {"text\n| a | b |\n|---|---|", {P("text"), T({"a", "b"}, {A::leading, A::leading}, {})}},
        {"| h | i |\n|---|---|\n| x | c\\|d |", {T({"h", "i"}, {A::leading, A::leading}, {{"x", "c|d"}})}},
        {"| h | i |\n|-|-|\n| `a|b` | x \\* y |", {T({"h", "i"}, {A::leading, A::leading}, {{"`a|b`", "x \\* y"}})}},
        {"| h | i |\n|-|-|\n| a\n|b", {T({"h", "i"}, {A::leading, A::leading}, {{"a", ""}, {"b", ""}})}},
        {"| h |\n|-|\nrow\n| x |", {T({"h"}, {A::leading}, {}), P("row\n| x |")}},
        {"a||\n-|-", {T({"a", ""}, {A::leading, A::leading}, {})}},
        {"a||\n-|-|-", {P("a||\n-|-|-")}},
        {"| a |\n| : |", {P("| a |\n| : |")}},
    });
}

// What readers used to CommonMark would try, with this grammar's answers.
TEST(MarkdownBlockTest, AnswersCommonMarkStyleInputsByItsOwnRules) {
    expectCases({
        // tabs after markers and in fences
        {">\tx", {Q({P("x")})}},
        {"#\tx", {H(1, "x")}},
        {"1.\tx", {P("1.\tx")}},
        {"```\tjs\na\n```", {C("js", "a")}},
        {"\t```\na\n```", {P("```\na"), C(none, "", false)}},
        {"~~~\n\tx\n~~~", {C(none, "\tx")}},
        {" ~~~\n\tx\n~~~", {C(none, "x")}},
        {"-\t- x", {P("-\t- x")}},
        // nested containers
        {"> - a\n>   b", {Q({UL({{P("a\nb")}})})}},
        {"- > a\n  > b", {UL({{Q({P("a\nb")})}})}},
        {"> > a\n> b", {Q({Q({P("a")}), P("b")})}},
        {"- a\n  > q\n  ```\n  x\n  ```", {UL({{P("a"), Q({P("q")}), C(none, "x")}})}},
        {"1. a\n   1. b\n      - c", {OL(1, {{P("a"), OL(1, {{P("b"), UL({{P("c")}})}})}})}},
        // a closed fence keeps its last blank line
        {"```\na\n\n```", {C(none, "a\n")}},
        // only an ordered list starting at 1 breaks into a paragraph
        {"a\n0. b", {P("a\n0. b")}},
        {"a\n2. b", {P("a\n2. b")}},
        {"a\n1. b", {P("a"), OL(1, {{P("b")}})}},
        // unclosed fences
        {"```js\nx", {C("js", "x", false)}},
        {"> ```\n> a\nb", {Q({C(none, "a", false)}), P("b")}},
        {"- ```\n  a", {UL({{C(none, "a", false)}})}},
        // lazy lines
        {"> a\n> b\nc", {Q({P("a\nb")}), P("c")}},
        {"1. a\nb\n- c", {OL(1, {{P("a\nb")}}), UL({{P("c")}})}},
        {"- a\n\nb", {UL({{P("a")}}), P("b")}},
        // pipes in code spans
        {"| `|` | b |\n|-|-|", {T({"`|`", "b"}, {A::leading, A::leading}, {})}},
        {"| \\`|\\` |\n|-|-|", {T({"\\`", "\\`"}, {A::leading, A::leading}, {})}},
        // a lone carriage return is an ordinary character
        {"a\rb", {P("a\rb")}},
        {"a\r", {P("a\r")}},
        {"a\r\r\nb", {P("a\r\nb")}},
        // a combining mark after a space makes a character that is no space
        {"- \u0301x", {P("- \u0301x")}},
        {"> \u0301a", {Q({P(" \u0301a")})}},
        {"# \u0301", {P("# \u0301")}},
        {"a \u0301\nb", {P("a \u0301\nb")}},
        {">\u0301 a", {P(">\u0301 a")}},
        {"--\u0301-", {P("--\u0301-")}},
        // whitespace of other kinds is trimmed where whitespace is, and is no indentation
        {"#\u00A0x\u00A0#", {P("#\u00A0x\u00A0#")}},
        {"# \u00A0x\u2003#", {H(1, "x\u2003#")}},
        {"# x \u3000##", {H(1, "x \u3000##")}},
        {"# x\t##", {H(1, "x")}},
        {"\u00A0- x", {P("\u00A0- x")}},
        // ten-digit markers
        {"1234567890) x", {P("1234567890) x")}},
        {"123456789. x", {OL(123456789, {{P("x")}})}},
    });
}

// Characters are read as such wherever they fall in a long run of ASCII text (which is read
// several bytes at a time): a mark after a space still makes a character that is no space.
TEST(MarkdownBlockTest, AMarkAfterASpaceIsNoSpaceWhereverItFallsAfterASCIIText) {
    for (std::size_t k = 1; k <= 40; ++k) {
        const std::string text = std::string(k, 'a') + "\n- \u0301x";
        EXPECT_EQ(MarkdownBlock::parse(text), std::vector<MarkdownBlock>{P(text)}) << k << " letters before";
    }
}

// A quote nested `levels` deep around `inner`.
MarkdownBlock nestedQuotes(std::size_t levels, Blocks inner) {
    Blocks blocks = std::move(inner);
    for (std::size_t i = 0; i < levels; ++i) blocks = {Q(std::move(blocks))};
    return blocks.front();
}

TEST(MarkdownBlockTest, NestsAtMostSixtyFourLevelsAndKeepsTheRestAsText) {
    EXPECT_EQ(MarkdownBlock::parse(std::string(64, '>') + " a"), Blocks{nestedQuotes(64, {P("a")})});
    EXPECT_EQ(MarkdownBlock::parse(std::string(65, '>') + " a"), Blocks{nestedQuotes(64, {P("> a")})});
    // A paragraph down there takes the quote lines that follow it, markers and all.
    EXPECT_EQ(MarkdownBlock::parse(std::string(65, '>') + " a\n" + std::string(65, '>') + " - b"),
              Blocks{nestedQuotes(64, {P("> a\n> - b")})});

    std::string list;
    for (int i = 0; i < 65; ++i) list += "- ";
    list += "x";
    Blocks expected{P("- x")};
    for (int i = 0; i < 64; ++i) expected = {UL({std::move(expected)})};
    EXPECT_EQ(MarkdownBlock::parse(list), expected);
}

std::size_t depthOf(const Blocks& blocks);
std::size_t depthOf(const MarkdownBlock& block) {
    if (const auto* q = std::get_if<MarkdownBlock::Quote>(&block.value)) return 1 + depthOf(q->blocks);
    if (const auto* l = std::get_if<MarkdownBlock::List>(&block.value)) {
        std::size_t deepest = 0;
        for (const Blocks& item : l->items) deepest = std::max(deepest, depthOf(item));
        return 1 + deepest;
    }
    return 0;
}
std::size_t depthOf(const Blocks& blocks) {
    std::size_t deepest = 0;
    for (const MarkdownBlock& b : blocks) deepest = std::max(deepest, depthOf(b));
    return deepest;
}

const MarkdownBlock& innermost(const Blocks& blocks) {
    const MarkdownBlock* block = &blocks.front();
    for (;;) {
        if (const auto* q = std::get_if<MarkdownBlock::Quote>(&block->value)) {
            block = &q->blocks.front();
        } else if (const auto* l = std::get_if<MarkdownBlock::List>(&block->value)) {
            block = &l->items.front().front();
        } else {
            return *block;
        }
    }
}

// Runs the work on a thread of its own with a small stack, as a deep input would meet it.
void onSmallStack(std::size_t bytes, std::function<void()> work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
}

TEST(MarkdownBlockTest, ReadsAHundredThousandMarkersOnASmallStack) {
    const std::size_t n = 100000;
    Blocks quotes, lists;
    onSmallStack(256 * 1024, [&] {
        quotes = MarkdownBlock::parse(std::string(n, '>'));
        std::string dashes;
        for (std::size_t i = 0; i < n; ++i) dashes += "- ";
        lists = MarkdownBlock::parse(dashes + "x");
    });
    EXPECT_EQ(depthOf(quotes), 64u);
    EXPECT_EQ(innermost(quotes), P(std::string(n - 64, '>')));
    EXPECT_EQ(depthOf(lists), 64u);
    std::string rest;
    for (std::size_t i = 64; i < n; ++i) rest += "- ";
    EXPECT_EQ(innermost(lists), P(rest + "x"));
    onSmallStack(256 * 1024, [&] {
        quotes.clear();
        lists.clear();
    });
}

// A table of 1000 columns with `rows` rows of one cell: each row takes 999 empty cells.
std::string wideTable(std::size_t rows) {
    std::string header = "|", delimiter = "|";
    for (int i = 0; i < 1000; ++i) {
        header += "h|";
        delimiter += "-|";
    }
    std::string table = header + "\n" + delimiter + "\n";
    for (std::size_t i = 0; i < rows; ++i) table += "|a|\n";
    return table;
}
// How many rows of wideTable() the padding takes.
constexpr std::size_t fitting = MarkdownBlock::tablePaddingLimit / 999;

TEST(MarkdownBlockTest, BoundsThePaddingOfShortRowsUnderAWideHeader) {
    const std::string input = wideTable(fitting + 3);
    const Blocks blocks = MarkdownBlock::parse(input);
    ASSERT_EQ(blocks.size(), 2u);
    const auto& table = std::get<MarkdownBlock::Table>(blocks[0].value);
    EXPECT_EQ(table.rows.size(), fitting);
    for (const auto& row : table.rows) EXPECT_EQ(row.size(), 1000u);
    // The rows that no longer fit are text.
    EXPECT_EQ(blocks[1], P("|a|\n|a|\n|a|"));
}

// Walks every block and checks what the renderer counts on.
void expectWellFormed(const Blocks& blocks, std::size_t depth, const std::string& input) {
    ASSERT_LE(depth, MarkdownBlock::maxNesting) << quotedText(input);
    for (const MarkdownBlock& block : blocks) {
        if (const auto* h = std::get_if<MarkdownBlock::Heading>(&block.value)) {
            EXPECT_TRUE(h->level >= 1 && h->level <= 6) << quotedText(input);
        } else if (const auto* t = std::get_if<MarkdownBlock::Table>(&block.value)) {
            EXPECT_EQ(t->header.size(), t->alignments.size()) << quotedText(input);
            for (const auto& row : t->rows) EXPECT_EQ(row.size(), t->header.size()) << quotedText(input);
        } else if (const auto* q = std::get_if<MarkdownBlock::Quote>(&block.value)) {
            expectWellFormed(q->blocks, depth + 1, input);
        } else if (const auto* l = std::get_if<MarkdownBlock::List>(&block.value)) {
            EXPECT_FALSE(l->items.empty()) << quotedText(input);
            for (const Blocks& item : l->items) expectWellFormed(item, depth + 1, input);
        }
    }
}

// Inputs made of the pieces the grammar reacts to, from a generator with a fixed start value,
// bounded in count and in time. Under the sanitizers this finds reads past a line's end.
TEST(MarkdownBlockTest, SurvivesGeneratedInputs) {
    static const std::vector<std::string> pieces{">",
                                                 "> ",
                                                 "-",
                                                 "- ",
                                                 "* ",
                                                 "+ ",
                                                 "1. ",
                                                 "2) ",
                                                 "9999999999. ",
                                                 "#",
                                                 "# ",
                                                 "###### ",
                                                 "```",
                                                 "~~~",
                                                 "`",
                                                 "|",
                                                 "\\|",
                                                 "\\",
                                                 ":-",
                                                 "-:",
                                                 "---",
                                                 "***",
                                                 "_ _ _",
                                                 " ",
                                                 "  ",
                                                 "    ",
                                                 "\t",
                                                 "\n",
                                                 "\n\n",
                                                 "\r",
                                                 "\r\n",
                                                 "a",
                                                 "word",
                                                 "\u0301",
                                                 "\u00A0",
                                                 "\u3000",
                                                 "\xff",
                                                 "\xe2\x80",
                                                 "\U0001F468\u200D\U0001F469",
                                                 "\U0001F1E6\U0001F1E8",
                                                 "\u0600",
                                                 "[a]: b",
                                                 "&amp;"};
    std::mt19937 generator(20240611);  // a fixed start value: every run sees the same inputs
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 60);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int count = 0;
    for (; count < 4000 && std::chrono::steady_clock::now() < deadline; ++count) {
        std::string input;
        const int n = length(generator);
        for (int i = 0; i < n; ++i) input += pieces[piece(generator)];
        const Blocks blocks = MarkdownBlock::parse(input);
        expectWellFormed(blocks, 0, input);
        // Reading twice gives the same; "\r\n" reads as "\n".
        EXPECT_EQ(MarkdownBlock::parse(input), blocks);
        std::string unixEnds;
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (!(input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n')) unixEnds += input[i];
        }
        if (unixEnds.find('\r') == std::string::npos) {
            EXPECT_EQ(MarkdownBlock::parse(unixEnds), blocks);
        }
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(count, 100);
}

// A reply streamed in pieces: at every length, the settled blocks are those of the whole text,
// and the text from the first unsettled block's start parses into the rest.
TEST(MarkdownBlockTest, BlocksSettledInAGrowingTextStayAndTheRestParsesFromTheirEnd) {
    const std::vector<std::string> texts = {
        "intro\n| a | b |\n|---|:-:|\n| 1 | 2 |\n\nafter the table\n",
        "a paragraph\n---\nmore\n***\n# heading\ntext\n",
        "- one\n\n  still one\n- two\nlazy\n\nnot the list\n1. first\n2. second\n",
        "> quoted\n> more\n\n```py\ncode\n\n```\n~~~\nopen fence",
        "line\r\n\r\nnext\r\n| x |\r\n| - |\r\nrow\r\n\r\nend\r",
        "e\xcc\x81t\xc3\xa9\n\n\xcc\x81 mark\n\n## \xf0\x9f\xa7\xaa\ntail",
        // Lines that open a block only until more of them comes.
        "words\n---and more words\n| a |\n|-x|\nlast\n",
    };
    // Every block but the last is settled once the last one's first two lines are whole.
    const struct {
        std::string text;
        std::size_t settled;
    } counts[] = {{"a", 0},
                  {"a\n\nb", 0},
                  {"a\n\nb\nc", 0},
                  {"a\n\nb\nc\n", 1},
                  {"a\n\nb\n\nc", 1},
                  {"a\n\nb\n\nc\nd\ne", 2},
                  {"# a\n```\nb\n\n", 1}};
    for (const auto& c : counts) {
        std::vector<std::size_t> starts;
        MarkdownBlock::parse(c.text, starts);
        EXPECT_EQ(MarkdownBlock::settled(c.text, starts), c.settled) << quotedText(c.text);
    }
    for (const std::string& text : texts) {
        const Blocks whole = MarkdownBlock::parse(text);
        for (std::size_t length = 0; length <= text.size(); ++length) {
            const std::string_view prefix(text.data(), length);
            std::vector<std::size_t> starts;
            const Blocks before = MarkdownBlock::parse(prefix, starts);
            ASSERT_EQ(starts.size(), before.size());
            const std::size_t settled = MarkdownBlock::settled(prefix, starts);
            ASSERT_LE(settled, before.size());
            SCOPED_TRACE("text " + quotedText(text) + " cut at " + std::to_string(length));
            ASSERT_LE(settled, whole.size());
            EXPECT_EQ(Blocks(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(settled)),
                      Blocks(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(settled)));
            const std::size_t from = settled < starts.size() ? starts[settled] : length;
            EXPECT_EQ(MarkdownBlock::parse(std::string_view(text).substr(from)),
                      Blocks(whole.begin() + static_cast<std::ptrdiff_t>(settled), whole.end()));
        }
    }
}

// Text that only goes on with the last paragraph's last line is added to that paragraph; every
// text the shortcut accepts parses whole as the paragraph lengthened, and a line that could
// still become something else is read again.
TEST(MarkdownBlockTest, WhatOnlyLengthensTheLastParagraphIsAddedToItsText) {
    const struct {
        std::string text, more;
        bool lengthens;
    } cases[] = {
        {"abc", "def", true},
        {"# Title\n\nwords here", " and more", true},
        {"first line\nsecond", "line goes on | with a pipe", true},
        {"  indented start", "x", true},
        {"e\xcc\x81t\xc3\xa9 and", " \xcc\x81more", true},
        {"```\ncode", " more", false},  // the last block is no paragraph: not asked
        {"abc", "def\nnext", false},    // a new line may open a block
        {"abc", "def\r", false},
        {"abc ", "def", false},  // the space was trimmed away
        {"abc", "def ", false},
        {"abc\r", "def", false},
        {"abc\n", "def", false},
        {"a\n--", "-", false},         // a rule interrupts the paragraph
        {"a | b\n|-", "-|-|", false},  // a delimiter row makes the lines a table
        {"a\n1", ". b", false},        // an ordered list interrupts it
        {"words\n  -", " item", false},
        {"words\n\xc3\xa9t\xc3\xa9", "s", false},  // only an ASCII letter says it for sure
        // A table takes the line right under it as a row once it has a "|".
        {"a|b\n-|-\nc", "|d", false},
        {"Name | Age\n--- | ---\nAlice", " | 30", false},
        {"a|b\r\n-|-\r\nc", "|d", false},
        {"a|b\n-|-\n\nc", "|d", true},  // a blank line ends the table
        {"a|b\n-|-\n \t\r\nc", "|d", true},
        {"a|b\n-|-\n\nc|", "d", true},
        {"a|b\n-|-\nc|\xcc\x81"
         "d",
         "e", false},                      // a pipe with a mark is no pipe: still read again
        {"a|b\n-|-\n\nc\nd", "|e", true},  // not the paragraph's first line
        {"# Title\nc\nd", "|e", true},
        {"c", "|d", true},  // no block above
        {"", "abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quotedText(c.text) + " + " + quotedText(c.more));
        std::vector<std::size_t> starts;
        Blocks blocks = MarkdownBlock::parse(c.text, starts);
        if (blocks.empty() || !std::holds_alternative<MarkdownBlock::Paragraph>(blocks.back().value)) {
            EXPECT_FALSE(c.lengthens);
            continue;
        }
        ASSERT_EQ(MarkdownBlock::lengthens(c.text, starts, c.more), c.lengthens);
        if (!c.lengthens) continue;
        std::get<MarkdownBlock::Paragraph>(blocks.back().value).text += c.more;
        std::vector<std::size_t> after;
        EXPECT_EQ(MarkdownBlock::parse(c.text + c.more, after), blocks);
        EXPECT_EQ(after, starts);
    }
    // Every cut of texts that end in paragraphs, with every short tail: what is accepted parses so.
    const std::string texts[] = {
        "intro words\n| a | b |\n|---|:-:|\n| 1 | 2 |\n\nafter the table goes on",
        "- item\nlazy words\n\npara one\nline two\n***\nend line",
        "> quoted\nnot quoted words\n1. one\nsome text",
    };
    const std::string tails[] = {"x", "|", "-", " -", ". b", "|-|", "## h", "`", " word"};
    std::size_t accepted = 0;
    for (const std::string& text : texts) {
        for (std::size_t length = 1; length <= text.size(); ++length) {
            const std::string prefix = text.substr(0, length);
            std::vector<std::size_t> starts;
            Blocks blocks = MarkdownBlock::parse(prefix, starts);
            if (blocks.empty() || !std::holds_alternative<MarkdownBlock::Paragraph>(blocks.back().value)) continue;
            for (const std::string& more : tails) {
                if (!MarkdownBlock::lengthens(prefix, starts, more)) continue;
                ++accepted;
                Blocks lengthened = blocks;
                std::get<MarkdownBlock::Paragraph>(lengthened.back().value).text += more;
                ASSERT_EQ(MarkdownBlock::parse(prefix + more), lengthened)
                    << quotedText(prefix) << " + " << quotedText(more);
            }
        }
    }
    EXPECT_GT(accepted, 100u);
}

// The row that would need more padding than the table may take ends the table and is text; with
// more cells it is a row. The cells that come may be no more than the text after its last pipe.
TEST(MarkdownBlockTest, ARowTooShortForTheTablesPaddingIsReadAgainAsItGoesOn) {
    const std::string text = wideTable(fitting);
    // What is left of the padding takes a row of 1000 - left cells or more.
    const std::size_t left = MarkdownBlock::tablePaddingLimit - fitting * 999;
    std::string row;
    for (std::size_t i = 0; i + 1 < 1000 - left; ++i) row += "x|";
    const std::string prefix = text + row;  // one cell short: text under the table
    std::vector<std::size_t> starts;
    const Blocks before = MarkdownBlock::parse(prefix, starts);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<MarkdownBlock::Paragraph>(before.back().value));
    const Blocks after = MarkdownBlock::parse(prefix + "x");
    ASSERT_EQ(after.size(), 1u);  // a row now
    EXPECT_FALSE(MarkdownBlock::lengthens(prefix, starts, "x"));
}

// Every prefix of `text` parsed, with its starts.
struct Prefixes {
    explicit Prefixes(std::string_view text) {
        for (std::size_t length = 0; length <= text.size(); ++length) {
            starts.emplace_back();
            blocks.push_back(MarkdownBlock::parse(text.substr(0, length), starts.back()));
        }
    }
    std::vector<Blocks> blocks;
    std::vector<std::vector<std::size_t>> starts;
};

// For every cut of `text` and every piece that follows it: where lengthens() takes the piece,
// the text up to the piece's end parses as the text before the cut, its last paragraph
// lengthened by the piece, its blocks beginning where they began. Returns how many it took.
std::size_t expectLengthenedAsParsedWhole(const std::string& text) {
    const Prefixes parsed(text);
    std::size_t taken = 0;
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        const Blocks& before = parsed.blocks[cut];
        if (before.empty() || !std::holds_alternative<MarkdownBlock::Paragraph>(before.back().value)) continue;
        const std::string_view prefix = std::string_view(text).substr(0, cut);
        for (std::size_t end = cut + 1; end <= text.size(); ++end) {
            const std::string_view more = std::string_view(text).substr(cut, end - cut);
            if (!MarkdownBlock::lengthens(prefix, parsed.starts[cut], more)) continue;
            ++taken;
            Blocks lengthened = before;
            std::get<MarkdownBlock::Paragraph>(lengthened.back().value).text += more;
            const std::string where = quotedText(std::string(prefix)) + " + " + quotedText(std::string(more));
            EXPECT_EQ(describe(parsed.blocks[end]), describe(lengthened)) << where;
            EXPECT_EQ(parsed.starts[end], parsed.starts[cut]) << where;
            if (::testing::Test::HasFailure()) return taken;
        }
    }
    return taken;
}

// `text` grown as a reply view grows it, from cut to cut: the last paragraph lengthened where
// lengthens() says it only lengthens, else the text parsed again from the first block not
// settled; what was read of the last block is kept from step to step. Each answer is that of a
// reading that starts afresh, and the blocks are at every step those of the text parsed whole.
void expectGrownAsParsedWhole(const std::string& text, const std::vector<std::size_t>& cuts) {
    const std::string_view all(text);
    std::vector<std::size_t> starts;
    Blocks blocks = MarkdownBlock::parse(all.substr(0, cuts.front()), starts);
    MarkdownBlock::Tail tail;
    for (std::size_t k = 1; k < cuts.size(); ++k) {
        const std::string_view before = all.substr(0, cuts[k - 1]),
                               more = all.substr(cuts[k - 1], cuts[k] - cuts[k - 1]);
        SCOPED_TRACE(quotedText(std::string(before)) + " + " + quotedText(std::string(more)));
        const std::size_t settled = MarkdownBlock::settled(before, starts, tail);
        ASSERT_EQ(settled, MarkdownBlock::settled(before, starts));
        auto* last = blocks.empty() ? nullptr : std::get_if<MarkdownBlock::Paragraph>(&blocks.back().value);
        const bool lengthens = last && MarkdownBlock::lengthens(before, starts, more, tail);
        ASSERT_EQ(lengthens, last && MarkdownBlock::lengthens(before, starts, more));
        if (lengthens) {
            last->text += more;
        } else {
            const std::size_t from = settled < starts.size() ? starts[settled] : 0;
            std::vector<std::size_t> tailStarts;
            const Blocks rest = MarkdownBlock::parse(all.substr(from, cuts[k] - from), tailStarts);
            blocks.resize(settled);
            starts.resize(settled);
            for (std::size_t i = 0; i < rest.size(); ++i) {
                blocks.push_back(rest[i]);
                starts.push_back(from + tailStarts[i]);
            }
        }
        std::vector<std::size_t> wholeStarts;
        ASSERT_EQ(describe(blocks), describe(MarkdownBlock::parse(all.substr(0, cuts[k]), wholeStarts)));
        ASSERT_EQ(starts, wholeStarts);
    }
}

// Texts where a line may go on to be read as something else: under a table, a heading, a
// quote, a list, a fence, a rule and an underline, with markup, HTML and characters of more
// than one byte.
const std::vector<std::string>& lengtheningTexts() {
    static const std::vector<std::string> texts = {
        "a|b\n-|-\nc|d",
        "Name | Age\n--- | ---\nAlice | 30\nBob | 41\n",
        "| x | y |\n|:-:|--:|\nrow one | \\| two\n\nafter | the table",
        "a|b\r\n-|-\r\nc|d\r\ne f",
        "# Head\ntext | more\nand a | b\n-|-\n",
        "> quote\nplain | x\n> again\nwords",
        "- item\nlazy | line\n\nplain words | x\n1. one\nnext",
        "```\ncode\n```\nafter | fence\n~~~ x\nopen",
        "words\n---\nunder | rule\n***\nmore",
        "Setext\n===\nand more\n---\nText\n-\nlast line",
        "<div>html</div>\n<b>bold</b> | text\n&amp; so | on",
        "\xc3\xa9t\xc3\xa9 | \xc3\xa7"
        "a\n-|-\nna\xc3\xafve | \xf0\x9f\xa7\xaa\nword\xcc\x81 | x",
        "b|c\n-|-\nd\xcc\x81|e\nf `g|h` i",
    };
    return texts;
}

// The lengthening shortcut, checked against the whole parse at every cut of texts written for
// it: a line that a block before it can still claim is read again.
TEST(MarkdownBlockTest, WhereTextOnlyLengthensTheLastParagraphTheWholeTextParsesSo) {
    std::size_t taken = 0;
    for (const std::string& text : lengtheningTexts()) taken += expectLengthenedAsParsedWhole(text);
    EXPECT_GT(taken, 300u);
    // Grown a byte at a time, and in pieces of a few bytes, keeping what was read.
    for (const std::string& text : lengtheningTexts()) {
        std::vector<std::size_t> bytes, pieces;
        for (std::size_t at = 1; at <= text.size(); ++at) bytes.push_back(at);
        for (std::size_t at = 1, k = 0; at < text.size(); at += 1 + k++ % 5) pieces.push_back(at);
        pieces.push_back(text.size());
        expectGrownAsParsedWhole(text, bytes);
        expectGrownAsParsedWhole(text, pieces);
    }
}

// The same on texts made line by line, from a generator with a fixed start value: whole lines
// of the kinds the block rules read (table rows with and without their outer pipes, delimiter
// rows, list items, quotes, fences, headings, underlines, HTML), or lines made of the pieces
// those rules react to.
TEST(MarkdownBlockTest, WhereGeneratedTextOnlyLengthensTheLastParagraphTheWholeTextParsesSo) {
    static const std::vector<std::string> lines{"a|b",
                                                "| x | y |",
                                                "-|-",
                                                "|:-:|--:|",
                                                "--- | ---",
                                                "Alice",
                                                "Alice | 30",
                                                "c|d",
                                                "- item",
                                                "1. one",
                                                "> quoted",
                                                "```",
                                                "~~~ sh",
                                                "# Title",
                                                "Setext",
                                                "===",
                                                "---",
                                                "***",
                                                "<div>",
                                                "</div>",
                                                "<b>x</b> y",
                                                "\xc3\xa9t\xc3\xa9 | \xc3\xa7"
                                                "a",
                                                "  words",
                                                "",
                                                " \t"};
    static const std::vector<std::string> pieces{"a|b",
                                                 "-|-",
                                                 "|",
                                                 "\\|",
                                                 "Alice",
                                                 " | 30",
                                                 "c",
                                                 "word",
                                                 " ",
                                                 "\t",
                                                 "- ",
                                                 "1. ",
                                                 "> ",
                                                 "```",
                                                 "`",
                                                 "# ",
                                                 "===",
                                                 "---",
                                                 "<b>",
                                                 "&amp;",
                                                 "\xc3\xa9",
                                                 "\xcc\x81",
                                                 "\xf0\x9f\xa7\xaa",
                                                 "\xe3\x80\x80",
                                                 ":",
                                                 "\r"};
    std::mt19937 generator(20261217);  // a fixed start value: every run sees the same texts
    std::uniform_int_distribution<std::size_t> line(0, lines.size() - 1), piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> lineCount(1, 6), pieceCount(0, 4), made(0, 2), step(1, 6);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t taken = 0;
    int count = 0;
    for (; count < 400 && std::chrono::steady_clock::now() < deadline; ++count) {
        std::string text;
        for (int n = lineCount(generator); n > 0; --n) {
            if (made(generator) > 0) {
                text += lines[line(generator)];
            } else {
                for (int k = pieceCount(generator); k > 0; --k) text += pieces[piece(generator)];
            }
            text += "\n";
        }
        // A reply that stops in a line that may yet be a row.
        text += made(generator) > 0 ? "Bob | 41" : "word";
        taken += expectLengthenedAsParsedWhole(text);
        std::vector<std::size_t> cuts;
        for (std::size_t at = 1; at < text.size(); at += static_cast<std::size_t>(step(generator))) cuts.push_back(at);
        cuts.push_back(text.size());
        expectGrownAsParsedWhole(text, cuts);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(count, 100);
    EXPECT_GT(taken, 1000u);
}

}  // namespace
}  // namespace pirok
