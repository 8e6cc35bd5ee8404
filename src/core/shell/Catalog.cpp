/*
 * Loads string tables from language folders, picks a language for a list of preferences and
 * produces filled texts. Bytes pass through decodeTable(), which yields checked UTF-8, and then
 * through TableParser, which accepts a table whole or not at all. read() gathers the accepted
 * tables and the constructor derives the sorted language list from them. resolve() returns a code
 * from that list, spelled as the tables are keyed, and text() takes such a code, falls back to
 * "en" and passes the text it finds to fill().
 */
#include "core/shell/Catalog.h"

#include "core/text/Text.h"

#include <algorithm>
#include <cctype>

namespace pirok {

namespace {

// Fixed ranges keep the locale out of the test, and bytes of 0x80 and above never match, whether
// char is signed or not.
bool isASCIILetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// ---- decoding the table file into UTF-8 ----

std::optional<std::string> fromUTF16(std::string_view bytes, bool bigEndian) {
    // Each UTF-16 unit takes two bytes, so an odd count means a cut-off text.
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    // Reads the unit whose first byte is at i; i + 1 must be in range. Going through unsigned char
    // keeps bytes of 0x80 and above from being sign-extended into the upper bits.
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char32_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The low half occupies bytes i + 2 and i + 3, so both must exist before it is read.
            if (i + 3 >= bytes.size()) return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            // A low half without a high half before it makes the whole file unreadable, unlike the
            // escapes in quoted(), which turn into U+FFFD.
            return std::nullopt;
        }
        text::appendUTF8(out, c);
    }
    return out;
}

bool isValidUTF8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // A real U+FFFD takes three bytes in UTF-8, so a size of 1 marks a byte that could not be
        // decoded, not that character in the text.
        const auto d = text::decodeAt(s, i);
        if (d.codePoint == 0xFFFD && d.size == 1) return false;
        i += d.size;
    }
    return true;
}

std::optional<std::string> decodeTable(std::string_view bytes) {
    // The mark is removed here because the parser does not count it as white space and would
    // refuse it as the start of a key. Without a mark the bytes are taken as UTF-8.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    else if (bytes.starts_with("\xFF\xFE")) return fromUTF16(bytes.substr(2), false);
    else if (bytes.starts_with("\xFE\xFF")) return fromUTF16(bytes.substr(2), true);
    if (!isValidUTF8(bytes)) return std::nullopt;
    return std::string(bytes);
}

// ---- the text form of a string table ----

class TableParser {
public:
    // Only a view is kept, so the text must outlive the parser.
    explicit TableParser(std::string_view s) : s_(s) {}

    std::optional<Catalog::Table> parse() {
        Catalog::Table table;
        if (!skipBlank()) return std::nullopt;
        // A text of nothing but blanks and comments is a valid, empty table.
        if (atEnd()) return table;
        const char first = s_[pos_];
        if (first == '(' || first == '<') return std::nullopt;  // a list or data, not a dictionary
        if (first == '{') {
            ++pos_;
            if (!entries(table, '}')) return std::nullopt;
            ++pos_;  // the closing brace
            // After the closing brace only blanks and comments may follow.
            if (!skipBlank() || !atEnd()) return std::nullopt;
            return table;
        }
        if (!entries(table, '\0')) return std::nullopt;
        return table;
    }

private:
    bool atEnd() const { return pos_ >= s_.size(); }

    // Skips white space and comments; false for a comment that never ends.
    bool skipBlank() {
        while (!atEnd()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (s_.substr(pos_).starts_with("/*")) {
                const auto end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return false;
                pos_ = end + 2;
            } else if (s_.substr(pos_).starts_with("//")) {
                const auto end = s_.find_first_of("\n\r", pos_ + 2);
                // The line break is left for the next round of the loop. A comment on the last
                // line may end with the text.
                pos_ = end == std::string_view::npos ? s_.size() : end;
            } else if (s_.substr(pos_).starts_with("\xE2\x80\xA8") || s_.substr(pos_).starts_with("\xE2\x80\xA9")) {
                pos_ += 3;  // line and paragraph separators
            } else {
                break;
            }
        }
        return true;
    }

