/*
 * Covers the values derived from the mascot's state, namely which phase is shown, whether it is
 * awake and where a caught mascot looks, and the reading of the pacing from the environment. A
 * forced phase goes before the reported one.
 */
#include "core/mascot/MascotState.h"

#include <gtest/gtest.h>

using namespace pirok;

TEST(MascotState, AForcedPhaseWinsAndWakesTheMascot) {
    MascotState s;
    EXPECT_EQ(s.effectivePhase(), Phase::idle);
    EXPECT_FALSE(s.isAwake());

    s.phase = Phase::working;
    EXPECT_EQ(s.effectivePhase(), Phase::working);
    // A phase alone does not wake the mascot; that takes hasLive or an override.
    EXPECT_FALSE(s.isAwake());
    s.hasLive = true;
    EXPECT_TRUE(s.isAwake());

    // hasLive is cleared so that the override is the only thing left that can keep it awake.
    s.hasLive = false;
    s.override = Phase::failed;
    EXPECT_EQ(s.effectivePhase(), Phase::failed);
    EXPECT_TRUE(s.isAwake());
    s.override = Phase::idle;  // a forced idle still wakes it
    EXPECT_EQ(s.effectivePhase(), Phase::idle);
    EXPECT_TRUE(s.isAwake());
}

TEST(MascotState, TheCaughtGazeExistsOnlyWhileCatching) {
    MascotState s;
    s.gaze = {0.4, -0.2};
    EXPECT_EQ(s.caughtGaze(), std::nullopt);
    s.catching = true;
    EXPECT_EQ(s.caughtGaze(), (Size{0.4, -0.2}));
    // A zero gaze while catching is still a value: nullopt means not caught, while {0, 0} means
    // caught and looking straight ahead.
    s.gaze = {0, 0};
    EXPECT_EQ(s.caughtGaze(), (Size{0, 0}));
}

TEST(MascotPacing, ReadsTheTrimmedLowerCasedWord) {
    struct Case {
        std::optional<const char*> value;
        MascotPacing pacing;
    };
    const Case cases[] = {
        {std::nullopt, MascotPacing::normal},
        {"", MascotPacing::normal},
        {"continuous", MascotPacing::continuous},
        {"  Continuous\t", MascotPacing::continuous},
        {"CONTINUOUS", MascotPacing::continuous},
        {"continuous\n", MascotPacing::normal},  // line breaks are not trimmed
        {"normal", MascotPacing::normal},
        {"fast", MascotPacing::normal},
        {"   ", MascotPacing::normal},
    };
    for (const auto& c : cases) {
        // The second variable holds the right word under another name, so a lookup that ignores
        // the key would fail the unset case.
        Environment env{{"OTHER", "continuous"}};
        if (c.value) env["PIROK_MASCOT_PACING"] = *c.value;
        EXPECT_EQ(resolveMascotPacing(env), c.pacing) << c.value.value_or("(unset)");
    }
}
