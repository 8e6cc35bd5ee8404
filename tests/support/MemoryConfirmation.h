#pragma once
// Driving the status menu's memory entry in a test of the application: choosing "Clear Memory…"
// as the menu stands, and answering the real confirmation dialog once it is up.
#include "app/shell/StatusMenu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

namespace pirok::testing {

// Chooses "Clear Memory…" in the menu as it stands (in English); false when it is not there or
// disabled.
inline bool chooseClearMemory(StatusMenu& menu) {
    for (const auto& entry : menu.fill(true, "en")) {
        for (const auto& sub : entry.submenu) {
            if (sub.title == "Clear Memory…" && sub.enabled && sub.action) return sub.action(), true;
        }
    }
    return false;
}

// Once the confirmation dialog is on the screen (looked for every 10 ms), calls `shown` and then
// clicks the dialog's destructive button.
inline void answerClearMemoryOnceShown(std::function<void()> shown) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, shown = std::move(shown)] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!alert || !alert->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        if (shown) shown();
        for (auto* button : alert->buttons()) {
            if (alert->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
        }
    });
    timer->start();
}

}  // namespace pirok::testing
