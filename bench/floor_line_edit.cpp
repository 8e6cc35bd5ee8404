// The floor of the idle chat panel (scripts/bench-chat-panel.sh): a bare QLineEdit in a window of
// its own, focused and active, so that its caret blinks, and nothing else. Given `--idle SECONDS`,
// it waits three seconds for its window to settle, then prints what the next SECONDS cost it,
// read the way the panel's benchmark reads its own (getrusage of the whole process): "CPU
// wake-ups", the CPU in % of one core and the context switches a second; and ends.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Usage {
    double cpuSeconds = 0;
    double switches = 0;
};

Usage usage() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return {static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
            static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setGeometry(400, 300, 480, 40);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    if (argc == 3 && std::strcmp(argv[1], "--idle") == 0) {
        const double seconds = std::atof(argv[2]);
        Usage before;
        QTimer::singleShot(3000, &app, [&] {
            before = usage();
            QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] {
                const Usage after = usage();
                std::printf("%.3f %.1f\n", 100 * (after.cpuSeconds - before.cpuSeconds) / seconds,
                            (after.switches - before.switches) / seconds);
                std::fflush(stdout);
                QApplication::quit();
            });
        });
    }
    return QApplication::exec();
}
