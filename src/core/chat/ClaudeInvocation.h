#pragma once
// Everything one chat turn hands to the `claude` program besides its path: the arguments, the
// one stream-json line for its standard input, the variables it adds to the environment, its
// working directory, and the private settings file of the turn's permission hook.
#include "core/base/Environment.h"
#include "core/endpoint/PermissionHook.h"
#include "core/model/PermissionMode.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

struct ClaudeInvocation {
    // The permission settings of a turn. They carry the turn's token, so they never go on the
    // command line (readable by every local user): the runner writes `text` to `path`, a file
    // only the user can read in a folder only the user can enter, and removes it when the turn
    // ends; the command line names only the path.
    struct SettingsFile {
        std::string path;
        std::string text;
        bool operator==(const SettingsFile&) const = default;
    };

    std::vector<std::string> arguments;    // after the program's path
    std::string input;                     // one line, ending in its only newline byte
    Environment environment;               // on top of the application's own
    std::string directory;                 // the chat's folder
    std::optional<SettingsFile> settings;  // set by `asking`

    static constexpr std::array<std::string_view, 7> base{
        "-p",
        "--input-format",
        "stream-json",
        "--output-format",
        "stream-json",
        "--verbose",
        "--include-partial-messages",
    };
    static constexpr std::string_view taskVariable = "PIROK_TASK";

    // The turn of a chat. Extra folders that are not absolute and rules that are empty or begin
    // with "-" are left out. None when `sessionID` is not a UUID text: whatever the chat index
    // held there never becomes an option or an argument of its own.
    static std::optional<ClaudeInvocation> turn(const std::string& chatID, const std::string& sessionID, bool resume,
                                                const std::string& prompt, const std::vector<std::string>& attachments,
                                                const std::string& directory,
                                                const std::vector<std::string>& addDirectories,
                                                const std::vector<std::string>& allowedTools, PermissionMode mode);

    // A copy with the permission hook added: "--permission-prompts" "none" "--settings" and
    // `settingsPath` (absolute) at the end, and `settings` holding the path with the text of
    // `PermissionHook::settings` for the endpoint and the memory folder.
    ClaudeInvocation asking(const PermissionHook::Endpoint& endpoint, const std::optional<std::string>& memoryDirectory,
                            const std::string& settingsPath) const;

    // {"message":{"content":TEXT,"role":"user"},"type":"user"} and one newline byte, TEXT being
    // the prompt (and, after a blank line, the attachments one per line) with "/" written "\/".
    // Just the newline byte when the text cannot be written as JSON (it is not valid UTF-8).
    static std::string userLine(const std::string& prompt, const std::vector<std::string>& attachments);

    bool operator==(const ClaudeInvocation&) const = default;
};

}  // namespace pirok
