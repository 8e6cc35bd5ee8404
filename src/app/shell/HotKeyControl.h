#pragma once
// The controller's side of the global shortcut: its switch ("chat.hotkey") and combination
// ("chat.hotkey.combination") in the user defaults, or in memory when there is no defaults
// store; registering it with the last registration's status; and recording a new one.
//
// The shortcut is registered whenever it is switched on and the recorder is not open. While the
// recorder is open nothing is registered, so pressing the current combination records it
// instead of running it; when the recorder closes the new combination is stored (which also
// switches the shortcut on) and the shortcut is applied again.
#include "app/shell/HotKey.h"
#include "app/platform/SystemHotKeysReader.h"
#include "app/shell/HotKeyRecorder.h"
#include "core/bar/BarEdge.h"
#include "core/shell/HotKeyCombination.h"
#include "core/shell/SystemHotKeys.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QPoint;
class QWidget;

namespace pirok {

class Defaults;

class HotKeyControl {
public:
    // No defaults store: the setting lives in memory (on, the default combination); the store is
    // not owned and must outlive the control. No hot key: nothing is ever registered. The
    // system's shortcuts are asked for each time the recorder opens; without a function they
    // are the desktop's, read in the background from now on, so that opening never waits: the
    // recorder gets the last table read, and a fresher one as soon as it is there.
    HotKeyControl(Defaults* defaults, std::unique_ptr<HotKeyRegistration> hotKey,
                  std::function<SystemHotKeys()> systemHotKeys = {});
    ~HotKeyControl();
    HotKeyControl(const HotKeyControl&) = delete;
    HotKeyControl& operator=(const HotKeyControl&) = delete;

    // The stored switch when it is a Boolean, else on.
    bool isHotKeyOn() const;
    // The stored combination when it is valid, else the default.
    HotKeyCombination hotKeyCombination() const;
    // The status of the last registration; none while nothing is registered.
    std::optional<std::int32_t> hotKeyStatus() const { return status_; }

    // Registers the combination when the shortcut is on and the recorder is not open (a failure
    // is logged and kept as the status); otherwise unregisters and clears the status.
    void applyHotKey();
    // Flips the switch, then applies.
    void toggleHotKey();
    // Stores the combination and switches the shortcut on.
    void storeHotKey(const HotKeyCombination& combination);
    // Opens the recorder beside the bar window (without one, where the bar would stand on that
    // edge; nothing more when it is already open), with the shortcut unregistered until it
    // closes. The caller hides an open chat panel first.
    void recordHotKey(const QWidget* barWindow, BarEdge edge, const std::string& language);
    // At termination.
    void unregister();
    // Puts a registration in place of the one given at creation (which is unregistered first);
    // nothing is registered until the next applyHotKey().
    void setHotKey(std::unique_ptr<HotKeyRegistration> hotKey);

    HotKeyRegistration* hotKey() const { return hotKey_.get(); }
    // The recorder, once it was first opened.
    HotKeyRecorder* hotKeyRecorder() const { return recorder_.get(); }
    // The background reader of the desktop's shortcuts, when no function was given.
    SystemHotKeysSource* desktopHotKeys() const { return desktopHotKeys_.get(); }

    // Where the log lines go; the system log by default.
    std::function<void(const std::string&)> log;
    // Names combinations in the recorder; the keyboard's current layout by default.
    HotKeyRecorderView::Title title;
    // Where on the screen a press outside the open recorder was; it cancelled the recording.
    std::function<void(const QPoint&)> clickedOutsideRecorder;

private:
    HotKeyRecorder& makeHotKeyRecorder();

    Defaults* defaults_;
    std::unique_ptr<HotKeyRegistration> hotKey_;
    std::function<SystemHotKeys()> systemHotKeys_;
    std::unique_ptr<SystemHotKeysSource> desktopHotKeys_;  // when no function was given
    std::optional<std::int32_t> status_;
    bool unstoredOn_ = true;
    HotKeyCombination unstoredCombination_ = HotKeyCombination::defaultCombination();
    std::unique_ptr<HotKeyRecorder> recorder_;
};

}  // namespace pirok
