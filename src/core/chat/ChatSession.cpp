/*
 * Drives one chat from turn to turn: begin opens a turn, apply turns the stream's events into
 * messages and phases, ask, answer and expire handle the permission cards on the way, and ended or
 * fail closes it. A result event settles the phase while the turn still counts as running; ended
 * then keeps that phase and judges by stop request and exit status only when no result came.
 * signal reads the outcome as a row for the bar. The lookups hold indices into messages_, so
 * messages may be appended but not removed or reordered.
 */
#include "core/chat/ChatSession.h"

#include "core/base/Files.h"
#include "core/model/HookEvent.h"
#include "core/text/Text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>

namespace pirok {

namespace {

// The first line that is not blank once spaces and tabs are trimmed, trimmed.
std::optional<std::string> firstNonBlankLine(std::string_view s) {
    for (const auto& line : text::splitLines(s)) {
        std::string trimmed = text::trimWhitespace(line);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

// A path standardised for comparison: "." and ".." resolved as text, no trailing slash.
std::string standardized(const std::string& path) {
    // lexically_normal turns "/a/b/../c/." into "/a/c/" and keeps that last slash, so it is cut
    // here; the root "/" stays. Links are not followed, as the disk is not read.
    std::string s = std::filesystem::path(path).lexically_normal().string();
    while (s.size() > 1 && s.ends_with('/')) s.pop_back();
    return s;
}

// True when the directory lies outside the folder (neither the folder nor inside it).
bool liesOutside(const std::string& directory, const std::string& folder) {
    const std::string d = standardized(directory);
    const std::string f = standardized(folder);
    if (d == f) return false;
    // The added slash keeps "/work/app2" from counting as inside "/work/app"; a folder "/" has its
    // slash already.
    return !d.starts_with(f.ends_with('/') ? f : f + "/");
}

}  // namespace

std::string_view ChatSession::Failure::kindWord() const {
    switch (value.index()) {
        case 0: return "launch";
        case 1: return "exited";
        case 2: return "result";
        case 3: return "no-listener";
        case 4: return "no-binary";
        case 5: return "interrupted";
    }
    return {};
}

ChatSession::ChatSession(std::string id, std::string sessionID, std::string workingFolder, bool inWorkspace,
                         std::optional<std::string> chatTitle, bool hasStarted, PermissionMode nextMode)
    : folder(std::move(workingFolder)),
      isWorkspace(inWorkspace),
      title(std::move(chatTitle)),
      mode(nextMode),
      id_(std::move(id)),
      sessionID_(std::move(sessionID)),
      hasStarted_(hasStarted) {}

std::uint64_t ChatSession::Revision::next() {
    // One counter for all sessions, so a copy does not read the number of its source; atomic, so
    // sessions on several threads can draw from it.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

ChatSession ChatSession::restored(const ChatIndex::Entry& entry, PermissionMode mode) {
    ChatSession session(entry.id, entry.sessionID, entry.folder, entry.isWorkspace, entry.title, entry.started,
                        permissionMode(entry.permissionMode).value_or(mode));
    session.lastReply_ = entry.lastReply;
    if (entry.lastReply && !entry.lastReply->empty()) {
        session.edited();
        session.messages_.push_back(Message::reply(*entry.lastReply));
    }
    // Any other value leaves the phase empty, and signal then gives nothing. The time is the
    // entry's last activity, so the unseen lifetime is not started afresh by the restore.
    if (entry.unseen == Phase::review || entry.unseen == Phase::failed) {
        session.transition(*entry.unseen, std::string(restoredWord), entry.lastActivity);
    }
    return session;
}

// The only place that sets phase, word and time, so the three belong together and signal can count
// a finished chat's age from since_.
void ChatSession::transition(Phase phase, std::string word, Date at) {
    phase_ = phase;
    word_ = std::move(word);
    since_ = at;
}

// ---- the turn's life ----

std::expected<ClaudeInvocation, ChatSession::NotBegun> ChatSession::begin(
    const std::string& prompt, const std::vector<std::string>& attachments, Date at,
    const std::vector<std::string>& addDirectories, const std::vector<std::string>& allowedTools) {
    if (isRunning_) return std::unexpected(NotBegun::running);
    turnStart_ = messages_.size();
    // Only the turn's own lookups are emptied. toolAt_ keeps the calls of earlier turns, so a late
    // result still finds its message.
    turnToolAt_.clear();
    turnCards_.clear();
    turnRefusals_.clear();
    // mode may be set anew while the turn runs; refusals are recorded with the one it started in.
    turnMode_ = mode;
    edited();
    messages_.push_back(Message::user(prompt, attachments));
    isRunning_ = true;
    resultSeen_ = false;
    stopRequested_ = false;
    replyOpen_ = false;
    failure_.reset();
    lastTool_.reset();
    toolCount_ = 0;
    lastReply_.reset();
    seen_ = false;
    transition(Phase::working, "send", at);

    auto invocation = ClaudeInvocation::turn(id_, sessionID_, hasStarted_, prompt, attachments, folder, addDirectories,
                                             allowedTools, mode);
    // By now the user's message is in the conversation and the chat counts as running; fail takes
    // it out of that state, so a later begin is possible.
    if (!invocation) {
        fail(Failure::launch(std::string(badSessionText)), at);
        return std::unexpected(NotBegun::failed);
    }
    return std::move(*invocation);
}

void ChatSession::ended(std::int32_t status, std::string_view stderrText, Date at) {
    // After fail the turn is over already, and the end of its process must not replace that
    // failure.
    if (!isRunning_) return;
    isRunning_ = false;
    replyOpen_ = false;
    expireAll();
    if (resultSeen_) return;
    if (stopRequested_) {
        transition(Phase::review, std::string(stoppedWord), at);
        return;
    }
    std::optional<std::string> detail;
    // The line as a terminal would show it: a program that colours its errors sends terminal
    // commands along that the panel would show as boxes and letters.
    for (const auto& line : text::splitLines(stderrText)) {
        std::string trimmed = text::trimWhitespace(text::withoutTerminalControls(line));
        // Each non-blank line replaces the one before, so the last remains: "warning", "fatal", ""
        // gives "fatal".
        if (!trimmed.empty()) detail = std::move(trimmed);
    }
    failure_ = Failure::exited(status, std::move(detail));
    transition(Phase::failed, "exit/" + std::to_string(status), at);
}

std::optional<std::vector<std::string>> ChatSession::requestStop(Date at) {
    if (!isRunning_) return std::nullopt;
    stopRequested_ = true;
    std::vector<std::string> ids;
    for (auto& message : messages_) {
        if (auto* c = std::get_if<PermissionCard>(&message.value); c && c->isOpen()) {
            edited();
            ids.push_back(c->id);
            c->outcome = PermissionCard::Outcome::denied;
        }
    }
    // With the open cards denied nothing is waited for, but the process still runs: the phase
    // returns to working until a result, ended or fail changes it.
    if (phase_ == Phase::waiting) transition(Phase::working, std::string(stoppedWord), at);
    return ids;
}

void ChatSession::fail(Failure failure, Date at) {
    isRunning_ = false;
    replyOpen_ = false;
    expireAll();
    std::string word = "pirok/" + std::string(failure.kindWord());
    failure_ = std::move(failure);
    transition(Phase::failed, std::move(word), at);
}

bool ChatSession::markSeen() {
    if (isRunning_ || seen_ || (phase_ != Phase::review && phase_ != Phase::failed)) return false;
    seen_ = true;
    return true;
}

// The phase alone is not enough: a result event sets it while the process still runs, and
// isRunning_ falls only in ended or fail.
bool ChatSession::isFinished() const { return !isRunning_ && (phase_ == Phase::review || phase_ == Phase::failed); }

std::optional<Phase> ChatSession::unseenPhase() const {
    if (isFinished() && !seen_) return phase_;
    return std::nullopt;
}

std::optional<std::string> ChatSession::promptLabel() const {
    for (const auto& message : messages_) {
        const auto* user = std::get_if<Message::User>(&message.value);
        if (!user) continue;
        // A prompt of blank lines only is passed over, and a later prompt then gives the label.
        if (auto line = firstNonBlankLine(user->text)) return text::clipped(*line, labelLimit);
    }
    return std::nullopt;
}

std::string ChatSession::label() const {
    if (title && !title->empty()) return *title;
    if (auto prompt = promptLabel()) return *prompt;
    return files::lastPathComponent(folder);
}

// ---- the events of a running turn ----

std::optional<std::string> ChatSession::lastReplyText() const {
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
        if (const auto* reply = std::get_if<Message::Reply>(&it->value)) return reply->text;
    }
    return std::nullopt;
}

void ChatSession::apply(const ChatStream::Event& event, Date at) {
    using Event = ChatStream::Event;
    // Set only when the newest message is a reply, so a tool call or card below a reply keeps text
    // from joining it. The pointer is good until messages_ grows, so the branches use it before
    // they append.
    auto* newestReply = [&]() -> Message::Reply* {
        if (messages_.empty()) return nullptr;
        return std::get_if<Message::Reply>(&messages_.back().value);
    }();

    if (std::holds_alternative<Event::Started>(event.value)) {
        hasStarted_ = true;
    } else if (const auto* delta = std::get_if<Event::TextDelta>(&event.value)) {
        // The one change of messages_ made without edited(): "Hel" and "lo" become "Hello" under
        // the same revision.
        if (replyOpen_ && newestReply) {
            newestReply->text += delta->text;
        } else {
            edited();
            messages_.push_back(Message::reply(delta->text));
            replyOpen_ = true;
        }
    } else if (const auto* message = std::get_if<Event::Assistant>(&event.value)) {
        if (message->text) {
            edited();
            // The whole text replaces the fragments gathered in the open reply; appended as a
            // message of its own it would show twice.
            if (replyOpen_ && newestReply) {
                newestReply->text = *message->text;
            } else {
                messages_.push_back(Message::reply(*message->text));
            }
        }
        replyOpen_ = false;
        if (!message->tools.empty()) edited();
        for (const auto& call : message->tools) {
            // The size before the append is the index the new message gets. For a call id that
            // comes twice, insert_or_assign moves toolAt_ to the newer message while emplace
            // leaves turnToolAt_ at the turn's first.
            toolAt_.insert_or_assign(call.id, messages_.size());
            turnToolAt_.emplace(call.id, messages_.size());
            messages_.push_back(Message::tool(call.id, call.name, call.subject));
        }
        if (!message->tools.empty()) {
            lastTool_ = Signal::Activity::Tool{message->tools.back().name, message->tools.back().subject};
            toolCount_ += static_cast<int>(message->tools.size());
        }
    } else if (const auto* result = std::get_if<Event::ToolResult>(&event.value)) {
        // A result for an unknown call is dropped. The indices point at tool messages and nothing
        // is removed from messages_, so the std::get below finds the type it asks for.
        if (const auto found = toolAt_.find(result->id); found != toolAt_.end()) {
            edited();
            auto& tool = std::get<Message::Tool>(messages_[found->second].value);
            tool.failed = result->isError;
            tool.output = result->output;
        }
    } else if (const auto* end = std::get_if<ChatStream::Result>(&event.value)) {
        resultSeen_ = true;
        replyOpen_ = false;
        lastReply_ = HookEvent::firstParagraph(end->text);
        const bool success = !end->isError && end->subtype == "success";
        // A title already set is kept, and a failed turn gives none. Without text in the result
        // the newest reply serves.
        if (!title && success) title = titleFromReply(end->text ? end->text : lastReplyText());
        // Tested before success: a stopped turn goes to review without a failure even when its
        // result is an error.
        if (stopRequested_) {
            transition(Phase::review, std::string(stoppedWord), at);
        } else if (!success) {
            failure_ = Failure::result(end->subtype, end->text);
            transition(Phase::failed, "result/" + end->subtype, at);
        } else {
            transition(Phase::review, "result/" + end->subtype, at);
        }
    } else if (const auto* denial = std::get_if<ChatStream::Denial>(&event.value)) {
        if (auto line = notDone(*denial)) {
            // notDone gives a line only with a call id, so the dereference holds; once noted here,
            // a second denial of the same call adds nothing.
            turnRefusals_.insert(*line->toolUseID);
            edited();
            messages_.push_back(Message::notDone(std::move(*line)));
        }
    }
}

std::optional<ChatSession::NotDone> ChatSession::notDone(const ChatStream::Denial& denial) const {
    if (!isRunning_) return std::nullopt;
    // A refusal the user gave on a card is already in the conversation.
    if (denial.reason == "hook") return std::nullopt;
    if (!denial.toolUseID) return std::nullopt;
    const auto found = turnToolAt_.find(*denial.toolUseID);
    if (found == turnToolAt_.end()) return std::nullopt;
    const auto& tool = std::get<Message::Tool>(messages_[found->second].value);
    // A card of the turn for the same tool and subject, or a refusal of the same call, tells it already.
    if (turnCards_.contains({tool.name, tool.subject}) || turnRefusals_.contains(*denial.toolUseID))
        return std::nullopt;
    return NotDone{denial.toolUseID, tool.name, tool.subject, turnMode_, denial.reason};
}

namespace {

// Positions before the start and past the end count as blank, which makes the edges of the text
// act like spaces; hence the signed index, as -1 is asked for.
bool blankAt(const std::string& s, std::ptrdiff_t i) {
    return i < 0 || i >= static_cast<std::ptrdiff_t>(s.size()) || s[i] == ' ' || s[i] == '\t';
}
bool punctuationAt(const std::string& s, std::ptrdiff_t i) {
    return !blankAt(s, i) && static_cast<unsigned char>(s[i]) < 0x80 && std::ispunct(static_cast<unsigned char>(s[i]));
}
bool wordAt(const std::string& s, std::ptrdiff_t i) { return !blankAt(s, i) && !punctuationAt(s, i); }

// The text without the runs of "*", "_" and "~" that open or close an emphasis (a run beside a
// word on one side, as Markdown reads them): "*emphasis*" is "emphasis", while "2 * 3" and
// "snake_case" keep theirs.
std::string withoutEmphasis(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c != '*' && c != '_' && c != '~') {
            out += s[i++];
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && s[end] == c) ++end;
        const auto before = static_cast<std::ptrdiff_t>(i) - 1, after = static_cast<std::ptrdiff_t>(end);
        // A run between blanks neither opens nor closes and is kept. The punctuation tests matter
        // for "_": in "(_note_)" the first only opens and the second only closes, so both go,
        // while in "snake_case" it does both and stays.
        const bool opens = !blankAt(s, after) && (!punctuationAt(s, after) || !wordAt(s, before));
        const bool closes = !blankAt(s, before) && (!punctuationAt(s, before) || !wordAt(s, after));
        bool markup = opens || closes;
        if (c == '_' && opens && closes) markup = false;  // inside a word
        if (c == '~' && end - i != 2) markup = false;     // strike-through is "~~"
        if (!markup) out.append(s, i, end - i);
        i = end;
    }
    return out;
}

}  // namespace

std::optional<std::string> ChatSession::titleFromReply(const std::optional<std::string>& reply) {
    if (!reply) return std::nullopt;
    constexpr std::string_view marks = "#*-_>` ";
    std::string line;
    for (const auto& piece : text::splitLines(*reply)) {
        const std::string trimmed = text::trimWhitespace(piece);
        const auto first = trimmed.find_first_not_of(marks);
        if (first == std::string::npos) continue;
        const auto last = trimmed.find_last_not_of(marks);
        line = trimmed.substr(first, last - first + 1);
        break;
    }
    if (line.empty()) return std::nullopt;

    std::string plain;
    for (std::size_t i = 0; i < line.size();) {
        if (line.compare(i, 2, "**") == 0) {
            i += 2;
        } else {
            plain += line[i++];
        }
    }
    std::erase(plain, '`');
    plain = withoutEmphasis(plain);

    for (std::size_t i = 0; i < plain.size(); ++i) {
        const char c = plain[i];
        if (c != '.' && c != '!' && c != '?' && c != ':') continue;
        // A mark ends the sentence only before a space or at the end: "Fixed main.cpp. Tests
        // pass." gives "Fixed main.cpp.", the first dot being passed over. A colon is cut off with
        // the rest, so "Done: all green" gives "Done".
        if (i + 1 != plain.size() && plain[i + 1] != ' ') continue;
        plain.resize(c == ':' ? i : i + 1);
        break;
    }
    const std::string title = text::trimWhitespace(plain);
    if (title.empty()) return std::nullopt;
    return text::clipped(title, labelLimit);
}

// ---- permission cards ----

ChatSession::PermissionCard* ChatSession::card(const std::string& requestID) {
    // ask refuses an id that has a card, so at most one matches, in this turn or an earlier one.
    // The pointer lasts until messages_ grows.
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
        if (auto* c = std::get_if<PermissionCard>(&it->value); c && c->id == requestID) return c;
    }
    return nullptr;
}

