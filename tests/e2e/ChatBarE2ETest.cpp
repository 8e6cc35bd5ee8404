// The real program's chats on a private X server with openbox and a tray, driven with xdotool as
// a user would, with a fake claude (PIROK_CLAUDE) and its chats in a temporary data root
// (PIROK_CHATS):
//  - a message sent from the chat panel runs a turn that shows on the closed bar as a row with
//    the mascot's face mark; once the turn has ended the row stays until the result is seen; the
//    go button of its card opens that chat in the chat panel (not the other chat, still running,
//    that the shortcut would show), and the row leaves the bar;
//  - the tray menu's "Chat Memory" entry clears the memory folder once its confirmation dialog is
//    answered, with the chat panel out of the way while the dialog is up and the focus given
//    back afterwards;
//  - the bar's right-click menu, deleted once it closes, asks the same before clearing, and the
//    program lives on through Cancel and "Clear Memory" (run in the sanitizers' build, any report
//    of theirs in its log fails it too).
// Screenshots stay in the build tree: chat-bar-start.png, chat-bar-running.png,
// chat-bar-first-chat.png, chat-bar-finished.png, chat-bar-card.png, chat-bar-opened.png,
// chat-bar-seen.png, chat-memory-menu.png, chat-memory-dialog.png, chat-memory-dialog-panel.png,
// chat-memory-panel-back.png, chat-memory-bar-menu.png, chat-memory-bar-dialog.png,
// chat-memory-bar-dialog-again.png.
#include "app/platform/LinuxPlatform.h"
#include "core/bar/BarGeometry.h"
#include "core/base/UUID.h"
#include "core/chat/ChatIndex.h"
#include "support/ChildProcess.h"
#include "support/DesktopProgram.h"
#include "support/FakeClaude.h"
#include "support/GoButton.h"
#include "support/Process.h"
#include "support/ScreenShot.h"
#include "support/TempDir.h"
#include "support/X11Tools.h"
#include "support/XServer.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Box {
    std::string id;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

bool isDark(QColor c) { return c.red() < 40 && c.green() < 40 && c.blue() < 40; }

// The bar stands on the right edge of the 1280 × 800 screen, centred on its middle: its top at
// 400 − 115. The first slot's indicator, 27 points in from the edge.
constexpr int barTop = 285;
constexpr int slotX = 1280 - 27;
int slotY(int slot) { return barTop + static_cast<int>(BarGeometry::slotTop(slot)) + 10; }
// The mascot at the bar's head.
constexpr int mascotX = 1280 - 27;
constexpr int mascotY = barTop + 51;

// The review phase's green ring around the indicator at (cx, cy).
bool hasGreenRing(const QImage& image, int cx, int cy) {
    for (int x = cx - 12; x <= cx + 12; ++x) {
        for (int y = cy - 12; y <= cy + 12; ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.green() > 140 && c.red() < 110 && c.blue() < 140) return true;
        }
    }
    return false;
}

// The mascot's face mark in the indicator around (cx, cy): a light square of 10 × 10 with two
// eyes in its middle row, dark while the chat works, in the phase's colour after it.
bool showsFaceMark(const QImage& image, int cx, int cy) {
    int light = 0;
    for (int x = cx - 6; x < cx + 6; ++x) {
        for (int y = cy - 6; y < cy + 6; ++y) light += QColor(image.pixel(x, y)).lightness() > 200;
    }
    const QColor face = image.pixelColor(cx, cy);  // between the eyes
    const auto eyeNear = [&](int x) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QColor c = image.pixelColor(x + dx, cy);
            if (std::max({std::abs(c.red() - face.red()), std::abs(c.green() - face.green()),
                          std::abs(c.blue() - face.blue())}) > 80) {
                return true;
            }
        }
        return false;
    };
    return light >= 60 && face.lightness() > 200 && eyeNear(cx - 2) && eyeNear(cx + 2);
}

