/*
 * Finds, adds and removes the program's own hook command in an agent's JSON settings. The marker
 * text inside a command tells its groups from others, and hookEvents(agent) limits which events
 * are looked at. installing and removing return a changed copy of the settings; planInstall and
 * planRemove compare it with the input to decide between an edit, no edit and a failure; install
 * and remove hand these plans to SettingsFile::applyEdit.
 */
#include "core/settings/HookSettings.h"

#include "core/endpoint/LocalAPI.h"

namespace pirok::HookSettings {

using nlohmann::json;
using SettingsFile::Failure;
using SettingsFile::Outcome;
using SettingsFile::Settings;

namespace {

// The marker may stand anywhere in the text, so a command that differs from the installed one in
// its other parts is still recognised and can be replaced.
bool containsMarker(const json& value) {
    static const std::string text = marker();
    return value.is_string() && value.get_ref<const std::string&>().find(text) != std::string::npos;
}

// A group's entries when its "hooks" value is a list made only of objects; none otherwise.
const json* entriesOf(const json& group) {
    if (!group.is_object()) return nullptr;
    auto it = group.find("hooks");
    if (it == group.end() || !it->is_array()) return nullptr;
    // One entry that is not an object disqualifies the whole group, which installing and removing
    // then keep as somebody else's.
    for (const auto& entry : *it) {
        if (!entry.is_object()) return nullptr;
    }
    // Points into the group passed in, so it is valid only while that value lives unchanged.
    return &*it;
}

// One marked command is enough to claim the group, because installing and removing work on whole
// groups.
bool isOurs(const json& group) {
    const json* entries = entriesOf(group);
    if (!entries) return false;
    for (const auto& entry : *entries) {
        if (auto command = entry.find("command"); command != entry.end() && containsMarker(*command)) return true;
    }
    return false;
}

// The system's commands under one event, in order.
std::vector<std::string> systemCommands(const json& hooks, const std::string& event) {
    std::vector<std::string> commands;
    auto it = hooks.find(event);
    if (it == hooks.end() || !it->is_array()) return commands;
    for (const auto& group : *it) {
        const json* entries = entriesOf(group);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            auto command = entry.find("command");
            // containsMarker has checked that the value is a string, without which get would
            // throw.
            if (command != entry.end() && containsMarker(*command)) commands.push_back(command->get<std::string>());
        }
    }
    return commands;
}

}  // namespace

std::string marker() { return "127.0.0.1:" + std::to_string(LocalAPI::defaultPort) + "/hook"; }

int timeout(AgentSource agent, std::string_view event) {
    if (agent == AgentSource::codex && (event == "SessionEnd" || event == "Interrupt")) return 3;
    return 5;
}

json group(AgentSource agent, std::string_view event) {
    json entry = json::object();
    entry["type"] = "command";
    // This command must contain the marker text; otherwise the next installing would not recognise
    // the group and would add another.
    entry["command"] = LocalAPI::installedHookCommand(agent);
    entry["timeout"] = timeout(agent, event);
    json result = json::object();
    result["hooks"] = json::array({entry});
    return result;
}

// Current needs exactly one marked command under each event, equal to the installed text. A
// duplicate, an event without one or a differing command gives outdated, and no marked command
// anywhere gives missing. Timeouts are not compared.
State state(const Settings& settings, AgentSource agent) {
    static const json empty = json::object();
    const json* hooks = &empty;
    // A "hooks" value that is not an object counts as empty here, so the result is missing.
    if (auto it = settings.find("hooks"); it != settings.end() && it->is_object()) hooks = &*it;
    const std::string installed = LocalAPI::installedHookCommand(agent);
    bool anyCommand = false;
    bool allCurrent = true;
    for (const auto& event : hookEvents(agent)) {
        const auto commands = systemCommands(*hooks, event);
        if (!commands.empty()) anyCommand = true;
        if (commands.size() != 1 || commands.front() != installed) allCurrent = false;
    }
    if (!anyCommand) return State::missing;
    return allCurrent ? State::current : State::outdated;
}