bool ChatSession::ask(const PermissionHook::Request& request, Date at) {
    if (!isRunning_ || stopRequested_) return false;
    if (card(request.id)) return false;
    replyOpen_ = false;
    PermissionCard c{request.id, request.tool, request.subject, request.command, request.rules, {}, std::nullopt};
    for (const auto& directory : request.directories) {
        // Directories in the chat's folder are left out, so of the directories an "always" answer
        // grants only those outside it.
        if (liesOutside(directory, folder)) c.directories.push_back(directory);
    }
    turnCards_.emplace(c.tool, c.subject);
    edited();
    messages_.push_back(Message::permission(std::move(c)));
    // A second card keeps the time of the first: asked at 10 and at 20, since_ stays 10.
    if (phase_ != Phase::waiting) transition(Phase::waiting, "permission", at);
    return true;
}

std::optional<PermissionHook::Decision> ChatSession::answer(const std::string& requestID, Action::Decision decision,
                                                            Date at) {
    PermissionCard* c = card(requestID);
    // The first answer counts: a card already answered, denied by a stop or expired gives none.
    if (!c || !c->isOpen()) return std::nullopt;
    edited();
    PermissionHook::Decision result = PermissionHook::Decision::deny(false);
    switch (decision) {
        case Action::Decision::allow:
            c->outcome = PermissionCard::Outcome::allowed;
            result = PermissionHook::Decision::allow();
            break;
        case Action::Decision::allowAlways:
            c->outcome = PermissionCard::Outcome::allowedAlways;
            result = PermissionHook::Decision::allow(c->rules, c->directories);
            break;
        case Action::Decision::deny: c->outcome = PermissionCard::Outcome::denied; break;
    }
    resume(at);
    return result;
}

