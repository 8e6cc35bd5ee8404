/*
 * Pins the exact look and motion of the session indicator, so that a changed number in the code
 * under test shows up as a failing case. The phase picks the ring, tint and glow; the tint then
 * colours the mark, which is a face, an agent's glyph or nothing. Motion is checked twice: first
 * as lists of keys for each live phase, then as tracks built from those keys and sampled at chosen
 * times. The last tests cover the pair of values that tells one beat from the next, and the
 * geometry of the face inside a given rectangle.
 */
#include "core/bar/SessionIndicator.h"

#include "core/bar/BarColours.h"

#include <gtest/gtest.h>

using namespace pirok;

using Ring = SessionIndicator::Ring;
using Mark = SessionIndicator::Mark;
using Key = IndicatorGesture::Key;

TEST(SessionIndicator, StatusColours) {
    EXPECT_EQ(SessionIndicator::amber, (Colour{1.0, 0.72, 0.18, 1}));
    EXPECT_EQ(SessionIndicator::green, (Colour{0.3, 0.85, 0.45, 1}));
    EXPECT_EQ(SessionIndicator::red, (Colour{0.95, 0.3, 0.28, 1}));
}

TEST(SessionIndicator, RingTintAndGlowOfEveryPhase) {
    struct Case {
        Phase phase;
        Ring ring;
        Colour tint;
        Colour glow;
    };
    const Colour clear = Colour::clear();
    // Tint and glow are separate choices: failed has a red tint but a clear glow, and only waiting
    // and review glow at all.
    const Case cases[] = {
        {Phase::idle, {Colour::white(0.28), clear, clear}, BarColours::textSecondary, clear},
        {Phase::working, {Colour::white(0.14), clear, Colour::white(0.9)}, BarColours::textPrimary, clear},
        {Phase::waiting,
         {SessionIndicator::amber, {1.0, 0.72, 0.18, 0.18}, clear},
         SessionIndicator::amber,
         SessionIndicator::amber},
        {Phase::review, {{0.3, 0.85, 0.45, 0.8}, clear, clear}, SessionIndicator::green, SessionIndicator::green},
        {Phase::failed, {SessionIndicator::red, {0.95, 0.3, 0.28, 0.18}, clear}, SessionIndicator::red, clear},
    };
    for (const auto& c : cases) {
        // Names the phase in a failure message, since all cases fail on the same lines.
        SCOPED_TRACE(rawValue(c.phase));
        EXPECT_EQ(SessionIndicator::ring(c.phase), c.ring);
        EXPECT_EQ(SessionIndicator::tint(c.phase), c.tint);
        EXPECT_EQ(SessionIndicator::glow(c.phase), c.glow);
    }
    EXPECT_EQ(SessionIndicator::opacity(true), 1);
    EXPECT_EQ(SessionIndicator::opacity(false), 0.4);
}

TEST(SessionIndicator, MarkOfFaceAndSources) {
    for (const auto phase : allCases<Phase>()) {
        SCOPED_TRACE(rawValue(phase));
        const Colour tint = SessionIndicator::tint(phase);
        // The face: black eyes while working (the tint is the primary text colour), else the tint.
        const Colour eye = phase == Phase::working ? Colour::black() : tint;
        EXPECT_EQ(SessionIndicator::mark(phase, AgentSource::claude, true),
                  (Mark{Mark::Kind::face, eye, std::nullopt}));
        // The face takes no account of the source, so a session without one gets the same mark as
        // a Claude session.
        EXPECT_EQ(SessionIndicator::mark(phase, std::nullopt, true), (Mark{Mark::Kind::face, eye, std::nullopt}));
        EXPECT_EQ(SessionIndicator::mark(phase, AgentSource::claude, false),
                  (Mark{Mark::Kind::glyph, tint, AgentSource::claude}));
        EXPECT_EQ(SessionIndicator::mark(phase, AgentSource::codex, false),
                  (Mark{Mark::Kind::glyph, tint, AgentSource::codex}));
        // With neither a face nor a source the result equals a default-built Mark in every phase,
        // so the phase's tint must not leak into it.
        EXPECT_EQ(SessionIndicator::mark(phase, std::nullopt, false), Mark{});
    }
    EXPECT_EQ(SessionIndicator::markSide(Mark::Kind::face), 10);
    EXPECT_EQ(SessionIndicator::markSide(Mark::Kind::glyph), 11.2);
    EXPECT_EQ(SessionIndicator::markSide(Mark::Kind::none), 0);
}

TEST(IndicatorGesture, KeysByLivePhase) {
    using Keys = std::vector<Key>;
    struct Case {
        std::optional<Phase> live;
        Keys spin, pulse, glow;
    };
    // Each key is a target value and the seconds taken to reach it. For working, {360, 0.9} turns
    // to 360 in 0.9 s and {0, 0} then drops to 0 in no time. For waiting, pulse and glow both last
    // 0.2 + 0.45 = 0.65 s. For review the pulse ends after 0.65 s while the glow runs on to 1.75
    // s.
    const Case cases[] = {
        {Phase::working, {{360, 0.9}, {0, 0}}, {}, {}},
        {Phase::waiting, {}, {{1.3, 0.2}, {1.0, 0.45}}, {{0.9, 0.2}, {0, 0.45}}},
        {Phase::review, {}, {{1.25, 0.15}, {1.0, 0.5}}, {{1.0, 0.15}, {0, 1.6}}},
        {Phase::idle, {}, {}, {}},
        {Phase::failed, {}, {}, {}},
        {std::nullopt, {}, {}, {}},  // not live: still
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.live ? rawValue(*c.live) : "not live");
        EXPECT_EQ(IndicatorGesture::spinFor(c.live), c.spin);
        EXPECT_EQ(IndicatorGesture::pulseFor(c.live), c.pulse);
        EXPECT_EQ(IndicatorGesture::glowFor(c.live), c.glow);
    }
    // The order is spin, pulse, glow. Pulse rests at 1 and not at 0, which is why the pulse keys
    // end at 1.0 and the others at 0.
    EXPECT_EQ(IndicatorGesture::rest, (IndicatorGesture{0, 1, 0}));
}

