#pragma once
// The decisions behind the machines window, without a window: each machine's one-line status,
// advice and tone from its tunnel state; the rows and the repair of the selection; what adding
// a typed target comes to; the changes of each setup job; the one-line outcome of a finished
// job with its hints; and the texts for setting a machine up by hand. Every text is a catalogue
// text in the given language.
#include "core/base/Date.h"
#include "core/remote/RemoteMachine.h"
#include "core/remote/RemoteSettings.h"
#include "core/remote/RemoteTunnel.h"
#include "core/settings/SettingsFile.h"
#include "core/shell/Catalog.h"

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pirok::RemoteMachinesRules {

enum class Tone { neutral, good, trouble };
enum class SetupMode { automatic, manual };
enum class Job { installHooks, removeHooks, installUsage, removeUsage };

struct Row {
    std::string id;
    std::string name;
    std::string target;
    std::string status;
    std::optional<std::string> advice;  // how to repair a failing connection
    Tone tone = Tone::neutral;
    bool operator==(const Row&) const = default;
};

// One line that sums up a finished job, whether the user should look at it, and further texts.
struct Outcome {
    std::string line;
    bool trouble = false;
    std::vector<std::string> hints;
    bool operator==(const Outcome&) const = default;
};

// A text to copy by hand, with the catalogue key of its caption.
struct Block {
    std::string id;
    std::string captionKey;
    std::string text;
    bool operator==(const Block&) const = default;
};

struct Status {
    std::string text;
    std::optional<std::string> advice;
    Tone tone = Tone::neutral;
    bool operator==(const Status&) const = default;
};

// The result of one change of a job, as the installer reports it.
using Result = std::expected<SettingsFile::Outcome, RemoteSettings::Failure>;
using Results = std::vector<std::pair<RemoteSettings::Change, Result>>;

// "remote.retry.soon" under a minute away (also in the past), else "remote.retry" with the
// elapsed-time text of the wait.
std::string retryText(Date retryAt, Date now, const Catalog& catalog, std::string_view language);

// Stopped (or no tunnel) and connecting are neutral; connected is good, with the machine's
// session count when it has sessions; waiting is trouble, with its failure, the retry text and
// the failure's advice naming the target.
Status status(const std::optional<RemoteTunnel::State>& state, int sessions, Date now, const Catalog& catalog,
              std::string_view language, const std::string& target);

// One row per machine, in order.
std::vector<Row> rows(const std::vector<RemoteMachine>& machines,
                      const std::function<std::optional<RemoteTunnel::State>(const std::string&)>& state,
                      const std::map<std::string, int>& sessionCounts, Date now, const Catalog& catalog,
                      std::string_view language);

// A selection that names no row becomes none, then none becomes the first row when there is one.
std::optional<std::string> repairedSelection(const std::vector<Row>& rows, const std::optional<std::string>& selection);
// A pending removal of a machine that is no longer a row is dropped.
std::optional<std::string> repairedConfirmation(const std::vector<Row>& rows,
                                                const std::optional<std::string>& confirming);

// What adding the typed text comes to: the target (white space and line breaks trimmed), then
// either its problem, or the configured machine it duplicates, or neither: add it.
struct AddDecision {
    std::string target;
    std::optional<RemoteMachine::TargetProblem> problem;
    std::optional<RemoteMachine> duplicate;
    bool operator==(const AddDecision&) const = default;
};
AddDecision decideAdd(std::string_view draft, const std::vector<RemoteMachine>& machines);

// The add field's text for a problem.
std::string_view problemKey(RemoteMachine::TargetProblem problem);

// The changes a job makes, in order, and their action.
struct JobPlan {
    std::vector<RemoteSettings::Change> changes;
    RemoteSettings::Action action = RemoteSettings::Action::install;
    bool operator==(const JobPlan&) const = default;
};
JobPlan plan(Job job);

// A job all of whose results are unreachable is one line with trouble; otherwise one part per
// result joined by " · ", trouble for any failure but a missing settings folder, and the local
// menu's hints for what was written. No results: an empty line.
Outcome outcome(const Results& results, RemoteSettings::Action action, const Catalog& catalog,
                std::string_view language);

// The manual texts: the hooks of each agent, the status line, and the relay around the user's
// own command written as a JSON string (ready to paste as a settings value).
const std::vector<Block>& blocks();

// How the snippet box of a block is sized: texts up to this many characters show whole.
inline constexpr std::size_t snippetFullLength = 400;

}  // namespace pirok::RemoteMachinesRules
