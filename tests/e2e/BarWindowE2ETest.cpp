// The real program on a private X server with openbox: at start its bar stands as a closed tab
// on the right edge of the screen, centred on the screen's middle, and with PIROK_EDGE=left on
// the left edge; everywhere else in its window the screen's background shows. Screenshots of
// both stay in the build tree (bar-right.png, bar-left.png).
#include "support/ChildProcess.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TinyServer.h"
#include "support/XServer.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t background = 0x3a6ea5;  // the screen's colour in these tests

// Paints the root window in one colour, so that what the bar does not cover is told apart from
// the bar's black.
void paintRoot(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &background);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

bool isBar(QColor c) { return c.red() < 40 && c.green() < 40 && c.blue() < 40; }
bool isBackground(QColor c) { return c.rgb() == QColor(QRgb(background)).rgb(); }

struct Edge {
    const char* name;
    std::optional<std::string> variable;  // PIROK_EDGE
    int tabX;                              // a column inside the closed tab
    int besideX;                           // a column beside it, inside the panel's window
};

class BarWindowE2E : public ::testing::TestWithParam<Edge> {};

TEST_P(BarWindowE2E, TheClosedTabStandsOnItsEdge) {
    for (const char* program : {"Xvfb", "openbox", "import"}) {
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    const Edge edge = GetParam();
    XServer x;
    ASSERT_TRUE(x.running());
    paintRoot(x.display());
    TempDir dir;
    for (const char* folder : {"home", "config", "data", "runtime"}) fs::create_directories(dir / folder);
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    std::vector<std::pair<std::string, std::string>> changes{{"HOME", (dir / "home").string()},
                                                             {"PIROK_HOME", (dir / "home").string()},
                                                             {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                             {"XDG_DATA_HOME", (dir / "data").string()},
                                                             {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                                                             {"PIROK_PORT", std::to_string(freePort())},
                                                             {"PIROK_ANIMATIONS", "0"},
                                                             {"QT_QPA_PLATFORM", "xcb"}};
    if (edge.variable) changes.emplace_back("PIROK_EDGE", *edge.variable);
    ChildProcess pirok({PIROK_BINARY}, x.environment(changes));
    ASSERT_TRUE(pirok.started());

    const fs::path shot = fs::path(PIROK_TEST_OUTPUT_DIR) / (std::string("bar-") + edge.name + ".png");
    QImage image;
    // The tab is 102 long from y 285 (the anchor of 230 centred on the screen's middle, 400).
    const bool drawn = waitUntil([&] {
        runProcess("/usr/bin/import", {"import", "-window", "root", shot.string()}, "", environmentMap(x.environment()));
        image = QImage(QString::fromStdString(shot.string()));
        return !image.isNull() && isBar(image.pixelColor(edge.tabX, 336));
    });
    ASSERT_TRUE(drawn) << "no bar in " << shot;
    // Down the column, the tab's black runs from its top to its bottom and nowhere else; its
    // flares narrow it towards both ends.
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        if (!isBar(image.pixelColor(edge.tabX, y))) continue;
        if (top < 0) top = y;
        bottom = y;
    }
    EXPECT_NEAR((top + bottom) / 2.0, 285 + 51, 1) << top << "…" << bottom;
    EXPECT_GT(top, 285);
    EXPECT_LT(bottom, 387);
    EXPECT_GT(bottom - top, 60);
    EXPECT_TRUE(isBackground(image.pixelColor(edge.tabX, 280))) << "above the tab";
    EXPECT_TRUE(isBackground(image.pixelColor(edge.tabX, 392))) << "below the tab";
    EXPECT_TRUE(isBackground(image.pixelColor(edge.besideX, 336))) << "the transparent envelope";
    EXPECT_TRUE(isBackground(image.pixelColor(640, 400))) << "the screen's middle";
}

INSTANTIATE_TEST_SUITE_P(Edges, BarWindowE2E,
                         ::testing::Values(Edge{"right", std::nullopt, 1260, 1000}, Edge{"left", " Left ", 20, 280}),
                         [](const ::testing::TestParamInfo<Edge>& edgeInfo) { return std::string(edgeInfo.param.name); });

}  // namespace
}  // namespace pirok::testing
