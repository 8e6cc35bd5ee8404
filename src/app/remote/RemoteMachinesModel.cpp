/*
 * Holds the machines window's state and carries out its actions. Adding and removing go through
 * the host and end in reload(), which rebuilds the rows and then fits the selection and the
 * pending removal to them. Setup jobs go through the installer and report back later, by machine
 * id, into the busy set and the outcomes. The decisions themselves come from RemoteMachinesRules;
 * the code here stores their answers and emits the signals.
 */
#include "app/remote/RemoteMachinesModel.h"

#include "app/base/L10n.h"
#include "app/widgets/EventLoopScheduler.h"
#include "core/model/Platform.h"

#include <QClipboard>

#include <algorithm>
#include <type_traits>

namespace pirok {

// The installer's results go unconverted to RemoteMachinesRules::outcome, so the two separately
// named types must stay the same.
static_assert(std::is_same_v<RemoteInstaller::Results, RemoteMachinesRules::Results>);

// The scheduler is kept by reference, so one passed in must outlive the model. reload() comes last
// because it already uses the host, the clock and the language.
RemoteMachinesModel::RemoteMachinesModel(RemoteMachinesHost host, std::unique_ptr<RemoteInstaller> installer,
                                         QClipboard* clipboard, std::string lang, std::function<Date()> now,
                                         Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      installer_(std::move(installer)),
      clipboard_(clipboard),
      lang_(std::move(lang)),
      now_(now ? std::move(now) : std::function<Date()>(&Platform::systemNow)),
      scheduler_(scheduler ? *scheduler : EventLoopScheduler::shared()),
      copiedEnds_(scheduler_) {
    reload();
}

RemoteMachinesModel::~RemoteMachinesModel() = default;

std::string RemoteMachinesModel::text(std::string_view key, const Catalog::Values& values) const {
    return L10n::catalog().text(key, lang_, values);
}

// Returns a copy, so the caller's row stays valid when a later reload replaces the rows.
std::optional<RemoteMachinesModel::Row> RemoteMachinesModel::selectedRow() const {
    if (!selection_) return std::nullopt;
    for (const auto& row : rows_) {
        if (row.id == *selection_) return row;
    }
    return std::nullopt;
}

// Both sets count: the installer drops a machine just before it calls the completion, while this
// model's entry goes within the completion. Jobs started directly through installer() are in the
// installer's set only.
bool RemoteMachinesModel::isBusy(const std::string& id) const {
    return busy_.contains(id) || installer_->busy().contains(id);
}

void RemoteMachinesModel::setRows(std::vector<Row> rows) {
    if (rows == rows_) return;
    rows_ = std::move(rows);
    Q_EMIT rowsChanged();
}

void RemoteMachinesModel::setSelection(std::optional<std::string> id) {
    if (id == selection_) return;
    selection_ = std::move(id);
    Q_EMIT selectionChanged();
}

// An equal draft returns early and leaves a shown problem standing.
void RemoteMachinesModel::setDraft(std::string draft) {
    if (draft == draft_) return;
    draft_ = std::move(draft);
    Q_EMIT draftChanged();
    setProblem(std::nullopt);
}

void RemoteMachinesModel::setProblem(std::optional<std::string> problem) {
    if (problem == problem_) return;
    problem_ = std::move(problem);
    Q_EMIT problemChanged();
}

void RemoteMachinesModel::setConfirmingRemoval(std::optional<std::string> id) {
    if (id == confirmingRemoval_) return;
    confirmingRemoval_ = std::move(id);
    Q_EMIT confirmingRemovalChanged();
}

void RemoteMachinesModel::setMode(SetupMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    Q_EMIT modeChanged();
}

void RemoteMachinesModel::setCopied(std::optional<std::string> id) {
    if (id == copied_) return;
    copied_ = std::move(id);
    Q_EMIT copiedChanged();
}

// The rows are replaced first because both repairs are judged against them. During rowsChanged the
// selection may therefore still name a machine that is gone; selectedRow() then answers none.
void RemoteMachinesModel::reload() {
    const auto counts = host_.sessionCounts ? host_.sessionCounts() : std::map<std::string, int>{};
    const Date now = now_();
    const auto machines = host_.machines ? host_.machines() : std::vector<RemoteMachine>{};
    setRows(RemoteMachinesRules::rows(machines, host_.state, counts, now, L10n::catalog(), lang_));
    setSelection(RemoteMachinesRules::repairedSelection(rows_, selection_));
    setConfirmingRemoval(RemoteMachinesRules::repairedConfirmation(rows_, confirmingRemoval_));
}

void RemoteMachinesModel::add() {
    const auto machines = host_.machines ? host_.machines() : std::vector<RemoteMachine>{};
    const auto decision = RemoteMachinesRules::decideAdd(draft_, machines);
    if (decision.problem) {
        setProblem(text(RemoteMachinesRules::problemKey(*decision.problem)));
        return;
    }
    if (decision.duplicate) {
        // The draft stays as typed, and the machine already listed under that target becomes the
        // selection.
        setProblem(text("remote.add.duplicate", {{"name", decision.duplicate->name()}}));
        setSelection(decision.duplicate->id);
        return;
    }
    // Starts out as a failure, so a host without an add function ends in the "unavailable" problem
    // instead of a silent return.
    std::expected<RemoteMachine, RemoteMachine::TargetProblem> added = std::unexpected(
        RemoteMachine::TargetProblem::unavailable);
    if (host_.add) added = host_.add(decision.target);
    if (!added) {
        setProblem(text(RemoteMachinesRules::problemKey(added.error())));
        return;
    }
    setDraft("");
    setProblem(std::nullopt);
    setConfirmingRemoval(std::nullopt);
    reload();
    // Selected only after the reload, so that whoever hears selectionChanged looks the machine up
    // in the rebuilt rows.
    setSelection(added->id);
}

void RemoteMachinesModel::run(Job job) {
    const auto row = selectedRow();
    if (!row || isBusy(row->id)) return;
    auto plan = RemoteMachinesRules::plan(job);
    const auto action = plan.action;
    // The installer's jobs run to their end even after it is destroyed, so a completion can come
    // when this model is gone.
    QPointer<RemoteMachinesModel> self(this);
    // The id is fixed at the start: the outcome goes to the machine the job ran on, even if the
    // selection has moved since.
    const std::string id = row->id;
    const bool started = installer_->run(
        std::move(plan.changes), action, id, row->target, [self, id, action](const RemoteInstaller::Results& results) {
            if (!self) return;
            auto busy = self->busy_;
            if (busy.erase(id)) {
                self->busy_ = std::move(busy);
                Q_EMIT self->busyChanged();
            }
            auto outcome = RemoteMachinesRules::outcome(results, action, L10n::catalog(), self->lang_);
            const auto old = self->outcomes_.find(id);
            if (old != self->outcomes_.end() && old->second == outcome) return;
            self->outcomes_[id] = std::move(outcome);
            Q_EMIT self->outcomesChanged();
        });
    if (!started) return;
    // Marking the machine after the start is early enough, because the completion is queued to the
    // event loop and cannot run before this function returns.
    busy_.insert(id);
    Q_EMIT busyChanged();
    // The last job's outcome goes as the new one starts, so a running job never shows beside an
    // old result.
    if (outcomes_.erase(id)) Q_EMIT outcomesChanged();
}

void RemoteMachinesModel::copy(const Block& block) {
    if (clipboard_) {
        clipboard_->clear();
        clipboard_->setText(QString::fromStdString(block.text));
    }
    setCopied(block.id);
    // Copying the same block again while it is marked emits no copiedChanged, yet the end is still
    // started anew here.
    copiedEnds_.start(block.id, copiedFor, [this](const std::string&) { setCopied(std::nullopt); });
}

void RemoteMachinesModel::confirmRemoval() {
    if (!confirmingRemoval_) return;
    // Copied out first, since the next line empties the optional that holds it.
    const std::string id = *confirmingRemoval_;
    setConfirmingRemoval(std::nullopt);
    if (host_.remove) host_.remove(id);
    if (outcomes_.erase(id)) Q_EMIT outcomesChanged();
    reload();
}

}  // namespace pirok
