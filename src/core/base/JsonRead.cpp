#include "core/base/JsonRead.h"

namespace pirok::jsontext {

namespace {

// Reads a value and keeps nothing of it.
struct Skim {
    using json = nlohmann::json;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(json::string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// Whether the text begins with a whole value, whatever follows it.
bool beginsWithValue(std::string_view text) {
    Skim skim;
    return nlohmann::json::sax_parse(text.begin(), text.end(), &skim, nlohmann::json::input_format_t::json,
                                     /*strict=*/false);
}

}  // namespace

std::expected<nlohmann::json, Fault> readJson(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::unexpected(Fault::nulByte);
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(faultOf(text, error));
    }
}

Fault faultOf(std::string_view text, const nlohmann::detail::exception& error) {
    const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error);
    if (!parse) return Fault::notJSON;  // a number beyond the double range
    // The reader counts the end of its input as one byte past the last. A text that ends
    // inside what follows a whole value (a stray quote, a word cut short) is no JSON: no
    // more of it would have made it one.
    const bool atEnd = parse->byte > text.size();
    return atEnd && !beginsWithValue(text) ? Fault::cutShort : Fault::notJSON;
}

std::optional<nlohmann::json> parseJson(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A string at `at` (its opening quote) of printable ASCII without escapes; `at` moves past it.
bool plainString(std::string_view text, std::size_t& at, std::string_view& out) {
    if (at >= text.size() || text[at] != '"') return false;
    const std::size_t begin = ++at;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            out = text.substr(begin, at - begin);
            ++at;
            return true;
        }
        if (c < 0x20 || c > 0x7E || c == '\\') return false;
    }
    return false;
}

}  // namespace

bool flatObject(std::string_view text, FunctionRef<void(std::string_view key, const FlatValue&)> member) {
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < text.size() && isJsonSpace(text[at])) ++at;
    };
    skipSpace();
    if (at >= text.size() || text[at] != '{') return false;
    ++at;
    skipSpace();
    if (at < text.size() && text[at] == '}') {
        ++at;
    } else {
        for (;;) {
            std::string_view key;
            if (!plainString(text, at, key)) return false;
            skipSpace();
            if (at >= text.size() || text[at] != ':') return false;
            ++at;
            skipSpace();
            if (at >= text.size()) return false;
            FlatValue value;
            const char c = text[at];
            if (c == '"') {
                value.kind = FlatValue::Kind::string;
                if (!plainString(text, at, value.text)) return false;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                const std::size_t begin = at;
                if (c == '-') ++at;
                const std::size_t digits = at;
                while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
                const std::size_t count = at - digits;
                // No fraction, exponent or leading zero, and few enough digits for any int64.
                if (count == 0 || count > 18 || (count > 1 && text[digits] == '0')) return false;
                if (at < text.size() && (text[at] == '.' || text[at] == 'e' || text[at] == 'E')) return false;
                std::int64_t magnitude = 0;
                for (std::size_t i = digits; i < at; ++i) magnitude = magnitude * 10 + (text[i] - '0');
                value.kind = FlatValue::Kind::integer;
                value.integer = text[begin] == '-' ? -magnitude : magnitude;
            } else {
                static constexpr std::pair<std::string_view, FlatValue::Kind> words[] = {
                    {"true", FlatValue::Kind::boolean},
                    {"false", FlatValue::Kind::boolean},
                    {"null", FlatValue::Kind::null},
                };
                bool found = false;
                for (const auto& [word, kind] : words) {
                    if (!text.substr(at).starts_with(word)) continue;
                    value.kind = kind;
                    value.boolean = word == "true";
                    at += word.size();
                    found = true;
                    break;
                }
                if (!found) return false;
            }
            member(key, value);
            skipSpace();
            if (at >= text.size()) return false;
            if (text[at] == '}') {
                ++at;
                break;
            }
            if (text[at] != ',') return false;
            ++at;
            skipSpace();
        }
    }
    skipSpace();
    return at == text.size();
}

namespace {

// The code unit of the escape "\uXXXX" at `at` (at the backslash), or -1 when none is there.
int escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHigh(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> replacingLoneSurrogates(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    // Every backslash starts an escape of two bytes or more (outside strings the text is no JSON
    // anyway), so an escaped backslash is passed over whole and the "u" after it is a letter.
    for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        const int unit = escapedUnit(text, at);
        if (unit < 0 || !(isHigh(unit) || isLow(unit))) {
            at += 2;
            continue;
        }
        if (isHigh(unit) && isLow(escapedUnit(text, at + 6))) {
            at += 12;
            continue;
        }
        out.append(text.substr(copied, at - copied));
        out += "\\uFFFD";
        at += 6;
        copied = at;
    }
    if (copied == 0) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

}  // namespace pirok::jsontext
