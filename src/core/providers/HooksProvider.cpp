/*
 * Keeps one record per session and moves it between phases as hook events arrive. In handle(),
 * effect() turns the event name into a phase, an end or nothing, record() keeps the turn's
 * details, and mayApply() decides whether apply() may write the phase. currentSignals() first
 * drops sessions that are no longer alive, then builds sorted signals. The list pidless_ orders
 * the sessions without a process id by their last event, and each of them holds its place in it,
 * so the table and the list must change together.
 */
#include "core/providers/HooksProvider.h"

#include "core/base/Files.h"
#include "core/text/Text.h"

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

// A failure blocks like a wait: other agents' ordinary events do not clear it.
bool isBlocked(Phase phase) { return phase == Phase::waiting || phase == Phase::failed; }

std::optional<Signal::Activity::Tool> toolOf(const HookEvent& event) {
    if (!event.toolName) return std::nullopt;
    return Signal::Activity::Tool{*event.toolName, event.toolSubject};
}

// Whether two signals of one session differ in more than the running details of its turn.
bool differsBeyondDetails(Signal a, Signal b) {
    // The parameters are copies, so blanking fields here touches no caller. Another tool call in a
    // working turn changes only blanked fields and compares equal; a new phase, blocking tool or
    // process id does not.
    for (Signal* s : {&a, &b}) {
        s->updatedAt = Date();
        s->rawStatus.reset();
        if (s->activity) {
            s->activity->lastTool.reset();
            s->activity->toolCount.reset();
            s->activity->countIsPartial = false;
            s->activity->lastReply.reset();
        }
    }
    return !(a == b);
}

constexpr std::array<std::string_view, 4> waitingNotifications{"permission_prompt", "elicitation_dialog",
                                                               "elicitation_url_dialog", "agent_needs_input"};

}  // namespace

HooksProvider::HooksProvider(Platform platform, std::optional<Signal::Machine::Identity> machine)
    : platform_(std::move(platform)), machine_(std::move(machine)) {}

HooksProvider::Effect HooksProvider::effect(const HookEvent& event) {
    const std::string& name = event.name;
    if (name == "SessionStart") return SetPhase{Phase::idle};
    if (name == "UserPromptSubmit" || name == "PreToolUse" || name == "PostToolUse" || name == "PostToolUseFailure" ||
        name == "PermissionDenied") {
        return SetPhase{Phase::working};
    }
    if (name == "PermissionRequest") return SetPhase{Phase::waiting};
    if (name == "Notification") {
        const bool waits = event.notificationType && std::ranges::find(waitingNotifications, *event.notificationType) !=
                                                         waitingNotifications.end();
        if (waits) return SetPhase{Phase::waiting};
        return Ignore{};
    }
    if (name == "Stop") {
        // A stop with this flag does not end the turn; record() skips it under the same condition,
        // so phase and details stay in step.
        if (event.stopHookActive) return Ignore{};
        return SetPhase{Phase::review};
    }
    if (name == "StopFailure") return SetPhase{Phase::failed};
    if (name == "SessionEnd") return End{};
    // Unknown names set no phase, but in handle() they still refresh a known session's last sign
    // of life.
    return Ignore{};
}

// Guards a blocked session. If one agent waits for permission and another reports PreToolUse, the
// phase stays waiting; it is released by an event of the agent that blocked it or by a
// session-level event. A further blocking event always gets through and takes over the block.
bool HooksProvider::mayApply(Phase phase, const HookEvent& event, const Session& session) {
    if (!isBlocked(session.phase)) return true;
    if (isBlocked(phase)) return true;
    if (std::ranges::find(sessionLevel, event.name) != sessionLevel.end()) return true;
    // Two absent ids compare equal, so a block set by an event without an agent id is released by
    // another without one.
    return event.agentID == session.blockedBy;
}

// `keep` is the tool the session is already blocked on. A permission request names its tool, and
// the notification that follows it carries none to replace it, so the earlier one is kept. A phase
// other than waiting returns empty values, which clears both fields in apply().
HooksProvider::Wait HooksProvider::wait(Phase phase, const HookEvent& event,
                                        const std::optional<Signal::Activity::Tool>& keep) {
    using WaitKind = Signal::Activity::WaitKind;
    if (phase != Phase::waiting) return {};
    if (event.name == "PermissionRequest") return {toolOf(event), WaitKind::approval};
    if (event.name == "Notification" && event.notificationType == "permission_prompt") {
        return {keep, WaitKind::approval};
    }
    return {keep, WaitKind::answer};
}

