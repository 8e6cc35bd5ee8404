// The program's live bar on a private X server with openbox, with animations off, over a
// temporary home holding the session files of live processes of the test. On each edge: the
// closed bar, then the bar opened with the first row selected (PIROK_SELECT) with its card beside
// it, then a hook post by curl that makes the working session wait brings it to the top with an
// amber indicator.
// Screenshots stay in the build tree: live-bar-closed-right.png, live-bar-open-right.png,
// live-bar-closed-left.png, live-bar-open-left.png.
#include "core/bar/BarGeometry.h"
#include "support/ChildProcess.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TinyServer.h"
#include "support/XServer.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

bool isDark(QColor c) { return c.red() < 40 && c.green() < 40 && c.blue() < 40; }
bool isAmber(QColor c) { return c.red() > 180 && c.green() > 100 && c.green() < 220 && c.blue() < 110; }

struct Edge {
    const char* name;
    bool left;
    // A column `inset` points in from the screen edge.
    int x(int inset) const { return left ? inset : 1279 - inset; }
};

class LiveBarE2E : public ::testing::TestWithParam<Edge> {};

TEST_P(LiveBarE2E, ClosedOpenAndWaiting) {
    for (const char* program : {"Xvfb", "openbox", "import", "curl"}) {
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    const Edge edge = GetParam();
    XServer x;
    ASSERT_TRUE(x.running());
    x.paintRoot(0x3a6ea5);
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / ".claude" / "sessions");
    for (const char* folder : {"config", "data", "runtime"}) fs::create_directories(dir / folder);
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    std::vector<std::unique_ptr<ChildProcess>> sleepers;
    for (int i = 0; i < 5; ++i) {
        auto& process = sleepers.emplace_back(
            std::make_unique<ChildProcess>(std::vector<std::string>{"sleep", "600"}, x.environment()));
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        std::ofstream(home / ".claude" / "sessions" / (std::to_string(process->pid()) + ".json"))
            << "{\"pid\":" << process->pid() << ",\"sessionId\":\"e2e-" << i << "\",\"cwd\":\"/work/project-" << i
            << "\",\"startedAt\":" << ms << ",\"status\":\"" << (i == 3 ? "busy" : "idle") << "\",\"updatedAt\":" << ms
            << ",\"statusUpdatedAt\":" << ms << ",\"version\":\"2.1.3\",\"kind\":\"interactive\"}";
    }
    const auto port = freePort();
    std::vector<std::pair<std::string, std::string>> changes{{"HOME", home.string()},
                                                             {"PIROK_HOME", home.string()},
                                                             {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                             {"XDG_DATA_HOME", (dir / "data").string()},
                                                             {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                                                             {"PIROK_PORT", std::to_string(port)},
                                                             {"PIROK_ANIMATIONS", "0"},
                                                             {"PIROK_EDGE", edge.name},
                                                             {"QT_QPA_PLATFORM", "xcb"}};
    const auto environment = environmentMap(x.environment());
    auto shoot = [&](const std::string& name, QImage& image, const std::function<bool(const QImage&)>& ready) {
        const fs::path shot = fs::path(PIROK_TEST_OUTPUT_DIR) / name;
        return waitUntil([&] {
            runProcess("/usr/bin/import", {"import", "-window", "root", shot.string()}, "", environment);
            image = QImage(QString::fromStdString(shot.string()));
            return !image.isNull() && ready(image);
        });
    };
    // The panel is centred on the screen's middle: the bar's top at 400 − 115.
    constexpr int top = 285;
    const int firstIndicator = top + static_cast<int>(BarGeometry::slotTop(0)) + 10;
    QImage image;
    {
        ChildProcess pirok({PIROK_BINARY}, x.environment(changes));
        ASSERT_TRUE(pirok.started());
        ASSERT_TRUE(shoot(std::string("live-bar-closed-") + edge.name + ".png", image, [&](const QImage& i) {
            return isDark(i.pixelColor(edge.x(4), top + 51)) && !isDark(i.pixelColor(edge.x(70), top + 120));
        })) << "no closed bar";
        EXPECT_FALSE(isDark(image.pixelColor(edge.x(4), top + static_cast<int>(BarGeometry::barLength(4)) + 6)));
    }
    changes.emplace_back("PIROK_SELECT", "first");
    ChildProcess pirok({PIROK_BINARY}, x.environment(changes));
    ASSERT_TRUE(pirok.started());
    // Open, the bar reaches well beyond the closed strip, and the card stands beside it.
    ASSERT_TRUE(shoot(std::string("live-bar-open-") + edge.name + ".png", image, [&](const QImage& i) {
        return isDark(i.pixelColor(edge.x(100), top + 120)) && !isDark(i.pixelColor(edge.x(4), top + 400)) &&
               i.pixelColor(edge.x(320), top + 100) != i.pixelColor(edge.x(320), top + 460);
    })) << "no open bar with its card";
    const QColor before = image.pixelColor(edge.x(27), firstIndicator);
    EXPECT_FALSE(isAmber(before));

    const auto curl = runProcess(
        "/usr/bin/curl",
        {"curl", "-s", "-m", "5", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "@-",
         "http://127.0.0.1:" + std::to_string(port) + "/hook"},
        R"({"hook_event_name":"Notification","notification_type":"permission_prompt","session_id":"e2e-3","cwd":"/work/project-3"})",
        {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(curl.out, "{}");
    // The waiting session comes first, with an amber indicator.
    EXPECT_TRUE(shoot(std::string("live-bar-waiting-") + edge.name + ".png", image,
                      [&](const QImage& i) { return isAmber(i.pixelColor(edge.x(27), firstIndicator)); }))
        << "the indicator stayed " << image.pixelColor(edge.x(27), firstIndicator).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Edges, LiveBarE2E, ::testing::Values(Edge{"right", false}, Edge{"left", true}),
                         [](const ::testing::TestParamInfo<Edge>& edgeInfo) {
                             return std::string(edgeInfo.param.name);
                         });

}  // namespace
}  // namespace pirok::testing
