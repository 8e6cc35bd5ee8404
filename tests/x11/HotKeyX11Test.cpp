// The global shortcut on a real X server: key grabs, presses sent with xdotool, other clients'
// grabs, and the recorder's panel taking real keys.
#include "x11/X11Test.h"

#include "app/shell/Defaults.h"
#include "app/shell/HotKey.h"
#include "app/shell/HotKeyControl.h"
#include "app/platform/KeyboardLayout.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>

#include <filesystem>
#include <QWindow>

namespace pirok::testing {
namespace {

// X keycodes are the kernel's key codes plus 8, so the space bar is 65. The number names a
// physical key, whatever the layout prints on it.
constexpr std::uint8_t spaceKeycode = 57 + 8;
// Num Lock sits on Mod2 and Super on Mod4, the usual assignment on X. The two lock masks matter
// because a passive grab matches the modifier state exactly.
constexpr std::uint16_t shiftMask = XCB_MOD_MASK_SHIFT, lockMask = XCB_MOD_MASK_LOCK, ctrlMask = XCB_MOD_MASK_CONTROL,
                        numLockMask = XCB_MOD_MASK_2, superMask = XCB_MOD_MASK_4;

const HotKeyCombination ctrlShiftSpace = HotKeyCombination::defaultCombination();
// A combination has its own key numbers and modifier names, apart from X's: 49 is the space bar
// that X calls 65, command is Ctrl, option is Alt and control is Super.
const HotKeyCombination ctrlAltSpace{49, HotKeyCombination::command | HotKeyCombination::option};

using XHotKey = X11Test;

// A grab for Ctrl+Shift alone does not match Ctrl+Shift+Num Lock, so the locks need grabs of their
// own. The four presses go through the four lock states in turn: none, Num, both, Caps.
TEST_F(XHotKey, APressReachesTheActionWhateverTheLocks) {
    HotKey hotKey;
    int presses = 0;
    hotKey.onPress = [&] { ++presses; };
    ASSERT_EQ(hotKey.registerKey(ctrlShiftSpace), 0);
    EXPECT_EQ(hotKey.combination(), ctrlShiftSpace);

    ASSERT_EQ(xdotool("ctrl+shift+space"), 0);
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }));

    xdotool("Num_Lock");
    xdotool("ctrl+shift+space");
    EXPECT_TRUE(waitUntil([&] { return presses == 2; })) << "with Num Lock on";
    xdotool("Caps_Lock");
    xdotool("ctrl+shift+space");
    EXPECT_TRUE(waitUntil([&] { return presses == 3; })) << "with Caps Lock and Num Lock on";
    xdotool("Num_Lock");
    xdotool("ctrl+shift+space");
    EXPECT_TRUE(waitUntil([&] { return presses == 4; })) << "with Caps Lock on";
    // The lock state belongs to the server and outlives a client, so both locks are off again
    // before the next presses.
    xdotool("Caps_Lock");

    // Other combinations of the same key do not run it; the events are handled in order, so
    // the next real press proves the others have been seen.
    xdotool("ctrl+space");
    xdotool("ctrl+shift+alt+space");
    xdotool("ctrl+shift+space");
    EXPECT_TRUE(waitUntil([&] { return presses == 5; }));
    // Handles whatever is still queued, so that a wrongly counted press would show up as a sixth.
    QCoreApplication::processEvents();
    EXPECT_EQ(presses, 5);
}

TEST_F(XHotKey, UnregisteredItNoLongerRuns) {
    HotKey first, second;
    int firstPresses = 0, secondPresses = 0;
    first.onPress = [&] { ++firstPresses; };
    second.onPress = [&] { ++secondPresses; };
    ASSERT_EQ(first.registerKey(ctrlShiftSpace), 0);
    ASSERT_EQ(second.registerKey(ctrlAltSpace), 0);
    first.unregister();
    EXPECT_EQ(first.combination(), std::nullopt);
    xdotool("ctrl+shift+space");
    xdotool("ctrl+alt+space");
    // The second shortcut's press was sent after the first's, so once it has arrived the released
    // one has had its chance to run.
    EXPECT_TRUE(waitUntil([&] { return secondPresses == 1; }));
    EXPECT_EQ(firstPresses, 0);

    // Another client may take the released keys, with and without the locks.
    OtherClient other;
    // grab returns 0 when it is granted and X's error code when it is refused, so a variant still
    // held by the application would give 10 here.
    EXPECT_EQ(other.grab(spaceKeycode, ctrlMask | shiftMask), 0);
    EXPECT_EQ(other.grab(spaceKeycode, ctrlMask | shiftMask | lockMask | numLockMask), 0);
}

