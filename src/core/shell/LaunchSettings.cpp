/*
 * Turns environment variables and two stored texts into launch values, holding no state except one
 * cached C locale. A reader looks its variable up, usually trims it, then converts it; text that
 * cannot be used ends as nothing or as a fallback. Paths from PIROK_HOME, PIROK_SESSIONS and
 * PIROK_CHATS pass through tilde expansion, which also anchors relative results to the working
 * directory. The chat root and the default permission mode both depend on whether this run is a
 * separate instance, but they test PIROK_PORT differently.
 */
#include "core/shell/LaunchSettings.h"

#include "core/text/Text.h"

#include <utf8proc.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace pirok::LaunchSettings {

namespace {

// Blank text counts as unset here. Readers for which blanks matter call variable directly instead.
std::optional<std::string> nonEmptyTrimmed(const Environment& environment, std::string_view name) {
    const auto value = variable(environment, name);
    if (!value) return std::nullopt;
    auto t = trimmed(*value);
    if (t.empty()) return std::nullopt;
    return t;
}

std::filesystem::path absolute(std::filesystem::path path, const User& user) {
    if (path.is_relative() && !user.workingDirectory.empty()) return user.workingDirectory / path;
    return path;
}

// Created once on first use and kept for the life of the process. It makes number read "1.5" the
// same way even where the process locale uses a decimal comma.
locale_t cLocale() {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

std::string trimmed(std::string_view text) {
    // Line breaks stay; the blanks are tab and the space separators.
    return text::trimWhitespace(text);
}

std::string lowercased(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto d = text::decodeAt(s, i);
        // The size tells a bad byte from a real U+FFFD in the text, which takes three bytes and
        // goes through the normal mapping.
        if (d.codePoint == 0xFFFD && d.size == 1) {
            out.push_back(s[i]);  // not UTF-8: the byte stays as it is
        } else if (d.codePoint == 0x0130) {
            // utf8proc_tolower returns a single code point, so this letter needs its own branch.
            // Its two bytes become three, so the output can outgrow the reserved size.
            out += "i\u0307";  // the one unconditional mapping to two characters
        } else {
            text::appendUTF8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.codePoint))));
        }
        i += d.size;
    }
    return out;
}

