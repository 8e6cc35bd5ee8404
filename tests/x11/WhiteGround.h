#pragma once
// A white window behind the window under test, which the window manager leaves alone, so that a
// screenshot reads what a translucent or cut window lets through.
#include <QPalette>
#include <QSize>
#include <QWidget>

namespace pirok::testing {

class WhiteGround : public QWidget {
public:
    explicit WhiteGround(QSize size) : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setAutoFillBackground(true);
        QPalette white = palette();
        white.setColor(QPalette::Window, Qt::white);
        setPalette(white);
        setGeometry(0, 0, size.width(), size.height());
        show();
    }
};

}  // namespace pirok::testing
