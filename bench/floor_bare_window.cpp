// The floor of the bar's start-up (scripts/bench-bar.sh): a bare frameless Qt window of the
// bar's kind (a tool window above the others that takes no focus), shown at once.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                Qt::WindowDoesNotAcceptFocus);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setGeometry(1200, 200, 60, 400);
    window.show();
    return QApplication::exec();
}
