// The floor of the bar's start-up (scripts/bench-bar.sh): a bare frameless Qt window of the
// bar's kind (a tool window above the others that takes no focus), shown at once. With
// `--timer HZ`, an empty timer fires HZ times a second beside it: the floor of a program that
// wakes to look at something.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTimer timer;
    if (argc == 3 && std::strcmp(argv[1], "--timer") == 0) {
        timer.setInterval(static_cast<int>(1000 / std::stod(argv[2])));
        timer.start();
    }
    QWidget window(nullptr,
                   Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setGeometry(1200, 200, 60, 400);
    window.show();
    return QApplication::exec();
}
