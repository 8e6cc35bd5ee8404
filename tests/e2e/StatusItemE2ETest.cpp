// The real program on a private X server with a window manager and a tray: its icon sits in
// the tray, a click opens the menu (left as a screenshot in the build tree), the global
// shortcut is grabbed from the start and let go when the menu's quit ends the program, and a
// shortcut another program holds is reported with X's status and in the menu.
#include "core/model/AgentSource.h"
#include "core/settings/HookSettings.h"
#include "support/ChildProcess.h"
#include "support/DesktopProgram.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/XServer.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t spaceKeycode = 57 + 8;
constexpr std::uint16_t ctrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

std::optional<std::string> programPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return (fs::path(dir) / program).string();
    }
    return std::nullopt;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    QPoint center() const { return {x + width / 2, y + height / 2}; }
};

// A connection of the test's own: it reads who owns the tray and grabs keys like another program.
class Client {
public:
    explicit Client(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~Client() { xcb_disconnect(c_); }

    bool trayOwned() {
        const char name[] = "_NET_SYSTEM_TRAY_S0";
        auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr);
        if (!atom) return false;
        auto* owner = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atom->atom), nullptr);
        const bool owned = owner && owner->owner != XCB_NONE;
        std::free(owner);
        std::free(atom);
        return owned;
    }
    // X's error code of the grab, 0 when granted.
    int grab(std::uint8_t keycode, std::uint16_t modifiers) {
        auto* error = xcb_request_check(
            c_, xcb_grab_key_checked(c_, 0, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const int code = error ? error->error_code : 0;
        std::free(error);
        return code;
    }
    void ungrab(std::uint8_t keycode, std::uint16_t modifiers) {
        xcb_ungrab_key(c_, keycode, root_, modifiers);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

class StatusItemE2E : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox", "trayer", "xdotool", "import"}) {
            if (!programPath(program)) GTEST_SKIP() << program << " is not installed";
        }
        display_ = std::make_unique<XServer>(true);
        ASSERT_TRUE(display_->running()) << "no X server with a window manager";
        client_ = std::make_unique<Client>(display_->display());
        tray_ = startTray(*display_);
        ASSERT_TRUE(waitUntil([&] { return client_->trayOwned(); })) << "the tray did not start";
        fs::create_directories(home());
    }

    fs::path home() const { return dir_ / "home"; }
    std::string log() const { return readFile(dir_ / "pirok.log"); }

    void startPirok() {
        pirok_ = startDesktopProgram(*display_, PIROK_BINARY, dir_.path());
        ASSERT_TRUE(pirok_ && pirok_->started());
    }

    // The program's windows that are on screen.
    std::vector<Rect> pirokWindows() const {
        std::vector<Rect> out;
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--class", "pirok"}).out);
        std::string id;
        while (ids >> id) {
            std::map<std::string, int> fields;
            std::istringstream lines(xdotool({"getwindowgeometry", "--shell", id}).out);
            std::string line;
            while (std::getline(lines, line)) {
                const auto eq = line.find('=');
                if (eq != std::string::npos) fields[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
            }
            out.push_back({fields["X"], fields["Y"], fields["WIDTH"], fields["HEIGHT"]});
        }
        return out;
    }

    // The tray icon: the program's small window in the tray along the top right of the screen.
    std::optional<Rect> trayIcon() const {
        for (const auto& w : pirokWindows()) {
            if (w.width <= 48 && w.height <= 48 && w.y < 24 && w.x > 1000) return w;
        }
        return std::nullopt;
    }
    std::optional<Rect> menu() const {
        for (const auto& w : pirokWindows()) {
            if (w.width == 485 && w.height == 520) continue;  // the bar's panel
            if (w.width > 100 && w.height > 50) return w;
        }
        return std::nullopt;
    }

    ProcessResult xdotool(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "xdotool");
        return runProcess(*programPath("xdotool"), arguments, "", environmentMap());
    }
    void click(QPoint at) const {
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    }

    // Opens the menu from the icon and takes a screenshot once it is drawn.
    void screenshotOfTheOpenMenu(const fs::path& file) {
        std::optional<Rect> icon;
        ASSERT_TRUE(waitUntil([&] { return (icon = trayIcon()).has_value(); })) << "no icon in the tray\n" << log();
        click(icon->center());
        std::optional<Rect> open;
        ASSERT_TRUE(waitUntil([&] { return (open = menu()).has_value(); })) << "the menu did not open";
        // The menu hangs below the icon.
        EXPECT_GE(open->y, icon->y + icon->height - 2);
        EXPECT_LE(open->y, icon->y + icon->height + 8);
        QImage shot;
        const bool drawn = waitUntil([&] {
            runProcess(*programPath("import"), {"import", "-window", "root", file.string()}, "", environmentMap());
            shot = QImage(QString::fromStdString(file.string()));
            if (shot.isNull()) return false;
            // A light menu below an icon with its amber square.
            const bool menuDrawn = QColor(shot.pixel(open->x + 4, open->y + open->height / 2)).lightness() > 180;
            bool amber = false;
            for (int x = icon->x; x < icon->x + icon->width; ++x) {
                for (int y = icon->y; y < icon->y + icon->height; ++y) {
                    const QColor c(shot.pixel(x, y));
                    amber = amber || (c.red() > 220 && c.green() > 140 && c.green() < 190 && c.blue() < 100);
                }
            }
            return menuDrawn && amber;
        });
        EXPECT_TRUE(drawn) << "see " << file;
    }

    std::map<std::string, std::string> environmentMap() const {
        return testing::environmentMap(display_->environment());
    }

    // Whether the program has ended (and waits to be reaped).
    bool ended() const {
        std::ifstream stat("/proc/" + std::to_string(pirok_->pid()) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = all.rfind(')');
        return close == std::string::npos || all.substr(close + 2, 1) == "Z";
    }

    TempDir dir_;
    std::unique_ptr<XServer> display_;
    std::unique_ptr<Client> client_;
    std::unique_ptr<ChildProcess> tray_;
    std::unique_ptr<ChildProcess> pirok_;
};

TEST_F(StatusItemE2E, TheTrayIconOpensItsMenuAndQuitLetsTheShortcutGo) {
    fs::create_directories(home() / ".claude");
    fs::create_directories(home() / ".codex");
    ASSERT_TRUE(HookSettings::install(settingsFile(AgentSource::claude, home()), AgentSource::claude));
    startPirok();

    screenshotOfTheOpenMenu(fs::path(PIROK_TEST_OUTPUT_DIR) / "status-menu.png");
    // The shortcut is the program's: another program cannot have it.
    EXPECT_EQ(client_->grab(spaceKeycode, ctrlShift), 10);
    EXPECT_EQ(log().find("not registered"), std::string::npos) << log();

    // Quit is the last entry.
    const auto open = menu();
    ASSERT_TRUE(open);
    click({open->x + 40, open->y + open->height - 12});
    EXPECT_TRUE(waitUntil([&] { return ended(); })) << "quit did not end the program\n" << log();
    EXPECT_EQ(client_->grab(spaceKeycode, ctrlShift), 0) << "the shortcut was let go";
}

TEST_F(StatusItemE2E, AShortcutAnotherProgramHoldsIsReported) {
    ASSERT_EQ(client_->grab(spaceKeycode, ctrlShift), 0);
    startPirok();
    EXPECT_TRUE(waitUntil([&] { return log().find("Pirok: the shortcut was not registered (10)\n") != std::string::npos; }))
        << log();
    screenshotOfTheOpenMenu(fs::path(PIROK_TEST_OUTPUT_DIR) / "status-menu-shortcut-taken.png");

    // Ctrl+Q quits while the menu is open.
    xdotool({"key", "ctrl+q"});
    EXPECT_TRUE(waitUntil([&] { return ended(); })) << "Ctrl+Q did not end the program\n" << log();
}

}  // namespace
}  // namespace pirok::testing