class ChatBarE2E : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox", "xdotool", "import"}) {
            if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
        }
        display_ = std::make_unique<XServer>(true);
        ASSERT_TRUE(display_->running()) << "no X server with a window manager";
        display_->paintRoot(0x3a6ea5);
        for (const char* folder : {"record", "chats"}) fs::create_directories(dir_ / folder);
        fake_ = writeFakeClaude(dir_ / "bin");
    }

    fs::path record() const { return dir_ / "record"; }
    fs::path memory() const { return dir_ / "chats" / "memory"; }
    // Two files in the chat memory folder, one in a folder of its own.
    void writeMemory() const {
        fs::create_directories(memory() / "topic");
        std::ofstream(memory() / "MEMORY.md") << "remember";
        std::ofstream(memory() / "topic" / "a.md") << "a";
    }
    std::string log() const { return readFile(dir_ / "pirok.log"); }
    std::string index() const { return readFile(dir_ / "chats" / "chats.json"); }

    void startTray() {
        ASSERT_TRUE(onPath("trayer"));
        tray_ = testing::startTray(*display_);
        ASSERT_TRUE(tray_->started());
    }

    void startPirok(const std::string& scenario, const std::vector<std::string>& runner = {}) {
        pirok_ = startDesktopProgram(*display_, PIROK_BINARY, dir_.path(),
                                     {{"PIROK_CHATS", (dir_ / "chats").string()},
                                      {"PIROK_CLAUDE", fake_.string()},
                                      {"RECORD", record().string()},
                                      {"FAKE_SCENARIO", scenario},
                                      {"PIROK_ANIMATIONS", "0"},
                                      {"PIROK_EDGE", "right"}},
                                     runner);
        ASSERT_TRUE(pirok_ && pirok_->started());
        // Up once the closed bar is drawn.
        QImage image;
        ASSERT_TRUE(shoot("chat-bar-start.png", image,
                          [](const QImage& i) { return isDark(i.pixelColor(1280 - 4, barTop + 51)); }))
            << "no bar\n"
            << log();
    }

    std::map<std::string, std::string> environment() const { return environmentMap(display_->environment()); }
    ProcessResult xdotool(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "xdotool");
        return tool(*display_, arguments);
    }
    void key(const std::string& keys) const { xdotool({"key", keys}); }
    void moveTo(int x, int y) const { xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }
    // Moves the pointer and waits until the server has it there: the move comes before the
    // press, as a hand's would.
    void moveAndWait(int x, int y) const {
        moveTo(x, y);
        ASSERT_TRUE(waitUntil([&] { return display_->pointer() == std::pair(x, y); })) << "the pointer is not there";
    }
    void clickAt(int x, int y) const {
        moveAndWait(x, y);
        xdotool({"click", "1"});
    }

    // The program's windows on the screen, where they are on the root window (xdotool's own
    // geometry of a framed window is off by the frame).
    std::vector<Box> windows() const {
        std::vector<Box> out;
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--class", "pirok"}).out);
        xcb_connection_t* c = xcb_connect(display_->display().c_str(), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        std::string id;
        while (ids >> id) {
            const auto window = static_cast<xcb_window_t>(std::stoul(id));
            auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
            auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
            if (geometry && at) {
                std::string name = xdotool({"getwindowname", id}).out;
                while (!name.empty() && name.back() == '\n') name.pop_back();
                out.push_back({id, name, at->dst_x, at->dst_y, geometry->width, geometry->height});
            }
            std::free(geometry);
            std::free(at);
        }
        xcb_disconnect(c);
        return out;
    }
    std::optional<Box> window(const std::function<bool(const Box&)>& which) const {
        for (const auto& w : windows()) {
            if (which(w)) return w;
        }
        return std::nullopt;
    }
    static bool isBar(const Box& w) {
        return w.width == static_cast<int>(BarGeometry::envelopeSize.width) &&
               w.height == static_cast<int>(BarGeometry::envelopeSize.height);
    }
    std::optional<Box> chatPanel() const {
        return window([](const Box& w) { return w.name == "Pirok Chat"; });
    }
    // The process id of the active window; 0 for none.
    long activePid() const { return display_->activeWindowPid(); }

    // Takes screenshots until one satisfies `ready`; it stays in the build tree under the name.
    bool shoot(const std::string& name, QImage& image, const std::function<bool(const QImage&)>& ready) const {
        return shootUntil(*display_, name, image, ready);
    }

    // Opens the chat panel with the shortcut, types the message and sends it.
    void sendFromThePanel(const std::string& message) {
        // The shortcut works once the program holds it: a busy start may register it after the
        // bar is drawn.
        constexpr std::uint8_t space = 57 + 8;
        ASSERT_TRUE(waitUntil([&] { return display_->keyHeld(space, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT); },
                              patience(60s)))
            << "the shortcut is not held\n"
            << log();
        key("ctrl+shift+space");
        ASSERT_TRUE(waitUntil([&] { return chatPanel().has_value(); }, patience(60s))) << "no chat panel\n" << log();
        ASSERT_TRUE(waitUntil([&] { return activePid() == pirok_->pid(); }, patience(30s))) << "the panel has no focus";
        xdotool({"type", "--delay", "30", message});
        key("Return");
    }

    // The tray icon: the program's small window in the tray along the top right of the screen.
    std::optional<Box> trayIcon() const {
        return window([](const Box& w) { return w.width <= 48 && w.height <= 48 && w.y < 24 && w.x > 1000; });
    }
    // Opens the tray menu with a click on its icon; whether the icon was there.
    bool openTrayMenu() {
        std::optional<Box> icon;
        if (!waitUntil([&] { return (icon = trayIcon()).has_value(); })) return false;
        clickAt(icon->centreX(), icon->centreY());
        return true;
    }
    // Opens the bar's menu with the right button on its mascot, again while no menu comes (a
    // program that is slow to start, under valgrind, can let the first click pass).
    bool openBarMenu() {
        for (int tries = 0; tries < 3; ++tries) {
            moveAndWait(mascotX, mascotY);
            xdotool({"click", "3"});
            if (waitUntil([&] { return topMenu().has_value() || !pirokLives(); }, patience(10s))) return true;
        }
        return false;
    }
    std::optional<Box> topMenu() const {
        return window([](const Box& w) { return isMenu(w) && w.height > 100; });
    }
    // How long to wait for the program, longer when it runs under valgrind.
    std::chrono::milliseconds patience(std::chrono::milliseconds usual) const { return usual * slowness_; }
    static bool isMenu(const Box& w) { return !isBar(w) && w.name != "Pirok Chat" && w.width > 100 && w.height > 30; }
    // Opens the tray's menu or the bar's and points at its "Chat Memory" entry, the lowest entry
    // with a submenu; the submenu.
    enum class Menu { tray, bar };
    std::optional<Box> openMemorySubmenu(Menu which) {
        if (!(which == Menu::tray ? openTrayMenu() : openBarMenu())) return std::nullopt;
        std::optional<Box> menu;
        if (!waitUntil([&] { return (menu = topMenu()).has_value() || !pirokLives(); }, patience(30s)) || !menu) {
            return std::nullopt;
        }
        // From "Quit Pirok" at the bottom upwards until a submenu opens beside the menu.
        for (int y = menu->y + menu->height - 12; y > menu->y; y -= 6) {
            moveTo(menu->x + 40, y);
            std::optional<Box> submenu;
            const bool opened = waitUntil(
                [&] {
                    submenu = window([&](const Box& w) { return isMenu(w) && w.id != menu->id; });
                    return submenu.has_value();
                },
                patience(600ms));
            if (opened) return submenu;
        }
        return std::nullopt;
    }
    // Clicks "Clear Memory…", the submenu's last entry, and waits for the confirmation; its
    // buttons, "Cancel" and "Clear Memory", where the window manager has placed the dialog (read
    // again with each screenshot), or none when it never came with both.
    struct Confirmation {
        Box cancel, clear;
    };
    std::optional<Confirmation> askToClear(const Box& submenu, const std::string& screenshot) {
        clickAt(submenu.centreX(), submenu.y + submenu.height - 12);
        if (!waitUntil([&] { return dialog().has_value(); }, patience(30s))) return std::nullopt;
        std::vector<Box> buttons;
        QImage image;
        if (!shoot(screenshot, image, [&](const QImage& i) {
                const auto d = dialog();
                buttons = d ? dialogButtons(i, *d) : std::vector<Box>{};
                return buttons.size() == 2;
            })) {
            return std::nullopt;
        }
        // In the platform's order: the wider one clears.
        const bool firstClears = buttons[0].width > buttons[1].width;
        return Confirmation{firstClears ? buttons[1] : buttons[0], firstClears ? buttons[0] : buttons[1]};
    }
    // Whether the program runs and its log holds no memory error: neither ended nor stopped by
    // a sanitizer's report, nor reported by valgrind.
    bool pirokLives() const {
        const std::string stat = readFile("/proc/" + std::to_string(pirok_->pid()) + "/stat");
        const auto state = stat.rfind(')');
        if (state == std::string::npos || state + 2 >= stat.size() || stat[state + 2] == 'Z') return false;
        const std::string text = log();
        return std::none_of(std::begin(memoryErrors), std::end(memoryErrors),
                            [&](const char* error) { return text.find(error) != std::string::npos; });
    }
    static constexpr const char* memoryErrors[] = {"Sanitizer", "runtime error", "Invalid read", "Invalid write",
                                                   "Invalid free"};
    // The confirmation dialog: a window titled "Pirok" that is not the bar.
    std::optional<Box> dialog() const {
        return window([](const Box& w) { return w.name == "Pirok" && !isBar(w) && w.width > 150 && w.height > 80; });
    }
    // The dialog's buttons, left to right: the light boxes along its bottom.
    std::vector<Box> dialogButtons(const QImage& image, const Box& d) const {
        std::vector<Box> buttons;
        const QColor ground = image.pixelColor(d.x + 4, d.y + d.height - 4);
        // A row through the buttons: the lowest row, above the margin, where something other than
        // the ground colour runs for more than 40 pixels.
        for (int y = d.y + d.height - 8; y > d.y + d.height / 2; --y) {
            std::vector<Box> found;
            int start = -1;
            for (int x = d.x + 2; x < d.x + d.width - 2; ++x) {
                const bool differs = image.pixelColor(x, y) != ground;
                if (differs && start < 0) start = x;
                if ((!differs || x == d.x + d.width - 3) && start >= 0) {
                    if (x - start > 40) found.push_back({"", "", start, y, x - start, 1});
                    start = -1;
                }
            }
            if (found.size() >= 2) {
                buttons = found;
                // Their middle row: a few rows up.
                for (auto& b : buttons) b.y = y - 8;
                break;
            }
        }
        return buttons;
    }

    // The bar's right-click menu, deleted once it closes, while "Clear Memory…" asks: through a
    // cancelled question and a confirmed one the program lives on with no memory error in its
    // log, the files staying and then going.
    void clearTheMemoryFromTheBarsMenu(const std::vector<std::string>& runner) {
        writeMemory();
        startPirok("wait", runner);

        auto submenu = openMemorySubmenu(Menu::bar);
        ASSERT_TRUE(submenu) << "no Chat Memory submenu in the bar's menu\n" << log();
        QImage image;
        shoot("chat-memory-bar-menu.png", image, [](const QImage&) { return true; });
        const auto question = askToClear(*submenu, "chat-memory-bar-dialog.png");
        ASSERT_TRUE(question) << "no confirmation with two buttons\n" << log();
        EXPECT_TRUE(pirokLives()) << log();
        clickAt(question->cancel.centreX(), question->cancel.y);
        ASSERT_TRUE(waitUntil([&] { return !dialog() || !pirokLives(); }, patience(30s)));
        // Whatever the menu's deletion left to run has run once the menu opens again.
        submenu = openMemorySubmenu(Menu::bar);
        ASSERT_TRUE(pirokLives()) << "the program ended after Cancel\n" << log();
        EXPECT_EQ(readFile(memory() / "MEMORY.md"), "remember");
        EXPECT_EQ(readFile(memory() / "topic" / "a.md"), "a");

        ASSERT_TRUE(submenu) << "no Chat Memory submenu the second time\n" << log();
        const auto again = askToClear(*submenu, "chat-memory-bar-dialog-again.png");
        ASSERT_TRUE(again) << log();
        clickAt(again->clear.centreX(), again->clear.y);
        EXPECT_TRUE(waitUntil([&] { return fs::is_empty(memory()) || !pirokLives(); }, patience(30s)));
        EXPECT_TRUE(fs::is_directory(memory()));
        EXPECT_TRUE(fs::is_empty(memory())) << "the memory was not cleared";
        // The program goes on: the bar's menu opens once more.
        EXPECT_TRUE(openMemorySubmenu(Menu::bar)) << log();
        EXPECT_TRUE(pirokLives()) << "the program ended after Clear Memory\n" << log();
        key("Escape");
    }

    int slowness_ = 1;
    TempDir dir_;
    fs::path fake_;
    std::unique_ptr<XServer> display_;
    std::unique_ptr<ChildProcess> tray_;
    std::unique_ptr<ChildProcess> pirok_;
};

