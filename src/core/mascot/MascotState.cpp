/*
 * Picks the mascot's pacing from one environment variable and falls back to normal when it is
 * unset, blank or not a known word.
 */
#include "core/mascot/MascotState.h"

#include "core/shell/LaunchSettings.h"

namespace pirok {

MascotPacing resolveMascotPacing(const Environment& environment) {
    const auto value = variable(environment, "PIROK_MASCOT_PACING");
    if (!value) return MascotPacing::normal;
    const auto word = LaunchSettings::lowercased(LaunchSettings::trimmed(*value));
    if (word.empty()) return MascotPacing::normal;
    return fromRaw<MascotPacing>(word).value_or(MascotPacing::normal);
}

}  // namespace pirok
