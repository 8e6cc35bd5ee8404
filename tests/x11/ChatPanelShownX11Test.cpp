// More of the chat panel on a real X server with openbox, driven by xdotool: the caret back in the
// message field at every opening, also after the user went to work in another window; the panel
// blended with what lies below under the xcompmgr compositing manager; the caret's blink
// repainting the caret alone; the border lit while files are dragged over it; a permission card
// answered by a click of the real pointer; Ctrl+Q quitting from the panel. Pictures of the
// panel land in the build tree.
#include "app/shell/ChatWindowController.h"
#include "x11/ChatApp.h"

#include "app/chat/ChatStore.h"
#include "app/platform/X11Window.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/chatwindow/PermissionCards.h"
#include "core/endpoint/PermissionHook.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"

#include <QDrag>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

using XChatPanelShown = X11Test;

std::string recorded(const ChatApp& app, const std::string& name) {
    std::ifstream in(app.home / "record" / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The window that holds the X keyboard focus.
xcb_window_t inputFocus() {
    xcb_connection_t* c = x11Connection();
    XcbReply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return reply ? reply->focus : xcb_window_t{XCB_NONE};
}

xcb_window_t windowOf(const QWidget* widget) { return static_cast<xcb_window_t>(widget->winId()); }

// A real xterm to work in, found by its title.
struct WorkTerminal : Terminal {
    WorkTerminal() : Terminal(*x11Server, "pirok-beside-the-chat", "60x12+20+20", {"sleep", "300"}) {}
    // Activated through the window manager, as a click into it would; the user then types there.
    void workIn() const {
        activate();
        xdo({"type", "--delay", "10", "ls"});
    }
};

TEST_F(XChatPanelShown, EveryOpeningPutsTheCaretInTheFieldAndTakesTheKeyboard) {
    WorkTerminal term;
    ASSERT_FALSE(term.id.empty()) << "no xterm";
    ChatApp app("wait");
    term.workIn();
    ASSERT_TRUE(shows([&] { return inputFocus() == term.window(); }));

    // Each opening, also right after the last closing (Escape, the shortcut again, or the user
    // going to work in the xterm), puts the caret in the field: the typed key reaches it.
    enum class Close { escape, shortcut, xterm };
    const struct {
        const char* key;
        Close close;
    } openings[] = {
        {"a", Close::escape}, {"b", Close::shortcut}, {"c", Close::xterm}, {"d", Close::xterm}, {"e", Close::escape}};
    QString typed;
    int n = 0;
    for (const auto& opening : openings) {
        SCOPED_TRACE("opening " + std::to_string(++n));
        ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
        ASSERT_TRUE(shows([&] { return app.shownWithCaret(); })) << "the caret is in the field";
        ASSERT_TRUE(shows([&] { return inputFocus() == windowOf(app.controller.chatWindow().chatPanel()); }))
            << "the panel holds the X keyboard focus";
        ASSERT_EQ(xdo({"type", opening.key}), 0);
        typed += QLatin1String(opening.key);
        ASSERT_TRUE(shows([&] { return app.view()->field()->text() == typed; }))
            << app.view()->field()->text().toStdString();

        switch (opening.close) {
            case Close::escape: ASSERT_EQ(xdotool("Escape"), 0); break;
            case Close::shortcut: ASSERT_EQ(xdotool("ctrl+shift+space"), 0); break;
            case Close::xterm: term.workIn(); break;
        }
        ASSERT_TRUE(shows([&] {
            return !app.controller.chatWindow().isChatOpen() && !app.controller.chatWindow().chatPanel()->isVisible();
        }));
    }
}

// The panel on the screen with some room around it, and the bar beside it up to the screen's edge.
QRect around(const QWidget* panel) {
    const QRect frame = panel->geometry();
    return QRect(QPoint(frame.left() - 24, frame.top() - 24), QPoint(1279, frame.bottom() + 24));
}

TEST_F(XChatPanelShown, UnderACompositorThePanelBlendsWithWhatLiesBelow) {
    if (!onPath("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
    ChildProcess compositor({"xcompmgr"}, x11Server->environment());
    ASSERT_TRUE(shows([] { return compositorActive(); }));
    {
        // A green xterm below the panel's place.
        const QColor green(0x3a, 0x7d, 0x44);
        ChildProcess below({"xterm", "-T", "pirok-below-the-chat", "-bg", "#3a7d44", "-geometry", "110x45+690+200",
                            "-e", "sleep", "300"},
                           x11Server->environment());
        ASSERT_EQ(x11Server->run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "pirok-below-the-chat"}),
                  0);
        ChatApp app("wait");
        ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
        ASSERT_TRUE(shows([&] { return app.shownWithCaret(); }));
        ChatPanel* panel = app.controller.chatWindow().chatPanel();
        EXPECT_TRUE(panel->isTranslucent());
        drainEvents(300);  // the compositor paints the window

        const QRect area = around(panel);
        const QImage picture = screen(area, "chat-panel-composited.png");
        ASSERT_FALSE(picture.isNull());
        // The transparent margin above the balloon and the room below it show the xterm; the
        // balloon is drawn over it in its own colour.
        const QPoint origin = panel->geometry().topLeft() - area.topLeft();
        const QRect balloon = app.view()->balloonRect().translated(origin);
        const QColor margin = picture.pixelColor(balloon.center().x(), origin.y() + 4);
        const QColor under = picture.pixelColor(balloon.center().x(), origin.y() + ChatPanel::height - 8);
        const QColor inside = picture.pixelColor(balloon.center().x(), balloon.bottom() - 6);
        EXPECT_TRUE(near(margin, green)) << margin.name().toStdString();
        EXPECT_TRUE(near(under, green)) << under.name().toStdString();
        EXPECT_TRUE(near(inside, chatStyle::colour(ChatPalette::ground), 24)) << inside.name().toStdString();
    }
    compositor.stop();
    EXPECT_TRUE(shows([] { return !compositorActive(); }));
}

// The paint events that reach the widgets of one window, with their rectangles.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* window) : window_(window) { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintLog() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::vector<std::pair<QWidget*, QRect>> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && widget->window() == window_) {
            paints.emplace_back(widget, static_cast<QPaintEvent*>(event)->rect());
        }
        return false;
    }

