#pragma once
// Reading the desktop's own shortcuts. Only GNOME keeps a list another program can read: when
// XDG_CURRENT_DESKTOP names GNOME and `gsettings` is on the PATH, the key bindings of its window
// manager, shell and media-key schemas, resolved to keys with the current layout. On any other
// desktop, or when gsettings fails, the table is empty and nothing is refused for it.
#include "core/shell/SystemHotKeys.h"

#include <QProcessEnvironment>

namespace pirok {

class KeyboardLayout;

// The schemas whose bindings count.
inline constexpr const char* systemHotKeySchemas[] = {
    "org.gnome.desktop.wm.keybindings",
    "org.gnome.shell.keybindings",
    "org.gnome.mutter.keybindings",
    "org.gnome.settings-daemon.plugins.media-keys",
};

SystemHotKeys currentSystemHotKeys();
SystemHotKeys readSystemHotKeys(const QProcessEnvironment& environment, const KeyboardLayout& layout);

}  // namespace pirok
