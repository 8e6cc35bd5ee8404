#pragma once
// The whole state of one chat as a plain value: who it is, where its turns run, the permission
// mode of its next turn, the conversation, the phase the bar shows and the bookkeeping of the
// running turn. It reads no clock, starts no process and writes no file: every operation that
// stamps a time takes it as `at`. An operation called where it does not apply changes nothing
// and says so by its result.
//
// The operations come in four groups: the turn's life (begin, stop, end, failure, seen mark),
// the events of a running turn (apply), permission cards (ask, answer, expire) and the chat as
// a signal of the bar.
#include "core/base/Date.h"
#include "core/chat/ChatIndex.h"
#include "core/chat/ChatStream.h"
#include "core/chat/ClaudeInvocation.h"
#include "core/endpoint/PermissionHook.h"
#include "core/model/Action.h"
#include "core/model/PermissionMode.h"
#include "core/model/Signal.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pirok {

class ChatSession {
public:
    static constexpr std::string_view provider = "pirok";  // the provider of chat signals
    static constexpr std::string_view entityPrefix = "pirok:";
    static constexpr std::string_view stoppedWord = "stopped";
    static constexpr std::string_view restoredWord = "pirok/restored";
    // A finished chat whose result is not seen stays on the bar this long after its last change.
    static constexpr TimeInterval unseenLifetime = 43200;
    // Prompt labels and titles are cut to this many characters.
    static constexpr std::size_t labelLimit = 60;

    // A tool call that claude's own permission mode refused.
    struct NotDone {
        std::optional<std::string> toolUseID;
        std::string tool;
        std::optional<std::string> subject;
        PermissionMode mode = PermissionMode::auto_;  // the mode of the turn it happened in
        std::optional<std::string> reason;
        // Refused by the auto mode's classifier.
        bool isAutoModes() const { return mode == PermissionMode::auto_ && reason == "classifier"; }
        bool operator==(const NotDone&) const = default;
    };

    // A permission request of a turn, shown as a card.
    struct PermissionCard {
        enum class Outcome { allowed, allowedAlways, denied, expired };

        std::string id;  // the request's id
        std::string tool;
        std::optional<std::string> subject;
        std::optional<std::string> command;
        std::vector<PermissionHook::Rule> rules;  // what an "always" answer grants
        std::vector<std::string> directories;
        std::optional<Outcome> outcome;  // none while the card is open

        bool isOpen() const { return !outcome; }
        bool offersAlways() const { return !rules.empty() || !directories.empty(); }
        bool operator==(const PermissionCard&) const = default;
    };

    struct Message {
        struct User {
            std::string text;
            std::vector<std::string> attachments;
            bool operator==(const User&) const = default;
        };
        struct Reply {
            std::string text;
            bool operator==(const Reply&) const = default;
        };
        struct Tool {
            std::string id;
            std::string name;
            std::optional<std::string> subject;
            std::optional<bool> failed;         // none until the result arrives
            std::optional<std::string> output;  // the result's first line
            bool operator==(const Tool&) const = default;
        };
        // Cases in order: user, reply, tool, permission, notDone.
        std::variant<User, Reply, Tool, PermissionCard, NotDone> value;

        static Message user(std::string text, std::vector<std::string> attachments = {}) {
            return {User{std::move(text), std::move(attachments)}};
        }
        static Message reply(std::string text) { return {Reply{std::move(text)}}; }
        static Message tool(std::string id, std::string name, std::optional<std::string> subject = std::nullopt,
                            std::optional<bool> failed = std::nullopt,
                            std::optional<std::string> output = std::nullopt) {
            return {Tool{std::move(id), std::move(name), std::move(subject), failed, std::move(output)}};
        }
        static Message permission(PermissionCard card) { return {std::move(card)}; }
        static Message notDone(NotDone line) { return {std::move(line)}; }
        bool operator==(const Message&) const = default;
    };

