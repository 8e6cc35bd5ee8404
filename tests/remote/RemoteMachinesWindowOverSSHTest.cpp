// The machines window against machines of the test bed (real ssh and sshd in network
// namespaces of their own). First the controller in this process with the window on the
// offscreen platform: adding a machine, its tunnel connecting and counting a remote session,
// installing the hooks over ssh, the confirmed removal. Then the real program on a private X
// server with a tray: the window opened from the tray's menu, the machine typed in with
// xdotool, connected by a remote post, kept in the stored list.
#include "app/shell/RemoteMachinesController.h"
#include "app/shell/Defaults.h"
#include "app/remote/RemoteMachinesModel.h"
#include "app/remote/RemoteTunnels.h"
#include "app/platform/LinuxPlatform.h"
#include "app/remote/RemoteMachinesView.h"
#include "app/remote/RemoteMachinesWindow.h"
#include "core/endpoint/LocalAPI.h"
#include "core/settings/HookSettings.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/Process.h"
#include "support/RemoteTestBed.h"
#include "support/TempDir.h"
#include "support/TestApp.h"
#include "support/XServer.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::childrenRunning;
using pirok::testing::readFile;
using pirok::testing::RemoteHost;
using pirok::testing::runUntil;
using pirok::testing::TestApp;
namespace fs = std::filesystem;

namespace {

using Bed = pirok::testing::RemoteBedFixture;

// Both tests feed this one event to the installed hook command on the machine. It names a single
// session, which is why the first test can expect the status to count exactly one.
const std::string hookJSON = R"({"hook_event_name":"UserPromptSubmit","session_id":"abc","cwd":"/work/site"})";

// Waits until the machine's 127.0.0.1:48151 answers through the tunnel.
bool forwarded(const RemoteHost& host) {
    // The body goes to /dev/null and -w prints the status code, so the output is the bare number
    // and can be compared whole. A refused or timed-out probe prints something other than 200 and
    // is tried again. -m 1 keeps a hanging probe from using up the 20 seconds.
    return runUntil(
        [&] {
            const auto r = host.run("curl -s -m 1 -o /dev/null -w '%{http_code}' http://127.0.0.1:48151/health");
            return r.out == "200";
        },
        20000);
}

// Looks a widget up by object name below the window's top-level widget. findChild gives null
// unless both the name and the type T match, so the names used in these tests are tied to those
// the view sets.
template <class T>
T* part(RemoteMachinesWindow& window, const char* name) {
    return window.window()->findChild<T*>(QString::fromLatin1(name));
}

}  // namespace

