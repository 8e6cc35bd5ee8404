/*
 * Holds the text and path rules for locating a program, without starting a shell or touching the
 * disk itself. One group picks the shell and cuts its PATH out of the printed output; another
 * turns such a PATH into full file names and lets the caller's predicate choose. The override is
 * worked out separately and does not go through that search.
 */
#include "core/chat/ClaudeLocatorRules.h"

namespace pirok::ClaudeLocatorRules {

std::vector<std::string> shellArguments() { return {"-l", "-i", "-c", std::string(printPathCommand)}; }

std::string loginShell(const Environment& environment, const std::optional<std::string>& passwordShell) {
    // An unset, empty or relative SHELL falls through to the next source.
    if (const auto shell = variable(environment, "SHELL"); shell && shell->starts_with('/')) return std::string(*shell);
    if (passwordShell && passwordShell->starts_with('/')) return *passwordShell;
    return std::string(fallbackShell);
}

bool hasBothMarkers(std::string_view text) {
    const auto first = text.find(marker);
    // Searching past the whole first marker keeps its closing underscores from counting as the
    // start of a second one.
    return first != std::string_view::npos && text.find(marker, first + marker.size()) != std::string_view::npos;
}

std::optional<std::string> markedPath(std::string_view text) {
    const auto first = text.find(marker);
    if (first == std::string_view::npos) return std::nullopt;
    const auto start = first + marker.size();
    const auto second = text.find(marker, start);
    // An empty PATH gives none here although hasBothMarkers() is true for the same text.
    if (second == std::string_view::npos || second == start) return std::nullopt;
    return std::string(text.substr(start, second - start));
}

std::vector<std::string> candidates(std::string_view name, std::string_view path) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    // Using <= also visits an empty last piece, and the step past the end stops the loop: "/a:/b"
    // has begin at 0, 3 and then 6, beyond its size of 5.
    while (begin <= path.size()) {
        const auto end = std::min(path.find(':', begin), path.size());
        const auto directory = path.substr(begin, end - begin);
        if (directory.starts_with('/')) {
            std::string joined(directory);
            if (!joined.ends_with('/')) joined += '/';
            joined += name;
            out.push_back(std::move(joined));
        }
        begin = end + 1;
    }
    return out;
}

std::optional<std::string> find(std::string_view name, std::string_view path,
                                const std::function<bool(const std::string&)>& isExecutableFile) {
    for (auto& candidate : candidates(name, path)) {
        if (isExecutableFile(candidate)) return std::move(candidate);
    }
    return std::nullopt;
}

std::optional<std::string> overridePath(const Environment& environment, const LaunchSettings::User& user) {
    const auto value = variable(environment, overrideVariable);
    if (!value) return std::nullopt;
    const std::string trimmed = LaunchSettings::trimmed(*value);
    if (trimmed.empty()) return std::nullopt;
    return LaunchSettings::expandingTilde(trimmed, user).string();
}

}  // namespace pirok::ClaudeLocatorRules
