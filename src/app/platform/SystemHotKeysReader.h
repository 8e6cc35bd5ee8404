#pragma once
// Reading the desktop's own shortcuts. Only GNOME keeps a list another program can read: when
// XDG_CURRENT_DESKTOP names GNOME and `gsettings` is on the PATH, the key bindings of its window
// manager, shell and media-key schemas, resolved to keys with the current layout. On any other
// desktop, or when gsettings fails, the table is empty and nothing is refused for it.
//
// Running gsettings can take seconds (it waits for the settings service), so the application
// reads through a SystemHotKeysSource, which runs it on a thread of its own and never makes
// the main thread wait.
#include "core/shell/SystemHotKeys.h"

#include <QObject>
#include <QProcessEnvironment>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pirok {

class KeyboardLayout;
class SerialQueue;

// The schemas whose bindings count.
inline constexpr const char* systemHotKeySchemas[] = {
    "org.gnome.desktop.wm.keybindings",
    "org.gnome.shell.keybindings",
    "org.gnome.mutter.keybindings",
    "org.gnome.settings-daemon.plugins.media-keys",
};

// What `gsettings list-recursively` prints for each schema, one after the other; empty off
// GNOME or without gsettings. Waits up to 2 seconds per schema, less once `stop` is set. Any
// thread.
std::string readGSettings(const QProcessEnvironment& environment, const std::atomic<bool>* stop = nullptr);
// The table of that output in the given layout; waits for gsettings (tests and tools only).
SystemHotKeys readSystemHotKeys(const QProcessEnvironment& environment, const KeyboardLayout& layout);

// The desktop's shortcuts, read in the background. Main thread.
class SystemHotKeysSource : public QObject {
    Q_OBJECT
public:
    // Gives the gsettings output; runs on the source's thread and returns soon once the flag
    // is set. None: readGSettings() with the process's environment.
    using Read = std::function<std::string(const std::atomic<bool>& stop)>;

    // The name of the thread that reads.
    static constexpr std::string_view queueLabel = "pirok.hotkeys";

    explicit SystemHotKeysSource(Read read = {}, QObject* parent = nullptr);
    // Tells a running read to stop and waits for it (briefly: gsettings is killed).
    ~SystemHotKeysSource() override;
    SystemHotKeysSource(const SystemHotKeysSource&) = delete;
    SystemHotKeysSource& operator=(const SystemHotKeysSource&) = delete;

    // The table of the last finished read; empty before the first.
    const SystemHotKeys& latest() const { return latest_; }
    // Starts a read unless one is running; `updated` follows when it has finished.
    void refresh();
    bool isReading() const { return reading_; }

Q_SIGNALS:
    // A read finished; its table, in the keyboard layout of that moment, is latest().
    void updated();

private:
    void finished(std::string output);

    Read read_;
    SystemHotKeys latest_;
    bool reading_ = false;
    std::atomic<bool> stop_{false};
    std::unique_ptr<SerialQueue> worker_;
};

}  // namespace pirok
