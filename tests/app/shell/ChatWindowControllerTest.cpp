// The chat window's controller, started with the fake claude under the offscreen platform: the
// first send, the stored mode, saving a file the chat made with the hand-off around its dialog,
// the chat the panel holds (seen marks, removal, asking again), the folder and mode choices,
// the dialogs' hand-back, revealing files and opening links.
#include "app/shell/ChatWindowController.h"
#include "app/shell/AppController.h"
#include "app/chat/ChatStore.h"
#include "app/shell/Defaults.h"
#include "app/base/L10n.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/chatwindow/ChatView.h"
#include "app/widgets/TextView.h"
#include "core/shell/LaunchSettings.h"
#include "support/ChatController.h"
#include "support/EventLoop.h"
#include "support/ScopedVariable.h"
#include "support/FakeClaude.h"
#include "support/StandardErrorCapture.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace pirok;
namespace fs = std::filesystem;

namespace {

using pirok::testing::Chat;

// Follows a new chat's choices from the panel to the store. Folder and mode are held as pending
// choices while no chat exists; submit turns them into the session's own fields, and the pending
// mode and attachments are empty afterwards, so nothing leaks into the next new chat.
TEST(ChatWindowController, TheFirstSendCreatesTheChatInTheAttachmentsFolderAndClearsTheChoices) {
    Chat c;
    c.controller.chatWindow().openChat(std::nullopt, false);
    ASSERT_TRUE(c.controller.chatWindow().isChatOpen());
    ASSERT_TRUE(c.controller.chatWindow().chatPanel());
    EXPECT_FALSE(c.controller.chatWindow().currentChat()) << "nothing shows on the bar: a new chat";
    const std::string project = (c.dir / "project").string();
    // The files lie at different depths, in project and in project/src, so the deepest folder
    // holding both is project. The sent message later names them relative to it: "a.txt" and
    // "src/b.c".
    c.model().add({ChatFolder::Item(project + "/a.txt", false), ChatFolder::Item(project + "/src/b.c", false)});
    EXPECT_EQ(c.model().folder(), std::optional<std::string>(project)) << "the common folder of the attachments";
    // No chat exists yet, so the mode can only be kept as a choice. The controller and the model
    // must agree on it before the send, since one keeps the choice and the other shows it.
    c.controller.chatWindow().choose(PermissionMode::ask);
    EXPECT_EQ(c.controller.chatWindow().chosenMode(), PermissionMode::ask);
    EXPECT_EQ(c.model().mode(), PermissionMode::ask);

    // The blanks and the line break around the text are deliberate: the stored message must be
    // "hi", trimmed at both ends.
    ASSERT_TRUE(c.model().submit("  hi \n"));
    ASSERT_TRUE(c.controller.chatWindow().currentChat());
    const auto session = c.controller.chats()->provider()[*c.controller.chatWindow().currentChat()];
    ASSERT_TRUE(session);
    EXPECT_EQ(session->folder, project);
    EXPECT_EQ(session->mode, PermissionMode::ask);
    EXPECT_FALSE(c.controller.chatWindow().chosenMode()) << "cleared by the send";
    EXPECT_TRUE(c.model().attachments().empty());
    EXPECT_TRUE(c.model().hasChat());
    EXPECT_TRUE(c.model().folderLocked());
    ASSERT_FALSE(session->messages().empty());
    // A message's value is one of several kinds, and get_if gives null when the first one is not
    // the user's. The assertion below therefore has to come before the fields are read.
    const auto* user = std::get_if<ChatSession::Message::User>(&session->messages().front().value);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->text, "hi");
    EXPECT_EQ(user->attachments, (std::vector<std::string>{"a.txt", "src/b.c"}));
    // isVisibleTo asks whether the line would show if its ancestor were shown, so the check
    // depends on the line's own state and not on the window being on screen.
    EXPECT_TRUE(c.controller.chatWindow().chatPanel()->content()->workingLine()->isVisibleTo(
        c.controller.chatWindow().chatPanel()->content()));
}

