#pragma once
// The chat window's sizes, in points: its type sizes, its small controls' (ChatParts) and its
// views' paddings and spacings, each written once and named for what it measures, and the
// opacities at which a view draws a palette colour. The colours are the palette's (ChatStyle).
#include "core/chatwindow/BalloonShape.h"

namespace pirok::chatMeasures {

// The type sizes: every text of the window is set at one of these.
namespace type {
inline constexpr double badge = 9;       // a file chip's text badge
inline constexpr double header = 9.5;    // a list's upper-case header
inline constexpr double caption = 10;    // a code block's language; the symbol before a card's title or a line
inline constexpr double small = 10.5;    // secondary lines: a history row's place, the copy button, attachments
inline constexpr double label = 11;      // controls and their labels, tool lines, file names, the footer
inline constexpr double body = 11.5;     // the reply's code and tables, a card's text, notes, suggestions
inline constexpr double title = 12;      // a history row's title, a card's, the working line
inline constexpr double message = 12.5;  // running text: messages and the reply's paragraphs
inline constexpr double field = 13;      // the message field
// The reply's headings of level 1 and 2; below them a heading is set at `message`.
inline constexpr double heading1 = 15;
inline constexpr double heading2 = 13.5;
}  // namespace type

// The focus ring's corners on a control that has no rounder shape of its own.
inline constexpr double focusCorner = 5;
// What a list that scrolls keeps in sight around the control that takes the focus.
inline constexpr int focusMargin = 6;

// A round button of one symbol (the history row's pin and remove).
namespace iconButton {
inline constexpr int side = 18;
inline constexpr double glyph = 9;
inline constexpr double glyphInset = (side - glyph) / 2;
}  // namespace iconButton

// A text button without a ground until the pointer comes: [symbol] title.
namespace quietButton {
inline constexpr double font = type::label;
inline constexpr int padding = 5;  // before and after the content
inline constexpr int top = 2;      // above the text; as much again below it
inline constexpr double glyph = 9;
inline constexpr int glyphGap = 3;  // between the symbol and the title
inline constexpr double corner = 5;
}  // namespace quietButton

// The round button that stops a running turn: a rounded square in a circle.
namespace stopButton {
inline constexpr int side = iconButton::side;
inline constexpr double edgeInset = 0.5;  // the circle's line lies inside the side
inline constexpr double square = 7;
inline constexpr double squareCorner = 2;
inline constexpr double squareInset = (side - square) / 2;
// Once asked to stop: the circle's line and the square fade to these.
inline constexpr double stoppingEdgeOpacity = 0.5;
inline constexpr double stoppingSquareOpacity = 0.6;
}  // namespace stopButton

// An attachment's chip: [tag] name (remove), in a rounded panel.
namespace fileChip {
inline constexpr int padding = 6;   // before the tag, and between the tag, the name and the remove button
inline constexpr int trailing = 4;  // after the remove button
inline constexpr int vertical = 4;  // above and below the content
inline constexpr int nameMaxWidth = 170;
inline constexpr double corner = 7;
inline constexpr int symbolTag = 10;  // a tag that is a symbol (a folder, a document)
// A tag that is a badge of text: the text padded in a rounded ground.
inline constexpr double badgeFont = type::badge;
inline constexpr int badgePaddingX = 4;
inline constexpr int badgePaddingY = 2;
inline constexpr double badgeCorner = 3;
// The round remove button and its cross.
inline constexpr int removeSide = 14;
inline constexpr double removeGlyph = 8;
inline constexpr double removeGlyphInset = (removeSide - removeGlyph) / 2;
// Everything across the chip but the tag and the name.
inline constexpr int chrome = padding + padding + padding + removeSide + trailing;
}  // namespace fileChip

// The footer's folder label: (folder) name, trailing-aligned, and the mode label: mode (chevrons).
namespace footerLabel {
inline constexpr double font = type::label;
inline constexpr int folderMaxWidth = 130;
inline constexpr double folderGlyph = 9.5;
inline constexpr double glyphGap = 4;  // between the folder symbol and its name
inline constexpr double modeGlyph = 7;
inline constexpr double modeGap = 2;  // between the mode and its chevrons
// The chevrons' opacity at rest; the pointer brings them to full.
inline constexpr double chevronRestOpacity = 0.6;
}  // namespace footerLabel

// A suggestion: its title in an outlined capsule.
namespace suggestionChip {
inline constexpr double font = type::body;
inline constexpr int paddingX = 9;
inline constexpr int paddingY = 4;
inline constexpr double edgeInset = 0.5;  // the capsule's line lies inside the chip
}  // namespace suggestionChip

// A row of the history: title over place and age, with pin and remove buttons at its end.
namespace historyRow {
inline constexpr int padding = 6;     // at either end, and between the buttons
inline constexpr int buttonsGap = 4;  // the spacer's least width before the buttons
inline constexpr int lineGap = 1;     // between the title and the line under it
inline constexpr double titleFont = type::title;
inline constexpr double lineFont = type::small;
inline constexpr double corner = 7;
}  // namespace historyRow

// The balloon: its content padded `padding` around and the tail's depth more on the tail's side.
namespace balloon {
inline constexpr int padding = 12;
inline constexpr int tailDepth = static_cast<int>(BalloonShape::chat(false).tailDepth);  // the core's
inline constexpr int acrossPadding = padding + padding + tailDepth;  // the content's width is the balloon's less this
inline constexpr int downPadding = padding + padding;                // and its height less this
inline constexpr double edgeInset = 0.75;                            // the outline's line lies inside the balloon
inline constexpr double dropEdgeWidth = 0.5;  // the border's line widens by this under the drop highlight
inline constexpr int partGap = 10;            // between the balloon's parts, top to bottom
}  // namespace balloon

// The shadow under the balloon where windows are blended: black at `opacity`, blurred by
// `radius`, `drop` down. It is blurred at `scale` of the drawn size and scaled up, as the bar's is.
namespace balloonShadow {
inline constexpr double radius = 16;
inline constexpr double drop = 8;
inline constexpr double scale = 0.25;
inline constexpr double opacity = 0.35;
}  // namespace balloonShadow

// A header over a list: small and spaced.
namespace listHeader {
inline constexpr double font = type::header;
inline constexpr double letterSpacing = 0.7;
}  // namespace listHeader

// The notice while claude is missing: its symbol and text at the message's size.
namespace missingNotice {
inline constexpr int gap = 8;       // between the symbol and the text
inline constexpr int vertical = 2;  // above and below it
}  // namespace missingNotice

// The transcript: its lines, and the working line after them.
namespace transcript {
inline constexpr int lineGap = 8;  // between two lines, and before the working line
// A line that has the user's message: the bubble at the trailing edge, the attachments' names under it.
inline constexpr int bubbleInset = 40;  // the bubble never comes closer to the leading edge
inline constexpr int bubblePaddingX = 9;
inline constexpr int bubblePaddingY = 6;
inline constexpr double bubbleCorner = 10;
inline constexpr double bubbleTailCorner = 3;  // the corner toward the trailing bottom
inline constexpr int attachmentsGap = 4;       // between the bubble and the attachments' names
// A tool's line: disclosure mark, name and subject; opened, its details indented under it.
inline constexpr int toolSpacing = 6;  // between the mark, the name and the subject
inline constexpr double disclosureOpacity = 0.7;
inline constexpr double disclosureTurn = 90;  // degrees the mark turns as the details open
inline constexpr int detailsIndent = 14;
inline constexpr int detailsGap = 4;  // between the row and the details
inline constexpr int detailLineGap = 3;
// A tool that was not done: its symbol, reason and subject, dimmed, and the retry link.
inline constexpr int notDoneSpacing = 6;
inline constexpr double notDoneSymbolOpacity = 0.6;
inline constexpr double notDoneTextOpacity = 0.7;
inline constexpr double retryRestOpacity = 0.75;
}  // namespace transcript

// The made files' box: a header and a row per file, in a rounded panel.
namespace filesBox {
inline constexpr int paddingX = 8;
inline constexpr int paddingY = 7;
inline constexpr double corner = 9;
inline constexpr int rowGap = 3;      // between the rows
inline constexpr int rowSpacing = 6;  // between a row's symbol, name and buttons
}  // namespace filesBox

// The field's box: the message field, then the stop button or the return hint.
namespace fieldBox {
inline constexpr int paddingX = 10;
inline constexpr int paddingY = 8;
inline constexpr double corner = 10;
inline constexpr int trailingGap = 8;  // between the field and what follows it
inline constexpr int idealWidth = 200;
inline constexpr double selectionOpacity = 0.5;  // the selection's ground: the drop edge's colour at this
}  // namespace fieldBox

// The attachment chips' and the suggestions' flows, and how a chip comes and goes.
namespace chipFlow {
inline constexpr int spacing = 6;
inline constexpr double entranceScale = 0.92;  // a chip grows from this of its size about its middle
}  // namespace chipFlow

// The history: its header, note, rows and clear button.
namespace history {
inline constexpr int gap = 4;     // between its parts
inline constexpr int indent = 2;  // of the header and the note
}  // namespace history

// The footer: the hint or the new chat's button, and the folder and mode in the corner.
namespace footer {
inline constexpr int leadGap = 8;    // the least room between the lead and the corner on one line
inline constexpr int lineGap = 6;    // between the lead and the corner on two lines
inline constexpr int cornerGap = 5;  // between the folder, the separator and the mode
inline constexpr double separatorOpacity = 0.7;
}  // namespace footer

// A wheel's turn without pixel deltas scrolls a box one point per this many eighths of a degree.
inline constexpr int wheelAnglePerPoint = 4;

// A permission card: header, details and answer buttons in an amber panel.
namespace permissionCard {
inline constexpr int paddingX = 10;
inline constexpr int paddingY = 9;
inline constexpr double corner = 10;
inline constexpr int partGap = 8;             // between the header, the details and the buttons
inline constexpr int headerSpacing = 6;       // between the header's symbol and its title
inline constexpr int detailGap = 4;           // between the details' lines
inline constexpr int buttonGap = 6;           // between the buttons
inline constexpr int commandMaxHeight = 112;  // a longer command scrolls
inline constexpr int subjectMaxLines = 3;
inline constexpr double secondaryOpacity = 0.8;  // the folders and rules under the tool
// The card comes in scaled from `entranceScale` about the middle of its top edge, and faded.
inline constexpr double entranceScale = 0.98;
// A button: its title padded in a rounded panel; the primary one dims a little under the pointer.
inline constexpr int buttonPaddingX = 9;
inline constexpr int buttonPaddingY = 5;
inline constexpr double buttonCorner = 7;
inline constexpr double primaryHoverDim = 0.12;
// The scroll indicator of a long command.
inline constexpr double thumbMin = 12;
inline constexpr double thumbWidth = 3;
inline constexpr double thumbInset = 4;  // from the trailing edge to the thumb's leading side
inline constexpr double thumbOpacity = 0.45;
}  // namespace permissionCard

// The line left by an answered card: [symbol] outcome tool subject.
namespace answeredLine {
inline constexpr double symbol = type::label;
inline constexpr int spacing = 6;
inline constexpr double subjectOpacity = 0.8;
}  // namespace answeredLine

// A code block: a header with its language and the copy button over the code, in a dark panel.
namespace codeBlock {
inline constexpr double corner = 8;
inline constexpr int headerTrailing = 4;    // after the copy button
inline constexpr int languageGap = 6;       // the least room between the language and the copy button
inline constexpr double lineSpacing = 1.5;  // more between the code's lines
// The copy button: [symbol] label, its ground only under the pointer.
inline constexpr double copyGlyph = 8.5;
inline constexpr int copyPadding = 6;  // before the symbol and after the label
inline constexpr int copyGap = 3;      // between the symbol and the label
inline constexpr int copyPaddingY = 3;
inline constexpr double copyCorner = 5;
}  // namespace codeBlock

// A table: its cells in a panel drawn as a code block's.
namespace table {
inline constexpr double corner = codeBlock::corner;
}  // namespace table

// A symbol stands on the baseline this far down its size, reaching a little below it as text does.
inline constexpr double glyphBaseline = 0.88;

}  // namespace pirok::chatMeasures
