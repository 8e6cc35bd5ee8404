// The machines window on the offscreen platform: its keys, the remembered front window, its
// sizes, and the views following the model. The same window on a real X server, driven by
// xdotool, is in tests/x11.
#include "app/remote/RemoteMachinesWindow.h"

#include "app/remote/RemoteMachinesModel.h"
#include "app/remote/RemoteMachinesView.h"
#include "support/EventLoop.h"
#include "support/MachinesHost.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace pirok;

namespace {

constexpr quint32 capsLock = 0x2;
constexpr quint32 numLock = 0x10;

struct Fixture : pirok::testing::MachinesHost {
    std::optional<FrontWindow> front;
    std::vector<FrontWindow> restored;
    int activations = 0;
    std::unique_ptr<RemoteMachinesModel> model;
    std::unique_ptr<RemoteMachinesWindow> window;

    Fixture() {
        model = std::make_unique<RemoteMachinesModel>(host(), std::make_unique<RemoteInstaller>("/bin/false"),
                                                      QGuiApplication::clipboard(), "en");
        window = std::make_unique<RemoteMachinesWindow>(
            *model, [this] { ++activations; }, [this] { return front; },
            [this](const FrontWindow& w) { restored.push_back(w); });
    }
    RemoteWindow& shown() {
        window->show();
        pirok::testing::drainEvents(20);
        return *window->window();
    }
    // A key press as the platform delivers it: to the window, before the focused widget.
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, quint32 native = 0) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, 0, 0, native);
        return window->window()->handleKey(event);
    }
    template <class T>
    T* part(const char* name) const {
        return window->window()->findChild<T*>(QString::fromLatin1(name));
    }
};

const FrontWindow terminal{0x400001, 4242};

}  // namespace

TEST(RemoteMachinesWindow, EscapeDismissesTheConfirmationFirstThenCloses) {
    Fixture f;
    f.add("A", "alpha");
    f.front = terminal;
    auto& w = f.shown();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(f.activations, 1);
    f.model->setConfirmingRemoval("A");
    ASSERT_TRUE(f.part<QWidget>("confirmBox")->isVisible());

    EXPECT_TRUE(f.press(Qt::Key_Escape));
    EXPECT_EQ(f.model->confirmingRemoval(), std::nullopt);
    EXPECT_FALSE(f.part<QWidget>("confirmBox")->isVisible());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(f.restored.empty());

    EXPECT_TRUE(f.press(Qt::Key_Escape));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(f.restored, std::vector<FrontWindow>{terminal});
    EXPECT_EQ(f.window->window(), &w);  // hidden, not deleted

    // A removal asked for does not outlive a close, whatever closes the window.
    f.shown();
    f.model->setConfirmingRemoval("A");
    w.close();
    EXPECT_EQ(f.model->confirmingRemoval(), std::nullopt);
    f.shown();
    EXPECT_FALSE(f.part<QWidget>("confirmBox")->isVisible());
}