TEST_F(ChatBarE2E, ARunningTurnIsARowWithTheFaceUntilItsResultIsSeenAndGoOpensItsChat) {
    startPirok("wait wait");
    sendFromThePanel("first");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record() / "started-1"); })) << "no turn\n" << log();
    // The panel goes; the running turn is the closed bar's first row, with the mascot's face.
    key("Escape");
    ASSERT_TRUE(waitUntil([&] { return !chatPanel(); }));
    moveTo(300, 700);
    QImage image;
    EXPECT_TRUE(shoot("chat-bar-running.png", image, [](const QImage& i) { return showsFaceMark(i, slotX, slotY(0)); }))
        << "no face mark at the first slot\n"
        << log();

    // A second chat, started with the panel's "+ New chat" under the transcript: it runs, and
    // is the one the panel shows, while the first one's turn ends.
    key("ctrl+shift+space");
    std::optional<Box> panel;
    ASSERT_TRUE(waitUntil([&] { return (panel = chatPanel()).has_value(); }));
    std::optional<QPoint> newChat;
    ASSERT_TRUE(shoot("chat-bar-first-chat.png", image, [&](const QImage& i) {
        // The balloon's lower left corner: the last dark row of a column inside it.
        const int column = panel->x + panel->width / 2;
        int bottom = -1;
        for (int y = panel->y; y < std::min(panel->y + panel->height, i.height()); ++y) {
            if (isDark(i.pixelColor(column, y))) bottom = y;
        }
        int left = column;
        while (left > panel->x && isDark(i.pixelColor(left - 1, bottom - 30))) --left;
        if (bottom < 0) return false;
        newChat = QPoint(left + 40, bottom - 20);
        return true;
    }));
    clickAt(newChat->x(), newChat->y());
    xdotool({"type", "--delay", "30", "second"});
    key("Return");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record() / "started-2"); })) << "no second chat\n" << log();
    std::ofstream(record() / "go-1").put('\n');
    ASSERT_TRUE(waitUntil([&] { return index().find("\"unseen\"") != std::string::npos; })) << index();
    key("Escape");
    ASSERT_TRUE(waitUntil([&] { return !chatPanel(); }));
    moveTo(300, 700);

    // Both are rows with the face; the finished one, its result unseen, stays with the green
    // ring of review through the refreshes that follow (every 1.5 s).
    std::this_thread::sleep_for(3s);
    int finished = -1;
    EXPECT_TRUE(shoot("chat-bar-finished.png", image, [&](const QImage& i) {
        if (!showsFaceMark(i, slotX, slotY(0)) || !showsFaceMark(i, slotX, slotY(1))) return false;
        finished = hasGreenRing(i, slotX, slotY(0)) ? 0 : hasGreenRing(i, slotX, slotY(1)) ? 1 : -1;
        return finished >= 0;
    })) << "the finished chat is not on the bar";
    ASSERT_GE(finished, 0);
    EXPECT_FALSE(hasGreenRing(image, slotX, slotY(1 - finished))) << "the second chat still runs";

    // The pointer on the finished chat's row opens the bar and selects the row; its card has the
    // go button, a white box beside the open bar.
    moveTo(slotX, slotY(finished));
    std::optional<Box> go;
    EXPECT_TRUE(shoot("chat-bar-card.png", image, [&](const QImage& i) {
        const auto r = findGoButton(i, barTop);
        if (!r) return false;
        go = Box{"", "", r->x(), r->y(), r->width(), r->height()};
        return true;
    })) << "no card with a go button";
    ASSERT_TRUE(go);
    clickAt(go->centreX(), go->centreY());
    ASSERT_TRUE(waitUntil([&] { return chatPanel().has_value(); })) << "go opened no chat panel\n" << log();
    // That chat is shown, not the running one the shortcut would show: looking at it marks its
    // result seen, in the index too.
    EXPECT_TRUE(waitUntil([&] { return index().find("\"unseen\"") == std::string::npos; })) << index();
    moveTo(300, 700);
    shoot("chat-bar-opened.png", image, [](const QImage&) { return true; });

    // Closed again, the bar has one row left: the running chat, with the face and no green.
    key("Escape");
    ASSERT_TRUE(waitUntil([&] { return !chatPanel(); }));
    EXPECT_TRUE(shoot("chat-bar-seen.png", image, [](const QImage& i) {
        return showsFaceMark(i, slotX, slotY(0)) && !hasGreenRing(i, slotX, slotY(0)) &&
               !showsFaceMark(i, slotX, slotY(1));
    })) << "the seen chat is still on the bar";
    EXPECT_EQ(readFile(record() / "turns"), "2\n");
}