// Separates the mode in use from the mode written to disk. In each case the running controller
// takes acceptEdits as its default at once; only the defaults file differs, and it stays without
// the key when either variable is set.
TEST(ChatWindowController, TheModeIsStoredAsTheDefaultUnlessIsolated) {
    struct Case {
        const char* name;
        Environment environment;
        bool stored;
    };
    const Case cases[] = {
        {"plain", {}, true},
        {"PIROK_CHATS", {{"PIROK_CHATS", "/tmp/x"}}, false},
        {"PIROK_PORT", {{"PIROK_PORT", "1"}}, false},
    };
    for (const Case& k : cases) {
        // Neither a port nor a chat root but the case's.
        pirok::testing::TestApp controller(
            {.environment = k.environment, .unset = {"PIROK_PORT", "PIROK_CHATS"}, .defaults = true, .start = false});
        const QString file = QString::fromStdString(controller.defaultsFile().string());
        // The controller is not started here, so the panel is installed by hand. The left edge
        // given to it must be the one the chat model reports once the panel is open.
        controller->installPanel(BarEdge::left);
        EXPECT_EQ(controller.chatWindow().defaultMode(), PermissionMode::auto_) << k.name;
        controller.chatWindow().openChat(std::nullopt, false);  // no chat store: the panel opens all the same
        ASSERT_TRUE(controller.chatWindow().isChatOpen()) << k.name;
        EXPECT_EQ(controller.chatWindow().chatModel().edge(), BarEdge::left) << k.name;
        controller.chatWindow().choose(PermissionMode::acceptEdits);
        EXPECT_EQ(controller.chatWindow().chatModel().mode(), PermissionMode::acceptEdits) << k.name;
        EXPECT_EQ(controller.chatWindow().defaultMode(), PermissionMode::acceptEdits) << k.name;
        // A second Defaults is opened on the same path, so the expectation rests on what reached
        // the file and not on a value the controller still holds in memory.
        Defaults again(file);
        EXPECT_EQ(again.string(LaunchSettings::permissionModeKey),
                  k.stored ? std::optional<std::string>("acceptEdits") : std::nullopt)
            << k.name;
        // With no store there is nowhere to create a chat. The submit must pass without harm and
        // leave no current chat behind.
        controller.chatWindow().chatModel().submit("no store, no send");
        EXPECT_FALSE(controller.chatWindow().currentChat()) << k.name;
    }
}

// saveCopy gives nothing on success and the reason on failure, so each case compares both the
// result and what is left in the folder. An existing target keeps its permission bits while its
// content is replaced.
TEST(ChatWindowController, SavingOverAFileReplacesItKeepingItsModeAndLeavesNoCopy) {
    pirok::testing::TempDir dir;
    std::ofstream((dir / "made.txt").string()) << "new text";
    std::ofstream((dir / "old.txt").string()) << "old";
    ::chmod((dir / "old.txt").c_str(), 0640);
    EXPECT_EQ(ChatWindowController::saveCopy(dir / "made.txt", dir / "old.txt"), std::nullopt);
    EXPECT_EQ(pirok::testing::readFile(dir / "old.txt"), "new text");
    EXPECT_EQ(pirok::testing::readFile(dir / "made.txt"), "new text") << "the chat's file stays";
    struct stat st {};
    ASSERT_EQ(::stat((dir / "old.txt").c_str(), &st), 0);
    // The mask 07777 drops the file type from st_mode and keeps the permission bits with the
    // set-id and sticky bits, so a regular file with mode 0640 compares equal to 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    int entries = 0;
    // directory_iterator leaves out only "." and "..", so a leftover copy with a hidden name would
    // be counted too. The two entries are made.txt and old.txt.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2) << "no copy is left behind";

    // A new name is a plain copy; a place that cannot be written reports why and leaves nothing.
    EXPECT_EQ(ChatWindowController::saveCopy(dir / "made.txt", dir / "fresh.txt"), std::nullopt);
    EXPECT_EQ(pirok::testing::readFile(dir / "fresh.txt"), "new text");
    // Mode 0500 lets the folder be listed and entered, but no entry can be created, renamed or
    // removed in it. The mode is put back to 0700 afterwards, because the folder's content could
    // not be deleted otherwise.
    fs::create_directories(dir / "locked");
    std::ofstream((dir / "locked" / "x.txt").string()) << "x";
    ::chmod((dir / "locked").c_str(), 0500);
    // Root is not bound by permission bits and would succeed in writing here, so the refusal is
    // expected only of other users.
    if (::geteuid() != 0) {
        EXPECT_TRUE(ChatWindowController::saveCopy(dir / "made.txt", dir / "locked" / "x.txt").has_value());
        EXPECT_EQ(pirok::testing::readFile(dir / "locked" / "x.txt"), "x");
    }
    ::chmod((dir / "locked").c_str(), 0700);
    // The source does not exist, while the target does. The step that makes the copy must report
    // the failure itself, before anything could be renamed over old.txt.
    const auto missing = ChatWindowController::copyForReplace(dir / "gone.txt", dir / "old.txt");
    EXPECT_FALSE(missing.has_value());
    entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // The four entries are made.txt, old.txt, fresh.txt and the folder locked. The iterator does
    // not descend, so x.txt inside locked is not counted.
    EXPECT_EQ(entries, 4) << "a failed copy is removed";
}

