#pragma once
// One `GET /health` to 127.0.0.1 and what its answer says about the port: free, a running
// Pirok (v2 answers {"ok":true}, v1 answered "ok"), or something else.
#include <cstdint>
#include <string>

namespace pirok::HealthProbe {

// The probe's reading, e.g. "free — nothing is listening" or "in use — a Pirok v2 answers".
// Waits at most `timeout` seconds for the connection and for the whole answer.
std::string probe(std::uint16_t port, double timeout);

}  // namespace pirok::HealthProbe
