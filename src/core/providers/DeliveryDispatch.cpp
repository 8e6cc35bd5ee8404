/*
 * Picks the receiver by the type the delivery holds; whether a hook event changed a session is not
 * passed on.
 */
#include "core/providers/DeliveryDispatch.h"

#include "core/providers/ClaudeUsageProvider.h"
#include "core/providers/HooksProvider.h"

#include <variant>

namespace pirok {

const LocalAPI::Delivery::Permission* handToProviders(const LocalAPI::Delivery& delivery, HooksProvider& hooks,
                                                      ClaudeUsageProvider& usage) {
    if (const auto* hook = std::get_if<LocalAPI::Delivery::Hook>(&delivery.value)) {
        hooks.handle(hook->event);
    } else if (const auto* report = std::get_if<LocalAPI::Delivery::Usage>(&delivery.value)) {
        usage.handle(report->report);
    }
    // Points into the delivery, so it is valid only as long as that lives; null for the other
    // kinds.
    return std::get_if<LocalAPI::Delivery::Permission>(&delivery.value);
}

}  // namespace pirok
