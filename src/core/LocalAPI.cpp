/*
 * Builds a curl line whose variables the hook's shell expands when it runs, and which gives up
 * after two seconds.
 */
#include "core/LocalAPI.h"

namespace pirok::LocalAPI {

std::string installedHookCommand(AgentSource source) {
    return "curl -s -m 2 -X POST -H 'Content-Type: application/json' -H \"X-Pirok-Task: ${PIROK_TASK:-}\" "
           "-H \"X-Pirok-Pid: $PPID\" --data-binary @- http://127.0.0.1:" +
           std::to_string(defaultPort) + hookPath(source) + " >/dev/null 2>&1 || true";
}

}  // namespace pirok::LocalAPI
