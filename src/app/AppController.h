#pragma once
// The application: owns every long-lived object, starts them in order, wires them together,
// refreshes what the user sees from the providers, and takes everything down at the end.
#include "app/Defaults.h"
#include "app/HookListener.h"
#include "app/mascot/MascotModel.h"
#include "core/ClaudeUsageProvider.h"
#include "core/Environment.h"
#include "core/HookDiagnostics.h"
#include "core/HooksProvider.h"
#include "core/Platform.h"
#include "core/Registry.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace pirok {

class AppController : public QObject {
    Q_OBJECT
public:
    // Runs a function once after a delay in seconds, on the main thread.
    using Schedule = std::function<void(TimeInterval delay, std::function<void()> work)>;

    static constexpr TimeInterval refreshCoalescing = 0.1;
    static constexpr TimeInterval pollInterval = 1.5;

    // `defaults` none: nothing is read or stored. `home` none: no Codex usage, no agent entries.
    AppController(std::unique_ptr<Defaults> defaults, std::optional<std::filesystem::path> home,
                  Environment environment, Platform platform, QObject* parent = nullptr);
    ~AppController() override;

    // The whole application: checks for a display, makes the QApplication, starts, runs and
    // terminates the controller. Returns the process's exit status.
    static int launch(int argc, char** argv);

    // Start-up, in order: providers, the hook listener, the first refresh, the poll timer.
    void start();
    // Termination: the listener stops (held requests are abandoned), the poll timer ends.
    void terminate();

    void refresh();
    void scheduleRefresh();
    void handleDelivery(const LocalAPI::Delivery& delivery);

    Registry& registry() { return registry_; }
    MascotModel& mascot() { return mascot_; }
    HookDiagnostics& hookDiagnostics() { return hookDiagnostics_; }
    HookListener* hookListener() const { return hookListener_.get(); }
    Defaults* defaults() const { return defaults_.get(); }
    const std::optional<std::filesystem::path>& home() const { return home_; }
    const Environment& environment() const { return environment_; }
    int refreshCount() const { return refreshCount_; }

    // Replaceable for tests: the clock and the delayed-work scheduler.
    std::function<Date()> now;
    Schedule schedule;

private:
    void startHookListener();

    std::unique_ptr<Defaults> defaults_;
    std::optional<std::filesystem::path> home_;
    Environment environment_;
    Platform platform_;

    Registry registry_;
    MascotModel mascot_;
    HookDiagnostics hookDiagnostics_{40};
    std::shared_ptr<HooksProvider> hooks_;
    std::shared_ptr<ClaudeUsageProvider> claudeUsage_;
    std::unique_ptr<HookListener> hookListener_;
    QTimer* poller_ = nullptr;
    bool refreshPending_ = false;
    bool started_ = false;
    int refreshCount_ = 0;
};

}  // namespace pirok