// Goes through the hand-off twice, once cancelled and once accepted with a failing save. Both ways
// must end with the panel shown again exactly one more time, which the chatShownAgain counter
// tells: 0 to 1, then 1 to 2.
TEST(ChatWindowController, TheSaveDialogHandsOffAndThePanelComesBackOnce) {
    Chat c;
    c.controller.chatWindow().openChat(std::nullopt, false);
    ChatPanel* panel = c.controller.chatWindow().chatPanel();
    ASSERT_TRUE(panel->isVisible());
    int shownAgain = 0;
    QObject::connect(&c.controller.chatWindow(), &ChatWindowController::chatShownAgain, [&] { ++shownAgain; });
    std::ofstream((c.dir / "made.txt").string()) << "made";

    // Cancelled: the panel returns unchanged, once, also when the fallback runs later.
    c.model().onSaveFile((c.dir / "made.txt").string());
    // onSaveFile returns while the dialog is still open, so the test can take the dialog from the
    // controller and answer it. The cast gives null if another kind of dialog, or none, is up.
    auto* dialog = qobject_cast<QFileDialog*>(c.controller.chatWindow().chatDialog());
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(c.controller.chatWindow().choosingInPanel());
    EXPECT_TRUE(c.controller.chatWindow().isChatOpen()) << "the chat stays open behind the dialog";
    panel->onClose();  // a close request meanwhile is ignored
    EXPECT_TRUE(c.controller.chatWindow().isChatOpen());
    dialog->reject();
    // Shown again once the application is inactive, or by the 1.0-second fallback.
    ASSERT_TRUE(pirok::testing::runUntil([&] {
        // The fallback is run only while the panel has not come back. If the activation change was
        // first, the loop must not run the fallback too, as the later call does that on purpose to
        // prove the count stays at 1.
        if (shownAgain == 0) c.runScheduled();
        return shownAgain == 1;
    }));
    EXPECT_FALSE(c.controller.chatWindow().choosingInPanel());
    EXPECT_TRUE(panel->isVisible());
    c.runScheduled();
    EXPECT_EQ(shownAgain, 1);

    // Accepted into a place that cannot be written: logged, and handed back all the same.
    pirok::testing::StandardErrorCapture errors;
    c.model().onSaveFile((c.dir / "made.txt").string());
    // The second save is checked on a freshly fetched dialog; the pointer from the cancelled round
    // must not be used for it.
    dialog = qobject_cast<QFileDialog*>(c.controller.chatWindow().chatDialog());
    ASSERT_TRUE(dialog);
    dialog->selectFile(QString::fromStdString((c.dir / "no-such-folder" / "made.txt").string()));
    // The signal is sent by hand, so the controller receives an accepted result for a path in a
    // folder that does not exist, without the dialog running its own accept step. Hiding it
    // afterwards takes it off the screen, which the signal alone does not do.
    Q_EMIT dialog->finished(QDialog::Accepted);
    dialog->hide();
    ASSERT_TRUE(pirok::testing::runUntil([&] {
        if (shownAgain == 1) c.runScheduled();
        return shownAgain == 2;
    }));
    // Only the start of the line is compared, up to the opening bracket, because the reason after
    // it depends on the system.
    EXPECT_NE(errors.text().find("Pirok: file not saved ("), std::string::npos);
}

// A turn that asked `prompt`, was answered with `reply` and ended.
}  // namespace

