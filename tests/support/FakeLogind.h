#pragma once
// A stand-in for systemd-logind on a private bus: it owns org.freedesktop.login1 (when asked
// to) and announces PrepareForSleep. Only for tests that link Qt's D-Bus module.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QString>

#include <atomic>
#include <string>

namespace pirok::testing {

class FakeLogind {
public:
    // Connects to the bus; with `ownName`, takes the name logind owns.
    FakeLogind(const std::string& address, bool ownName = true)
        : name_(QStringLiteral("pirok.fake-logind.%1").arg(++counter())),
          bus_(QDBusConnection::connectToBus(QString::fromStdString(address), name_)) {
        if (ownName) owns_ = bus_.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    ~FakeLogind() { QDBusConnection::disconnectFromBus(name_); }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool connected() const { return bus_.isConnected(); }
    bool ownsName() const { return owns_; }

    // PrepareForSleep(true) before a suspend, (false) after the wake.
    bool prepareForSleep(bool starting) {
        auto message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                  QStringLiteral("org.freedesktop.login1.Manager"),
                                                  QStringLiteral("PrepareForSleep"));
        message << starting;
        return bus_.send(message);
    }

private:
    static std::atomic<int>& counter() {
        static std::atomic<int> value{0};
        return value;
    }
    QString name_;
    QDBusConnection bus_;
    bool owns_ = false;
};

}  // namespace pirok::testing
