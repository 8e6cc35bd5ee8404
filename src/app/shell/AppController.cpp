#include "app/shell/AppController.h"

#include "app/bar/BarBody.h"
#include "app/bar/BarController.h"
#include "app/bar/BarFonts.h"
#include "app/bar/BarPanel.h"
#include "app/base/L10n.h"
#include "app/chat/ChatStore.h"
#include "app/endpoint/HookListener.h"
#include "app/mascot/GazeTracker.h"
#include "app/platform/FreedMemory.h"
#include "app/platform/ProcessEnvironment.h"
#include "app/platform/SystemLog.h"
#include "app/platform/Trash.h"
#include "app/remote/RemoteTunnels.h"
#include "app/shell/ChatWindowController.h"
#include "app/shell/Defaults.h"
#include "app/shell/Endpoint.h"
#include "app/shell/HotKey.h"
#include "app/shell/HotKeyControl.h"
#include "app/shell/RemoteMachinesController.h"
#include "app/shell/StatusItem.h"
#include "app/shell/StatusMenu.h"
#include "app/widgets/EventLoopScheduler.h"
#include "core/bar/BarGeometry.h"
#include "core/providers/ClaudeUsageProvider.h"
#include "core/providers/CodexUsageProvider.h"
#include "core/providers/DeliveryDispatch.h"
#include "core/providers/HooksProvider.h"
#include "core/providers/SessionsProvider.h"
#include "core/shell/LaunchSettings.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <utility>
#include <vector>

