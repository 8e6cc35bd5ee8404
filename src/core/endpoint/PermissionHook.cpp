/*
 * Covers both directions of the permission exchange with an agent: the settings that make it post
 * its requests to the local endpoint, the reading of such a request, and the JSON that answers it.
 * Request::create() gathers the rules and directories the agent suggests, without repeats, and
 * leaves out rules that isOverruled() finds wide enough to cover a command that must be asked
 * about. Those commands come from askRules, the same list that settings() writes out, so the two
 * stay in step. body() turns the decision into the answer, with granted rules and directories
 * limited to the session.
 */
#include "core/endpoint/PermissionHook.h"

#include "core/model/HookEvent.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

namespace pirok::PermissionHook {

namespace {

using nlohmann::json;

// Compact, keys sorted (the object type keeps them so), slashes as they are; empty when the
// document holds text that is not valid UTF-8.
std::string encoded(const json& document) {
    try {
        return document.dump();
    } catch (const json::exception&) {
        return {};
    }
}

// The elements of a list whose every element has the wanted type; empty otherwise.
template <class Check>
const json& listOf(const json& object, std::string_view key, Check check) {
    // The result is a reference, so the fallback must be static: a local array would be gone
    // before the caller's loop starts.
    static const json empty = json::array();
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return empty;
    if (!std::all_of(it->begin(), it->end(), check)) return empty;
    return *it;
}

std::optional<std::string> textValue(const json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Spaces trimmed and runs of spaces collapsed into one.
std::string collapsedSpaces(std::string_view s) {
    // Only the space character is treated this way; tabs and line breaks stay. "  git   push "
    // becomes "git push".
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        const auto stop = std::min(s.find(' ', i), s.size());
        if (!out.empty()) out += ' ';
        out.append(s.substr(i, stop - i));
        i = stop;
    }
    return out;
}

}  // namespace

const std::vector<std::string>& askedCommands() {
    static const std::vector<std::string> commands = [] {
        std::vector<std::string> out;
        // Dropping five characters in front and three behind turns a rule of the form
        // "Bash(kill:*)" into "kill". Each entry of askRules must have that shape for the
        // comparison in isOverruled() to work.
        for (auto rule : askRules) out.emplace_back(rule.substr(5, rule.size() - 5 - 3));
        return out;
    }();
    return commands;
}

std::string settings(std::uint16_t port, const std::string& token, const std::optional<std::string>& memoryDirectory) {
    json hook = {
        {"type", "http"},
        {"url", "http://127.0.0.1:" + std::to_string(port) + std::string(path)},
        {"headers", {{std::string(tokenHeader), token}}},
        {"timeout", timeout},
    };
    // json::array() fixes the kind of container, which the library would otherwise infer from the
    // contents of a brace list.
    json group = {{"matcher", "*"}, {"hooks", json::array({hook})}};
    json ask = json::array();
    for (auto rule : askRules) ask.push_back(rule);
    json document = {
        {"hooks", {{"PermissionRequest", json::array({group})}}},
        {"permissions", {{"ask", ask}}},
    };
    // Without a directory the key is left out altogether, not written as null.
    if (memoryDirectory) document["autoMemoryDirectory"] = *memoryDirectory;
    return encoded(document);
}

std::string Rule::text() const {
    // An empty content prints like an absent one: "Bash", as against "Bash(git push)".
    if (ruleContent && !ruleContent->empty()) return toolName + "(" + *ruleContent + ")";
    return toolName;
}

std::optional<Request> Request::create(const json& object, const std::optional<std::string>& token,
                                       const std::string& id) {
    if (!object.is_object()) return std::nullopt;
    // Only a string that names another event refuses the request; an absent name, or one that is
    // not a string, lets it through.
    if (auto it = object.find("hook_event_name"); it != object.end() && it->is_string()) {
        if (it->get_ref<const std::string&>() != "PermissionRequest") return std::nullopt;
    }
    auto tool = HookEvent::text(object, "tool_name");
    if (!tool) return std::nullopt;

    Request request;
    request.id = id;
    request.token = token;
    request.tool = std::move(*tool);

    const auto isObject = [](const json& v) { return v.is_object(); };
    const auto isString = [](const json& v) { return v.is_string(); };
    // What was taken already, so that a request suggesting thousands costs no more than their count.
    std::set<std::pair<std::string, std::optional<std::string>>> seenRules;
    std::unordered_set<std::string> seenDirectories;
    // listOf() is all or nothing. One suggestion that is not an object empties this whole list,
    // while a bad "rules" or "directories" list costs only its own suggestion.
    for (const auto& suggestion : listOf(object, "permission_suggestions", isObject)) {
        const auto type = textValue(suggestion, "type");
        if (!type) continue;
        if (*type == "addRules") {
            // A missing behavior differs from "allow" too, so a suggestion that does not state it
            // is skipped.
            if (textValue(suggestion, "behavior") != "allow") continue;
            for (const auto& entry : listOf(suggestion, "rules", isObject)) {
                auto toolName = HookEvent::text(entry, "toolName");
                if (!toolName) continue;
                Rule rule{std::move(*toolName), textValue(entry, "ruleContent")};
                // Recording the rule before isOverruled() sees it means a repeated rule is judged
                // once, even when it is left out. Absent and empty content count as two different
                // rules here.
                if (!seenRules.emplace(rule.toolName, rule.ruleContent).second) continue;
                if (isOverruled(rule)) continue;
                request.rules.push_back(std::move(rule));
            }
        } else if (*type == "addDirectories") {
            for (const auto& entry : listOf(suggestion, "directories", isString)) {
                const auto& directory = entry.get_ref<const std::string&>();
                if (directory.empty() || !seenDirectories.insert(directory).second) continue;
                request.directories.push_back(directory);
            }
        }
    }

    // When the input is missing or not an object, subject and command keep their initial values
    // and the request is still made.
    if (auto it = object.find("tool_input"); it != object.end() && it->is_object()) {
        request.subject = HookEvent::subject(*it);
        request.command = HookEvent::fullCommand(*it);
    }
    request.sessionID = textValue(object, "session_id");
    request.cwd = textValue(object, "cwd");
    return request;
}

std::string body(const Decision& decision) {
    json inner;
    if (const auto* deny = std::get_if<Decision::Deny>(&decision.value)) {
        inner["behavior"] = "deny";
        // Both forms deny the call; only this one also carries the interrupt flag, and its message
        // tells the agent which of the two happened.
        if (deny->interrupt) {
            inner["message"] = "The user stopped the turn in Pirok.";
            inner["interrupt"] = true;
        } else {
            inner["message"] = "The user denied this in Pirok.";
        }
    } else {
        const auto& allow = std::get<Decision::Allow>(decision.value);
        inner["behavior"] = "allow";
        json updates = json::array();
        if (!allow.rules.empty()) {
            json rules = json::array();
            for (const auto& rule : allow.rules) {
                json entry = {{"toolName", rule.toolName}};
                // Absent content must stay absent in the answer, so that the agent gets the rule
                // back in the form it suggested.
                if (rule.ruleContent) entry["ruleContent"] = *rule.ruleContent;
                rules.push_back(std::move(entry));
            }
            updates.push_back(
                {{"type", "addRules"}, {"rules", rules}, {"behavior", "allow"}, {"destination", "session"}});
        }
        if (!allow.directories.empty()) {
            updates.push_back(
                {{"type", "addDirectories"}, {"directories", allow.directories}, {"destination", "session"}});
        }
        // An allow without rules or directories carries no "updatedPermissions" key at all, so it
        // adds nothing to the session's permissions.
        if (!updates.empty()) inner["updatedPermissions"] = std::move(updates);
    }
    return encoded({{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", inner}}}});
}

// Whether a rule would also allow one of askedCommands(). The content is split into a command text
// and the kind of wildcard at its end, and the text is then compared with each asked command in
// both directions: the rule may name a longer form of it or a shorter prefix that reaches it.
// Unclear patterns count as overruled, which leaves the rule out of the request.
bool isOverruled(const Rule& rule) {
    if (rule.toolName != "Bash") return false;
    // No content, or an empty one, allows every command.
    if (!rule.ruleContent || rule.ruleContent->empty()) return true;

    enum class Wildcard { none, words, characters };
    std::string_view content = *rule.ruleContent;
    Wildcard wildcard = Wildcard::none;
    // The two-character endings must be tested before the bare "*", which they also end with.
    // Otherwise "git:*" would leave "git:", a prefix of no "git" command, and the rule would slip
    // past the comparison with "git push".
    if (content.ends_with(":*")) {
        content.remove_suffix(2);
        wildcard = Wildcard::words;
    } else if (content.ends_with(" *")) {
        content.remove_suffix(2);
        wildcard = Wildcard::words;
    } else if (content.ends_with("*")) {
        content.remove_suffix(1);
        wildcard = Wildcard::characters;
    }
    const std::string command = collapsedSpaces(content);
    // Nothing left ("*", ":*", blanks) allows every command; a wildcard elsewhere in the
    // content can match anything, an asked command included.
    if (command.empty() || command.find('*') != std::string::npos) return true;

    for (const auto& asked : askedCommands()) {
        // The added space compares whole words: "git push origin" is covered by "git push", while
        // "git pushx" is not. This holds with or without a wildcard.
        if (command == asked || command.starts_with(asked + " ")) return true;
        // A prefix that reaches an asked command: "git:*" allows "git push", "ki*" allows "kill".
        if (wildcard == Wildcard::words && asked.starts_with(command + " ")) return true;
        // No space is added here because the wildcard may continue a word: "git pu*" reaches "git
        // push", whereas "git pu:*" does not.
        if (wildcard == Wildcard::characters && asked.starts_with(command)) return true;
    }
    return false;
}

}  // namespace pirok::PermissionHook