// X gives a key with a given modifier state on a window to one client at a time; a second client's
// grab fails with BadAccess, which is error 10.
TEST_F(XHotKey, AnotherClientsGrabMakesRegistrationFailWithBadAccess) {
    OtherClient other;
    ASSERT_EQ(other.grab(spaceKeycode, ctrlMask | shiftMask), 0);
    HotKey hotKey;
    EXPECT_EQ(hotKey.registerKey(ctrlShiftSpace), HotKey::grabbedElsewhere);
    // The bare number ties the constant to X's own code, which also appears in the log line below.
    EXPECT_EQ(hotKey.registerKey(ctrlShiftSpace), 10);
    EXPECT_EQ(hotKey.combination(), std::nullopt);

    // The controller keeps the status and logs it.
    TempDir home;
    Defaults defaults(QString::fromStdString((home / "Pirok.conf").string()));
    HotKeyControl control(&defaults, std::make_unique<HotKey>(), [] { return SystemHotKeys{}; });
    std::vector<std::string> logs;
    // Set before applyHotKey, which is the call that writes the line.
    control.log = [&](const std::string& line) { logs.push_back(line); };
    control.applyHotKey();
    EXPECT_EQ(control.hotKeyStatus(), 10);
    EXPECT_EQ(logs, std::vector<std::string>{"Pirok: the shortcut was not registered (10)"});
}

TEST_F(XHotKey, AFailedGrabLetsGoOfTheVariantsItGot) {
    // The other client holds only the Num Lock variant: the plain and the Caps Lock grabs are
    // granted first, then the whole registration fails and must release them again.
    OtherClient other;
    ASSERT_EQ(other.grab(spaceKeycode, ctrlMask | shiftMask | numLockMask), 0);
    HotKey hotKey;
    EXPECT_EQ(hotKey.registerKey(ctrlShiftSpace), HotKey::grabbedElsewhere);
    OtherClient third;
    // A leftover grab would refuse this client with 10. The Num Lock variant is not tried, since
    // the other client still holds it.
    EXPECT_EQ(third.grab(spaceKeycode, ctrlMask | shiftMask), 0);
    EXPECT_EQ(third.grab(spaceKeycode, ctrlMask | shiftMask | lockMask), 0);
}

TEST_F(XHotKey, RegisteringAgainKeepsAndReplacingReleases) {
    HotKey hotKey;
    int presses = 0;
    hotKey.onPress = [&] { ++presses; };
    ASSERT_EQ(hotKey.registerKey(ctrlShiftSpace), 0);
    EXPECT_EQ(hotKey.registerKey(ctrlShiftSpace), 0);
    OtherClient other;
    // The refusal shows that the second, identical registration did not drop the grabs.
    EXPECT_EQ(other.grab(spaceKeycode, ctrlMask | shiftMask), 10) << "still held";

    ASSERT_EQ(hotKey.registerKey(ctrlAltSpace), 0);
    EXPECT_EQ(hotKey.combination(), ctrlAltSpace);
    // The other client keeps this grab to the end of the test, and that is what makes the return
    // to Ctrl+Shift+Space fail below.
    EXPECT_EQ(other.grab(spaceKeycode, ctrlMask | shiftMask), 0) << "the first combination was let go";
    xdotool("ctrl+alt+space");
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }));

    // A failure while replacing leaves nothing registered.
    EXPECT_EQ(hotKey.registerKey(ctrlShiftSpace), 10);
    EXPECT_EQ(hotKey.combination(), std::nullopt);
    OtherClient third;
    // There is no falling back to the previous combination: it was released before the new grab
    // failed.
    EXPECT_EQ(third.grab(spaceKeycode, ctrlMask | XCB_MOD_MASK_1), 0) << "Ctrl+Alt+Space was let go too";
}

// Key events as the server sends them, through the application's native event filters.
struct Events {
    // The root window of the first screen, read from the application's own connection. Events for
    // another window are not taken for the shortcut.
    xcb_window_t root = xcb_setup_roots_iterator(
                            xcb_get_setup(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection()))
                            .data->root;