TEST(RemoteMachinesWindowOverSSH, AddConnectInstallAndRemove) {
    Bed b;
    REQUIRE_BED(b);
    auto& host = b.machine("m1");
    fs::create_directories(host.home() / ".claude");  // Claude is used there, Codex never was
    // On the standard port, in this test's own network namespace: the machine's hooks post there.
    TestApp controller({.home = b.dir / "home",
                        .environment = {{"PIROK_SSH", b.bed->ssh().string()}},
                        .unset = {"PIROK_PORT"},
                        .defaults = true,
                        .platform = linuxPlatform()});
    controller.remoteMachines().openRemoteMachines();
    auto* window = controller.remoteMachines().remoteWindow();
    ASSERT_NE(window, nullptr);
    auto& model = window->model();
    ASSERT_TRUE(window->view()->showsEmptyState());
    EXPECT_FALSE(part<QWidget>(*window, "environment")->isVisible());  // the list is stored

    auto* field = part<QLineEdit>(*window, "addField");
    field->setText(QStringLiteral("m1"));
    // setText emits textChanged but not textEdited, which Qt keeps for edits by the user. The test
    // therefore emits the edit and the Return itself, in the order that typing would produce them.
    Q_EMIT field->textEdited(field->text());
    Q_EMIT field->returnPressed();
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string id = model.rows()[0].id;
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(model.selection(), id);
    // This has to be seen before the hook is posted: the first post through the tunnel is what
    // turns the status from connecting to connected.
    ASSERT_TRUE(runUntil([&] { return model.rows()[0].status == "Connecting\u2026"; }, 30000))
        << model.rows()[0].status;

    // The hook below is posted once and not repeated, so the forwarding has to be up first. The
    // probes go to /health and do not themselves count as a session.
    ASSERT_TRUE(forwarded(host)) << host.log();
    const auto post = host.run(LocalAPI::installedHookCommand(AgentSource::claude), hookJSON);
    EXPECT_EQ(post.status, 0) << post.err;
    ASSERT_TRUE(runUntil([&] { return model.rows()[0].status == "Connected \u00B7 1 session"; }, 30000))
        << model.rows()[0].status;
    EXPECT_EQ(model.rows()[0].tone, RemoteMachinesModel::Tone::good);

    // Installing the hooks over ssh: Claude's installed, Codex has no folder there, no trouble.
    qobject_cast<QAbstractButton*>(part<QWidget>(*window, "job.0"))->click();
    // click() runs its handlers before it returns, and no events are processed in between, so the
    // job must already be marked busy here. Its outcome arrives later through the event loop and
    // has to be waited for.
    EXPECT_TRUE(model.busy().contains(id));
    ASSERT_TRUE(runUntil([&] { return model.outcomes().contains(id); }, 30000));
    const auto outcome = model.outcomes().at(id);
    EXPECT_EQ(outcome.line, "Claude: installed \u00B7 Codex: not used on this machine");
    EXPECT_FALSE(outcome.trouble);
    // The machine's home is a folder this process can read directly, so the settings file is
    // checked on disk and not just through what the window reports.
    EXPECT_EQ(HookSettings::state(host.home() / ".claude/settings.json", AgentSource::claude),
              HookSettings::State::current);
    ASSERT_TRUE(controller.defaults()->data(RemoteMachine::storageKey));
    EXPECT_NE(controller.defaults()->data(RemoteMachine::storageKey)->find(id), std::string::npos);

    // The removal asks first; confirmed, the tunnel's ssh ends and the stored list forgets it.
    EXPECT_FALSE(childrenRunning("/usr/bin/ssh").empty());
    qobject_cast<QAbstractButton*>(part<QWidget>(*window, "remove"))->click();
    // The first click only records which machine is to be confirmed, and the machine stays in the
    // list. The second click empties the list at once, while the ssh process takes time to end and
    // is waited for.
    EXPECT_EQ(model.confirmingRemoval(), id);
    EXPECT_EQ(controller.remoteMachines().remote()->machines().size(), 1u);
    qobject_cast<QAbstractButton*>(part<QWidget>(*window, "remove.do"))->click();
    EXPECT_TRUE(controller.remoteMachines().remote()->machines().empty());
    EXPECT_TRUE(window->view()->showsEmptyState());
    EXPECT_TRUE(model.outcomes().empty());
    ASSERT_TRUE(runUntil([] { return childrenRunning("/usr/bin/ssh").empty(); }, 30000));
    // An emptied list is stored as an empty JSON array; the key itself is not deleted.
    EXPECT_EQ(controller.defaults()->data(RemoteMachine::storageKey), "[]");

    // A second opening shows the same window.
    controller.remoteMachines().openRemoteMachines();
    EXPECT_EQ(controller.remoteMachines().remoteWindow(), window);
    controller.terminate();
}

namespace {

// Searches PATH from left to right and returns the first executable match. With PATH
// "/usr/local/bin:/usr/bin" and the program only in the second folder, the first access call fails
// and the result is "/usr/bin/<program>". Empty entries are skipped, and an unset PATH finds
// nothing.
std::optional<std::string> programPath(const std::string& program) {
    std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0)
            return (fs::path(dir) / program).string();
    }
    return std::nullopt;
}

