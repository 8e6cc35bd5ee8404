/*
 * Binds Ctrl+Q to a callback; the window is the shortcut's parent and the connection's context, so
 * both end with it.
 */
#include "app/widgets/QuitShortcut.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace pirok {

QShortcut* addQuitShortcut(QWidget& window, std::function<void()> quit) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &window, [quit = std::move(quit)] {
        if (quit) quit();
    });
    return shortcut;
}

}  // namespace pirok
