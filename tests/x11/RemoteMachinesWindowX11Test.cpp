// The machines window on a real X server with openbox, driven by xdotool: the empty state and
// adding a machine by typing, the orange trouble row with its advice, the confirmation box, the
// manual snippets and the busy line (screenshots in the build tree); Escape, Shift+Escape,
// Ctrl+W and Caps Lock; the focus going back to the xterm the user came from; the geometry the
// user gave the window surviving a close.
#include "x11/X11Test.h"

#include "app/remote/RemoteMachinesModel.h"
#include "app/platform/FocusHandOff.h"
#include "app/remote/RemoteMachinesView.h"
#include "app/remote/RemoteMachinesWindow.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/MachinesHost.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

constexpr Date start(1'767'607'200);

struct Window : MachinesHost {
    TempDir dir;
    fs::path release = dir / "release";
    std::optional<FrontWindow> restoredTo;
    bool restoreSent = false;
    std::unique_ptr<RemoteMachinesModel> model;
    std::unique_ptr<RemoteMachinesWindow> window;

    Window() {
        // An ssh that waits for the release file, then fails like an unreachable host.
        const auto ssh = dir.write(
            "fake-ssh", "#!/bin/sh\nwhile [ ! -e '" + release.string() + "' ]; do sleep 0.02; done\nexit 255\n");
        ::chmod(ssh.c_str(), 0755);
        model = std::make_unique<RemoteMachinesModel>(host(), std::make_unique<RemoteInstaller>(ssh.string()),
                                                      QGuiApplication::clipboard(), "en", [] { return start; });
        window = std::make_unique<RemoteMachinesWindow>(
            *model, [] {}, RemoteMachinesWindow::Frontmost{},
            [this](const FrontWindow& front) {
                restoredTo = front;
                restoreSent = FocusHandOff::restore(front);
            });
    }
    ~Window() {
        fs::create_directories(release);
        runUntil([&] { return model->busy().empty(); });
    }

    // Shows the window and waits until it is the active window, for the window manager and for
    // Qt: the activation Qt asks for once the window is mapped has then been sent, and cannot come
    // after a window the test opens next.
    bool shown() {
        window->show();
        return runUntil([&] { return isActive() && window->window()->isActiveWindow(); });
    }
    bool isActive() const {
        const auto front = FocusHandOff::frontmost();
        return window->window() && front && front->window == window->window()->winId();
    }
    std::string id() const { return std::to_string(window->window()->winId()); }
    template <class T>
    T* part(const char* name) const {
        return window->window()->findChild<T*>(QString::fromLatin1(name));
    }
    // The window manager's frame around the window, on screen, as the server has it: Qt's own
    // frameGeometry() may keep margins it read while the frame was still being made.
    QRect frame() const {
        xcb_connection_t* c = xcb_connect(x11Server->display().c_str(), nullptr);
        xcb_window_t outer = window->window()->winId();
        for (;;) {
            auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, outer), nullptr);
            if (!tree) break;
            const bool atRoot = tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE;
            if (!atRoot) outer = tree->parent;
            std::free(tree);
            if (atRoot) break;
        }
        QRect rect;
        if (auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, outer), nullptr)) {
            rect = QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
            std::free(g);
        }
        xcb_disconnect(c);
        return rect;
    }
    // The window's frame on screen as xdotool reads it.
    QRect geometry() const {
        const auto out = tool({"xdotool", "getwindowgeometry", "--shell", id()});
        std::map<std::string, int> fields;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) fields[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
        return {fields["X"], fields["Y"], fields["WIDTH"], fields["HEIGHT"]};
    }
};

fs::path screenshot(const std::string& name) {
    const fs::path file = fs::path(PIROK_TEST_OUTPUT_DIR) / ("remote-machines-" + name + ".png");
    drainEvents(150);  // painted
    x11Server->run({"import", "-window", "root", file.string()});
    return file;
}

// Whether the screenshot holds the fixed orange in the rectangle (global coordinates).
bool holdsOrange(const fs::path& file, const QRect& area) {
    const QImage shot(QString::fromStdString(file.string()));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c(shot.pixel(x, y));
            if (c.red() > 220 && c.green() > 110 && c.green() < 175 && c.blue() < 70) return true;
        }
    }
    return false;
}

// Whether the pixel inside the box's left padding is tinted towards orange: red well above blue.
bool tintedOrange(const fs::path& file, const QRect& box) {
    const QColor c(QImage(QString::fromStdString(file.string())).pixel(box.left() + 4, box.center().y()));
    return c.red() > c.blue() + 12 && c.red() >= c.green();
}

