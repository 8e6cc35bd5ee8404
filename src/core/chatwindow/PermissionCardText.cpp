/*
 * Turns a permission card's data into display strings, button descriptions and the look of its
 * outcome. Rules and folders go through `visible`, which decodes one character at a time and
 * rewrites only those that `isControl` or `hides` picks out. Labels are handed out as keys, not as
 * finished text.
 */
#include "core/chatwindow/PermissionCardText.h"

#include "core/text/Text.h"

namespace pirok {

namespace {

bool hides(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool isControl(char32_t c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// Writes exactly `digits` digits, highest first, and drops higher bits, so the caller must ask for
// enough: two cover `isControl` (up to 0x9F), four cover `hides` (up to 0xFEFF). For 0x202E and
// four digits the shifts 12, 8, 4 and 0 give 202E.
void appendHex(std::string& out, char32_t c, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
}

}  // namespace

std::string PermissionCardText::visible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const text::Decoded d = text::decodeAt(text, offset);
        const char32_t c = d.codePoint;
        if (isControl(c)) {
            out += "\\x";
            appendHex(out, c, 2);
        } else if (hides(c)) {
            out += "\\u{";
            appendHex(out, c, 4);
            out += '}';
        } else if (c == 0xFFFD) {
            out += "\uFFFD";  // also for a byte that begins no character
        } else {
            out.append(text.substr(offset, d.size));
        }
        // The decoded size drives the loop, so it must be at least one byte even for malformed
        // input.
        offset += d.size;
    }
    return out;
}

std::string PermissionCardText::rules(const std::vector<PermissionHook::Rule>& rules) {
    std::string out;
    for (const PermissionHook::Rule& rule : rules) {
        if (!out.empty()) out += "  ";
        out += visible(rule.text());
    }
    return out;
}

// Shortens only at a component boundary: with home "/home/me", "/home/me/x" becomes "~/x" but
// "/home/meadow" stays whole. An empty home or "/" shortens nothing.
std::string PermissionCardText::folder(std::string_view path, std::string_view home) {
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    if (home.size() > 1 && path.starts_with(home)) {
        const std::string_view rest = path.substr(home.size());
        if (rest.empty() || rest.front() == '/') {
            std::string shortened(1, '~');
            shortened.append(rest);
            return visible(shortened);
        }
    }
    return visible(path);
}

std::vector<PermissionCardText::Button> PermissionCardText::buttons(const ChatSession::PermissionCard& card) {
    std::vector<Button> out{
        {"chat.permission.allow", true, Action::Decision::allow},
        {"chat.permission.deny", false, Action::Decision::deny},
    };
    if (card.offersAlways()) {
        out.push_back({card.directories.empty() ? "chat.permission.always" : "chat.permission.access", false,
                       Action::Decision::allowAlways});
    }
    return out;
}

PermissionCardText::Answered PermissionCardText::answered(Outcome outcome) {
    switch (outcome) {
        case Outcome::allowed:
            return {"checkmark.shield", ChatPalette::amber.at(0.8), "chat.permission.allowed",
                    ChatPalette::placeholder};
        case Outcome::allowedAlways:
            return {"checkmark.shield", ChatPalette::amber.at(0.8), "chat.permission.allowedAlways",
                    ChatPalette::placeholder};
        case Outcome::denied: return {"xmark.shield", ChatPalette::faint, "chat.permission.denied", ChatPalette::faint};
        // Leaves the switch for the return below it, so a value outside the listed cases is also
        // shown as expired.
        case Outcome::expired: break;
    }
    return {"xmark.shield", ChatPalette::faint, "chat.permission.expired", ChatPalette::faint};
}

}  // namespace pirok