    // Goes past the server, so a test can choose the time and modifiers of each event exactly. The
    // result says whether a filter claimed the event.
    bool send(std::uint8_t type, std::uint32_t time, std::uint16_t state, std::uint8_t keycode = spaceKeycode,
              xcb_window_t window = 0) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = keycode;
        event.time = time;
        event.root = root;
        event.event = window ? window : root;
        event.state = state;
        qintptr result = 0;
        const bool handled = QCoreApplication::eventDispatcher()->filterNativeEvent("xcb_generic_event_t", &event,
                                                                                    &result);
        // Lets work the filter may have posted run before the caller reads its counters.
        QCoreApplication::processEvents();
        return handled;
    }
};

TEST_F(XHotKey, RunsOncePerPressNotForRepeatsOrOtherKeys) {
    HotKey hotKey;
    int presses = 0;
    hotKey.onPress = [&] { ++presses; };
    ASSERT_EQ(hotKey.registerKey(ctrlShiftSpace), 0);
    Events events;
    const std::uint16_t mask = ctrlMask | shiftMask;

    EXPECT_TRUE(events.send(XCB_KEY_PRESS, 100, mask));
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(events.send(XCB_KEY_PRESS, 130, mask)) << "a repeat while held is swallowed";
    EXPECT_TRUE(events.send(XCB_KEY_RELEASE, 160, mask));
    // X reports a held key's repeat as a release and a press with the same time. So the press at
    // 160 after the release at 160 is no new one, while the press at 300 after the release at 200
    // counts and makes two.
    EXPECT_TRUE(events.send(XCB_KEY_PRESS, 160, mask)) << "a repeat stamped like its release";
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(events.send(XCB_KEY_RELEASE, 200, 0)) << "the modifiers may be up before the key";
    EXPECT_TRUE(events.send(XCB_KEY_PRESS, 300, mask | lockMask | numLockMask));
    EXPECT_EQ(presses, 2);
    EXPECT_TRUE(events.send(XCB_KEY_RELEASE, 310, mask));

    // An event that is not the shortcut must be left unclaimed, so that it can still reach the
    // rest of the application.
    EXPECT_FALSE(events.send(XCB_KEY_PRESS, 400, ctrlMask)) << "other modifiers";
    EXPECT_FALSE(events.send(XCB_KEY_PRESS, 410, mask | XCB_MOD_MASK_1));
    EXPECT_FALSE(events.send(XCB_KEY_PRESS, 420, mask, spaceKeycode + 1)) << "another key";
    EXPECT_FALSE(events.send(XCB_KEY_PRESS, 430, mask, spaceKeycode, events.root + 1)) << "another window";
    EXPECT_EQ(presses, 2);

    hotKey.unregister();
    EXPECT_FALSE(events.send(XCB_KEY_PRESS, 500, mask)) << "nothing is handled once unregistered";
    EXPECT_EQ(presses, 2);
}

TEST_F(XHotKey, KeyNamesComeFromTheServersLayout) {
    // A snapshot of the layout in force now; after setxkbmap the test asks for the current layout
    // again.
    const auto layout = KeyboardLayout::current();
    EXPECT_EQ(layout.title({0, HotKeyCombination::command | HotKeyCombination::option}), "Ctrl+Alt+A");
    ASSERT_EQ(x11Server->run({"setxkbmap", "fr"}), 0);
    EXPECT_EQ(KeyboardLayout::current().title({0, HotKeyCombination::command}), "Ctrl+Q")
        << "on a French layout the key of A types q";
    // The reverse lookup: on the French layout the letter a is on key 12, which types q on a US
    // one.
    EXPECT_EQ(KeyboardLayout::current().keyCodes("a"), std::vector<std::uint16_t>{12});
    // The layout is server-wide, and later tests that send keys by name expect the US one.
    x11Server->run({"setxkbmap", "us"});
}

// ---- the recorder with real keys ----

struct RecorderOnX : X11Test {
    // Members are destroyed from the last to the first: the bar, then the control, then the
    // defaults it points to, and the folder with their file at the end.
    TempDir home;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<HotKeyControl> control;
    // Not owned: the control takes over the HotKey in SetUp, and this pointer is good only as long
    // as the control lives.
    HotKey* hotKey = nullptr;
    std::unique_ptr<QWidget> bar;
    int presses = 0;

