#pragma once
// A fresh upper-case UUID text for identifiers the application makes (chat ids, machine ids,
// nonces): the core's random UUID, or Qt's should the system's random source fail.
#include <string>

namespace pirok {

std::string freshUUID();

}  // namespace pirok
