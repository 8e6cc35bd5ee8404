#pragma once
// The two agents Pirok watches, what is fixed about each, and the rewrite of Codex's hook
// payloads into Claude's vocabulary.
#include "core/base/RawValue.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

enum class AgentSource { claude, codex };

template <>
struct RawValues<AgentSource> {
    static constexpr std::array<std::pair<AgentSource, std::string_view>, 2> table{{
        {AgentSource::claude, "claude"},
        {AgentSource::codex, "codex"},
    }};
};

// The endpoint path the agent's hook command posts to: "/hook" and "/hook/codex".
std::string hookPath(AgentSource source);
// The path of the agent's rate-limit posts; Claude only.
std::optional<std::string> usagePath(AgentSource source);
// The hook events a command is installed for, in order.
const std::vector<std::string>& hookEvents(AgentSource source);
std::filesystem::path configDirectory(AgentSource source, const std::filesystem::path& home);
std::filesystem::path settingsFile(AgentSource source, const std::filesystem::path& home);
// The settings file relative to a home folder: ".claude/settings.json", ".codex/hooks.json".
std::string settingsPath(AgentSource source);
// The payload in Claude's vocabulary.
nlohmann::json canonical(AgentSource source, const nlohmann::json& payload);

namespace CodexHookAdapter {
// A Codex hook payload rewritten into Claude's vocabulary: "Interrupt" becomes "Stop", the
// patch tool becomes "Write" or "Edit" with the patched file's path, the sub-agent tools become
// "Agent". Never fails; values of unexpected types count as absent.
nlohmann::json canonical(const nlohmann::json& payload);
}  // namespace CodexHookAdapter

}  // namespace pirok
