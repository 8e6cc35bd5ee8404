// The real program on a private X server with openbox, as a user meets it, with a session whose
// process an xterm holds: the pointer rests on its row until the card shows, leaves so the bar
// closes, comes back to the same row and clicks "Go to Session", three times in a row, and each
// time that xterm becomes the active window; and, with no compositor, the pointer resting in the
// gap between the open bar and the card keeps both open; and a compositor killed and started
// again under the running program: the xterm below the panel's transparent part shows, then the
// bar's shadow comes back; and one that starts only after the program did. Screenshots stay in
// the build tree: desktop-card-<round>.png, desktop-closed-<round>.png, desktop-gap.png,
// desktop-blended.png, desktop-unblended.png, desktop-reblended.png, desktop-opaque.png,
// desktop-blended-later.png, desktop-card-later.png.
#include "core/bar/BarGeometry.h"
#include "support/ChildProcess.h"
#include "support/DesktopProgram.h"
#include "support/GoButton.h"
#include "support/Process.h"
#include "support/ScreenShot.h"
#include "support/TempDir.h"
#include "support/X11Tools.h"
#include "support/XServer.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The bar stands on the right edge of the 1280 × 800 screen, centred on its middle.
constexpr int barTop = 285;
constexpr int slotX = 1280 - 27;
int slotY(int slot) { return barTop + static_cast<int>(BarGeometry::slotTop(slot)) + 10; }

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

// The card's go button on the screen.
std::optional<Box> goButton(const QImage& i) {
    const auto r = findGoButton(i, barTop);
    if (!r) return std::nullopt;
    return Box{r->x(), r->y(), r->width(), r->height()};
}

class DesktopE2E : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox", "xdotool", "import", "xterm"}) {
            if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
        }
        display_ = std::make_unique<XServer>(true);
        ASSERT_TRUE(display_->running()) << "no X server with a window manager";
        display_->paintRoot(0x3a6ea5);
        fs::create_directories(dir_ / "home" / ".claude" / "sessions");
        fs::create_directories(dir_ / "data" / "applications");
        std::ofstream(dir_ / "data" / "applications" / "xterm.desktop")
            << "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\nStartupWMClass=XTerm\n";
    }

    std::map<std::string, std::string> environment() const { return environmentMap(display_->environment()); }
    ProcessResult xdotool(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "xdotool");
        return tool(*display_, arguments);
    }
    void moveTo(int x, int y) const { xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }
    bool shoot(const std::string& name, QImage& image, const std::function<bool(const QImage&)>& ready) const {
        return shootUntil(*display_, name, image, ready);
    }
    std::string log() const { return readFile(dir_ / "pirok.log"); }

    // An xterm titled `title` whose shell runs a process of its own; that process's id.
    struct HoldingTerminal {
        std::unique_ptr<Terminal> xterm;
        long held = 0;
    };
    HoldingTerminal terminal(const std::string& title, const std::string& geometry) {
        const fs::path pidFile = dir_ / (title + ".pid");
        HoldingTerminal t;
        t.xterm = std::make_unique<Terminal>(
            *display_, title, geometry,
            std::vector<std::string>{"sh", "-c", "sleep 600 & echo $! > " + pidFile.string() + "; wait"});
        EXPECT_TRUE(waitUntil([&] {
            const std::string text = readFile(pidFile);
            t.held = text.empty() ? 0 : std::stol(text);
            return t.held > 0 && !t.xterm->id.empty();
        })) << "no xterm "
            << title;
        return t;
    }
    void activate(const HoldingTerminal& t) const { t.xterm->activate(); }
    void writeSession(long pid, const std::string& id) const {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        std::ofstream(dir_ / "home" / ".claude" / "sessions" / (std::to_string(pid) + ".json"))
            << "{\"pid\":" << pid << ",\"sessionId\":\"" << id << "\",\"cwd\":\"/work/project\",\"startedAt\":" << ms
            << ",\"status\":\"idle\",\"updatedAt\":" << ms << ",\"statusUpdatedAt\":" << ms
            << ",\"version\":\"2.1.3\",\"kind\":\"interactive\"}";
    }

    TempDir dir_;
    std::unique_ptr<XServer> display_;
    std::unique_ptr<ChildProcess> pirok_;
};

