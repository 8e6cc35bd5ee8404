#pragma once
// The application's quit keys, Ctrl+Q, in a window of its own that takes the keyboard: the
// shortcut runs the same quit as the tray menu's quit entry, whose keys it shows.
#include <functional>

class QShortcut;
class QWidget;

namespace pirok {

// A shortcut of the window (alive while the window is); `quit` runs each time the keys are
// pressed while the window is the active one.
QShortcut* addQuitShortcut(QWidget& window, std::function<void()> quit);

}  // namespace pirok
