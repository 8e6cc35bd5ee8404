#include "app/platform/SleepWatcher.h"

#include <QTimer>

#include <atomic>
#include <ctime>

namespace pirok {

namespace {

double seconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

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
        lastGap_ = options_.clocks.boot() - options_.clocks.monotonic();
        timer_ = new QTimer(this);
        timer_->setInterval(options_.tickMs);
        connect(timer_, &QTimer::timeout, this, &SleepWatcher::tick);
        timer_->start();
    }
}

SleepWatcher::~SleepWatcher() {
    if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
}

void SleepWatcher::prepareForSleep(bool starting) {
    if (starting) Q_EMIT willSleep();
    else Q_EMIT didWake();
}

void SleepWatcher::tick() {
    const double gap = options_.clocks.boot() - options_.clocks.monotonic();
    const double grown = gap - lastGap_;
    lastGap_ = gap;
    if (grown > options_.jump) {
        Q_EMIT willSleep();
        Q_EMIT didWake();
    }
}

}  // namespace pirok
