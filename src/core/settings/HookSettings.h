#pragma once
// The system's hook command in an agent's settings file: one group of the system per event the
// system listens to, installed, recognised and removed without disturbing the hooks that the
// user or other tools keep beside it. File edits go through SettingsFile.
#include "core/model/AgentSource.h"
#include "core/base/RawValue.h"
#include "core/settings/SettingsEdit.h"
#include "core/settings/SettingsFile.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pirok {

namespace HookSettings {

enum class State {
    missing,   // none of the agent's events holds a command of the system
    current,   // every event holds exactly one, and it is the command installed now
    outdated,  // anything in between
};

// What every command of the system contains: "127.0.0.1:48151/hook".
std::string marker();

// The time-out, in seconds, of the entry written under one of the agent's events: 5, except 3
// for Codex's "SessionEnd" and "Interrupt", which Codex caps at 3 seconds (and warns about on
// every run when an entry asks for more). Entries with another time-out still count as current.
int timeout(AgentSource agent, std::string_view event);

// The group written under one of the agent's events.
nlohmann::json group(AgentSource agent, std::string_view event);

std::expected<State, SettingsFile::Failure> state(const std::filesystem::path& location, AgentSource agent);
std::expected<SettingsFile::Outcome, SettingsFile::Failure> install(const std::filesystem::path& location,
                                                                    AgentSource agent);
std::expected<SettingsFile::Outcome, SettingsFile::Failure> remove(const std::filesystem::path& location,
                                                                   AgentSource agent);

State state(const SettingsFile::Settings& settings, AgentSource agent);
// The settings with the system's group in every event of the agent; settings that hold exactly
// that already come back equal. A "hooks" value of another type, or one of the agent's events
// holding something other than a list, leaves the settings as they are (install then reports
// them as malformed).
SettingsFile::Settings installing(const SettingsFile::Settings& settings, AgentSource agent);
// The settings without the system's groups in the agent's events; an event left empty is
// removed, the "hooks" object stays.
SettingsFile::Settings removing(const SettingsFile::Settings& settings, AgentSource agent);

// The decisions of install() and remove() on settings as read: the settings to write, or none
// when nothing changes. An install that changes nothing while the commands are not current is
// `malformed`: something there keeps the editor from writing them.
SettingsFile::Edit planInstall(const SettingsFile::Settings& settings, AgentSource agent);
SettingsFile::Edit planRemove(const SettingsFile::Settings& settings, AgentSource agent);

}  // namespace HookSettings

template <>
struct RawValues<HookSettings::State> {
    static constexpr std::array<std::pair<HookSettings::State, std::string_view>, 3> table{{
        {HookSettings::State::missing, "missing"},
        {HookSettings::State::current, "current"},
        {HookSettings::State::outdated, "outdated"},
    }};
};

}  // namespace pirok
