/*
 * Maps each agent to its endpoints, hook events and settings files, and rewrites Codex payloads so
 * that later readers meet one vocabulary. Claude payloads pass through as they are; Codex ones are
 * copied, then the event name and the tool are rewritten independently of each other. The two tool
 * rewrites start from the same input object and store the changed copy back.
 */
#include "core/model/AgentSource.h"

#include "core/text/Text.h"

namespace pirok {

std::string hookPath(AgentSource source) {
    return source == AgentSource::claude ? "/hook" : "/hook/" + std::string(rawValue(source));
}

std::optional<std::string> usagePath(AgentSource source) {
    if (source == AgentSource::claude) return "/usage/claude";
    return std::nullopt;
}

// Both lists are function-local statics, so the returned reference stays valid for later callers.
const std::vector<std::string>& hookEvents(AgentSource source) {
    static const std::vector<std::string> claude{
        "SessionStart",      "SessionEnd",       "UserPromptSubmit", "PreToolUse", "PostToolUse", "PostToolUseFailure",
        "PermissionRequest", "PermissionDenied", "Notification",     "Stop",       "StopFailure",
    };
    static const std::vector<std::string> codex{
        "SessionStart",      "SessionEnd", "UserPromptSubmit", "PreToolUse", "PostToolUse",
        "PermissionRequest", "Stop",       "Interrupt",
    };
    return source == AgentSource::claude ? claude : codex;
}

std::filesystem::path configDirectory(AgentSource source, const std::filesystem::path& home) {
    return home / (source == AgentSource::claude ? ".claude" : ".codex");
}

std::filesystem::path settingsFile(AgentSource source, const std::filesystem::path& home) {
    return configDirectory(source, home) / (source == AgentSource::claude ? "settings.json" : "hooks.json");
}

// Spells out the same locations that settingsFile builds from its parts; a change to one has to be
// made in the other.
std::string settingsPath(AgentSource source) {
    return source == AgentSource::claude ? ".claude/settings.json" : ".codex/hooks.json";
}

nlohmann::json canonical(AgentSource source, const nlohmann::json& payload) {
    return source == AgentSource::claude ? payload : CodexHookAdapter::canonical(payload);
}

namespace CodexHookAdapter {

namespace {

// A missing or ill-typed input becomes an empty object, so the callers can add keys without
// checking.
nlohmann::json inputObject(const nlohmann::json& payload) {
    auto it = payload.find("tool_input");
    if (it != payload.end() && it->is_object()) return *it;
    return nlohmann::json::object();
}

void patch(nlohmann::json& payload) {
    nlohmann::json input = inputObject(payload);
    std::string patchText;
    if (auto it = input.find("command"); it != input.end()) {
        if (it->is_string()) patchText = it->get<std::string>();
        // The patch text has to go: HookEvent::subject tries "command" before "file_path" and
        // would show the patch instead of the file.
        input.erase(it);
    }
    static constexpr std::pair<std::string_view, std::string_view> headers[] = {
        {"*** Add File: ", "Write"},
        {"*** Update File: ", "Edit"},
        {"*** Delete File: ", "Edit"},
    };
    // Without a recognised header the tool is still Edit, and no file_path is added.
    std::string tool = "Edit";
    bool decided = false;
    for (const auto& line : text::splitLines(patchText)) {
        if (line.empty()) continue;
        for (const auto& [prefix, name] : headers) {
            // The first header found decides, even when the patch touches several files: "***
            // Update File: src/a.cpp" gives Edit with file_path "src/a.cpp".
            if (line.starts_with(prefix)) {
                input["file_path"] = line.substr(prefix.size());
                tool = std::string(name);
                decided = true;
                break;
            }
        }
        if (decided) break;
    }
    payload["tool_name"] = tool;
    payload["tool_input"] = std::move(input);
}

void agent(nlohmann::json& payload) {
    nlohmann::json input = inputObject(payload);
    if (auto it = input.find("task_name"); it != input.end() && it->is_string()) {
        // Copied to "description" because that is a key HookEvent::subject reads; "task_name" is
        // not.
        input["description"] = it->get<std::string>();
    }
    payload["tool_name"] = "Agent";
    payload["tool_input"] = std::move(input);
}

}  // namespace

nlohmann::json canonical(const nlohmann::json& original) {
    if (!original.is_object()) return original;
    nlohmann::json payload = original;
    if (auto it = payload.find("hook_event_name"); it != payload.end() && it->is_string() && *it == "Interrupt") {
        *it = "Stop";
    }
    if (auto it = payload.find("tool_name"); it != payload.end() && it->is_string()) {
        // A reference into payload, whose tool_name both rewrites replace: do not read it after
        // calling either.
        const auto& name = it->get_ref<const std::string&>();
        if (name == "apply_patch") {
            patch(payload);
        } else if (name == "collaborationspawn_agent" || name == "collaborationwait_agent") {
            agent(payload);
        }
    }
    return payload;
}

}  // namespace CodexHookAdapter

}  // namespace pirok
