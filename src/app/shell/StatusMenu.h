#pragma once
// The application's menu: the shortcut, the mascot's forced phase, the agents' hook commands,
// Claude's usage relay, the remote machines (with a line for each failing tunnel), the chats'
// memory folder, and quitting.
//
// The menu is built afresh every time it opens, so every state it shows (the shortcut, the
// agents' settings files, the usage relay) is read at that moment. What it builds is a plain
// tree of entries (MenuModel) that can be read and driven without a tray host; buildMenu()
// turns it into a QMenu. The only state kept between openings is the failure of the last change
// of each agent's hooks and of the relay, shown as a line under its entry until a later change
// of the same thing succeeds.
#include "core/bar/BarEdge.h"
#include "core/model/AgentSource.h"
#include "core/remote/RemoteMachine.h"
#include "core/remote/RemoteTunnel.h"
#include "core/settings/SettingsFile.h"
#include "core/model/Signal.h"

#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMenu;
class QMessageBox;

namespace pirok {

class Defaults;
class HotKeyControl;
class MascotModel;

// One entry of a menu.
struct MenuEntry {
    bool separator = false;
    std::string title;
    bool enabled = true;
    // Shown with a check mark.
    bool checked = false;
    std::optional<std::string> toolTip;
    // Lines that belong to the entry above them (failure lines) are indented one level.
    int indent = 0;
    // The key that chooses the entry with Ctrl while the menu is open; empty for none.
    std::string keyEquivalent;
    // Run when the entry is chosen; empty for entries that only show something or hold a
    // submenu.
    std::function<void()> action;
    std::vector<MenuEntry> submenu;

    static MenuEntry line() {
        MenuEntry entry;
        entry.separator = true;
        return entry;
    }
};

using MenuModel = std::vector<MenuEntry>;

// The menu as text, one entry a line: a submenu's entries four spaces further in than their
// parent, an indented entry with two spaces and "· " per level before its title, a separator
// as "----", and after the title, in brackets, what is not plain about the entry: "checked",
// "disabled", "no action" (an enabled entry that does nothing), "key q", "tip: …".
std::string menuText(const MenuModel& model);

// Replaces the menu's entries with the model's (the QMenu of the status item or of the bar).
void buildMenu(QMenu& menu, const MenuModel& model);

class StatusMenu {
public:
    // What an agent's hook entry does when chosen.
    struct HookEntry {
        AgentSource source;
        bool remove = false;  // removes the hook commands; otherwise installs or updates them
    };
    // What the usage relay entry does when chosen.
    struct UsageEntry {
        bool remove = false;  // removes the relay; otherwise installs it
    };

    // No home: no agent entries and no relay entry, and their actions do nothing. The defaults
    // store (the shortcut's setting lives in the control) is kept for the entries that store
    // settings; the shortcut control and the mascot may be null, which leaves out what needs
    // them. `closeBar` runs after every change of the agents' files (it may be empty); `quit`
    // ends the application.
    StatusMenu(std::optional<std::filesystem::path> home, Defaults* defaults, HotKeyControl* hotKey,
               MascotModel* mascot, std::function<void()> closeBar, std::function<void()> quit);
    // An open confirmation goes with the menu, unanswered.
    ~StatusMenu();
    StatusMenu(const StatusMenu&) = delete;
    StatusMenu& operator=(const StatusMenu&) = delete;

    // The entries, read afresh. `diagnostics` adds the submenu that forces the mascot's phase
    // (the status item's menu has it, the bar's does not); `language` is the texts' language.
    // The entries' actions act on this menu, which must outlive them.
    MenuModel fill(bool diagnostics, const std::string& language);

    // The remote machines in their order with their tunnel states (none without a runtime),
    // and opening the machines window. Empty: no failure lines, and the entry does nothing.
    struct RemoteLine {
        RemoteMachine machine;
        std::optional<RemoteTunnel::State> state;
    };
    std::function<std::vector<RemoteLine>()> remoteMachines;
    std::function<void()> openRemoteMachines;

