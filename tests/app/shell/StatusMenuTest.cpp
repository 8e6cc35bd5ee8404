// The status menu read as text for homes made here: which entries it offers, in which states,
// with which failure lines; choosing entries really edits the home's settings files.
#include "app/shell/StatusMenu.h"

#include "app/chat/ChatStore.h"
#include "app/shell/HotKey.h"
#include "app/shell/HotKeyControl.h"
#include "app/shell/StatusItem.h"
#include "app/mascot/MascotModel.h"
#include "core/settings/HookSettings.h"
#include "core/settings/StatusLineRelay.h"
#include "support/EventLoop.h"
#include "support/MemoryConfirmation.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pirok {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

// Checks the status menu by rendering its entries to plain text and comparing that text with the
// strings below. Menu wires a StatusMenu to a mascot, a shortcut control with a scripted
// registration, and two counters. Its text() fills the model afresh, while choose() fills it,
// finds an entry by title and runs its action. The tests then look at the settings files in a
// temporary home, at the recorded failures and at the next rendering. Later tests carry the same
// model into a QMenu and a tray item, and MemoryMenu adds a real chat store with a confirmation
// that can be held open.
const std::string en = "en";

// The English texts the menu shows.
const std::string shortcutOn =
    "Chat Shortcut Ctrl+Shift+Space [checked]\n"
    "    Change Shortcut…\n"
    "    Turn Shortcut Off\n";
// Stands directly after the shortcut's entries, and only when the menu is filled with diagnostics
// on. Four spaces mark one level of submenu, and the inner separator is indented like the entries
// around it.
const std::string phases =
    "Force Phase\n"
    "    Follow Sessions\n"
    "    ----\n"
    "    Idle\n"
    "    Working\n"
    "    Waiting\n"
    "    Review\n"
    "    Failed\n";
// Every menu ends with the remote machines' entry and quitting.
const std::string quit =
    "----\n"
    "Remote Machines…\n"
    "----\n"
    "Quit Pirok [key q]\n";
// Expected after both the install and the update title of Claude's hooks. A tip is rendered on the
// entry's own line, between " [tip: " and "]", which is why the leading space belongs to the
// constant.
const std::string claudeHint =
    " [tip: Adds Pirok's hook commands to ~/.claude/settings.json. The file is backed up once before the first "
    "change.]";
// The Qt test cuts the bare tip out of this string by position, so the seven characters of " [tip:
// " in front and the one bracket at the end have to stay as they are.
const std::string codexHint =
    " [tip: Adds Pirok's hook commands to ~/.codex/hooks.json. The file is backed up once before the first change. "
    "Codex runs them only once you have trusted them: it shows \u201cHooks need review\u201d when it next starts.]";
// Expected for Codex only: the removal entry of Claude's hooks is rendered without a tip.
const std::string removeHint = " [tip: Removes Pirok's hook commands and leaves every other hook in place.]";
// Unlike the hook tips, this one is the same whether the relay is offered for installing or for
// removing.
const std::string usageHint =
    " [tip: Passes Claude Code's status line through Pirok to show your usage limits; your own status line keeps "
    "working.]";

// A registration that answers what the test says.
class FakeRegistration final : public HotKeyRegistration {
public:
    // Zero lets the shortcut count as registered. Another value is a failure code, which the menu
    // and the log repeat as a number: HotKey::grabbedElsewhere appears as 10 and HotKey::noDisplay
    // as -1.
    explicit FakeRegistration(std::int32_t answer) : answer_(answer) {}
    // The combination is ignored, so switching the shortcut off and on again, or storing another
    // one, meets the same answer as the first attempt.
    std::int32_t registerKey(const HotKeyCombination&) override { return answer_; }
    void unregister() override {}

private:
    std::int32_t answer_;
};

// The menu under test with its collaborators. Member order matters: mascot and control are
// declared before menu, which is given their addresses, so they are built before it and destroyed
// after it. The callbacks capture this, so an object of this type has to stay at its address.
struct Menu {
    // An empty home gives a menu without agent entries. A registration other than 0 makes the
    // shortcut fail from the start.
    explicit Menu(std::optional<fs::path> home, std::int32_t registration = 0)
        : control(nullptr, std::make_unique<FakeRegistration>(registration)),
          menu(
              std::move(home), nullptr, &control, &mascot, [this] { ++barClosings; }, [this] { ++quits; }) {
        // Set before applyHotKey(), because the first registration happens in that call and a
        // refusal would otherwise not reach logged.
        control.log = [this](const std::string& line) { logged.push_back(line); };
        control.applyHotKey();
    }

    // Fills the menu anew on each call, so the text reflects the files, switches and failures of
    // that moment. Tests can change the disk and simply ask again.
    std::string text(bool diagnostics = false) { return menuText(menu.fill(diagnostics, en)); }

