#include "core/providers/DeliveryDispatch.h"

#include "core/providers/ClaudeUsageProvider.h"
#include "core/providers/HooksProvider.h"

#include <variant>

namespace pirok {

Handed handToProviders(const LocalAPI::Delivery& delivery, HooksProvider& hooks, ClaudeUsageProvider& usage) {
    if (const auto* hook = std::get_if<LocalAPI::Delivery::Hook>(&delivery.value)) {
        return {nullptr, hooks.handle(hook->event)};
    }
    if (const auto* report = std::get_if<LocalAPI::Delivery::Usage>(&delivery.value)) {
        usage.handle(report->report);
        return {nullptr, true};
    }
    return {std::get_if<LocalAPI::Delivery::Permission>(&delivery.value), false};
}

}  // namespace pirok