TEST_F(DesktopE2E, GoToSessionRaisesTheSessionsXtermEachTimeTheSameRowIsSelectedAgain) {
    HoldingTerminal session = terminal("pirok-session", "60x12+40+40");
    HoldingTerminal other = terminal("pirok-other", "60x12+40+400");
    writeSession(session.held, "desktop-e2e-1");
    pirok_ = startDesktopProgram(*display_, PIROK_BINARY, dir_.path(),
                                 {{"PIROK_ANIMATIONS", "0"}, {"PIROK_EDGE", "right"}});
    ASSERT_TRUE(pirok_ && pirok_->started());

    for (int round = 1; round <= 3; ++round) {
        activate(other);
        ASSERT_TRUE(waitUntil([&] { return display_->activeWindowPid() == other.xterm->pid(); })) << round;
        // Rest on the row until its card shows with its button.
        moveTo(slotX, slotY(0));
        QImage image;
        std::optional<Box> go;
        ASSERT_TRUE(shoot("desktop-card-" + std::to_string(round) + ".png", image,
                          [&](const QImage& i) { return (go = goButton(i)).has_value(); }))
            << "no card with its button in round " << round << "\n"
            << log();
        // The move comes before the press, as a hand's would.
        moveTo(go->centreX(), go->centreY());
        ASSERT_TRUE(waitUntil([&] { return display_->pointer() == std::pair(go->centreX(), go->centreY()); }));
        xdotool({"click", "1"});
        EXPECT_TRUE(waitUntil([&] { return display_->activeWindowPid() == session.xterm->pid(); }))
            << "round " << round << ": the active window is " << display_->activeWindowPid() << "\n"
            << log();
        // Away from the bar, which closes: the card is gone.
        moveTo(300, 760);
        ASSERT_TRUE(shoot("desktop-closed-" + std::to_string(round) + ".png", image,
                          [&](const QImage& i) { return !goButton(i); }))
            << "round " << round;
    }
}

TEST_F(DesktopE2E, ThePointerRestingInTheGapBesideTheCardKeepsTheBarOpen) {
    HoldingTerminal session = terminal("pirok-session", "60x12+40+40");
    writeSession(session.held, "desktop-e2e-1");
    pirok_ = startDesktopProgram(*display_, PIROK_BINARY, dir_.path(),
                                 {{"PIROK_ANIMATIONS", "0"}, {"PIROK_EDGE", "right"}});
    ASSERT_TRUE(pirok_ && pirok_->started());
    moveTo(slotX, slotY(0));
    QImage image;
    std::optional<Box> go;
    ASSERT_TRUE(shoot("desktop-gap.png", image, [&](const QImage& i) { return (go = goButton(i)).has_value(); }))
        << log();
    // Along the button's row, rightwards from the button: the card, then the desktop's own blue
    // in the gap, then the bar.
    const QColor desk(0x3a6ea5);
    int gap = -1;
    for (int x = go->x + go->width; x < 1280; ++x) {
        if (image.pixelColor(x, go->centreY()) == desk) {
            gap = x;
            break;
        }
    }
    ASSERT_GT(gap, 0) << "no gap between the card and the bar";
    moveTo(gap + 5, go->centreY());
    // It rests there, well beyond the bar's closing delay of 0.25 s, the card shown all along.
    const auto start = std::chrono::steady_clock::now();
    int shots = 0;
    while (std::chrono::steady_clock::now() - start < 1500ms || shots < 3) {
        runProcess("/usr/bin/import",
                   {"import", "-window", "root", (fs::path(PIROK_TEST_OUTPUT_DIR) / "desktop-gap.png").string()}, "",
                   environment());
        image = QImage(QString::fromStdString((fs::path(PIROK_TEST_OUTPUT_DIR) / "desktop-gap.png").string()));
        ASSERT_TRUE(goButton(image).has_value()) << "the card closed " << shots << " shots in";
        ++shots;
    }
}

