/*
 * Gives chat tests a session in one of three states and one-line makers for permission requests
 * and stream events, so a test spells out just the values it is about. A typical test takes a
 * session with a running turn, applies made events to it with explicit dates, and compares the
 * resulting messages and phase. The makers keep no state, and their sessions share one chat ID and
 * one session ID.
 */
#pragma once
// Small builders shared by the chat engine's tests.
#include "core/chat/ChatSession.h"
#include "core/chat/ChatStream.h"

#include <string>
#include <vector>

namespace pirok::chattest {

inline constexpr const char* chatID = "0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F";
inline constexpr const char* sessionID = "b7e2c1d0-1111-4222-8333-944455556666";

inline ChatSession fresh(PermissionMode mode = PermissionMode::ask, std::string folder = "/home/u/app") {
    return ChatSession(chatID, sessionID, std::move(folder), false, std::nullopt, false, mode);
}

// A chat begun before, titled "t", in /home/ann/api: the one the panel's tests show.
inline ChatSession started(PermissionMode mode = PermissionMode::ask) {
    return ChatSession(chatID, sessionID, "/home/ann/api", false, std::string("t"), true, mode);
}

// A session with a running turn begun at `at`.
inline ChatSession running(double at = 100, PermissionMode mode = PermissionMode::ask) {
    // The folder stays fresh()'s default. `at` is what since() reports until a result moves the
    // phase.
    ChatSession s = fresh(mode);
    (void)s.begin("do it", {}, Date(at), {}, {});
    return s;
}

inline PermissionHook::Request request(std::string id, std::string tool = "Bash",
                                       std::optional<std::string> subject = "make",
                                       std::vector<PermissionHook::Rule> rules = {},
                                       std::vector<std::string> directories = {}) {
    PermissionHook::Request r;
    r.id = std::move(id);
    // Each request carries the same token, so tests tell cards apart by id alone.
    r.token = "T";
    r.tool = std::move(tool);
    r.subject = std::move(subject);
    r.rules = std::move(rules);
    r.directories = std::move(directories);
    return r;
}

inline ChatStream::Event delta(std::string text) { return {ChatStream::Event::TextDelta{std::move(text)}}; }
inline ChatStream::Event assistant(std::optional<std::string> text, std::vector<ChatStream::ToolCall> tools = {}) {
    return {ChatStream::Event::Assistant{std::move(text), std::move(tools)}};
}
inline ChatStream::Event toolResult(std::string id, bool isError, std::optional<std::string> output) {
    return {ChatStream::Event::ToolResult{std::move(id), isError, std::move(output)}};
}
inline ChatStream::Event result(std::string subtype, bool isError = false,
                                std::optional<std::string> text = std::nullopt) {
    // Without text, the session takes its title from the newest reply instead.
    return {ChatStream::Result{std::move(subtype), isError, std::move(text)}};
}
inline ChatStream::Event denial(std::optional<std::string> toolUseID, std::optional<std::string> reason,
                                std::optional<std::string> tool = "Edit") {
    // The parameters are ordered differently from the fields: denial("e1", "mode") becomes
    // {"Edit", "e1", "mode", "refused"}.
    return {ChatStream::Denial{std::move(tool), std::move(toolUseID), std::move(reason), "refused"}};
}

}  // namespace pirok::chattest
