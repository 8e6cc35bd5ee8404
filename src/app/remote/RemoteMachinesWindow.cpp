/*
 * Handles the life of the machines window and its keys. Key presses are caught at the platform
 * window and either turned into cancel, close or an editing call on the focused widget, or passed
 * on untouched. The owning object notes the foreground window on each show, builds its own window
 * lazily, and connects to it through two callbacks. Escape ends in the cancel callback, which may
 * close the window; an accepted close runs the close callback, which hands the focus back.
 */
#include "app/remote/RemoteMachinesWindow.h"

#include "app/remote/RemoteMachinesModel.h"
#include "app/remote/RemoteMachinesView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <unistd.h>

namespace pirok {

RemoteWindow::RemoteWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(minimumWidth, minimumHeight);
    resize(contentWidth, contentHeight);
    winId();  // the platform window, whose key events the filter sees first
    watched_ = windowHandle();
    if (watched_) watched_->installEventFilter(this);
}

bool RemoteWindow::event(QEvent* event) {
    // A new platform window (after a screen change, say) is watched too.
    if (event->type() == QEvent::WinIdChange && windowHandle() != watched_) {
        // The held pointer turns null if Qt has already destroyed the old platform window, so the
        // filter is removed only from a live one.
        if (watched_) watched_->removeEventFilter(this);
        watched_ = windowHandle();
        if (watched_) watched_->installEventFilter(this);
    }
    return QWidget::event(event);
}

bool RemoteWindow::eventFilter(QObject* watched, QEvent* event) {
    // The type test must come before the cast, and a key that handleKey declines goes on to the
    // focused widget as usual.
    if (watched == watched_ && event->type() == QEvent::KeyPress && handleKey(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool RemoteWindow::handleKey(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress) return false;
    const bool capsLock = (event.nativeModifiers() & lockMask) != 0;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (event.key() == Qt::Key_Escape) {
        if (modifiers != Qt::NoModifier || capsLock) return false;
        if (const auto* field = qobject_cast<const ComposingLineEdit*>(focusWidget()); field && field->hasPreedit()) {
            return false;  // the input method's
        }
        onCancel();
        return true;
    }
    if (capsLock) return false;
    // Both comparisons are exact, so Ctrl+Alt+C matches neither and is left alone. Ctrl+Shift gets
    // past here, but below only with Z, as redo.
    const bool shift = modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
    if (modifiers != Qt::ControlModifier && !shift) return false;
    const int key = event.key();
    if (!shift && key == Qt::Key_W) {
        close();
        return true;
    }
    if (shift && key != Qt::Key_Z) return false;
    return sendToFocus(key, shift);
}

// The editing keys go to the focused widget: every one to a line edit, copy and select-all to
// a read-only text box. Any other widget sees the key itself.
bool RemoteWindow::sendToFocus(int key, bool shift) {
    QWidget* focus = focusWidget();
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
        // A listed key counts as handled even when the call changes nothing, such as undo with an
        // empty history.
        switch (key) {
            case Qt::Key_X: edit->cut(); return true;
            case Qt::Key_C: edit->copy(); return true;
            case Qt::Key_V: edit->paste(); return true;
            case Qt::Key_A: edit->selectAll(); return true;
            case Qt::Key_Z: shift ? edit->redo() : edit->undo(); return true;
            default: return false;
        }
    }
    if (auto* box = qobject_cast<QPlainTextEdit*>(focus); box && box->isReadOnly()) {
        switch (key) {
            case Qt::Key_C: box->copy(); return true;
            case Qt::Key_A: box->selectAll(); return true;
            default: return false;
        }
    }
    return false;
}

void RemoteWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    onClose();
}

RemoteMachinesWindow::RemoteMachinesWindow(RemoteMachinesModel& model, std::function<void()> activate,
                                           Frontmost frontmost, Restore restore, QObject* parent)
    : QObject(parent),
      model_(model),
      activate_(std::move(activate)),
      frontmost_(std::move(frontmost)),
      restore_(std::move(restore)) {
    // Only these two get a default, so they can be called unchecked later; an empty `activate`
    // stays empty and is tested in show().
    if (!frontmost_) frontmost_ = [] { return FocusHandOff::frontmost(); };
    if (!restore_) restore_ = [](const FrontWindow& window) { FocusHandOff::restore(window); };
}

// The window has no Qt parent, so it is deleted here; the pointer is null, and the delete
// harmless, if it was never made.
RemoteMachinesWindow::~RemoteMachinesWindow() { delete window_.data(); }

bool RemoteMachinesWindow::isVisible() const { return window_ && window_->isVisible(); }

void RemoteMachinesWindow::show() {
    const bool visible = isVisible();
    // This must run before activation, which could make one of our own windows the front one.
    // Showing again while visible and in front keeps the earlier target; opening with no foreign
    // window in front drops a stale one.
    if (const auto front = frontmost_(); front && !FocusHandOff::isOurs(*front)) {
        previous_ = front;
    } else if (!visible) {
        previous_.reset();
    }
    if (!visible) model_.reload();
    if (!window_) {
        window_ = makeWindow();
        if (QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
            QRect frame = window_->frameGeometry();
            // With an available area of 1920 by 1080 at the origin, a 680 by 500 frame lands at
            // 620, 290.
            frame.moveCenter(screen->availableGeometry().center());
            window_->move(frame.topLeft());
        }
    }
    if (activate_) activate_();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

RemoteWindow* RemoteMachinesWindow::makeWindow() {
    auto* window = new RemoteWindow();
    window->setWindowTitle(QString::fromStdString(model_.text("remote.window.title")));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new RemoteMachinesView(model_, window);
    layout->addWidget(view_);
    window->resize(RemoteWindow::contentWidth, RemoteWindow::contentHeight);
    QPointer<RemoteMachinesWindow> self(this);
    QPointer<RemoteWindow> held(window);
    // The callbacks live in the window, so they hold guarded pointers and do nothing once the
    // owner is gone. With a removal pending, the first Escape clears it and the second closes.
    window->onCancel = [self, held] {
        if (!self) return;
        if (self->model_.confirmingRemoval()) {
            self->model_.setConfirmingRemoval(std::nullopt);
        } else if (held) {
            held->close();
        }
    };
    window->onClose = [self] {
        if (self) self->windowWillClose();
    };
    return window;
}

void RemoteMachinesWindow::windowWillClose() {
    model_.setConfirmingRemoval(std::nullopt);
    // The target is emptied before the restore runs, so a repeated close cannot hand the focus
    // back twice.
    if (auto previous = std::exchange(previous_, std::nullopt)) restore_(*previous);
}

}  // namespace pirok
