#pragma once
// One `GET /health` to 127.0.0.1 and what its answer says about the port: free, held by a
// connection with nothing listening on it, a running Pirok (v2 answers {"ok":true}, v1
// answered "ok"), or something else.
#include <cstdint>
#include <string>

namespace pirok::HealthProbe {

// The probe's reading, e.g. "free — nothing is listening" or "in use — a Pirok v2 answers".
// The request gives up after `timeout` seconds without progress (connecting, sending, or a
// byte of the answer); the whole answer is awaited for at most `timeout` plus 2 seconds.
std::string probe(std::uint16_t port, double timeout);

}  // namespace pirok::HealthProbe
