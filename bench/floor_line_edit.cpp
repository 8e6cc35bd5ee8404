// The floor of the idle chat panel (scripts/bench-chat-panel.sh): a bare QLineEdit in a window of
// its own, focused and active, so that its caret blinks, and nothing else; it runs until it is
// ended, measured from outside as the running program is.
#include <QApplication>
#include <QLineEdit>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setGeometry(400, 300, 480, 40);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    return QApplication::exec();
}