void ChatSession::expire(const std::string& requestID, Date at) {
    PermissionCard* c = card(requestID);
    if (!c || c->outcome == PermissionCard::Outcome::expired) return;
    edited();
    c->outcome = PermissionCard::Outcome::expired;
    resume(at);
}

// Leaves the phase alone, unlike expire: ended and fail, which call it, settle that themselves.
void ChatSession::expireAll() {
    for (auto& message : messages_) {
        if (auto* c = std::get_if<PermissionCard>(&message.value); c && c->isOpen()) {
            edited();
            c->outcome = PermissionCard::Outcome::expired;
        }
    }
}

std::vector<std::string> ChatSession::openRequests() const {
    std::vector<std::string> ids;
    for (const auto& message : messages_) {
        if (const auto* c = std::get_if<PermissionCard>(&message.value); c && c->isOpen()) ids.push_back(c->id);
    }
    return ids;
}

void ChatSession::resume(Date at) {
    // With two cards open the first answer leaves the chat waiting and the second sets it working.
    // A phase already changed by a result or a stop is not touched.
    if (phase_ == Phase::waiting && isRunning_ && openRequests().empty()) transition(Phase::working, "answer", at);
}

// ---- the chat on the bar ----

std::optional<Signal::Activity::Tool> ChatSession::blocking() const {
    if (phase_ != Phase::waiting) return std::nullopt;
    for (const auto& message : messages_) {
        if (const auto* c = std::get_if<PermissionCard>(&message.value); c && c->isOpen()) {
            return Signal::Activity::Tool{c->tool, c->subject};
        }
    }
    return std::nullopt;
}