private:
    QWidget* window_;
};

TEST_F(XChatPanelShown, TheCaretsBlinkRepaintsTheCaretAloneNotTheBoxesBelowIt) {
    ChatApp app("wait");
    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    ASSERT_TRUE(shows([&] { return app.shownWithCaret(); }));
    QLineEdit* field = app.view()->field();
    const auto fieldPaints = [](const PaintLog& log, QWidget* widget) {
        return std::count_if(log.paints.begin(), log.paints.end(),
                             [widget](const auto& p) { return p.first == widget; });
    };
    {
        // The opening's own pictures are drawn by the caret's first blink.
        PaintLog first(app.controller.chatWindow().chatPanel());
        ASSERT_TRUE(shows([&] { return fieldPaints(first, field) >= 1; }));
    }
    PaintLog log(app.controller.chatWindow().chatPanel());
    ASSERT_TRUE(shows([&] { return fieldPaints(log, field) >= 4; })) << "the caret blinks";
    const QRect caret = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    for (const auto& [widget, rect] : log.paints) {
        EXPECT_EQ(widget, field) << widget->metaObject()->className() << " repainted";
        EXPECT_TRUE(caret.contains(rect)) << rect.width() << "x" << rect.height() << " outside the caret's "
                                          << caret.width() << "x" << caret.height();
    }
    // What the boxes below no longer paint there, the field paints itself: its box's fill.
    const QPoint end = field->mapToGlobal(QPoint(field->width() - 3, field->height() / 2));
    const QImage picture = screen(QRect(end, QSize(1, 1)), "chat-panel-field.png");
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(near(picture.pixelColor(0, 0), chatStyle::colour(ChatPalette::field), 2))
        << picture.pixelColor(0, 0).name().toStdString();
}

// A window of files to drag from: a press on it starts a drag of the files with Qt's own drag
// machinery, and the pointer that xdotool moves carries it. While the drag holds its event
// loop, `during` runs every 20 ms.
class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
        setWindowTitle(QStringLiteral("pirok-drag-source"));
        setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFixedSize(120, 80);
    }
    std::function<void()> during;
    bool dragging = false;
    bool ended = false;
    Qt::DropAction result = Qt::IgnoreAction;

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* data = new QMimeData;
        data->setUrls(urls_);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [this] {
            if (during) during();
        });
        ticks.start(20);
        dragging = true;
        result = drag->exec(Qt::CopyAction);
        dragging = false;
        ended = true;
    }

