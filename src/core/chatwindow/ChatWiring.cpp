/*
 * Answers the chat window's questions from the arguments alone; nothing is stored between calls.
 * The folder and attachment functions add a small choice on top of ChatFolder, and the history
 * function turns rows into positions to hide. The scroll target is built on the working-line
 * decision, so a change to when that line shows also changes where the transcript scrolls.
 */
#include "core/chatwindow/ChatWiring.h"

#include "core/text/Text.h"

#include <algorithm>

namespace pirok::ChatWiring {

std::optional<std::string> openingChat(const std::optional<std::string>& current, const std::vector<Showing>& showing) {
    // The current chat wins even when it is idle and another one is running.
    if (current && std::ranges::any_of(showing, [&](const Showing& s) { return s.id == *current; })) return current;
    const Showing* best = nullptr;
    for (const auto& candidate : showing) {
        if (!best) {
            best = &candidate;
            continue;
        }
        // A difference in running state settles the comparison here, so `since` is compared only
        // between two running or two idle chats. An idle chat from today loses to one running
        // since yesterday.
        if (candidate.isRunning != best->isRunning) {
            if (candidate.isRunning) best = &candidate;
            continue;
        }
        // A chat without `since` counts as the distant past.
        if (candidate.since && (!best->since || *candidate.since > *best->since)) best = &candidate;
    }
    if (!best) return std::nullopt;
    return best->id;
}

std::optional<std::string> newChatFolder(const std::optional<std::string>& chosen,
                                         const std::vector<ChatFolder::Item>& attachments, std::string_view home) {
    if (chosen) return chosen;
    return ChatFolder::folder(attachments, home);
}

std::vector<std::string> attachmentPaths(const std::vector<ChatFolder::Item>& attachments,
                                         const std::optional<std::string>& folder) {
    std::vector<std::string> paths;
    paths.reserve(attachments.size());
    for (const auto& item : attachments) {
        // The result keeps the attachments' order, one path for each.
        paths.push_back(folder ? ChatFolder::attachmentPath(item.path, *folder) : item.path);
    }
    return paths;
}

std::string retryCommand(const ChatSession::NotDone& refused) { return refused.subject.value_or(refused.tool); }

bool marksSeen(bool isOpen, const ChatSession* session) {
    // The null test must stay ahead of the calls on the session; without a session the answer is
    // false.
    return isOpen && session && session->isFinished() && !session->seen();
}

ChatModelState::HistoryList historyItems(const ChatHistory& history, const std::vector<ChatHistory::Row>& leftOut,
                                         std::string_view workspaceText) {
    std::vector<std::size_t> hidden;
    for (const auto& row : leftOut) {
        // A row that is not found in the history has nothing to hide and is skipped.
        if (const auto place = history.find(row)) hidden.push_back(*place);
    }
    // Sorting must come before unique, which removes only adjacent duplicates: places 5, 2, 5
    // become 2, 5, 5 and then 2, 5.
    std::sort(hidden.begin(), hidden.end());
    hidden.erase(std::unique(hidden.begin(), hidden.end()), hidden.end());
    return ChatModelState::HistoryList(history, std::move(hidden), std::string(workspaceText));
}

bool showsWorkingLine(const std::vector<ChatSession::Message>& messages, bool isRunning, bool stopping) {
    if (!isRunning) return false;
    // Tested before the messages, so the line shows during a stop even after a reply or beside an
    // unanswered card.
    if (stopping) return true;
    if (!messages.empty() && std::holds_alternative<ChatSession::Message::Reply>(messages.back().value)) return false;
    // Looks at every message, not just the last, since a card without an outcome may have others
    // after it. With no messages at all this is true, so a turn that has just started shows the
    // line.
    return std::ranges::none_of(messages, [](const ChatSession::Message& m) {
        const auto* card = std::get_if<ChatSession::PermissionCard>(&m.value);
        return card && !card->outcome;
    });
}

std::optional<ScrollTarget> scrollTarget(const std::vector<ChatSession::Message>& messages, bool isRunning,
                                         bool stopping) {
    // The position is a placeholder here; it has meaning only when workingLine is false.
    if (showsWorkingLine(messages, isRunning, stopping)) return ScrollTarget{true, 0};
    if (messages.empty()) return std::nullopt;
    return ScrollTarget{false, messages.size() - 1};
}

FailureText failureText(const ChatSession::Failure& failure) {
    using F = ChatSession::Failure;
    // An empty detail is turned into none, so that no blank line is shown under the failure.
    const auto some = [](const std::optional<std::string>& detail) -> std::optional<std::string> {
        return detail && !detail->empty() ? detail : std::nullopt;
    };
    return std::visit(
        [&](const auto& f) -> FailureText {
            using T = std::decay_t<decltype(f)>;
            // The keys are literals, so the returned view stays valid after the failure is gone.
            // The last branch takes whatever alternative is not named above it, so a new kind of
            // failure would compile and read as interrupted.
            if constexpr (std::is_same_v<T, F::Launch>) return {"chat.failure.launch", some(f.message)};
            else if constexpr (std::is_same_v<T, F::Exited>) return {"chat.failure.exited", some(f.detail)};
            else if constexpr (std::is_same_v<T, F::Result>) return {"chat.failure.result", some(f.text)};
            else if constexpr (std::is_same_v<T, F::NoListener>) return {"chat.failure.noListener", some(f.message)};
            else if constexpr (std::is_same_v<T, F::NoBinary>) return {"chat.failure.noBinary", std::nullopt};
            else return {"chat.failure.interrupted", std::nullopt};
        },
        failure.value);
}

std::optional<std::string> badge(const ChatFolder::Item& item) {
    auto label = ChatFolder::label(item);
    if (!label) return std::nullopt;
    return text::prefix(*label, 4);
}

}  // namespace pirok::ChatWiring
