// The real program on a private X server with openbox: at start its bar stands as a closed tab
// on the right edge of the screen, centred on the screen's middle, and with PIROK_EDGE=left on
// the left edge; everywhere else in its window the screen's background shows. Screenshots of
// both stay in the build tree (bar-right.png, bar-left.png).
#include "support/DesktopProgram.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/XServer.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t background = 0x3a6ea5;  // the screen's colour in these tests

bool isBar(QColor c) { return c.red() < 40 && c.green() < 40 && c.blue() < 40; }
bool isBackground(QColor c) { return c.rgb() == QColor(QRgb(background)).rgb(); }

struct Edge {
    const char* name;
    std::optional<std::string> variable;  // PIROK_EDGE
    int tabX;                             // a column inside the closed tab, beside the mascot
    int besideX;                          // a column beside it, inside the panel's window
};

class BarWindowE2E : public ::testing::TestWithParam<Edge> {};

TEST_P(BarWindowE2E, TheClosedTabStandsOnItsEdge) {
    for (const char* program : {"Xvfb", "openbox", "import"}) {
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    const Edge edge = GetParam();
    XServer x;
    ASSERT_TRUE(x.running());
    x.paintRoot(background);
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> changes{{"PIROK_ANIMATIONS", "0"}};
    if (edge.variable) changes.emplace_back("PIROK_EDGE", *edge.variable);
    const auto pirok = startDesktopProgram(x, PIROK_BINARY, dir.path(), changes);
    ASSERT_TRUE(pirok && pirok->started());

    const fs::path shot = fs::path(PIROK_TEST_OUTPUT_DIR) / (std::string("bar-") + edge.name + ".png");
    QImage image;
    // The tab is 102 long from y 285 (the anchor of 230 centred on the screen's middle, 400).
    const bool drawn = waitUntil([&] {
        runProcess("/usr/bin/import", {"import", "-window", "root", shot.string()}, "",
                   environmentMap(x.environment()));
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
                         ::testing::Values(Edge{"right", std::nullopt, 1273, 1000}, Edge{"left", " Left ", 6, 280}),
                         [](const ::testing::TestParamInfo<Edge>& edgeInfo) {
                             return std::string(edgeInfo.param.name);
                         });

}  // namespace
}  // namespace pirok::testing
