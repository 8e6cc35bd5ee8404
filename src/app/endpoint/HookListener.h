#pragma once
// One running instance of the loopback endpoint: a TCP server on 127.0.0.1 in a thread of its
// own that reads one HTTP request per connection, answers it and closes the connection, and
// hands every delivery to its owner on the main thread. A chat turn's permission request keeps
// its connection open until the owner answers it or the caller goes away.
#include "app/endpoint/PermissionDesk.h"
#include "core/base/Environment.h"
#include "core/endpoint/LocalAPI.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pirok {

class HookListenerLoop;
struct HookListenerSink;
class SerialQueue;

// The bounds every connection is kept in, so that no sender, however slow or many, can make
// the endpoint deaf or costly. Held permission connections are bound by none of them: they
// wait as long as their caller does.
struct HookListenerLimits {
    // A request still incomplete this long after its last byte is closed without an answer,
    // and so is one still incomplete this long after its first byte, however it trickles.
    std::chrono::milliseconds stallTimeout{10'000};
    std::chrono::milliseconds requestDeadline{30'000};
    // At most this many connections are being read at once; a new one beyond it closes the
    // oldest that is still incomplete.
    std::size_t readingConnections = 512;
    // The buffers of all unfinished requests together; a read that takes them over it
    // closes the connections with the largest buffers first.
    std::size_t bufferBudget = 64 * 1'048'576;
    // While the port is taken, whatever holds it (a connection as its local port, another
    // listener), the bind is tried again this often.
    std::chrono::milliseconds bindRetry{2'000};
    // Out of descriptors, the listening socket is left alone this long.
    std::chrono::milliseconds acceptPause{200};
    // A delivery that needs no answer waits at most this long for the main thread to wake by
    // itself before it wakes it.
    std::chrono::milliseconds deliveryLatency{100};
};

class HookListener final : public PermissionDesk {
    Q_OBJECT
public:
    using StatusAction = std::function<void(const Status&)>;
    using AbandonAction = std::function<void(const std::string& requestID)>;
    using DeliveryAction = std::function<void(const LocalAPI::Delivery&)>;

    // The port from the environment, and the PIROK_PORT text when it was set but not usable.
    using PortChoice = LocalAPI::PortChoice;

    using Limits = HookListenerLimits;

    // The name of the listener's thread.
    static constexpr std::string_view queueLabel = "dev.tovrinak.pirok.hooks";
    // A connection is closed without an answer once more than this many bytes arrived
    // without a complete request.
    static constexpr std::size_t bufferLimit = 1'048'576;
    static constexpr std::size_t readLimit = 65'536;
    static constexpr std::size_t heldReadLimit = 1'024;
    // Requests with a body at least this large are handled (their JSON read) on a second
    // thread, so that the listener keeps answering quick requests such as /health meanwhile.
    static constexpr std::size_t offloadedBody = 32 * 1'024;

    // `port` 0 lets the system choose. Without `onAbandoned` no connection is ever held: a
    // permission request is answered 404 at once and still delivered. The actions run on the
    // thread this object lives on (the main thread), never under the lock; actions still queued
    // when the listener is destroyed are dropped, except the abandonments that stop() reports.
    HookListener(std::uint16_t port, LocalAPI::Origin origin, StatusAction onStatus, AbandonAction onAbandoned,
                 DeliveryAction onDelivery, Limits limits = {}, QObject* parent = nullptr);
    ~HookListener() override;

    static PortChoice resolvePort(const Environment& environment);

    // Binds 127.0.0.1:port and starts serving; when it returns the status has settled
    // (listening, or unavailable with the system's reason). Once per listener. A port in use,
    // by a connection or by another listener, is tried again every `bindRetry` until the bind
    // succeeds or the listener stops; meanwhile the status stays unavailable.
    void start();
    // Closes the server and every held connection, whose requests are reported abandoned; the
    // status becomes stopped. Connections still being read end by themselves: a request that
    // completes afterwards is answered, and delivered while this object lives.
    void stop();

    Status status() const override;
    std::optional<std::uint16_t> boundPort() const override;
    // Blocks until the status first settled (anything but stopped) or the time passed.
    Status awaitSettled(double timeoutSeconds) const;
    void answer(const std::string& id, const LocalAPI::Response& response) override;

    std::uint16_t requestedPort() const { return requestedPort_; }
    LocalAPI::Origin origin() const { return origin_; }

private:
    friend class HookListenerLoop;
    void setStatus(const Status& status);

    const std::uint16_t requestedPort_;
    const LocalAPI::Origin origin_;
    const StatusAction onStatus_;
    const AbandonAction onAbandoned_;
    const DeliveryAction onDelivery_;
    const Limits limits_;
    const std::shared_ptr<HookListenerSink> sink_;

    bool started_ = false;
    std::unique_ptr<SerialQueue> queue_;  // runs the loop

    mutable std::mutex lock_;  // guards status_, hasSettled_ and loop_
    mutable std::condition_variable settled_;
    Status status_;
    bool hasSettled_ = false;
    std::shared_ptr<HookListenerLoop> loop_;
};

}  // namespace pirok
