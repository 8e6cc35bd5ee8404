/*
 * Holds stateless choices for transcript lines: each function maps the values it is given to a
 * text, a key, a colour or a yes or no.
 */
#include "core/chatwindow/TranscriptLine.h"

#include "core/chat/ChatFolder.h"

namespace pirok {

std::string TranscriptLine::attachmentNames(const std::vector<std::string>& attachments,
                                            const std::optional<std::string>& folder) {
    std::string out;
    for (const std::string& attachment : attachments) {
        if (!out.empty()) out += " \u00B7 ";
        if (attachment == "./") {
            out += folder ? ChatFolder::Item(*folder, true).name() : std::string("./");
        } else {
            out += ChatFolder::Item(attachment, false).name();
        }
    }
    return out;
}

// The empty state must be tested before `*failed` is read, since no value means the tool is still
// running.
TranscriptLine::Status TranscriptLine::toolStatus(std::optional<bool> failed) {
    if (!failed) return {"chat.tool.running", ChatPalette::faint};
    if (*failed) return {"chat.tool.failed", ChatPalette::failure};
    return {"chat.tool.done", ChatPalette::done};
}

// Failure wins over hovering. `value_or(false)` treats a running tool like a finished one, so
// hovering brightens or dims both alike.
ChatColour TranscriptLine::toolNameColour(std::optional<bool> failed, bool hovered) {
    if (failed.value_or(false)) return ChatPalette::failure;
    return hovered ? ChatPalette::chipText : ChatPalette::placeholder;
}

std::string_view TranscriptLine::notDoneKey(const ChatSession::NotDone& line) {
    return line.isAutoModes() ? "chat.notDone.auto" : "chat.notDone";
}

bool TranscriptLine::offersRetry(const ChatSession::NotDone& line, bool hasRetry) {
    return hasRetry && line.isAutoModes();
}

}  // namespace pirok
