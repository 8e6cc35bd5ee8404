#pragma once
// Where an endpoint's delivery goes among the providers: a hook event to the hooks provider, a
// usage report to the Claude usage provider. The local endpoint and every machine's tunneled one
// hand their deliveries over through it.
#include "core/endpoint/LocalAPI.h"

namespace pirok {

class ClaudeUsageProvider;
class HooksProvider;

// Hands the delivery to its provider; a permission request reaches no provider and comes back
// for the caller to answer (none otherwise).
const LocalAPI::Delivery::Permission* handToProviders(const LocalAPI::Delivery& delivery, HooksProvider& hooks,
                                                      ClaudeUsageProvider& usage);

}  // namespace pirok
