/*
 * Looks up one top-level byte-array value in INI text held in memory, and works out the path of
 * the defaults file without opening it. The lookup cuts the text into logical lines, tracks
 * whether the current group is the general one, and compares unescaped keys with the wanted key. A
 * matching value is first decoded to code points, so that escapes and raw UTF-8 meet in one form,
 * and is then narrowed to one byte per code point. The helpers share no state: the scan position
 * lives in the caller and is handed back to the line splitter on each call.
 */
#include "core/settings/IniFile.h"

#include <algorithm>
#include <cstdint>

namespace pirok::IniFile {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives -1 for a character that is no digit, which callers use both to reject an escape and to
// find the end of a run of digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int octalValue(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// Without the blanks around it, as std::isspace finds them in the C locale.
std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return isSpace(c) || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// One logical line from `pos`: a line break inside quotes or after a backslash continues it, a
// ";" outside quotes ends it, and a line that starts with ";" is a comment. Sets the first "="
// outside quotes (npos for none); false when the data is used up.
bool nextLine(std::string_view data, std::size_t& pos, std::string_view& line, std::size_t& equals) {
    bool inQuotes = false;
    equals = std::string_view::npos;
    std::size_t start = pos;
    while (start < data.size() && isSpace(data[start])) ++start;
    std::size_t i = start;
    while (i < data.size()) {
        const char ch = data[i++];
        if (ch == '=') {
            if (!inQuotes && equals == std::string_view::npos) equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            // The escaped character is consumed here unseen by the other branches, so an escaped
            // quote does not toggle inQuotes and an escaped ";" does not end the line. An escaped
            // CR LF or LF CR pair counts as one break; otherwise its second half would end the
            // line.
            if (i < data.size()) {
                const char escaped = data[i++];
                if (i < data.size()) {
                    const char next = data[i];
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n')) ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';') {
            // A comment is skipped within the same call, blanks after it included, and the logical
            // line then starts at what follows.
            if (i == start + 1) {
                while (i < data.size() && data[i] != '\n' && data[i] != '\r') ++i;
                while (i < data.size() && isSpace(data[i])) ++i;
                start = i;
            } else if (!inQuotes) {
                // Steps back so that the ";" stays unread: the next call starts on it and skips
                // the rest as a comment.
                --i;
                break;
            }
        }
    }
    pos = i;
    line = data.substr(start, i - start);
    // Turns the position in data into one in line, which is how the caller slices key and value.
    if (equals != std::string_view::npos) equals -= start;
    return !line.empty();
}

// A key as written ("\" for "/", "%XX" and "%UXXXX" for other characters), as UTF-8.
std::string unescapedKey(std::string_view key) {
    std::string out;
    for (std::size_t i = 0; i < key.size();) {
        const char ch = key[i];
        if (ch == '\\') {
            out += '/';
            ++i;
            continue;
        }
        if (ch != '%' || i + 1 == key.size()) {
            out += ch;
            ++i;
            continue;
        }
        std::size_t first = i + 1;
        std::size_t digits = 2;
        if (key[first] == 'U') {
            ++first;
            digits = 4;
        }
        std::uint32_t value = 0;
        // Checked before any digit is read, so an escape cut short by the end of the key is never
        // read past it.
        bool ok = first + digits <= key.size();
        for (std::size_t d = 0; ok && d < digits; ++d) {
            const int h = hexValue(key[first + d]);
            ok = h >= 0;
            value = value * 16 + static_cast<std::uint32_t>(h);
        }
        // A "%" without enough hex digits stands for itself, and scanning goes on right after it:
        // "%zz" stays "%zz".
        if (!ok) {
            out += '%';
            ++i;
            continue;
        }
        // Four digits give at most 0xFFFF, so three bytes are enough. "%E9" becomes C3 A9 and
        // "%U20AC" becomes E2 82 AC.
        if (value < 0x80) {
            out += static_cast<char>(value);
        } else if (value < 0x800) {
            out += static_cast<char>(0xC0 | (value >> 6));
            out += static_cast<char>(0x80 | (value & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (value >> 12));
            out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (value & 0x3F));
        }
        i = first + digits;
    }
    return out;
}

// The code points of UTF-8 text; a byte that starts no valid sequence is U+FFFD.
void appendDecoded(std::string_view bytes, std::u32string& out) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = length > 0 && i + length <= bytes.size();
        // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            ok = (c >> 6) == 2;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok && length > 1) {
            // The smallest code point that needs each length, indexed by length. It refuses
            // overlong forms: C0 80 decodes to 0, below 0x80.
            static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= least[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        // Moves on by one byte only, so a valid sequence right after a broken one is still
        // decoded.
        if (!ok) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += length;
    }
}

// Characters before limit are kept even when blank; the caller sets it after the last escape, so a
// tab written as "\t" survives while literal blanks after it go.
void chopTrailingSpaces(std::u32string& s, std::size_t limit) {
    while (s.size() > limit && (s.back() == U' ' || s.back() == U'\t')) s.pop_back();
}

// The value of a key line: escapes undone, quotes removed, blanks around it dropped. None when
// an unquoted "," makes it a list.
std::optional<std::u32string> unescapedValue(std::string_view str) {
    std::u32string result;
    bool inQuotes = false;
    bool quoted = false;
    std::size_t i = 0;
    const auto skipSpaces = [&] {
        while (i < str.size() && (str[i] == ' ' || str[i] == '\t')) ++i;
    };
    skipSpaces();
    std::size_t chopLimit = 0;
    while (i < str.size()) {
        const char ch = str[i];
        if (ch == '\\') {
            // A lone backslash at the very end yields nothing.
            if (++i >= str.size()) return result;
            const char code = str[i++];
            char simple = 0;
            switch (code) {
                case 'a': simple = '\a'; break;
                case 'b': simple = '\b'; break;
                case 'f': simple = '\f'; break;
                case 'n': simple = '\n'; break;
                case 'r': simple = '\r'; break;
                case 't': simple = '\t'; break;
                case 'v': simple = '\v'; break;
                case '"':
                case '?':
                case '\'':
                case '\\': simple = code; break;
                default: break;
            }
            if (simple) {
                result += static_cast<char32_t>(simple);
                chopLimit = result.size();
                continue;
            }
            if (code == 'x' || octalValue(code) >= 0) {
                const bool hex = code == 'x';
                std::uint16_t value = hex ? 0 : static_cast<std::uint16_t>(octalValue(code));
                if (hex && (i >= str.size() || hexValue(str[i]) < 0)) {
                    chopLimit = result.size();
                    continue;  // "\x" without digits stands for nothing
                }
                // Takes as many digits as follow, not a fixed two or three, and keeps the low 16
                // bits: "\x41" is 0x41, "\x414" is 0x414 and "\x12345" is 0x2345.
                while (i < str.size()) {
                    const int d = hex ? hexValue(str[i]) : octalValue(str[i]);
                    if (d < 0) break;
                    value = static_cast<std::uint16_t>((value << (hex ? 4 : 3)) + d);
                    ++i;
                }
                result += static_cast<char32_t>(value);
                chopLimit = result.size();
                continue;
            }
            // An escaped line break adds nothing to the value, and a CR LF pair is swallowed
            // whole. Any other unknown escape is dropped along with its letter.
            if ((code == '\n' || code == '\r') && i < str.size()) {
                const char next = str[i];
                if ((next == '\n' || next == '\r') && next != code) ++i;
            }
            chopLimit = result.size();
            continue;
        }
        if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            // Blanks after a closing quote are dropped, so "a" "b" in separate quotes joins to ab.
            if (!inQuotes) skipSpaces();
            continue;
        }
        if (ch == ',' && !inQuotes) return std::nullopt;
        // Starts one past the current character, so a comma inside quotes is taken as text and the
        // loop always advances. The stop characters are ASCII, so a run never splits a UTF-8
        // sequence.
        std::size_t j = i + 1;
        while (j < str.size() && str[j] != '\\' && str[j] != '"' && str[j] != ',') ++j;
        appendDecoded(str.substr(i, j - i), result);
        i = j;
    }
    if (!quoted) chopTrailingSpaces(result, chopLimit);
    return result;
}

}  // namespace