    // Chooses the entry with that title, in the menu or one of its submenus.
    void choose(const std::string& title, bool diagnostics = false) {
        // Kept in a member because find() returns a pointer into it. The next choose() replaces
        // the model, so entries from an earlier one must not be held across calls.
        model = menu.fill(diagnostics, en);
        const MenuEntry* entry = find(model, title);
        // A fatal assertion leaves only this function, not the test that called it. The test goes
        // on, and its later expectations may fail as a consequence of this one.
        ASSERT_NE(entry, nullptr) << title << " is not in\n" << menuText(model);
        // Disabled lines, such as failure messages, and entries without an action are refused
        // here, so a passing choose() also shows that the entry was enabled.
        ASSERT_TRUE(entry->enabled && entry->action) << title << " cannot be chosen";
        entry->action();
    }

    // Searches depth first: an entry's submenu is looked through before its next sibling, and the
    // first exact title wins. "Working" is thus found inside "Force Phase" without naming its
    // parent. The result points into entries and is valid only as long as that model; null means
    // no match.
    static const MenuEntry* find(const MenuModel& entries, const std::string& title) {
        for (const auto& entry : entries) {
            if (entry.title == title) return &entry;
            if (const auto* inner = find(entry.submenu, title)) return inner;
        }
        return nullptr;
    }

    MascotModel mascot;
    HotKeyControl control;
    StatusMenu menu;
    MenuModel model;
    int barClosings = 0;
    int quits = 0;
    std::vector<std::string> logged;
};

fs::path claudeSettings(const TempDir& home) { return home / ".claude/settings.json"; }
fs::path codexHooks(const TempDir& home) { return home / ".codex/hooks.json"; }

// An agent is offered when its folder exists in the home, even if that folder holds no settings
// file yet. Each case is rendered twice, because diagnostics must add the phases without
// disturbing the agents' part.
TEST(StatusMenu, OffersTheAgentsWhoseFoldersExist) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::string agents;  // what lies between the shortcut and quit
    };
    const std::vector<Case> cases{
        {"no agents", {}, ""},
        {"a file named like the folder", {}, ""},
        {"Codex only", {".codex"}, "----\nInstall Codex Hooks" + codexHint + "\n"},
        {"Claude only",
         {".claude"},
         "----\nInstall Claude Hooks" + claudeHint + "\nInstall Claude Usage Relay" + usageHint + "\n"},
        {"both",
         {".claude", ".codex"},
         "----\nInstall Claude Hooks" + claudeHint + "\nInstall Claude Usage Relay" + usageHint +
             "\nInstall Codex Hooks" + codexHint + "\n"},
    };
    for (const auto& c : cases) {
        TempDir home;
        for (const auto& folder : c.folders) fs::create_directories(home / folder);
        // This case is picked out by its name, so the text here and in the table must stay equal.
        // It puts a regular file where the folder would be, and the expected agents part is empty:
        // existence alone is not enough.
        if (std::string(c.name) == "a file named like the folder") home.write(".claude", "");
        Menu menu(home.path());
        EXPECT_EQ(menu.text(), shortcutOn + c.agents + quit) << c.name;
        EXPECT_EQ(menu.text(true), shortcutOn + phases + c.agents + quit) << c.name;
    }

    // Without a home there is nothing to offer, and nothing to change.
    Menu homeless(std::nullopt);
    EXPECT_EQ(homeless.text(), shortcutOn + quit);
    // Called directly, since without a home there is no entry to choose. Both calls must return
    // without recording a failure and without asking for the bar to close, which the counter at 0
    // confirms.
    homeless.menu.changeHooks({AgentSource::claude, false});
    homeless.menu.changeUsageRelay({false});
    EXPECT_TRUE(homeless.menu.hookFailures().empty());
    EXPECT_EQ(homeless.menu.usageFailure(), std::nullopt);
    EXPECT_EQ(homeless.barClosings, 0);
}

// Goes through install and remove for both agents in one home, so each step also shows that the
// other agent's file is left alone. The four choices add up to four bar closings at the end.
TEST(StatusMenu, InstallingAndRemovingHooksEditsTheSettingsFiles) {
    TempDir home;
    fs::create_directories(home / ".claude");
    fs::create_directories(home / ".codex");
    // The user's own settings stay.
    home.write(".claude/settings.json", R"({"model": "opus"})");
    Menu menu(home.path());

    menu.choose("Install Claude Hooks");
    EXPECT_EQ(menu.barClosings, 1);
    EXPECT_EQ(HookSettings::state(claudeSettings(home), AgentSource::claude), HookSettings::State::current);
    // The setting is looked for as text rather than parsed, so the space after the colon is part
    // of what is expected of the written file.
    EXPECT_NE(readFile(claudeSettings(home)).find("\"model\": \"opus\""), std::string::npos);
    EXPECT_TRUE(fs::exists(home / ".claude/settings.json.pirok.bak"));
    EXPECT_FALSE(fs::exists(codexHooks(home)));

    // Here hooks.json does not exist beforehand, only its folder does, so installing has to create
    // the file. Claude's case above edits an existing file and leaves a backup beside it.
    menu.choose("Install Codex Hooks");
    EXPECT_EQ(HookSettings::state(codexHooks(home), AgentSource::codex), HookSettings::State::current);
    EXPECT_NE(readFile(codexHooks(home)).find(HookSettings::marker()), std::string::npos);

    // Current hooks are offered for removal; Claude's entry then has no tip, Codex's says what
    // removing keeps.
    EXPECT_EQ(menu.text(), shortcutOn + "----\nRemove Claude Hooks\nInstall Claude Usage Relay" + usageHint +
                               "\nRemove Codex Hooks" + removeHint + "\n" + quit);

    menu.choose("Remove Claude Hooks");
    menu.choose("Remove Codex Hooks");
    // Missing describes the hooks, not the file: Claude's settings file is still there with the
    // user's model in it, as the check below reads it back.
    EXPECT_EQ(HookSettings::state(claudeSettings(home), AgentSource::claude), HookSettings::State::missing);
    EXPECT_EQ(HookSettings::state(codexHooks(home), AgentSource::codex), HookSettings::State::missing);
    EXPECT_NE(readFile(claudeSettings(home)).find("\"model\": \"opus\""), std::string::npos);
    EXPECT_EQ(menu.text(), shortcutOn + "----\nInstall Claude Hooks" + claudeHint + "\nInstall Claude Usage Relay" +
                               usageHint + "\nInstall Codex Hooks" + codexHint + "\n" + quit);
    EXPECT_EQ(menu.barClosings, 4);
    EXPECT_TRUE(menu.menu.hookFailures().empty());
}

