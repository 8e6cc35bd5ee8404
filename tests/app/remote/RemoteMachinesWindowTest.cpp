// The machines window on the offscreen platform: its keys, the remembered front window, its
// sizes, and the views following the model. The same window on a real X server, driven by
// xdotool, is in tests/x11.
#include "app/remote/RemoteMachinesWindow.h"

#include "app/remote/RemoteMachinesModel.h"
#include "app/remote/RemoteMachinesView.h"
#include "support/EventLoop.h"
#include "support/MachinesHost.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <map>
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

namespace {

// The header's first line: the name, the target and the width they share.
struct NamesLine {
    QLabel* name;
    QLabel* target;
    int width;
};

NamesLine namesLine(Fixture& f) {
    auto* name = f.part<QLabel>("name");
    auto* target = f.part<QLabel>("target");
    return {name, target, name ? name->parentWidget()->width() : 0};
}

int naturalWidth(const QLabel& label) {
    return static_cast<int>(std::ceil(QFontMetricsF(label.font()).horizontalAdvance(label.toolTip())));
}

}  // namespace

// The name stands whole beside the target whenever the two fit on the line, at the window's
// first size and at a wide one, with and without a user part; both share one baseline.
TEST(RemoteMachinesWindow, TheHeaderKeepsTheNameWholeBesideTheTarget) {
    const std::vector<std::pair<std::string, std::string>> cases{{"user@denied-host", "denied-host"},
                                                                 {"alice@workstation", "workstation"},
                                                                 {"carol@some.example.org", "some.example.org"},
                                                                 {"denied-host", "denied-host"},
                                                                 {"some.example.org", "some.example.org"}};
    for (const auto& [target, name] : cases) {
        for (const int width : {RemoteWindow::contentWidth, 1000}) {
            SCOPED_TRACE(target + " at " + std::to_string(width));
            Fixture f;
            f.add("A", target);
            auto& w = f.shown();
            w.resize(width, RemoteWindow::contentHeight);
            pirok::testing::drainEvents(20);
            const auto line = namesLine(f);
            ASSERT_TRUE(line.name && line.target);
            EXPECT_EQ(line.name->text().toStdString(), name);
            EXPECT_EQ(line.name->toolTip().toStdString(), name);
            // Room for the whole text, to the fraction of a pixel.
            EXPECT_GE(line.name->width(), QFontMetricsF(line.name->font()).horizontalAdvance(line.name->toolTip()));
            if (target == name) {
                EXPECT_FALSE(line.target->isVisible());
                continue;
            }
            ASSERT_TRUE(line.target->isVisible());
            EXPECT_EQ(line.target->text().toStdString(), target);
            EXPECT_GE(line.target->x(), line.name->x() + line.name->width() + 8);
            EXPECT_LE(line.target->x() + line.target->width(), line.width);
            EXPECT_EQ(line.name->y() + line.name->fontMetrics().ascent(),
                      line.target->y() + line.target->fontMetrics().ascent());
        }
    }
}

