#pragma once
// What the chat panel's tests on the real X server share: the whole controller started with the
// fake claude (its scenario words, what it saw left in `record`) and its chats in a temporary
// folder, animations off; waiting while the event loop runs; the panel's pictures and
// the screen's in the build tree.
#include "x11/X11Test.h"

#include "app/shell/ChatWindowController.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/chatwindow/ChatView.h"
#include "app/platform/LinuxPlatform.h"
#include "app/platform/X11Window.h"
#include "support/TempDir.h"
#include "support/TestApp.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLineEdit>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pirok::testing {

// Where Qt has a top-level widget is where the server has its window. The window manager's
// placement reaches Qt after the window shows; until it does, a point taken from Qt's geometry
// is elsewhere on the screen.
inline bool placedAsOnTheServer(const QWidget& window) {
    xcb_connection_t* connection = x11Connection();
    if (!connection) return true;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const XcbReply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, static_cast<xcb_window_t>(window.winId()), screen->root, 0, 0), nullptr));
    return at && window.mapToGlobal(QPoint(0, 0)) * window.devicePixelRatioF() == QPoint(at->dst_x, at->dst_y);
}

struct ChatApp {
    // `prepare` sees the home before the controller starts (its chats are under home/"chats").
    explicit ChatApp(const std::string& scenario,
                     const std::function<void(const std::filesystem::path& home)>& prepare = {})
        : controller({.home = home.path(),
                      .scenario = scenario,
                      .animations = false,
                      .defaults = true,
                      .platform = linuxPlatform(),
                      .start = false}) {
        if (prepare) prepare(home.path());
        controller.start();
    }
    // A quit, then a new start on the same home.
    void restart() { controller.restart(); }
    ChatApp(const ChatApp&) = delete;
    ChatApp& operator=(const ChatApp&) = delete;

    ChatView* view() const {
        return controller.chatWindow().chatPanel() ? controller.chatWindow().chatPanel()->content() : nullptr;
    }
    // Shown with the caret in the field, and placed in Qt where the server has it.
    bool shownWithCaret() const {
        return controller.chatWindow().isChatOpen() && view() && controller.chatWindow().chatPanel()->isVisible() &&
               QApplication::focusWidget() == view()->field() &&
               placedAsOnTheServer(*controller.chatWindow().chatPanel());
    }
    // The panel as it draws itself, into the working folder (the build tree).
    void shot(const std::string& name) const {
        controller.chatWindow().chatPanel()->grab().save(
            QString::fromStdString((std::filesystem::current_path() / name).string()));
    }

    TempDir home;
    TestApp controller;
};

// What the screen shows in the area (the compositor's work included), saved into the build tree.
inline QImage screen(const QRect& area, const std::string& name) {
    const std::filesystem::path file = x11Server->home() / "screen.png";
    if (x11Server->run({"import", "-window", "root", file.string()}) != 0) return {};
    const QImage whole(QString::fromStdString(file.string()));
    const QImage picture = whole.copy(area.intersected(whole.rect()));
    EXPECT_TRUE(picture.save(QString::fromStdString((std::filesystem::current_path() / name).string()))) << name;
    return picture;
}

inline bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Runs the event loop until the condition holds (thirty seconds at most).
inline bool shows(const std::function<bool()>& condition) {
    using Wait = bool (*)(const std::function<bool()>&);
    return static_cast<Wait>(&waitUntil)(condition);
}

// Whether the chat shows a reply with this text.
inline bool hasReply(const ChatModel& model, const std::string& text) {
    for (const auto& m : model.messages()) {
        if (const auto* r = std::get_if<ChatSession::Message::Reply>(&m.value); r && r->text == text) return true;
    }
    return false;
}

}  // namespace pirok::testing
