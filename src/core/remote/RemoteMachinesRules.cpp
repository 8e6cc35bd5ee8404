/*
 * Turns the state of remote machines, and the results of jobs run on them, into catalogue texts
 * and small decisions. A tunnel state goes through `status` into one row per machine, and the
 * repair functions check a kept selection or pending removal against those rows. A job becomes a
 * list of changes with one action, and the results paired with such changes are later folded into
 * one line with hints. The private helpers choose catalogue keys; the public functions look up the
 * texts. Nothing is kept between calls except the list of manual blocks, which is built once.
 */
#include "core/remote/RemoteMachinesRules.h"

#include "core/bar/StatusLine.h"
#include "core/base/RawValue.h"
#include "core/shell/CatalogKeys.h"
#include "core/text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace pirok::RemoteMachinesRules {

namespace {

using State = RemoteTunnel::State;

// The key is the catalogue prefix followed by the failure's raw value, so each raw value needs its
// own catalogue entry, and a second one ending in ".advice" that `status` looks up.
std::string failureKey(RemoteTunnel::Failure failure) {
    return std::string(catalogKeys::remoteFailurePrefix) + std::string(rawValue(failure));
}

// A success that wrote nothing means the file already was as wanted: "current" when installing,
// "absent" when removing.
std::string_view resultKey(const Result& result, RemoteSettings::Action action) {
    const bool install = action == RemoteSettings::Action::install;
    if (result) {
        if (*result == SettingsFile::Outcome::written)
            return install ? "remote.result.installed" : "remote.result.removed";
        return install ? "remote.result.current" : "remote.result.absent";
    }
    if (result.error().isUnreachable()) return "remote.result.unreachable";
    if (std::holds_alternative<RemoteSettings::Failure::Unstartable>(result.error().value)) {
        return "remote.result.unstartable";
    }
    // The variant's other two alternatives have returned above; `std::get` would throw if it still
    // held one of them.
    switch (std::get<SettingsFile::Failure>(result.error().value)) {
        case SettingsFile::Failure::unreadable: return "remote.result.unreadable";
        case SettingsFile::Failure::malformed: return "remote.result.malformed";
        case SettingsFile::Failure::noDirectory: return "remote.result.noDirectory";
        case SettingsFile::Failure::changedUnderneath: return "remote.result.changedUnderneath";
        case SettingsFile::Failure::unwritable: return "remote.result.unwritable";
    }
    return "remote.result.unwritable";
}

// The result's text; an ssh that could not be started names its program and the reason.
std::string resultText(const Result& result, RemoteSettings::Action action, const Catalog& catalog,
                       std::string_view language) {
    Catalog::Values values;
    if (!result) {
        // For other failures and for successes `values` stays empty, as their texts are looked up
        // without values.
        if (const auto* unstartable = std::get_if<RemoteSettings::Failure::Unstartable>(&result.error().value)) {
            values = {{"program", unstartable->program}, {"reason", unstartable->reason}};
        }
    }
    return catalog.text(resultKey(result, action), language, values);
}

std::string changeText(const RemoteSettings::Change& change, const Catalog& catalog, std::string_view language) {
    if (const auto* hooks = std::get_if<RemoteSettings::Change::Hooks>(&change.value)) {
        return catalog.text(std::string(catalogKeys::sourcePrefix) + std::string(rawValue(hooks->source)), language);
    }
    return catalog.text("remote.change.usage", language);
}

// The local menu's hint for a change that was written.
std::optional<std::string_view> hintKey(const RemoteSettings::Change& change, RemoteSettings::Action action) {
    const bool install = action == RemoteSettings::Action::install;
    if (const auto* hooks = std::get_if<RemoteSettings::Change::Hooks>(&change.value)) {
        // Removing Claude's hooks gives no hint, while removing another agent's does, so a removal
        // written for both agents shows the hint once.
        if (hooks->source == AgentSource::claude) {
            return install ? std::optional<std::string_view>("menu.hooks.hint.claude") : std::nullopt;
        }
        return install ? "menu.hooks.hint.codex" : "menu.hooks.hint.remove";
    }
    return install ? std::optional<std::string_view>("menu.usage.hint") : std::nullopt;
}

// The text as a JSON string value; the text itself when it cannot be one (invalid UTF-8).
std::string jsonString(const std::string& text) {
    try {
        // The strict handler makes invalid UTF-8 throw instead of being replaced. Quotes and
        // backslashes are escaped and the outer quotes added: say "hi" becomes "say \"hi\"".
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return text;
    }
}

}  // namespace