QRect onScreen(const QWidget& widget) { return {widget.mapToGlobal(QPoint(0, 0)), widget.size()}; }

bool available() { return onPath("xdotool") && onPath("import") && onPath("xterm"); }

class XRemoteWindow : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        if (!available()) GTEST_SKIP() << "xdotool, import or xterm is missing";
    }
    int type(const std::string& text) const { return x11Server->run({"xdotool", "type", "--delay", "20", text}); }
};

TEST_F(XRemoteWindow, EmptyStateThenAddingByTyping) {
    Window w;
    w.stored = false;
    ASSERT_TRUE(w.shown());
    auto* field = w.part<QLineEdit>("addField");
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == field; })) << "the caret is not in the field";
    EXPECT_TRUE(w.part<QLabel>("environment")->isVisible());
    screenshot("empty");

    ASSERT_EQ(type("me@alpha"), 0);
    ASSERT_TRUE(runUntil([&] { return field->text() == QStringLiteral("me@alpha"); }));
    EXPECT_EQ(w.model->draft(), "me@alpha");
    ASSERT_EQ(xdotool("Return"), 0);
    ASSERT_TRUE(runUntil([&] { return !w.window->view()->showsEmptyState(); }));
    EXPECT_EQ(w.model->selection(), "id-me@alpha");
    auto* list = w.part<QListWidget>("machineList");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text().toStdString(), "alpha");
    EXPECT_EQ(list->parentWidget()->width(), 220);
    screenshot("added");
}

// A tunnel in trouble: its list entry and header status in orange with the advice under it; the
// confirmation box; the busy line of a job; the manual snippets.
TEST_F(XRemoteWindow, TroubleConfirmationBusyLineAndSnippets) {
    Window w;
    w.machines.push_back(*RemoteMachine::make("A", "me@alpha"));
    w.machines.push_back(*RemoteMachine::make("B", "beta"));
    w.states["A"] = RemoteTunnel::State::waiting(start + 30, RemoteTunnel::Failure::portBusy);
    w.states["B"] = RemoteTunnel::State::connected(start);
    ASSERT_TRUE(w.shown());
    auto* advice = w.part<QLabel>("advice");
    ASSERT_TRUE(advice && advice->isVisible());
    EXPECT_NE(advice->text().toStdString().find("48151"), std::string::npos);
    auto* list = w.part<QListWidget>("machineList");
    // The entry in orange off the selection (on it, its status is taken to read on the
    // selection's colour).
    w.model->setSelection("B");
    const auto trouble = screenshot("trouble");
    const QRect firstRow = list->visualItemRect(list->item(0)).translated(list->viewport()->mapToGlobal(QPoint(0, 0)));
    const QRect secondRow = list->visualItemRect(list->item(1)).translated(list->viewport()->mapToGlobal(QPoint(0, 0)));
    EXPECT_TRUE(holdsOrange(trouble, firstRow)) << "see " << trouble;
    EXPECT_FALSE(holdsOrange(trouble, secondRow)) << "see " << trouble;
    w.model->setSelection("A");

    w.part<QPushButton>("remove")->click();
    auto* box = w.part<QWidget>("confirmBox");
    ASSERT_TRUE(runUntil([&] { return box->isVisible(); }));
    const auto confirm = screenshot("confirm");
    EXPECT_TRUE(tintedOrange(confirm, onScreen(*box))) << "see " << confirm;
    EXPECT_TRUE(w.part<QLabel>("name")->isVisible());
    EXPECT_EQ(w.part<QLabel>("name")->text().toStdString(), "alpha");
    w.part<QPushButton>("remove.cancel")->click();

    w.part<QPushButton>("job.0")->click();
    auto* busy = w.part<QWidget>("busyLine");
    ASSERT_TRUE(runUntil([&] { return busy->isVisible(); }));
    EXPECT_FALSE(w.part<QPushButton>("job.3")->isEnabled());
    screenshot("busy");
    fs::create_directories(w.release);
    ASSERT_TRUE(runUntil([&] { return !busy->isVisible(); }));
    EXPECT_TRUE(w.part<QPushButton>("job.3")->isEnabled());
    EXPECT_EQ(w.part<QLabel>("outcomeLine")->text().toStdString(), "The machine could not be reached over ssh.");

    w.model->setMode(RemoteMachinesModel::SetupMode::manual);
    ASSERT_TRUE(runUntil([&] { return w.part<QWidget>("snippet.claude")->isVisible(); }));
    screenshot("manual");
}

