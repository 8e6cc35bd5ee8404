#pragma once
// What the chat engine asks of the endpoint listener: its status, the port it listens on, and
// the answer to a held permission request. The local HookListener is the only desk; the chat
// store holds it weakly (QPointer<PermissionDesk>).
#include "core/endpoint/LocalAPI.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace pirok {

// The status of an endpoint listener (HookListener::Status).
struct HookListenerStatus {
    struct Listening {
        std::uint16_t port = 0;
        bool operator==(const Listening&) const = default;
    };
    struct Unavailable {
        std::uint16_t port = 0;
        std::string reason;
        bool operator==(const Unavailable&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };

    std::variant<Listening, Unavailable, Stopped> value = Stopped{};

    static HookListenerStatus listening(std::uint16_t port) { return {Listening{port}}; }
    static HookListenerStatus unavailable(std::uint16_t port, std::string reason) {
        return {Unavailable{port, std::move(reason)}};
    }
    static HookListenerStatus stopped() { return {Stopped{}}; }

    bool isStopped() const { return std::holds_alternative<Stopped>(value); }
    // "listening on 127.0.0.1:<port>", "port <port> unavailable — <reason>" or "not started".
    std::string text() const;
    bool operator==(const HookListenerStatus&) const = default;
};

class PermissionDesk : public QObject {
    Q_OBJECT
public:
    using Status = HookListenerStatus;
    using QObject::QObject;

    // Read under the listener's lock; callable from any thread.
    virtual Status status() const = 0;
    // The port while the status is listening, otherwise none.
    virtual std::optional<std::uint16_t> boundPort() const = 0;
    // Sends the response to the held permission connection with that id and closes it; an id
    // that is not held (answered, abandoned, never held) is ignored. Callable from any thread.
    virtual void answer(const std::string& id, const LocalAPI::Response& response) = 0;
};

}  // namespace pirok
