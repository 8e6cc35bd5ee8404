/*
 * Text helpers that treat strings as UTF-8 and count in code points or grapheme clusters instead
 * of bytes. Most of them step through the text with one decoder, which takes an undecodable byte
 * as a single replacement character, so the walks advance on malformed input too. Comparison rests
 * on canonical composition, and cutting and counting rest on a shared cluster walk. Several
 * functions handle plain ASCII first, as it needs neither. The last part escapes or removes
 * control characters and terminal sequences.
 */
#include "core/text/Text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace pirok::text {

namespace {

constexpr char32_t replacement = 0xFFFD;

}  // namespace

bool isASCII(std::string_view s) {
    // char may be signed, so without the cast a byte above 0x7F could be negative and pass as
    // ASCII.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isValidUTF8(std::string_view s) {
    std::size_t offset = 0;
    while (offset < s.size()) {
        if (static_cast<unsigned char>(s[offset]) < 0x80) {  // ASCII needs no decoding
            ++offset;
            continue;
        }
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + offset),
                                        static_cast<utf8proc_ssize_t>(s.size() - offset), &cp);
        // The library returns a negative number for a malformed or cut-off sequence.
        if (n <= 0) return false;
        offset += static_cast<std::size_t>(n);
    }
    return true;
}

// The offset must lie before the end of the text. On failure the size is 1, so callers can add it
// without checking; a real U+FFFD in the text has size 3, which tells the two apart.
Decoded decodeAt(std::string_view s, std::size_t offset) {
    utf8proc_int32_t cp = 0;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + offset);
    const auto n = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(s.size() - offset), &cp);
    if (n <= 0) return {replacement, 1};
    return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

void appendUTF8(std::string& out, char32_t c) {
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Each byte that cannot be decoded becomes its own U+FFFD, so two bad bytes in a row give two of
// them. The result can be longer than the input, as one byte turns into three.
std::string replacingInvalidUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    for (std::size_t offset = 0; offset < bytes.size();) {
        const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data() + offset);
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(bytes.size() - offset), &cp);
        if (n <= 0) {
            appendUTF8(out, replacement);
            ++offset;
        } else {
            out.append(bytes.substr(offset, static_cast<std::size_t>(n)));
            offset += static_cast<std::size_t>(n);
        }
    }
    return out;
}

// Canonical composition in three linear passes: each code point fully decomposed, every run of
// combining marks put in canonical order by a stable sort on the combining class, then composed.
// The library's own ordering swaps neighbours one pair at a time, which costs the square of a
// run's length, and outside text may hold a run of any length.
std::string nfc(std::string_view s) {
    if (isASCII(s)) return std::string(s);
    // Malformed text is returned as it is, so comparisons of such text work on its raw bytes.
    if (!isValidUTF8(s)) return std::string(s);
    std::vector<utf8proc_int32_t> points;
    points.reserve(s.size() + 1);
    constexpr auto decompose = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
    for (std::size_t offset = 0; offset < s.size();) {
        const auto d = decodeAt(s, offset);
        offset += d.size;
        utf8proc_int32_t parts[32];  // the longest canonical decomposition has 4 code points
        const auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(d.codePoint), parts, 32, decompose,
                                               nullptr);
        // The call returns the length it needs even when that exceeds the array, so a larger count
        // means parts does not hold the whole result.
        if (n < 0 || n > 32) return std::string(s);
        points.insert(points.end(), parts, parts + n);
    }
    const auto combiningClass = [](utf8proc_int32_t c) { return utf8proc_get_property(c)->combining_class; };
    for (auto run = points.begin(); run != points.end();) {
        if (combiningClass(*run) == 0) {
            ++run;
            continue;
        }
        // A run is a stretch of code points with a combining class other than 0. Marks never move
        // across a class 0 character, so each run is sorted by itself.
        auto end = std::find_if(run, points.end(), [&](utf8proc_int32_t c) { return combiningClass(c) == 0; });
        if (end - run > 1) {
            // The sort has to be stable, as the order of marks with equal class carries meaning.
            // After an "e", U+0301 (class 230) and U+0323 (class 220) change places, and U+0323
            // then composes with the "e" to U+1EB9.
            std::stable_sort(run, end, [&](utf8proc_int32_t a, utf8proc_int32_t b) {
                return combiningClass(a) < combiningClass(b);
            });
        }
        run = end;
    }
    // Re-encoding works in place and needs one element more for its terminating NUL.
    const auto count = static_cast<utf8proc_ssize_t>(points.size());
    points.push_back(0);
    const auto n = utf8proc_reencode(points.data(), count,
                                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0) return std::string(s);
    // The array now holds UTF-8 bytes in place of code points, n of them without the NUL.
    return std::string(reinterpret_cast<const char*>(points.data()), static_cast<std::size_t>(n));
}

