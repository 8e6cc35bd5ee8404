/*
 * Turns either logind's sleep signal or a jump between two clocks into willSleep and didWake. The
 * constructor settles on one source for the watcher's whole life: the bus when both the connection
 * and the subscription succeed, else the clocks. On the clock path a timer, and a kernel notice
 * where there is one, both lead to tick, which compares the clocks against the gap remembered from
 * the previous comparison.
 */
#include "app/platform/SleepWatcher.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>

namespace pirok {

namespace {

double seconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class TimerNotice : public SleepWatcher::ClockNotice {
public:
    explicit TimerNotice(int fd) : fd_(fd) {}
    ~TimerNotice() override { ::close(fd_); }
    TimerNotice(const TimerNotice&) = delete;
    TimerNotice& operator=(const TimerNotice&) = delete;

    // Due at the end of time on the wall clock, and cancelled by any setting of it.
    static bool arm(int fd) {
        itimerspec never{};
        never.it_value.tv_sec = std::numeric_limits<time_t>::max();
        return ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &never, nullptr) == 0;
    }

    int descriptor() const override { return fd_; }
    void acknowledge() override {
        // A cancelled timer reads ECANCELED and stays readable until it is armed again; a clock
        // set between the read and the arming cancels the new one at once.
        std::uint64_t expirations = 0;
        // The descriptor does not block, so with nothing to read the loop ends at once; only an
        // interrupted read is repeated.
        while (::read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
        }
        if (!arm(fd_) && errno == ECANCELED) arm(fd_);
    }

private:
    int fd_;
};

}  // namespace

// A null result makes the watcher fall back to comparing the clocks every tickMs.
std::unique_ptr<SleepWatcher::ClockNotice> SleepWatcher::systemClockNotice() {
    const int fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (!TimerNotice::arm(fd)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<TimerNotice>(fd);
}

SleepWatcher::Clocks SleepWatcher::systemClocks() {
    return {[] { return seconds(CLOCK_BOOTTIME); }, [] { return seconds(CLOCK_MONOTONIC); }};
}

QString SleepWatcher::systemBusAddress(const Environment& environment) {
    const auto it = environment.find("DBUS_SYSTEM_BUS_ADDRESS");
    if (it != environment.end() && !it->second.empty()) return QString::fromStdString(it->second);
    return QStringLiteral("unix:path=/var/run/dbus/system_bus_socket");
}

SleepWatcher::SleepWatcher(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    if (options_.busAddress) {
        static std::atomic<int> counter{0};
        // The counter gives each watcher a connection name of its own, so closing one watcher's
        // connection leaves the others' alone.
        connectionName_ = QStringLiteral("pirok.sleep-watcher.%1").arg(++counter);
        QDBusConnection bus = QDBusConnection::connectToBus(*options_.busAddress, connectionName_);
        usesBus_ = bus.isConnected() &&
                   bus.connect(QString::fromLatin1(loginService), QString::fromLatin1(loginPath),
                               QString::fromLatin1(loginInterface), QStringLiteral("PrepareForSleep"), this,
                               SLOT(prepareForSleep(bool)));
        if (!usesBus_) {
            QDBusConnection::disconnectFromBus(connectionName_);
            connectionName_.clear();
        }
    }
    if (!usesBus_) {
        // The gap at the start is the baseline, so suspends from before the watcher existed are
        // not reported.
        lastGap_ = options_.clocks.boot() - options_.clocks.monotonic();
        if (options_.notice) notice_ = options_.notice();
        if (notice_) {
            noticeWatch_ = new QSocketNotifier(notice_->descriptor(), QSocketNotifier::Read, this);
            connect(noticeWatch_, &QSocketNotifier::activated, this, &SleepWatcher::noticed);
        }
        timer_ = new QTimer(this);
        // With a notice the timer is only a backstop, so it can be slow and very coarse.
        timer_->setInterval(notice_ ? options_.noticedTickMs : options_.tickMs);
        if (notice_) timer_->setTimerType(Qt::VeryCoarseTimer);
        connect(timer_, &QTimer::timeout, this, &SleepWatcher::tick);
        timer_->start();
    }
}

int SleepWatcher::tickInterval() const { return timer_ ? timer_->interval() : 0; }

void SleepWatcher::noticed() {
    // Must come before the comparison is left: an unacknowledged descriptor stays readable and the
    // notifier would fire again and again.
    notice_->acknowledge();
    tick();
}

SleepWatcher::~SleepWatcher() {
    delete noticeWatch_;  // before the descriptor it watches closes
    if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
}

void SleepWatcher::prepareForSleep(bool starting) {
    if (starting) Q_EMIT willSleep();
    else Q_EMIT didWake();
}

// With a jump of 1 second and a last gap of 5, a suspend of 30 seconds makes the gap 35; it has
// grown by 30 and both signals go out. Setting the wall clock also leads here, but moves neither
// of these clocks, so nothing is told.
void SleepWatcher::tick() {
    const double gap = options_.clocks.boot() - options_.clocks.monotonic();
    const double grown = gap - lastGap_;
    // Stored even when the growth is too small to report, so small drifts do not add up to a false
    // sleep.
    lastGap_ = gap;
    if (grown > options_.jump) {
        Q_EMIT willSleep();
        Q_EMIT didWake();
    }
}

}  // namespace pirok
