#pragma once
// What a row's round indicator shows: a ring whose look says the phase, a mark inside it (the
// agent maker's glyph, or the mascot's face for the system's own chats), faint when the row's
// machine is not reachable, and short keyframe gestures that replay on every change of the
// phase or the beat. Also the three status colours the bar's views share and the geometry of
// MascotFaceMark, the tiny face. The application paints from these tables.
#include "core/base/Colour.h"
#include "core/base/Date.h"
#include "core/base/Geometry.h"
#include "core/model/Signal.h"
#include "core/motion/Keyframes.h"

#include <optional>
#include <vector>

namespace pirok {

struct SessionIndicator {
    static constexpr Colour amber{1.0, 0.72, 0.18, 1};
    static constexpr Colour green{0.3, 0.85, 0.45, 1};
    static constexpr Colour red{0.95, 0.3, 0.28, 1};

    // The indicator's frame; the ring is the circle inscribed in it.
    static constexpr double size = 20;
    static constexpr double lineWidth = 1.6;
    static constexpr double miterLimit = 10;
    // The working arc: the first 30 % of the circle's outline, from the circle's rightmost point
    // clockwise on screen.
    static constexpr double arcEnd = 0.3;
    // A dimmed row is drawn at this opacity, a live one at 1.
    static constexpr double dimOpacity = 0.4;
    // The glow: a shadow of this radius, without offset.
    static constexpr double glowRadius = 7;
    static constexpr double faceSide = 10;
    static constexpr double glyphSide = 11.2;

    // The ring of a phase: the circle stroked in `circle`, over a disc filled with `disc`, under
    // an arc stroked in `arc` with round caps. A clear colour draws nothing.
    struct Ring {
        Colour circle;
        Colour disc = Colour::clear();
        Colour arc = Colour::clear();
        constexpr bool operator==(const Ring&) const = default;
    };
    static Ring ring(Phase phase);

    // The colour of the mark in a phase.
    static Colour tint(Phase phase);
    // The glow's colour: amber while waiting, green in review, clear otherwise.
    static Colour glow(Phase phase);
    static double opacity(bool isLive) { return isLive ? 1 : dimOpacity; }

    struct Mark {
        enum class Kind { none, face, glyph };
        Kind kind = Kind::none;
        // The face's eye colour, or the glyph's fill.
        Colour colour = Colour::clear();
        // The glyph's source.
        std::optional<AgentSource> source;
        constexpr bool operator==(const Mark&) const = default;
    };
    // The face when `face` is set, with black eyes while the tint is the primary text colour
    // (working) and eyes of the tint otherwise; else the source's glyph in the tint; else none.
    static Mark mark(Phase phase, std::optional<AgentSource> source, bool face);
    // The side of the mark's square frame: 10 for the face, 11.2 for a glyph, 0 for none.
    static double markSide(Mark::Kind kind);
};

// What replays the gestures: a change of either field.
struct IndicatorTrigger {
    Phase phase = Phase::idle;
    int beat = 0;
    constexpr bool operator==(const IndicatorTrigger&) const = default;
};

// The animated values of an indicator: the ring's rotation in degrees (clockwise), the scale of
// ring and mark, and the glow's opacity.
struct IndicatorGesture {
    double spin = 0;
    double pulse = 1;
    double glow = 0;

    static const IndicatorGesture rest;

    struct Key {
        double value = 0;
        TimeInterval duration = 0;
        constexpr bool operator==(const Key&) const = default;
    };

    // The keys of each track for a row whose phase is `livePhase` while it is live, none when it
    // is not live: spin while working, pulse and glow while waiting and in review, else no keys.
    static std::vector<Key> spinFor(std::optional<Phase> livePhase);
    static std::vector<Key> pulseFor(std::optional<Phase> livePhase);
    static std::vector<Key> glowFor(std::optional<Phase> livePhase);

    // The three tracks from rest, as cubic keys played in order.
    struct Tracks {
        KeyframeTrack spin, pulse, glow;
    };
    static Tracks tracks(std::optional<Phase> livePhase);

    constexpr bool operator==(const IndicatorGesture&) const = default;
};

inline constexpr IndicatorGesture IndicatorGesture::rest{0, 1, 0};

// The mascot's tiny face: a rounded square with two capsule eyes, in the largest square that
// fits the offered rectangle, centred.
struct MascotFaceMark {
    Colour eye = Colour::black();

    struct Layout {
        Rect face;
        double cornerRadius = 0;
        Rect leftEye, rightEye;
        constexpr bool operator==(const Layout&) const = default;
    };
    static Layout layout(Rect offered);
    // The face's fill: white at 92 %.
    static constexpr Colour faceColour = Colour::white(0.92);
    // The eyes are drawn in `eye`, except that black is drawn at 90 % opacity.
    Colour eyeColour() const;
};

}  // namespace pirok
