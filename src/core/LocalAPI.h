#pragma once
// The loopback endpoint's router: what the agents' hook commands post to and how it answers.
#include "core/AgentSource.h"

#include <cstdint>
#include <string>

namespace pirok {

namespace LocalAPI {

// The port every installed command names, whatever port a running instance listens on.
inline constexpr std::uint16_t defaultPort = 48151;

// The shell command the hook settings install for an agent: posts the hook's JSON from standard
// input to the endpoint and never fails the agent's hook.
std::string installedHookCommand(AgentSource source);

}  // namespace LocalAPI

}  // namespace pirok