TEST_F(ChatBarE2E, TheTrayMenusMemoryEntryClearsTheFolderWithThePanelOutOfTheWay) {
    if (!onPath("trayer") || !onPath("xterm")) GTEST_SKIP() << "needs trayer and xterm";
    writeMemory();
    startTray();
    startPirok("wait");
    // The user works in a terminal.
    ChildProcess xterm({"xterm", "-geometry", "60x10+40+60"}, display_->environment());
    ASSERT_TRUE(waitUntil([&] { return activePid() == xterm.pid(); })) << "the xterm is not active";

    // Cancelled first: nothing removed, the terminal active again.
    auto submenu = openMemorySubmenu(Menu::tray);
    ASSERT_TRUE(submenu) << "no Chat Memory submenu\n" << log();
    QImage image;
    shoot("chat-memory-menu.png", image, [](const QImage&) { return true; });
    const auto first = askToClear(*submenu, "chat-memory-dialog.png");
    ASSERT_TRUE(first) << "no confirmation with two buttons\n" << log();
    EXPECT_TRUE(waitUntil([&] { return activePid() == pirok_->pid(); })) << "the dialog is not active";
    clickAt(first->cancel.centreX(), first->cancel.y);
    ASSERT_TRUE(waitUntil([&] { return !dialog(); }));
    EXPECT_TRUE(waitUntil([&] { return activePid() == xterm.pid(); })) << "the focus went back to the terminal";
    EXPECT_EQ(readFile(memory() / "MEMORY.md"), "remember");

    // With the chat panel open: it makes way for the dialog and comes back after it.
    key("ctrl+shift+space");
    ASSERT_TRUE(waitUntil([&] { return chatPanel().has_value(); }));
    const Box panel = *chatPanel();
    submenu = openMemorySubmenu(Menu::tray);
    ASSERT_TRUE(submenu) << "no Chat Memory submenu";
    EXPECT_TRUE(chatPanel()) << "the panel stays while the menu is open";
    const auto second = askToClear(*submenu, "chat-memory-dialog-panel.png");
    ASSERT_TRUE(second);
    EXPECT_FALSE(chatPanel()) << "the panel is out of the way of the dialog";
    EXPECT_EQ(second->clear.width, first->clear.width);
    clickAt(second->clear.centreX(), second->clear.y);
    ASSERT_TRUE(waitUntil([&] { return !dialog(); }));
    // The answer reaches the program's event loop after the dialog has left the screen.
    EXPECT_TRUE(waitUntil([&] { return fs::is_directory(memory()) && fs::is_empty(memory()); }))
        << "the memory was not cleared";
    std::optional<Box> back;
    ASSERT_TRUE(waitUntil([&] { return (back = chatPanel()).has_value(); })) << "the panel did not come back";
    EXPECT_EQ(back->x, panel.x);
    EXPECT_EQ(back->y, panel.y);
    EXPECT_TRUE(waitUntil([&] { return activePid() == pirok_->pid(); })) << "the panel has the focus again";
    moveTo(300, 700);
    shoot("chat-memory-panel-back.png", image, [](const QImage&) { return true; });
}

