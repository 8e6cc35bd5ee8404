#pragma once
// The application: owns every long-lived object, starts them in order, wires them together,
// refreshes what the user sees from the providers, and takes everything down at the end.
#include "app/bar/BarController.h"
#include "app/chat/ChatEntry.h"
#include "app/shell/Defaults.h"
#include "app/endpoint/HookListener.h"
#include "app/shell/HotKeyControl.h"
#include "app/remote/RemoteMachinesHost.h"
#include "app/shell/StatusItem.h"
#include "app/shell/StatusMenu.h"
#include "app/mascot/MascotModel.h"
#include "app/platform/FocusHandOff.h"
#include "app/chatwindow/ChatModel.h"
#include "app/bar/BarStateModel.h"
#include "core/bar/BarGeometry.h"
#include "core/providers/ClaudeUsageProvider.h"
#include "core/base/Environment.h"
#include "core/endpoint/HookDiagnostics.h"
#include "core/providers/HooksProvider.h"
#include "core/model/PermissionMode.h"
#include "core/model/Platform.h"
#include "core/model/Registry.h"
#include "core/remote/RemoteMachine.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace pirok {

class BarBody;
class RemoteMachinesModel;
class RemoteMachinesWindow;
class BarPanel;
class ChatStore;
class ChatPanel;
class GazeTracker;
class RemoteTunnels;
class SleepWatcher;
struct EndpointRelay;

class AppController : public QObject, public ChatEntry {
    Q_OBJECT
public:
    // Runs a function once after a delay in seconds, on the main thread.
    using Schedule = std::function<void(TimeInterval delay, std::function<void()> work)>;

    static constexpr TimeInterval refreshCoalescing = BarGeometry::refreshCoalescing;
    static constexpr TimeInterval pollInterval = 1.5;
    // The tray icon waits for the bar's first frame, at most this long (ms): a bar that never
    // shows still gets its menu in the tray.
    static constexpr int trayIconDelay = 60'000;

    // `defaults` none: nothing is read or stored. `home` none: no Codex usage, no agent entries.
    AppController(std::unique_ptr<Defaults> defaults, std::optional<std::filesystem::path> home,
                  Environment environment, Platform platform, QObject* parent = nullptr);
    ~AppController() override;

    // The whole application: checks for a display, starts the local endpoint, makes the
    // QApplication, starts, runs and terminates the controller. Returns the process's exit status.
    static int launch(int argc, char** argv);

    // The local endpoint on the environment's port, bound and serving from its call on; what it
    // delivers before a controller adopts it waits for that controller. launch() starts it before
    // the display is opened, so that it answers from the first moments.
    struct Endpoint {
        std::unique_ptr<HookListener> listener;
        std::shared_ptr<EndpointRelay> relay;
    };
    static Endpoint startEndpoint(const Environment& environment);
    // The endpoint start() uses instead of starting one of its own; before start().
    void adoptEndpoint(Endpoint endpoint);

    // Start-up, in order: the bar's window (shown, painted after the first refresh), providers,
    // the hook listener, the first refresh, the poll timer.
    void start();
    // Termination: the listener stops (held requests are abandoned), the poll timer ends.
    void terminate();

    void refresh();
    void scheduleRefresh();
    void handleDelivery(const LocalAPI::Delivery& delivery);

    Registry& registry() { return registry_; }
    MascotModel& mascot() { return mascot_; }
    HookDiagnostics& hookDiagnostics() { return hookDiagnostics_; }
    HookListener* hookListener() const { return hookListener_.get(); }
    // The chat store, from start-up on.
    ChatStore* chats() const { return chats_.get(); }
    Defaults* defaults() const { return defaults_.get(); }
    const std::optional<std::filesystem::path>& home() const { return home_; }
    const Environment& environment() const { return environment_; }
    int refreshCount() const { return refreshCount_; }

    // Replaceable for tests: the clock and the delayed-work scheduler.
    std::function<Date()> now;
    Schedule schedule;

