#pragma once
// Where an endpoint's delivery goes among the providers: a hook event to the hooks provider, a
// usage report to the Claude usage provider. The local endpoint and every machine's tunneled one
// hand their deliveries over through it.
#include "core/endpoint/LocalAPI.h"

namespace pirok {

class ClaudeUsageProvider;
class HooksProvider;

struct Handed {
    // A permission request reaches no provider and comes back for the caller to answer.
    const LocalAPI::Delivery::Permission* permission = nullptr;
    // Whether the delivery changed what the rows and the mascot show: a hook event that began or
    // ended a session or changed more than its turn's running details (HooksProvider::handle),
    // or a usage report.
    bool shown = false;
};

// Hands the delivery to its provider.
Handed handToProviders(const LocalAPI::Delivery& delivery, HooksProvider& hooks, ClaudeUsageProvider& usage);

}  // namespace pirok
