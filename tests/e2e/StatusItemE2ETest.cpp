// The real program on a private X server with a window manager and a tray: its icon sits in
// the tray, a click opens the menu (left as a screenshot in the build tree), the global
// shortcut is grabbed from the start and let go when the menu's quit ends the program, and a
// shortcut another program holds is reported with X's status and in the menu. Ctrl+Q in the
// machines window quits as the menu does; a setup job's hanging ssh ends with the program; a
// click on the icon while the shortcut recorder is open closes it and opens the menu.
#include "core/model/AgentSource.h"
#include "core/settings/HookSettings.h"
#include "support/ChildProcess.h"
#include "support/DesktopProgram.h"
#include "support/HangingSSH.h"
#include "support/Process.h"
#include "support/ScreenShot.h"
#include "support/TempDir.h"
#include "support/XServer.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0)
            return (fs::path(dir) / program).string();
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
    // Whether another client holds the keyboard, or the pointer: an open menu takes keys once it
    // holds the keyboard, clicks once it holds the pointer, and lets both go when it closes. A
    // grab the probe gets is let go in the same breath.
    bool keyboardHeld() {
        const auto cookie = xcb_grab_keyboard(c_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
        return alreadyGrabbed(xcb_grab_keyboard_reply(c_, cookie, nullptr));
    }
    bool pointerHeld() {
        const auto cookie = xcb_grab_pointer(c_, 0, root_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                             XCB_NONE, XCB_CURRENT_TIME);
        xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
        return alreadyGrabbed(xcb_grab_pointer_reply(c_, cookie, nullptr));
    }

private:
    template <class Reply>
    static bool alreadyGrabbed(Reply* reply) {
        const bool held = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        std::free(reply);
        return held;
    }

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

    void startPirok(const std::vector<std::pair<std::string, std::string>>& changes = {}) {
        pirok_ = startDesktopProgram(*display_, PIROK_BINARY, dir_.path(), changes);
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
            if (w.width >= 600 && w.height >= 420) continue;  // the machines window
            if (w.width == 280 && w.height == 150) continue;  // the shortcut recorder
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

    // Opens the menu from the icon and, once it holds the keyboard, presses the keys in it; should
    // a key still go astray, the menu is closed and opened again until `done` holds.
    bool chooseInMenu(const std::vector<std::string>& keys, const std::function<bool()>& done) {
        std::optional<Rect> icon;
        if (!waitUntil([&] { return (icon = trayIcon()).has_value(); })) return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            click(icon->center());
            if (!waitUntil([&] { return menu().has_value() && client_->keyboardHeld(); })) continue;
            std::vector<std::string> arguments{"key", "--delay", "60"};
            arguments.insert(arguments.end(), keys.begin(), keys.end());
            xdotool(arguments);
            if (waitUntil(done, std::chrono::seconds(8))) return true;
            xdotool({"key", "Escape", "Escape"});
            waitUntil([&] { return !menu().has_value(); }, std::chrono::seconds(5));
        }
        return false;
    }
    // The machines window, opened from the menu's fourth entry (after the edge, the shortcut and
    // the forced phase); its id.
    std::optional<std::string> openMachinesWindow() {
        std::optional<std::string> id;
        const auto found = [&] {
            std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "Remote Machines"}).out);
            std::string one;
            if (ids >> one) id = one;
            return id.has_value();
        };
        if (!chooseInMenu({"Down", "Down", "Down", "Down", "Return"}, found)) return std::nullopt;
        // Active, so that the keys go to it.
        if (!waitUntil([&] { return xdotool({"getactivewindow"}).out == *id + "\n"; })) return std::nullopt;
        return id;
    }
    // The bounding box, on the screen, of the red text in the window once one that `wanted`
    // accepts is drawn; with `gone`, none once the window shows no red at all.
    std::optional<QRect> redText(const std::string& window, const std::string& name,
                                 const std::function<bool(const QRect&)>& wanted = {}, bool gone = false) {
        std::map<std::string, int> g;
        std::istringstream lines(xdotool({"getwindowgeometry", "--shell", window}).out);
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
        const QRect area(g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]);
        std::optional<QRect> found;
        QImage shot;
        shootUntil(*display_, name, shot, [&](const QImage& image) {
            found.reset();
            for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y) {
                for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
                    const QColor c(image.pixel(x, y));
                    if (c.red() > 200 && c.green() < 110 && c.blue() < 100) {
                        found = found ? found->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
                    }
                }
            }
            return gone ? !found : found && (!wanted || wanted(*found));
        });
        return found;
    }

    void quitFromTheMenu() {
        std::optional<Rect> icon;
        ASSERT_TRUE(waitUntil([&] { return (icon = trayIcon()).has_value(); }));
        click(icon->center());
        std::optional<Rect> open;
        ASSERT_TRUE(waitUntil([&] { return (open = menu()).has_value() && client_->pointerHeld(); }))
            << "the menu did not open";
        click({open->x + 40, open->y + open->height - 12});  // quit is the last entry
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
    EXPECT_TRUE(waitUntil([&] {
        return log().find("Pirok: the shortcut was not registered (10)\n") != std::string::npos;
    })) << log();
    screenshotOfTheOpenMenu(fs::path(PIROK_TEST_OUTPUT_DIR) / "status-menu-shortcut-taken.png");

    // Ctrl+Q quits while the menu is open.
    xdotool({"key", "ctrl+q"});
    EXPECT_TRUE(waitUntil([&] { return ended(); })) << "Ctrl+Q did not end the program\n" << log();
}