private:
    QList<QUrl> urls_;
};

TEST_F(XChatPanelShown, FilesDraggedOverThePanelLightItsBorderAndDropIntoTheChat) {
    ChatApp app("wait");
    fs::create_directories(app.home / "project");
    std::ofstream(app.home / "project" / "a.txt") << "a";
    std::ofstream(app.home / "project" / "b.md") << "b";
    const QString project = QString::fromStdString((app.home / "project").string());
    DragSource source({QUrl::fromLocalFile(project), QUrl::fromLocalFile(project + QStringLiteral("/a.txt")),
                       QUrl::fromLocalFile(project + QStringLiteral("/b.md"))});
    // Shown before the chat, so that its coming up takes no activation from the panel.
    source.move(40, 40);
    source.show();
    ASSERT_TRUE(shows([&] { return source.windowHandle()->isExposed() && placedAsOnTheServer(source); }));
    drainEvents(200);
    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    ASSERT_TRUE(shows([&] { return app.shownWithCaret(); }));
    ChatPanel* panel = app.controller.chatWindow().chatPanel();
    ChatView* view = app.view();
    const QPoint from = source.mapToGlobal(source.rect().center());
    const QPoint over = panel->mapToGlobal(view->balloonRect().center());

    // The pointer is moved over the panel once the drag runs, and moved again each second while
    // the panel has not seen the drag come: a motion that reaches the server before the drag's
    // pointer grab is lost to the drag (the one input here the window system may drop). The
    // drag ends after 25 seconds at most.
    bool done = false, litWhileOver = false;
    int moves = 0;
    QElapsedTimer dragging, sinceMove;
    source.during = [&] {
        if (done) return;
        if (!dragging.isValid()) dragging.start();
        const bool targeted = app.controller.chatWindow().chatModel().dropTargeted();
        if (!targeted && dragging.elapsed() < 25000) {
            if (sinceMove.isValid() && sinceMove.elapsed() < 1000) return;
            ++moves;
            xdo({"mousemove", std::to_string(over.x() - 10 + moves % 2), std::to_string(over.y())});
            xdo({"mousemove", std::to_string(over.x()), std::to_string(over.y())});
            sinceMove.restart();
            return;
        }
        done = true;
        litWhileOver = app.controller.chatWindow().chatModel().dropTargeted() && view->dropHighlight() == 1.0;
        if (litWhileOver) app.shot("chat-panel-drop.png");
        xdo({"mouseup", "1"});
    };
    xdo({"mousemove", std::to_string(from.x()), std::to_string(from.y())});
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_TRUE(shows([&] { return source.ended; })) << "the drag ends";
    EXPECT_TRUE(litWhileOver) << "the border lights while the files are over the panel (pointer moved " << moves
                              << " times)";
    EXPECT_EQ(source.result, Qt::CopyAction);
    EXPECT_FALSE(app.controller.chatWindow().chatModel().dropTargeted());
    EXPECT_EQ(view->dropHighlight(), 0.0);
    const auto& items = app.controller.chatWindow().chatModel().attachments();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].isDirectory);
    EXPECT_EQ(items[1].path, (app.home / "project" / "a.txt").string());
    EXPECT_TRUE(app.controller.chatWindow().isChatOpen()) << "the drag took no activation from the panel";
}

// The transcript's permission card, once it has come.
PermissionCardView* openCard(const ChatView* view) {
    for (std::size_t i = view->lines()->count(); i-- > 0;) {
        if (auto* card = view->lines()->line(i)->viewAs<PermissionCardView>()) return card;
    }
    return nullptr;
}

// Types a message that makes the fake claude ask, sends it with Return, and waits for its card,
// laid out and scrolled into view; none when it does not come.
PermissionCardView* askForCard(const ChatApp& app) {
    if (x11Server->run({"xdotool", "type", "--delay", "10", "run the tests"}) != 0 ||
        x11Server->run({"xdotool", "key", "Return"}) != 0)
        return nullptr;
    PermissionCardView* card = nullptr;
    if (!shows([&] {
            card = openCard(app.view());
            return card && card->isVisible() && !card->buttons().empty();
        }))
        return nullptr;
    drainEvents(100);
    return card;
}

