/*
 * An Action carries exactly one of three requests in a variant, and the table at the end gives
 * each decision its word.
 */
#pragma once
// The chat window's requests to the chat engine.
#include "core/base/RawValue.h"

#include <string>
#include <variant>
#include <vector>

namespace pirok {

struct Action {
    enum class Decision { allow, deny, allowAlways };

    struct Send {
        std::string chat;
        std::string text;
        std::vector<std::string> attachments;
        bool operator==(const Send&) const;
    };
    struct Answer {
        std::string request;
        // Deny until set, so an answer whose decision was never filled in allows nothing.
        Decision decision = Decision::deny;
        bool operator==(const Answer&) const;
    };
    struct Stop {
        std::string chat;
        bool operator==(const Stop&) const;
    };

    std::variant<Send, Answer, Stop> value;

    // Equal when both hold the same alternative and that alternative's own operator== agrees.
    bool operator==(const Action&) const = default;
};

template <>
struct RawValues<Action::Decision> {
    static constexpr std::array<std::pair<Action::Decision, std::string_view>, 3> table{{
        {Action::Decision::allow, "allow"},
        {Action::Decision::deny, "deny"},
        {Action::Decision::allowAlways, "allowAlways"},
    }};
};

}  // namespace pirok