// One old command under a single event is enough for the hooks to count as neither missing nor
// current. The title then says Update, with the same tip as for installing, and choosing it brings
// the state to current.
TEST(StatusMenu, OutdatedHooksAreOfferedForUpdating) {
    TempDir home;
    // An older command of the system under one event only.
    home.write(".claude/settings.json", R"({"hooks": {"Stop": [{"hooks": [{"type": "command",
        "command": "curl -s -X POST --data-binary @- http://127.0.0.1:48151/hook || true"}]}]}})");
    Menu menu(home.path());
    EXPECT_EQ(menu.text(), shortcutOn + "----\nUpdate Claude Hooks" + claudeHint + "\nInstall Claude Usage Relay" +
                               usageHint + "\n" + quit);
    menu.choose("Update Claude Hooks");
    EXPECT_EQ(HookSettings::state(claudeSettings(home), AgentSource::claude), HookSettings::State::current);
}

// Takes the relay through three states: missing, current and changed by hand. The user's own
// status line command must come out of an install and a removal as it went in.
TEST(StatusMenu, TheUsageRelayFollowsItsState) {
    TempDir home;
    home.write(".claude/settings.json", R"({"statusLine": {"type": "command", "command": "my-status-line"}})");
    Menu menu(home.path());

    menu.choose("Install Claude Usage Relay");
    EXPECT_EQ(StatusLineRelay::state(claudeSettings(home)), StatusLineRelay::State::current);
    // The marker is how the relay is recognised in the file's text. The state check above alone
    // would not show that it was really written there.
    EXPECT_NE(readFile(claudeSettings(home)).find(StatusLineRelay::marker()), std::string::npos);
    EXPECT_EQ(menu.barClosings, 1);
    EXPECT_EQ(menu.text(), shortcutOn + "----\nInstall Claude Hooks" + claudeHint + "\nRemove Claude Usage Relay" +
                               usageHint + "\n" + quit);

    menu.choose("Remove Claude Usage Relay");
    EXPECT_EQ(StatusLineRelay::state(claudeSettings(home)), StatusLineRelay::State::missing);
    // Removing has to put the user's command back in its plain form, not merely delete the relay,
    // so the original text is searched for in the file.
    EXPECT_NE(readFile(claudeSettings(home)).find("\"command\": \"my-status-line\""), std::string::npos);

    // A relay changed by hand cannot be changed from the menu.
    home.write(".claude/settings.json",
               R"({"statusLine": {"type": "command", "command": "curl -s 127.0.0.1:48151/usage/claude; my-line"}})");
    // The same menu object notices the edit because the state is read while filling. The entry is
    // disabled and has no tip, so neither installing nor removing can overwrite what the user
    // wrote.
    EXPECT_EQ(menu.text(), shortcutOn + "----\nInstall Claude Hooks" + claudeHint +
                               "\nClaude Usage Relay Changed by Hand [disabled]\n" + quit);
}

