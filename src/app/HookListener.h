#pragma once
// One running instance of the loopback endpoint: a TCP server on 127.0.0.1 in a thread of its
// own that reads one HTTP request per connection, answers it and closes the connection, and
// hands every delivery to its owner on the main thread. A chat turn's permission request keeps
// its connection open until the owner answers it or the caller goes away.
#include "app/PermissionDesk.h"
#include "core/base/Environment.h"
#include "core/endpoint/LocalAPI.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class QThread;

namespace pirok {

class HookListenerWorker;

class HookListener final : public PermissionDesk {
    Q_OBJECT
public:
    using StatusAction = std::function<void(const Status&)>;
    using AbandonAction = std::function<void(const std::string& requestID)>;
    using DeliveryAction = std::function<void(const LocalAPI::Delivery&)>;

    // The port from the environment, and the PIROK_PORT text when it was set but not usable.
    struct PortChoice {
        std::uint16_t port = LocalAPI::defaultPort;
        std::optional<std::string> rejectedOverride;
        bool operator==(const PortChoice&) const = default;
    };

    // The name of the listener's thread.
    static constexpr std::string_view queueLabel = "dev.tovrinak.pirok.hooks";
    // A connection is closed without an answer once more than this many bytes arrived
    // without a complete request.
    static constexpr std::size_t bufferLimit = 1'048'576;
    static constexpr std::size_t readLimit = 65'536;
    static constexpr std::size_t heldReadLimit = 1'024;
    // A connection whose request is still incomplete this long after its last byte is closed
    // without an answer. Held permission connections wait as long as their caller does.
    static constexpr std::chrono::milliseconds defaultStallTimeout{10'000};

    // `port` 0 lets the system choose. Without `onAbandoned` no connection is ever held: a
    // permission request is answered 404 at once and still delivered. The actions run on the
    // thread this object lives on (the main thread), never under the lock; actions still queued
    // when the listener is destroyed are dropped.
    HookListener(std::uint16_t port, LocalAPI::Origin origin, StatusAction onStatus, AbandonAction onAbandoned,
                 DeliveryAction onDelivery, std::chrono::milliseconds stallTimeout = defaultStallTimeout,
                 QObject* parent = nullptr);
    ~HookListener() override;

    static PortChoice resolvePort(const Environment& environment);

    // Binds 127.0.0.1:port and starts serving; when it returns the status has settled
    // (listening, or unavailable with the system's reason). Once per listener.
    void start();
    // Closes the server and every connection; held requests are reported abandoned. The status
    // becomes stopped.
    void stop();

    Status status() const override;
    std::optional<std::uint16_t> boundPort() const override;
    // Blocks until the status first settled (anything but stopped) or the time passed.
    Status awaitSettled(double timeoutSeconds) const;
    void answer(const std::string& id, const LocalAPI::Response& response) override;

    std::uint16_t requestedPort() const { return requestedPort_; }
    LocalAPI::Origin origin() const { return origin_; }

private:
    friend class HookListenerWorker;
    void setStatus(const Status& status);
    void post(std::function<void()> work);

    const std::uint16_t requestedPort_;
    const LocalAPI::Origin origin_;
    const StatusAction onStatus_;
    const AbandonAction onAbandoned_;
    const DeliveryAction onDelivery_;
    const std::chrono::milliseconds stallTimeout_;

    QThread* thread_ = nullptr;
    bool started_ = false;

    mutable std::mutex lock_;  // guards status_, hasSettled_ and worker_
    mutable std::condition_variable settled_;
    Status status_;
    bool hasSettled_ = false;
    HookListenerWorker* worker_ = nullptr;
};

}  // namespace pirok
