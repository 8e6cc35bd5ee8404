#pragma once
// Follows the compositing manager of the default screen while the application runs: whoever
// owns the selection _NET_WM_CM_S<n> blends windows. The X server tells a connection of our own
// (XFixes selection events) when the owner changes, goes away or its client closes, so a
// compositor that starts or stops after the windows were made is heard of at once, without a
// poll. Without X11 (or without XFixes) nothing ever changes.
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

Q_SIGNALS:
    // A compositing manager started (true) or stopped (false).
    void changed(bool active);

private:
    CompositorWatch();
    void check();

    class Connection;
    std::unique_ptr<Connection> connection_;
    bool active_ = false;
};

}  // namespace pirok