namespace {

// ---- the chat the panel holds: seen marks, removal, asking again ----

// Sends the panel's first message (unless it was sent) and lets the fake's first "wait" turn
// end; the chat's id.
std::string finishedTurn(Chat& c, bool send = true) {
    if (send) {
        EXPECT_TRUE(c.model().submit("hi"));
    }
    const std::string chat = c.controller.chatWindow().currentChat().value_or("");
    // The number in the name counts the fake's turns, not the turns of one chat: a second chat
    // started in the same test is released by go-2.
    std::ofstream((c.dir / "go-1").string()) << "\n";
    EXPECT_TRUE(pirok::testing::runUntil([&] {
        // The scheduler moves only when driven, so work that became due has to be run on every
        // pass. The session is looked up anew each time as well, and no pointer to it is held
        // across the event loop.
        c.runScheduled();
        const ChatSession* session = c.controller.chats()->provider().find(chat);
        return session && session->isFinished();
    }));
    c.runScheduled();  // the refresh after the turn's end
    return chat;
}

// The two cases differ only in whether the panel is hidden before the turn ends. A chat that
// finishes behind a closed panel stays unseen until an opening shows it.
TEST(ChatWindowCurrentChat, AFinishedChatIsMarkedSeenOnlyWhileThePanelIsOpen) {
    const struct {
        const char* name;
        bool openAtTheEnd;
    } cases[] = {{"open", true}, {"closed", false}};
    for (const auto& k : cases) {
        Chat c;
        c.controller.chatWindow().openChat(std::nullopt, false);
        ASSERT_TRUE(c.model().submit("hi")) << k.name;
        const std::string chat = *c.controller.chatWindow().currentChat();
        if (!k.openAtTheEnd) c.controller.chatWindow().hideChat();
        // The message was already sent above, so the helper must only release the turn and wait;
        // sending again would add a second message.
        finishedTurn(c, false);
        const ChatSession* session = c.controller.chats()->provider().find(chat);
        ASSERT_TRUE(session) << k.name;
        EXPECT_EQ(session->seen(), k.openAtTheEnd) << k.name;
        if (k.openAtTheEnd) continue;
        // Still on the bar, so the next opening shows it, and then it is seen.
        c.controller.chatWindow().openChat(std::nullopt, false);
        EXPECT_EQ(c.controller.chatWindow().currentChat(), chat) << k.name;
        EXPECT_TRUE(c.controller.chats()->provider().find(chat)->seen()) << k.name;
    }
}

// The history list leaves out the chat the panel shows, so each step first decides what is shown
// and then counts the historyChanged signals. The count goes 0, 1, 2: unchanged refreshes, one
// pin, one chat taken out of the list by being shown.
TEST(ChatWindowCurrentChat, ARefreshOfAnUnchangedHistoryHandsTheModelNothingAndAChangeItsNewOrder) {
    Chat c("wait wait");
    c.controller->chatWindow().openChat(std::nullopt, false);
    const std::string first = finishedTurn(c);
    // Opening afresh shows no existing chat, so finished chats are all in the history afterwards.
    // The scheduled refresh has to run before the list is read.
    const auto freshPanel = [&] {
        c.controller->chatWindow().hideChat();
        c.controller->chatWindow().openChat(std::nullopt, true);
        c.runScheduled();
    };
    freshPanel();
    ASSERT_TRUE(c.model().submit("another"));
    const std::string second = *c.controller->chatWindow().currentChat();
    std::ofstream((c.dir / "go-2").string()) << "\n";
    ASSERT_TRUE(pirok::testing::runUntil([&] {
        c.runScheduled();
        return c.controller->chats()->provider().find(second)->isFinished();
    }));
    freshPanel();
    ASSERT_EQ(c.model().history().size(), 2u);
    EXPECT_EQ(c.model().history()[0].id, second);

    // Counting starts only now, after both chats are in the list, so the signals of the setup are
    // not included.
    int handed = 0;
    QObject::connect(&c.model(), &ChatModel::historyChanged, [&] { ++handed; });
    for (int i = 0; i < 3; ++i) c.controller->chatWindow().syncChat();
    c.runScheduled();
    EXPECT_EQ(handed, 0) << "nothing changed";

    // The order was second, first. Pinning the older chat moves it to the front, and although both
    // a scheduled refresh and a direct sync follow, the model must be handed the new order only
    // once.
    c.controller->chats()->setPinned(first, true);
    c.runScheduled();
    c.controller->chatWindow().syncChat();
    EXPECT_EQ(handed, 1);
    ASSERT_EQ(c.model().history().size(), 2u);
    EXPECT_EQ(c.model().history()[0].id, first);
    EXPECT_TRUE(c.model().history()[0].pinned);

    // The chat shown leaves the list; shown no more, it is back in its place.
    c.controller->chatWindow().openChat(second, false);
    c.runScheduled();
    EXPECT_EQ(handed, 2);
    ASSERT_EQ(c.model().history().size(), 1u);
    EXPECT_EQ(c.model().history()[0].id, first);
    freshPanel();
    ASSERT_EQ(c.model().history().size(), 2u);
    // Back in the list, the second chat takes index 1 and not 0, because the pinned one stays
    // ahead of it.
    EXPECT_EQ(c.model().history()[1].id, second);
}

// Removing one chat and clearing the whole history take different calls but must leave the same
// state: no current chat, an empty unlocked panel, and an id that neither the next opening nor the
// next message picks up.
TEST(ChatWindowCurrentChat, ARemovedCurrentChatIsForgottenAndTheNextOpeningShowsANewChat) {
    const struct {
        const char* name;
        std::function<void(ChatModel&, const std::string&)> remove;
    } cases[] = {
        {"removed", [](ChatModel& m, const std::string& chat) { m.onRemove(chat); }},
        {"history cleared", [](ChatModel& m, const std::string&) { m.onClearHistory(); }},
    };
    for (const auto& k : cases) {
        Chat c("wait wait");
        c.controller.chatWindow().openChat(std::nullopt, false);
        const std::string chat = finishedTurn(c);
        ASSERT_FALSE(chat.empty()) << k.name;
        ASSERT_TRUE(c.model().hasChat()) << k.name;
        k.remove(c.model(), chat);
        ASSERT_FALSE(c.controller.chats()->provider().find(chat)) << k.name << ": the store let it go";
        EXPECT_EQ(c.controller.chatWindow().currentChat(), std::nullopt) << k.name;
        EXPECT_FALSE(c.model().hasChat()) << k.name << ": the panel shows a new chat";
        EXPECT_TRUE(c.model().messages().empty()) << k.name;
        EXPECT_FALSE(c.model().folderLocked()) << k.name;

        c.controller.chatWindow().hideChat();
        c.controller.chatWindow().openChat(std::nullopt, false);
        // This opening does not ask for a fresh chat, so it would show one that is still held.
        // Getting none proves that the removed id was forgotten and not merely hidden.
        EXPECT_EQ(c.controller.chatWindow().currentChat(), std::nullopt)
            << k.name << ": the next opening does not open it";
        ASSERT_TRUE(c.model().submit("again")) << k.name;
        ASSERT_TRUE(c.controller.chatWindow().currentChat()) << k.name;
        EXPECT_NE(*c.controller.chatWindow().currentChat(), chat) << k.name << ": the message starts a chat of its own";
    }
}

// A retry sends a fixed sentence into the same chat after changing its mode from auto to ask. The
// sentence names the subject when there is one, here "rm -rf build", and otherwise the tool,
// "Bash".
TEST(ChatWindowCurrentChat, AskingAgainSwitchesToAskAndNamesTheSubjectElseTheTool) {
    const struct {
        const char* name;
        std::optional<std::string> subject;
        const char* prompt;
    } cases[] = {
        {"subject", "rm -rf build", "Please try again: rm -rf build. I will answer the permission request."},
        {"no subject", std::nullopt, "Please try again: Bash. I will answer the permission request."},
    };
    for (const auto& k : cases) {
        Chat c("wait wait");
        c.controller.chatWindow().openChat(std::nullopt, false);
        const std::string chat = finishedTurn(c);
        ASSERT_EQ(c.controller.chats()->provider().find(chat)->mode, PermissionMode::auto_) << k.name;
        // An attachment is left waiting for the user's next message. The retry is not that
        // message, so it must neither send the attachment nor drop it.
        c.model().add({ChatFolder::Item((c.dir / "project").string(), true)});

        c.model().onRetry(ChatSession::NotDone{"t1", "Bash", k.subject, PermissionMode::auto_, "classifier"});
        EXPECT_EQ(c.controller.chats()->provider().find(chat)->mode, PermissionMode::ask) << k.name;
        EXPECT_EQ(c.model().mode(), PermissionMode::ask) << k.name;
        ASSERT_TRUE(pirok::testing::runUntil([&] { return fs::exists(c.dir / "input-2"); })) << k.name;
        std::string line;
        // The file can exist before its line is fully written. Waiting for the closing line break
        // keeps the search below from running on half a line.
        ASSERT_TRUE(pirok::testing::runUntil([&] {
            line = pirok::testing::readFile(c.dir / "input-2");
            return !line.empty() && line.back() == '\n';
        }));
        EXPECT_NE(line.find(k.prompt), std::string::npos) << k.name << ": " << line;
        EXPECT_EQ(line.find("project"), std::string::npos) << k.name << ": nothing attached";
        EXPECT_EQ(c.model().attachments().size(), 1u) << k.name << ": the waiting attachment stays";
        EXPECT_EQ(c.controller.chatWindow().currentChat(), chat) << k.name;
        std::ofstream((c.dir / "go-2").string()) << "\n";
        // The turn ends before the home goes: its claude would write into a folder being removed.
        EXPECT_TRUE(pirok::testing::runUntil([&] { return !c.controller.chats()->provider()[chat]->isRunning(); }))
            << k.name;
    }
}

}  // namespace