    // Opens the shortcut recorder; set by the owner, who knows the bar window it opens beside.
    // Empty: the "change" entry does nothing.
    std::function<void()> recordHotKey;
    // The bar's edge, checked in the edge entry, and what choosing an edge does; set by the
    // owner of the bar. Without `chooseEdge` there is no edge entry.
    std::function<BarEdge()> barEdge;
    std::function<void(BarEdge)> chooseEdge;

    // The chats' memory folder, set by the owner of the chat store; without it there is no
    // memory entry and the memory actions do nothing.
    struct Memory {
        // The memory folder when it may be cleared; none otherwise.
        std::function<std::optional<std::filesystem::path>()> clearable;
        // Shows the folder in the file viewer (it need not exist).
        std::function<void()> show;
        // Removes everything in the folder.
        std::function<void()> clear;
        // Run before the confirmation shows and once it is answered, so that the owner's
        // windows make way for it and come back (either may be empty).
        std::function<void()> beforeConfirming = {};
        std::function<void()> afterConfirming = {};
    };
    std::optional<Memory> memory;
    // Asks the user whether to clear the memory, in the language, and returns without waiting:
    // `answer` runs once the user has answered (true to go ahead), or never when the question
    // goes away unanswered. By default the modal warning of confirmClearMemoryDialog.
    std::function<void(const std::string& language, std::function<void(bool)> answer)> confirmClearMemory;

    // The menu's actions.
    void clearOverride();
    // The phase of that raw name; any other text clears the override.
    void setOverride(std::string_view phase);
    void changeHooks(const HookEntry& entry);
    void changeUsageRelay(const UsageEntry& entry);
    void showMemory();
    // Asks whether to clear the memory folder and returns; the folder is cleared once the user
    // has confirmed it. The question is never asked twice at a time: while it is open, this
    // brings it to the front.
    void clearMemory(const std::string& language);
    // The open confirmation of the default kind; null when none is open.
    QMessageBox* memoryConfirmation() const;

    // The failure of the last change of an agent's hooks, and of the usage relay.
    const std::map<AgentSource, SettingsFile::Failure>& hookFailures() const { return hookFailures_; }
    const std::optional<SettingsFile::Failure>& usageFailure() const { return usageFailure_; }

private:
    void addEdgeEntry(MenuModel& menu, const std::string& language);
    void addHotKeyEntry(MenuModel& menu, const std::string& language);
    void addPhaseEntry(MenuModel& menu, const std::string& language);
    void addHookEntries(MenuModel& menu, const std::string& language);
    void addUsageEntry(MenuModel& menu, const std::string& language, const std::filesystem::path& home);
    void addRemoteEntry(MenuModel& menu, const std::string& language);
    void addFailureLine(SettingsFile::Failure failure, MenuModel& menu, const std::string& language);
    void addMemoryEntry(MenuModel& menu, const std::string& language);
    void afterChange();

    std::optional<std::filesystem::path> home_;
    Defaults* defaults_;
    HotKeyControl* hotKey_;
    MascotModel* mascot_;
    std::function<void()> closeBar_;
    std::function<void()> quit_;
    std::map<AgentSource, SettingsFile::Failure> hookFailures_;
    std::optional<SettingsFile::Failure> usageFailure_;
    QPointer<QMessageBox> confirmation_;
    bool asking_ = false;
};

// The confirmation of clearing the memory: an application-modal warning, shown and returned at
// once (it runs no event loop of its own, so a menu item or a button may open it from its
// signal). Once it is answered and the event loop runs again it deletes itself and calls
// `answered` with true for "menu.memory.do", false for "menu.memory.cancel" (or closing it);
// deleted before, it calls nothing.
QMessageBox* confirmClearMemoryDialog(const std::string& language, std::function<void(bool)> answered);

// The title of a phase in the menu: its catalogue name with the first character upper-cased by
// the language's rules.
std::string phaseTitle(Phase phase, const std::string& language);

}  // namespace pirok
