/*
 * Keeps the shortcut's setting in step with its registration. The setting goes through the
 * defaults store or, without one, the two unstored members; applyHotKey() then turns the setting
 * and the recorder's state into a registration or none. Recording unregisters first, and the
 * recorder's onFinish stores a recorded combination and applies again, so a cancelled recording
 * brings the old shortcut back. storeHotKey() alone registers nothing: applyHotKey() has to follow
 * it.
 */
#include "app/shell/HotKeyControl.h"

#include "app/shell/Defaults.h"
#include "app/platform/SystemLog.h"

namespace pirok {

HotKeyControl::HotKeyControl(Defaults* defaults, std::unique_ptr<HotKeyRegistration> hotKey,
                             std::function<SystemHotKeys()> systemHotKeys)
    : log([](const std::string& line) { systemLog(line); }),
      defaults_(defaults),
      hotKey_(std::move(hotKey)),
      systemHotKeys_(std::move(systemHotKeys)) {
    if (!systemHotKeys_) {
        desktopHotKeys_ = std::make_unique<SystemHotKeysSource>();
        // The source is also the connection's context, so the connection ends with it. A closed
        // recorder needs no update, as show() asks for the table anew.
        QObject::connect(desktopHotKeys_.get(), &SystemHotKeysSource::updated, desktopHotKeys_.get(), [this] {
            if (recorder_ && recorder_->isOpen()) recorder_->setSystemHotKeys(desktopHotKeys_->latest());
        });
        systemHotKeys_ = [this] {
            desktopHotKeys_->refresh();
            return desktopHotKeys_->latest();
        };
        desktopHotKeys_->refresh();  // long before the recorder first opens
    }
}

HotKeyControl::~HotKeyControl() {
    // The recorder's last callbacks must not reach a half-destroyed controller.
    if (recorder_) recorder_->onFinish = nullptr;
}

bool HotKeyControl::isHotKeyOn() const {
    if (!defaults_) return unstoredOn_;
    return defaults_->boolean(HotKeyCombination::switchKey).value_or(true);
}

HotKeyCombination HotKeyControl::hotKeyCombination() const {
    if (!defaults_) return unstoredCombination_;
    return HotKeyCombination::fromStored(defaults_->value(HotKeyCombination::storageKey))
        .value_or(HotKeyCombination::defaultCombination());
}

void HotKeyControl::applyHotKey() {
    if (!hotKey_) return;
    // The recorder counts as closed before it calls onFinish, so the applyHotKey() made there
    // registers again.
    const bool recording = recorder_ && recorder_->isOpen();
    if (isHotKeyOn() && !recording) {
        const auto status = hotKey_->registerKey(hotKeyCombination());
        status_ = status;
        if (status != 0 && log) log("Pirok: the shortcut was not registered (" + std::to_string(status) + ")");
    } else {
        hotKey_->unregister();
        status_.reset();
    }
}

void HotKeyControl::toggleHotKey() {
    if (defaults_) {
        // Negates the effective value, not the stored one: with nothing stored the shortcut counts
        // as on, so the first toggle stores false.
        defaults_->set(HotKeyCombination::switchKey, !isHotKeyOn());
    } else {
        unstoredOn_ = !unstoredOn_;
    }
    applyHotKey();
}

void HotKeyControl::storeHotKey(const HotKeyCombination& combination) {
    if (defaults_) {
        defaults_->set(HotKeyCombination::storageKey, combination.stored());
        defaults_->set(HotKeyCombination::switchKey, true);
    } else {
        unstoredCombination_ = combination;
        unstoredOn_ = true;
    }
}

HotKeyRecorder& HotKeyControl::makeHotKeyRecorder() {
    // The title is copied here, so one set after the first opening does not reach the recorder;
    // systemHotKeys_ is looked up through this at each call.
    recorder_ = std::make_unique<HotKeyRecorder>([this] { return systemHotKeys_(); }, title);
    recorder_->onFinish = [this](std::optional<HotKeyCombination> recorded) {
        if (recorded) storeHotKey(*recorded);
        applyHotKey();
    };
    recorder_->onClickOutside = [this](const QPoint& at) {
        if (clickedOutsideRecorder) clickedOutsideRecorder(at);
    };
    return *recorder_;
}

void HotKeyControl::recordHotKey(const QWidget* barWindow, BarEdge edge, const std::string& language) {
    auto& recorder = recorder_ ? *recorder_ : makeHotKeyRecorder();
    if (recorder.isOpen()) return;
    // Done directly, as applyHotKey() would register here: the recorder is not open yet.
    if (hotKey_) hotKey_->unregister();
    status_.reset();
    recorder.show(hotKeyCombination(), barWindow, edge, language);
}

void HotKeyControl::unregister() {
    if (hotKey_) hotKey_->unregister();
}

void HotKeyControl::setHotKey(std::unique_ptr<HotKeyRegistration> hotKey) {
    // The old registration lets go before it is replaced, so the two do not compete for the same
    // keys.
    if (hotKey_) hotKey_->unregister();
    hotKey_ = std::move(hotKey);
    status_.reset();
}

}  // namespace pirok
