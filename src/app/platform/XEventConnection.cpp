/*
 * Hands one shared Xlib display's events out in batches. Socket activity and flush() both lead to
 * drain(), which empties Xlib's queue and passes the batch to the listeners. Each listener is
 * known by an id, held by a Listening handle that takes it off the list when destroyed.
 */
#include "app/platform/XEventConnection.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace pirok {

std::shared_ptr<XEventConnection> XEventConnection::shared() {
    // Weak, so that this static does not itself keep the connection open: once the last user lets
    // go, lock() gives null and the next call opens a new one.
    static std::weak_ptr<XEventConnection> open;
    if (auto connection = open.lock()) return connection;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    Display* display = XOpenDisplay(name);
    if (!display) return nullptr;
    std::shared_ptr<XEventConnection> connection(new XEventConnection(display));
    open = connection;
    return connection;
}

XEventConnection::XEventConnection(Display* display) : display_(display) {
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
}

XEventConnection::~XEventConnection() {
    // The notifier watches the display's socket, so it goes before XCloseDisplay closes that
    // descriptor.
    notifier_.reset();
    XCloseDisplay(display_);
}

void XEventConnection::drain() {
    std::vector<XEvent> events;
    // A listener's request may read further events into Xlib's queue, where the socket no
    // longer tells of them: they are read in the same turn.
    do {
        events.clear();
        // XNextEvent blocks on an empty queue, so it is called only while XPending counts an
        // event.
        while (XPending(display_) > 0) {
            XEvent& event = events.emplace_back();
            XNextEvent(display_, &event);
        }
        if (events.empty()) return;
        // A listener may go while another runs: the list is walked by id.
        std::vector<int> ids;
        // A listener added during this round is not among these ids and gets its first events with
        // the next batch.
        for (const auto& [id, listener] : listeners_) ids.push_back(id);
        for (const int id : ids) {
            const auto found = std::find_if(listeners_.begin(), listeners_.end(),
                                            [id](const auto& entry) { return entry.first == id; });
            if (found == listeners_.end()) continue;
            // Copied because the listener may drop its own handle, or add another listener, which
            // would destroy or move the stored function while it runs.
            const Listener listener = found->second;
            listener(events);
        }
    } while (XEventsQueued(display_, QueuedAlready) > 0);
}

void XEventConnection::flush() {
    XFlush(display_);
    if (XEventsQueued(display_, QueuedAlready) > 0) drain();
}

XEventConnection::Listening XEventConnection::listen(Listener listener) {
    const int id = nextID_++;
    listeners_.emplace_back(id, std::move(listener));
    return Listening(this, id);
}

void XEventConnection::forget(int id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

XEventConnection::Listening::~Listening() {
    if (connection_) connection_->forget(id_);
}

// The moved-from handle is left with a null connection, so its destructor forgets nothing.
XEventConnection::Listening::Listening(Listening&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), id_(other.id_) {}

XEventConnection::Listening& XEventConnection::Listening::operator=(Listening&& other) noexcept {
    if (this != &other) {
        if (connection_) connection_->forget(id_);
        connection_ = std::exchange(other.connection_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

}  // namespace pirok