    void SetUp() override {
        X11Test::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked here
        // before anything touches the server.
        if (IsSkipped()) return;
        defaults = std::make_unique<Defaults>(QString::fromStdString((home / "Pirok.conf").string()));
        auto key = std::make_unique<HotKey>();
        hotKey = key.get();
        hotKey->onPress = [this] { ++presses; };
        control = std::make_unique<HotKeyControl>(defaults.get(), std::move(key), [] { return SystemHotKeys{}; });
        control->applyHotKey();
        // The tests start from a registered default shortcut, Ctrl+Shift+Space, as the settings
        // file is new.
        ASSERT_EQ(control->hotKeyStatus(), 0);
        bar = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        bar->setGeometry(1170, 200, 110, 300);
        bar->show();
    }

    void open() {
        control->recordHotKey(bar.get(), BarEdge::right, "en");
        auto& panel = control->hotKeyRecorder()->panel();
        // There is no window handle until the native window exists, and keys sent before the panel
        // is up would miss it.
        ASSERT_TRUE(waitUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));
    }
};

TEST_F(RecorderOnX, RecordsARealKeyPressAndRegistersIt) {
    open();
    // The open panel beside the bar, left in the build tree for a look.
    QCoreApplication::processEvents();
    x11Server->run(
        {"import", "-window", "root", (std::filesystem::current_path() / "hotkey-recorder-x11.png").string()});
    EXPECT_EQ(hotKey->combination(), std::nullopt) << "unregistered while recording";
    OtherClient other;
    EXPECT_EQ(other.grab(spaceKeycode, ctrlMask | shiftMask), 0) << "the old keys are free meanwhile";
    // Given back, or the old keys pressed at the end would go to this client and prove nothing
    // about the shortcut.
    other.ungrab(spaceKeycode, ctrlMask | shiftMask);

    xdotool("ctrl+q");
    ASSERT_TRUE(waitUntil([&] {
        // Ctrl+Q is turned down as one of the application's own shortcuts: the panel says so and
        // stays open for another try. 12 is the Q key.
        return control->hotKeyRecorder()->model().line() ==
               HotKeyRecorderModel::Line(HotKeyRecorderModel::AppShortcut{{12, HotKeyCombination::command}});
    }));
    xdotool("super+k");
    ASSERT_TRUE(waitUntil([&] { return !control->hotKeyRecorder()->isOpen(); }));
    const HotKeyCombination superK{40, HotKeyCombination::control};
    EXPECT_EQ(control->hotKeyCombination(), superK);
    EXPECT_EQ(hotKey->combination(), superK);
    EXPECT_EQ(control->hotKeyStatus(), 0);

    xdotool("super+k");
    EXPECT_TRUE(waitUntil([&] { return presses == 1; })) << "the new shortcut works";
    xdotool("ctrl+shift+space");
    xdotool("super+k");
    // Super+K comes last as a marker: had the old keys still worked, the count would have reached
    // three.
    EXPECT_TRUE(waitUntil([&] { return presses == 2; }));
    EXPECT_EQ(presses, 2) << "the old one no longer does";
}

// A key another program has grabbed is recorded all the same; registering it fails with X's
// BadAccess, which the control keeps as its status for the menu to show.
TEST_F(RecorderOnX, AKeyAnotherProgramGrabbedIsRecordedAndItsFailureReported) {
    OtherClient other;
    // The J key as X numbers it, 44; the same key is 38 in the combination below.
    const std::uint8_t jKeycode = 36 + 8;
    ASSERT_EQ(other.grab(jKeycode, superMask), 0);
    std::vector<std::string> logs;
    control->log = [&logs](const std::string& line) { logs.push_back(line); };
    open();
    xdotool("super+j");
    ASSERT_TRUE(waitUntil([&] { return !control->hotKeyRecorder()->isOpen(); }));
    const HotKeyCombination superJ{38, HotKeyCombination::control};
    // The stored combination and the registered one differ here: the choice is kept although its
    // grab failed.
    EXPECT_EQ(control->hotKeyCombination(), superJ) << "the recording is stored";
    EXPECT_EQ(hotKey->combination(), std::nullopt) << "nothing is registered";
    EXPECT_EQ(control->hotKeyStatus(), HotKey::grabbedElsewhere);
    EXPECT_EQ(logs, std::vector<std::string>{"Pirok: the shortcut was not registered (10)"});

    // Once the other program lets go, applying the shortcut registers it.
    other.ungrab(jKeycode, superMask);
    // Tries the stored Super+J again, with no new recording.
    control->applyHotKey();
    EXPECT_EQ(control->hotKeyStatus(), 0);
    xdotool("super+j");
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }));
}

}  // namespace
}  // namespace pirok::testing
