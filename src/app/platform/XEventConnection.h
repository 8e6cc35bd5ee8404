#pragma once
// The program's own Xlib connection to the X server of $DISPLAY, for events that Qt's connection
// does not hand out: the gaze's XInput2 raw motion and the compositor watch's XFixes selection
// events. One connection serves both: opened by the first that asks, closed once the last has
// let it go, read through one socket notifier. Each time events arrive, every one of them is
// read and the lot is handed to each listener. Main thread only.
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <span>

struct _XDisplay;
union _XEvent;

namespace pirok {

class XEventConnection {
public:
    // Called with every event read at one time.
    using Listener = std::function<void(std::span<const _XEvent> events)>;

    // The open connection, opened if none is; null without an X server to open it to.
    static std::shared_ptr<XEventConnection> shared();
    ~XEventConnection();
    XEventConnection(const XEventConnection&) = delete;
    XEventConnection& operator=(const XEventConnection&) = delete;

    _XDisplay* display() const { return display_; }

    // A listener, until the handle goes (it must go before the connection).
    class Listening {
    public:
        Listening() = default;
        ~Listening();
        Listening(Listening&& other) noexcept;
        Listening& operator=(Listening&& other) noexcept;

    private:
        friend class XEventConnection;
        Listening(XEventConnection* connection, int id) : connection_(connection), id_(id) {}
        XEventConnection* connection_ = nullptr;
        int id_ = 0;
    };
    [[nodiscard]] Listening listen(Listener listener);

    // Reads every event that has arrived (and any that reading them brought in) and hands them
    // to the listeners.
    void drain();
    // Sends what was asked on the connection. Sending (as any request) may read events that had
    // arrived, which the socket then no longer tells of: they are handed out at once.
    void flush();

private:
    explicit XEventConnection(_XDisplay* display);
    void forget(int id);

    _XDisplay* display_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextID_ = 1;
};

}  // namespace pirok