    // Why the last turn failed.
    struct Failure {
        struct Launch {
            std::string message;
            bool operator==(const Launch&) const = default;
        };
        struct Exited {
            std::int32_t status = 0;
            std::optional<std::string> detail;  // the last standard-error line
            bool operator==(const Exited&) const = default;
        };
        struct Result {
            std::string subtype;
            std::optional<std::string> text;
            bool operator==(const Result&) const = default;
        };
        struct NoListener {
            std::string message;  // the listener's status text
            bool operator==(const NoListener&) const = default;
        };
        struct NoBinary {
            bool operator==(const NoBinary&) const = default;
        };
        struct Interrupted {
            bool operator==(const Interrupted&) const = default;
        };
        // Cases in order: launch, exited, result, noListener, noBinary, interrupted.
        std::variant<Launch, Exited, Result, NoListener, NoBinary, Interrupted> value;

        static Failure launch(std::string message) { return {Launch{std::move(message)}}; }
        static Failure exited(std::int32_t status, std::optional<std::string> detail) {
            return {Exited{status, std::move(detail)}};
        }
        static Failure result(std::string subtype, std::optional<std::string> text) {
            return {Result{std::move(subtype), std::move(text)}};
        }
        static Failure noListener(std::string message) { return {NoListener{std::move(message)}}; }
        static Failure noBinary() { return {NoBinary{}}; }
        static Failure interrupted() { return {Interrupted{}}; }

        // "launch", "exited", "result", "no-listener", "no-binary", "interrupted".
        std::string_view kindWord() const;
        bool operator==(const Failure&) const = default;
    };

    // Why `begin` gave no invocation.
    enum class NotBegun {
        running,  // a turn is running; nothing changed
        failed,   // the turn failed at once (its session id is not a UUID): store the session
    };
    // The launch failure's text for a session id that is not a UUID.
    static constexpr std::string_view badSessionText = "the chat's claude session id is not a UUID";

    ChatSession(std::string id, std::string sessionID, std::string folder, bool isWorkspace,
                std::optional<std::string> title, bool hasStarted, PermissionMode mode);
    // A session rebuilt from its index entry: after a restart, or when a history chat reopens.
    static ChatSession restored(const ChatIndex::Entry& entry, PermissionMode mode);

    // Settable by the chat store.
    std::string folder;
    bool isWorkspace = false;
    std::optional<std::string> title;
    PermissionMode mode = PermissionMode::auto_;  // the mode of the next turn

    const std::string& id() const { return id_; }
    const std::string& sessionID() const { return sessionID_; }
    const std::vector<Message>& messages() const { return messages_; }
    // A number for the messages as they are: any change to them gives another, but text added
    // at the newest reply's end, which keeps it, and no other session (a copy included) shares
    // one. Two looks that read the same number saw messages that differ at most by a longer
    // last reply.
    std::uint64_t messagesRevision() const { return revision_.value; }
    std::optional<Phase> phase() const { return phase_; }
    const std::optional<std::string>& word() const { return word_; }  // names the last transition
    std::optional<Date> since() const { return since_; }              // time of the last transition
    const std::optional<Failure>& failure() const { return failure_; }
    bool isRunning() const { return isRunning_; }
    bool hasStarted() const { return hasStarted_; }  // the next turn resumes claude's session
    bool stopRequested() const { return stopRequested_; }
    const std::optional<Signal::Activity::Tool>& lastTool() const { return lastTool_; }
    int toolCount() const { return toolCount_; }
    const std::optional<std::string>& lastReply() const { return lastReply_; }
    bool seen() const { return seen_; }