std::string retryText(Date retryAt, Date now, const Catalog& catalog, std::string_view language) {
    const TimeInterval wait = retryAt - now;
    // A wait of 59 seconds or a negative one gives the "soon" text, and 60 is the first to show a
    // duration. The negated test would also send a NaN wait to "soon".
    if (!(wait >= 60)) return catalog.text("remote.retry.soon", language);
    return catalog.text("remote.retry", language, {{"time", StatusLine::duration(wait, catalog, language)}});
}

Status status(const std::optional<State>& state, int sessions, Date now, const Catalog& catalog,
              std::string_view language, const std::string& target) {
    // The alternatives are tested one by one, and whatever is left after the waiting case counts
    // as connected. A new kind of state therefore needs its own test before that point.
    if (!state || std::holds_alternative<State::Stopped>(state->value)) {
        return {catalog.text("remote.state.stopped", language), std::nullopt, Tone::neutral};
    }
    if (std::holds_alternative<State::Connecting>(state->value)) {
        return {catalog.text("remote.state.connecting", language), std::nullopt, Tone::neutral};
    }
    if (const auto* waiting = std::get_if<State::Waiting>(&state->value)) {
        const std::string key = failureKey(waiting->failure);
        // The same values serve the failure text and its advice, so either text may name the
        // target, the program or the reason.
        const Catalog::Values values{{"target", target}, {"program", waiting->program}, {"reason", waiting->reason}};
        // The failure and retry texts are looked up first and then inserted as values into the
        // waiting text.
        return {catalog.text("remote.state.waiting", language,
                             {{"failure", catalog.text(key, language, values)},
                              {"retry", retryText(waiting->retryAt, now, catalog, language)}}),
                catalog.text(key + ".advice", language, values), Tone::trouble};
    }
    if (sessions < 1) return {catalog.text("remote.state.connected", language), std::nullopt, Tone::good};
    // One session has its own text without a number; from two on the number is filled in.
    const std::string count = sessions == 1
                                  ? catalog.text("summary.sessions.one", language)
                                  : catalog.text("summary.sessions", language, {{"count", std::to_string(sessions)}});
    return {catalog.text("remote.state.connected.sessions", language, {{"sessions", count}}), std::nullopt, Tone::good};
}

std::vector<Row> rows(const std::vector<RemoteMachine>& machines,
                      const std::function<std::optional<State>(const std::string&)>& state,
                      const std::map<std::string, int>& sessionCounts, Date now, const Catalog& catalog,
                      std::string_view language) {
    std::vector<Row> out;
    out.reserve(machines.size());
    for (const auto& machine : machines) {
        const auto count = sessionCounts.find(machine.id);
        // An empty `state` function is not called, since that would throw; the machine then shows
        // as stopped. A machine without an entry in the counts has 0 sessions.
        auto s = status(state ? state(machine.id) : std::nullopt, count == sessionCounts.end() ? 0 : count->second, now,
                        catalog, language, machine.target);
        out.push_back({machine.id, machine.name(), machine.target, std::move(s.text), std::move(s.advice), s.tone});
    }
    return out;
}

namespace {
bool holds(const std::vector<Row>& rows, const std::string& id) {
    return std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.id == id; });
}
}  // namespace

std::optional<std::string> repairedSelection(const std::vector<Row>& rows,
                                             const std::optional<std::string>& selection) {
    if (selection && holds(rows, *selection)) return selection;
    if (rows.empty()) return std::nullopt;
    return rows.front().id;
}

// Unlike the selection, this never falls back to another row, so a confirmation cannot pass to a
// machine it was not asked for.
std::optional<std::string> repairedConfirmation(const std::vector<Row>& rows,
                                                const std::optional<std::string>& confirming) {
    if (confirming && holds(rows, *confirming)) return confirming;
    return std::nullopt;
}

