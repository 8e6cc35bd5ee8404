/*
 * Checks, normalises and generates UUID texts. The canonical form builds on the same check as
 * isText, and random writes upper-case digits itself, so its result needs no further conversion.
 */
#include "core/base/UUID.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace pirok::uuid {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool isText(std::string_view s) {
    if (s.size() != 36) return false;
    // The hyphen places follow from the groups: 8 digits fill 0 to 7, so the first hyphen is at 8,
    // and four more digits put the next at 13.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? s[i] != '-' : !isHexDigit(s[i])) return false;
    }
    return true;
}

std::optional<std::string> canonical(std::string_view s) {
    if (!isText(s)) return std::nullopt;
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::optional<std::string> random() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it already has.
    while (got < bytes.size()) {
        const auto n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Two digits per byte, so a hyphen before bytes 4, 6, 8 and 10 gives the groups of 8, 4,
        // 4, 4 and 12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace pirok::uuid