// Drives the private X server through xdotool, starting a new process for each request and parsing
// its text output. It owns the server, so the display lasts as long as this object does; server
// must not be null when a method is called.
struct Screen {
    std::unique_ptr<pirok::testing::XServer> server;
    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : server->environment()) {
            // Splits at the first '=' only, so a value may contain more of them: "A=b=c" becomes A
            // with the value "b=c".
            const auto eq = entry.find('=');
            out[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        return out;
    }
    pirok::testing::ProcessResult xdotool(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "xdotool");
        // The path is dereferenced unchecked, so a test must first make sure that xdotool is
        // installed, as the skip loop in the tray test does.
        return pirok::testing::runProcess(*programPath("xdotool"), arguments, "", environment());
    }
    std::vector<std::string> windows(const std::vector<std::string>& search) const {
        std::vector<std::string> arguments{"search", "--onlyvisible"};
        arguments.insert(arguments.end(), search.begin(), search.end());
        // xdotool prints one window id per line. When nothing matches there is no output and the
        // list is empty, which is what the polling callers test for.
        std::istringstream ids(xdotool(arguments).out);
        std::vector<std::string> out;
        for (std::string id; ids >> id;) out.push_back(id);
        return out;
    }
    // Where the window's content lies on the screen.
    QPoint origin(const std::string& id) const {
        // Puts the pointer on the window's own 0,0 and asks where that is on the screen, which
        // leaves out any frame the window manager added. "X=120" and "Y=60" give the point 120,60.
        // The pointer stays there afterwards, so later clicks have to move it again.
        xdotool({"mousemove", "--window", id, "0", "0"});
        std::map<std::string, int> fields;
        std::istringstream lines(xdotool({"getmouselocation", "--shell"}).out);
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) fields[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
        return {fields["X"], fields["Y"]};
    }
    std::map<std::string, int> geometry(const std::string& id) const {
        std::map<std::string, int> fields;
        std::istringstream lines(xdotool({"getwindowgeometry", "--shell", id}).out);
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) fields[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
        return fields;
    }
};

}  // namespace

// The children of the process whose command line names ssh.
std::vector<pid_t> sshChildren(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Only the folders of /proc with all-digit names are processes; the same check lets stoi
        // below parse the name.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(entry.path() / "stat");
        // The program name stands in parentheses and may itself contain spaces or parentheses, so
        // the last ')' is the reliable mark. From "812 (a (b) c) S 700 1" the text after it is "S
        // 700 1": state S, parent 700.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        // A zombie has already ended and only waits to be collected; counting it would hold up the
        // wait for ssh to be gone. Only direct children match, which is why the parent must be the
        // program itself and not a shell around it.
        if (ppid != parent || state == "Z") continue;
        if (readFile(entry.path() / "cmdline").find("ssh") != std::string::npos) out.push_back(std::stoi(name));
    }
    return out;
}

// The two colour tests cannot both hold, since orange needs green above 110 and red needs it
// below. 255,149,0 is orange and 255,59,48 is red.
bool isOrange(QColor c) { return c.red() > 220 && c.green() > 110 && c.green() < 175 && c.blue() < 70; }
bool isRed(QColor c) { return c.red() > 200 && c.green() < 110 && c.blue() < 100; }

bool holds(const QImage& shot, const QRect& area, bool (*test)(QColor)) {
    // The area is clamped to the picture, so it may reach past the edges. QRect's bottom and right
    // are inclusive, hence <=. A null image has no rows, so the answer is false.
    for (int y = std::max(0, area.top()); y <= std::min(shot.height() - 1, area.bottom()); ++y) {
        for (int x = std::max(0, area.left()); x <= std::min(shot.width() - 1, area.right()); ++x) {
            if (test(QColor(shot.pixel(x, y)))) return true;
        }
    }
    return false;
}

// The bounding box of the matching pixels in the area.
std::optional<QRect> box(const QImage& shot, const QRect& area, bool (*test)(QColor)) {
    std::optional<QRect> out;
    for (int y = std::max(0, area.top()); y <= std::min(shot.height() - 1, area.bottom()); ++y) {
        for (int x = std::max(0, area.left()); x <= std::min(shot.width() - 1, area.right()); ++x) {
            if (!test(QColor(shot.pixel(x, y)))) continue;
            // Grows the box one pixel at a time. Matches at 10,5 and 14,9 give a box 5 wide and 5
            // high, including everything between them, so separate spots of the colour end up in
            // one box.
            out = out ? out->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
        }
    }
    return out;
}

