#pragma once
// Follows the compositing manager of the default screen while the application runs: whoever
// owns the selection _NET_WM_CM_S<n> blends windows. The X server tells the program's own connection
// (XFixes selection events, on app/platform/XEventConnection) when the owner changes, goes away or its client closes, so a
// compositor that starts or stops after the windows were made is heard of at once, without a
// poll. Without X11 (or without XFixes) nothing ever changes.
//
// Made, the watch asks the application's connection whether a compositor runs; its own
// connection is opened by listen(), which tells at once of a change since. The bar's panel
// listens once its first frame is on the screen, so that opening a connection does not hold the
// bar's first picture back; the chat panel listens when it is made.
#include <QObject>

#include <memory>

namespace pirok {

class CompositorWatch : public QObject {
    Q_OBJECT
public:
    // The application's one watch, made on first use (main thread).
    static CompositorWatch& shared();
    ~CompositorWatch() override;

    // Whether a compositing manager runs now.
    bool isActive() const { return active_; }
    // Opens the watch's own connection, once, and tells a change since the watch was made.
    void listen();

Q_SIGNALS:
    // A compositing manager started (true) or stopped (false).
    void changed(bool active);

private:
    CompositorWatch();
    void check();

    class Connection;
    std::unique_ptr<Connection> connection_;
    bool listening_ = false;
    bool active_ = false;
};

}  // namespace pirok
