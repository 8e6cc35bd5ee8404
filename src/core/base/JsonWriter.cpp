/*
 * Turns a JSON value into indented text by walking it recursively and appending to a single output
 * string. Containers are laid out by append, which hands keys and string values to appendString;
 * numbers, Booleans and null go through the library's dump. A string that is not well-formed UTF-8
 * makes appendString return false, and each level passes that up at once. By then the output holds
 * a half-written text, which pretty drops by returning nothing.
 */
#include "core/base/JsonWriter.h"

#include <array>
#include <string_view>

namespace pirok::jsontext {
namespace {

constexpr char hex[] = "0123456789abcdef";

// Bytes that end a plain run: control characters, the quote and the backslash, and every byte
// of a multi-byte character (checked for UTF-8 where it stands).
constexpr auto plain = [] {
    // Entries from 0x80 up keep their initial false, so the scan in appendString stops at each
    // lead byte and has it checked.
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
}();

// The length of the well-formed UTF-8 character at `i`, or 0.
std::size_t characterAt(std::string_view s, std::size_t i) {
    // The cast matters: where char is signed, a byte such as 0xC3 would be negative and miss the
    // range tests below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const auto c = byte(i);
    // The bounds test comes first, so a character cut off by the end of the string gives 0 instead
    // of a read past it.
    const auto continuation = [&](std::size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!continuation(i + 1) || !continuation(i + 2)) return 0;
        // The second byte settles the range: ED A0 80 would be the surrogate U+D800 and is
        // refused, while ED 9F BF is U+D7FF and passes.
        const auto d = byte(i + 1);
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0)) return 0;  // overlong, surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
        const auto d = byte(i + 1);
        if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90)) return 0;  // overlong, beyond U+10FFFF
        return 4;
    }
    return 0;
}

// A string between quotes, with the escapes the library writes: the two-letter forms where JSON
// has them, \u00xx for the other control characters, everything else as it stands.
bool appendString(std::string& out, std::string_view s) {
    out.push_back('"');
    // Start of the bytes not yet copied. Plain bytes and whole multi-byte characters just extend
    // the run, and an escape flushes it.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (plain[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const auto n = characterAt(s, i);
            if (n == 0) return false;
            i += n;
            continue;
        }
        out.append(s.substr(run, i - run));
        // The run restarts after the escaped byte. For a"b, the quote at 1 flushes a, run becomes
        // 2, and the final append copies b.
        run = ++i;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(s.substr(run));
    out.push_back('"');
    return true;
}

// Expects the caller to have written the indentation before the value, so only inner lines and the
// closing bracket are indented here. The indent must not be negative, as its product with the
// level is cast to an unsigned size.
bool append(std::string& out, const nlohmann::json& value, int indent, int level) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            if (value.empty()) {
                out.append("{}");
                return true;
            }
            out.append("{\n");
            // Built once per container and reused for each member: indent 2 at level 1 gives four
            // spaces, and the closing brace gets two.
            const std::string inner(static_cast<std::size_t>(indent * (level + 1)), ' ');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.append(",\n");
                first = false;
                out.append(inner);
                if (!appendString(out, it.key())) return false;
                out.append(": ");
                if (!append(out, it.value(), indent, level + 1)) return false;
            }
            out.push_back('\n');
            out.append(static_cast<std::size_t>(indent * level), ' ');
            out.push_back('}');
            return true;
        }
        case nlohmann::json::value_t::array: {
            if (value.empty()) {
                out.append("[]");
                return true;
            }
            out.append("[\n");
            const std::string inner(static_cast<std::size_t>(indent * (level + 1)), ' ');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.append(",\n");
                first = false;
                out.append(inner);
                if (!append(out, element, indent, level + 1)) return false;
            }
            out.push_back('\n');
            out.append(static_cast<std::size_t>(indent * level), ' ');
            out.push_back(']');
            return true;
        }
        case nlohmann::json::value_t::string: return appendString(out, value.get_ref<const std::string&>());
        default:
            // Numbers, Booleans and null are short: the library's own text is the reference.
            out.append(value.dump());
            return true;
    }
}

}  // namespace

std::optional<std::string> pretty(const nlohmann::json& value, int indent) {
    std::string out;
    if (!append(out, value, indent, 0)) return std::nullopt;
    return out;
}

}  // namespace pirok::jsontext