// The header of a machine with a user part, on the screen at the first and at a wide size: the
// name is whole beside the target (screenshots "remote-machines-header-<machine>-<width>.png"
// of the window alone, in the build tree).
TEST_F(XRemoteWindow, TheHeaderShowsTheNameWholeBesideTheTarget) {
    Window w;
    const std::vector<std::pair<std::string, std::string>> machines{{"user@denied-host", "denied-host"},
                                                                    {"alice@workstation", "workstation"},
                                                                    {"carol@some.example.org", "some.example.org"},
                                                                    {"denied-host", "denied-host"}};
    for (std::size_t i = 0; i < machines.size(); ++i) {
        w.machines.push_back(*RemoteMachine::make("M" + std::to_string(i), machines[i].first));
        w.states["M" + std::to_string(i)] = RemoteTunnel::State::connected(start);
    }
    ASSERT_TRUE(w.shown());
    auto* window = w.window->window();
    for (const int width : {680, 1000}) {
        ASSERT_EQ(x11Server->run({"xdotool", "windowsize", w.id(), std::to_string(width), "500"}), 0);
        ASSERT_TRUE(runUntil([&] { return window->width() == width; }));
        for (std::size_t i = 0; i < machines.size(); ++i) {
            const auto& [target, name] = machines[i];
            SCOPED_TRACE(target + " at " + std::to_string(width));
            w.model->setSelection("M" + std::to_string(i));
            QLabel* shown = nullptr;
            ASSERT_TRUE(runUntil([&] {
                shown = w.part<QLabel>("name");
                return shown && shown->isVisible() && shown->toolTip().toStdString() == name;
            }));
            drainEvents(150);
            const fs::path file = fs::path(PIROK_TEST_OUTPUT_DIR) /
                                  ("remote-machines-header-" + name + (target == name ? "" : "-user") + "-" +
                                   std::to_string(width) + ".png");
            x11Server->run({"import", "-window", w.id(), file.string()});
            EXPECT_EQ(shown->text().toStdString(), name) << "see " << file;
            if (target != name) {
                EXPECT_EQ(w.part<QLabel>("target")->text().toStdString(), target) << "see " << file;
            }
        }
    }
}