// Failures are kept per agent for hooks and separately for the relay. Each has its own line under
// its own entry, and a success clears only the line that belongs to it.
TEST(StatusMenu, AFailedChangeShowsItsLineUntilTheNextChangeSucceeds) {
    TempDir home;
    fs::create_directories(home / ".codex");
    // JSON that breaks off after the colon. Both Claude entries work on this one file, so both
    // changes fail on it as malformed.
    home.write(".claude/settings.json", "{\"hooks\": ");
    Menu menu(home.path());

    // A file that cannot be read is offered for installing; nothing is said about it yet.
    const std::string offered = shortcutOn + "----\nInstall Claude Hooks" + claudeHint +
                                "\nInstall Claude Usage Relay" + usageHint + "\nInstall Codex Hooks" + codexHint +
                                "\n" + quit;
    EXPECT_EQ(menu.text(), offered);

    menu.choose("Install Claude Hooks");
    menu.choose("Install Claude Usage Relay");
    // A failed change must leave the file byte for byte as it was; writing a fresh file here would
    // destroy whatever the user had.
    EXPECT_EQ(readFile(claudeSettings(home)), "{\"hooks\": ");
    EXPECT_EQ(menu.menu.hookFailures().at(AgentSource::claude), SettingsFile::Failure::malformed);
    EXPECT_EQ(menu.menu.usageFailure(), SettingsFile::Failure::malformed);
    // The bar is asked to close for a choice even when the change behind it fails.
    EXPECT_EQ(menu.barClosings, 2);
    // Claude's line, the relay, its line, then Codex.
    const std::string failed = shortcutOn + "----\nInstall Claude Hooks" + claudeHint +
                               "\n  · The settings file is not valid JSON [disabled]\nInstall Claude Usage Relay" +
                               usageHint + "\n  · The settings file is not valid JSON [disabled]\nInstall Codex Hooks" +
                               codexHint + "\n" + quit;
    EXPECT_EQ(menu.text(), failed);
    // The lines stay while nothing else succeeds, whatever else is chosen.
    EXPECT_EQ(menu.text(true), shortcutOn + phases + failed.substr(shortcutOn.size()));

    // Codex's file behind a link to nowhere cannot be read.
    fs::create_symlink(home / "nowhere.json", codexHooks(home));
    menu.choose("Install Codex Hooks");
    EXPECT_EQ(menu.menu.hookFailures().at(AgentSource::codex), SettingsFile::Failure::unreadable);
    EXPECT_NE(
        menu.text().find("Install Codex Hooks" + codexHint + "\n  · The settings file could not be read [disabled]\n"),
        std::string::npos);

    // Once the file is sound again, a successful change takes each line away.
    home.write(".claude/settings.json", "{}");
    menu.choose("Install Claude Hooks");
    // The two checks belong together: the hooks' line is gone, yet the relay's line stays although
    // the file is valid again. A line reports the last attempt of its own change, not the present
    // condition of the file.
    EXPECT_EQ(menu.text().find("Remove Claude Hooks\n  · "), std::string::npos);
    EXPECT_NE(menu.text().find("Remove Claude Hooks\nInstall Claude Usage Relay" + usageHint +
                               "\n  · The settings file is not valid JSON [disabled]\n"),
              std::string::npos);
    menu.choose("Install Claude Usage Relay");
    EXPECT_EQ(menu.menu.usageFailure(), std::nullopt);
    // fs::remove takes away the link itself, not its target, so the next install finds no file in
    // the way and can create one.
    fs::remove(codexHooks(home));
    menu.choose("Install Codex Hooks");
    EXPECT_TRUE(menu.menu.hookFailures().empty());
    EXPECT_EQ(menu.text(), shortcutOn + "----\nRemove Claude Hooks\nRemove Claude Usage Relay" + usageHint +
                               "\nRemove Codex Hooks" + removeHint + "\n" + quit);
}

// Covers the gap between opening the menu and choosing from it: the entry is run from a model
// filled while the folder still existed.
TEST(StatusMenu, AFolderGoneBeforeTheChoiceIsAFailureOfItsOwn) {
    TempDir home;
    fs::create_directories(home / ".codex");
    Menu menu(home.path());
    // Held in a local because choose() would fill the menu again after the folder is gone and no
    // longer find the entry.
    const MenuModel model = menu.menu.fill(false, en);
    fs::remove(home / ".codex");
    Menu::find(model, "Install Codex Hooks")->action();
    EXPECT_EQ(menu.menu.hookFailures().at(AgentSource::codex), SettingsFile::Failure::noDirectory);
    // The entry goes with the folder; its failure comes back with it.
    EXPECT_EQ(menu.text(), shortcutOn + quit);
    fs::create_directories(home / ".codex");
    // The recorded failure outlives a rendering in which its entry was absent, so the line appears
    // as soon as the folder makes the entry visible again.
    EXPECT_EQ(menu.text(), shortcutOn + "----\nInstall Codex Hooks" + codexHint +
                               "\n  · The settings folder does not exist [disabled]\n" + quit);
}