TEST(RemoteMachinesWindow, WhichKeysTheWindowTakes) {
    Fixture f;
    auto& w = f.shown();
    // Escape with a modifier, with Caps Lock, or while an input method composes goes on.
    EXPECT_FALSE(f.press(Qt::Key_Escape, Qt::ShiftModifier));
    EXPECT_FALSE(f.press(Qt::Key_Escape, Qt::AltModifier));
    EXPECT_FALSE(f.press(Qt::Key_Escape, Qt::NoModifier, capsLock));
    auto* field = f.part<ComposingLineEdit>("addField");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QInputMethodEvent composing(QStringLiteral("ka"), {});
    QCoreApplication::sendEvent(field, &composing);
    EXPECT_TRUE(field->hasPreedit());
    EXPECT_FALSE(f.press(Qt::Key_Escape));
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("\u304B"));
    QCoreApplication::sendEvent(field, &committed);
    EXPECT_FALSE(field->hasPreedit());
    EXPECT_TRUE(w.isVisible());

    // The editing keys reach the focused field.
    field->setText(QStringLiteral("me@alpha"));
    EXPECT_TRUE(f.press(Qt::Key_A, Qt::ControlModifier));
    EXPECT_EQ(field->selectedText(), QStringLiteral("me@alpha"));
    EXPECT_TRUE(f.press(Qt::Key_C, Qt::ControlModifier));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("me@alpha"));
    EXPECT_TRUE(f.press(Qt::Key_X, Qt::ControlModifier));
    EXPECT_EQ(field->text(), QString());
    EXPECT_TRUE(f.press(Qt::Key_V, Qt::ControlModifier));
    EXPECT_TRUE(f.press(Qt::Key_V, Qt::ControlModifier, numLock));  // NumLock does not count
    EXPECT_EQ(field->text(), QStringLiteral("me@alphame@alpha"));
    EXPECT_TRUE(f.press(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(field->text(), QStringLiteral("me@alpha"));
    EXPECT_TRUE(f.press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(field->text(), QStringLiteral("me@alphame@alpha"));
    // Other modifiers, other keys and Caps Lock are left alone.
    EXPECT_FALSE(f.press(Qt::Key_C, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_FALSE(f.press(Qt::Key_C, Qt::MetaModifier));
    EXPECT_FALSE(f.press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_FALSE(f.press(Qt::Key_Q, Qt::ControlModifier));
    EXPECT_FALSE(f.press(Qt::Key_C, Qt::ControlModifier, capsLock));
    EXPECT_FALSE(f.press(Qt::Key_W, Qt::ControlModifier, capsLock));
    EXPECT_TRUE(w.isVisible());

    EXPECT_TRUE(f.press(Qt::Key_W, Qt::ControlModifier));
    EXPECT_FALSE(w.isVisible());
}

// The window the user came from is remembered when it is another application's; showing the
// window while ours is in front keeps it only while the window is on screen.
TEST(RemoteMachinesWindow, ThePreviousWindowIsRememberedOnlyWhenItIsAnothers) {
    Fixture f;
    const FrontWindow ours{0x600001, static_cast<std::int32_t>(::getpid())};
    const FrontWindow editor{0x500001, 5151};
    f.front = terminal;
    f.shown();
    EXPECT_EQ(f.window->previous(), terminal);
    f.front = ours;  // shown again while visible, ours in front: kept
    f.shown();
    EXPECT_EQ(f.window->previous(), terminal);
    f.front = editor;  // another application in front: replaced
    f.shown();
    EXPECT_EQ(f.window->previous(), editor);
    f.window->window()->close();
    EXPECT_EQ(f.restored, std::vector<FrontWindow>{editor});
    EXPECT_EQ(f.window->previous(), std::nullopt);

    f.front = ours;  // hidden, ours in front: nothing to give back
    f.shown();
    EXPECT_EQ(f.window->previous(), std::nullopt);
    f.front = std::nullopt;
    f.shown();
    f.window->window()->close();
    EXPECT_EQ(f.restored.size(), 1u);
}

TEST(RemoteMachinesWindow, SizesAndTitle) {
    Fixture f;
    auto& w = f.shown();
    EXPECT_EQ(w.size(), QSize(680, 500));
    EXPECT_EQ(w.minimumSize(), QSize(600, 420));
    EXPECT_EQ(w.windowTitle().toStdString(), "Remote Machines");
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::Tool));
    w.resize(300, 200);
    EXPECT_EQ(w.size(), QSize(600, 420));
}

// The views follow the model: the empty state with the focus in its field, the panes once a
// machine is added, the confirmation in the detail, the blank pane without a selection, and
// the environment note when nothing is stored.
TEST(RemoteMachinesWindow, TheViewsFollowTheModel) {
    Fixture f;
    f.stored = false;
    auto& w = f.shown();
    auto* view = f.window->view();
    EXPECT_TRUE(view->showsEmptyState());
    auto* field = f.part<QLineEdit>("addField");
    EXPECT_EQ(w.focusWidget(), field);
    auto* button = f.part<QPushButton>("addButton");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(f.part<QLabel>("environment")->isVisible());

    // Return on the blank field still asks, and shows the problem.
    Q_EMIT field->returnPressed();
    EXPECT_TRUE(f.part<QLabel>("problem")->isVisible());
    EXPECT_EQ(f.part<QLabel>("problem")->text().toStdString(), "Type an SSH destination first.");
    field->setText(QStringLiteral("me@alpha"));
    Q_EMIT field->textEdited(field->text());
    EXPECT_FALSE(f.part<QLabel>("problem")->isVisible());
    EXPECT_TRUE(button->isEnabled());
    Q_EMIT field->returnPressed();
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_EQ(f.model->selection(), "id-me@alpha");
    auto* detail = f.part<QWidget>("detail");
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->isVisible());

    f.part<QPushButton>("remove")->click();
    EXPECT_EQ(f.model->confirmingRemoval(), "id-me@alpha");
    EXPECT_TRUE(f.part<QWidget>("confirmBox")->isVisible());
    f.part<QPushButton>("remove.cancel")->click();
    EXPECT_EQ(f.model->confirmingRemoval(), std::nullopt);
    EXPECT_TRUE(f.part<QPushButton>("remove")->isVisible());

    // The manual mode holds for every machine.
    qobject_cast<QAbstractButton*>(f.part<QWidget>("mode.manual"))->click();
    EXPECT_EQ(f.model->mode(), RemoteMachinesModel::SetupMode::manual);
    EXPECT_TRUE(f.part<QPlainTextEdit>("snippet.claude")->isVisible());
    EXPECT_EQ(f.part<QPushButton>("copy.codex")->text().toStdString(), "Copy");
    f.part<QPushButton>("copy.codex")->click();
    EXPECT_EQ(f.part<QPushButton>("copy.codex")->text().toStdString(), "Copied");
    EXPECT_EQ(f.part<QPushButton>("copy.claude")->text().toStdString(), "Copy");

    f.model->setSelection(std::nullopt);
    EXPECT_EQ(f.part<QWidget>("detail"), nullptr);  // a blank pane

    f.model->setSelection("id-me@alpha");
    f.part<QPushButton>("remove")->click();
    f.part<QPushButton>("remove.do")->click();
    EXPECT_TRUE(f.machines.empty());
    EXPECT_TRUE(view->showsEmptyState());
}

// The header names the machine; the full target stands beside it only when it holds more.
TEST(RemoteMachinesWindow, TheHeaderShowsTheTargetOnlyWhenItDiffersFromTheName) {
    Fixture f;
    f.add("A", "me@alpha");
    f.add("B", "beta");
    f.shown();
    EXPECT_EQ(f.part<QLabel>("name")->toolTip().toStdString(), "alpha");
    EXPECT_TRUE(f.part<QLabel>("target")->isVisible());
    EXPECT_EQ(f.part<QLabel>("target")->toolTip().toStdString(), "me@alpha");
    f.model->setSelection("B");
    EXPECT_EQ(f.part<QLabel>("name")->toolTip().toStdString(), "beta");
    EXPECT_FALSE(f.part<QLabel>("target")->isVisible());
}
