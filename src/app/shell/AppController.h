#pragma once
// The application: owns every long-lived object, starts them in order, wires them together,
// refreshes what the user sees from the providers, and takes everything down at the end. The
// chat window's control and the remote machines' host are controllers of their own
// (ChatWindowController, RemoteMachinesController) that it makes and hands what they need.
#include "app/bar/BarStateModel.h"
#include "app/mascot/MascotModel.h"
#include "core/bar/BarEdge.h"
#include "core/base/Environment.h"
#include "core/base/Scheduler.h"
#include "core/endpoint/HookDiagnostics.h"
#include "core/endpoint/LocalAPI.h"
#include "core/model/Platform.h"
#include "core/model/Registry.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace pirok {

class BarBody;
class BarController;
class BarPanel;
class ChatStore;
class ChatWindowController;
class ClaudeUsageProvider;
class Defaults;
class GazeTracker;
class HookListener;
class HooksProvider;
class HotKeyControl;
class RemoteMachinesController;
class StatusItem;
class StatusMenu;
struct Endpoint;
struct EndpointRelay;

class AppController : public QObject {
    Q_OBJECT
public:
    static const TimeInterval refreshCoalescing;
    static constexpr TimeInterval pollInterval = 1.5;
    // The tray icon waits for the bar's first frame, at most this long (ms): a bar that never
    // shows still gets its menu in the tray.
    static constexpr TimeInterval trayIconDelay = 60;
    // The start-up's one-time work is over once the bar's first frame is on the screen and the
    // chat index is in; what it freed is handed back to the system this long after (s), when
    // the work that follows the first frame has run too.
    static constexpr TimeInterval freedMemoryDelay = 1.5;

    // `defaults` none: nothing is read or stored. `home` none: no Codex usage, no agent entries.
    // `scheduler` runs the delayed work (the refresh's coalescing, the tray icon's wait, the chat
    // window's fallbacks); none: the application's event loop (EventLoopScheduler::shared()).
    AppController(std::unique_ptr<Defaults> defaults, std::optional<std::filesystem::path> home,
                  Environment environment, Platform platform, Scheduler* scheduler = nullptr,
                  QObject* parent = nullptr);
    ~AppController() override;

    // The endpoint start() uses instead of starting one of its own (startEndpoint); before start().
    void adoptEndpoint(Endpoint endpoint);

    // Start-up, in order: the bar's window (shown, painted after the first refresh), providers,
    // the hook listener, the first refresh, the poll timer; once the bar's first frame is on the
    // screen and the chat index in, what the start-up freed is handed back to the system.
    void start();
    // Termination: the listener stops (held requests are abandoned), the poll timer ends.
    void terminate();

    void refresh();
    void scheduleRefresh();
    // Hands the delivery to its provider; a refresh is scheduled when it changed what the bar
    // shows: more of a session than its turn's running details, or anything of the session whose
    // card is open.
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

    // Replaceable for tests: the clock.
    std::function<Date()> now;
    // Replaceable for tests: hands the memory the program has freed back to the system
    // (returnFreedMemory), once, after the start-up.
    std::function<void()> returnFreedMemory;

    // The status menu from start-up on; its tray icon from the bar's first frame on.
    StatusMenu* statusMenu() const { return statusMenu_.get(); }
    StatusItem* statusItem() const { return statusItem_.get(); }
    // The global shortcut's setting, registration and recorder.
    HotKeyControl& hotKeyControl();

    // The bar's state, its control, and its panel and body from start-up on (none without a
    // widget application).
    BarStateModel& barState() { return barState_; }
    BarController& bar();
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

    // The chat window's control: the bar's ChatEntry.
    ChatWindowController& chatWindow() { return *chatWindow_; }
    // The remote machines' runtime, window and host.
    RemoteMachinesController& remoteMachines() { return *remoteMachines_; }

private:
    void createChatStore();
    void startHookListener();
    void installStatusItem();
    void installTrayIcon();
    void installHotKey();
    void applyLaunchRequests();
    // A step the start-up's end waits for is done: once both are (the bar's first frame, the
    // chat index), the freed memory is handed back a freedMemoryDelay later.
    void startupStepDone();
    void installScreenObserver();
    // Whether the event's session is the bar's selected row, whose card shows its details.
    bool isCardOf(const HookEvent& event) const;
    // Ends the application, as the tray menu's quit entry and Ctrl+Q in its windows do.
    static void quitApplication();

    std::unique_ptr<Defaults> defaults_;
    std::optional<std::filesystem::path> home_;
    Environment environment_;
    Platform platform_;
    Scheduler& scheduler_;

    Registry registry_;
    MascotModel mascot_;
    HookDiagnostics hookDiagnostics_{40};
    std::shared_ptr<HooksProvider> hooks_;
    std::shared_ptr<ClaudeUsageProvider> claudeUsage_;
    std::unique_ptr<HookListener> hookListener_;
    std::shared_ptr<EndpointRelay> endpointRelay_;
    std::unique_ptr<ChatStore> chats_;
    QTimer* poller_ = nullptr;
    std::unique_ptr<HotKeyControl> hotKeyControl_;
    // The menu outlives the item whose entries act on it.
    std::unique_ptr<StatusMenu> statusMenu_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<RemoteMachinesController> remoteMachines_;
    BarStateModel barState_;
    std::unique_ptr<BarController> bar_;
    std::unique_ptr<BarPanel> panel_;
    BarBody* body_ = nullptr;  // the panel's
    std::unique_ptr<GazeTracker> gaze_;
    std::vector<QMetaObject::Connection> screenObserver_;
    // The chat panel goes before the bar's panel it opens beside.
    std::unique_ptr<ChatWindowController> chatWindow_;
    Scheduled refreshWork_;
    Scheduled trayIconWork_;
    Scheduled freedMemoryWork_;
    bool firstFrameShown_ = false;
    bool startupOver_ = false;
    bool started_ = false;
    bool terminated_ = false;
    int refreshCount_ = 0;
};

}  // namespace pirok