std::optional<Signal> ChatSession::signal(Date at) const {
    if (!phase_ || !since_) return std::nullopt;
    if ((phase_ == Phase::review || phase_ == Phase::failed) && !isRunning_) {
        // With since_ at 1000 a finished, unseen chat shows up to 44200 but no longer at it. While
        // the process still runs neither test applies.
        if (seen_ || at - *since_ >= unseenLifetime) return std::nullopt;
    }
    Signal s;
    s.provider = std::string(provider);
    s.entity = entity(id_);
    s.kind = Signal::Kind::job;
    s.phase = *phase_;
    s.label = label();
    s.detail = folder;
    s.fidelity = Signal::Fidelity::official;
    s.rawStatus = word_;
    s.updatedAt = *since_;
    Signal::Activity activity;
    activity.lastTool = lastTool_;
    activity.blockingTool = blocking();
    if (activity.blockingTool) activity.waitKind = Signal::Activity::WaitKind::approval;
    activity.lastReply = lastReply_;
    if (toolCount_ >= 1) activity.toolCount = toolCount_;
    s.activity = std::move(activity);
    return s;
}

std::string ChatSession::entity(std::string_view chatID) { return std::string(entityPrefix) + std::string(chatID); }

// The reverse of entity: "pirok:42" gives "42". The bare prefix holds no id and gives none.
std::optional<std::string> ChatSession::chatID(std::string_view entity) {
    if (!entity.starts_with(entityPrefix) || entity.size() == entityPrefix.size()) return std::nullopt;
    return std::string(entity.substr(entityPrefix.size()));
}

}  // namespace pirok