// Ctrl+Q in the machines window, which has the keyboard, ends the program as the menu's quit
// does: the shortcut is let go, the tunnel's ssh ends.
TEST_F(StatusItemE2E, CtrlQInTheMachinesWindowQuitsAsTheMenuDoes) {
    const HangingSSH ssh(dir_);
    startPirok({{"PIROK_MACHINES", "me@box"}, {"PIROK_SSH", ssh.program.string()}});
    const auto window = openMachinesWindow();
    ASSERT_TRUE(window) << "the machines window did not open or is not active\n" << log();
    EXPECT_EQ(client_->grab(spaceKeycode, ctrlShift), 10);
    xdotool({"key", "ctrl+q"});
    EXPECT_TRUE(waitUntil([&] { return ended(); })) << "Ctrl+Q did not end the program\n" << log();
    EXPECT_EQ(client_->grab(spaceKeycode, ctrlShift), 0) << "the shortcut was let go";
    EXPECT_NE(log().find("Pirok: tunnel box stopped"), std::string::npos) << log();
}

// A setup job whose ssh hangs, as a stuck remote shell does, ends with its whole process group
// when the program quits from the menu; also when its machine was removed while it ran.
TEST_F(StatusItemE2E, ASetupJobsHangingSSHEndsWhenTheProgramQuits) {
    for (const bool removedFirst : {false, true}) {
        SCOPED_TRACE(removedFirst ? "the machine removed first" : "the machine listed");
        const HangingSSH ssh(dir_);
        fs::remove(ssh.started);
        startPirok({{"PIROK_MACHINES", "me@stuck"}, {"PIROK_SSH", ssh.program.string()}});
        const auto window = openMachinesWindow();
        ASSERT_TRUE(window) << log();
        // Install hooks, the first job button, below the header of a machine not in trouble, once
        // the window is drawn (its red removal button shows).
        ASSERT_TRUE(redText(*window, "remote-quit-drawn.png")) << "the machines window is not drawn";
        xdotool({"mousemove", "--window", *window, "345", "185", "click", "1"});
        std::vector<pid_t> groups;
        ASSERT_TRUE(waitUntil([&] {
            groups = ssh.jobGroups();
            return groups.size() == 1 && liveProcessesInGroup(groups[0]).size() == 2;
        })) << "the job did not start\n"
            << log();
        if (removedFirst) {
            // The removal's red button, then the red one of its confirmation; then the empty
            // state, without either.
            const auto remove = redText(*window, "remote-quit-remove.png");
            ASSERT_TRUE(remove) << "no removal button";
            click(remove->center());
            const auto confirm = redText(*window, "remote-quit-confirm.png",
                                         [&](const QRect& found) { return found != *remove; });
            ASSERT_TRUE(confirm) << "no confirmation";
            click(confirm->center());
            ASSERT_FALSE(redText(
                *window, "remote-quit-removed.png", [](const QRect&) { return false; }, true))
                << "the machine is still there";
            EXPECT_EQ(liveProcessesInGroup(groups[0]).size(), 2u) << "the removal left the job running";
        }
        quitFromTheMenu();
        ASSERT_TRUE(waitUntil([&] { return ended(); })) << "the program did not end\n" << log();
        const bool gone = waitUntil([&] { return liveProcessesInGroup(groups[0]).empty(); }, std::chrono::seconds(10));
        std::printf("ps after the quit (%s):\n%s", removedFirst ? "machine removed first" : "machine listed",
                    psOfGroups(groups).c_str());
        EXPECT_TRUE(gone) << "the job's ssh is left\n" << psOfGroups(groups);
        if (!gone) ::kill(-groups[0], SIGKILL);
        pirok_.reset();
    }
}

