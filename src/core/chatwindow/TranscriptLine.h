#pragma once
// The small decisions of the transcript's lines: how a user message names its attachments, the
// status of a tool call, the colour of a tool's name and what a refused tool call offers.
#include "core/chat/ChatSession.h"
#include "core/chatwindow/ChatPalette.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

struct TranscriptLine {
    // The attachments' names joined with " · ": "./" (the chat's folder itself) gives the
    // folder's last component, or "./" without a folder; any other its own last component.
    static std::string attachmentNames(const std::vector<std::string>& attachments,
                                       const std::optional<std::string>& folder);

    struct Status {
        std::string_view key;
        ChatColour colour;
        bool operator==(const Status&) const = default;
    };
    // Running while there is no result, then failed or done.
    static Status toolStatus(std::optional<bool> failed);
    // A failed tool's name is always in the failure colour.
    static ChatColour toolNameColour(std::optional<bool> failed, bool hovered);

    static std::string_view notDoneKey(const ChatSession::NotDone& line);
    // The retry link shows only for a refusal of the auto mode's classifier, and only when the
    // transcript hands the line a retry.
    static bool offersRetry(const ChatSession::NotDone& line, bool hasRetry);
};

}  // namespace pirok
