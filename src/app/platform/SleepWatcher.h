#pragma once
// Tells when the machine is about to sleep and when it has woken up.
//
// On the system bus, logind's PrepareForSleep(true) before a suspend is `willSleep`, and
// PrepareForSleep(false) after it is `didWake`. Only the owner of the name
// org.freedesktop.login1 is listened to; the subscription is made even while nobody owns the
// name, and follows it when logind appears later.
//
// Without a system bus, the boot clock (which counts a suspend) is compared with the monotonic
// clock (which does not): when the boot clock has pulled ahead by more than `jump`, the machine
// has slept in between. The sleep could not be seen coming, so `willSleep` and `didWake` are then
// told together. The clocks are compared when the kernel tells that the wall clock was set, as it
// does on every resume (a timer on the wall clock that a clock change cancels), and once a minute
// besides; where no such notice can be had, once a second.
// Qt's headers first: moc cannot read <compare> when it comes before them.
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "core/base/Date.h"
#include "core/base/Environment.h"

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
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

    // A descriptor that turns readable when the wall clock is set or the machine resumes;
    // acknowledge() takes the notice and waits for the next one.
    class ClockNotice {
    public:
        virtual ~ClockNotice() = default;
        virtual int descriptor() const = 0;
        virtual void acknowledge() = 0;
    };
    // The kernel's: a timer on the wall clock, due at the end of time, that any setting of the
    // clock cancels (timerfd, TFD_TIMER_CANCEL_ON_SET); none where it cannot be made.
    static std::unique_ptr<ClockNotice> systemClockNotice();

    struct Options {
        // The system bus's address; none: no bus, the clocks only.
        std::optional<QString> busAddress;
        Clocks clocks = systemClocks();
        // Without a bus: the clock notice to wait for; none (or a notice that cannot be made):
        // the clocks are compared every tickMs.
        std::function<std::unique_ptr<ClockNotice>()> notice = systemClockNotice;
        int tickMs = 1000;
        // With a notice, the clocks are compared this often besides.
        int noticedTickMs = 60000;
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
    // Without a bus: whether the clocks wait for a clock notice, and how often they are compared
    // besides (ms); 0 with a bus.
    bool waitsForClockNotice() const { return notice_ != nullptr; }
    int tickInterval() const;

Q_SIGNALS:
    void willSleep();
    void didWake();

private Q_SLOTS:
    void prepareForSleep(bool starting);

private:
    void tick();
    void noticed();

    Options options_;
    QString connectionName_;
    bool usesBus_ = false;
    QTimer* timer_ = nullptr;
    std::unique_ptr<ClockNotice> notice_;
    QSocketNotifier* noticeWatch_ = nullptr;
    double lastGap_ = 0;
};

}  // namespace pirok
