#pragma once
// The chat window's control: opening and closing the chat panel beside the bar, choosing the
// chat it shows, copying the chat store's state into the chat model, and carrying out every
// action of the chat window. The application hands it the bar, the chat store, the bar's panel
// and its defaults; every closure it hands out holds it weakly.
#include "app/chat/ChatEntry.h"
#include "app/chatwindow/ChatModel.h"
#include "app/platform/FocusHandOff.h"
#include "core/base/Date.h"
#include "core/base/Environment.h"
#include "core/base/Scheduler.h"
#include "core/model/PermissionMode.h"

#include <QObject>
#include <QPointer>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pirok {

class BarController;
class BarPanel;
class ChatPanel;
class ChatStore;
class Defaults;

class ChatWindowController : public QObject, public ChatEntry {
    Q_OBJECT
public:
    // `defaults` none: the mode chosen is kept for this run only. `quit` ends the application
    // (the panel's Ctrl+Q).
    ChatWindowController(BarController& bar, Defaults* defaults, std::optional<std::filesystem::path> home,
                         Environment environment, std::function<Date()> now, Scheduler& scheduler,
                         std::function<void()> quit, QObject* parent = nullptr);
    ~ChatWindowController() override;

    // The chat store, from the application's start-up on; none before.
    void setStore(ChatStore* chats) { chats_ = chats; }
    // The bar's panel the chat opens beside; nothing opens before it exists.
    void setBarPanel(BarPanel* panel) { panel_ = panel; }

    // The chat window's side, as the bar asks it (ChatEntry). The chat is open while its panel
    // is shown, and stays open while a file dialog stands in for it.
    bool isChatOpen() const override { return isChatOpen_; }
    // Shows the chat panel beside the bar with that chat (none: the chat still on the bar, or
    // with `fresh` a new chat), closing the bar; on an open panel, shows the given chat. Does
    // nothing before the bar's panel exists.
    void openChat(const std::optional<std::string>& chat, bool fresh) override;
    // Orders the chat panel out without a fade.
    void hideChat() override;
    // Adds the items to the attachments of the chat being composed.
    void attach(const std::vector<ChatFolder::Item>& items) override;
    // The files attached to the chat being composed.
    const std::vector<ChatFolder::Item>& attachments() const { return chatModel_.attachments(); }
    // What the shortcut does: closes an open chat panel, else opens the chat.
    void toggleChat();
    // Copies the chat store's state for the current chat into the chat model.
    void syncChat();
    // The chat window's model and panel (from the first opening on).
    ChatModel& chatModel() { return chatModel_; }
    ChatPanel* chatPanel() const { return chatPanel_.get(); }
    // The chat the panel shows (none: a new one), and what waits for the new chat's creation.
    const std::optional<std::string>& currentChat() const { return currentChat_; }
    const std::optional<std::string>& chosenFolder() const { return chosenFolder_; }
    const std::optional<PermissionMode>& chosenMode() const { return chosenMode_; }
    bool choosingInPanel() const { return choosingInPanel_; }
    // The mode of new chats: the stored one, auto when none is valid, the one chosen in this
    // run when nothing may be stored.
    PermissionMode defaultMode() const;
    // Applies a mode from the mode menu: to the current chat, or to the new one; kept as the
    // default for new chats.
    void choose(PermissionMode mode);
    // The permission mode chosen for a chat: the chat takes it from its next turn on, and new
    // chats take it too; stored under "chat.permissionMode" unless the instance is isolated.
    void choosePermissionMode(const std::string& chat, PermissionMode mode);
    // The dialog and the mode menu last opened for the chat, while they exist.
    QWidget* chatDialog() const { return lastDialog_.data(); }
    QWidget* modeMenu() const { return modeMenu_.data(); }
    // Before a file dialog or the memory's confirmation: remember the active window, ignore the
    // panel's close requests, hide it.
    void handOff();
    // After it: the activation goes back, and the panel returns once this application is no
    // longer active, or after 1.0 second.
    void handBack();

    // A copy of `source` made for replacing `destination`: in the destination's folder under an
    // exclusive hidden name, with the destination's mode. The copy, or why it failed (nothing is
    // left behind then).
    static std::expected<std::filesystem::path, std::string> copyForReplace(const std::filesystem::path& source,
                                                                            const std::filesystem::path& destination);
    // Saves a copy of the chat's file: an existing destination is replaced in one rename, keeping
    // its mode. Why it failed, or none.
    static std::optional<std::string> saveCopy(const std::filesystem::path& source,
                                               const std::filesystem::path& destination);

Q_SIGNALS:
    // The chat panel was shown (true) or hidden (false).
    void chatToggled(bool open);
    // The chat panel came back after a file dialog.
    void chatShownAgain();
    // Files were added to the chat being composed.
    void attachmentsChanged();

private:
    std::optional<std::string> openingChat() const;
    void showChat(const std::optional<std::string>& chat);
    ChatPanel* makeChatPanel();
    const ChatSession* currentSession() const;
    void refreshFolder();
    void refreshMode();
    void send(const std::string& text, bool attaching);
    void retryAsking(const ChatSession::NotDone& refused);
    void forgetCurrentIfGone();
    void folderTapped();
    void showModes();
    void saveFile(const std::string& path);
    std::string homeText() const;
    // Keeps the mode as the default of new chats: stored unless the instance is isolated or has
    // no defaults, else for this run.
    void keepDefaultMode(PermissionMode mode);

    BarController& bar_;
    Defaults* defaults_;
    std::optional<std::filesystem::path> home_;
    Environment environment_;
    std::function<Date()> now_;
    Scheduler& scheduler_;
    std::function<void()> quit_;
    ChatStore* chats_ = nullptr;
    BarPanel* panel_ = nullptr;
    // The permission mode chosen in this run, for new chats of an instance that stores none.
    PermissionMode modeUnstored_ = PermissionMode::auto_;
    bool isChatOpen_ = false;
    ChatModel chatModel_;
    std::unique_ptr<ChatPanel> chatPanel_;
    std::optional<std::string> currentChat_;
    // What the model's history was made of last: the store's history generation and the rows
    // left out. A refresh with the same hands it nothing.
    struct HandedHistory {
        std::uint64_t generation = 0;
        std::vector<ChatHistory::Row> leftOut;
        bool operator==(const HandedHistory&) const = default;
    };
    std::optional<HandedHistory> handedHistory_;
    std::optional<std::string> chosenFolder_;
    std::optional<PermissionMode> chosenMode_;
    bool choosingInPanel_ = false;
    std::optional<FrontWindow> handOffFrom_;
    QPointer<QWidget> lastDialog_;
    QPointer<QWidget> modeMenu_;
};

}  // namespace pirok