// On a line too short for both, the target is cut first, in the middle, down to a third of the
// line; only a name that does not fit beside that third is cut, in the middle as well.
TEST(RemoteMachinesWindow, TheHeaderCutsTheTargetBeforeTheName) {
    struct Case {
        std::string target;
        bool nameWhole;
    };
    const std::vector<Case> cases{
        {"someone-with-a-long-login-name-on-that-box@storage-node-twelve.lan", true},
        {"me@build-server-number-seventeen.internal.example.org.far-away", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Fixture f;
        f.add("A", c.target);
        f.shown();
        pirok::testing::drainEvents(20);
        const auto line = namesLine(f);
        ASSERT_TRUE(line.name && line.target && line.target->isVisible());
        const int name = naturalWidth(*line.name);
        const int target = naturalWidth(*line.target);
        ASSERT_GT(name + 8 + target, line.width) << "the line holds both";
        const std::string full = line.name->toolTip().toStdString();
        if (c.nameWhole) {
            ASSERT_LE(name + 8 + line.width / 3, line.width) << "the name does not fit beside a third";
            EXPECT_EQ(line.name->text().toStdString(), full);
            EXPECT_EQ(line.name->width(), name);
        } else {
            ASSERT_GT(name + 8 + line.width / 3, line.width) << "the name fits beside a third";
            const QString shown = line.name->text();
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(shown.startsWith(QString::fromStdString(full).left(1)));
            EXPECT_TRUE(shown.endsWith(QString::fromStdString(full).right(1)));
            EXPECT_GE(line.target->width(), line.width / 3);
        }
        EXPECT_TRUE(line.target->text().contains(QChar(0x2026))) << line.target->text().toStdString();
        EXPECT_EQ(line.target->text().left(2), QString::fromStdString(c.target).left(2));
        EXPECT_EQ(line.target->text().right(2), QString::fromStdString(c.target).right(2));
        EXPECT_LE(line.target->x() + line.target->width(), line.width);
    }
}

// Stepped a pixel at a time through the widths where the name just fits beside a third of the
// line, the target keeps its third once the gap between the two is counted: the name is cut
// rather than the target below its share, and both stay on the line, the gap between them.
TEST(RemoteMachinesWindow, TheTargetKeepsItsShareOfEveryLineWidthBesideTheGap) {
    Fixture f;
    f.add("A", "someone-with-a-long-login-name-on-that-box@storage-node-twelve.lan");
    f.shown();
    pirok::testing::drainEvents(20);
    const auto line = namesLine(f);
    ASSERT_TRUE(line.name && line.target && line.target->isVisible());
    QWidget* names = line.name->parentWidget();
    const int name = naturalWidth(*line.name);
    const int target = naturalWidth(*line.target);
    // The band where the gap decides: the name fits beside a third of the line without the gap,
    // not with it. Past its ends by a few pixels either way.
    const int from = name * 3 / 2 - 6;
    const int to = (name + RemoteStyle::namesGap) * 3 / 2 + 6;
    ASSERT_GT(target, to) << "the target is cut to its share throughout";
    for (int width = from; width <= to; ++width) {
        SCOPED_TRACE(width);
        names->resize(width, names->height());
        ASSERT_EQ(names->width(), width);
        EXPECT_GE(line.target->width(), width / 3);
        EXPECT_GE(line.target->x(), line.name->x() + line.name->width() + RemoteStyle::namesGap);
        EXPECT_LE(line.target->x() + line.target->width(), width);
    }
}

// The note under the add field says why changes are not kept: the list comes from
// PIROK_MACHINES, or this instance runs on its own port and leaves the stored list alone.
TEST(RemoteMachinesWindow, TheEnvironmentNoteSaysWhyNothingIsKept) {
    using Port = RemoteMachinesHost::PortSetting;
    const std::map<Port, std::string> notes{
        {Port::none, pirok::testing::machinesFromTheEnvironmentNote},
        {Port::own, pirok::testing::ownPortNote},
        {Port::defaultPort, pirok::testing::defaultPortNote},
        {Port::refused, pirok::testing::refusedPortNote},
    };
    for (const auto& [port, expected] : notes) {
        for (const bool withMachine : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(port)) + (withMachine ? ", a machine" : ""));
            Fixture f;
            f.stored = false;
            f.portSetting = port;
            if (withMachine) f.add("A", "me@alpha");
            f.shown();
            QLabel* shown = nullptr;
            for (auto* note : f.window->window()->findChildren<QLabel*>(QStringLiteral("environment"))) {
                if (note->isVisible()) shown = note;
            }
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->text().toStdString(), expected);
        }
    }
    Fixture stored;
    stored.portSetting = Port::own;  // stored after all: no note
    stored.shown();
    for (auto* note : stored.window->window()->findChildren<QLabel*>(QStringLiteral("environment"))) {
        EXPECT_FALSE(note->isVisible());
    }
}

