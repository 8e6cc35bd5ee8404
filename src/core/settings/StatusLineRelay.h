#pragma once
// The status-line relay in Claude Code's settings file: a short sh script that hands a copy of
// the status line's JSON input to the loopback endpoint in the background and then runs the
// user's own status-line command with the same input, so that the status line looks as before.
// Installing wraps the user's command, removing recovers it exactly from the relay command.
// File edits go through SettingsFile.
#include "core/base/RawValue.h"
#include "core/settings/SettingsEdit.h"
#include "core/settings/SettingsFile.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pirok {

namespace StatusLineRelay {

enum class State {
    missing,   // no status-line command mentions the endpoint
    current,   // the status-line command is a relay command in the system's exact form
    modified,  // it mentions the endpoint but is not in that form
};

// "127.0.0.1:48151/usage/claude": what every relay command contains.
std::string marker();

// The sh script that reads its whole standard input and posts it to the endpoint on `port` in
// the background, silently and for at most 2 seconds.
std::string relay(std::uint16_t port);

// The status-line command: the relay alone, or the relay followed by the user's command run
// by a second sh with the same input.
std::string command(const std::optional<std::string>& wrapping, std::uint16_t port);

// What a status-line command holds, read back from its text (for port 48151).
struct NoRelay {
    bool operator==(const NoRelay&) const = default;
};
struct BareRelay {
    bool operator==(const BareRelay&) const = default;
};
struct Wrapped {
    std::string command;
    bool operator==(const Wrapped&) const = default;
};
using Original = std::variant<NoRelay, BareRelay, Wrapped>;
Original original(std::string_view command);

// Where an install keeps the status-line setting it replaced: the settings path as given (a
// link is not resolved) with ".statusline.pirok.bak" appended.
std::filesystem::path backupLocation(const std::filesystem::path& location);

std::expected<State, SettingsFile::Failure> state(const std::filesystem::path& location);
std::expected<SettingsFile::Outcome, SettingsFile::Failure> install(const std::filesystem::path& location);
std::expected<SettingsFile::Outcome, SettingsFile::Failure> remove(const std::filesystem::path& location);

State state(const SettingsFile::Settings& settings);
// None when the relay cannot be installed without discarding something of the user's.
std::optional<SettingsFile::Settings> installing(const SettingsFile::Settings& settings);
// None when the relay is there but the user's command cannot be read back from it.
std::optional<SettingsFile::Settings> removing(const SettingsFile::Settings& settings);
// The decisions of install() and remove() on settings as read: the settings to write, or none
// when nothing changes. An install that changes nothing while the relay is not current, and a
// removal that changes nothing while a modified relay is there, are `malformed`.
SettingsFile::Edit planInstall(const SettingsFile::Settings& settings);
SettingsFile::Edit planRemove(const SettingsFile::Settings& settings);
// The JSON text of the settings' "statusLine" value (null when absent).
std::expected<std::string, SettingsFile::Failure> backupContents(const SettingsFile::Settings& settings);

}  // namespace StatusLineRelay

template <>
struct RawValues<StatusLineRelay::State> {
    static constexpr std::array<std::pair<StatusLineRelay::State, std::string_view>, 3> table{{
        {StatusLineRelay::State::missing, "missing"},
        {StatusLineRelay::State::current, "current"},
        {StatusLineRelay::State::modified, "modified"},
    }};
};

}  // namespace pirok