    // key = value; entries until `close` (or the end of the text when close is NUL).
    bool entries(Catalog::Table& table, char close) {
        while (true) {
            if (!skipBlank()) return false;
            // Running out of text is the normal end without braces, but inside braces it means
            // that the closing one is missing.
            if (atEnd()) return close == '\0';
            if (s_[pos_] == close) return true;
            auto key = string();
            if (!key) return false;
            if (!skipBlank() || atEnd()) return false;
            std::string value;
            if (s_[pos_] == ';') {
                // Copied, not moved, because the key itself is still needed for the insertion
                // below.
                value = *key;  // "key"; stands for "key" = "key";
            } else if (s_[pos_] == '=') {
                ++pos_;
                if (!skipBlank() || atEnd()) return false;
                auto v = string();
                if (!v) return false;  // a nested dictionary, list or data is not a text
                value = std::move(*v);
                if (!skipBlank() || atEnd() || s_[pos_] != ';') return false;
            } else {
                return false;
            }
            ++pos_;  // the semicolon
            // A key that occurs twice keeps its last value.
            table.insert_or_assign(std::move(*key), std::move(value));
        }
    }

    static bool isUnquoted(char c) {
        // The slash belongs to a bare word, so // inside one does not start a comment: a//b is a
        // single word. Comments are recognised only where skipBlank() runs, between tokens.
        return isASCIILetter(c) || isASCIIDigit(c) || c == '_' || c == '$' || c == '/' || c == ':' || c == '.' ||
               c == '-';
    }

