// The floor of the idle chat panel (scripts/bench-chat-panel.sh): a bare QLineEdit in a window of
// its own, focused and active, so that its caret blinks, and nothing else.
#include <QApplication>
#include <QLineEdit>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setGeometry(400, 300, 480, 40);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    return QApplication::exec();
}