AddDecision decideAdd(std::string_view draft, const std::vector<RemoteMachine>& machines) {
    AddDecision decision;
    // Trimming comes before validation, which refuses blanks: " me@host " is checked and kept as
    // "me@host".
    decision.target = text::trimWhitespaceAndNewlines(draft);
    // Assigns and tests in one step. A refused target returns before the search, so `problem` and
    // `duplicate` are never both set.
    if ((decision.problem = RemoteMachine::validate(decision.target))) return decision;
    for (const auto& machine : machines) {
        if (text::equivalent(machine.target, decision.target)) {
            decision.duplicate = machine;
            break;
        }
    }
    return decision;
}

std::string_view problemKey(RemoteMachine::TargetProblem problem) {
    switch (problem) {
        case RemoteMachine::TargetProblem::empty: return "remote.add.empty";
        case RemoteMachine::TargetProblem::option: return "remote.add.option";
        case RemoteMachine::TargetProblem::invalidCharacter: return "remote.add.invalidCharacter";
        case RemoteMachine::TargetProblem::unavailable: return "remote.add.unavailable";
    }
    return "remote.add.invalidCharacter";
}

JobPlan plan(Job job) {
    using RemoteSettings::Action;
    using RemoteSettings::Change;
    const std::vector<Change> hooks{Change::hooks(AgentSource::claude), Change::hooks(AgentSource::codex)};
    switch (job) {
        case Job::installHooks: return {hooks, Action::install};
        case Job::removeHooks: return {hooks, Action::remove};
        // The usage jobs hold a single change, which edits Claude's settings file.
        case Job::installUsage: return {{Change::statusLine()}, Action::install};
        case Job::removeUsage: return {{Change::statusLine()}, Action::remove};
    }
    return {hooks, Action::install};
}

Outcome outcome(const Results& results, RemoteSettings::Action action, const Catalog& catalog,
                std::string_view language) {
    // Must come before `front()`, which is undefined on an empty list.
    if (results.empty()) return {};
    // One failure that ended the job before any change: one line for the machine.
    const auto& first = results.front().second;
    // The order of the tests matters, because `error()` may only be read once both results are
    // known to be failures. Two equal unreachable results collapse into one line; one unreachable
    // and one written keep a part each.
    const bool allEnded = std::all_of(results.begin(), results.end(), [&](const auto& r) {
        return !r.second && !first && r.second.error().endsTheJob() && r.second.error() == first.error();
    });
    if (allEnded) return {resultText(first, action, catalog, language), true, {}};

    Outcome out;
    for (const auto& [change, result] : results) {
        if (!out.line.empty()) out.line += " \u00B7 ";
        out.line += catalog.text("remote.result.part", language,
                                 {{"change", changeText(change, catalog, language)},
                                  {"result", resultText(result, action, catalog, language)}});
        // A missing settings folder still gets its part in the line but does not raise `trouble`.
        if (!result && result.error() != RemoteSettings::Failure::file(SettingsFile::Failure::noDirectory)) {
            out.trouble = true;
        }
        if (result && *result == SettingsFile::Outcome::written) {
            if (const auto key = hintKey(change, action)) out.hints.push_back(catalog.text(*key, language));
        }
    }
    return out;
}

// Built on the first call and kept for the life of the program, so the reference stays valid. It
// holds caption keys instead of translated captions, which lets one list serve every language.
const std::vector<Block>& blocks() {
    static const std::vector<Block> made = [] {
        const auto manual = RemoteSettings::manual();
        // Only the wrapping is turned into a JSON string, because it is a plain shell command; the
        // other three are JSON documents already.
        return std::vector<Block>{
            {"claude", "remote.manual.claude", manual.claudeHooks},
            {"codex", "remote.manual.codex", manual.codexHooks},
            {"statusLine", "remote.manual.statusLine", manual.statusLine},
            {"wrapping", "remote.manual.wrapping", jsonString(manual.wrapping)},
        };
    }();
    return made;
}

}  // namespace pirok::RemoteMachinesRules
