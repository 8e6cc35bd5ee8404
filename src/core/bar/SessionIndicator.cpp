/*
 * Maps a row's phase to the colours, mark and keyframes of its indicator, and lays out the small
 * face. mark() takes its colour from tint(), and tracks() joins the three key lists into tracks
 * starting at the rest values. Nothing here keeps state, so equal input gives equal results.
 */
#include "core/bar/SessionIndicator.h"

#include "core/bar/BarColours.h"

#include <algorithm>

namespace pirok {

SessionIndicator::Ring SessionIndicator::ring(Phase phase) {
    switch (phase) {
        case Phase::idle: return {Colour::white(0.28)};
        case Phase::working: return {Colour::white(0.14), Colour::clear(), Colour::white(0.9)};
        case Phase::waiting: return {amber, amber.withOpacity(0.18)};
        case Phase::review: return {green.withOpacity(0.8)};
        case Phase::failed: return {red, red.withOpacity(0.18)};
    }
    return {Colour::white(0.28)};
}

Colour SessionIndicator::tint(Phase phase) {
    switch (phase) {
        case Phase::idle: return BarColours::textSecondary;
        case Phase::working: return BarColours::textPrimary;
        case Phase::waiting: return amber;
        case Phase::review: return green;
        case Phase::failed: return red;
    }
    return BarColours::textSecondary;
}

Colour SessionIndicator::glow(Phase phase) {
    if (phase == Phase::waiting) return amber;
    if (phase == Phase::review) return green;
    return Colour::clear();
}

SessionIndicator::Mark SessionIndicator::mark(Phase phase, std::optional<AgentSource> source, bool face) {
    const Colour t = tint(phase);
    // The primary text colour doubles as the sign of the working phase; its eyes turn black to
    // stand out on the near-white face.
    if (face) return {Mark::Kind::face, t == BarColours::textPrimary ? Colour::black() : t, std::nullopt};
    if (!source) return {};
    return {Mark::Kind::glyph, t, source};
}

double SessionIndicator::markSide(Mark::Kind kind) {
    switch (kind) {
        case Mark::Kind::none: return 0;
        case Mark::Kind::face: return faceSide;
        case Mark::Kind::glyph: return glyphSide;
    }
    return 0;
}

std::vector<IndicatorGesture::Key> IndicatorGesture::spinFor(std::optional<Phase> live) {
    // A full turn in 0.9 seconds, then a key of no duration back to 0, which is the same angle, so
    // a replay can turn through 360 degrees again. An empty phase matches no comparison and gets
    // no keys.
    if (live == Phase::working) return {{360, 0.9}, {0, 0}};
    return {};
}

std::vector<IndicatorGesture::Key> IndicatorGesture::pulseFor(std::optional<Phase> live) {
    // Both pulses last 0.65 seconds and end at 1.0, the rest scale.
    if (live == Phase::waiting) return {{1.3, 0.2}, {1.0, 0.45}};
    if (live == Phase::review) return {{1.25, 0.15}, {1.0, 0.5}};
    return {};
}

std::vector<IndicatorGesture::Key> IndicatorGesture::glowFor(std::optional<Phase> live) {
    if (live == Phase::waiting) return {{0.9, 0.2}, {0, 0.45}};
    // The review glow fades over 1.6 seconds, outlasting its pulse.
    if (live == Phase::review) return {{1.0, 0.15}, {0, 1.6}};
    return {};
}

namespace {

KeyframeTrack track(double rest, const std::vector<IndicatorGesture::Key>& keys) {
    std::vector<Keyframe> frames;
    frames.reserve(keys.size());
    for (const auto& k : keys) frames.push_back(Keyframe::cubic(k.value, k.duration));
    return KeyframeTrack(rest, std::move(frames));
}

}  // namespace

IndicatorGesture::Tracks IndicatorGesture::tracks(std::optional<Phase> live) {
    return {track(rest.spin, spinFor(live)), track(rest.pulse, pulseFor(live)), track(rest.glow, glowFor(live))};
}

MascotFaceMark::Layout MascotFaceMark::layout(Rect offered) {
    // A negative width or height gives an empty square instead of a negative side.
    const double s = std::max(0.0, std::min(offered.width(), offered.height()));
    const Point origin{offered.origin.x + (offered.width() - s) / 2, offered.origin.y + (offered.height() - s) / 2};
    // For a side of 10 the eyes are 1.3 by 3.4 with a gap of 2.2, so they span 2.6 to 3.9 and 6.1
    // to 7.4 across the face.
    const double eyeWidth = s * 0.13, eyeHeight = s * 0.34, gap = s * 0.22;
    const double centreX = origin.x + s / 2, top = origin.y + (s - eyeHeight) / 2;
    Layout out;
    out.face = {origin, {s, s}};
    out.cornerRadius = s * 0.3;
    out.leftEye = {{centreX - gap / 2 - eyeWidth, top}, {eyeWidth, eyeHeight}};
    out.rightEye = {{centreX + gap / 2, top}, {eyeWidth, eyeHeight}};
    return out;
}

Colour MascotFaceMark::eyeColour() const { return eye == Colour::black() ? Colour::black(0.9) : eye; }

}  // namespace pirok
