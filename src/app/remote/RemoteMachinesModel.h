#pragma once
// The observable model of the machines window: the machines' rows with their status, the
// selection, the add field's draft and problem, the setup jobs under way and their outcomes,
// the pending removal, the setup mode and the manual block copied last. Every setter emits its
// change only when the value differs, so the views redraw only on real changes. It reaches the
// controller only through its host, and the remote machines only through its installer.
// Main thread only.
// Qt's headers first: moc cannot read <compare> when it comes before them.
#include <QObject>
#include <QPointer>

#include "app/remote/RemoteInstaller.h"
#include "app/remote/RemoteMachinesHost.h"
#include "core/base/Date.h"
#include "core/base/Scheduler.h"
#include "core/remote/RemoteMachinesRules.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QClipboard;

namespace pirok {

class RemoteMachinesModel : public QObject {
    Q_OBJECT
public:
    using Row = RemoteMachinesRules::Row;
    using Tone = RemoteMachinesRules::Tone;
    using SetupMode = RemoteMachinesRules::SetupMode;
    using Job = RemoteMachinesRules::Job;
    using Outcome = RemoteMachinesRules::Outcome;
    using Block = RemoteMachinesRules::Block;
    // How long a copied block shows as copied.
    static constexpr TimeInterval copiedFor = 1.5;

    // `clipboard` may be null (nothing is copied, the mark still shows). `now` and `scheduler`
    // default to the system clock and the event loop's scheduler. Reloads once.
    RemoteMachinesModel(RemoteMachinesHost host, std::unique_ptr<RemoteInstaller> installer, QClipboard* clipboard,
                        std::string lang, std::function<Date()> now = {}, Scheduler* scheduler = nullptr,
                        QObject* parent = nullptr);
    ~RemoteMachinesModel() override;

    const std::vector<Row>& rows() const { return rows_; }
    const std::optional<std::string>& selection() const { return selection_; }
    const std::string& draft() const { return draft_; }
    const std::optional<std::string>& problem() const { return problem_; }
    const std::set<std::string>& busy() const { return busy_; }
    const std::map<std::string, Outcome>& outcomes() const { return outcomes_; }
    const std::optional<std::string>& confirmingRemoval() const { return confirmingRemoval_; }
    SetupMode mode() const { return mode_; }
    const std::optional<std::string>& copied() const { return copied_; }

    const RemoteMachinesHost& host() const { return host_; }
    RemoteInstaller& installer() { return *installer_; }
    const std::string& lang() const { return lang_; }

    // The row of the selection; none when nothing (or nothing there) is selected.
    std::optional<Row> selectedRow() const;
    // Whether a job may start for the machine: neither this model nor the installer runs one.
    bool isBusy(const std::string& id) const;

    void setSelection(std::optional<std::string> id);
    // A draft that differs from the old one while a problem shows clears the problem.
    void setDraft(std::string draft);
    void setConfirmingRemoval(std::optional<std::string> id);
    void setMode(SetupMode mode);

    // Rebuilds the rows from the host; repairs the selection and the pending removal.
    void reload();
    // Adds the machine typed into the draft.
    void add();
    // Starts the job on the selected machine, unless that machine has one running.
    void run(Job job);
    // Puts the block's text on the clipboard and marks it copied for 1.5 seconds.
    void copy(const Block& block);
    // The removal asked for: the host removes the machine, its outcome goes, the rows reload.
    void confirmRemoval();

    static const std::vector<Block>& blocks() { return RemoteMachinesRules::blocks(); }

    // The catalogue text of a key in the model's language.
    std::string text(std::string_view key, const Catalog::Values& values = {}) const;

Q_SIGNALS:
    void rowsChanged();
    void selectionChanged();
    void draftChanged();
    void problemChanged();
    void busyChanged();
    void outcomesChanged();
    void confirmingRemovalChanged();
    void modeChanged();
    void copiedChanged();

private:
    void setRows(std::vector<Row> rows);
    void setProblem(std::optional<std::string> problem);
    void setCopied(std::optional<std::string> id);

    RemoteMachinesHost host_;
    std::unique_ptr<RemoteInstaller> installer_;
    QPointer<QClipboard> clipboard_;
    std::string lang_;
    std::function<Date()> now_;
    Scheduler& scheduler_;

    std::vector<Row> rows_;
    std::optional<std::string> selection_;
    std::string draft_;
    std::optional<std::string> problem_;
    std::set<std::string> busy_;
    std::map<std::string, Outcome> outcomes_;
    std::optional<std::string> confirmingRemoval_;
    SetupMode mode_ = SetupMode::automatic;
    std::optional<std::string> copied_;
    PendingWork<std::string> copiedEnds_;  // the copied mark's end
};

}  // namespace pirok
