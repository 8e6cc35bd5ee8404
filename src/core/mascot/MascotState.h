#pragma once
// The mascot's published values and what the view derives from them: the phase it shows (a
// forced phase wins over the aggregate one), whether it is awake (plays its clips) and the
// direction of a drag it is catching. The application's MascotModel holds one of these and
// publishes its changes. Beside it, MascotPacing: the normal clips or their continuous variant,
// chosen once from the environment.
#include "core/base/Environment.h"
#include "core/base/Geometry.h"
#include "core/base/RawValue.h"
#include "core/model/Signal.h"

#include <optional>

namespace pirok {

struct MascotState {
    Phase phase = Phase::idle;  // the aggregate phase of all sessions
    bool hasLive = false;       // at least one live session exists
    // Where the mascot looks: width from -1 (left) to +1 (right), height from -1 (up) to +1
    // (down); (0, 0) straight ahead.
    Size gaze;
    std::optional<Phase> override;  // forced from outside (PIROK_PHASE, the status menu)
    bool catching = false;          // files are dragged over the drawn bar

    // The override when set, else the phase.
    Phase effectivePhase() const { return override.value_or(phase); }
    // A live session, or a forced phase: only an awake mascot plays its clips.
    bool isAwake() const { return hasLive || override.has_value(); }
    // The gaze while catching, else none.
    std::optional<Size> caughtGaze() const { return catching ? std::optional<Size>(gaze) : std::nullopt; }

    bool operator==(const MascotState&) const = default;
};

enum class MascotPacing { normal, continuous };

template <>
struct RawValues<MascotPacing> {
    static constexpr std::array<std::pair<MascotPacing, std::string_view>, 2> table{{
        {MascotPacing::normal, "normal"},
        {MascotPacing::continuous, "continuous"},
    }};
};

// PIROK_MASCOT_PACING trimmed of spaces and tabs (not line breaks) and lower-cased: "continuous"
// gives continuous; anything else, or nothing, normal.
MascotPacing resolveMascotPacing(const Environment& environment);

}  // namespace pirok