// Whether the shortcut is switched on and whether its registration succeeded are separate facts. A
// refused shortcut is still shown as checked, with a failure line directly below its submenu.
TEST(StatusMenu, TheShortcutEntryShowsItsSwitchAndARegistrationFailure) {
    // Another program holds the keys: X's BadAccess.
    Menu refused(std::nullopt, HotKey::grabbedElsewhere);
    EXPECT_EQ(refused.logged, std::vector<std::string>{"Pirok: the shortcut was not registered (10)"});
    EXPECT_EQ(refused.text(), shortcutOn + "  · The shortcut could not be registered (10) [disabled]\n" + quit);
    Menu noDisplay(std::nullopt, HotKey::noDisplay);
    EXPECT_EQ(noDisplay.text(), shortcutOn + "  · The shortcut could not be registered (-1) [disabled]\n" + quit);

    // Switching it off unregisters it and takes the line away; on again, it comes back.
    refused.choose("Turn Shortcut Off");
    EXPECT_FALSE(refused.control.isHotKeyOn());
    EXPECT_EQ(refused.text(), "Chat Shortcut Ctrl+Shift+Space\n    Change Shortcut…\n    Turn Shortcut On\n" + quit);
    refused.choose("Turn Shortcut On");
    EXPECT_EQ(refused.text(), shortcutOn + "  · The shortcut could not be registered (10) [disabled]\n" + quit);

    // A stored combination is shown by its title.
    refused.control.storeHotKey({49, HotKeyCombination::option | HotKeyCombination::control});
    // Compares just the first line: "Chat Shortcut " is 14 characters, "Alt+Super+Space" 15, "
    // [checked]" 10 and the line break 1, together 40.
    EXPECT_EQ(refused.text().substr(0, 40), "Chat Shortcut Alt+Super+Space [checked]\n");

    // The change entry asks the owner to open the recorder.
    int recordings = 0;
    refused.menu.recordHotKey = [&] { ++recordings; };
    refused.choose("Change Shortcut…");
    EXPECT_EQ(recordings, 1);
}

TEST(StatusMenu, ThePhaseEntriesForceTheMascot) {
    Menu menu(std::nullopt);
    // The phase entries exist only in a diagnostics menu, so these choices pass true; without it,
    // choose() would report the title as missing.
    menu.choose("Waiting", true);
    EXPECT_EQ(menu.mascot.override(), Phase::waiting);
    menu.choose("Failed", true);
    EXPECT_EQ(menu.mascot.override(), Phase::failed);
    menu.choose("Follow Sessions", true);
    EXPECT_EQ(menu.mascot.override(), std::nullopt);
    menu.menu.setOverride("review");
    EXPECT_EQ(menu.mascot.override(), Phase::review);
    // Names are matched by case, and one that is not recognised clears the override instead of
    // keeping the earlier one. The mascot therefore goes from review to no override here.
    menu.menu.setOverride("Review");
    EXPECT_EQ(menu.mascot.override(), std::nullopt);

    // The first character is upper-cased by the language's rules.
    EXPECT_EQ(phaseTitle(Phase::idle, "en"), "Idle");
    EXPECT_EQ(phaseTitle(Phase::idle, "tr"), "İdle");

    menu.choose("Quit Pirok");
    EXPECT_EQ(menu.quits, 1);
}