TEST_F(XChatPanelShown, AClickOnACardsButtonAnswersTheHeldRequestAndLeavesItsLine) {
    using PermissionHook::Decision;
    const std::vector<PermissionHook::Rule> rules{{"Bash", "npm test"}, {"Read", std::nullopt}};
    const struct {
        const char* button;
        Decision decision;
        const char* line;
        const char* reply;
    } cases[] = {
        {"Allow", Decision::allow(), "Allowed", "Tests pass."},
        {"Deny", Decision::deny(false), "Denied", "Not run."},
        {"Allow Folder Access", Decision::allow(rules, {"/srv/shared"}), "Always allowed", "Tests pass."},
    };
    ChatApp app("permission permission permission");
    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    ASSERT_TRUE(shows([&] { return app.shownWithCaret(); }));
    int turn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        ++turn;
        PermissionCardView* card = askForCard(app);
        ASSERT_TRUE(card) << "the card comes";
        if (turn == 1) {
            // On the screen the window is cut to its balloon: the card's buttons are within it.
            ChatPanel* panel = app.controller.chatWindow().chatPanel();
            const QImage picture = screen(around(panel), "chat-panel-card.png");
            const QPoint allow = card->buttons().front()->mapTo(panel,
                                                                QPoint(3, card->buttons().front()->height() / 2)) +
                                 panel->geometry().topLeft() - around(panel).topLeft();
            EXPECT_TRUE(near(picture.pixelColor(allow), card->buttons().front()->fillColour(), 24))
                << picture.pixelColor(allow).name().toStdString();
            // Cut to the balloon's outline: the very corner of its frame shows what lies below.
            const QPoint corner = app.view()->balloonRect().topLeft() + QPoint(1, 1) + panel->geometry().topLeft() -
                                  around(panel).topLeft();
            EXPECT_FALSE(near(picture.pixelColor(corner), chatStyle::colour(ChatPalette::ground), 6))
                << picture.pixelColor(corner).name().toStdString();
        }
        EXPECT_EQ(recorded(app, "status-" + std::to_string(turn)), "") << "held until answered";

        CardButton* button = nullptr;
        for (CardButton* b : card->buttons()) {
            if (b->title() == QLatin1String(c.button)) button = b;
        }
        ASSERT_TRUE(button) << "no button " << c.button;
        const QPoint at = button->mapToGlobal(button->rect().center());
        ASSERT_EQ(xdo({"mousemove", std::to_string(at.x()), std::to_string(at.y())}), 0);
        ASSERT_EQ(xdo({"click", "1"}), 0);

        // The fake's curl got the decision.
        ASSERT_TRUE(shows([&] { return recorded(app, "status-" + std::to_string(turn)) == "200"; }));
        EXPECT_EQ(recorded(app, "answer-" + std::to_string(turn)), PermissionHook::body(c.decision));
        // The card became its answered line, and the turn went on by the answer.
        ASSERT_TRUE(shows([&] {
            for (std::size_t i = 0; i < app.view()->lines()->count(); ++i) {
                auto* line = app.view()->lines()->line(i)->viewAs<AnsweredLine>();
                if (line && line->outcomeText() == QLatin1String(c.line) && !openCard(app.view())) return true;
            }
            return false;
        })) << "the answered line shows";
        EXPECT_EQ(QApplication::focusWidget(), app.view()->field()) << "the click left the caret in the field";
        const auto session = [&] {
            return app.controller.chats()->provider().find(*app.controller.chatWindow().currentChat());
        };
        // The panel takes the end of the turn at its next refresh: until then a Return sends nothing.
        ASSERT_TRUE(shows([&] {
            return !session()->isRunning() && !app.controller.chatWindow().chatModel().isRunning();
        })) << "the turn ends";
        EXPECT_EQ(session()->lastReply(), std::optional<std::string>(c.reply));
        EXPECT_TRUE(app.controller.chatWindow().isChatOpen()) << "the click kept the panel open";
    }
}

