/*
 * Keeps one flag, whether the compositor selection has an owner, and signals only when a fresh
 * look differs from it. The constructor fills the flag through the application's connection;
 * listen() then opens the shared event connection and looks once more. From there on, a batch of
 * events holding a selection notice leads to check(), which asks the server for the owner instead
 * of trusting the event.
 */
#include "app/platform/CompositorWatch.h"

#include "app/platform/X11Window.h"
#include "app/platform/XEventConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

namespace pirok {

class CompositorWatch::Connection {
public:
    static std::unique_ptr<Connection> open(std::function<void()> changed) {
        if (!x11Connection()) return nullptr;  // the application does not run on X11
        auto connection = XEventConnection::shared();
        if (!connection) return nullptr;
        int event = 0, error = 0;
        if (!XFixesQueryExtension(connection->display(), &event, &error)) return nullptr;
        return std::unique_ptr<Connection>(new Connection(std::move(connection), event, std::move(changed)));
    }

    bool ownerPresent() const { return XGetSelectionOwner(connection_->display(), selection_) != None; }

private:
    Connection(std::shared_ptr<XEventConnection> connection, int eventBase, std::function<void()> changed)
        : connection_(std::move(connection)), eventBase_(eventBase), changed_(std::move(changed)) {
        Display* display = connection_->display();
        // The selection is named per screen: screen 0 gives _NET_WM_CM_S0.
        const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
        selection_ = XInternAtom(display, name.c_str(), False);
        XFixesSelectSelectionInput(display, DefaultRootWindow(display), selection_,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        // Xlib buffers requests; without the flush the server might not learn of the selection
        // input for a long time.
        XFlush(display);
        listening_ = connection_->listen([this](std::span<const XEvent> events) {
            // Once every event that came is read: whether one of them was about the selection.
            const bool heard = std::any_of(events.begin(), events.end(), [this](const XEvent& event) {
                // The server assigns extension event numbers at run time, so the type is the
                // queried base plus the offset.
                return event.type == eventBase_ + XFixesSelectionNotify;
            });
            if (heard) changed_();
        });
    }

    std::shared_ptr<XEventConnection> connection_;
    int eventBase_;
    Atom selection_ = None;
    std::function<void()> changed_;
    // Declared last, so it is destroyed before the members its callback uses.
    XEventConnection::Listening listening_;
};

CompositorWatch& CompositorWatch::shared() {
    // Kept for the program's life, and with it the connection it listens on.
    static CompositorWatch* watch = new CompositorWatch;
    return *watch;
}

CompositorWatch::CompositorWatch() : active_(compositorActive()) {}

void CompositorWatch::listen() {
    // Set even when opening fails, so a later call does not try again.
    if (std::exchange(listening_, true)) return;
    connection_ = Connection::open([this] { check(); });
    // Catches a change between construction and the selection input; without a connection the flag
    // stays as it was.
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
