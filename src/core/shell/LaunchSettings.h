#pragma once
// What the application reads at launch from its environment and two stored settings: the home
// and session folders, the chat data root, the ssh program, the forced phase, selection, scroll
// offset and edge of a check run, the stored edge and the permission mode of new chats. Each
// reader is a plain function; none logs or fails: an absent or unusable setting gives the
// documented fallback or nothing.
#include "core/bar/BarEdge.h"
#include "core/base/Environment.h"
#include "core/model/PermissionMode.h"
#include "core/model/Signal.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pirok::LaunchSettings {

// User-defaults keys.
inline constexpr std::string_view barEdgeKey = "bar.edge";                    // "left" or "right"
inline constexpr std::string_view permissionModeKey = "chat.permissionMode";  // a PermissionMode raw value

inline constexpr std::string_view defaultSSHPath = "/usr/bin/ssh";

// What tilde expansion and relative paths are resolved against.
struct User {
    std::filesystem::path home;  // the current user's home folder
    // Another user's home folder by login name; none when there is no such user.
    std::function<std::optional<std::filesystem::path>(const std::string& name)> homeOf;
    // Relative paths are taken relative to this folder when it is set.
    std::filesystem::path workingDirectory;
};

// The row to select at launch: the first row, or the row of an entity.
struct ForcedSelection {
    struct First {
        bool operator==(const First&) const = default;
    };
    struct Entity {
        std::string entity;
        bool operator==(const Entity&) const = default;
    };
    std::variant<First, Entity> value;
    bool operator==(const ForcedSelection&) const = default;
};

// Spaces and tabs (white space without line breaks) removed at both ends.
std::string trimmed(std::string_view text);
// The Unicode lower-case mapping of the whole text.
std::string lowercased(std::string_view text);
// A leading "~" or "~name" replaced by that user's home folder; a relative result is taken
// relative to the user's working directory.
std::filesystem::path expandingTilde(std::string_view path, const User& user);
// The whole text as strtod reads it in the C locale (exponents and hexadecimal forms included),
// with no white space or NUL in first position and nothing left over.
std::optional<double> number(std::string_view text);

// PIROK_HOME trimmed and tilde-expanded when it is not empty; else the user's home.
std::filesystem::path resolvedHome(const Environment& environment, const User& user);
// PIROK_SESSIONS (not trimmed) tilde-expanded when it is not empty; else the resolved home's
// ".claude/sessions".
std::filesystem::path sessionsDirectory(const Environment& environment, const User& user);

// True when PIROK_CHATS or PIROK_PORT is not empty after trimming: an instance that keeps
// nothing in the user's own places.
bool isolated(const Environment& environment);
// The chat store's data root: PIROK_CHATS trimmed and tilde-expanded when not empty; else none
// when PIROK_PORT is not empty (untrimmed: blanks give none too, though they do not isolate); else none without a home; else "Pirok" in XDG_DATA_HOME when that
// is an absolute path and the home is the user's own, otherwise in the home's ".local/share".
std::optional<std::filesystem::path> chatStoreRoot(const Environment& environment,
                                                   const std::optional<std::filesystem::path>& home, const User& user);
// None without a home; otherwise chatStoreRoot.
std::optional<std::filesystem::path> chatRoot(const std::optional<std::filesystem::path>& home,
                                              const Environment& environment, const User& user);

// PIROK_SSH trimmed when not empty (no tilde expansion); else /usr/bin/ssh.
std::string sshPath(const Environment& environment);

// PIROK_PHASE trimmed and lower-cased, when it names a phase.
std::optional<Phase> forcedPhase(const Environment& environment);
// PIROK_SELECT trimmed: "first" in any case selects the first row, any other text that entity.
std::optional<ForcedSelection> forcedSelection(const Environment& environment);
// PIROK_SCROLL trimmed, when it reads as a finite number of any sign.
std::optional<double> forcedScroll(const Environment& environment);
// PIROK_EDGE trimmed and lower-cased: "left" or "right"; the other edges cannot be forced.
std::optional<BarEdge> forcedEdge(const Environment& environment);

// The text stored under "bar.edge": exactly "left" or "right"; nothing else counts.
std::optional<BarEdge> storedEdge(const std::optional<std::string>& stored);

// The permission mode of a new chat. An instance that is not isolated and has a defaults store
// takes the mode stored under "chat.permissionMode", else auto; an isolated one, or one without
// a store, takes the mode kept in memory.
PermissionMode defaultMode(const Environment& environment, bool hasDefaults,
                           const std::optional<std::string>& storedMode, PermissionMode unstored);

}  // namespace pirok::LaunchSettings
