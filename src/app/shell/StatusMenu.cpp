/*
 * Turns the state of the settings files, the shortcut, the tunnels and the memory folder into a
 * tree of entries, and carries out what the user picks from it. StatusMenu::fill has one helper
 * after another append to the model; buildMenu then makes Qt actions of it, or menuText plain
 * lines. An entry's action calls back into the StatusMenu, which changes a settings file, the
 * mascot or the memory folder. Failures of such changes are kept in the object and shown by the
 * next fill. Clearing the memory takes two steps: the question returns at once, and its answer
 * arrives later through a callback.
 */
#include "app/shell/StatusMenu.h"

#include "app/shell/HotKeyControl.h"
#include "app/base/L10n.h"
#include "app/mascot/MascotModel.h"
#include "app/platform/KeyboardLayout.h"
#include "core/shell/CatalogKeys.h"
#include "core/settings/HookSettings.h"
#include "core/base/RawValue.h"
#include "core/settings/StatusLineRelay.h"

#include <QAction>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <exception>
#include <system_error>

namespace pirok {

namespace {

std::string text(std::string_view key, const std::string& language, const Catalog::Values& values = {}) {
    return L10n::catalog().text(key, language, values);
}

std::string_view failureKey(SettingsFile::Failure failure) {
    switch (failure) {
        case SettingsFile::Failure::unreadable: return "menu.hooks.error.unreadable";
        case SettingsFile::Failure::malformed: return "menu.hooks.error.malformed";
        case SettingsFile::Failure::noDirectory: return "menu.hooks.error.noDirectory";
        case SettingsFile::Failure::changedUnderneath: return "menu.hooks.error.changedUnderneath";
        case SettingsFile::Failure::unwritable: return "menu.hooks.error.unwritable";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new failure is left without a text.
    return "menu.hooks.error.unwritable";
}

std::string_view phaseKey(Phase phase) {
    switch (phase) {
        case Phase::idle: return "status.idle";
        case Phase::working: return "status.working";
        case Phase::waiting: return "status.waiting";
        case Phase::review: return "status.review";
        case Phase::failed: return "status.failed";
    }
    return "status.idle";
}

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    // The overload with an error code does not throw: a path that is missing or cannot be examined
    // simply counts as no folder.
    return std::filesystem::is_directory(path, error);
}

MenuEntry item(std::string title, std::function<void()> action = {}) {
    MenuEntry entry;
    entry.title = std::move(title);
    entry.action = std::move(action);
    return entry;
}

// Disabled, so it can be read but not chosen, and one level in, so it reads as part of the entry
// pushed just before it. Callers must therefore push it straight after that entry.
MenuEntry failureLine(std::string title) {
    MenuEntry entry = item(std::move(title));
    entry.enabled = false;
    entry.indent = 1;
    return entry;
}

// Runs a change of a settings file; anything thrown on the way counts as a failed write.
template <class Change>
std::optional<SettingsFile::Failure> outcomeOf(Change&& change) {
    // The sense is turned round here: the change's result is true on success, while the returned
    // optional is empty on success and holds the failure otherwise.
    try {
        const auto result = change();
        if (result) return std::nullopt;
        return result.error();
    } catch (const std::exception&) {
        return SettingsFile::Failure::unwritable;
    }
}

// Walks the tree depth first, so a submenu's lines follow their parent directly. A failure line
// inside a submenu at depth 1 would start with four spaces for the depth and then "  · " for its
// indent.
void writeText(std::string& out, const MenuModel& model, int depth) {
    for (const auto& entry : model) {
        out.append(static_cast<std::size_t>(depth) * 4, ' ');
        if (entry.separator) {
            out += "----\n";
            continue;
        }
        for (int i = 0; i < entry.indent; ++i) out += "  · ";
        out += entry.title;
        std::vector<std::string> marks;
        if (entry.checked) marks.emplace_back("checked");
        // A disabled entry gets only "disabled", even when it has no action either; "no action" is
        // kept for entries that look usable, and a submenu counts as a use.
        if (!entry.enabled) {
            marks.emplace_back("disabled");
        } else if (!entry.action && entry.submenu.empty()) {
            marks.emplace_back("no action");
        }
        if (!entry.keyEquivalent.empty()) marks.push_back("key " + entry.keyEquivalent);
        if (entry.toolTip) marks.push_back("tip: " + *entry.toolTip);
        if (!marks.empty()) {
            out += " [";
            // The comma goes before every mark but the first: "checked" and "key q" become "
            // [checked, key q]".
            for (std::size_t i = 0; i < marks.size(); ++i) out += (i ? ", " : "") + marks[i];
            out += "]";
        }
        out += '\n';
        writeText(out, entry.submenu, depth + 1);
    }
}

// Indented lines start with em spaces: a menu has no indentation of its own.
QString shownTitle(const MenuEntry& entry) {
    QString title = QString::fromStdString(entry.title);
    // "&" would otherwise mark the next letter as the entry's mnemonic.
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // Two em spaces (U+2003) a level, so a failure line with indent 1 starts with two of them.
    return QString(entry.indent * 2, QChar(0x2003)) + title;
}

void addEntries(QMenu& menu, const MenuModel& model) {
    for (const auto& entry : model) {
        if (entry.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (!entry.submenu.empty()) {
            // The parent is the menu it hangs in. addMenu() takes no ownership, and buildMenu()
            // finds the submenus of the last opening as direct children.
            auto* submenu = new QMenu(&menu);
            submenu->setToolTipsVisible(true);
            submenu->setTitle(shownTitle(entry));
            addEntries(*submenu, entry.submenu);
            action = menu.addMenu(submenu);
        } else {
            action = menu.addAction(shownTitle(entry));
        }
        action->setEnabled(entry.enabled);
        if (entry.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (entry.toolTip) action->setToolTip(QString::fromStdString(*entry.toolTip));
        // The key "q" becomes Ctrl+Q.
        if (!entry.keyEquivalent.empty()) {
            // A menu's own actions take no shortcuts while it is open on its own (as the tray's
            // menu is), so the menu holds the key itself; the text after the tab is shown in the
            // menu's shortcut column.
            const QKeySequence keys(QStringLiteral("Ctrl+") + QString::fromStdString(entry.keyEquivalent).toUpper());
            action->setText(action->text() + QLatin1Char('\t') + keys.toString(QKeySequence::NativeText));
            auto* shortcut = new QShortcut(keys, &menu);
            QObject::connect(shortcut, &QShortcut::activated, action, [&menu, action] {
                // The shortcut is an object apart from the action and stays active when the action
                // is disabled. Without this test the key of a disabled entry would still close the
                // menu.
                if (!action->isEnabled()) return;
                // A key caught by the shortcut does not close the menu as a click does, so it is
                // hidden by hand, before the action runs. The trigger then takes the same path as
                // a click, through the connection below.
                menu.hide();
                action->trigger();
            });
        }
        if (entry.action) {
            // The function is copied into the connection because the model may be a temporary:
            // StatusItem::rebuild() drops it as soon as buildMenu() returns. The wrapper also
            // discards the checked flag that triggered() carries.
            QObject::connect(action, &QAction::triggered, action, [run = entry.action] { run(); });
        }
    }
}

}  // namespace

std::string menuText(const MenuModel& model) {
    std::string out;
    writeText(out, model, 0);
    return out;
}

// The old children must be gathered before addEntries() runs; afterwards the sweep would take the
// new submenus and shortcuts too.
void buildMenu(QMenu& menu, const MenuModel& model) {
    menu.clear();
    // The submenus of the last opening go with it.
    for (auto* child : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) child->deleteLater();
    // Deleted at once, not later: while an old Ctrl+Q still lived beside the new one, Qt would
    // find the key ambiguous and activated() would not be emitted.
    for (auto* child : menu.findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) delete child;
    menu.setToolTipsVisible(true);
    addEntries(menu, model);
}

std::string phaseTitle(Phase phase, const std::string& language) {
    const QString name = QString::fromStdString(text(phaseKey(phase), language));
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    // A grapheme, not a single QChar, is upper-cased, so a letter keeps its combining marks. For
    // "working" the boundary is 1, giving "W" + "orking"; for a name starting with "e" and a
    // combining accent it is 2. An empty name has no next boundary (-1) and is returned as it is.
    const qsizetype first = graphemes.toNextBoundary();
    if (first <= 0) return name.toStdString();
    const QLocale locale(QString::fromStdString(language));
    return (locale.toUpper(name.left(first)) + name.mid(first)).toStdString();
}

// The defaults, the shortcut control and the mascot are borrowed: the destructor deletes none of
// them.
StatusMenu::StatusMenu(std::optional<std::filesystem::path> home, Defaults* defaults, HotKeyControl* hotKey,
                       MascotModel* mascot, std::function<void()> closeBar, std::function<void()> quit)
    : home_(std::move(home)),
      defaults_(defaults),
      hotKey_(hotKey),
      mascot_(mascot),
      closeBar_(std::move(closeBar)),
      quit_(std::move(quit)) {}

// The dialog's answer captures this object. Its signals are cut first, so closing it can schedule
// no answer, and deleting it cancels one already scheduled, since that timer has the dialog as its
// context. The QPointer is null if the dialog has already deleted itself.
StatusMenu::~StatusMenu() {
    if (!confirmation_) return;
    confirmation_->disconnect();
    delete confirmation_.data();
}

// The calls fix the order on screen. Each helper appends nothing when what it depends on is
// absent, and the hook and remote groups bring their own separator, so a missing hook group leaves
// no stray line behind.
MenuModel StatusMenu::fill(bool diagnostics, const std::string& language) {
    MenuModel menu;
    addEdgeEntry(menu, language);
    addHotKeyEntry(menu, language);
    if (diagnostics) addPhaseEntry(menu, language);
    addHookEntries(menu, language);
    addRemoteEntry(menu, language);
    addMemoryEntry(menu, language);
    menu.push_back(MenuEntry::line());
    MenuEntry quit = item(text("menu.quit", language), quit_);
    quit.keyEquivalent = "q";
    menu.push_back(std::move(quit));
    return menu;
}

void StatusMenu::addEdgeEntry(MenuModel& menu, const std::string& language) {
    if (!chooseEdge) return;
    // Without a getter the right edge is shown as the chosen one.
    const BarEdge current = barEdge ? barEdge() : BarEdge::right;
    MenuEntry entry = item(text("menu.edge", language));
    for (const auto& [edge, key] :
         {std::pair{BarEdge::right, "menu.edge.right"}, std::pair{BarEdge::left, "menu.edge.left"}}) {
        MenuEntry choice = item(text(key, language), [this, edge] {
            // Tested again because the entry runs later than it was built, and the owner may have
            // reset the callback in between.
            if (chooseEdge) chooseEdge(edge);
        });
        choice.checked = edge == current;
        entry.submenu.push_back(std::move(choice));
    }
    menu.push_back(std::move(entry));
}

void StatusMenu::addHotKeyEntry(MenuModel& menu, const std::string& language) {
    if (!hotKey_) return;
    HotKeyControl* control = hotKey_;
    const bool on = control->isHotKeyOn();
    const HotKeyCombination combination = control->hotKeyCombination();
    // The control's own way of naming a combination goes first; the current keyboard layout names
    // it only when the control has none.
    const std::string shortcut = control->title ? control->title(combination)
                                                : KeyboardLayout::current().title(combination);

    MenuEntry entry = item(text("menu.hotkey", language, {{"shortcut", shortcut}}));
    entry.checked = on;
    entry.submenu.push_back(item(text("menu.hotkey.change", language), [this] {
        if (recordHotKey) recordHotKey();
    }));
    entry.submenu.push_back(
        item(text(on ? "menu.hotkey.off" : "menu.hotkey.on", language), [control] { control->toggleHotKey(); }));
    menu.push_back(std::move(entry));

    const auto status = control->hotKeyStatus();
    // No status and status 0 both mean there is nothing to report. Any other number is put into
    // the text as it is.
    if (status && *status != 0) {
        menu.push_back(failureLine(text("menu.hotkey.failure", language, {{"status", std::to_string(*status)}})));
    }
}

void StatusMenu::addRemoteEntry(MenuModel& menu, const std::string& language) {
    menu.push_back(MenuEntry::line());
    menu.push_back(item(text("menu.remote", language), [this] {
        if (openRemoteMachines) openRemoteMachines();
    }));
    // The entry above is there even without a source of machines; only the failure lines need one.
    if (!remoteMachines) return;
    for (const auto& line : remoteMachines()) {
        // Only a tunnel in the Waiting state carries a failure to show. A machine with no state,
        // or in another one, is passed over.
        const auto* waiting = line.state ? std::get_if<RemoteTunnel::State::Waiting>(&line.state->value) : nullptr;
        if (!waiting) continue;
        // The catalogue key is put together from a prefix and the failure's raw name, so a new
        // failure value needs a catalogue text under that name.
        const std::string failure = text(
            std::string(catalogKeys::remoteFailurePrefix) + std::string(rawValue(waiting->failure)), language,
            {{"program", waiting->program}});
        menu.push_back(failureLine(
            text("menu.remote.failure", language, {{"machine", line.machine.name()}, {"failure", failure}})));
    }
}

void StatusMenu::addPhaseEntry(MenuModel& menu, const std::string& language) {
    MenuEntry entry = item(text("menu.force", language));
    entry.submenu.push_back(item(text("menu.force.follow", language), [this] { clearOverride(); }));
    entry.submenu.push_back(MenuEntry::line());
    for (const Phase phase : allCases<Phase>()) {
        // The raw name is copied into a string owned by the action, and setOverride() turns it
        // back into a phase when the entry is chosen.
        entry.submenu.push_back(
            item(phaseTitle(phase, language), [this, raw = std::string(rawValue(phase))] { setOverride(raw); }));
    }
    menu.push_back(std::move(entry));
}

void StatusMenu::addHookEntries(MenuModel& menu, const std::string& language) {
    if (!home_) return;
    std::vector<AgentSource> agents;
    for (const AgentSource agent : allCases<AgentSource>()) {
        // Only agents whose configuration folder exists are offered. With none, the function
        // returns before its separator is added.
        if (isFolder(configDirectory(agent, *home_))) agents.push_back(agent);
    }
    if (agents.empty()) return;
    menu.push_back(MenuEntry::line());
    for (const AgentSource agent : agents) {
        // Read from the file at each fill. Current hooks offer removal and outdated ones an
        // update; everything else, a state that could not be read included, offers installation.
        // An update differs from an installation only in its text: both leave remove false and
        // call install().
        const auto state = HookSettings::state(settingsFile(agent, *home_), agent);
        std::string_view key = "menu.hooks.install";
        bool remove = false;
        if (state && *state == HookSettings::State::current) {
            key = "menu.hooks.remove";
            remove = true;
        } else if (state && *state == HookSettings::State::outdated) {
            key = "menu.hooks.update";
        }
        const std::string source = text(std::string(catalogKeys::sourcePrefix) + std::string(rawValue(agent)),
                                        language);
        // The choice between installing and removing is fixed here, so the action does what the
        // entry said even if the file has changed since.
        MenuEntry entry = item(text(key, language, {{"source", source}}),
                               [this, hook = HookEntry{agent, remove}] { changeHooks(hook); });
        // Claude's entry has no tip when it removes; another agent's entry has one either way.
        if (agent == AgentSource::claude) {
            if (!remove) entry.toolTip = text("menu.hooks.hint.claude", language);
        } else {
            entry.toolTip = text(remove ? "menu.hooks.hint.remove" : "menu.hooks.hint.codex", language);
        }
        menu.push_back(std::move(entry));
        if (const auto failure = hookFailures_.find(agent); failure != hookFailures_.end()) {
            addFailureLine(failure->second, menu, language);
        }
        // Inside the loop, so the relay entry sits under Claude's hook entry and its failure line,
        // and appears only when Claude's folder exists.
        if (agent == AgentSource::claude) addUsageEntry(menu, language, *home_);
    }
}

void StatusMenu::addUsageEntry(MenuModel& menu, const std::string& language, const std::filesystem::path& home) {
    const auto state = StatusLineRelay::state(settingsFile(AgentSource::claude, home));
    // A modified status line is neither installed over nor removed from here: the entry only says
    // so, disabled and without an action.
    if (state && *state == StatusLineRelay::State::modified) {
        MenuEntry entry = item(text("menu.usage.modified", language));
        entry.enabled = false;
        menu.push_back(std::move(entry));
    } else {
        // Any state but current, an unreadable one included, offers installation.
        const bool remove = state && *state == StatusLineRelay::State::current;
        MenuEntry entry = item(text(remove ? "menu.usage.remove" : "menu.usage.install", language),
                               [this, usage = UsageEntry{remove}] { changeUsageRelay(usage); });
        entry.toolTip = text("menu.usage.hint", language);
        menu.push_back(std::move(entry));
    }
    if (usageFailure_) addFailureLine(*usageFailure_, menu, language);
}

void StatusMenu::addFailureLine(SettingsFile::Failure failure, MenuModel& menu, const std::string& language) {
    menu.push_back(failureLine(text(failureKey(failure), language)));
}

void StatusMenu::addMemoryEntry(MenuModel& menu, const std::string& language) {
    if (!memory) return;
    bool hasFiles = false;
    if (const auto folder = memory->clearable ? memory->clearable() : std::nullopt) {
        std::error_code error;
        // An iterator equal to the end one means an empty folder. A folder that is missing or
        // cannot be listed sets the error instead of throwing and counts as empty too, so both
        // actions below are disabled.
        std::filesystem::directory_iterator listing(*folder, error);
        hasFiles = !error && listing != std::filesystem::directory_iterator();
    }
    MenuEntry entry = item(text("menu.memory", language));
    if (!hasFiles) {
        MenuEntry empty = item(text("menu.memory.empty", language));
        empty.enabled = false;
        entry.submenu.push_back(std::move(empty));
    }
    MenuEntry show = item(text("menu.memory.show", language), [this] { showMemory(); });
    show.enabled = hasFiles;
    entry.submenu.push_back(std::move(show));
    // The language is captured by value, since the question is put after fill() has returned.
    MenuEntry clear = item(text("menu.memory.clear", language), [this, language] { clearMemory(language); });
    clear.enabled = hasFiles;
    entry.submenu.push_back(std::move(clear));
    menu.push_back(std::move(entry));
}

void StatusMenu::showMemory() {
    if (memory && memory->show) memory->show();
}

void StatusMenu::clearMemory(const std::string& language) {
    if (!memory || !memory->clear) return;
    // The flag, not the dialog pointer, tells whether a question is open: it also covers a
    // question asked through confirmClearMemory, which has no dialog here to raise, and the moment
    // between the dialog's closing and its answer.
    if (asking_) {
        if (confirmation_) {
            confirmation_->raise();
            confirmation_->activateWindow();
        }
        return;
    }
    // Set before the owner's callback, so that a clearMemory() called from within it does not ask
    // a second time.
    asking_ = true;
    if (memory->beforeConfirming) memory->beforeConfirming();
    // The answer comes from the event loop once the menu that asked is gone; the dialog goes
    // with this menu, and with it the answer.
    auto answered = [this](bool confirmed) {
        // Reset first, so a new question may be asked from the callbacks below. The memory is
        // tested again because the owner may have taken it away while the question was open. The
        // owner's windows come back after a refusal too, and before the folder is cleared.
        asking_ = false;
        if (!memory) return;
        if (memory->afterConfirming) memory->afterConfirming();
        if (confirmed && memory->clear) memory->clear();
    };
    if (confirmClearMemory) {
        confirmClearMemory(language, std::move(answered));
    } else {
        confirmation_ = confirmClearMemoryDialog(language, std::move(answered));
    }
}

QMessageBox* StatusMenu::memoryConfirmation() const { return confirmation_.data(); }

// The dialog has no parent; it is freed by the answer below or by whoever holds the returned
// pointer.
QMessageBox* confirmClearMemoryDialog(const std::string& language, std::function<void(bool)> answered) {
    auto* alert = new QMessageBox;
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QStringLiteral("Pirok"));
    alert->setText(QString::fromStdString(text("menu.memory.confirm", language)));
    alert->setInformativeText(QString::fromStdString(text("menu.memory.confirm.detail", language)));
    auto* cancel = alert->addButton(QString::fromStdString(text("menu.memory.cancel", language)),
                                    QMessageBox::RejectRole);
    auto* clear = alert->addButton(QString::fromStdString(text("menu.memory.do", language)),
                                   QMessageBox::DestructiveRole);
    // Enter, Escape and closing the window all lead to cancel, so clearing takes a deliberate
    // choice of the other button.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    alert->setWindowFlag(Qt::WindowStaysOnTopHint);
    alert->setWindowModality(Qt::ApplicationModal);
    QObject::connect(alert, &QDialog::finished, alert, [alert, clear, answered = std::move(answered)] {
        // Read now, while the dialog and its buttons still exist. Whatever is not the clear button
        // counts as a refusal.
        const bool confirmed = alert->clickedButton() == clear;
        // The answer comes from the event loop once the dialog is gone, as it would after a
        // dialog's own loop; a dialog deleted first (its menu gone) gives none.
        QTimer::singleShot(0, alert, [alert, answered, confirmed] {
            // Deleted before the answer is given, so memoryConfirmation() is already null when the
            // callback runs.
            delete alert;
            if (answered) answered(confirmed);
        });
    });
    alert->show();
    return alert;
}

void StatusMenu::clearOverride() {
    if (mascot_) mascot_->setOverride(std::nullopt);
}

void StatusMenu::setOverride(std::string_view phase) {
    if (mascot_) mascot_->setOverride(fromRaw<Phase>(phase));
}

void StatusMenu::changeHooks(const HookEntry& entry) {
    if (!home_) return;
    const auto location = settingsFile(entry.source, *home_);
    // The outcome replaces what was remembered for this agent alone: a failure overwrites the
    // earlier one, a success erases it, and the other agents keep theirs.
    const auto failure = outcomeOf([&] {
        return entry.remove ? HookSettings::remove(location, entry.source)
                            : HookSettings::install(location, entry.source);
    });
    if (failure) {
        hookFailures_[entry.source] = *failure;
    } else {
        hookFailures_.erase(entry.source);
    }
    // Runs after a failed change as well as a successful one.
    afterChange();
}

void StatusMenu::changeUsageRelay(const UsageEntry& entry) {
    if (!home_) return;
    const auto location = settingsFile(AgentSource::claude, *home_);
    // Success yields an empty optional, so the assignment itself clears an earlier failure.
    usageFailure_ = outcomeOf(
        [&] { return entry.remove ? StatusLineRelay::remove(location) : StatusLineRelay::install(location); });
    afterChange();
}

void StatusMenu::afterChange() {
    if (closeBar_) closeBar_();
}

}  // namespace pirok
