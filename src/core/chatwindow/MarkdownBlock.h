#pragma once
// A reply's Markdown as blocks: paragraphs, headings, lists, fenced code, quotes, tables and
// rules, nested where quotes and list items hold blocks of their own. The grammar is a small
// dialect of Markdown: no indented code, no underlined headings, no lazy continuation of
// quotes, no HTML blocks and no link reference definitions; list items may start at any
// indentation; a table needs a delimiter row with at least one pipe. Anything that meets no
// rule is paragraph text. Inline markup is left in the texts for the renderer.
//
// Lines are read as user-perceived characters (extended grapheme clusters): a space followed
// by a combining mark is not a space. Quotes and lists nest at most `maxNesting` levels deep;
// a quote or list line further down stays paragraph text, markers and all, so that no input
// makes the parser recurse deeper than that. A table takes at most `tablePaddingLimit` empty
// cells to fill short rows up to its header's count; the row that would need more ends the
// table, so that a wide header over many short rows cannot make the result huge.
//
// parse() is a pure function: no state, no failure; it may run on any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pirok {

struct MarkdownBlock;

namespace markdown {

enum class Alignment { leading, center, trailing };

struct Paragraph {
    std::string text;  // the lines, trimmed of spaces and tabs, joined with "\n"
    bool operator==(const Paragraph&) const;
};
struct Heading {
    int level;  // 1 to 6
    std::string text;
    bool operator==(const Heading&) const;
};
struct List {
    bool ordered;
    int start;  // the first marker's number; 1 for bullets
    std::vector<std::vector<MarkdownBlock>> items;
    bool operator==(const List&) const;
};
struct Code {
    std::optional<std::string> language;  // the first word of the info string
    std::string text;
    bool closed;  // false: the input ended before a closing fence
    bool operator==(const Code&) const;
};
struct Quote {
    std::vector<MarkdownBlock> blocks;
    bool operator==(const Quote&) const;
};
struct Table {
    std::vector<std::string> header;
    std::vector<Alignment> alignments;           // one per header cell
    std::vector<std::vector<std::string>> rows;  // each exactly as many cells as the header
    bool operator==(const Table&) const;
};
struct Rule {
    bool operator==(const Rule&) const;
};

}  // namespace markdown

struct MarkdownBlock {
    using Alignment = markdown::Alignment;
    using Paragraph = markdown::Paragraph;
    using Heading = markdown::Heading;
    using List = markdown::List;
    using Code = markdown::Code;
    using Quote = markdown::Quote;
    using Table = markdown::Table;
    using Rule = markdown::Rule;

    static constexpr std::size_t maxNesting = 64;
    static constexpr std::size_t tablePaddingLimit = 65536;

    // Cases in order: paragraph, heading, list, code, quote, table, rule.
    std::variant<Paragraph, Heading, List, Code, Quote, Table, Rule> value;

    static MarkdownBlock paragraph(std::string text);
    static MarkdownBlock heading(int level, std::string text);
    static MarkdownBlock list(bool ordered, int start, std::vector<std::vector<MarkdownBlock>> items);
    static MarkdownBlock code(std::optional<std::string> language, std::string text, bool closed);
    static MarkdownBlock quote(std::vector<MarkdownBlock> blocks);
    static MarkdownBlock table(std::vector<std::string> header, std::vector<Alignment> alignments,
                               std::vector<std::vector<std::string>> rows);
    static MarkdownBlock rule();

    // The reply text as blocks. "\r\n" counts as "\n"; a lone "\r" is an ordinary character.
    static std::vector<MarkdownBlock> parse(std::string_view text);
    // The same, with where each top-level block's first line begins in `text` (byte offsets).
    static std::vector<MarkdownBlock> parse(std::string_view text, std::vector<std::size_t>& starts);
    // What settled() and lengthens() have read of a growing text's last block, kept by whoever
    // grows the text and handed to them again once the text has grown at its end, so that each
    // answer reads only what came since the last one. A new one knows nothing. One kept for
    // another last block (another start in `starts`), or for a longer text than the one asked
    // about, starts again by itself; one kept for a text that was replaced rather than grown
    // must be replaced by a new one.
    struct Tail {
        std::size_t block = std::string_view::npos;  // where the last block begins
        std::size_t read = 0;                        // how far the text has been read
        std::size_t breaks = 0;                      // line breaks read in the block, at most two counted
        // The last line's first character that is no space or tab, once read.
        std::size_t lead = std::string_view::npos;
        bool pipe = false;  // a "|" stands in the block's first line
        // The line above the block: 1 one that is not blank, 0 none or a blank one, -1 not looked at yet.
        int above = -1;
    };

    // Of a text that may still grow at its end, parsed with its `starts`: how many top-level
    // blocks stay as they are whatever is appended. Each block is read from its first line on and
    // looks at most one line past its end, so every block but the last two is settled, and all
    // but the last when that one's first two lines are whole. The text from the start of the
    // first block not settled parses, alone, into the blocks that follow the settled ones.
    // Reads the last block's text that `tail` has not read yet (without one: all of it).
    static std::size_t settled(std::string_view text, const std::vector<std::size_t>& starts, Tail& tail);
    static std::size_t settled(std::string_view text, const std::vector<std::size_t>& starts);
    // Of a text parsed with its `starts`, whose last block is a paragraph: whether `more` at its
    // end only adds itself to that paragraph's text, so that the text with `more` parses as the
    // text did with `more` at the end of its last paragraph. That holds when `more` goes on with
    // the text's last line (it has no line break and ends in no space or tab), the text ends in
    // no space or tab, and that line begins with an ASCII letter: no rule reads such a line as
    // anything but paragraph text, however it goes on, save one. A table takes every line that
    // follows it with a "|" as a row, so a paragraph's first line right under another block
    // (no blank line between) that has a "|", or gets one, is read again. Reads `more`, the last
    // block's text that `tail` has not read yet (without one: all of it) and, once for each last
    // block, the end of the line above it.
    static bool lengthens(std::string_view text, const std::vector<std::size_t>& starts, std::string_view more,
                          Tail& tail);
    static bool lengthens(std::string_view text, const std::vector<std::size_t>& starts, std::string_view more);

    bool operator==(const MarkdownBlock&) const;
};

}  // namespace pirok