    // The status menu from start-up on; its tray icon from the bar's first frame on.
    StatusMenu* statusMenu() const { return statusMenu_.get(); }
    StatusItem* statusItem() const { return statusItem_.get(); }
    // The global shortcut's setting, registration and recorder.
    HotKeyControl& hotKeyControl() { return *hotKeyControl_; }

    // The bar's state, its control, and its panel and body from start-up on (none without a
    // widget application).
    BarStateModel& barState() { return barState_; }
    BarController& bar() { return *bar_; }
    BarPanel* panel() const { return panel_.get(); }
    BarBody* body() const { return body_; }
    // The mascot's gaze from start-up on (none without a widget application), following the
    // pointer from the bar's first frame on.
    GazeTracker* gaze() const { return gaze_.get(); }
    // Builds the bar's panel on that edge, closed, with the bar's body, wires it to the bar's
    // control and keeps it as the panel; placed on its edge, not shown.
    BarPanel* installPanel(BarEdge edge);

    // The status menu's edge entry: stores the edge under "bar.edge" and moves the bar there.
    void chooseEdge(BarEdge edge);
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
    // The dialog and the mode menu last opened for the chat, while they exist.
    QWidget* chatDialog() const { return lastDialog_.data(); }
    QWidget* modeMenu() const { return modeMenu_.data(); }
    // A copy of `source` made for replacing `destination`: in the destination's folder under an
    // exclusive hidden name, with the destination's mode. The copy, or why it failed (nothing is
    // left behind then).
    static std::expected<std::filesystem::path, std::string> copyForReplace(const std::filesystem::path& source,
                                                                         const std::filesystem::path& destination);
    // Saves a copy of the chat's file: an existing destination is replaced in one rename, keeping
    // its mode. Why it failed, or none.
    static std::optional<std::string> saveCopy(const std::filesystem::path& source, const std::filesystem::path& destination);
    // The permission mode chosen for a chat: the chat takes it from its next turn on, and new
    // chats take it too; stored under "chat.permissionMode" unless the instance is isolated.
    void choosePermissionMode(const std::string& chat, PermissionMode mode);

    // Remote machines. At start-up, after the local listener: the machines of `configuration`,
    // or, when none is given, of PIROK_MACHINES, none for a separate instance (PIROK_PORT), else
    // the stored list; each gets its listener, providers and tunnel.
    void startRemoteTunnels(std::optional<RemoteMachine::Configuration> configuration, std::string sshPath,
                            TimeInterval confirmAfter);
    // The ssh program: PIROK_SSH when set, else /usr/bin/ssh.
    static std::string sshPath(const Environment& environment);
    RemoteTunnels* remote() const { return remote_.get(); }
    bool remoteFromEnvironment() const { return remoteFromEnvironment_; }
    const std::string& remoteSSHPath() const { return remoteSSHPath_; }
    // The machines window's way to the runtime; each closure holds the controller weakly.
    RemoteMachinesHost remoteMachinesHost();
    // The machine for the target: the one already there with an equal target, else a new one
    // (an upper-case UUID as its id) added to the runtime and stored.
    std::expected<RemoteMachine, RemoteMachine::TargetProblem> addMachine(const std::string& target);
    // Removes the machine and stores the list without it.
    void removeMachine(const std::string& id);
    // Per machine, the sessions of the current signals that belong to it.
    std::map<std::string, int> sessionCounts() const;
    // The same over given machine ids (in their order) and signals: an entity "remote:<id>:…"
    // counts for the longest id that makes its prefix, the earliest on a tie.
    static std::map<std::string, int> sessionCounts(const std::vector<std::string>& ids,
                                                    const std::vector<Signal>& ordered);

