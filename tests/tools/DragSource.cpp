// Another program's window to drag files from, for the chat panel's tests on a real X server:
//
//   pirok_drag_source LOG X Y PATH...
//
// shows a 120 × 80 window titled "pirok-drag-source" at X, Y. A press in it takes the keyboard
// focus, as a click-to-focus window manager gives it (the tests' openbox binds no buttons); a
// motion of the held button starts a drag of the PATHs as file URLs with Qt's own drag machinery;
// a release without one is a click. Each event is one line appended to LOG: "ready" once the
// window is on the screen, "pressed", "dragging", "dropped copy" or "dropped none" when the drag
// ends, "clicked".
#include <QApplication>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <fstream>
#include <string>

namespace {

class Source : public QWidget {
public:
    Source(std::string log, QList<QUrl> urls) : log_(std::move(log)), urls_(std::move(urls)) {
        setWindowTitle(QStringLiteral("pirok-drag-source"));
        setFixedSize(120, 80);
    }

    void tell(const std::string& line) const { std::ofstream(log_, std::ios::app) << line << '\n' << std::flush; }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        pressed_ = true;
        // The focus comes with the press, as a window manager that focuses on click gives it.
        if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
            xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(winId()),
                                XCB_CURRENT_TIME);
            xcb_flush(x11->connection());
        }
        tell("pressed");
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
        pressed_ = false;
        auto* data = new QMimeData;
        data->setUrls(urls_);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        tell("dragging");
        const Qt::DropAction result = drag->exec(Qt::CopyAction);
        tell(result == Qt::CopyAction ? "dropped copy" : "dropped none");
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !pressed_) return;
        pressed_ = false;
        tell("clicked");
    }

private:
    std::string log_;
    QList<QUrl> urls_;
    bool pressed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 5) return 2;
    QList<QUrl> urls;
    for (int i = 4; i < argc; ++i) urls.push_back(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
    Source source(argv[1], urls);
    source.move(std::stoi(argv[2]), std::stoi(argv[3]));
    source.show();
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!source.windowHandle() || !source.windowHandle()->isExposed()) return;
        ready.stop();
        source.tell("ready");
    });
    ready.start(20);
    return app.exec();
}