// The actions are addressed by position, counting separators. With a failed shortcut and Codex
// only, 0 is the shortcut, 1 its failure line, 2 the phases, 4 the Codex hooks, 6 the remote
// machines and 8 quitting; an entry added in between shifts these numbers.
TEST(StatusMenu, TheQtMenuCarriesTheModel) {
    TempDir home;
    fs::create_directories(home / ".codex");
    Menu menu(home.path(), HotKey::grabbedElsewhere);
    QMenu qmenu;
    buildMenu(qmenu, menu.menu.fill(true, en));
    buildMenu(qmenu, menu.menu.fill(true, en));  // a second opening replaces the first

    const auto actions = qmenu.actions();
    QStringList titles;
    for (const auto* action : actions) titles << (action->isSeparator() ? QStringLiteral("----") : action->text());
    // Where the text rendering puts a dot before a failure line, the Qt menu indents it with two
    // em spaces. Qt shows the part after a tab as the shortcut column.
    EXPECT_EQ(titles.join(QLatin1Char('|')).toStdString(),
              "Chat Shortcut Ctrl+Shift+Space|\u2003\u2003The shortcut could not be registered (10)|Force Phase|----|"
              "Install Codex Hooks|----|Remote Machines…|----|Quit Pirok\tCtrl+Q");
    EXPECT_TRUE(actions[0]->isChecked());
    ASSERT_NE(actions[0]->menu(), nullptr);
    EXPECT_EQ(actions[0]->menu()->actions().size(), 2);
    EXPECT_FALSE(actions[1]->isEnabled());
    // Drops the 7 characters of " [tip: " and the closing bracket, hence size minus 8, which
    // leaves the tip alone.
    EXPECT_EQ(actions[4]->toolTip().toStdString(), codexHint.substr(7, codexHint.size() - 8));
    // Both builds made a quit shortcut, yet one may remain: two live shortcuts on the same keys
    // would be ambiguous to Qt, and neither would quit.
    const auto shortcuts = qmenu.findChildren<QShortcut*>();
    ASSERT_EQ(shortcuts.size(), 1);
    EXPECT_EQ(shortcuts[0]->key(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // Each build makes two submenus, the shortcut's and the phases', so two builds give four until
    // the replaced ones are deleted.
    EXPECT_EQ(qmenu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 4);  // two old ones go later

    actions[4]->trigger();
    EXPECT_EQ(HookSettings::state(codexHooks(home), AgentSource::codex), HookSettings::State::current);
    // Inside the phases, 0 is Follow Sessions, 1 the separator, 2 Idle and 3 Working.
    actions[2]->menu()->actions()[3]->trigger();
    EXPECT_EQ(menu.mascot.override(), Phase::working);
    actions[8]->trigger();
    EXPECT_EQ(menu.quits, 1);
    // The signal is emitted by hand in place of a key press. The entry and the shortcut are two
    // ways to the same quit callback, so the count rises from 1 to 2.
    Q_EMIT shortcuts[0]->activated();
    EXPECT_EQ(menu.quits, 2);
}

TEST(StatusMenu, AnAmpersandInATitleIsShownAsItIs) {
    // On a French layout the key of "1" types "&"; a menu would take it as a mnemonic mark.
    Menu menu(std::nullopt);
    // Replaces the function that names a combination, so the test does not depend on the keyboard
    // layout of the machine it runs on.
    menu.control.title = [](const HotKeyCombination&) { return std::string("Ctrl+&"); };
    QMenu qmenu;
    buildMenu(qmenu, menu.menu.fill(false, en));
    // The expected text has the mark doubled, since Qt draws "&&" as one "&" and would turn a
    // single one into an underline for the next character.
    EXPECT_EQ(qmenu.actions()[0]->text().toStdString(), "Chat Shortcut Ctrl+&&");
}

// StatusItem receives a function that fills the model, not a finished model, and calls it on
// aboutToShow. Emitting that signal stands for an opening, so a folder created between two
// openings must appear in the second.
TEST(StatusMenu, TheStatusItemRebuildsItsMenuAtEachOpening) {
    TempDir home;
    Menu menu(home.path());
    StatusItem item([&] { return menu.menu.fill(true, en); });
    EXPECT_EQ(item.trayIcon().toolTip().toStdString(), "Pirok");
    EXPECT_FALSE(item.trayIcon().icon().isNull());
    // No tray takes the menu over the session bus here: nothing is built before it opens.
    EXPECT_TRUE(item.menu().actions().isEmpty());
    // At its first opening: the shortcut, the phases, the remote machines, quitting and two
    // separators.
    Q_EMIT item.menu().aboutToShow();
    EXPECT_EQ(item.menu().actions().size(), 6);

    fs::create_directories(home / ".claude");
    Q_EMIT item.menu().aboutToShow();
    QStringList titles;
    for (const auto* action : item.menu().actions()) titles << action->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Install Claude Hooks")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Install Claude Usage Relay")));
}

}  // namespace
// The remote entry is always there; only a machine whose tunnel waits after a failure adds a
// line under it, naming the machine and the failure.
TEST(StatusMenu, RemoteMachinesWithAFailingTunnelHaveALine) {
    // With no home there are no agent entries, which leaves the remote part next to the shortcut's
    // text.
    Menu menu(std::nullopt);
    int openings = 0;
    menu.menu.openRemoteMachines = [&] { ++openings; };
    EXPECT_EQ(menu.text(), shortcutOn + quit);  // no runtime: the entry alone
    menu.choose("Remote Machines\u2026");
    EXPECT_EQ(openings, 1);

    const Date at(1'767'607'200);
    // Seven machines cover the tunnel states, including one with no state at all. Only A, F and G
    // wait after a failure, so three lines are expected, in the order of the list.
    menu.menu.remoteMachines = [&] {
        return std::vector<StatusMenu::RemoteLine>{
            {*RemoteMachine::make("A", "me@alpha"), RemoteTunnel::State::waiting(at, RemoteTunnel::Failure::hostKey)},
            {*RemoteMachine::make("B", "beta"), RemoteTunnel::State::connected(at)},
            {*RemoteMachine::make("C", "gamma"), RemoteTunnel::State::connecting()},
            {*RemoteMachine::make("D", "delta"), RemoteTunnel::State::stopped()},
            {*RemoteMachine::make("E", "epsilon"), std::nullopt},
            {*RemoteMachine::make("F", "u@zeta"), RemoteTunnel::State::waiting(at, RemoteTunnel::Failure::portBusy)},
            {*RemoteMachine::make("G", "eta"),
             RemoteTunnel::State::waiting(at, RemoteTunnel::Failure::launch, "/opt/no/ssh",
                                          "No such file or directory")},
        };
    };
    // A line names the host without its user, so "me@alpha" becomes "alpha", and the machine's
    // title "A" is not used. For a failed launch the program's path is shown, but the system's
    // error text is not.
    EXPECT_EQ(menu.text(), shortcutOn +
                               "----\nRemote Machines\u2026\n"
                               "  \u00B7 alpha: the host key was not accepted [disabled]\n"
                               "  \u00B7 zeta: the port is in use on the machine [disabled]\n"
                               "  \u00B7 eta: the ssh program /opt/no/ssh cannot be started [disabled]\n"
                               "----\nQuit Pirok [key q]\n");
    // The status item's menu (with the phases) has them too.
    EXPECT_NE(menu.text(true).find("alpha: the host key"), std::string::npos);
}

}  // namespace pirok

// ---- the chats' memory folder ----

namespace pirok {
namespace {

// The memory entry over a real chat store in a temporary data root.
struct MemoryMenu {
    // Members are destroyed in reverse order: the menu, whose callbacks use the store, goes before
    // the store, and the store before the temporary folder it works in.
    TempDir dir;
    std::unique_ptr<ChatStore> store;
    Menu menu{std::nullopt};
    int shown = 0;
    std::vector<std::string> asked;     // the languages the confirmation was asked in
    std::function<void(bool)> pending;  // the open question's answer