// An ssh program that does not exist is named as one that cannot be started, with the system's
// reason: in the log, in the window's advice and in the setup job's line, never as a failed
// connection.
TEST_F(StatusItemE2E, AnSSHProgramThatDoesNotExistIsNamedAsOneThatCannotStart) {
    const auto ssh = dir_ / "no-such-ssh";
    startPirok({{"PIROK_MACHINES", "me@box"}, {"PIROK_SSH", ssh.string()}});
    const std::string waiting = "Pirok: tunnel box waiting (launch: " + ssh.string() +
                                " cannot be started: No such file or directory)";
    ASSERT_TRUE(waitUntil([&] { return log().find(waiting) != std::string::npos; })) << log();
    EXPECT_EQ(log().find("waiting (other)"), std::string::npos) << log();
    const auto window = openMachinesWindow();
    ASSERT_TRUE(window) << log();
    const auto removal = redText(*window, "remote-ssh-missing.png");
    ASSERT_TRUE(removal) << "the machines window is not drawn";
    // Install hooks, the first job button, below the header and the advice of a machine in trouble.
    xdotool({"mousemove", "--window", *window, "345", "248", "click", "1"});
    // The job's line comes above the removal button, which moves down.
    EXPECT_TRUE(redText(*window, "remote-ssh-missing-install.png", [&](const QRect& found) {
        return found.top() > removal->top();
    })) << "no line for the job";
}

// One click on the icon while the shortcut recorder is open both closes the recorder and opens
// the menu.
TEST_F(StatusItemE2E, OneClickOnTheIconClosesTheRecorderAndOpensTheMenu) {
    startPirok();
    const auto recorderOpen = [&] {
        for (const auto& w : pirokWindows()) {
            if (w.width == 280 && w.height == 150) return true;
        }
        return false;
    };
    // The shortcut's submenu, its first entry: change the shortcut.
    ASSERT_TRUE(chooseInMenu({"Down", "Down", "Right", "Return"}, recorderOpen)) << log();
    // The menu gone and the recorder, a popup, holding the pointer: it takes the click outside.
    ASSERT_TRUE(waitUntil([&] { return !menu() && client_->pointerHeld(); }));
    click(trayIcon()->center());
    EXPECT_TRUE(waitUntil([&] { return menu().has_value(); })) << "the menu did not open";
    EXPECT_TRUE(waitUntil([&] { return !recorderOpen(); })) << "the recorder is still open";
    QImage shot;
    EXPECT_TRUE(shootUntil(*display_, "status-menu-after-recorder.png", shot, [](const QImage&) { return true; }));
    xdotool({"key", "Escape"});
}

}  // namespace
}  // namespace pirok::testing
