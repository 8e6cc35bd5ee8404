#pragma once
// The decisions of finding the `claude` program, as plain functions: the override variable, the
// login shell and what it is asked, the PATH read back between markers, and the search along a
// PATH. The application runs the shell and looks at the files.
#include "core/base/Environment.h"
#include "core/shell/LaunchSettings.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok::ClaudeLocatorRules {

inline constexpr std::string_view overrideVariable = "PIROK_CLAUDE";
inline constexpr std::string_view programName = "claude";
inline constexpr std::string_view marker = "__PIROK_PATH__";
// Prints the marker, the shell's PATH and the marker again, without a line break.
inline constexpr std::string_view printPathCommand = "printf '__PIROK_PATH__%s__PIROK_PATH__' \"$PATH\"";
inline constexpr std::string_view fallbackShell = "/bin/sh";

// The login shell's arguments: an interactive login shell that runs the print command.
std::vector<std::string> shellArguments();

// The shell to ask: SHELL when it is an absolute path, else the password database's shell when
// that is one, else /bin/sh.
std::string loginShell(const Environment& environment, const std::optional<std::string>& passwordShell);

// Both markers have arrived (the text split at the marker has at least three parts).
bool hasBothMarkers(std::string_view text);
// The text between the first two markers, when there are two and it is not empty; whatever the
// shell's start-up files print around them is ignored.
std::optional<std::string> markedPath(std::string_view text);

// The places to look for a program along a PATH, in order: each absolute piece joined with the
// name. Empty pieces and relative ones (".", "bin", "~/bin") are left out, so what runs never
// depends on the folder the application happens to be in.
std::vector<std::string> candidates(std::string_view name, std::string_view path);
// The first candidate that `isExecutableFile` accepts.
std::optional<std::string> find(std::string_view name, std::string_view path,
                                const std::function<bool(const std::string&)>& isExecutableFile);

// PIROK_CLAUDE trimmed of spaces and tabs; none when absent or empty. A leading "~" or "~name"
// is expanded, and a relative value is taken relative to the user's working directory, so the
// result is an absolute path.
std::optional<std::string> overridePath(const Environment& environment, const LaunchSettings::User& user);

}  // namespace pirok::ClaudeLocatorRules
