// The program's own connection to a real X server: a listener hears every event read until its
// handle goes, and the gaze and the compositor watch share one connection: the second to come
// opens none, each hears its own events while the other listens too, and the watch goes on
// hearing the compositor once the gaze has let the connection go.
#include "x11/X11Test.h"

#include "app/mascot/GazeTracker.h"
#include "app/platform/CompositorWatch.h"
#include "app/platform/X11Window.h"
#include "app/platform/XEventConnection.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

using XEventConnection = X11Test;

// The sockets this process has open.
int openSockets() {
    int count = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = fs::read_symlink(fd.path(), error);
        if (!error && target.string().starts_with("socket:")) ++count;
    }
    return count;
}

TEST_F(XEventConnection, AListenerHearsEveryEventReadUntilItsHandleGoes) {
    const auto connection = pirok::XEventConnection::shared();
    ASSERT_TRUE(connection);
    EXPECT_EQ(pirok::XEventConnection::shared(), connection) << "a second connection while one is open";
    Display* display = connection->display();
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, PropertyChangeMask);
    const Atom property = XInternAtom(display, "PIROK_TEST_PROPERTY", False);
    int first = 0, second = 0;
    const auto counting = [property](int& count) {
        return [counter = &count, property](std::span<const XEvent> events) {
            for (const XEvent& event : events) {
                if (event.type == PropertyNotify && event.xproperty.atom == property) ++*counter;
            }
        };
    };
    std::optional<pirok::XEventConnection::Listening> firstListening(connection->listen(counting(first)));
    const auto secondListening = connection->listen(counting(second));
    const auto change = [&] {
        const unsigned char value = 'x';
        XChangeProperty(display, root, property, XA_STRING, 8, PropModeReplace, &value, 1);
        connection->flush();
    };

    change();
    EXPECT_TRUE(runUntil([&] { return first == 1 && second == 1; })) << first << " " << second;
    firstListening.reset();
    change();
    EXPECT_TRUE(runUntil([&] { return second == 2; })) << second;
    EXPECT_EQ(first, 1) << "a listener whose handle went still heard";
    XSelectInput(display, root, NoEventMask);
}

TEST_F(XEventConnection, TheGazeAndTheCompositorWatchShareOneConnectionAndEachHearsItsOwnEvents) {
    for (const char* program : {"xcompmgr", "xdotool"}) {
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_FALSE(compositorActive());
    CompositorWatch& watch = CompositorWatch::shared();
    std::vector<bool> told;
    QObject::connect(&watch, &CompositorWatch::changed, &watch, [&](bool active) { told.push_back(active); });

    MascotModel model;
    auto tracker = std::make_unique<GazeTracker>(model, [] { return QPointF(640, 400); });
    ASSERT_EQ(x11Server->run({"xdotool", "mousemove", "640", "400"}), 0);
    const int before = openSockets();
    tracker->start();
    ASSERT_EQ(tracker->source(), GazeTracker::Source::rawMotion);
    EXPECT_EQ(openSockets(), before + 1) << "the gaze opened no connection of its own";
    watch.listen();
    EXPECT_EQ(openSockets(), before + 1) << "the compositor watch opened a second connection";

    // The pointer, then a compositor, then the pointer again: each goes to its own listener.
    ASSERT_EQ(x11Server->run({"xdotool", "mousemove_relative", "--", "-540", "0"}), 0);
    EXPECT_TRUE(runUntil([&] { return model.gaze().width < -0.9; })) << model.gaze().width;
    auto compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"}, x11Server->environment());
    ASSERT_TRUE(runUntil([&] { return watch.isActive(); })) << "the watch did not hear the compositor start";
    EXPECT_EQ(told, std::vector<bool>{true});
    ASSERT_EQ(x11Server->run({"xdotool", "mousemove_relative", "--", "540", "300"}), 0);
    EXPECT_TRUE(runUntil([&] {
        return model.gaze() == Size{0, 1};
    })) << model.gaze().width
        << " " << model.gaze().height;

    // The gaze gone, the connection stays the watch's, which hears the compositor stop.
    tracker.reset();
    EXPECT_EQ(openSockets(), before + 1);
    compositor.reset();
    ASSERT_TRUE(runUntil([&] { return !watch.isActive(); })) << "the watch did not hear the compositor stop";
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace pirok::testing