TEST(RemoteMachinesWindowOverSSH, TheRealProgramOpensItFromTheTray) {
    // Everything below relies on these programs, and programPath's result is dereferenced later
    // without another check.
    for (const char* program : {"Xvfb", "openbox", "trayer", "xdotool", "import"}) {
        if (!programPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    Bed b;
    REQUIRE_BED(b);
    auto& host = b.machine("m1");
    fs::create_directories(host.home() / ".claude");
    Screen screen{std::make_unique<pirok::testing::XServer>(true)};
    ASSERT_TRUE(screen.server->running());
    // The bar lies along the top edge and is 24 pixels high; the search for the icon depends on
    // both when it asks for a Y below 24.
    pirok::testing::ChildProcess tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                       "--height", "24", "--transparent", "false"},
                                      screen.server->environment());
    const fs::path home = b.dir / "home";
    for (const char* folder : {"home", "config", "data", "runtime"}) fs::create_directories(b.dir / folder);
    fs::permissions(b.dir / "runtime", fs::perms::owner_all);
    const int logFd = ::open((b.dir / "pirok.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(logFd, 0);
    // The log descriptor reaches the shell as 3 and becomes the program's standard error. exec
    // replaces the shell, so pirok.pid() is the program itself and its ssh processes are direct
    // children of that pid. The bus address names a socket this test does not create, which keeps
    // the program off the user's session bus.
    pirok::testing::ChildProcess pirok(
        {"/bin/sh", "-c", "exec \"$0\" 2>&3", PIROK_BINARY},
        screen.server->environment({{"HOME", home.string()},
                                    {"PIROK_HOME", home.string()},
                                    {"PIROK_SSH", b.bed->ssh().string()},
                                    {"XDG_CONFIG_HOME", (b.dir / "config").string()},
                                    {"XDG_DATA_HOME", (b.dir / "data").string()},
                                    {"XDG_RUNTIME_DIR", (b.dir / "runtime").string()},
                                    {"QT_QPA_PLATFORM", "xcb"},
                                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (b.dir / "no-bus").string()}}),
        logFd);
    ::close(logFd);
    ASSERT_TRUE(pirok.started());
    const auto log = [&] { return readFile(b.dir / "pirok.log"); };

    // The tray icon: the program's small window along the top right.
    std::optional<std::string> icon;
    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto& id : screen.windows({"--class", "pirok"})) {
                auto g = screen.geometry(id);
                if (g["WIDTH"] <= 48 && g["HEIGHT"] <= 48 && g["Y"] < 24) icon = id;
            }
            return icon.has_value();
        },
        15000))
        << log();
    auto g = screen.geometry(*icon);
    // The baseline for noticing the menu: it already includes the icon, so one window more means
    // that the menu is up.
    const std::size_t windowsBefore = screen.windows({"--class", "pirok"}).size();
    // The menu: the bar's edge, the shortcut, the forced phase, then the remote machines' entry.
    // It is one more of the program's windows, and the keys wait for it; under load its keyboard
    // can still come late and lose a key, so the menu is closed and opened again then.
    std::vector<std::string> found;
    for (int attempt = 0; attempt < 3 && found.empty(); ++attempt) {
        screen.xdotool({"mousemove", std::to_string(g["X"] + g["WIDTH"] / 2), std::to_string(g["Y"] + g["HEIGHT"] / 2),
                        "click", "1"});
        ASSERT_TRUE(runUntil(
            [&] {
                return screen.windows({"--class", "pirok"}).size() > windowsBefore;
            },
            30000))
            << "no menu\n"
            << log();
        // The pause grows with each attempt: 300, 700, then 1100 milliseconds.
        pirok::testing::drainEvents(300 + 400 * attempt);
        // Four Downs reach the fourth entry, so a selectable entry added above it needs one more
        // here.
        screen.xdotool({"key", "Down", "Down", "Down", "Down", "Return"});
        if (runUntil([&] { return !(found = screen.windows({"--name", "Remote Machines"})).empty(); }, 8000)) break;
        screen.xdotool({"key", "Escape", "Escape"});
        // Without this wait, a menu still closing would satisfy the next attempt's window count at
        // once, and the keys would be sent too early.
        runUntil([&] { return screen.windows({"--class", "pirok"}).size() <= windowsBefore; }, 5000);
    }
    ASSERT_FALSE(found.empty()) << log();
    pirok::testing::drainEvents(500);
    // Nothing clicks the field first, so this also relies on the window opening with the keyboard
    // focus in the add field.
    ASSERT_EQ(screen.xdotool({"type", "--delay", "30", "m1"}).status, 0);
    ASSERT_EQ(screen.xdotool({"key", "Return"}).status, 0);
    ASSERT_TRUE(runUntil([&] { return log().find("Pirok: tunnel m1 connecting\n") != std::string::npos; }, 30000))
        << log();
    ASSERT_TRUE(forwarded(host)) << host.log();
    const auto post = host.run(LocalAPI::installedHookCommand(AgentSource::claude), hookJSON);
    EXPECT_EQ(post.status, 0) << post.err;
    ASSERT_TRUE(runUntil([&] { return log().find("Pirok: tunnel m1 connected since") != std::string::npos; }, 30000))
        << log();
    // Captures the whole screen, so pixel positions in the picture are screen positions and can be
    // passed to mousemove unchanged.
    const auto screenshot = [&](const std::string& name) {
        const fs::path file = fs::path(PIROK_TEST_OUTPUT_DIR) / ("remote-machines-" + name + ".png");
        pirok::testing::runProcess(*programPath("import"), {"import", "-window", "root", file.string()}, "",
                                   screen.environment());
        return QImage(QString::fromStdString(file.string()));
    };
    pirok::testing::drainEvents(2000);  // a refresh has shown the session
    screenshot("e2e-connected");
    const std::string stored = readFile(b.dir / "config/Pirok/Pirok.conf");
    EXPECT_NE(stored.find("m1"), std::string::npos) << stored;
    EXPECT_FALSE(sshChildren(pirok.pid()).empty());

    // Install hooks, the first job button, below the header of a connected machine.
    screen.xdotool({"mousemove", "--window", found.front(), "345", "185", "click", "1"});
    ASSERT_TRUE(runUntil(
        [&] {
            return HookSettings::state(host.home() / ".claude/settings.json", AgentSource::claude) ==
                   HookSettings::State::current;
        },
        30000))
        << "the hooks were not installed";
    pirok::testing::drainEvents(1000);
    const QImage installed = screenshot("e2e-installed");
    // The detail pane: right of the sidebar, wherever the window manager put the window.
    const auto origin = screen.origin(found.front());
    // With the window's content at 100,50 this covers x from 322 to 779 and y from 50 to 549.
    const QRect detail(origin.x() + 222, origin.y(), 680 - 222, 500);
    EXPECT_FALSE(holds(installed, detail, isOrange)) << "the outcome is shown as trouble";

    // The removal: its red button, then the red one in the confirmation box.
    const auto remove = box(installed, detail, isRed);
    ASSERT_TRUE(remove) << "no removal button";
    screen.xdotool(
        {"mousemove", std::to_string(remove->center().x()), std::to_string(remove->center().y()), "click", "1"});
    pirok::testing::drainEvents(800);
    const QImage confirming = screenshot("e2e-confirm");
    // Looks from the old button's top downwards and 60 pixels further left. A button at 600,400
    // that is 40 wide gives x from 540 to 639 and y from 400 to 599.
    const auto confirm = box(confirming, QRect(remove->left() - 60, remove->top(), remove->width() + 60, 200), isRed);
    ASSERT_TRUE(confirm) << "no confirmation";
    // Aims just inside the right edge instead of the centre, so the click lands on the rightmost
    // red even if the box took in other red to its left.
    screen.xdotool(
        {"mousemove", std::to_string(confirm->right() - 4), std::to_string(confirm->center().y()), "click", "1"});
    ASSERT_TRUE(runUntil([&] { return sshChildren(pirok.pid()).empty(); }, 30000)) << "ssh still runs";
    // The settings file may be written some time after the click, so it is read again until the
    // name is gone.
    ASSERT_TRUE(runUntil([&] { return readFile(b.dir / "config/Pirok/Pirok.conf").find("m1") == std::string::npos; }))
        << readFile(b.dir / "config/Pirok/Pirok.conf");

    // Escape closes the window; the program goes on.
    ASSERT_EQ(screen.xdotool({"key", "Escape"}).status, 0);
    ASSERT_TRUE(runUntil([&] { return screen.windows({"--name", "Remote Machines"}).empty(); }, 30000));
    pirok.stop();
}
