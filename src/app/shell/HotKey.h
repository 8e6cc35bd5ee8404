#pragma once
// The global shortcut: a passive key grab on the X root window.
//
// A combination is grabbed four times, plain and with Caps Lock, Num Lock and both held, so the
// locks never keep it from working. When the server refuses any of the grabs (another client
// holds one: BadAccess) the others are released again and the registration fails with the X
// error code. Without an X display it fails with noDisplay. The presses reach `onPress` on the
// main thread through a native event filter; a held key's repeats do not.
#include "core/shell/HotKeyCombination.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pirok {

// How the controller holds its shortcut; tests put their own in its place.
class HotKeyRegistration {
public:
    virtual ~HotKeyRegistration() = default;
    // 0 for success, else the failure's status. Registering the combination already registered
    // does nothing and answers 0; another combination replaces it, and a failure then leaves
    // nothing registered.
    virtual std::int32_t registerKey(const HotKeyCombination& combination) = 0;
    virtual void unregister() = 0;
};

class HotKey final : public QObject, public HotKeyRegistration, private QAbstractNativeEventFilter {
public:
    static constexpr std::int32_t noDisplay = -1;
    static constexpr std::int32_t grabbedElsewhere = 10;  // X's BadAccess
    static constexpr std::int32_t noSuchKey = 2;          // X's BadValue: no key of the keyboard has the code

    HotKey();
    ~HotKey() override;
    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    std::int32_t registerKey(const HotKeyCombination& combination) override;
    void unregister() override;

    // The combination registered now; none when nothing is registered.
    const std::optional<HotKeyCombination>& combination() const { return combination_; }

    // Run on the main thread, after the event that carried the press has been handled.
    std::function<void()> onPress;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    void ungrab();
    void removeFilter();

    std::optional<HotKeyCombination> combination_;
    bool filterInstalled_ = false;
    // The grab in force: the root window, the X key code, the modifier mask
    // of the combination, and the lock masks that were grabbed with it.
    std::uint32_t root_ = 0;
    std::uint8_t keycode_ = 0;
    std::uint16_t mask_ = 0;
    std::vector<std::uint16_t> variants_;
    std::uint16_t locks_ = 0;
    // Repeat detection: a press while the key is down, or one stamped like the last release.
    bool down_ = false;
    std::uint32_t lastRelease_ = 0;
};

}  // namespace pirok