// Texts that differ only in composition compare as equal, so a letter with an accent equals the
// same letter followed by the combining accent.
std::strong_ordering compare(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code point order, and ASCII is already composed.
    if (isASCII(a) && isASCII(b)) return a.compare(b) <=> 0;
    const std::string na = nfc(a);
    const std::string nb = nfc(b);
    // char_traits compares char as unsigned, which byte order needs to match code point order.
    return std::string_view(na).compare(nb) <=> 0;
}

bool less(std::string_view a, std::string_view b) { return compare(a, b) == std::strong_ordering::less; }

bool equivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Both sides have to be ASCII for this shortcut. The Kelvin sign U+212A composes to a plain
    // "K", so an ASCII text can equal one that is not.
    if (isASCII(a) && isASCII(b)) return false;
    return nfc(a) == nfc(b);
}

namespace {

// Calls `visit(start, end)` for each grapheme cluster; stops when it returns false.
template <class Visit>
void forEachCluster(std::string_view s, Visit visit) {
    std::size_t start = 0;
    std::size_t offset = 0;
    // The library keeps context here between calls, for sequences such as flags where a pair of
    // code points is not enough to decide. It must live for the whole walk and start at 0.
    utf8proc_int32_t state = 0;
    char32_t previous = 0;
    bool first = true;
    while (offset < s.size()) {
        const auto d = decodeAt(s, offset);
        if (!first && utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                       static_cast<utf8proc_int32_t>(d.codePoint), &state)) {
            // A break before the current character ends the cluster that began at start.
            if (!visit(start, offset)) return;
            start = offset;
        }
        first = false;
        previous = d.codePoint;
        offset += d.size;
    }
    // No break follows the last cluster, so it is reported here. Empty text has none and gets no
    // call.
    if (!first) visit(start, offset);
}

}  // namespace

std::size_t length(std::string_view s) {
    if (isASCII(s)) {
        // CR LF is one cluster; everything else in ASCII is one cluster per byte.
        std::size_t n = s.size();
        // "a\r\nb" has four bytes and counts as three.
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (s[i - 1] == '\r' && s[i] == '\n') --n;
        }
        return n;
    }
    std::size_t n = 0;
    forEachCluster(s, [&](std::size_t, std::size_t) {
        ++n;
        return true;
    });
    return n;
}

std::string prefix(std::string_view s, std::size_t count) {
    // Needed because the visitor takes a cluster before it looks at the count, so a count of 0
    // would still return one.
    if (count == 0) return {};
    std::size_t n = 0;
    std::size_t end = 0;
    forEachCluster(s, [&](std::size_t, std::size_t clusterEnd) {
        end = clusterEnd;
        // Returning false after the last wanted cluster ends the walk, so the cost follows the
        // count and not the length of the text. A shorter text is returned whole.
        return ++n < count;
    });
    return std::string(s.substr(0, end));
}

// The ellipsis comes on top of the limit. Blanks before the cut are dropped first: "ab cd" with
// limit 3 becomes "ab" and the ellipsis.
std::string shortened(std::string_view s, std::size_t limit) {
    if (length(s) <= limit) return std::string(s);
    std::string cut = trimTrailingWhitespace(prefix(s, limit));
    cut += ellipsis;
    return cut;
}

