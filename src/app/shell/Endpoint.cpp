#include "app/shell/Endpoint.h"

#include "app/chat/ChatStore.h"
#include "app/endpoint/HookListener.h"
#include "app/platform/SystemLog.h"
#include "app/shell/AppController.h"

#include <utility>

namespace pirok {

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
    for (const auto& delivery : std::exchange(waiting, {})) deliver(delivery);
}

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
    auto listener = std::make_unique<HookListener>(
        choice.port, LocalAPI::Origin::local,
        [](const HookListener::Status& status) {
            if (std::holds_alternative<HookListener::Status::Unavailable>(status.value)) {
                systemLog("Pirok: hook endpoint " + status.text());
            }
        },
        [relay](const std::string& request) {
            if (relay->controller && relay->controller->chats()) relay->controller->chats()->permissionAbandoned(request);
        },
        [relay](const LocalAPI::Delivery& delivery) { relay->deliver(delivery); });
    listener->start();
    return {std::move(listener), std::move(relay)};
}

}  // namespace pirok
