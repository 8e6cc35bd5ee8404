/*
 * Turns one hook payload into a HookEvent and holds the text helpers for it. The constructor reads
 * each field on its own, so a bad value leaves only that field at its default. It does not
 * translate agent vocabularies; tool names and inputs are taken as they come. Tool inputs go
 * through subject, which uses lines to find the first logical line, and replies go through
 * firstParagraph. fullCommand stands apart and keeps the command's inner line breaks.
 */
#include "core/model/HookEvent.h"

#include "core/text/Text.h"

#include <algorithm>
#include <limits>

namespace pirok {

std::optional<std::string> HookEvent::text(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
}

std::optional<std::int32_t> HookEvent::parseInt32(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Empty text or a lone sign has no digits and is refused.
    if (i == s.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
        // Checked at every digit, so value cannot overflow 64 bits however long the text is. The
        // bound is one above the maximum to let 2147483648 through: with a minus sign it is the
        // smallest int32, without one the range check below refuses it.
        if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

HookEvent::HookEvent(const nlohmann::json& json, AgentSource agent) : source(agent) {
    if (!json.is_object()) return;
    if (auto it = json.find("hook_event_name"); it != json.end() && it->is_string()) name = it->get<std::string>();
    const auto id = [&json](std::string_view key) {
        auto value = text(json, key);
        // An overlong id is dropped whole, not cut, since two cut ids could become equal.
        if (value && value->size() > idLimit) value.reset();
        return value;
    };
    sessionID = id("session_id");
    cwd = text(json, "cwd");
    agentID = id("agent_id");
    promptID = id("prompt_id");
    notificationType = text(json, "notification_type");
    if (auto it = json.find("stop_hook_active"); it != json.end() && it->is_boolean()) stopHookActive = it->get<bool>();
    taskID = text(json, taskKey);
    if (auto raw = text(json, pidKey)) {
        // 0, 1 and negative numbers are not taken as a process; pid then stays empty.
        if (auto value = parseInt32(*raw); value && *value > 1) pid = value;
    }
    toolName = text(json, "tool_name");
    if (auto it = json.find("tool_input"); it != json.end() && it->is_object()) toolSubject = subject(*it);
    if (auto it = json.find("last_assistant_message"); it != json.end() && it->is_string()) {
        lastReply = firstParagraph(it->get<std::string>());
    }
    if (auto it = json.find("background_tasks"); it != json.end() && it->is_array()) {
        // A task that is not an object, or has no status text, yields none, which never equals
        // "running".
        tasksRunning = std::ranges::any_of(
            *it, [](const nlohmann::json& task) { return text(task, "status") == "running"; });
    }
    if (auto it = json.find("prompt"); it != json.end() && it->is_string()) {
        // The tag must be the very first bytes; leading spaces are not skipped.
        taskNotification = it->get_ref<const std::string&>().starts_with(taskNotificationTag);
    }
}

std::vector<std::string> HookEvent::lines(std::string_view s) {
    std::vector<std::string> result;
    std::string pending;
    for (const auto& piece : text::splitLines(s)) {
        std::string trimmed = text::trimWhitespace(piece);
        // A single trailing backslash joins the next line; two are an escaped backslash and end
        // the line. "git add \" followed by "  ." becomes "git add .".
        const bool continues = trimmed.ends_with('\\') && !trimmed.ends_with("\\\\");
        if (continues) {
            trimmed.pop_back();
            trimmed = text::trimWhitespace(trimmed);
            if (!pending.empty()) pending += ' ';
            pending += trimmed;
            continue;
        }
        std::string line;
        if (pending.empty()) {
            line = std::move(trimmed);
        } else if (trimmed.empty()) {
            line = std::move(pending);
        } else {
            line = pending + " " + trimmed;
        }
        line = text::trimWhitespace(line);
        pending.clear();
        if (!line.empty()) result.push_back(std::move(line));
    }
    // Text that ends in a continuation has no closing line, so what was gathered is added here.
    if (auto rest = text::trimWhitespace(pending); !rest.empty()) result.push_back(std::move(rest));
    return result;
}

std::optional<std::string> HookEvent::subject(const nlohmann::json& toolInput) {
    if (!toolInput.is_object() || toolInput.empty()) return std::nullopt;
    // The order of subjectKeys is the preference. A key with no text, or only blank lines, gives
    // way to the next one.
    for (auto key : subjectKeys) {
        auto it = toolInput.find(key);
        if (it == toolInput.end() || !it->is_string()) continue;
        auto found = lines(it->get_ref<const std::string&>());
        if (found.empty()) continue;
        return text::shortened(found.front(), subjectLimit);
    }
    return std::nullopt;
}

std::optional<std::string> HookEvent::fullCommand(const nlohmann::json& toolInput) {
    if (!toolInput.is_object()) return std::nullopt;
    auto it = toolInput.find("command");
    if (it == toolInput.end() || !it->is_string()) return std::nullopt;
    const auto pieces = text::splitLines(it->get_ref<const std::string&>());
    // The size stands for "no line with text found yet".
    std::size_t first = pieces.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!text::isBlank(pieces[i])) {
            if (first == pieces.size()) first = i;
            last = i;
        }
    }
    if (first == pieces.size()) return std::nullopt;
    std::string out;
    // Only the outer blank lines go; blank lines between and each line's indentation stay.
    for (std::size_t i = first; i <= last; ++i) {
        if (i > first) out += '\n';
        out += pieces[i];
    }
    return out;
}

std::optional<std::string> HookEvent::firstParagraph(const std::optional<std::string>& reply) {
    if (!reply) return std::nullopt;
    std::string trimmed = text::trimWhitespaceAndNewlines(*reply);
    if (trimmed.empty()) return std::nullopt;
    if (auto cut = trimmed.find("\n\n"); cut != std::string::npos) trimmed.resize(cut);
    // The cut can leave white space at the end: "Done. \n\nNext" is first cut to "Done. ", then
    // trimmed to "Done.".
    trimmed = text::trimWhitespaceAndNewlines(trimmed);
    if (trimmed.empty()) return std::nullopt;
    return text::shortened(trimmed, replyLimit);
}

}  // namespace pirok