// From the keyboard alone: Tab goes from the field through the panel's controls, one key a step
// in the order of the view's chain, to the card's Allow, which shows its focus ring on the
// screen; Space answers the held request and the turn goes on by the answer, the caret back in
// the field. Escape on a focused control still closes the panel.
TEST_F(XChatPanelShown, TabReachesACardsAllowAndSpaceAnswersIt) {
    ChatApp app("permission");
    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    ASSERT_TRUE(shows([&] { return app.shownWithCaret(); }));
    PermissionCardView* card = askForCard(app);
    ASSERT_TRUE(card) << "the card comes";
    CardButton* allow = nullptr;
    for (CardButton* b : card->buttons()) {
        if (b->title() == QLatin1String("Allow")) allow = b;
    }
    ASSERT_TRUE(allow);
    ASSERT_EQ(QApplication::focusWidget(), app.view()->field()) << "the card took no focus";

    const std::vector<QWidget*> chain = app.view()->focusChain();
    const auto from = std::find(chain.begin(), chain.end(), app.view()->field());
    ASSERT_NE(from, chain.end());
    ASSERT_NE(std::find(chain.begin(), chain.end(), allow), chain.end());
    std::size_t at = static_cast<std::size_t>(from - chain.begin());
    while (QApplication::focusWidget() != allow) {
        ASSERT_LE(at, 2 * chain.size()) << "Tab went round without reaching Allow";
        QWidget* before = QApplication::focusWidget();
        ASSERT_EQ(xdotool("Tab"), 0);
        ASSERT_TRUE(shows([&] { return QApplication::focusWidget() != before; })) << "Tab moved nothing";
        ++at;
        ASSERT_EQ(QApplication::focusWidget(), chain[at % chain.size()]) << "step " << at;
    }
    ChatPanel* panel = app.controller.chatWindow().chatPanel();
    drainEvents(100);  // the ring painted and on the screen
    const QImage picture = screen(around(panel), "chat-panel-focus-ring.png");
    const QColor ring = chatStyle::colour(chatStyle::focusRing::colour);
    const QPoint edge = allow->mapTo(panel, QPoint(allow->width() / 2, 0)) + panel->geometry().topLeft() -
                        around(panel).topLeft();
    bool ringShows = false;
    for (int dy = 0; dy <= 2; ++dy) ringShows = ringShows || near(picture.pixelColor(edge + QPoint(0, dy)), ring, 40);
    EXPECT_TRUE(ringShows) << "the ring along Allow's top edge: " << picture.pixelColor(edge).name().toStdString();
    EXPECT_EQ(recorded(app, "status-1"), "") << "held until answered";

    ASSERT_EQ(xdotool("space"), 0);
    ASSERT_TRUE(shows([&] { return recorded(app, "status-1") == "200"; }));
    EXPECT_EQ(recorded(app, "answer-1"), PermissionHook::body(PermissionHook::Decision::allow()));
    const auto session = [&] {
        return app.controller.chats()->provider().find(*app.controller.chatWindow().currentChat());
    };
    ASSERT_TRUE(shows([&] { return !session()->isRunning() && !openCard(app.view()); })) << "the turn goes on and ends";
    EXPECT_EQ(session()->lastReply(), std::optional<std::string>("Tests pass."));
    EXPECT_TRUE(shows([&] { return QApplication::focusWidget() == app.view()->field(); }))
        << "the caret back in the field";

    ASSERT_EQ(xdotool("Tab"), 0);
    ASSERT_TRUE(shows([&] { return QApplication::focusWidget() != app.view()->field(); }));
    ASSERT_EQ(xdotool("Escape"), 0);
    EXPECT_TRUE(shows([&] { return !app.controller.chatWindow().isChatOpen(); })) << "Escape closes from a control too";
}

// Ctrl+Q in the chat panel, which has the keyboard, ends the application as the tray menu's
// quit does: the application's event loop returns, and the controller's end runs.
TEST_F(XChatPanelShown, CtrlQInThePanelQuitsTheApplication) {
    ChatApp app("wait");
    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    ASSERT_TRUE(shows([&] { return app.shownWithCaret(); }));
    ASSERT_TRUE(shows([&] { return inputFocus() == windowOf(app.controller.chatWindow().chatPanel()); }));
    bool ended = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &app.controller.chatWindow(), [&] {
        ended = true;
        app.controller.terminate();
    });
    QTimer press;
    press.setSingleShot(true);
    QObject::connect(&press, &QTimer::timeout, [] { xdo({"key", "ctrl+q"}); });
    QTimer limit;  // a quit that never comes ends the loop with a status of its own
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    press.start(0);
    limit.start(30'000);
    EXPECT_EQ(QApplication::exec(), 0) << "Ctrl+Q did not quit";
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace pirok::testing
