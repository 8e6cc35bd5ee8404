#pragma once
// Unicode text helpers shared by the whole core. Text is UTF-8 in std::string everywhere.
//  - ordering and equality after canonical composition (NFC), code point by code point;
//  - counting and cutting by user-perceived characters (extended grapheme clusters);
//  - the two blank sets: whitespace (tab and the space separators, no line breaks) and
//    whitespace-and-newlines (adds LF, VT, FF, CR, NEL, LS, PS);
//  - splitting at every line break character, CR LF counting as one.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pirok::text {

// The text in canonical composition. Text that is not valid UTF-8 is returned as it stands.
std::string nfc(std::string_view s);

// Code point order after NFC; a text sorts before every longer text that begins with it.
std::strong_ordering compare(std::string_view a, std::string_view b);
bool less(std::string_view a, std::string_view b);
// Canonical equivalence.
bool equivalent(std::string_view a, std::string_view b);

// Reorders the items so that place i holds what was at order[i] (`order` a permutation of the
// places), in place: each item moves once along its cycle, and no second vector is made.
template <class T>
void permuteInPlace(std::vector<T>& items, std::vector<std::size_t> order) {
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        T held = std::move(items[start]);
        std::size_t at = start;
        while (order[at] != start) {
            const std::size_t from = order[at];
            items[at] = std::move(items[from]);
            order[at] = at;
            at = from;
        }
        items[at] = std::move(held);
        order[at] = at;
    }
}

// Sorts the items in the order of `compare` on a text of each (`textOf(item)`), composing every
// text once rather than at each comparison; items whose texts are equivalent keep their order.
template <class T, class TextOf>
void stableSortByComposed(std::vector<T>& items, TextOf textOf) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(nfc(textOf(items[i])), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].second;
    permuteInPlace(items, std::move(order));
}

// Number of extended grapheme clusters.
std::size_t length(std::string_view s);
// The first `count` grapheme clusters.
std::string prefix(std::string_view s, std::size_t count);
// The text unchanged when it has at most `limit` grapheme clusters; otherwise its first `limit`
// clusters, trailing whitespace trimmed, followed by "…".
std::string shortened(std::string_view s, std::size_t limit);
// The same without trimming: the first `limit` clusters followed by "…" when there are more.
// Counting stops after the limit, so a long text costs only its first clusters.
std::string clipped(std::string_view s, std::size_t limit);

inline constexpr std::string_view ellipsis = "\u2026";

// `text`, which `longer` begins with, reads as `longer`: what follows is appended, into room for
// as much again when there is not enough, so that a text that keeps growing (a streamed reply)
// is copied only in what it gains and into new memory only now and then.
void growTo(std::string& text, std::string_view longer);

bool isWhitespace(char32_t c);  // tab and Unicode space separators (Zs)
bool isNewline(char32_t c);     // LF VT FF CR NEL LS PS
bool isWhitespaceOrNewline(char32_t c);

std::string trimWhitespace(std::string_view s);
std::string trimWhitespaceAndNewlines(std::string_view s);
std::string trimTrailingWhitespace(std::string_view s);
// True when every character is whitespace or a line break (also for the empty text).
bool isBlank(std::string_view s);

// Every code point in its simple upper-case mapping ("jpeg" gives "JPEG", "ü" gives "Ü"); text
// that is not valid UTF-8 is returned as it stands.
std::string uppercased(std::string_view s);

// Pieces between line breaks (LF, CR, CR LF, VT, FF, NEL, LS, PS); empty pieces stay.
std::vector<std::string> splitLines(std::string_view s);

// Decoding helpers. Invalid bytes decode as U+FFFD one byte at a time.
struct Decoded {
    char32_t codePoint;
    std::size_t size;
};
Decoded decodeAt(std::string_view s, std::size_t offset);

// The pieces splitLines gives, each handed to `take` as a view into `s`: none is copied.
template <class Take>
void forEachLine(std::string_view s, Take take) {
    std::size_t start = 0;
    std::size_t offset = 0;
    while (offset < s.size()) {
        // ASCII other than the breaks among it stands for itself: no decoding.
        if (const auto byte = static_cast<unsigned char>(s[offset]); byte < 0x80 && (byte < 0x0A || byte > 0x0D)) {
            ++offset;
            continue;
        }
        const auto d = decodeAt(s, offset);
        offset += d.size;
        if (!isNewline(d.codePoint)) continue;
        take(s.substr(start, offset - d.size - start));
        if (d.codePoint == U'\r' && offset < s.size() && s[offset] == '\n') ++offset;
        start = offset;
    }
    take(s.substr(start));
}
bool isASCII(std::string_view s);
bool isValidUTF8(std::string_view s);
void appendUTF8(std::string& out, char32_t c);
// The bytes as UTF-8 text: each byte that does not begin a valid sequence becomes U+FFFD.
std::string replacingInvalidUTF8(std::string_view bytes);

// Outside text made safe for a terminal or a log line: C0 and C1 control characters and DEL
// are written as \xNN (the code point in two hex digits); everything else is kept.
std::string escapedControls(std::string_view s);
// The same, appended to `out`.
void appendEscapedControls(std::string& out, std::string_view s);

// What a terminal would show of a program's output, without its colours and other terminal
// commands: escape sequences (CSI such as "ESC [ 31 m", OSC and the other string commands up to
// their terminator, and the two-byte ones), their 8-bit forms, and every other C0 or C1 control
// character and DEL are left out; tabs stay. A sequence that the text ends inside goes whole.
std::string withoutTerminalControls(std::string_view s);

}  // namespace pirok::text
