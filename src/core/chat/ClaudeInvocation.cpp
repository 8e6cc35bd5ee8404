/*
 * Builds what one chat turn hands to the program as plain values; nothing is run and no file is
 * written here. A turn is put together from fixed options, the caller's folders and rules, and the
 * session, while the prompt and attachments become one JSON line for standard input. The
 * permission hook is added to a finished turn, giving a longer copy and leaving the original as it
 * was.
 */
#include "core/chat/ClaudeInvocation.h"

#include "core/base/UUID.h"

#include <nlohmann/json.hpp>

namespace pirok {

std::optional<ClaudeInvocation> ClaudeInvocation::turn(
    const std::string& chatID, const std::string& sessionID, bool resume, const std::string& prompt,
    const std::vector<std::string>& attachments, const std::string& directory,
    const std::vector<std::string>& addDirectories, const std::vector<std::string>& allowedTools, PermissionMode mode) {
    if (!uuid::isText(sessionID)) return std::nullopt;

    ClaudeInvocation invocation;
    auto& args = invocation.arguments;
    args.assign(base.begin(), base.end());
    args.emplace_back("--permission-mode");
    args.emplace_back(rawValue(mode));
    for (const auto& folder : addDirectories) {
        // Tested before the flag is added: a flag left without its folder would take the next
        // argument as its value.
        if (!folder.starts_with('/')) continue;
        args.emplace_back("--add-dir");
        args.push_back(folder);
    }
    for (const auto& rule : allowedTools) {
        if (rule.empty() || rule.starts_with('-')) continue;
        args.emplace_back("--allowedTools");
        args.push_back(rule);
    }
    args.emplace_back(resume ? "--resume" : "--session-id");
    args.push_back(sessionID);

    invocation.input = userLine(prompt, attachments);
    invocation.environment.emplace(std::string(taskVariable), chatID);
    invocation.directory = directory;
    return invocation;
}

ClaudeInvocation ClaudeInvocation::asking(const PermissionHook::Endpoint& endpoint,
                                          const std::optional<std::string>& memoryDirectory,
                                          const std::string& settingsPath) const {
    ClaudeInvocation copy = *this;
    copy.arguments.insert(copy.arguments.end(), {"--permission-prompts", "none", "--settings", settingsPath});
    // The same path goes into the arguments and into the settings, so the file that is written is
    // the one the program is told to read.
    copy.settings = SettingsFile{settingsPath,
                                 PermissionHook::settings(endpoint.port, endpoint.token, memoryDirectory)};
    return copy;
}

std::string ClaudeInvocation::userLine(const std::string& prompt, const std::vector<std::string>& attachments) {
    std::string content = prompt;
    if (!attachments.empty()) {
        content += "\n\n";
        for (std::size_t i = 0; i < attachments.size(); ++i) {
            if (i) content += '\n';
            content += attachments[i];
        }
    }
    // dump() without an indent escapes line breaks inside the content, so the byte appended at the
    // end is the only raw newline.
    const nlohmann::json line = {{"type", "user"}, {"message", {{"role", "user"}, {"content", std::move(content)}}}};
    std::string compact;
    try {
        compact = line.dump();
    } catch (const nlohmann::json::exception&) {
        return "\n";
    }
    // Only the content can hold a slash, and "\/" is a valid escape inside a JSON string.
    std::string out;
    out.reserve(compact.size() + 16);
    for (char c : compact) {
        // A content of "/a/b" is written as "\/a\/b".
        if (c == '/') out += '\\';
        out += c;
    }
    out += '\n';
    return out;
}

}  // namespace pirok