// 400 characters show whole; 401 are capped at 150 and scroll; neither wraps.
TEST_F(XRemoteWindow, SnippetsUpTo400CharactersShowWhole) {
    std::string lines400, lines401;
    for (int i = 0; i < 20; ++i) lines400 += std::string(19, static_cast<char>('a' + i)) + (i < 19 ? "\n" : "x");
    ASSERT_EQ(lines400.size(), 400u);
    lines401 = lines400 + "y";
    QWidget host;
    host.resize(460, 800);
    auto* column = new QVBoxLayout(&host);
    auto* whole = new SnippetBox(QString::fromStdString(lines400), &host);
    auto* capped = new SnippetBox(QString::fromStdString(lines401), &host);
    auto* wide = new SnippetBox(QString(300, QLatin1Char('w')), &host);
    column->addWidget(whole);
    column->addWidget(capped);
    column->addWidget(wide);
    column->addStretch(1);
    host.show();
    ASSERT_TRUE(runUntil([&] { return host.isVisible() && whole->height() > 0; }));
    drainEvents(100);
    EXPECT_GT(whole->height(), 150);
    EXPECT_FALSE(whole->verticalScrollBar()->isVisible());
    EXPECT_EQ(capped->height(), 150);
    EXPECT_GT(capped->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(wide->horizontalScrollBar()->isVisible());  // long lines scroll sideways
    EXPECT_EQ(wide->document()->blockCount(), 1);
    EXPECT_EQ(whole->font().pixelSize(), 11);
    const fs::path file = fs::path(PIROK_TEST_OUTPUT_DIR) / "remote-machines-snippets.png";
    drainEvents(100);
    x11Server->run({"import", "-window", "root", file.string()});
}

TEST_F(XRemoteWindow, KeysAndTheWayBackToTheTerminal) {
    ChildProcess xterm({"xterm", "-geometry", "60x10+20+20"}, x11Server->environment());
    ASSERT_TRUE(xterm.started());
    ASSERT_TRUE(runUntil([&] {
        const auto front = FocusHandOff::frontmost();
        return front && front->pid == xterm.pid();
    })) << "the xterm did not become active";

    Window w;
    w.machines.push_back(*RemoteMachine::make("A", "alpha"));
    ASSERT_TRUE(w.shown());
    EXPECT_EQ(w.window->previous()->pid, xterm.pid());

    // Shift+Escape is passed on: the window stays.
    ASSERT_EQ(xdotool("shift+Escape"), 0);
    drainEvents(200);
    EXPECT_TRUE(w.window->isVisible());

    // Escape dismisses the confirmation, the second one closes, and the xterm is active again.
    w.model->setConfirmingRemoval("A");
    ASSERT_EQ(xdotool("Escape"), 0);
    ASSERT_TRUE(runUntil([&] { return !w.model->confirmingRemoval(); }));
    EXPECT_TRUE(w.window->isVisible());
    ASSERT_EQ(xdotool("Escape"), 0);
    ASSERT_TRUE(runUntil([&] { return !w.window->isVisible(); }));
    ASSERT_TRUE(runUntil([&] {
        const auto front = FocusHandOff::frontmost();
        return front && front->pid == xterm.pid();
    })) << "the xterm is not active again";

    // Ctrl+W closes; with Caps Lock on it is left alone.
    ASSERT_TRUE(w.shown());
    ASSERT_EQ(xdotool("Caps_Lock"), 0);
    ASSERT_EQ(xdotool("ctrl+w"), 0);
    drainEvents(200);
    EXPECT_TRUE(w.window->isVisible());
    ASSERT_EQ(xdotool("Caps_Lock"), 0);
    ASSERT_EQ(xdotool("ctrl+w"), 0);
    ASSERT_TRUE(runUntil([&] { return !w.window->isVisible(); }));
    ASSERT_TRUE(runUntil([&] {
        const auto front = FocusHandOff::frontmost();
        return front && front->pid == xterm.pid();
    }));
}

// When the user has moved to another window before the close, nothing is asked of the window
// manager: the window the user came from is not brought back over the one they moved to.
TEST_F(XRemoteWindow, NoHandBackWhenTheUserHasMovedOn) {
    ChildProcess first({"xterm", "-geometry", "40x5+20+20"}, x11Server->environment());
    ASSERT_TRUE(runUntil([&] {
        const auto front = FocusHandOff::frontmost();
        return front && front->pid == first.pid();
    }));
    Window w;
    ASSERT_TRUE(w.shown());
    ChildProcess second({"xterm", "-geometry", "40x5+400+20"}, x11Server->environment());
    ASSERT_TRUE(runUntil([&] {
        const auto front = FocusHandOff::frontmost();
        return front && front->pid == second.pid();
    }));
    w.window->window()->close();
    ASSERT_TRUE(w.restoredTo);
    EXPECT_EQ(w.restoredTo->pid, first.pid());
    EXPECT_FALSE(w.restoreSent);
    // While ours is active the request is sent.
    ASSERT_TRUE(w.shown());
    EXPECT_TRUE(FocusHandOff::restore(*w.restoredTo));
    EXPECT_TRUE(runUntil([&] {
        const auto front = FocusHandOff::frontmost();
        return front && front->pid == first.pid();
    }));
}

TEST_F(XRemoteWindow, TheGeometryTheUserGaveSurvivesAClose) {
    Window w;
    ASSERT_TRUE(w.shown());
    auto* window = w.window->window();
    ASSERT_TRUE(runUntil([&] { return window->size() == QSize(680, 500); }));
    // Centred in the available area when made, once the window manager's frame is around it.
    const QRect available = window->screen()->availableGeometry();
    EXPECT_TRUE(runUntil([&] {
        const QRect frame = w.frame();
        return frame.width() >= 680 && std::abs(frame.center().x() - available.center().x()) <= 2;
    })) << "frame at " << w.frame().x() << " " << w.frame().width() << " wide, the area's centre at "
        << available.center().x();

    ASSERT_EQ(x11Server->run({"xdotool", "windowmove", w.id(), "40", "60"}), 0);
    ASSERT_EQ(x11Server->run({"xdotool", "windowsize", w.id(), "700", "520"}), 0);
    ASSERT_TRUE(runUntil([&] { return window->size() == QSize(700, 520); }));
    // The move and the size reach the window as separate events: its geometry counts once it
    // stays the same for a while.
    QRect before;
    ASSERT_TRUE(runUntil([&] {
        const QRect seen = window->geometry();
        drainEvents(100);
        before = window->geometry();
        return before == seen && before.size() == QSize(700, 520);
    }));
    window->close();
    ASSERT_TRUE(runUntil([&] { return !window->isVisible(); }));
    ASSERT_TRUE(w.shown());
    EXPECT_TRUE(runUntil([&] { return window->geometry() == before; }))
        << "at " << window->geometry().x() << "," << window->geometry().y();

    // Smaller than its least size, it stops at that.
    ASSERT_EQ(x11Server->run({"xdotool", "windowsize", w.id(), "300", "200"}), 0);
    EXPECT_TRUE(runUntil([&] { return window->size() == QSize(600, 420); }))
        << window->size().width() << "x" << window->size().height();
}

}  // namespace
}  // namespace pirok::testing