Settings installing(const Settings& settings, AgentSource agent) {
    auto it = settings.find("hooks");
    // The refusal shows only as unchanged settings; planInstall turns it into a failure.
    if (it != settings.end() && !it->is_object()) return settings;
    // A table of the wrong shape is left alone as a whole: filling the other events would write
    // a file that still is not installed.
    if (it != settings.end()) {
        for (const auto& event : hookEvents(agent)) {
            if (auto current = it->find(event); current != it->end() && !current->is_array()) return settings;
        }
    }
    json hooks = it != settings.end() ? *it : json::object();
    for (const auto& event : hookEvents(agent)) {
        const json ours = group(agent, event);
        auto current = hooks.find(event);
        json list = json::array();
        bool placed = false;
        if (current != hooks.end()) {
            // Other groups keep their order, the first own group is replaced where it stands and
            // further own ones are dropped: [x, own, y, own] becomes [x, new, y]. Without an own
            // group the new one goes to the end.
            for (const auto& element : *current) {
                if (!isOurs(element)) {
                    list.push_back(element);
                } else if (!placed) {
                    list.push_back(ours);
                    placed = true;
                }
            }
        }
        if (!placed) list.push_back(ours);
        hooks[event] = std::move(list);
    }
    Settings result = settings;
    result["hooks"] = std::move(hooks);
    return result;
}

Settings removing(const Settings& settings, AgentSource agent) {
    auto it = settings.find("hooks");
    if (it == settings.end() || !it->is_object()) return settings;
    json hooks = *it;
    for (const auto& event : hookEvents(agent)) {
        auto current = hooks.find(event);
        if (current == hooks.end() || !current->is_array()) continue;
        json kept = json::array();
        bool found = false;
        for (const auto& element : *current) {
            if (isOurs(element)) {
                found = true;
            } else {
                kept.push_back(element);
            }
        }
        // An event without an own group is not touched, not even an empty list, so the result can
        // equal the input and planRemove sees nothing to do.
        if (!found) continue;
        // An event left without groups is erased rather than kept as an empty list. The "hooks"
        // object itself stays, even when it ends up empty.
        if (kept.empty()) {
            hooks.erase(current);
        } else {
            *current = std::move(kept);
        }
    }
    Settings result = settings;
    result["hooks"] = std::move(hooks);
    return result;
}

std::expected<State, Failure> state(const std::filesystem::path& location, AgentSource agent) {
    auto settings = SettingsFile::read(location);
    if (!settings) return std::unexpected(settings.error());
    return state(*settings, agent);
}

SettingsFile::Edit planInstall(const Settings& settings, AgentSource agent) {
    Settings installed = installing(settings, agent);
    if (installed != settings) return installed;
    // Unchanged settings mean either that all is in place or that installing refused the shape of
    // the table. The state tells them apart: current needs no edit, and the rest is reported as
    // malformed.
    if (state(settings, agent) != State::current) return std::unexpected(Failure::malformed);
    return std::nullopt;
}

SettingsFile::Edit planRemove(const Settings& settings, AgentSource agent) {
    Settings removed = removing(settings, agent);
    // An empty result stands for no edit, as in planInstall.
    if (removed == settings) return std::nullopt;
    return removed;
}

std::expected<Outcome, Failure> install(const std::filesystem::path& location, AgentSource agent) {
    // The plan is passed as a function, so it works on the settings applyEdit hands it and not on
    // the result of an earlier state call.
    return SettingsFile::applyEdit(location, nullptr,
                                   [agent](const Settings& settings) { return planInstall(settings, agent); });
}

std::expected<Outcome, Failure> remove(const std::filesystem::path& location, AgentSource agent) {
    return SettingsFile::applyEdit(location, nullptr,
                                   [agent](const Settings& settings) { return planRemove(settings, agent); });
}

}  // namespace pirok::HookSettings