    MemoryMenu() {
        ChatStore::Options options;
        options.root = dir / "data";
        // The store gets its own environment with both paths inside the temporary folder, so that
        // the tests do not work on the memory of the user running them.
        options.environment = {{"HOME", dir.path().string()}, {"PIROK_CHATS", (dir / "data").string()}};
        store = std::make_unique<ChatStore>(std::move(options));
        menu.menu.memory = StatusMenu::Memory{[this] { return store->clearableMemory(); }, [this] { ++shown; },
                                              [this] { store->clearMemory(); }};
        // Stands in for the dialog: it notes the language and keeps the answer function without
        // calling it, so a question stays open until reply().
        menu.menu.confirmClearMemory = [this](const std::string& language, std::function<void(bool)> answer) {
            asked.push_back(language);
            pending = std::move(answer);
        };
    }
    fs::path memory() const { return dir / "data" / "memory"; }
    // Answers the open question.
    void reply(bool clear) {
        ASSERT_TRUE(pending) << "no question is open";
        // Empties pending before calling the answer, so a question opened from within that call
        // would be kept and not wiped afterwards. It also makes a second reply() without a new
        // question fail the assertion above.
        std::exchange(pending, {})(clear);
    }
};

// The memory entry stands between the remote machines' entry and quitting.
const std::string remoteEntry = "----\nRemote Machines\u2026\n";
// Together with remoteEntry this equals quit; the two are split so that the memory entry can be
// placed between them.
const std::string quitEntry = "----\nQuit Pirok [key q]\n";
// The entry stays visible with nothing to act on: a disabled note explains why, and both actions
// are disabled too.
const std::string memoryEmpty =
    "Chat Memory\n"
    "    No Memory Files [disabled]\n"
    "    Show Memory Folder [disabled]\n"
    "    Clear Memory… [disabled]\n";
// Once there are files the note disappears, rather than being left disabled above the two actions.
const std::string memoryFull =
    "Chat Memory\n"
    "    Show Memory Folder\n"
    "    Clear Memory…\n";

TEST(StatusMenu, TheMemoryEntryOffersItsActionsOnlyWhenTheFolderHoldsFiles) {
    MemoryMenu m;
    const std::string head = shortcutOn;
    EXPECT_EQ(m.menu.text(), head + remoteEntry + memoryEmpty + quitEntry) << "no folder yet";
    fs::create_directories(m.memory());
    EXPECT_EQ(m.menu.text(), head + remoteEntry + memoryEmpty + quitEntry) << "an empty folder";
    std::ofstream(m.memory() / ".index") << "x";
    EXPECT_EQ(m.menu.text(), head + remoteEntry + memoryFull + quitEntry) << "a dot-file counts";
    fs::remove(m.memory() / ".index");
    // The real folder has to go first, since a link cannot be created where something already
    // exists.
    fs::remove(m.memory());
    fs::create_directories(m.dir / "elsewhere");
    // The link's target holds a file on purpose: an empty one would give the same text and prove
    // nothing about links.
    std::ofstream(m.dir / "elsewhere" / "notes.md") << "x";
    fs::create_directory_symlink(m.dir / "elsewhere", m.memory());
    EXPECT_EQ(m.menu.text(), head + remoteEntry + memoryEmpty + quitEntry) << "a link is not the memory folder";

    // With no memory functions the whole entry is left out, unlike an empty folder, which keeps it
    // with disabled actions.
    m.menu.menu.memory.reset();
    EXPECT_EQ(m.menu.text(), head + quit) << "no chat store, no memory entry";
}

TEST(StatusMenu, ClearingTheMemoryAsksFirstAndShowingItRevealsTheFolder) {
    MemoryMenu m;
    // A file inside a subfolder, so that clearing is shown to remove whole trees and not just the
    // files at the top.
    fs::create_directories(m.memory() / "topic");
    std::ofstream(m.memory() / "MEMORY.md") << "remember";
    std::ofstream(m.memory() / "topic" / "a.md") << "a";

    m.menu.choose("Show Memory Folder");
    EXPECT_EQ(m.shown, 1);
    m.menu.choose("Clear Memory…");
    EXPECT_EQ(m.asked, std::vector<std::string>{en});
    EXPECT_EQ(readFile(m.memory() / "MEMORY.md"), "remember") << "not answered yet: nothing removed";
    // The entry can still be chosen while a question is open, as choose() demands, but no second
    // question is put; the count stays at 1.
    m.menu.choose("Clear Memory…");
    EXPECT_EQ(m.asked.size(), 1u) << "asked once while the question is open";
    m.reply(false);
    EXPECT_EQ(readFile(m.memory() / "MEMORY.md"), "remember") << "cancelled: nothing removed";
    m.menu.choose("Clear Memory…");
    EXPECT_EQ(m.asked.size(), 2u) << "asked again once answered";
    m.reply(true);
    // Clearing empties the folder and keeps the folder itself, which afterwards renders the same
    // as one that had no files.
    EXPECT_TRUE(fs::is_directory(m.memory()));
    EXPECT_TRUE(fs::is_empty(m.memory()));
    EXPECT_EQ(m.menu.text(), shortcutOn + remoteEntry + memoryEmpty + quitEntry);
}

// The dialog is shown and returned at once; its answer comes when a button is clicked or it is
// closed, and it goes away afterwards.
TEST(StatusMenu, TheMemoryConfirmationIsAWarningWhoseDestructiveButtonClears) {
    enum class Way { cancel, clear, close };
    for (const Way way : {Way::cancel, Way::clear, Way::close}) {
        SCOPED_TRACE(static_cast<int>(way));
        std::vector<bool> answers;
        // The dialog deletes itself, so it is watched through a QPointer, which turns null at that
        // moment instead of dangling.
        QPointer<QMessageBox> alert = confirmClearMemoryDialog(en, [&](bool clear) { answers.push_back(clear); });
        ASSERT_TRUE(alert && alert->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), alert.data());
        EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(alert->icon(), QMessageBox::Warning);
        QStringList buttons;
        QAbstractButton* destructive = nullptr;
        QAbstractButton* other = nullptr;
        for (auto* button : alert->buttons()) {
            buttons << button->text();
            (alert->buttonRole(button) == QMessageBox::DestructiveRole ? destructive : other) = button;
        }
        EXPECT_EQ(alert->text().toStdString() + " | " + alert->informativeText().toStdString() + " | " +
                      buttons.join(QStringLiteral(", ")).toStdString(),
                  "Clear the chat memory? | Every file in the memory folder is removed. This cannot be undone. | "
                  "Cancel, Clear Memory");
        EXPECT_TRUE(answers.empty()) << "no answer before one is given";
        ASSERT_TRUE(destructive && other);
        if (way == Way::close) {
            // Closing the window without a button must count as Cancel: the expected answer below
            // is then a single false.
            alert->close();
        } else {
            (way == Way::clear ? destructive : other)->click();
        }
        // click() and close() run at once, but the answer is delivered later, so a caller may
        // still hold the dialog when they return.
        EXPECT_TRUE(answers.empty()) << "answered from the event loop";
        EXPECT_TRUE(pirok::testing::runUntil([&] { return alert.isNull(); }, 5000)) << "deleted once answered";
        // Comparing the whole vector also checks the number of answers: exactly one, true only for
        // the destructive button.
        EXPECT_EQ(answers, std::vector<bool>{way == Way::clear});
    }
}

// The menu's own dialog: answered, it clears; the menu gone first, the dialog goes with it and
// nothing is cleared.
TEST(StatusMenu, TheMenusConfirmationClearsOnceAnsweredAndGoesWithTheMenu) {
    MemoryMenu m;
    // An empty function makes the menu fall back to its own dialog in place of the recorded
    // question set up by MemoryMenu.
    m.menu.menu.confirmClearMemory = {};
    fs::create_directories(m.memory());
    std::ofstream(m.memory() / "MEMORY.md") << "remember";
    m.menu.choose("Clear Memory…");
    QPointer<QMessageBox> alert = m.menu.menu.memoryConfirmation();
    ASSERT_TRUE(alert && alert->isVisible());
    m.menu.choose("Clear Memory…");
    EXPECT_EQ(m.menu.menu.memoryConfirmation(), alert.data()) << "one dialog at a time";
    for (auto* button : alert->buttons()) {
        if (alert->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
    }
    EXPECT_TRUE(pirok::testing::runUntil([&] { return fs::is_empty(m.memory()); }, 5000));
    EXPECT_TRUE(alert.isNull());
    EXPECT_EQ(m.menu.menu.memoryConfirmation(), nullptr);

    // The menu gone while its dialog is open, unanswered or answered with the answer still to
    // come: the dialog goes with it and nothing is cleared.
    std::ofstream(m.memory() / "MEMORY.md") << "remember";
    for (const bool clicked : {false, true}) {
        // The collaborators are null because only the memory entry is used. The menu is on the
        // heap so that it can be destroyed while its dialog is still open.
        auto menu = std::make_unique<StatusMenu>(std::nullopt, nullptr, nullptr, nullptr, nullptr, nullptr);
        // These functions act on the real store, so an answer that slipped through would really
        // delete the file checked below.
        menu->memory = m.menu.menu.memory;
        ASSERT_TRUE(pirok::testing::chooseClearMemory(*menu));
        alert = menu->memoryConfirmation();
        ASSERT_TRUE(alert && alert->isVisible());
        if (clicked) {
            for (auto* button : alert->buttons()) {
                if (alert->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
            }
        }
        // In the clicked round the answer is already on its way but not delivered. Destroying the
        // menu now must drop it as well as the dialog.
        menu.reset();
        EXPECT_TRUE(alert.isNull()) << "the dialog goes with its menu";
        // Gives a late answer the chance to arrive; reading the file straight away would succeed
        // even if a clear were still queued.
        pirok::testing::drainEvents(50);
        EXPECT_EQ(readFile(m.memory() / "MEMORY.md"), "remember");
    }
}

}  // namespace
}  // namespace pirok