std::filesystem::path expandingTilde(std::string_view path, const User& user) {
    if (!path.starts_with('~')) return absolute(std::filesystem::path(std::string(path)), user);
    // For "~user/x" the slash is at 5, the name is the 4 characters "user" and the rest is "x". A
    // lone "~" has no slash and leaves both name and rest empty.
    const auto slash = path.find('/');
    const std::string name(path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    // Every slash after the name goes: "~//x" is x in the home, not the absolute "/x".
    std::string_view after = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    while (after.starts_with('/')) after.remove_prefix(1);
    const std::string rest(after);
    std::optional<std::filesystem::path> home;
    if (name.empty()) home = user.home;
    else if (user.homeOf) home = user.homeOf(name);
    // Without a known home the tilde stays literal, so the text becomes an ordinary relative path.
    if (!home || home->empty()) return absolute(std::filesystem::path(std::string(path)), user);
    // Appending an empty rest would add a trailing separator to the home, so it is skipped.
    return absolute(rest.empty() ? *home : *home / rest, user);
}

std::optional<double> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    // strtod skips leading white space by itself, so it has to be refused beforehand.
    if (first == 0 || first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    const std::string copy(text);  // strtod needs the terminating NUL
    char* end = nullptr;
    const double value = ::strtod_l(copy.c_str(), &end, cLocale());
    // "12px" stops after two characters and is refused. Overflow and "inf" still pass as infinity,
    // so callers needing a finite value must check.
    if (end != copy.c_str() + copy.size()) return std::nullopt;  // also an embedded NUL
    return value;
}

std::filesystem::path resolvedHome(const Environment& environment, const User& user) {
    if (const auto home = nonEmptyTrimmed(environment, "PIROK_HOME")) return expandingTilde(*home, user);
    return user.home;
}

std::filesystem::path sessionsDirectory(const Environment& environment, const User& user) {
    if (const auto sessions = variable(environment, "PIROK_SESSIONS"); sessions && !sessions->empty()) {
        // A tilde here means the user's own home, even when PIROK_HOME names another.
        return expandingTilde(*sessions, user);
    }
    return resolvedHome(environment, user) / ".claude" / "sessions";
}

bool isolated(const Environment& environment) {
    return nonEmptyTrimmed(environment, "PIROK_CHATS") || nonEmptyTrimmed(environment, "PIROK_PORT");
}

std::optional<std::filesystem::path> chatStoreRoot(const Environment& environment,
                                                   const std::optional<std::filesystem::path>& home, const User& user) {
    // Checked before the home, so this setting gives a root even when there is none.
    if (const auto chats = nonEmptyTrimmed(environment, "PIROK_CHATS")) return expandingTilde(*chats, user);
    // A separate instance keeps no chats of its own: any PIROK_PORT text, blanks too, names one.
    if (const auto port = variable(environment, "PIROK_PORT"); port && !port->empty()) return std::nullopt;
    if (!home) return std::nullopt;
    // XDG_DATA_HOME belongs to the user's own home; a home chosen with PIROK_HOME keeps its data
    // inside itself.
    const auto folder = [](const std::filesystem::path& p) { return (p / "").lexically_normal(); };
    const auto data = variable(environment, "XDG_DATA_HOME");
    // The added separator makes "/home/u" and "/home/u/" compare equal. The comparison is purely
    // lexical: symbolic links are not followed.
    if (data && data->starts_with('/') && folder(*home) == folder(user.home)) {
        return std::filesystem::path(std::string(*data)) / "Pirok";
    }
    return *home / ".local" / "share" / "Pirok";
}

std::optional<std::filesystem::path> chatRoot(const std::optional<std::filesystem::path>& home,
                                              const Environment& environment, const User& user) {
    // Stops here even if PIROK_CHATS is set, unlike chatStoreRoot.
    if (!home) return std::nullopt;
    return chatStoreRoot(environment, home, user);
}

std::string sshPath(const Environment& environment) {
    if (auto ssh = nonEmptyTrimmed(environment, "PIROK_SSH")) return *ssh;
    return std::string(defaultSSHPath);
}

std::optional<Phase> forcedPhase(const Environment& environment) {
    const auto value = nonEmptyTrimmed(environment, "PIROK_PHASE");
    if (!value) return std::nullopt;
    return fromRaw<Phase>(lowercased(*value));
}

std::optional<ForcedSelection> forcedSelection(const Environment& environment) {
    auto value = nonEmptyTrimmed(environment, "PIROK_SELECT");
    if (!value) return std::nullopt;
    // Lower-casing serves the comparison only; an entity keeps its own spelling.
    if (lowercased(*value) == "first") return ForcedSelection{ForcedSelection::First{}};
    return ForcedSelection{ForcedSelection::Entity{std::move(*value)}};
}

std::optional<double> forcedScroll(const Environment& environment) {
    const auto value = variable(environment, "PIROK_SCROLL");
    if (!value) return std::nullopt;
    const auto offset = number(trimmed(*value));
    // Drops "nan" and values such as "1e999", which number returns as infinity.
    if (!offset || !std::isfinite(*offset)) return std::nullopt;
    return offset;
}

std::optional<BarEdge> forcedEdge(const Environment& environment) {
    const auto value = nonEmptyTrimmed(environment, "PIROK_EDGE");
    if (!value) return std::nullopt;
    const auto edge = lowercased(*value);
    if (edge == "left") return BarEdge::left;
    if (edge == "right") return BarEdge::right;
    return std::nullopt;
}

std::optional<BarEdge> storedEdge(const std::optional<std::string>& stored) {
    // An empty optional equals neither text, so it falls through to none.
    if (stored == "left") return BarEdge::left;
    if (stored == "right") return BarEdge::right;
    return std::nullopt;
}

PermissionMode defaultMode(const Environment& environment, bool hasDefaults,
                           const std::optional<std::string>& storedMode, PermissionMode unstored) {
    if (isolated(environment) || !hasDefaults) return unstored;
    return permissionMode(storedMode).value_or(standardPermissionMode);
}

}  // namespace pirok::LaunchSettings
