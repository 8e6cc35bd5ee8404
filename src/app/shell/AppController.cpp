#include "app/shell/AppController.h"

#include "app/chat/ChatStore.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/widgets/EventLoopScheduler.h"
#include "app/shell/DisplayOpening.h"
#include "app/shell/HotKey.h"
#include "app/base/L10n.h"
#include "app/remote/RemoteMachinesModel.h"
#include "app/remote/RemoteTunnels.h"
#include "app/mascot/GazeTracker.h"
#include "app/remote/RemoteMachinesWindow.h"
#include "app/platform/SleepWatcher.h"
#include "app/platform/LinuxPlatform.h"
#include "app/platform/ProcessEnvironment.h"
#include "app/platform/SystemLog.h"
#include "app/bar/BarBody.h"
#include "app/bar/BarFonts.h"
#include "app/platform/Trash.h"
#include "app/bar/BarPanel.h"
#include "core/providers/CodexUsageProvider.h"
#include "core/shell/LaunchSettings.h"
#include "core/providers/SessionsProvider.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace pirok {

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end the event loop, so that termination runs as for a quit.
void quitOnSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] auto ignored = ::read(signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}

}  // namespace

// Hands the endpoint's deliveries and abandonments to its controller, on the main thread; the
// deliveries that arrive before a controller adopts the endpoint wait for it, in order.
struct EndpointRelay {
    QPointer<AppController> controller;
    bool adopted = false;
    std::vector<LocalAPI::Delivery> waiting;

    void deliver(const LocalAPI::Delivery& delivery) {
        if (!adopted) {
            waiting.push_back(delivery);
        } else if (controller) {
            controller->handleDelivery(delivery);
        }
    }
    void adopt(AppController* owner) {
        controller = owner;
        adopted = true;
        for (const auto& delivery : std::exchange(waiting, {})) deliver(delivery);
    }
};

AppController::AppController(std::unique_ptr<Defaults> defaults, std::optional<std::filesystem::path> home,
                             Environment environment, Platform platform, QObject* parent)
    : QObject(parent),
      defaults_(std::move(defaults)),
      home_(std::move(home)),
      environment_(std::move(environment)),
      platform_(std::move(platform)),
      hooks_(std::make_shared<HooksProvider>(platform_)) {
    now = [this] { return platform_.now(); };
    schedule = [this](TimeInterval delay, std::function<void()> work) {
        QTimer::singleShot(static_cast<int>(delay * 1000), this, std::move(work));
    };
    QPointer<AppController> self(this);
    bar_ = std::make_unique<BarController>(barState_, mascot_, registry_, EventLoopScheduler::shared(),
                                           [self] { return self ? self->now() : Platform::systemNow(); });
    bar_->chat = this;
    connect(&chatModel_, &ChatModel::attachmentsChanged, this, &AppController::attachmentsChanged);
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

int AppController::launch(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const Environment environment = processEnvironment();
    DisplayOpening display(environment);
    if (const auto& problem = display.problem()) {
        std::fprintf(stderr, "%s\n", DisplayOpening::failureLine(*problem).c_str());
        return 1;
    }
    // The fonts' configuration loads while the endpoint and the application object are made;
    // the bar's first picture needs it.
    BarFonts::prepare();
    // The endpoint first: it answers (health, hook posts kept for later) while the display,
    // the styles and the bar are made.
    auto endpoint = startEndpoint(environment);
    std::vector<std::string> arguments = DisplayOpening::applicationArguments(environment, {argv, argv + argc});
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int count = static_cast<int>(arguments.size());
    QApplication app(count, pointers.data());
    // Qt's connection is up: the one that checked the display may go.
    display.release();
    BarFonts::prepareFamilies();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Pirok");
    QApplication::setOrganizationName("Pirok");
    quitOnSignals(app);
    const auto home = LaunchSettings::resolvedHome(environment, currentUser(environment));
    AppController controller(Defaults::standard(), home, environment, watchingLinuxPlatform());
    controller.adoptEndpoint(std::move(endpoint));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&controller] { controller.terminate(); });
    controller.start();
    QApplication::exec();
    controller.terminate();
    return 0;
}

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
    // The providers, in the order the registry merges them; the chats come last, and the
    // session files of their own claude runs are left out.
    const auto user = currentUser(environment_);
    QPointer<AppController> self(this);
    registry_.registerProvider(std::make_shared<SessionsProvider>(
        LaunchSettings::sessionsDirectory(environment_, user), platform_, [self] {
            return self && self->chats_ ? self->chats_->provider().sessionIDs() : std::set<std::string>();
        }));
    registry_.registerProvider(hooks_);
    registry_.registerProvider(claudeUsage_);
    if (home_) registry_.registerProvider(std::make_shared<CodexUsageProvider>(*home_));
    registry_.registerProvider(chats_->sharedProvider());

    startHookListener();
    startRemoteTunnels(std::nullopt, sshPath(environment_), RemoteTunnel::defaultConfirmAfter);
    installStatusItem();
    installHotKey();

    // The tray icon once the bar is on the screen (or after a while, should it never show).
    if (panel_) {
        QPointer<AppController> tray(this);
        const auto install = [tray] {
            if (tray) tray->installTrayIcon();
        };
        panel_->afterFirstFrame(install);
        QTimer::singleShot(trayIconDelay, this, install);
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
        gaze_ = std::make_unique<GazeTracker>(
            mascot_, GazeTracker::panelAnchor(panel_.get(), [panel] { return panel ? panel->edge() : BarEdge::right; }));
        // The gaze follows the pointer from the bar's first frame on: opening its watch of the
        // pointer takes longer than the rest of the start-up, and the first picture needs none.
        QPointer<AppController> gaze(this);
        panel_->afterFirstFrame([gaze] {
            if (gaze && gaze->gaze_ && !gaze->terminated_) gaze->gaze_->start();
        });
        installScreenObserver();
    }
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
        if (isChatOpen_) hideChat();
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
    options.defaultMode = [self] {
        if (!self) return PermissionMode::auto_;
        const auto* defaults = self->defaults_.get();
        return LaunchSettings::defaultMode(
            self->environment_, defaults != nullptr,
            defaults ? defaults->string(LaunchSettings::permissionModeKey) : std::nullopt, self->modeUnstored_);
    };
    options.onChange = [self] {
        if (self) self->scheduleRefresh();
    };
    chats_ = std::make_unique<ChatStore>(std::move(options));
}

