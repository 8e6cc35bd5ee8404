#include "app/platform/CompositorWatch.h"

#include "app/platform/X11Window.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

namespace pirok {

class CompositorWatch::Connection {
public:
    static std::unique_ptr<Connection> open(std::function<void()> changed) {
        if (!x11Connection()) return nullptr;  // the application does not run on X11
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return nullptr;
        Display* display = XOpenDisplay(name);
        if (!display) return nullptr;
        int event = 0, error = 0;
        if (!XFixesQueryExtension(display, &event, &error)) {
            XCloseDisplay(display);
            return nullptr;
        }
        return std::unique_ptr<Connection>(new Connection(display, event, std::move(changed)));
    }

    ~Connection() {
        notifier_.reset();
        XCloseDisplay(display_);
    }

    bool ownerPresent() const { return XGetSelectionOwner(display_, selection_) != None; }

private:
    Connection(Display* display, int eventBase, std::function<void()> changed)
        : display_(display), eventBase_(eventBase), changed_(std::move(changed)) {
        const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
        selection_ = XInternAtom(display_, name.c_str(), False);
        XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), selection_,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        XFlush(display_);
        notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            if (drain()) changed_();
        });
    }

    // Reads every event that has arrived; whether one of them was about the selection.
    bool drain() {
        bool heard = false;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == eventBase_ + XFixesSelectionNotify) heard = true;
        }
        return heard;
    }

    Display* display_;
    int eventBase_;
    Atom selection_ = None;
    std::function<void()> changed_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

CompositorWatch& CompositorWatch::shared() {
    // Kept for the program's life: its connection is its own, not the application's.
    static CompositorWatch* watch = new CompositorWatch;
    return *watch;
}

CompositorWatch::CompositorWatch() : active_(compositorActive()) {}

void CompositorWatch::listen() {
    if (std::exchange(listening_, true)) return;
    connection_ = Connection::open([this] { check(); });
    if (connection_) check();
}

CompositorWatch::~CompositorWatch() = default;

void CompositorWatch::check() {
    const bool now = connection_ && connection_->ownerPresent();
    if (now == active_) return;
    active_ = now;
    Q_EMIT changed(active_);
}

}  // namespace pirok