std::optional<std::string> byteArray(std::string_view text, std::string_view key) {
    if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
    std::optional<std::string> found;
    bool general = true;  // keys before any group line belong to [General]
    std::size_t pos = 0;
    std::string_view line;
    std::size_t equals = 0;
    while (nextLine(text, pos, line, equals)) {
        if (line.starts_with('[')) {
            const auto close = line.find(']');
            const auto name = trimmed(
                line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            // The length test must come first, since std::equal reads as many characters of the
            // literal as name has. Case does not matter, and a later general group switches
            // matching on again.
            general = name.size() == 7 && std::equal(name.begin(), name.end(), "general", [](char a, char b) {
                          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
                      });
            continue;
        }
        if (!general || equals == std::string_view::npos) continue;
        if (unescapedKey(trimmed(line.substr(0, equals))) != key) continue;
        // Cleared before the value is examined, so a later line holding a list or plain text
        // cancels an earlier byte array.
        found.reset();
        const auto value = unescapedValue(line.substr(equals + 1));
        constexpr std::u32string_view prefix = U"@ByteArray(";
        if (!value || !value->starts_with(prefix) || !value->ends_with(U')')) continue;
        std::string bytes;
        // Stops before the closing parenthesis. "@ByteArray()" has 12 characters and the prefix
        // 11, so the result is an empty string, which differs from none.
        for (std::size_t k = prefix.size(); k + 1 < value->size(); ++k) {
            const char32_t c = (*value)[k];
            bytes += c <= 0xFF ? static_cast<char>(c) : '?';
        }
        found = std::move(bytes);
    }
    return found;
}

std::filesystem::path userDefaultsFile(const Environment& environment) {
    std::string folder(variable(environment, "XDG_CONFIG_HOME").value_or(""));
    // A variable set to an empty string counts the same as an unset one.
    if (folder.empty()) {
        const std::string home(variable(environment, "HOME").value_or(""));
        folder = home.empty() ? std::string("/.config") : std::filesystem::path(home).lexically_normal().string();
        // Trailing slashes go first, so "/home/u/" gives "/home/u/.config"; the root keeps its
        // single slash and gives "/.config".
        if (!home.empty()) {
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            folder += folder == "/" ? ".config" : "/.config";
        }
    }
    return std::filesystem::path(folder + "/Pirok/Pirok.conf");
}

}  // namespace pirok::IniFile