void HooksProvider::record(const HookEvent& event, Session& session) {
    if (event.name == "PreToolUse") {
        session.lastTool = toolOf(event);
        session.toolCount += 1;
    } else if (event.name == "UserPromptSubmit") {
        // The running turn's own prompt again (a background task handed back to it): the turn
        // goes on with its tools and its reply.
        if (event.promptID && event.promptID == session.promptID) return;
        // Taken over even when the turn goes on below, so that the same prompt arriving once more
        // is recognised by the check above.
        session.promptID = event.promptID;
        // A background task that outlived its turn's stop, handed back under a prompt id of its
        // own: the turn goes on as well.
        if (event.taskNotification && session.awaitsTasks) return;
        session.awaitsTasks = false;
        session.toolCount = 0;
        session.countIsPartial = false;
        session.lastTool.reset();
        session.lastReply.reset();
    } else if (event.name == "Stop" && !event.stopHookActive) {
        session.lastReply = event.lastReply;
        session.promptID.reset();  // the turn is over, but for the background tasks still running
        session.awaitsTasks = event.tasksRunning;
    }
}

void HooksProvider::apply(Phase phase, const HookEvent& event, Date now, Session& session) {
    session.phase = phase;
    // Renewed by each applied event, even when the phase stays the same, so the decay of a review
    // counts from the latest stop.
    session.since = now;
    session.word = event.name;
    session.blockedBy = isBlocked(phase) ? event.agentID : std::nullopt;
    // The old blocking tool has to be read before the next line overwrites it.
    auto [tool, kind] = wait(phase, event, session.blockingTool);
    session.blockingTool = std::move(tool);
    session.waitKind = kind;
}

// Keeps a remote machine's sessions apart by machine id; signal() cuts the prefix off again before
// using the session id as a label.
std::string HooksProvider::keyPrefix() const {
    if (!machine_) return {};
    return "remote:" + machine_->id + ":";
}

bool HooksProvider::handle(const HookEvent& event) {
    // Such events leave no trace at all, not even in the time the session was last seen.
    if (!event.sessionID || event.taskID) return false;
    const std::string key = keyPrefix() + *event.sessionID;
    // A remote machine's process ids mean nothing here.
    const std::optional<std::int32_t> pid = machine_ ? std::nullopt : event.pid;

    const Effect what = effect(event);
    if (std::holds_alternative<End>(what)) {
        const auto it = sessions_.find(key);
        if (it == sessions_.end()) return false;
        forget(it);
        return true;
    }
    const auto* set = std::get_if<SetPhase>(&what);
    const Date now = platform_.now();

    if (auto it = sessions_.find(key); it != sessions_.end()) {
        // Both signals are built for the same moment, so time passing does not count as a change
        // by itself. A review that has already decayed, for example, is compared as idle.
        const Signal before = signal(key, it->second, now);
        Session session = it->second;
        if (event.cwd) session.cwd = event.cwd;
        session.lastSeen = now;
        session.lostAt.reset();
        // The start time belongs to the process id; keeping the old one would make isAlive() take
        // the new process for a stranger and drop the session.
        if (pid && session.pid != pid) {
            session.pid = pid;
            session.startedAt = platform_.processStartedAt(*pid);
        }
        // Recorded whether or not the phase may change: another agent's tool call still counts
        // while the session stays waiting.
        record(event, session);
        if (set && mayApply(set->phase, event, session)) apply(set->phase, event, now, session);
        if (session.recency) {
            // Once its process id is known, a session is judged by its process and leaves the
            // list, so the size limit no longer applies to it.
            if (session.pid) {
                pidless_.erase(*session.recency);
                session.recency.reset();
            } else {
                // Splicing moves the node to the end without invalidating the iterator the session
                // holds.
                pidless_.splice(pidless_.end(), pidless_, *session.recency);
            }
        }
        it->second = std::move(session);
        return differsBeyondDetails(before, signal(key, it->second, now));
    }

    // Only an event that sets a phase can begin a session.
    if (!set) return false;
    Session session;
    session.lastSeen = now;
    session.source = event.source;
    session.cwd = event.cwd;
    session.pid = pid;
    if (pid) session.startedAt = platform_.processStartedAt(*pid);
    apply(set->phase, event, now, session);
    record(event, session);
    session.sortKey = text::nfc(key);
    if (!pid) session.recency = pidless_.insert(pidless_.end(), key);
    sessions_.emplace(key, std::move(session));
    // The front is the session heard from least recently. One call adds at most one entry, so
    // dropping one is enough to get back to the limit.
    if (pidless_.size() > pidlessLimit) forget(sessions_.find(pidless_.front()));
    return true;
}

