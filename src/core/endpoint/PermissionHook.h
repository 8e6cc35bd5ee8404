#pragma once
// The permission hook of the chat turns: the settings handed to `claude` for a turn, the
// reading of a posted permission request, the answer body for the user's decision, and the
// rule that suggested always-allow rules never cover a dangerous shell command.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pirok::PermissionHook {

inline constexpr std::string_view path = "/permission";
inline constexpr std::string_view tokenHeader = "X-Pirok-Permission";
inline constexpr int timeout = 600;  // seconds `claude` waits for the answer

// The shell commands `claude` must ask about, as Claude Code permission rules.
inline constexpr std::array<std::string_view, 9> askRules{
    "Bash(rm:*)",    "Bash(rmdir:*)", "Bash(sudo:*)", "Bash(git push:*)", "Bash(git reset --hard:*)",
    "Bash(chmod:*)", "Bash(chown:*)", "Bash(kill:*)", "Bash(killall:*)",
};
// The same commands without "Bash(" and ":*)": "rm", "rmdir", "sudo", "git push", …
const std::vector<std::string>& askedCommands();

// The settings JSON for one turn: an HTTP hook for "PermissionRequest" that posts to this
// machine's endpoint on `port` with the turn's token, the ask rules, and the memory folder when
// one is given. Compact, keys sorted, slashes unescaped; empty when it cannot be encoded.
// The text carries the token: it belongs in a private file, never in a log or a command line.
std::string settings(std::uint16_t port, const std::string& token,
                     const std::optional<std::string>& memoryDirectory = std::nullopt);

struct Endpoint {
    std::uint16_t port = 0;
    std::string token;

    std::string settings() const { return PermissionHook::settings(port, token); }
    bool operator==(const Endpoint&) const = default;
};

struct Rule {
    std::string toolName;
    std::optional<std::string> ruleContent;  // an absent content differs from an empty one

    // "Tool(content)", or the tool alone when the content is absent or empty.
    std::string text() const;
    bool operator==(const Rule&) const = default;
};

struct Request {
    std::string id;                      // made by the endpoint; the held connection's key
    std::optional<std::string> token;    // the permission token that came with it
    std::string tool;                    // never empty
    std::optional<std::string> subject;  // one line naming what the tool acts on
    std::optional<std::string> command;  // a shell tool's whole command
    std::vector<Rule> rules;             // suggested always-allow rules, filtered
    std::vector<std::string> directories;
    std::optional<std::string> sessionID;
    std::optional<std::string> cwd;

    // The request `claude`'s hook posted, or none when the object is not a usable one.
    static std::optional<Request> create(const nlohmann::json& json, const std::optional<std::string>& token,
                                         const std::string& id);

    bool operator==(const Request&) const = default;
};

struct Decision {
    struct Allow {
        std::vector<Rule> rules;  // empty for a one-time allow
        std::vector<std::string> directories;
        bool operator==(const Allow&) const = default;
    };
    struct Deny {
        bool interrupt = false;  // also stops the turn
        bool operator==(const Deny&) const = default;
    };
    std::variant<Allow, Deny> value;

    static Decision allow(std::vector<Rule> rules = {}, std::vector<std::string> directories = {}) {
        return Decision{Allow{std::move(rules), std::move(directories)}};
    }
    static Decision deny(bool interrupt) { return Decision{Deny{interrupt}}; }
    bool operator==(const Decision&) const = default;
};

// The JSON answer body for a decision; empty when it cannot be encoded.
std::string body(const Decision& decision);

// True for an always-allow rule that would let one of the asked commands run without asking:
// a Bash rule whose content names an asked command, one whose content is absent, empty or a
// bare wildcard (it allows every command), and one whose wildcard reaches an asked command.
bool isOverruled(const Rule& rule);

}  // namespace pirok::PermissionHook