    // The menu's "Remote Machines…": takes the bar out of the way, makes the installer, the
    // model and the window on first use and shows the window. Every refresh reloads the model
    // while the window is on screen.
    void openRemoteMachines();
    // None before the first opening.
    RemoteMachinesWindow* remoteWindow() const { return remoteWindow_.get(); }
    // How the machines window brings the application forward before it is made active; by
    // default nothing beyond the window's own activation.
    std::function<void()> remoteWindowActivation;

Q_SIGNALS:
    // The chat panel was shown (true) or hidden (false).
    void chatToggled(bool open);
    // The chat panel came back after a file dialog.
    void chatShownAgain();
    // Files were added to the chat being composed.
    void attachmentsChanged();

private:
    void createChatStore();
    void startHookListener();
    void installStatusItem();
    void installTrayIcon();
    void installHotKey();
    void applyLaunchRequests();
    void installScreenObserver();
    void storeMachines();
    void stopRemoteTunnels();
    // Ends the application, as the tray menu's quit entry and Ctrl+Q in its windows do.
    static void quitApplication();
    // Closes the bar and its pending hover change before a window of ours comes forward.
    void takeBarAway();
    void reloadRemoteWindow();

    // The chat wiring.
    std::optional<std::string> openingChat() const;
    void showChat(const std::optional<std::string>& chat);
    ChatPanel* makeChatPanel();
    const ChatSession* currentSession() const;
    void syncChat();
    void refreshFolder();
    void refreshMode();
    void send(const std::string& text, bool attaching);
    void retryAsking(const ChatSession::NotDone& refused);
    void forgetCurrentIfGone();
    void folderTapped();
    void showModes();
    void saveFile(const std::string& path);
    // Before a file dialog or the memory's confirmation: remember the active window, ignore the
    // panel's close requests, hide it.
    void handOff();
    // After it: the activation goes back, and the panel returns once this application is no
    // longer active, or after 1.0 second.
    void handBack();
    std::string homeText() const;
    // Keeps the mode as the default of new chats: stored unless the instance is isolated or has
    // no defaults, else for this run.
    void keepDefaultMode(PermissionMode mode);

    std::unique_ptr<Defaults> defaults_;
    std::optional<std::filesystem::path> home_;
    Environment environment_;
    Platform platform_;

    Registry registry_;
    MascotModel mascot_;
    HookDiagnostics hookDiagnostics_{40};
    std::shared_ptr<HooksProvider> hooks_;
    std::shared_ptr<ClaudeUsageProvider> claudeUsage_;
    std::unique_ptr<HookListener> hookListener_;
    std::shared_ptr<EndpointRelay> endpointRelay_;
    std::unique_ptr<ChatStore> chats_;
    // The permission mode chosen in this run, for new chats of an instance that stores none.
    PermissionMode modeUnstored_ = PermissionMode::auto_;
    QTimer* poller_ = nullptr;
    std::unique_ptr<HotKeyControl> hotKeyControl_;
    // The menu outlives the item whose entries act on it.
    std::unique_ptr<StatusMenu> statusMenu_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<SleepWatcher> sleepWatcher_;
    std::unique_ptr<RemoteTunnels> remote_;
    bool remoteFromEnvironment_ = false;
    // The list is not stored because PIROK_PORT without PIROK_MACHINES chose none.
    bool remoteOwnPort_ = false;
    std::string remoteSSHPath_;
    BarStateModel barState_;
    std::unique_ptr<BarController> bar_;
    std::unique_ptr<BarPanel> panel_;
    BarBody* body_ = nullptr;  // the panel's
    std::unique_ptr<GazeTracker> gaze_;
    std::vector<QMetaObject::Connection> screenObserver_;
    // Made on the first opening of the machines window, kept for the application's life; the
    // window goes before the model it shows.
    std::unique_ptr<RemoteMachinesModel> remoteModel_;
    std::unique_ptr<RemoteMachinesWindow> remoteWindow_;
    bool isChatOpen_ = false;
    ChatModel chatModel_;
    std::unique_ptr<ChatPanel> chatPanel_;
    std::optional<std::string> currentChat_;
    std::optional<std::string> chosenFolder_;
    std::optional<PermissionMode> chosenMode_;
    bool choosingInPanel_ = false;
    std::optional<FrontWindow> handOffFrom_;
    QPointer<QWidget> lastDialog_;
    QPointer<QWidget> modeMenu_;
    bool refreshPending_ = false;
    bool started_ = false;
    bool terminated_ = false;
    int refreshCount_ = 0;
};

}  // namespace pirok