// Appends only what longer has beyond the present size, so text must already be the beginning of
// longer; this is not checked. longer must not view text's own buffer, which reserve may move.
void growTo(std::string& text, std::string_view longer) {
    // Reserving double the size keeps repeated small growth from copying the text each time.
    if (longer.size() > text.capacity()) text.reserve(2 * longer.size());
    // The minimum keeps substr from throwing when longer is in fact the shorter one; nothing is
    // appended then.
    text.append(longer.substr(std::min(text.size(), longer.size())));
}

// Unlike shortened, this keeps blanks before the ellipsis and walks the clusters once: equal sizes
// show that nothing was cut.
std::string clipped(std::string_view s, std::size_t limit) {
    std::string head = prefix(s, limit);
    if (head.size() == s.size()) return head;
    head += ellipsis;
    return head;
}

bool isWhitespace(char32_t c) {
    if (c == U'\t' || c == U' ') return true;
    if (c < 0x80) return false;
    // The space separator category takes in the no-break space U+00A0 and the ideographic space
    // U+3000. Line and paragraph separators have categories of their own and count as newlines
    // here.
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS;
}

// The range 0x0A to 0x0D also covers vertical tab and form feed.
bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isWhitespaceOrNewline(char32_t c) { return isWhitespace(c) || isNewline(c); }

namespace {

// An undecodable byte reads as U+FFFD, which is neither blank nor newline, so it stops the
// trimming and is kept. Text made up of blanks gives an empty result.
template <class Pred>
std::string trimmed(std::string_view s, Pred blank, bool leading, bool trailing) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    if (leading) {
        while (begin < end) {
            const auto d = decodeAt(s, begin);
            if (!blank(d.codePoint)) break;
            begin += d.size;
        }
    }
    if (trailing) {
        // Walk forwards, remembering where the last non-blank character ended.
        std::size_t offset = begin;
        std::size_t lastEnd = begin;
        while (offset < end) {
            const auto d = decodeAt(s, offset);
            offset += d.size;
            if (!blank(d.codePoint)) lastEnd = offset;
        }
        end = lastEnd;
    }
    return std::string(s.substr(begin, end - begin));
}

}  // namespace

std::string trimWhitespace(std::string_view s) { return trimmed(s, isWhitespace, true, true); }
std::string trimWhitespaceAndNewlines(std::string_view s) { return trimmed(s, isWhitespaceOrNewline, true, true); }
// Newlines are not blank here, so "a \n" keeps both its space and its newline.
std::string trimTrailingWhitespace(std::string_view s) { return trimmed(s, isWhitespace, false, true); }

// Empty text counts as blank.
bool isBlank(std::string_view s) {
    for (std::size_t offset = 0; offset < s.size();) {
        const auto d = decodeAt(s, offset);
        if (!isWhitespaceOrNewline(d.codePoint)) return false;
        offset += d.size;
    }
    return true;
}