namespace {

// WCAG 2's contrast ratio of two colours.
double wcagContrast(QRgb a, QRgb b) {
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// A failing machine's status on the list's selection reads at 4.5:1 or better against the
// selection as drawn, the list active or not; unselected it keeps its orange.
TEST(RemoteMachinesWindow, AFailingMachinesStatusReadsOnTheSelection) {
    Fixture f;
    f.add("A", "me@alpha");
    f.add("B", "me@beta");
    const Date later(4'000'000'000);
    f.states["A"] = RemoteTunnel::State::waiting(later, RemoteTunnel::Failure::unreachable);
    f.states["B"] = RemoteTunnel::State::waiting(later, RemoteTunnel::Failure::unreachable);
    f.model->reload();
    f.model->setSelection("A");
    f.shown();
    auto* list = f.part<QAbstractItemView>("machineList");
    ASSERT_NE(list, nullptr);
    auto* viewport = list->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport"));
    ASSERT_NE(viewport, nullptr);
    for (const bool active : {true, false}) {
        SCOPED_TRACE(active ? "the list active" : "the list inactive");
        if (active) list->setFocus();
        if (!active) f.part<QLineEdit>("addField")->setFocus();
        pirok::testing::drainEvents(20);
        const QImage image = viewport->grab().toImage();
        const int rowHeight = list->visualRect(list->model()->index(0, 0)).height();
        ASSERT_GT(rowHeight, 0);
        // Each row's status: its lower half, right of the inset; the background is the row's
        // top-left pixel, the text the pixel that stands out most from it.
        const auto bestContrast = [&](int row) {
            const int top = row * rowHeight;
            const QRgb background = image.pixel(1, top + 1);
            double best = 1;
            for (int y = top + rowHeight / 2; y < top + rowHeight; ++y) {
                for (int x = 8; x < image.width() - 8; ++x)
                    best = std::max(best, wcagContrast(image.pixel(x, y), background));
            }
            return best;
        };
        EXPECT_GE(bestContrast(0), 4.5) << "the selected row";
        // The other row's orange on the list's base shows as it is.
        const QRgb base = image.pixel(1, rowHeight + 1);
        bool orange = false;
        for (int y = rowHeight + rowHeight / 2; y < 2 * rowHeight && !orange; ++y) {
            for (int x = 8; x < image.width() - 8; ++x)
                orange = orange || image.pixel(x, y) == RemoteStyle::orange.rgb();
        }
        EXPECT_TRUE(orange) << "no orange on the unselected row; its base is " << std::hex << base;
    }
}

// The add field's placeholder shows whole: at the field's own size in the empty state's wide
// field, smaller in the sidebar's narrow one, where it would be cut at that size.
TEST(RemoteMachinesWindow, TheAddFieldsPlaceholderShowsWhole) {
    Fixture f;
    f.shown();
    const auto visibleField = [&]() -> ComposingLineEdit* {
        for (auto* field : f.window->window()->findChildren<ComposingLineEdit*>(QStringLiteral("addField"))) {
            if (field->isVisible()) return field;
        }
        return nullptr;
    };
    const auto fits = [](const ComposingLineEdit& field) {
        return QFontMetricsF(field.placeholderFont()).horizontalAdvance(field.fittedPlaceholder()) <=
               field.placeholderRect().width();
    };
    auto* wide = visibleField();
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->fittedPlaceholder().toStdString(), "user@host or ssh alias");
    EXPECT_TRUE(fits(*wide));
    EXPECT_EQ(wide->placeholderFont().pixelSize(), wide->font().pixelSize());

    f.add("A", "alpha");
    f.model->reload();
    pirok::testing::drainEvents(20);
    auto* narrow = visibleField();
    ASSERT_NE(narrow, nullptr);
    ASSERT_NE(narrow, wide);
    const int room = narrow->placeholderRect().width();
    EXPECT_TRUE(fits(*narrow)) << narrow->placeholderFont().pixelSize() << " px in " << room;
    EXPECT_GT(QFontMetricsF(narrow->font()).horizontalAdvance(narrow->fittedPlaceholder()), room)
        << "the field's own size fits: nothing to test";
    EXPECT_GT(narrow->placeholderFont().pixelSize(), ComposingLineEdit::smallestPlaceholder);
    EXPECT_EQ(narrow->toolTip(), narrow->fittedPlaceholder());
}

// While an input method composes in the empty add field, the field shows the composed text
// alone: the placeholder is not painted under it. It comes back once the composition is
// dropped, and stays away once text is committed.
TEST(RemoteMachinesWindow, TheAddFieldsPlaceholderGivesWayToAComposition) {
    ComposingLineEdit field;
    field.resize(260, 28);
    const QString placeholder = QStringLiteral("user@host or ssh alias");
    // Whether the field looks the same with the placeholder as without one.
    const auto placeholderUnseen = [&] {
        field.setFittedPlaceholder(placeholder);
        const QImage with = field.grab().toImage();
        field.setFittedPlaceholder(QString());
        return with == field.grab().toImage();
    };
    ASSERT_FALSE(placeholderUnseen()) << "no placeholder to be seen";

    QInputMethodEvent composing(QStringLiteral("ka"), {});
    QCoreApplication::sendEvent(&field, &composing);
    ASSERT_TRUE(field.hasPreedit());
    ASSERT_TRUE(field.text().isEmpty());
    EXPECT_TRUE(placeholderUnseen()) << "the placeholder is painted under the composition";

    QInputMethodEvent dropped;
    QCoreApplication::sendEvent(&field, &dropped);
    EXPECT_FALSE(field.hasPreedit());
    EXPECT_FALSE(placeholderUnseen());

    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("\u304B"));
    QCoreApplication::sendEvent(&field, &composing);
    QCoreApplication::sendEvent(&field, &committed);
    EXPECT_TRUE(placeholderUnseen());
}