// ---- planted-fault checks: the panel's close requests and drags, the controller's steps ----

namespace pirok::testing {

// Takes the links that QDesktopServices would hand to the desktop.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls the handler by its name through the meta-object, so this has to be a
    // slot taking one QUrl in a Q_OBJECT class. The generated code for it is included at the end
    // of the file.
    void open(const QUrl& url) { urls.push_back(url); }
};

}  // namespace pirok::testing

namespace {

// The same running chat is on the bar for both openings; only the second argument differs. True
// composes a new chat and leaves the running one alone, false returns to it.
TEST(ChatControllerSteps, AFreshOpeningComposesANewChatWhileAnotherStillRunsOnTheBar) {
    Chat c;
    c.controller.chatWindow().openChat(std::nullopt, false);
    ASSERT_TRUE(c.model().submit("hi"));
    const auto running = c.controller.chatWindow().currentChat();
    ASSERT_TRUE(running);
    ASSERT_TRUE(c.controller.chats()->provider()[*running]->isRunning());
    c.controller.chatWindow().hideChat();

    c.controller.chatWindow().openChat(std::nullopt, true);
    EXPECT_EQ(c.controller.chatWindow().currentChat(), std::nullopt);
    EXPECT_FALSE(c.model().hasChat());
    c.controller.chatWindow().hideChat();
    c.controller.chatWindow().openChat(std::nullopt, false);
    EXPECT_EQ(c.controller.chatWindow().currentChat(), running) << "without fresh, the chat on the bar";
}

TEST(ChatControllerSteps, TheFolderDialogChoosesTheNewChatsFolderUntilItIsCreatedOrAnotherChatShows) {
    Chat c;
    c.controller.chatWindow().openChat(std::nullopt, false);
    const std::string project = (c.dir / "project").string();
    const std::string src = (c.dir / "project" / "src").string();
    // Opens the folder dialog, checks the hand-off and answers it. The returned pointer serves
    // only as a sign that a dialog was up; the cast null keeps both returns of one type, which the
    // lambda's deduced result requires.
    const auto choose = [&](const std::string& folder, bool accept) {
        c.model().onFolder();
        auto* dialog = qobject_cast<QFileDialog*>(c.controller.chatWindow().chatDialog());
        if (!dialog) return static_cast<QFileDialog*>(nullptr);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_TRUE(c.controller.chatWindow().choosingInPanel());
        EXPECT_FALSE(c.controller.chatWindow().chatPanel()->isVisible()) << "handed off";
        if (accept) {
            dialog->selectFile(QString::fromStdString(folder));
            Q_EMIT dialog->finished(QDialog::Accepted);
            dialog->hide();
        } else {
            dialog->reject();
        }
        return dialog;
    };
    ASSERT_TRUE(choose(project, true));
    EXPECT_EQ(c.controller.chatWindow().chosenFolder(), std::optional<std::string>(project));
    EXPECT_EQ(c.model().folder(), std::optional<std::string>(project));
    EXPECT_FALSE(c.model().folderLocked());
    EXPECT_FALSE(c.controller.chatWindow().choosingInPanel());
    ASSERT_TRUE(choose(src, false));
    EXPECT_EQ(c.controller.chatWindow().chosenFolder(), std::optional<std::string>(project))
        << "cancelled: the choice stays";

    // A new chat, or another chat shown, forgets the choice.
    c.model().onNew();
    // The choice belongs to the chat being composed. Starting another one drops it, and the model
    // then has no folder either, since there are no attachments to derive one from.
    EXPECT_EQ(c.controller.chatWindow().chosenFolder(), std::nullopt);
    EXPECT_EQ(c.model().folder(), std::nullopt);
    ASSERT_TRUE(choose(project, true));
    // The chat is made in the store directly, without folder or mode, so showing it is the only
    // thing that can clear the pending choice.
    const std::string other = c.controller.chats()->newChat(std::nullopt, std::nullopt);
    c.controller.chatWindow().openChat(other, false);
    EXPECT_EQ(c.controller.chatWindow().currentChat(), std::optional<std::string>(other));
    EXPECT_EQ(c.controller.chatWindow().chosenFolder(), std::nullopt);

    // The first message creates the chat in the chosen folder and clears the choice.
    c.model().onNew();
    // src is used here instead of project, so the created chat's folder cannot be mistaken for an
    // earlier choice that was not forgotten.
    ASSERT_TRUE(choose(src, true));
    ASSERT_TRUE(c.model().submit("hi"));
    ASSERT_TRUE(c.controller.chatWindow().currentChat());
    EXPECT_EQ(c.controller.chats()->provider()[*c.controller.chatWindow().currentChat()]->folder, src);
    EXPECT_EQ(c.controller.chatWindow().chosenFolder(), std::nullopt);
    EXPECT_TRUE(c.model().folderLocked());
}

TEST(ChatControllerSteps, TheModeMenuOffersTheThreeModesWithTheirDetailsAndTheShownOneChecked) {
    Chat c;
    c.controller.chatWindow().openChat(std::nullopt, false);
    c.controller.chatWindow().choose(PermissionMode::acceptEdits);
    c.model().onMode();
    auto* menu = qobject_cast<QMenu*>(c.controller.chatWindow().modeMenu());
    ASSERT_TRUE(menu);
    struct Row {
        const char* key;
        const char* raw;
        PermissionMode mode;
    };
    // The rows stand in the menu's order. The raw word is what the action carries as data, and it
    // differs from the key for ask, whose raw word is "default". The detail text is found by
    // appending ".detail" to the key.
    const Row rows[] = {{"chat.mode.ask", "default", PermissionMode::ask},
                        {"chat.mode.auto", "auto", PermissionMode::auto_},
                        {"chat.mode.acceptEdits", "acceptEdits", PermissionMode::acceptEdits}};
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(actions[i]->text(), L10n::text(rows[i].key)) << rows[i].key;
        EXPECT_EQ(actions[i]->toolTip(), L10n::text(std::string(rows[i].key) + ".detail")) << rows[i].key;
        EXPECT_EQ(actions[i]->data().toString(), QString::fromUtf8(rows[i].raw)) << rows[i].key;
        EXPECT_EQ(actions[i]->isChecked(), rows[i].mode == PermissionMode::acceptEdits) << rows[i].key;
    }
    // Triggering the action takes the same path as a click: the choice must reach both the model
    // and the controller. The first row is ask, while acceptEdits was checked before, so a change
    // is really seen.
    actions[0]->trigger();
    EXPECT_EQ(c.model().mode(), PermissionMode::ask);
    EXPECT_EQ(c.controller.chatWindow().chosenMode(), PermissionMode::ask);
    menu->close();
}