namespace pirok {

const TimeInterval AppController::refreshCoalescing = BarGeometry::refreshCoalescing;

AppController::AppController(std::unique_ptr<Defaults> defaults, std::optional<std::filesystem::path> home,
                             Environment environment, Platform platform, Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      defaults_(std::move(defaults)),
      home_(std::move(home)),
      environment_(std::move(environment)),
      platform_(std::move(platform)),
      scheduler_(scheduler ? *scheduler : EventLoopScheduler::shared()),
      hooks_(std::make_shared<HooksProvider>(platform_)) {
    now = [this] { return platform_.now(); };
    returnFreedMemory = [] { pirok::returnFreedMemory(); };
    QPointer<AppController> self(this);
    bar_ = std::make_unique<BarController>(barState_, mascot_, registry_, EventLoopScheduler::shared(),
                                           [self] { return self ? self->now() : Platform::systemNow(); });
    chatWindow_ = std::make_unique<ChatWindowController>(
        *bar_, defaults_.get(), home_, environment_, [self] { return self ? self->now() : Platform::systemNow(); },
        scheduler_, &AppController::quitApplication);
    bar_->chat = chatWindow_.get();
    remoteMachines_ = std::make_unique<RemoteMachinesController>(
        registry_, defaults_.get(), environment_, platform_,
        [self] { return self ? self->now() : Platform::systemNow(); },
        [self] {
            if (self) self->scheduleRefresh();
        },
        [self] {
            if (self && self->bar_) self->bar_->closeFromAction();
        },
        &AppController::quitApplication);
    bar_->refresh = [self] {
        if (self) self->refresh();
    };
    bar_->gazeFollows = [self](Point p) {
        if (self && self->gaze_) self->gaze_->update(QPointF(p.x, p.y));
    };
    bar_->makeMenu = [self] {
        auto menu = std::make_unique<QMenu>();
        if (self && self->statusMenu_) buildMenu(*menu, self->statusMenu_->fill(false, L10n::language()));
        return menu;
    };
    bar_->catalog = &L10n::catalog();
    bar_->language = L10n::language();
    claudeUsage_ = std::make_shared<ClaudeUsageProvider>([self] { return self ? self->now() : Platform::systemNow(); });
    // The shortcut's setting is there from the start; its registration comes at start-up.
    hotKeyControl_ = std::make_unique<HotKeyControl>(defaults_.get(), nullptr);
}

AppController::~AppController() { terminate(); }

HotKeyControl& AppController::hotKeyControl() { return *hotKeyControl_; }

BarController& AppController::bar() { return *bar_; }

void AppController::start() {
    if (started_) return;
    started_ = true;

    // The bar on its edge first (the environment's, else the stored one, else the right): the
    // window manager maps its window while the rest is set up. Its first picture comes after the
    // first refresh below.
    const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (widgets) {
        const BarEdge edge =
            LaunchSettings::forcedEdge(environment_).value_or(storedEdge(defaults_.get()).value_or(BarEdge::right));
        installPanel(edge)->orderFront();
    }

    createChatStore();
    chatWindow_->setStore(chats_.get());
    // The providers, in the order the registry merges them; the chats come last, and the
    // session files of their own claude runs are left out.
    const auto user = currentUser(environment_);
    QPointer<AppController> self(this);
    registry_.registerProvider(std::make_shared<SessionsProvider>(
        LaunchSettings::sessionsDirectory(environment_, user), platform_,
        [self] { return self && self->chats_ ? self->chats_->provider().sessionIDs() : std::set<std::string>(); }));
    registry_.registerProvider(hooks_);
    registry_.registerProvider(claudeUsage_);
    if (home_) registry_.registerProvider(std::make_shared<CodexUsageProvider>(*home_));
    registry_.registerProvider(chats_->sharedProvider());

    startHookListener();
    remoteMachines_->startRemoteTunnels(std::nullopt, LaunchSettings::sshPath(environment_),
                                        RemoteTunnel::defaultConfirmAfter);
    installStatusItem();
    installHotKey();

    // The tray icon once the bar is on the screen (or after a while, should it never show).
    if (panel_) {
        QPointer<AppController> tray(this);
        const auto install = [tray] {
            if (tray) tray->installTrayIcon();
        };
        panel_->afterFirstFrame(install);
        trayIconWork_ = scheduler_.after(trayIconDelay, install);
        panel_->afterFirstFrame([self] {
            if (!self) return;
            self->firstFrameShown_ = true;
            self->startupStepDone();
        });
    } else {
        installTrayIcon();
    }

    mascot_.setOverride(LaunchSettings::forcedPhase(environment_));
    refresh();
    applyLaunchRequests();

    poller_ = new QTimer(this);
    poller_->setInterval(static_cast<int>(pollInterval * 1000));
    connect(poller_, &QTimer::timeout, this, &AppController::refresh);
    poller_->start();

    if (widgets && panel_) {
        QPointer<BarPanel> panel(panel_.get());
        gaze_ = std::make_unique<GazeTracker>(mascot_, GazeTracker::panelAnchor(panel_.get(), [panel] {
                                                  return panel ? panel->edge() : BarEdge::right;
                                              }));
        // The gaze follows the pointer from the bar's first frame on: opening its watch of the
        // pointer takes longer than the rest of the start-up, and the first picture needs none.
        QPointer<AppController> gaze(this);
        panel_->afterFirstFrame([gaze] {
            if (gaze && gaze->gaze_ && !gaze->terminated_) gaze->gaze_->start();
        });
        installScreenObserver();
    }
}

void AppController::startupStepDone() {
    if (startupOver_ || terminated_) return;
    if (panel_ && !firstFrameShown_) return;
    if (chats_ && !chats_->indexLoaded()) return;
    startupOver_ = true;
    QPointer<AppController> self(this);
    freedMemoryWork_ = scheduler_.after(freedMemoryDelay, [self] {
        if (!self) return;
        self->freedMemoryWork_.release();
        if (self->returnFreedMemory) self->returnFreedMemory();
    });
}

// PIROK_SCROLL opens the bar at that offset; PIROK_SELECT selects a row (the first, or an entity's).
void AppController::applyLaunchRequests() {
    if (const auto offset = LaunchSettings::forcedScroll(environment_)) {
        bar_->hover().force(true);
        if (!barState_.state().isOpen()) bar_->openBar();
        bar_->setScroll(*offset);
    }
    if (const auto selection = LaunchSettings::forcedSelection(environment_)) {
        std::optional<std::string> entity;
        if (const auto* named = std::get_if<LaunchSettings::ForcedSelection::Entity>(&selection->value)) {
            entity = named->entity;
        } else if (!bar_->rows().rows().empty()) {
            entity = bar_->rows().rows().front().entity;
        }
        if (entity) bar_->select(*entity);
    }
}

// When the screens change, the chat panel goes and the bar is placed again on its edge.
void AppController::installScreenObserver() {
    auto changed = [this] {
        if (chatWindow_->isChatOpen()) chatWindow_->hideChat();
        if (panel_) panel_->reposition(nullptr);
    };
    auto watch = [this, changed](QScreen* screen) {
        screenObserver_.push_back(connect(screen, &QScreen::availableGeometryChanged, this, changed));
        screenObserver_.push_back(connect(screen, &QScreen::geometryChanged, this, changed));
    };
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    screenObserver_.push_back(connect(app, &QGuiApplication::screenAdded, this, [changed, watch](QScreen* screen) {
        watch(screen);
        changed();
    }));
    screenObserver_.push_back(connect(app, &QGuiApplication::screenRemoved, this, changed));
    screenObserver_.push_back(connect(app, &QGuiApplication::primaryScreenChanged, this, changed));
}

void AppController::createChatStore() {
    QPointer<AppController> self(this);
    ChatStore::Options options;
    options.root = LaunchSettings::chatRoot(home_, environment_, currentUser(environment_));
    options.platform = platform_;
    options.locator = std::make_unique<ClaudeLocator>(environment_);
    options.now = [self] { return self ? self->now() : Platform::systemNow(); };
    options.environment = environment_;
    options.defaultMode = [self] { return self ? self->chatWindow_->defaultMode() : PermissionMode::auto_; };
    options.onChange = [self] {
        if (self) self->scheduleRefresh();
    };
    chats_ = std::make_unique<ChatStore>(std::move(options));
}

void AppController::adoptEndpoint(Endpoint endpoint) {
    if (started_) return;
    hookListener_ = std::move(endpoint.listener);
    endpointRelay_ = std::move(endpoint.relay);
}

void AppController::startHookListener() {
    if (!hookListener_) {
        auto endpoint = startEndpoint(environment_);
        hookListener_ = std::move(endpoint.listener);
        endpointRelay_ = std::move(endpoint.relay);
    }
    endpointRelay_->adopt(this);
    if (chats_) chats_->setPermissions(hookListener_.get());
}

void AppController::installStatusItem() {
    statusMenu_ = std::make_unique<StatusMenu>(
        home_, defaults_.get(), hotKeyControl_.get(), &mascot_,
        // A change of the agents' files closes the bar.
        [self = QPointer<AppController>(this)] {
            if (self) self->bar_->closeFromAction();
        },
        &AppController::quitApplication);
    QPointer<AppController> self(this);
    statusMenu_->barEdge = [self] { return self ? self->barState_.state().edge() : BarEdge::right; };
    statusMenu_->chooseEdge = [self](BarEdge edge) {
        if (self) self->chooseEdge(edge);
    };
    // The recorder opens beside the bar, after the menu has closed, since it takes the keyboard.
    statusMenu_->recordHotKey = [self] {
        QTimer::singleShot(0, self, [self] {
            if (!self) return;
            self->chatWindow_->hideChat();  // the chat gives way to the recorder
            self->hotKeyControl_->recordHotKey(self->panel_.get(), self->barState_.state().edge(), L10n::language());
        });
    };
    statusMenu_->remoteMachines = [self] {
        std::vector<StatusMenu::RemoteLine> lines;
        RemoteTunnels* remote = self ? self->remoteMachines_->remote() : nullptr;
        if (!remote) return lines;
        for (auto& machine : remote->machines()) {
            auto state = remote->state(machine.id);
            lines.push_back({std::move(machine), std::move(state)});
        }
        return lines;
    };
    // The window opens after the menu has closed, since it takes the keyboard.
    statusMenu_->openRemoteMachines = [self] {
        QTimer::singleShot(0, self, [self] {
            if (self) self->remoteMachines_->openRemoteMachines();
        });
    };
    if (chats_) {
        // The memory folder that claude keeps for workspace chats.
        statusMenu_->memory = StatusMenu::Memory{
            [self]() -> std::optional<std::filesystem::path> {
                return self && self->chats_ ? self->chats_->clearableMemory() : std::nullopt;
            },
            [self] {
                if (self && self->chats_) desktop::revealInFileViewer(self->chats_->workspaceBase() / "memory");
            },
            [self] {
                if (self && self->chats_) self->chats_->clearMemory();
            },
            // The chat panel makes way for the confirmation as it does for its own dialogs.
            [self] {
                if (self) self->chatWindow_->handOff();
            },
            [self] {
                if (self) self->chatWindow_->handBack();
            }};
    }
}

void AppController::installTrayIcon() {
    trayIconWork_.cancel();
    if (statusItem_ || !statusMenu_) return;
    // Asking for the tray may mean finding the session bus, even starting one.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        systemLog("Pirok: no system tray is running; the menu appears when one starts");
    }
    QPointer<AppController> self(this);
    statusItem_ = std::make_unique<StatusItem>(
        [self] { return self && self->statusMenu_ ? self->statusMenu_->fill(true, L10n::language()) : MenuModel{}; });
    // A click on the icon that closes the shortcut recorder opens the menu as well.
    hotKeyControl_->clickedOutsideRecorder = [self](const QPoint& at) {
        if (self && self->statusItem_) self->statusItem_->clickedAt(at);
    };
}

BarPanel* AppController::installPanel(BarEdge edge) {
    barState_.state().installEdge(edge);
    bar_->measure = BarFonts::shared().measure();
    // The closed bar's first picture does not need the open width: it is measured after it.
    bar_->measureOpenWidthLater();
    auto* body = new BarBody(*bar_, mascot_, EventLoopScheduler::shared());
    QPointer<BarController> bar(bar_.get());
    body->onCardFrame = [bar](std::optional<Rect> frame) {
        if (bar) bar->cardFrameChanged(frame);
    };
    body->onGoButtonFrame = [bar](std::optional<Rect> frame) {
        if (bar) bar->goButtonFrameChanged(frame);
    };
    panel_ = std::make_unique<BarPanel>(edge, BarGeometry::envelopeSize, BarGeometry::envelopeSize,
                                        BarGeometry::anchorLength, BarGeometry::shadowGutter, body);
    body_ = body;
    panel_->afterFirstFrame([bar] {
        if (bar) bar->measureOpenWidth();
    });
    BarHostingView* hosting = panel_->hosting();
    connect(body, &BarBody::regionChanged, hosting, &BarHostingView::setDrawnRegion);
    hosting->setDrawnRegion(body->region());
    bar_->installPanel(*panel_, edge);
    chatWindow_->setBarPanel(panel_.get());
    return panel_.get();
}

void AppController::chooseEdge(BarEdge edge) {
    if (defaults_) defaults_->set("bar.edge", std::string(rawValue(edge)));
    bar_->dock(edge);
}

void AppController::installHotKey() {
    auto hotKey = std::make_unique<HotKey>();
    QPointer<AppController> self(this);
    hotKey->onPress = [self] {
        if (self) self->chatWindow_->toggleChat();
    };
    hotKeyControl_->setHotKey(std::move(hotKey));
    hotKeyControl_->applyHotKey();
}

void AppController::quitApplication() { QCoreApplication::quit(); }

void AppController::terminate() {
    terminated_ = true;
    refreshWork_.cancel();
    trayIconWork_.cancel();
    freedMemoryWork_.cancel();
    hotKeyControl_->unregister();
    if (hookListener_) hookListener_->stop();
    remoteMachines_->stopRemoteTunnels();
    if (chats_) chats_->stopAll();
    if (poller_) {
        poller_->stop();
        delete poller_;
        poller_ = nullptr;
    }
    if (gaze_) gaze_->stop();
    for (const auto& connection : screenObserver_) disconnect(connection);
    screenObserver_.clear();
}

void AppController::refresh() {
    // Until the chat index is in, the bar would show the chats' own claude sessions as others:
    // it waits for the index, whose arrival asks for a refresh.
    if (chats_ && !chats_->indexLoaded()) return;
    if (!startupOver_) startupStepDone();
    ++refreshCount_;
    const Registry::Snapshot snapshot(registry_.signals());
    if (mascot_.phase() != snapshot.aggregate) {
        systemLog("Pirok: aggregate " + std::string(rawValue(mascot_.phase())) + " \u2192 " +
                  std::string(rawValue(snapshot.aggregate)));
        mascot_.setPhase(snapshot.aggregate);
    }
    mascot_.setHasLive(snapshot.hasLive);
    bar_->update(snapshot, now());
    if (chatWindow_->isChatOpen()) chatWindow_->syncChat();
    remoteMachines_->reloadRemoteWindow();
}

void AppController::scheduleRefresh() {
    if (refreshWork_.isActive()) return;
    QPointer<AppController> self(this);
    refreshWork_ = scheduler_.after(refreshCoalescing, [self] {
        if (!self) return;
        self->refreshWork_.release();
        self->refresh();
    });
}

void AppController::handleDelivery(const LocalAPI::Delivery& delivery) {
    const auto* hook = std::get_if<LocalAPI::Delivery::Hook>(&delivery.value);
    if (hook) hookDiagnostics_.record(hook->event, now());
    const Handed handed = handToProviders(delivery, *hooks_, *claudeUsage_);
    if (handed.permission) {
        if (chats_) {
            chats_->permissionAsked(handed.permission->request);
        } else if (hookListener_) {
            hookListener_->answer(handed.permission->request.id, LocalAPI::unknownToken());
        }
        return;
    }
    // A post that changed only its turn's running details shows on its row's card alone; the
    // rows and the mascot take it at the next poll.
    if (handed.shown || (hook && isCardOf(hook->event))) scheduleRefresh();
}

bool AppController::isCardOf(const HookEvent& event) const {
    const auto& selected = barState_.state().selected();
    return selected && event.sessionID && *selected == *event.sessionID;
}

}  // namespace pirok