    // ---- the turn's life ----
    // Starts a turn with the user's message and gives what claude is to be run with.
    std::expected<ClaudeInvocation, NotBegun> begin(const std::string& prompt,
                                                    const std::vector<std::string>& attachments, Date at,
                                                    const std::vector<std::string>& addDirectories,
                                                    const std::vector<std::string>& allowedTools);
    // The turn's claude process ended with this status and standard-error tail.
    void ended(std::int32_t status, std::string_view stderrText, Date at);
    // The user stops the running turn: the ids of the permission requests that were open, each
    // to be answered with a denial that interrupts; none when no turn runs.
    std::optional<std::vector<std::string>> requestStop(Date at);
    // The turn failed outside the process; applies whether or not a turn runs.
    void fail(Failure failure, Date at);
    // The user has seen the finished turn; true when that changed anything.
    bool markSeen();
    bool isFinished() const;
    // The phase while the finished turn is unseen; kept in the index so it survives a restart.
    std::optional<Phase> unseenPhase() const;
    // The first non-blank line of the first prompt, cut to `labelLimit`.
    std::optional<std::string> promptLabel() const;

    // ---- the events of a running turn ----
    void apply(const ChatStream::Event& event, Date at);
    // A title made from a reply: its first sentence without Markdown marks, cut to `labelLimit`.
    static std::optional<std::string> titleFromReply(const std::optional<std::string>& reply);

    // ---- permission cards ----
    // True when the request became an open card; false when the chat cannot take it (no turn
    // running, a stop requested, a card with that id exists), and the request is to be denied.
    bool ask(const PermissionHook::Request& request, Date at);
    // Closes the open card and gives the decision for claude; none without such an open card.
    std::optional<PermissionHook::Decision> answer(const std::string& requestID, Action::Decision decision, Date at);
    // The waiting connection of this request went away.
    void expire(const std::string& requestID, Date at);
    // The request ids of the open cards, oldest first.
    std::vector<std::string> openRequests() const;

    // ---- the chat on the bar ----
    // The chat as a row of the bar, or none when it has nothing to show at `at`.
    std::optional<Signal> signal(Date at) const;
    static std::string entity(std::string_view chatID);
    // The chat id of a chat entity; none for every other entity.
    static std::optional<std::string> chatID(std::string_view entity);

    bool operator==(const ChatSession&) const = default;

private:
    std::string label() const;
    std::optional<std::string> lastReplyText() const;
    std::optional<NotDone> notDone(const ChatStream::Denial& denial) const;
    PermissionCard* card(const std::string& requestID);
    void expireAll();
    void resume(Date at);
    std::optional<Signal::Activity::Tool> blocking() const;
    void transition(Phase phase, std::string word, Date at);

    // A number taken afresh at every change of the messages and by every copy; it is no part
    // of what the session is (sessions equal but for it are equal).
    struct Revision {
        std::uint64_t value = next();
        Revision() = default;
        Revision(const Revision&) : value(next()) {}
        Revision& operator=(const Revision&) {
            value = next();
            return *this;
        }
        bool operator==(const Revision&) const { return true; }
        static std::uint64_t next();
    };
    // The messages are about to change otherwise than by text at the newest reply's end.
    void edited() { revision_.value = Revision::next(); }

    std::string id_;
    std::string sessionID_;
    std::vector<Message> messages_;
    Revision revision_;
    std::optional<Phase> phase_;
    std::optional<std::string> word_;
    std::optional<Date> since_;
    std::optional<Failure> failure_;
    bool isRunning_ = false;
    bool hasStarted_ = false;
    bool stopRequested_ = false;
    std::optional<Signal::Activity::Tool> lastTool_;
    int toolCount_ = 0;
    std::optional<std::string> lastReply_;
    bool seen_ = false;
    bool resultSeen_ = false;                          // a result event arrived in the current turn
    bool replyOpen_ = false;                           // the newest reply still receives text fragments
    std::size_t turnStart_ = 0;                        // index of the message that opened the current turn
    PermissionMode turnMode_ = PermissionMode::auto_;  // the mode the current turn started with
    // What the events look up, kept as the messages grow (they are only ever appended): the
    // newest tool message of each call id, and of the current turn its first tool message of
    // each call id, the tools and subjects of its cards and the call ids of its refusals.
    std::map<std::string, std::size_t> toolAt_;
    std::map<std::string, std::size_t> turnToolAt_;
    std::set<std::pair<std::string, std::optional<std::string>>> turnCards_;
    std::set<std::string> turnRefusals_;
};

}  // namespace pirok