// Run in the sanitizers' build, it fails on their report of an access by our own code; an
// access by Qt's own code to freed memory they cannot see (Qt is not built with them, and their
// quarantine keeps the block from being used again), which valgrind reports.
TEST_F(ChatBarE2E, TheBarsMenuAsksBeforeClearingTheMemoryAndTheProgramLivesOn) { clearTheMemoryFromTheBarsMenu({}); }

TEST_F(ChatBarE2E, TheBarsMenuAsksBeforeClearingTheMemoryAndTouchesNoFreedMemoryUnderValgrind) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "valgrind does not run a program built with AddressSanitizer";
#else
    if (!onPath("valgrind")) GTEST_SKIP() << "valgrind is not installed";
    // Through the launcher into the program it starts; not into the system's programs.
    slowness_ = 5;
    clearTheMemoryFromTheBarsMenu({"valgrind", "--trace-children=yes", "--trace-children-skip=/bin/*,/usr/*",
                                   "--error-limit=no", "--num-callers=40"});
#endif
}

}  // namespace
}  // namespace pirok::testing

namespace pirok::testing {
namespace {

// When the program is killed (as an OOM kill or a crash would end it) in the middle of a turn.
enum class Moment {
    beforeTheSave,  // as soon as claude runs, before the save that records its run is on the disk
    whileWritten,   // while the index is being written
    afterTheSave,   // once the index holds the run
};

class ChatCrashE2E : public ChatBarE2E, public ::testing::WithParamInterface<Moment> {
protected:
    static constexpr int earlierChats = 30000;  // a big index, whose saves take their time
    static std::string earlierID(int i) {
        char id[40];
        std::snprintf(id, sizeof id, "E%07X-0000-4000-8000-%012X", i, i);
        return id;
    }
    fs::path chats() const { return dir_ / "chats"; }
    // The index of a long-used installation; the first chat is a workspace chat with a file.
    void writeEarlierChats() const {
        ChatIndex index;
        for (int i = 0; i < earlierChats; ++i) {
            ChatIndex::Entry e;
            e.id = earlierID(i);
            e.sessionID = "5e551011-0000-4000-8000-" + std::to_string(100000000000 + i);
            e.title = "Earlier chat " + std::to_string(i);
            e.isWorkspace = i == 0;
            e.folder = i == 0 ? (chats() / "chats" / e.id).string() : dir_.path().string();
            e.createdAt = Platform::systemNow() - 7200 - i;
            e.lastActivity = Platform::systemNow() - 3600 - i;
            e.started = true;
            index.entries.push_back(std::move(e));
        }
        fs::create_directories(chats() / "chats" / earlierID(0));
        std::ofstream(chats() / "chats" / earlierID(0) / "notes.md") << "earlier work";
        std::ofstream(chats() / "chats.json") << index.encoded().value();
    }
    std::vector<fs::path> temporaries() const {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& item : fs::directory_iterator(chats(), error)) {
            if (item.path().filename().string().ends_with(".tmp")) found.push_back(item.path());
        }
        return found;
    }
};

// Killed at any moment of a turn whose claude waits silently: after the next start no claude
// of the killed run still runs (as that process: by its pid and start time), no temporary
// index and no empty workspace of a chat the index does not name is left, and the earlier
// chats, the workspace files and the memory are as they were.
TEST_P(ChatCrashE2E, AfterAKillMidTurnTheNextStartEndsItsClaudeAndLeavesNoTemporaryIndexNorEmptyWorkspace) {
    writeEarlierChats();
    writeMemory();
    // A temporary index lives only while it is written: its creation is watched for rather than
    // looked for, so that a quick write is not missed.
    const int creations = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(creations, 0);
    ASSERT_GE(::inotify_add_watch(creations, chats().c_str(), IN_CREATE), 0);
    bool writeSeen = false;
    const auto writeBegun = [&] {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(creations, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && std::string_view(event->name).ends_with(".tmp")) writeSeen = true;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return writeSeen;
    };
    startPirok("silent silent");
    sendFromThePanel("Hi");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record() / "started-1"); })) << log();
    const auto claude = static_cast<pid_t>(std::atoi(readFile(record() / "pid-1").c_str()));
    const auto stat = procfs::readStat(claude);
    ASSERT_TRUE(stat);
    const auto runs = [&] {
        const auto now = procfs::readStat(claude);
        return now && now->state != 'Z' && now->startTicks == stat->startTicks;
    };
    const std::string recordedRun = "\"pid\": " + std::to_string(claude);
    switch (GetParam()) {
        case Moment::beforeTheSave: break;
        case Moment::whileWritten: ASSERT_TRUE(waitUntil(writeBegun, 60s)) << "no write seen"; break;
        case Moment::afterTheSave:
            ASSERT_TRUE(waitUntil([&] { return index().find(recordedRun) != std::string::npos; }, 60s));
            break;
    }
    ::kill(pirok_->pid(), SIGKILL);
    ::close(creations);
    pirok_->stop();
    const bool recorded = index().find(recordedRun) != std::string::npos;
    std::cout << "the run was " << (recorded ? "" : "not ") << "recorded at the kill" << std::endl;
    ASSERT_TRUE(runs()) << "the stand-in outlives the program's kill";
    const std::string chat = readFile(record() / "task-1").substr(0, 36);

    startPirok("silent silent");
    EXPECT_TRUE(waitUntil([&] { return !runs(); }, 20s)) << "the killed run's claude still runs";
    if (runs()) ::kill(claude, SIGKILL);
    // Once the index is read again (its chats then show in the history), what was left is gone.
    ASSERT_TRUE(waitUntil([&] { return temporaries().empty(); }, 20s)) << temporaries().front();
    const std::string written = index();
    const bool named = written.find(chat) != std::string::npos;
    EXPECT_TRUE(waitUntil([&] { return named || !fs::exists(chats() / "chats" / chat); }, 20s))
        << "the empty workspace of a chat the index does not name";
    for (const int i : {0, 1, earlierChats / 2, earlierChats - 1}) {
        EXPECT_NE(written.find(earlierID(i)), std::string::npos) << "an earlier chat was lost";
    }
    EXPECT_EQ(readFile(chats() / "chats" / earlierID(0) / "notes.md"), "earlier work");
    EXPECT_EQ(readFile(memory() / "MEMORY.md"), "remember");
    EXPECT_EQ(readFile(memory() / "topic" / "a.md"), "a");
}

INSTANTIATE_TEST_SUITE_P(Moments, ChatCrashE2E,
                         ::testing::Values(Moment::beforeTheSave, Moment::whileWritten, Moment::afterTheSave),
                         [](const auto& moment) {
                             switch (moment.param) {
                                 case Moment::beforeTheSave: return std::string("BeforeTheSave");
                                 case Moment::whileWritten: return std::string("WhileTheIndexIsWritten");
                                 case Moment::afterTheSave: return std::string("AfterTheSave");
                             }
                             return std::string();
                         });

}  // namespace
}  // namespace pirok::testing
