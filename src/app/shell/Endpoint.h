#pragma once
// The local endpoint on the environment's port, bound and serving from its start on; what it
// delivers before a controller adopts it waits for that controller. The application's launch
// starts it before the display is opened, so that it answers from the first moments.
#include "core/base/Environment.h"
#include "core/endpoint/LocalAPI.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace pirok {

class AppController;
class HookListener;

// Hands the endpoint's deliveries and abandonments to its controller, on the main thread; the
// deliveries that arrive before a controller adopts the endpoint wait for it, in order.
struct EndpointRelay {
    QPointer<AppController> controller;
    bool adopted = false;
    std::vector<LocalAPI::Delivery> waiting;

    void deliver(const LocalAPI::Delivery& delivery);
    void adopt(AppController* owner);
};

struct Endpoint {
    std::unique_ptr<HookListener> listener;
    std::shared_ptr<EndpointRelay> relay;

    Endpoint();
    Endpoint(std::unique_ptr<HookListener> listener, std::shared_ptr<EndpointRelay> relay);
    Endpoint(Endpoint&&) noexcept;
    Endpoint& operator=(Endpoint&&) noexcept;
    ~Endpoint();
};

Endpoint startEndpoint(const Environment& environment);

}  // namespace pirok