TEST(IndicatorGesture, TracksPlayFromRest) {
    // Working: one turn in 0.9 s, then back to 0 at once.
    const auto working = IndicatorGesture::tracks(Phase::working);
    EXPECT_EQ(working.spin.value(0), 0);
    // Sampled just before 0.9 s because the zero-length key takes the value back to 0 at that
    // moment.
    EXPECT_NEAR(working.spin.value(0.9 - 1e-9), 360, 1e-3);
    EXPECT_NEAR(working.spin.value(0.45), 180, 1e-9);
    // Past the last key the track holds its final value.
    EXPECT_NEAR(working.spin.value(0.95), 0, 1e-9);
    EXPECT_TRUE(working.pulse.isEmpty());
    // A track without keys still answers, with the rest value.
    EXPECT_EQ(working.pulse.value(0.1), 1);
    // Waiting: up to 1.3 at 0.2 s with the glow at 0.9, back to rest at 0.65 s.
    const auto waiting = IndicatorGesture::tracks(Phase::waiting);
    EXPECT_NEAR(waiting.pulse.value(0.2), 1.3, 1e-9);
    EXPECT_NEAR(waiting.glow.value(0.2), 0.9, 1e-9);
    EXPECT_NEAR(waiting.pulse.value(0.65), 1, 1e-9);
    EXPECT_NEAR(waiting.glow.value(0.65), 0, 1e-9);
    EXPECT_NEAR(waiting.pulse.duration(), 0.65, 1e-12);
    // Review: the green glow fades over 1.6 s after its peak.
    const auto review = IndicatorGesture::tracks(Phase::review);
    EXPECT_NEAR(review.glow.duration(), 1.75, 1e-12);
    // At 1.0 s the fade has run for 0.85 of its 1.6 s. A straight fade would give about 0.47, so
    // the low bound leaves room for another curve.
    EXPECT_GT(review.glow.value(1.0), 0.1);
    // A dimmed row: nothing moves.
    const auto still = IndicatorGesture::tracks(std::nullopt);
    EXPECT_TRUE(still.spin.isEmpty() && still.pulse.isEmpty() && still.glow.isEmpty());
    EXPECT_EQ(still.pulse.end(), 1);
}

TEST(IndicatorTrigger, ChangesWithPhaseOrBeat) {
    EXPECT_EQ((IndicatorTrigger{Phase::working, 3}), (IndicatorTrigger{Phase::working, 3}));
    EXPECT_NE((IndicatorTrigger{Phase::working, 3}), (IndicatorTrigger{Phase::working, 4}));
    EXPECT_NE((IndicatorTrigger{Phase::working, 3}), (IndicatorTrigger{Phase::waiting, 3}));
}

TEST(MascotFaceMark, LargestCentredSquare) {
    // Offered 13 × 20: a 13-point face, centred vertically.
    const auto l = MascotFaceMark::layout({{0, 0}, {13, 20}});
    // The side is the smaller of 13 and 20, and the spare height is split evenly: (20 - 13) / 2 =
    // 3.5.
    EXPECT_EQ(l.face, (Rect{{0, 3.5}, {13, 13}}));
    // The parts scale with the side of 13: corner radius 0.3, eye width 0.13, eye height 0.34 and
    // the gap between the eyes 0.22.
    EXPECT_DOUBLE_EQ(l.cornerRadius, 3.9);
    EXPECT_DOUBLE_EQ(l.leftEye.width(), 1.69);
    EXPECT_DOUBLE_EQ(l.leftEye.height(), 4.42);
    EXPECT_DOUBLE_EQ(l.rightEye.origin.x - (l.leftEye.origin.x + l.leftEye.width()), 13 * 0.22);
    // The eyes are centred on the face.
    EXPECT_DOUBLE_EQ((l.leftEye.origin.x + l.rightEye.origin.x + l.rightEye.width()) / 2, 6.5);
    EXPECT_DOUBLE_EQ(l.leftEye.origin.y + l.leftEye.height() / 2, 10);
    EXPECT_EQ(l.rightEye.origin.y, l.leftEye.origin.y);
    // The indicator's 10-point frame at (5, 5).
    EXPECT_EQ(MascotFaceMark::layout({{5, 5}, {10, 10}}).face, (Rect{{5, 5}, {10, 10}}));
    // A negative width yields an empty face and not one of negative size.
    EXPECT_EQ(MascotFaceMark::layout({{0, 0}, {-3, 10}}).face.width(), 0);

    // Black eyes are softened to 0.9 opacity, while a tint such as amber passes through unchanged.
    EXPECT_EQ(MascotFaceMark{Colour::black()}.eyeColour(), Colour::black(0.9));
    EXPECT_EQ(MascotFaceMark{SessionIndicator::amber}.eyeColour(), SessionIndicator::amber);
    EXPECT_EQ(MascotFaceMark::faceColour, Colour::white(0.92));
}