void HooksProvider::forget(Table::iterator it) {
    if (it == sessions_.end()) return;
    // Must come before the erase below, which destroys the iterator along with the session.
    if (it->second.recency) pidless_.erase(*it->second.recency);
    sessions_.erase(it);
}

void HooksProvider::setLink(bool connected) {
    if (connected) {
        // A repeated report of a live link keeps the first time. Moving it forward would make
        // sessions heard since then look disconnected in signal().
        if (!connectedSince_) connectedSince_ = platform_.now();
        return;
    }
    const Date now = platform_.now();
    for (auto& [key, session] : sessions_) {
        // Keeps the first loss, so the time shown does not move on with repeated reports; the
        // session's next event clears it.
        if (!session.lostAt) session.lostAt = now;
    }
    connectedSince_.reset();
}

bool HooksProvider::isAlive(const Session& session, Date now) const {
    if (!session.pid) return now - session.lastSeen < pidlessLifetime;
    const auto running = platform_.runningProcess(*session.pid);
    if (!running) return false;
    // Systems reuse process ids, so a running process counts as the same one only if its start
    // time is close to the remembered one. If either time is unknown, running is enough.
    if (session.startedAt && running->startedAt) {
        return std::abs(*running->startedAt - *session.startedAt) < startTimeTolerance;
    }
    return true;
}

std::string HooksProvider::Session::label(const std::string& sessionID) const {
    if (cwd && !cwd->empty()) {
        auto component = files::lastPathComponent(*cwd);
        if (!component.empty()) return component;
    }
    return sessionID;
}

Signal::Activity HooksProvider::Session::activity() const {
    Signal::Activity a;
    a.pid = pid;
    a.lastTool = lastTool;
    a.blockingTool = blockingTool;
    a.waitKind = waitKind;
    a.lastReply = lastReply;
    a.toolCount = toolCount;
    a.countIsPartial = countIsPartial;
    return a;
}

Signal HooksProvider::signal(const std::string& key, const Session& session, Date now) const {
    Signal s;
    s.provider = std::string(providerID);
    s.entity = key;
    s.kind = Signal::Kind::session;
    // The decay exists only in the signal; the stored phase remains review.
    s.phase = session.phase == Phase::review && now - session.since >= reviewDecay ? Phase::idle : session.phase;
    s.label = session.label(key.substr(keyPrefix().size()));
    s.detail = session.cwd;
    s.source = session.source;
    s.fidelity = Signal::Fidelity::official;
    s.rawStatus = session.word;
    s.updatedAt = session.since;
    s.activity = session.activity();
    if (machine_) {
        Signal::Machine m;
        m.name = machine_->name;
        // A live link is not enough: until a session has been heard from since the link came up,
        // it stays dimmed as disconnected. After that, only a working session that has been silent
        // too long is dimmed, as quiet.
        if (connectedSince_ && session.lastSeen >= *connectedSince_) {
            if (s.phase == Phase::working && now - session.lastSeen >= workingSilence) {
                m.dim = Signal::Machine::Dim{Signal::Machine::Reason::quiet, session.lastSeen};
            }
        } else {
            m.dim = Signal::Machine::Dim{Signal::Machine::Reason::disconnected,
                                         session.lostAt.value_or(session.lastSeen)};
        }
        s.machine = std::move(m);
    }
    return s;
}

std::vector<Signal> HooksProvider::currentSignals() {
    const Date now = platform_.now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // Fetched first, because forget() invalidates `it`.
        auto next = std::next(it);
        if (!isAlive(it->second, now)) forget(it);
        it = next;
    }
    // Sorted by the keys made when each session began; ids that compose alike follow byte order.
    std::vector<Table::const_iterator> order;
    order.reserve(sessions_.size());
    for (auto it = sessions_.cbegin(); it != sessions_.cend(); ++it) order.push_back(it);
    std::ranges::sort(order, [](Table::const_iterator a, Table::const_iterator b) {
        if (a->second.sortKey != b->second.sortKey) return a->second.sortKey < b->second.sortKey;
        return a->first < b->first;
    });
    std::vector<Signal> out;
    out.reserve(order.size());
    for (auto it : order) out.push_back(signal(it->first, it->second, now));
    return out;
}

}  // namespace pirok
