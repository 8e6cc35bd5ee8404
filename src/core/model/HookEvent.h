#pragma once
// One hook call of either agent, and the text functions that shorten tool inputs and replies
// into what fits a row or a card.
#include "core/model/AgentSource.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

struct HookEvent {
    std::string name;
    std::optional<std::string> sessionID;
    std::optional<std::string> cwd;
    std::optional<std::string> agentID;
    std::optional<std::string> notificationType;
    bool stopHookActive = false;
    std::optional<std::string> taskID;
    std::optional<std::int32_t> pid;
    AgentSource source = AgentSource::claude;
    std::optional<std::string> toolName;
    std::optional<std::string> toolSubject;
    std::optional<std::string> lastReply;
    // The prompt a UserPromptSubmit belongs to: an agent that hands a finished background task
    // back to the running turn posts a second one with that turn's id.
    std::optional<std::string> promptID;
    // A Stop whose background tasks (background agents the turn started) are still running.
    bool tasksRunning = false;
    // A UserPromptSubmit that is no one's typing but the agent handing back a finished
    // background task.
    bool taskNotification = false;

    static constexpr std::array<std::string_view, 6> subjectKeys{"command", "file_path", "pattern",
                                                                 "url",     "query",     "description"};
    static constexpr std::size_t subjectLimit = 200;
    static constexpr std::size_t replyLimit = 280;
    // A session or agent id longer than this many bytes is refused (read as absent): ids are
    // kept, compared and sorted, and no agent makes one anywhere near this long.
    static constexpr std::size_t idLimit = 1024;
    static constexpr std::string_view taskKey = "pirok_task";
    static constexpr std::string_view pidKey = "pirok_pid";
    static constexpr std::string_view taskNotificationTag = "<task-notification>";

    HookEvent() = default;
    // Reads the payload; never fails (anything ill-typed counts as absent).
    HookEvent(const nlohmann::json& json, AgentSource source);

    // The one-line subject of a tool call (a tool input object; anything else gives none).
    static std::optional<std::string> subject(const nlohmann::json& toolInput);
    // A shell tool's whole command without blank lines at either end.
    static std::optional<std::string> fullCommand(const nlohmann::json& toolInput);
    // A reply's first paragraph, shortened to replyLimit.
    static std::optional<std::string> firstParagraph(const std::optional<std::string>& reply);

    // Non-empty text or none.
    static std::optional<std::string> text(const nlohmann::json& object, std::string_view key);
    // Logical lines: backslash continuations joined, trimmed, empty lines dropped.
    static std::vector<std::string> lines(std::string_view s);
    // Decimal signed 32-bit integer: optional sign, digits only.
    static std::optional<std::int32_t> parseInt32(std::string_view s);

    bool operator==(const HookEvent&) const = default;
};

}  // namespace pirok
