/*
 * Turns parsed Markdown blocks into a one-line notation for test failure output. Each block
 * becomes a short tag followed by its contents, and text inside it goes through quotedText. Lists
 * and quotes recurse through the two describe overloads, so nesting appears as nested brackets.
 * PrintTo is the hook that GoogleTest looks up to print a block.
 */
#pragma once
// Blocks written out compactly, so that a failed comparison shows what was parsed.
#include "core/chatwindow/MarkdownBlock.h"

#include <ostream>
#include <string>
#include <vector>

namespace pirok {

// Control characters become visible escapes, so a, newline, b prints as "a\nb" on a single line.
inline std::string quotedText(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Declared early because the visitor below calls it for the blocks nested in a quote.
std::string describe(const std::vector<MarkdownBlock>& blocks);

inline std::string describe(const MarkdownBlock& block) {
    // There is no catch-all overload, so a new alternative in the variant fails to compile until
    // it is handled here.
    struct Visitor {
        std::string operator()(const MarkdownBlock::Paragraph& p) const { return "P(" + quotedText(p.text) + ")"; }
        std::string operator()(const MarkdownBlock::Heading& h) const {
            return "H" + std::to_string(h.level) + "(" + quotedText(h.text) + ")";
        }
        std::string operator()(const MarkdownBlock::List& l) const {
            std::string out = std::string(l.ordered ? "OL" : "UL") + std::to_string(l.start) + "(";
            for (std::size_t i = 0; i < l.items.size(); ++i) out += (i ? ", " : "") + describe(l.items[i]);
            return out + ")";
        }
        // A bare - means no language was set, while an empty one prints as "". An unclosed block
        // reads C("cpp", "x", open).
        std::string operator()(const MarkdownBlock::Code& c) const {
            return "C(" + (c.language ? quotedText(*c.language) : std::string("-")) + ", " + quotedText(c.text) +
                   (c.closed ? "" : ", open") + ")";
        }
        std::string operator()(const MarkdownBlock::Quote& q) const { return "Q" + describe(q.blocks); }
        // Two columns and one row give T(["A":l "B":c] ["1" "2"]).
        std::string operator()(const MarkdownBlock::Table& t) const {
            std::string out = "T([";
            for (std::size_t i = 0; i < t.header.size(); ++i) {
                // Indexed by header column, so alignments needs at least as many entries as
                // header.
                const char a = t.alignments[i] == MarkdownBlock::Alignment::leading  ? 'l'
                               : t.alignments[i] == MarkdownBlock::Alignment::center ? 'c'
                                                                                     : 't';
                out += (i ? " " : "") + quotedText(t.header[i]) + ":" + a;
            }
            out += "]";
            for (const auto& row : t.rows) {
                out += " [";
                // Uses the row's own length, so a row shorter or longer than the header shows as
                // it is.
                for (std::size_t i = 0; i < row.size(); ++i) out += (i ? " " : "") + quotedText(row[i]);
                out += "]";
            }
            return out + ")";
        }
        std::string operator()(const MarkdownBlock::Rule&) const { return "R"; }
    };
    return std::visit(Visitor{}, block.value);
}

inline std::string describe(const std::vector<MarkdownBlock>& blocks) {
    std::string out = "[";
    for (std::size_t i = 0; i < blocks.size(); ++i) out += (i ? ", " : "") + describe(blocks[i]);
    return out + "]";
}

inline void PrintTo(const MarkdownBlock& block, std::ostream* os) { *os << describe(block); }

}  // namespace pirok