// What the screen shows of the closed bar on the right edge over an xterm under the panel's
// transparent envelope (the panel spans x 795…1280, y 285…805), blended or not.
struct CompositorScene {
    QColor desk{0x3a6ea5};
    QPoint overXterm{900, 400}, ownXterm{720, 400};
    // Beside the closed bar's middle, over the desktop: in the bar's shadow while blended.
    QPoint besideBar{1280 - static_cast<int>(BarGeometry::barWidth) - 3, barTop + 51};
    static bool dark(QColor c) { return c.red() < 40 && c.green() < 40 && c.blue() < 40; }
    // The bar's body drawn, the xterm showing through the transparent envelope.
    bool barOverXterm(const QImage& i) const {
        return dark(i.pixelColor(1280 - 4, barTop + 51)) && i.pixelColor(overXterm) == i.pixelColor(ownXterm);
    }
    bool blended(const QImage& i) const {
        const QColor shadow = i.pixelColor(besideBar);
        return barOverXterm(i) && shadow != desk && shadow.blue() < desk.blue();
    }
    // Not a black rectangle, and no shadow.
    bool unblended(const QImage& i) const {
        return barOverXterm(i) && !dark(i.pixelColor(overXterm)) && i.pixelColor(besideBar) == desk;
    }
};

TEST_F(DesktopE2E, ACompositorKilledAndStartedAgainIsFollowed) {
    if (!onPath("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
    HoldingTerminal under = terminal("pirok-under", "80x24+700+300");
    auto compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"}, display_->environment());
    ASSERT_TRUE(compositor->started());
    pirok_ = startDesktopProgram(*display_, PIROK_BINARY, dir_.path(),
                                 {{"PIROK_ANIMATIONS", "0"}, {"PIROK_EDGE", "right"}});
    ASSERT_TRUE(pirok_ && pirok_->started());
    moveTo(300, 760);
    const CompositorScene scene;
    QImage image;
    const auto blended = [&](const QImage& i) { return scene.blended(i); };
    ASSERT_TRUE(shoot("desktop-blended.png", image, blended)) << "the bar does not blend\n" << log();
    compositor.reset();
    EXPECT_TRUE(shoot("desktop-unblended.png", image, [&](const QImage& i) { return scene.unblended(i); }))
        << image.pixelColor(scene.overXterm).name().toStdString() << "\n"
        << log();
    // Started again: the bar blends again, its shadow back.
    compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"}, display_->environment());
    EXPECT_TRUE(shoot("desktop-reblended.png", image, blended))
        << image.pixelColor(scene.besideBar).name().toStdString();
}

// Started without a compositor, the bar's window is opaque and cut to the bar; a compositor that
// starts later blends it (in a window of its own), and the bar still opens under the pointer.
TEST_F(DesktopE2E, ACompositorStartedAfterTheBarBlendsIt) {
    if (!onPath("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
    HoldingTerminal under = terminal("pirok-under", "80x24+700+300");
    writeSession(under.held, "desktop-e2e-1");
    pirok_ = startDesktopProgram(*display_, PIROK_BINARY, dir_.path(),
                                 {{"PIROK_ANIMATIONS", "0"}, {"PIROK_EDGE", "right"}});
    ASSERT_TRUE(pirok_ && pirok_->started());
    moveTo(300, 760);
    const CompositorScene scene;
    QImage image;
    ASSERT_TRUE(shoot("desktop-opaque.png", image, [&](const QImage& i) { return scene.unblended(i); }))
        << image.pixelColor(scene.overXterm).name().toStdString() << "\n"
        << log();
    auto compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"}, display_->environment());
    ASSERT_TRUE(compositor->started());
    EXPECT_TRUE(shoot("desktop-blended-later.png", image, [&](const QImage& i) { return scene.blended(i); }))
        << image.pixelColor(scene.besideBar).name().toStdString() << "\n"
        << log();
    // The pointer resting on the row opens the bar and its card: the new window follows the
    // pointer as the old one did.
    moveTo(slotX, slotY(0));
    EXPECT_TRUE(shoot("desktop-card-later.png", image, [&](const QImage& i) { return goButton(i).has_value(); }))
        << log();
}

}  // namespace
}  // namespace pirok::testing
