/*
 * Keeps one keyboard shortcut's registration in step with its saved switch and combination.
 * Changes go to the store, or to in-memory fields when there is none, and applyHotKey then reads
 * them back and registers or unregisters. Recording releases the current shortcut first, tries
 * candidates through a probe, and ends in a callback that saves the result and applies it again.
 */
#include "app/HotKeyControl.h"

#include <QSettings>
#include <QString>

#include <syslog.h>

#include <cstdio>

namespace pirok {

namespace {

void systemLog(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    ::syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
}

}  // namespace

// Both lambdas keep a reference to `settings`, so it must outlive the returned store. Values are
// saved as JSON text, e.g. true as "true".
HotKeyControl::Store HotKeyControl::settingsStore(QSettings& settings) {
    return {
        [&settings](const std::string& key) -> std::optional<nlohmann::json> {
            const QVariant value = settings.value(QString::fromStdString(key));
            if (!value.isValid()) return std::nullopt;
            const auto text = value.toString().toStdString();
            auto parsed = nlohmann::json::parse(text, nullptr, false);
            // Text that does not parse as JSON is returned as a plain string, so the caller sees a
            // value of the wrong type, not a missing one.
            if (parsed.is_discarded()) return nlohmann::json(text);
            return parsed;
        },
        [&settings](const std::string& key, const nlohmann::json& value) {
            settings.setValue(QString::fromStdString(key), QString::fromStdString(value.dump()));
            settings.sync();
        },
    };
}

HotKeyControl::HotKeyControl(std::optional<Store> store, std::unique_ptr<HotKeyRegistration> hotKey,
                             std::function<SystemHotKeys()> systemHotKeys)
    : log(systemLog),
      store_(std::move(store)),
      hotKey_(std::move(hotKey)),
      systemHotKeys_(std::move(systemHotKeys)) {}

HotKeyControl::~HotKeyControl() {
    // The recorder's last callbacks must not reach a half-destroyed controller.
    if (recorder_) recorder_->onFinish = nullptr;
}

// A missing or non-boolean stored value counts as on.
bool HotKeyControl::isHotKeyOn() const {
    if (!store_) return unstoredOn_;
    const auto value = store_->value(std::string(HotKeyCombination::switchKey));
    if (value && value->is_boolean()) return value->get<bool>();
    return true;
}

HotKeyCombination HotKeyControl::hotKeyCombination() const {
    if (!store_) return unstoredCombination_;
    return HotKeyCombination::fromStored(store_->value(std::string(HotKeyCombination::storageKey)))
        .value_or(HotKeyCombination::defaultCombination());
}

void HotKeyControl::applyHotKey() {
    if (!hotKey_) return;
    // While the recorder is open the shortcut stays released, so a toggle made then changes only
    // the saved switch.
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
    if (store_) {
        // With nothing stored the switch reads as on, so the first toggle saves false.
        store_->setValue(std::string(HotKeyCombination::switchKey), !isHotKeyOn());
    } else {
        unstoredOn_ = !unstoredOn_;
    }
    applyHotKey();
}

void HotKeyControl::storeHotKey(const HotKeyCombination& combination) {
    if (store_) {
        store_->setValue(std::string(HotKeyCombination::storageKey), combination.stored());
        // Saving a combination also turns the switch on, even if it was off before.
        store_->setValue(std::string(HotKeyCombination::switchKey), true);
    } else {
        unstoredCombination_ = combination;
        unstoredOn_ = true;
    }
}

HotKeyRecorder& HotKeyControl::makeHotKeyRecorder() {
    // Tests a combination by registering it and releasing it at once; 0 means it can be taken.
    // Without a registration object every combination passes.
    auto probe = [this](const HotKeyCombination& combination) -> std::int32_t {
        if (!hotKey_) return 0;
        const auto status = hotKey_->registerKey(combination);
        if (status == 0) hotKey_->unregister();
        return status;
    };
    recorder_ = std::make_unique<HotKeyRecorder>(
        [this] { return systemHotKeys_ ? systemHotKeys_() : SystemHotKeys{}; }, probe, title);
    recorder_->onFinish = [this](std::optional<HotKeyCombination> recorded) {
        // An empty result stores nothing, but applyHotKey still runs to bring back the shortcut
        // that recordHotKey released.
        if (recorded) storeHotKey(*recorded);
        applyHotKey();
    };
    return *recorder_;
}

void HotKeyControl::recordHotKey(const QWidget* barWindow, bool leftEdge, const std::string& language) {
    if (!barWindow) return;
    auto& recorder = recorder_ ? *recorder_ : makeHotKeyRecorder();
    if (recorder.isOpen()) return;
    if (hotKey_) hotKey_->unregister();
    status_.reset();
    recorder.show(hotKeyCombination(), barWindow, leftEdge, language);
}

void HotKeyControl::unregister() {
    // Leaves the saved switch and status_ as they are, so a later applyHotKey can register again.
    if (hotKey_) hotKey_->unregister();
}

}  // namespace pirok
