/*
 * Starts the hook listener and connects its callbacks to a controller that may come later. The
 * callbacks share ownership of the relay, so it stays valid wherever the Endpoint is moved.
 * Deliveries queue in the relay until adopt() and then go directly to the controller. Status
 * changes are only logged, with the length of an outage once the port is taken.
 */
#include "app/shell/Endpoint.h"

#include "app/chat/ChatStore.h"
#include "app/endpoint/HookListener.h"
#include "app/platform/SystemLog.h"
#include "app/shell/AppController.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace pirok {

// After adoption nothing is queued any more: if the controller has been destroyed, its QPointer is
// null and the delivery is dropped.
void EndpointRelay::deliver(const LocalAPI::Delivery& delivery) {
    if (!adopted) {
        waiting.push_back(delivery);
    } else if (controller) {
        controller->handleDelivery(delivery);
    }
}

void EndpointRelay::adopt(AppController* owner) {
    controller = owner;
    adopted = true;
    // adopted must already be true here, or deliver() would put each one back in the queue. The
    // exchange empties the queue before the first is handed over, and the order of arrival is
    // kept.
    for (const auto& delivery : std::exchange(waiting, {})) deliver(delivery);
}

// These are defaulted here rather than in the header because destroying the unique_ptr needs the
// complete HookListener.
Endpoint::Endpoint() = default;
Endpoint::Endpoint(std::unique_ptr<HookListener> listener, std::shared_ptr<EndpointRelay> relay)
    : listener(std::move(listener)), relay(std::move(relay)) {}
Endpoint::Endpoint(Endpoint&&) noexcept = default;
Endpoint& Endpoint::operator=(Endpoint&&) noexcept = default;
Endpoint::~Endpoint() = default;

Endpoint startEndpoint(const Environment& environment) {
    const auto choice = HookListener::resolvePort(environment);
    if (choice.rejectedOverride) {
        systemLog("Pirok: PIROK_PORT=" + *choice.rejectedOverride + " ignored, not a usable port number");
    }
    auto relay = std::make_shared<EndpointRelay>();
    // Since when the port has been unavailable, while it is: its taking at last is logged with
    // the time it took.
    auto unavailableSince = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    auto listener = std::make_unique<HookListener>(
        choice.port, LocalAPI::Origin::local,
        [unavailableSince](const HookListener::Status& status) {
            if (std::holds_alternative<HookListener::Status::Unavailable>(status.value)) {
                systemLog("Pirok: hook endpoint " + status.text());
                // Only the first failure sets the start, so repeated failures do not shorten the
                // reported wait.
                if (!*unavailableSince) *unavailableSince = std::chrono::steady_clock::now();
            } else if (std::holds_alternative<HookListener::Status::Listening>(status.value) && *unavailableSince) {
                const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - **unavailableSince;
                // Cleared so that a further Listening status logs nothing and the next outage is
                // timed from its own start.
                unavailableSince->reset();
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.1f", waited.count());
                systemLog("Pirok: hook endpoint " + status.text() + ", the port taken after " + seconds + " s");
            }
        },
        [relay](const std::string& request) {
            // Unlike deliveries, an abandonment is not queued: without a controller that has chats
            // it is dropped.
            if (relay->controller && relay->controller->chats())
                relay->controller->chats()->permissionAbandoned(request);
        },
        [relay](const LocalAPI::Delivery& delivery) { relay->deliver(delivery); });
    listener->start();
    // The first status comes through the event loop; the wait counts from the first try.
    if (std::holds_alternative<HookListener::Status::Unavailable>(listener->status().value)) {
        *unavailableSince = std::chrono::steady_clock::now();
    }
    return {std::move(listener), std::move(relay)};
}

}  // namespace pirok
