// Which platform the application asks Qt for, and the display check before Qt opens its own.
#include "app/shell/DisplayOpening.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pirok {
namespace {

using Arguments = std::vector<std::string>;

// A platform counts as chosen when QT_QPA_PLATFORM is not empty or when -platform or --platform
// follows the program's name; the arguments then stay as they are. Otherwise "-platform xcb" goes
// at the end, so {"pirok", "-style", "fusion"} grows from three entries to five. A Wayland session
// on its own is no choice.
TEST(DisplayOpening, QtIsAskedForXcbUnlessThePlatformIsChosen) {
    struct Case {
        const char* name;
        Environment environment;
        Arguments arguments;
        Arguments expected;
    };
    const Environment wayland{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}};
    const std::vector<Case> cases{
        {"nothing chosen", {}, {"pirok"}, {"pirok", "-platform", "xcb"}},
        {"a Wayland session", wayland, {"pirok"}, {"pirok", "-platform", "xcb"}},
        {"an empty choice", {{"QT_QPA_PLATFORM", ""}}, {"pirok"}, {"pirok", "-platform", "xcb"}},
        {"chosen in the environment", {{"QT_QPA_PLATFORM", "wayland"}}, {"pirok"}, {"pirok"}},
        {"chosen on the command line",
         wayland,
         {"pirok", "-platform", "offscreen"},
         {"pirok", "-platform", "offscreen"}},
        {"chosen with two dashes", wayland, {"pirok", "--platform", "offscreen"}, {"pirok", "--platform", "offscreen"}},
        {"the program's name is no choice", {}, {"-platform"}, {"-platform", "-platform", "xcb"}},
        {"other arguments kept", {}, {"pirok", "-style", "fusion"}, {"pirok", "-style", "fusion", "-platform", "xcb"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplayOpening::applicationArguments(c.environment, c.arguments), c.expected) << c.name;
    }
}

TEST(DisplayOpening, AMissingDisplayIsAProblemOnlyForXcb) {
    struct Case {
        const char* name;
        Environment environment;
        // Empty where the platform needs no X display, so DISPLAY is not looked at.
        std::optional<std::string> problem;
    };
    // An empty variable is treated like an unset one, for DISPLAY as for QT_QPA_PLATFORM. The
    // display number 9999 is high enough that no server is expected there, which gives the second
    // message without depending on the machine.
    const std::vector<Case> cases{
        {"no DISPLAY", {}, "no display: DISPLAY is not set"},
        {"an empty DISPLAY", {{"DISPLAY", ""}}, "no display: DISPLAY is not set"},
        {"an empty choice of platform", {{"QT_QPA_PLATFORM", ""}}, "no display: DISPLAY is not set"},
        {"a display nobody serves", {{"DISPLAY", ":9999"}}, "cannot open the display :9999"},
        {"xcb chosen", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":9999"}}, "cannot open the display :9999"},
        {"another platform", {{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        DisplayOpening opening(c.environment);
        EXPECT_EQ(opening.problem(), c.problem) << c.name;
    }
    EXPECT_EQ(DisplayOpening::failureLine("cannot open the display :5"),
              "pirok: cannot open the display :5; the bar needs an X display (pirok --list works without one)");
}

// Qt's xcb platform is opened without the shared-memory extension, unless the user chose: the
// variable is there while Qt opens its connection and gone afterwards, a value of the user's own
// is left as it is, and another platform is not touched.
TEST(DisplayOpening, QtOpensXcbWithoutSharedMemoryAndTheVariableGoesAfterwards) {
    constexpr const char* name = "QT_XCB_NO_MITSHM";
    const char* before = std::getenv(name);
    // Copied at once, because the pointer from getenv() may no longer be valid after the setenv()
    // and unsetenv() calls below.
    const std::optional<std::string> outside = before ? std::optional<std::string>(before) : std::nullopt;
    struct Case {
        const char* name;
        Environment environment;
        std::optional<std::string> own;     // the user's value, set before the opening
        std::optional<std::string> during;  // while the opening holds
    };
    // The variable is set even when there is no display to open. The user's "0" is put only into
    // the process environment, not into the row's Environment, so the opening has to look at the
    // process itself to leave it alone.
    const std::vector<Case> cases{
        {"xcb asked for", {{"DISPLAY", ":9999"}}, std::nullopt, "1"},
        {"xcb chosen", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":9999"}}, std::nullopt, "1"},
        {"no display at all", {}, std::nullopt, "1"},
        {"the user's own value", {{"DISPLAY", ":9999"}}, "0", "0"},
        {"another platform", {{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt, std::nullopt},
    };
    // Reads the process environment, as Qt does, rather than the map handed to the opening. An
    // unset variable and an empty one stay distinct.
    auto current = [&]() -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    for (const auto& c : cases) {
        // Each row sets its own starting state, so it does not depend on what the row before left
        // behind.
        if (c.own) {
            ::setenv(name, c.own->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
        {
            DisplayOpening opening(c.environment);
            EXPECT_EQ(current(), c.during) << c.name;
            // The destructor still runs after this. The check behind the block shows that it
            // changes nothing more once release() has put the variable back.
            opening.release();
            EXPECT_EQ(current(), c.own) << c.name << ": after release()";
        }
        EXPECT_EQ(current(), c.own) << c.name << ": after the opening went";
    }
    {
        // Let go without release(): the variable goes with the opening.
        ::unsetenv(name);
        { DisplayOpening opening(Environment{{"DISPLAY", ":9999"}}); }
        EXPECT_EQ(current(), std::nullopt);
    }
    // The tests share one process, so the value found at the start is put back for those that
    // follow.
    if (outside) {
        ::setenv(name, outside->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

}  // namespace
}  // namespace pirok
