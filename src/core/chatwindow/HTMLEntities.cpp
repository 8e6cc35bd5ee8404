/*
 * Turns one complete reference into UTF-8 text. Decoding checks the "&" and ";" around it, then
 * sends "#" forms to the number parser and looks up the rest by exact, case-sensitive name.
 */
#include "core/chatwindow/HTMLEntities.h"

#include "core/text/Text.h"

#include <algorithm>
#include <iterator>

namespace pirok::htmlEntities {

namespace {

struct Entity {
    std::string_view name;
    std::string_view text;
};

// Must be sorted by name in string_view order, since the lookup is a binary search.
constexpr Entity table[] = {
#include "core/chatwindow/HTMLEntityTable.inc"
};

std::optional<std::string> number(std::string_view digits, int base) {
    // Enough for the largest code point, 10FFFF or 1114111, and few enough that the value cannot
    // overflow 32 bits. Leading zeros count too: "&#00000065;" has eight digits and is refused.
    const std::size_t maxDigits = base == 16 ? 6 : 7;
    if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
    char32_t value = 0;
    for (const char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        }
        if (d < 0) return std::nullopt;
        value = value * static_cast<char32_t>(base) + static_cast<char32_t>(d);
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    std::string out;
    text::appendUTF8(out, value);
    return out;
}

}  // namespace

std::optional<std::string> decode(std::string_view reference) {
    // Three characters at least leave a body that is not empty, which front() below needs.
    if (reference.size() < 3 || reference.front() != '&' || reference.back() != ';') return std::nullopt;
    const std::string_view body = reference.substr(1, reference.size() - 2);
    if (body.front() == '#') {
        if (body.size() > 1 && (body[1] == 'x' || body[1] == 'X')) return number(body.substr(2), 16);
        return number(body.substr(1), 10);
    }
    const auto found = std::lower_bound(std::begin(table), std::end(table), body,
                                        [](const Entity& e, std::string_view name) { return e.name < name; });
    // lower_bound gives the first name not less than the body, which may be a different one.
    if (found == std::end(table) || found->name != body) return std::nullopt;
    return std::string(found->text);
}

std::size_t namedCount() { return std::size(table); }

}  // namespace pirok::htmlEntities
