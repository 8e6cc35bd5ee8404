/*
 * Animations stay on unless the trimmed variable is exactly "0"; unset or "false" leaves them on.
 */
#include "core/motion/Animation.h"

#include "core/text/Text.h"

namespace pirok {

bool animationsEnabled(const Environment& environment) {
    const auto value = variable(environment, "PIROK_ANIMATIONS");
    return !value || text::trimWhitespaceAndNewlines(*value) != "0";
}

}  // namespace pirok