TEST(ChatControllerSteps, TheDialogsHandBackOnceAndTheFallbackIsDueAfterOneSecond) {
    Chat c;
    c.controller.chatWindow().openChat(std::nullopt, false);
    int shown = 0;
    QObject::connect(&c.controller.chatWindow(), &ChatWindowController::chatShownAgain, [&] { ++shown; });
    c.model().onFolder();  // the folder dialog; the save dialog hands off in the same way
    auto* dialog = qobject_cast<QFileDialog*>(c.controller.chatWindow().chatDialog());
    ASSERT_TRUE(dialog);
    // The application has to be active before the dialog is answered. Were it inactive already,
    // the panel could return at once and the waiting state below would never be seen.
    ASSERT_TRUE(pirok::testing::runUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }))
        << "the dialog makes the application active";
    // Other work may also be due in one second, so the number is taken first and the answer must
    // add exactly one to it.
    const std::size_t fallbacks = c.scheduler.pending(1.0);
    dialog->reject();
    // Still active: the panel waits for the activation to go, or for the fallback.
    EXPECT_EQ(shown, 0);
    ASSERT_EQ(c.scheduler.pending(1.0), fallbacks + 1);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(shown, 0) << "still active";
    // The change is announced by hand, so the test does not depend on the platform really taking
    // the activation away. A second announcement and the due fallback follow, and neither may show
    // the panel again.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(shown, 1);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    c.runScheduled();
    pirok::testing::drainEvents();
    EXPECT_EQ(shown, 1) << "the panel comes back once";
    EXPECT_TRUE(c.controller.chatWindow().chatPanel()->isVisible());
}

