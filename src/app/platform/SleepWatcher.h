#pragma once
// Tells when the machine is about to sleep and when it has woken up.
//
// On the system bus, logind's PrepareForSleep(true) before a suspend is `willSleep`, and
// PrepareForSleep(false) after it is `didWake`. Only the owner of the name
// org.freedesktop.login1 is listened to; the subscription is made even while nobody owns the
// name, and follows it when logind appears later.
//
// Without a system bus, a timer compares the boot clock (which counts a suspend) with the
// monotonic clock (which does not) once a second: when the boot clock has pulled ahead by more
// than `jump`, the machine has slept in between. The sleep could not be seen coming, so
// `willSleep` and `didWake` are then told together.
// Qt's headers first: moc cannot read <compare> when it comes before them.
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "core/base/Date.h"
#include "core/base/Environment.h"

#include <functional>
#include <optional>

class QTimer;

namespace pirok {

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    // Seconds on the boot clock and on the monotonic clock.
    struct Clocks {
        std::function<double()> boot;
        std::function<double()> monotonic;
    };
    static Clocks systemClocks();

    struct Options {
        // The system bus's address; none: no bus, the clocks only.
        std::optional<QString> busAddress;
        Clocks clocks = systemClocks();
        int tickMs = 1000;
        TimeInterval jump = 1.0;
    };

    static constexpr const char* loginService = "org.freedesktop.login1";
    static constexpr const char* loginPath = "/org/freedesktop/login1";
    static constexpr const char* loginInterface = "org.freedesktop.login1.Manager";

    // DBUS_SYSTEM_BUS_ADDRESS when set, else the standard socket.
    static QString systemBusAddress(const Environment& environment);

    explicit SleepWatcher(Options options, QObject* parent = nullptr);
    ~SleepWatcher() override;

    // Whether the system bus is listened to (else the clocks are compared).
    bool usesBus() const { return usesBus_; }

Q_SIGNALS:
    void willSleep();
    void didWake();

private Q_SLOTS:
    void prepareForSleep(bool starting);

private:
    void tick();

    Options options_;
    QString connectionName_;
    bool usesBus_ = false;
    QTimer* timer_ = nullptr;
    double lastGap_ = 0;
};

}  // namespace pirok