std::vector<std::string> splitLines(std::string_view s) {
    std::vector<std::string> pieces;
    // Each piece is copied into a string of its own, so the result does not depend on the lifetime
    // of s.
    forEachLine(s, [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}

void appendEscapedControls(std::string& out, std::string_view s) {
    // Printable ASCII, the usual text, stands as it is.
    if (std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
        out.append(s);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + s.size());
    for (std::size_t offset = 0; offset < s.size();) {
        const auto d = decodeAt(s, offset);
        const char32_t c = d.codePoint;
        // Covers the C0 controls, DEL and the C1 controls. The highest is 0x9F, so two hex digits
        // are enough: ESC becomes \x1b.
        const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
        if (control) {
            out += "\\x";
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
        } else {
            // Copies the source bytes and not the decoded character, so an undecodable byte stays
            // as it was.
            out.append(s.substr(offset, d.size));
        }
        offset += d.size;
    }
}

std::string escapedControls(std::string_view s) {
    std::string out;
    appendEscapedControls(out, s);
    return out;
}

namespace {

constexpr char32_t escape = 0x1B, bell = 0x07;

// Where the string command whose content begins at `from` ends: past its terminator (BEL, ST as
// ESC "\" or U+009C), or at the end of the text.
std::size_t stringCommandEnd(std::string_view s, std::size_t from) {
    for (std::size_t offset = from; offset < s.size();) {
        // Decoding matters for U+009C: the byte 0x9C also occurs inside other characters, such as
        // U+271C (E2 9C 9C), and must not end the command there.
        const auto d = decodeAt(s, offset);
        offset += d.size;
        if (d.codePoint == bell || d.codePoint == 0x9C) return offset;
        // An ESC without the backslash belongs to the content, and the search goes on.
        if (d.codePoint == escape && offset < s.size() && s[offset] == '\\') return offset + 1;
    }
    return s.size();
}

// Where the control sequence whose parameters begin at `from` ends: past its final byte
// (0x40 to 0x7E), or where a byte that cannot be in one stands, or at the end of the text.
std::size_t controlSequenceEnd(std::string_view s, std::size_t from) {
    // For "31mred" this passes the parameters "31" and the final "m" and stops at "r". A byte that
    // does not fit is left for the caller to read as ordinary text.
    std::size_t offset = from;
    while (offset < s.size() && s[offset] >= 0x20 && s[offset] <= 0x3F) ++offset;
    if (offset < s.size() && s[offset] >= 0x40 && s[offset] <= 0x7E) ++offset;
    return offset;
}

}  // namespace

std::string withoutTerminalControls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t offset = 0; offset < s.size();) {
        const auto d = decodeAt(s, offset);
        const char32_t c = d.codePoint;
        const std::size_t next = offset + d.size;
        if (c == escape) {
            // ESC, then intermediates (0x20 to 0x2F), then the byte that says what it is.
            std::size_t at = next;
            while (at < s.size() && s[at] >= 0x20 && s[at] <= 0x2F) ++at;
            // NUL stands for the end of the text; it matches none of the kinds below, so a
            // sequence cut short falls to the last branch.
            const char kind = at < s.size() ? s[at] : '\0';
            // '[' opens a control sequence only directly after ESC; after intermediates it is just
            // a final byte. This test and the next must come before the general range, which
            // includes these characters.
            if (at == next && kind == '[') {
                offset = controlSequenceEnd(s, at + 1);
            } else if (at == next && (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_')) {
                // These five open commands that carry a string, such as a window title, so their
                // content is removed along with them.
                offset = stringCommandEnd(s, at + 1);
            } else if (kind >= 0x30 && kind <= 0x7E) {
                // An ordinary short sequence ends with this byte: ESC ( B is dropped as a whole.
                offset = at + 1;
            } else {
                offset = at;  // a lone ESC, or one cut short
            }
        } else if (c == 0x9B) {
            // U+009B is the one-character form of ESC [, so the parameters begin right after it.
            offset = controlSequenceEnd(s, next);
        } else if (c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F) {
            // The one-character forms of the same five string commands.
            offset = stringCommandEnd(s, next);
        } else {
            // Tab is the one control character that stays. Line feeds and carriage returns go too,
            // so several lines become one.
            const bool control = (c < 0x20 && c != '\t') || c == 0x7F || (c >= 0x80 && c <= 0x9F);
            if (!control) out.append(s.substr(offset, d.size));
            offset = next;
        }
    }
    return out;
}

// Maps one code point to one, so capitals that need several letters are not produced: the ligature
// U+FB01 stays as it is. Malformed text is returned unchanged.
std::string uppercased(std::string_view s) {
    if (!isValidUTF8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto d = decodeAt(s, i);
        // The capital may take a different number of bytes, hence a new string instead of a change
        // in place.
        appendUTF8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(d.codePoint))));
        i += d.size;
    }
    return out;
}

}  // namespace pirok::text