TEST(ChatControllerSteps, TheSaveDialogStartsInTheDownloadsFolderWithTheFilesName) {
    pirok::testing::TempDir home;
    fs::create_directories(home / "Downloads");
    // Both variables are set before the application part is built, because Qt finds the downloads
    // folder through them. The config folder does not exist, so no user setting can name another
    // place and Downloads under HOME is used.
    pirok::testing::ScopedVariable user("HOME", home.path().string());
    pirok::testing::ScopedVariable config("XDG_CONFIG_HOME", (home / "config").string());
    Chat c;
    c.controller.chatWindow().openChat(std::nullopt, false);
    std::ofstream((c.dir / "report.md").string()) << "made";
    c.model().onSaveFile((c.dir / "report.md").string());
    auto* dialog = qobject_cast<QFileDialog*>(c.controller.chatWindow().chatDialog());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), (home / "Downloads").string());
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(dialog->selectedFiles().front().toStdString(), (home / "Downloads" / "report.md").string());
    dialog->reject();
}

TEST(ChatControllerSteps, RevealingAFileOpensItsFolderNeverTheFileAndOnlyACheckedLinkOpens) {
    // No file manager answers on this bus: the folder is opened instead.
    pirok::testing::ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pirok-test-bus");
    Chat c;
    c.controller.chatWindow().openChat(std::nullopt, false);
    pirok::testing::OpenedLinks opened;
    // The handler also takes file and ftp, the schemes that must be refused as links. A link let
    // through by mistake is then recorded and counted instead of reaching the desktop.
    for (const char* scheme : {"file", "https", "ftp"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opened, "open");
    std::ofstream((c.dir / "project" / "run.sh").string()) << "#!/bin/sh\n";
    c.model().onRevealFile((c.dir / "project" / "run.sh").string());
    ASSERT_EQ(opened.urls.size(), 1u);
    // The script itself is never handed over, since opening it could run it; its parent folder is
    // the one address recorded.
    EXPECT_EQ(opened.urls[0].toLocalFile().toStdString(), (c.dir / "project").string());

    c.model().onOpenLink(QUrl(QStringLiteral("file:///etc/passwd")));
    c.model().onOpenLink(QUrl(QStringLiteral("ftp://example.com/x")));
    EXPECT_EQ(opened.urls.size(), 1u) << "only the link schemes that may open do";
    const QUrl link(QStringLiteral("https://example.com/a?b=1#c"));
    c.model().onOpenLink(link);
    ASSERT_EQ(opened.urls.size(), 2u);
    // The whole address is compared, so the query and the fragment must arrive unchanged.
    EXPECT_EQ(opened.urls[1], link);
    // Handlers are registered for the whole process and point to a local object. They have to be
    // taken back before it goes, or later openings would call into a destroyed receiver.
    for (const char* scheme : {"file", "https", "ftp"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST(ChatControllerSteps, TheCopyForAReplacementLiesBesideTheReplacedFileAndAFailedRenameLeavesNone) {
    pirok::testing::TempDir dir;
    std::ofstream((dir / "made.txt").string()) << "new text";
    fs::create_directories(dir / "dest");
    std::ofstream((dir / "dest" / "old.txt").string()) << "old";
    ::chmod((dir / "dest" / "old.txt").c_str(), 0604);
    const auto copy = ChatWindowController::copyForReplace(dir / "made.txt", dir / "dest" / "old.txt");
    ASSERT_TRUE(copy.has_value()) << copy.error();
    // A rename replaces the target in one step only within a single file system, and the target's
    // own folder is the place sure to be on it. The leading dot keeps the copy hidden meanwhile.
    EXPECT_EQ(copy->parent_path(), dir / "dest") << "renamed within one file system";
    EXPECT_EQ(copy->filename().string().front(), '.');
    EXPECT_EQ(pirok::testing::readFile(*copy), "new text");
    struct stat st {};
    ASSERT_EQ(::stat(copy->c_str(), &st), 0);
    // 0604 is an unlikely result of default creation modes, so a match shows that the bits were
    // taken from the replaced file.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // Only the copying step was called, so nothing has renamed the copy away. It is removed here
    // to keep the listing below about the failed save alone.
    fs::remove(*copy);

    // A folder cannot be replaced by a file, not even by root: the reason, and no copy left.
    fs::create_directories(dir / "dest" / "folder" / "inner");
    // The copy beside the folder can be made, but renaming a file over a directory is refused by
    // the system. This reaches the failure after the copy exists, which a missing source cannot
    // do.
    EXPECT_TRUE(ChatWindowController::saveCopy(dir / "made.txt", dir / "dest" / "folder").has_value());
    EXPECT_EQ(pirok::testing::names(dir / "dest"), (std::set<std::string>{"folder", "old.txt"}));
    EXPECT_TRUE(fs::is_directory(dir / "dest" / "folder" / "inner"));
}

}  // namespace

#include "ChatWindowControllerTest.moc"
