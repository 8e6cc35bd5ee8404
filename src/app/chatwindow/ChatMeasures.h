#pragma once
// The sizes of the chat panel's small controls (ChatParts), in points: each written once, named
// for what it measures. Their colours are the palette's (ChatStyle).
namespace pirok::chatMeasures {

// A round button of one symbol (the history row's pin and remove).
namespace iconButton {
inline constexpr int side = 18;
inline constexpr double glyph = 9;
inline constexpr double glyphInset = (side - glyph) / 2;
}  // namespace iconButton

// A text button without a ground until the pointer comes: [symbol] title.
namespace quietButton {
inline constexpr double font = 11;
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
inline constexpr double nameFont = 11;
inline constexpr double corner = 7;
inline constexpr int symbolTag = 10;  // a tag that is a symbol (a folder, a document)
// A tag that is a badge of text: the text padded in a rounded ground.
inline constexpr double badgeFont = 9;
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
inline constexpr double font = 11;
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
inline constexpr double font = 11.5;
inline constexpr int paddingX = 9;
inline constexpr int paddingY = 4;
inline constexpr double edgeInset = 0.5;  // the capsule's line lies inside the chip
}  // namespace suggestionChip

// A row of the history: title over place and age, with pin and remove buttons at its end.
namespace historyRow {
inline constexpr int padding = 6;    // at either end, and between the buttons
inline constexpr int buttonsGap = 4;  // the spacer's least width before the buttons
inline constexpr int lineGap = 1;    // between the title and the line under it
inline constexpr double titleFont = 12;
inline constexpr double lineFont = 10.5;
inline constexpr double corner = 7;
}  // namespace historyRow

}  // namespace pirok::chatMeasures
