#pragma once
// The machines window: an ordinary top-level window (not a tool window) over the machines
// window's model. RemoteMachinesWindow makes it on first use, centres it only then, brings it
// forward, and gives the focus back to the window the user came from when it closes while it is
// still the active one. RemoteWindow turns Escape into one cancel action (a pending removal goes
// first, then the window) and answers Ctrl+W and the editing keys itself. Closing only hides it;
// the next show() brings back the same window with its frame and contents. Main thread only.
#include "app/platform/FocusHandOff.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace pirok {

class RemoteMachinesModel;
class RemoteMachinesView;

class RemoteWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 680;
    static constexpr int contentHeight = 500;
    static constexpr int minimumWidth = 600;
    static constexpr int minimumHeight = 420;
    // The Caps Lock bit of the X key state.
    static constexpr quint32 lockMask = 0x2;

    explicit RemoteWindow(QWidget* parent = nullptr);

    // What Escape does; nothing until the owner sets it.
    std::function<void()> onCancel = [] {};
    // Runs whenever the window closes, whatever closed it.
    std::function<void()> onClose = [] {};

    // Handles a key press as the window does before the focused widget sees it; whether it was
    // handled. The window's own event filter calls it.
    bool handleKey(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool sendToFocus(int key, bool shift);
    QPointer<QWindow> watched_;
};

class RemoteMachinesWindow : public QObject {
    Q_OBJECT
public:
    using Frontmost = std::function<std::optional<FrontWindow>()>;
    using Restore = std::function<void(const FrontWindow&)>;

    // `frontmost` and `restore` default to the X11 hand-off; `activate` brings this application
    // forward before the window is made active.
    RemoteMachinesWindow(RemoteMachinesModel& model, std::function<void()> activate, Frontmost frontmost = {},
                         Restore restore = {}, QObject* parent = nullptr);
    ~RemoteMachinesWindow() override;

    void show();
    // Whether the window exists and is on screen.
    bool isVisible() const;

    RemoteMachinesModel& model() { return model_; }
    // None before the first show().
    RemoteWindow* window() const { return window_; }
    RemoteMachinesView* view() const { return view_; }
    const std::optional<FrontWindow>& previous() const { return previous_; }

private:
    RemoteWindow* makeWindow();
    void windowWillClose();

    RemoteMachinesModel& model_;
    std::function<void()> activate_;
    Frontmost frontmost_;
    Restore restore_;
    QPointer<RemoteWindow> window_;
    RemoteMachinesView* view_ = nullptr;
    std::optional<FrontWindow> previous_;
};

}  // namespace pirok
