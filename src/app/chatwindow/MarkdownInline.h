#pragma once
// The inline Markdown of one block's text (a paragraph, a heading, a table cell) as a text
// document: emphasis, strong emphasis, code spans, strikethrough, links and autolinks, read by
// md4c and built run by run with QTextCursor and QTextCharFormat, never from HTML. Raw HTML stays
// text, images show their alt text and load nothing, line breaks (soft and hard) stay line
// breaks, character references are decoded from the HTML5 table.
//
// md4c reads whole documents, so it would make blocks of a block's lines: a setext underline,
// a list marker, a quote, a fence, a rule, a heading, a link reference definition. Each line that
// would open a block therefore gets a backslash before its marker first (before the "." or ")"
// of a numbered marker); md4c turns the escape back into the marker as text. Inside a code span,
// where md4c keeps backslashes, the inserted ones are dropped again.
#include <QColor>
#include <QFont>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pirok::markdownInline {

struct Style {
    QFont font;
    QColor colour;
    QColor link;
    QFont code;
    QColor codeColour;
    QColor codeGround;
    // Text without markup: the font in the colour. Made by reply(), and when empty from the two.
    QTextCharFormat base;
    // The reply's look at a font and colour: links in the link colour, code spans 11.5
    // monospaced in the inline code colours.
    static Style reply(const QFont& font, const QColor& colour);
    QTextCharFormat baseFormat() const;
};

struct Escaped {
    std::string text;
    std::vector<std::size_t> inserted;  // offsets of the added backslashes in `text`, ascending
};
Escaped escapeBlockStarts(std::string_view text);

// Whether the text reads as it stands, in the base format: then append() inserts it as
// TextView::breakable makes it, and nothing else.
bool isPlain(std::string_view text);
// Whether a text isPlain() accepts is still plain with `more` after it: only `more` and where
// it joins are read.
bool staysPlain(std::string_view plain, std::string_view more);
// Appends the text's inline Markdown at the cursor.
void append(QTextCursor& cursor, std::string_view text, const Style& style);
// A document of one block's text, without margins.
std::unique_ptr<QTextDocument> document(std::string_view text, const Style& style);

}  // namespace pirok::markdownInline