    static int hexValue(char c) {
        if (isASCIIDigit(c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::optional<std::string> string() {
        // The caller must have checked that the text has not ended.
        const char c = s_[pos_];
        if (c == '"' || c == '\'') return quoted(c);
        // This also refuses '{', '(' and '<', and it ensures that a bare word has at least one
        // character.
        if (!isUnquoted(c)) return std::nullopt;
        const auto start = pos_;
        while (!atEnd() && isUnquoted(s_[pos_])) ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }

    std::optional<std::string> quoted(char quote) {
        // Steps over the opening quote. On success the position is just past the closing one.
        ++pos_;
        std::string out;
        char32_t pendingHigh = 0;  // a high surrogate from \U waiting for its low half
        // Must run before anything else is appended, so that an unpaired high half leaves its
        // U+FFFD at its own place in the text.
        const auto flushHigh = [&] {
            if (pendingHigh) text::appendUTF8(out, 0xFFFD);
            pendingHigh = 0;
        };
        while (true) {
            if (atEnd()) return std::nullopt;
            const char c = s_[pos_];
            if (c == quote) {
                ++pos_;
                flushHigh();
                return out;
            }
            if (c == '\0') return std::nullopt;
            if (c != '\\') {
                flushHigh();
                // The text was checked as UTF-8 beforehand, so multi-byte characters can be copied
                // byte by byte. Line breaks and the other kind of quote are taken literally too.
                out.push_back(c);
                ++pos_;
                continue;
            }
            ++pos_;
            if (atEnd()) return std::nullopt;
            const char e = s_[pos_++];
            if (e == 'U' || e == 'u') {
                char32_t unit = 0;
                int digits = 0;
                // Takes one to four hex digits and stops at the first other character, so \U41
                // followed by a space gives "A" and leaves the space.
                while (digits < 4 && !atEnd() && hexValue(s_[pos_]) >= 0) {
                    unit = unit * 16 + static_cast<char32_t>(hexValue(s_[pos_]));
                    ++pos_;
                    ++digits;
                }
                if (digits == 0) return std::nullopt;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    // Two high halves in a row: the first can no longer find its partner and is
                    // written as U+FFFD.
                    flushHigh();
                    pendingHigh = unit;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    if (pendingHigh) {
                        // Pairs two escapes with the same arithmetic as fromUTF16().
                        text::appendUTF8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                        pendingHigh = 0;
                    } else {
                        text::appendUTF8(out, 0xFFFD);
                    }
                } else {
                    flushHigh();
                    text::appendUTF8(out, unit == 0 ? 0xFFFD : unit);
                }
                // Leaves without a flush, so that a high half stays pending for the next escape.
                continue;
            }
            flushHigh();
            if (e >= '0' && e <= '7') {
                unsigned value = static_cast<unsigned>(e - '0');
                // At most three octal digits in all. The value is a code point, not a raw byte:
                // \351 is 3*64 + 5*8 + 1 = 233, U+00E9, stored as two bytes. Zero and values above
                // 255, such as \777, become U+FFFD.
                for (int i = 0; i < 2 && !atEnd() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++i) {
                    value = value * 8 + static_cast<unsigned>(s_[pos_++] - '0');
                }
                text::appendUTF8(out, value == 0 || value > 0xFF ? 0xFFFD : static_cast<char32_t>(value));
                continue;
            }
            switch (e) {
                case 'a': out.push_back('\a'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'v': out.push_back('\v'); break;
                default: out.push_back(e); break;  // \" \' \\ and any other character stand for themselves
            }
        }
    }

    std::string_view s_;
    // Shared by all the methods and never reset, so each text needs a parser of its own.
    std::size_t pos_ = 0;
};

// The parts of a language identifier, lower-cased, with "_" read as "-" and any
// ".encoding" or "@modifier" of a POSIX locale name dropped.
std::vector<std::string> subtags(std::string_view identifier) {
    // "zh_Hans_CN.UTF-8" gives zh, hans, cn. The result has at least one part, which is empty for
    // an empty identifier.
    const auto cut = identifier.find_first_of(".@");
    if (cut != std::string_view::npos) identifier = identifier.substr(0, cut);
    std::vector<std::string> parts;
    std::string current;
    for (char c : identifier) {
        if (c == '-' || c == '_') {
            parts.push_back(asciiLower(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    parts.push_back(asciiLower(current));
    return parts;
}

// `count` must not exceed the number of parts.
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '-';
        out += parts[i];
    }
    return out;
}

}  // namespace

Catalog::Catalog(Tables tables, Log log) : tables_(std::move(tables)), log_(std::move(log)) {
    languages_.reserve(tables_.size());
    // Reads the member, because the parameter has already been moved from. The map's order is
    // unspecified, hence the sort.
    for (const auto& [code, table] : tables_) languages_.push_back(code);
    std::sort(languages_.begin(), languages_.end(), [](const std::string& a, const std::string& b) {
        // The second half of the test keeps "en" from sorting before itself, which std::sort does
        // not allow.
        if (a == "en" || b == "en") return a == "en" && b != "en";
        return a < b;  // UTF-8 byte order is code point order
    });
}

std::optional<Catalog::Table> Catalog::parseTable(std::string_view bytes) {
    const auto decoded = decodeTable(bytes);
    if (!decoded) return std::nullopt;
    // `decoded` stays alive until parse() returns, as the parser's view requires.
    return TableParser(*decoded).parse();
}

Catalog Catalog::read(const std::optional<Folder>& root, Log log) {
    Tables tables;
    if (root) {
        if (auto entries = root->list()) {
            for (const auto& entry : *entries) {
                const auto dot = entry.rfind('.');
                // Skips names without an extension and names with nothing before it, such as
                // ".lproj", which would give an empty language code.
                if (dot == std::string::npos || dot == 0) continue;
                if (std::string_view(entry).substr(dot + 1) != folderExtension) continue;
                const std::string file = entry + "/" + std::string(tableFile);
                // A language folder without the table file is passed over without a log line.
                if (!root->exists(file)) continue;
                std::optional<Table> table;
                if (auto bytes = root->read(file)) table = parseTable(*bytes);
                // Reached both when the file cannot be read and when its contents do not parse.
                // The other languages still load.
                if (!table) {
                    if (log) log("Pirok: string table unreadable: " + root->fullPath(file));
                    continue;
                }
                tables.insert_or_assign(entry.substr(0, dot), std::move(*table));
            }
        }
    }
    return Catalog(std::move(tables), std::move(log));
}

std::string Catalog::resolve(const std::vector<std::string>& preferred) const {
    // Base holds no language of its own; it is never chosen for a preference.
    std::vector<std::pair<std::string, std::vector<std::string>>> available;
    for (const auto& code : languages_) {
        if (code != "Base") available.emplace_back(code, subtags(code));
    }
    for (const auto& preference : preferred) {
        // With en, de and pt-PT available and pt-BR, de preferred, the forms pt-br and pt match
        // nothing, but the shared first part then selects pt-PT. The second preference is not
        // consulted, since each one is exhausted before the next.
        const auto wanted = subtags(preference);
        if (wanted.empty() || wanted.front().empty()) continue;
        // The identifier itself, then with its last parts dropped one by one (zh-Hans-CN, zh-Hans, zh).
        for (std::size_t count = wanted.size(); count > 0; --count) {
            const auto form = joined(wanted, count);
            for (const auto& [code, parts] : available) {
                // The comparison uses lower-cased forms, but the code is returned as spelled in
                // the tables, so that it can serve as a key there.
                if (joined(parts, parts.size()) == form) return code;
            }
        }
        // Any region or script of the same language.
        for (const auto& [code, parts] : available) {
            if (parts.front() == wanted.front()) return code;
        }
    }
    if (!available.empty()) return available.front().first;  // "en" when there is one
    // Reached when "Base" is the only table.
    if (!languages_.empty()) return languages_.front();
    return "en";
}

std::string Catalog::text(std::string_view key, std::string_view language, const Values& values) const {
    if (const auto t = tables_.find(language); t != tables_.end()) {
        // An entry with an empty text counts as found and does not fall back to "en".
        if (const auto found = t->second.find(key); found != t->second.end()) return fill(found->second, values);
    }
    if (const auto t = tables_.find(std::string_view("en")); t != tables_.end()) {
        if (const auto found = t->second.find(key); found != t->second.end()) return fill(found->second, values);
    }
    // Reached when neither table has the key, or when the tables themselves are absent.
    if (log_) log_("Pirok: no catalogue key: " + std::string(key));
    return std::string(key);
}

std::string Catalog::fill(std::string_view text, const Values& values) {
    if (text.find('{') == std::string_view::npos) return std::string(text);
    // Placeholders are pure ASCII, and no byte of a multi-byte UTF-8 sequence is ASCII, so a byte
    // scan finds exactly the matches a scan by characters would.
    std::string out;
    out.reserve(text.size());
    std::size_t cursor = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // A brace that is the last character or is not followed by a letter is ordinary text.
        if (text[i] != '{' || i + 1 >= text.size() || !isASCIILetter(text[i + 1])) {
            ++i;
            continue;
        }
        std::size_t j = i + 2;
        while (j < text.size() && (isASCIILetter(text[j]) || isASCIIDigit(text[j]))) ++j;
        if (j >= text.size() || text[j] != '}') {
            // The scan resumes at the character that broke the name, as it may be an opening
            // brace: in "{a{name}" the second brace still starts a placeholder. The cursor stays
            // behind, so "{a" is copied later.
            i = j;  // no match can start inside the letters just read
            continue;
        }
        out.append(text.substr(cursor, i - cursor));
        const auto name = text.substr(i + 1, j - i - 1);
        // An inserted value is not scanned again, so braces inside it stay as they are.
        if (const auto value = values.find(name); value != values.end()) out.append(value->second);
        else out.append(text.substr(i, j + 1 - i));
        // Everything before the cursor has been written out; both positions move past the closing
        // brace.
        cursor = i = j + 1;
    }
    out.append(text.substr(cursor));
    return out;
}

}  // namespace pirok
