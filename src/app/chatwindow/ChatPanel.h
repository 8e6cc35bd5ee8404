#pragma once
// The chat's window: a frameless 354 × 468 panel beside the bar, above ordinary windows and on
// every desktop, kept out of the taskbar and pager. Unlike the bar it takes the keyboard, so the
// user can type. It hosts the ChatView; with a compositing manager it is translucent, without
// one opaque and cut to the balloon. The pointer passes through the transparent margin (an
// input region of the balloon).
//
// The panel turns what should close the chat into one request, onClose: Escape with any
// modifiers (unless the message field holds an input method's composition, which Escape then
// cancels) and losing the activation while shown. Lost to a press of the pointer in another
// program, it waits for the press to end: a click there closes it, and so does a drag that ends
// elsewhere, but a drag that brings files onto the panel drops them there and hands the panel
// the keyboard again. Files dragged over the panel report the drop target and, when dropped,
// their items; the field itself accepts no drops.
//
// The pop-ups the panel's widgets open (menus made with a widget of the panel as parent, tool
// tips) take the chat's dark palette.
#include "core/bar/BarEdge.h"
#include "core/base/Geometry.h"
#include "core/chat/ChatFolder.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace pirok {

class ChatView;

class ChatPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 354;
    static constexpr int height = 468;

    // Takes the view as its content.
    explicit ChatPanel(ChatView* content);
    ~ChatPanel() override;

    ChatView* content() const { return content_; }
    bool isTranslucent() const { return translucent_; }
    // A compositor started (true) or stopped: the panel blends with its shadow, or is cut to its
    // balloon.
    void setTranslucent(bool translucent);

    // Places the panel beside the bar window (its frame, y-down) on that edge, inside the visible
    // area of the screen that holds the bar, and shows it in front with the keyboard focus.
    void present(const Rect& barFrame, BarEdge edge);
    // The visible area the panel keeps to: the available geometry of the screen at the bar's
    // centre, else of the primary screen, else the bar's frame.
    static Rect visibleArea(const Rect& barFrame);

    std::function<void()> onClose;
    std::function<void(const std::vector<ChatFolder::Item>& items)> onFiles;
    std::function<void(bool targeted)> onTarget;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void applyRegions();
    void activateNow();
    void takeActiveWindow();
    void requestClose();
    // The activation went elsewhere: closes, unless that was a press that may still become a drag.
    void leave();
    // While the press that took the activation lasts; then closes unless files came of it.
    void followPress();
    void stopFollowing();
    // Whether a pointer button is held anywhere on the screen.
    static bool pointerHeld();

    ChatView* content_;
    bool translucent_ = false;
    bool activationPending_ = false;
    QRect appliedRegion_;  // the balloon, in device pixels, the regions were last made for
    WId appliedWindow_ = 0;
    QTimer pressWatch_;      // polls the pointer while a press elsewhere lasts
    bool dragOver_ = false;  // files are being dragged over the panel
    int releasedTicks_ = 0;  // polls since the press ended with a drag still over the panel
};

}  // namespace pirok