AppController::Endpoint AppController::startEndpoint(const Environment& environment) {
    const auto choice = HookListener::resolvePort(environment);
    if (choice.rejectedOverride) {
        systemLog("Pirok: PIROK_PORT=" + *choice.rejectedOverride + " ignored, not a usable port number");
    }
    auto relay = std::make_shared<EndpointRelay>();
    auto listener = std::make_unique<HookListener>(
        choice.port, LocalAPI::Origin::local,
        [](const HookListener::Status& status) {
            if (std::holds_alternative<HookListener::Status::Unavailable>(status.value)) {
                systemLog("Pirok: hook endpoint " + status.text());
            }
        },
        [relay](const std::string& request) {
            if (relay->controller && relay->controller->chats_) relay->controller->chats_->permissionAbandoned(request);
        },
        [relay](const LocalAPI::Delivery& delivery) { relay->deliver(delivery); });
    listener->start();
    return {std::move(listener), std::move(relay)};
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
            self->hideChat();  // the chat gives way to the recorder
            self->hotKeyControl_->recordHotKey(self->panel_.get(), self->barState_.state().edge(), L10n::language());
        });
    };
    statusMenu_->remoteMachines = [self] {
        std::vector<StatusMenu::RemoteLine> lines;
        if (!self || !self->remote_) return lines;
        for (auto& machine : self->remote_->machines()) {
            auto state = self->remote_->state(machine.id);
            lines.push_back({std::move(machine), std::move(state)});
        }
        return lines;
    };
    // The window opens after the menu has closed, since it takes the keyboard.
    statusMenu_->openRemoteMachines = [self] {
        QTimer::singleShot(0, self, [self] {
            if (self) self->openRemoteMachines();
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
                if (self) self->handOff();
            },
            [self] {
                if (self) self->handBack();
            }};
    }
}

void AppController::installTrayIcon() {
    if (statusItem_ || !statusMenu_) return;
    // Asking for the tray may mean finding the session bus, even starting one.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        systemLog("Pirok: no system tray is running; the menu appears when one starts");
    }
    QPointer<AppController> self(this);
    statusItem_ = std::make_unique<StatusItem>([self] {
        return self && self->statusMenu_ ? self->statusMenu_->fill(true, L10n::language()) : MenuModel{};
    });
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
        if (self) self->toggleChat();
    };
    hotKeyControl_->setHotKey(std::move(hotKey));
    hotKeyControl_->applyHotKey();
}

void AppController::quitApplication() { QCoreApplication::quit(); }

void AppController::terminate() {
    terminated_ = true;
    hotKeyControl_->unregister();
    if (hookListener_) hookListener_->stop();
    stopRemoteTunnels();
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
    ++refreshCount_;
    const Registry::Snapshot snapshot(registry_.signals());
    if (mascot_.phase() != snapshot.aggregate) {
        systemLog("Pirok: aggregate " + std::string(rawValue(mascot_.phase())) + " \u2192 " +
                std::string(rawValue(snapshot.aggregate)));
        mascot_.setPhase(snapshot.aggregate);
    }
    mascot_.setHasLive(snapshot.hasLive);
    bar_->update(snapshot, now());
    if (isChatOpen_) syncChat();
    reloadRemoteWindow();
}

void AppController::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QPointer<AppController> self(this);
    schedule(refreshCoalescing, [self] {
        if (!self) return;
        self->refreshPending_ = false;
        self->refresh();
    });
}

void AppController::handleDelivery(const LocalAPI::Delivery& delivery) {
    std::visit(
        [this](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, LocalAPI::Delivery::Hook>) {
                hookDiagnostics_.record(d.event, now());
                hooks_->handle(d.event);
                scheduleRefresh();
            } else if constexpr (std::is_same_v<T, LocalAPI::Delivery::Usage>) {
                claudeUsage_->handle(d.report);
                scheduleRefresh();
            } else if (chats_) {
                chats_->permissionAsked(d.request);
            } else if (hookListener_) {
                hookListener_->answer(d.request.id, LocalAPI::unknownToken());
            }
        },
        delivery.value);
}

}  // namespace pirok
