// The global shortcut's control and its recorder, without an X server: the registration is a
// fake that records what it is asked, keys are synthetic key events.
#include "app/shell/Defaults.h"
#include "app/shell/HotKey.h"
#include "app/shell/HotKeyControl.h"
#include "app/platform/KeyboardLayout.h"
#include "app/platform/SystemHotKeysReader.h"
#include "app/shell/HotKeyRecorder.h"

#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/HelperThreads.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <unistd.h>

namespace pirok {
namespace {

using json = nlohmann::json;
using namespace std::string_literals;
// The tests use the names that the titles print. HotKeyCombination calls the same bits control for
// Super, option for Alt and command for Ctrl, so {0, ctrl | alt} is shown as "Ctrl+Alt+A".
constexpr auto shift = HotKeyCombination::shift;
constexpr auto super = HotKeyCombination::control;
constexpr auto alt = HotKeyCombination::option;
constexpr auto ctrl = HotKeyCombination::command;

// These tests name keys as a US layout does.
const bool usLayout = [] {
    ::setenv("XKB_DEFAULT_RULES", "evdev", 1);
    ::setenv("XKB_DEFAULT_MODEL", "pc105", 1);
    ::setenv("XKB_DEFAULT_LAYOUT", "us", 1);
    ::unsetenv("XKB_DEFAULT_VARIANT");
    ::unsetenv("XKB_DEFAULT_OPTIONS");
    // The value itself carries nothing; it lets the setenv() calls run as an initialiser, before a
    // test asks for the current layout.
    return true;
}();

// The fake's call list and its refusals are keyed by this text, so strings such as "Super+J" in
// the tests hold only under the US layout set above.
std::string title(const HotKeyCombination& c) { return KeyboardLayout::current().title(c); }

class FakeRegistration final : public HotKeyRegistration {
public:
    // Kept in call order, so a comparison with the whole list also shows that nothing else was
    // called.
    std::vector<std::string> calls;
    std::map<std::string, std::int32_t> refuse;  // title → status
    // Empty after unregister() and after a refused registration, so it tells what would really be
    // in force.
    std::optional<HotKeyCombination> registered;

    std::int32_t registerKey(const HotKeyCombination& c) override {
        calls.push_back("register " + title(c));
        // Registering the combination already in force succeeds before refusals are looked at, but
        // the call is still noted.
        if (registered == c) return 0;
        // The old combination goes before the refusal check, so a failed change leaves nothing
        // registered instead of the previous shortcut.
        registered.reset();
        if (auto it = refuse.find(title(c)); it != refuse.end()) return it->second;
        registered = c;
        return 0;
    }
    void unregister() override {
        calls.push_back("unregister");
        registered.reset();
    }
};

// ---- keyboard layout ----

TEST(KeyboardLayout, DefaultLayoutTypesTheUSCharactersAtTheirPlaces) {
    ASSERT_TRUE(usLayout);
    const auto layout = KeyboardLayout::current();
    // Key codes 0 … 0x32 as a US keyboard types them; '\0' where the code is no typing key.
    const std::string expected = "asdfhgzxcv<bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm.\0 `"s;
    // The s suffix on the literal keeps its zero bytes, so the size is 51 and the index is the key
    // code: 12 is q, 40 is k and 49 is the space.
    for (std::uint16_t code = 0; code < expected.size(); ++code) {
        const auto typed = layout.typedCharacter(code);
        // The space bar counts as a key that types no character, just like the codes marked with a
        // zero byte.
        if (expected[code] == '\0' || expected[code] == ' ') {
            EXPECT_FALSE(typed) << code;
        } else {
            EXPECT_EQ(typed, std::string(1, expected[code])) << code;
        }
    }
}

TEST(KeyboardLayout, NamesKeysAndFindsThemBySymbol) {
    const auto layout = KeyboardLayout::current();
    EXPECT_EQ(layout.title({0, ctrl | alt}), "Ctrl+Alt+A");
    EXPECT_EQ(layout.title(HotKeyCombination::defaultCombination()), "Ctrl+Shift+Space");
    // Key codes go beyond one byte: Print has 256 + 99 = 355.
    EXPECT_EQ(layout.title({256 + 99, ctrl}), "Ctrl+Print");
    EXPECT_EQ(layout.title({114, super}), "Super+Insert");
    // A key without a name is shown by its code in decimal, and 0x34 is 52.
    EXPECT_EQ(layout.title({0x34, super}), "Super+#52");
    EXPECT_EQ(layout.keyCodes("space"), std::vector<std::uint16_t>{49});
    EXPECT_EQ(layout.keyCodes("a"), std::vector<std::uint16_t>{0});
    // Both cases of a letter lead to the same key, because Shift is a modifier and not part of the
    // key code.
    EXPECT_EQ(layout.keyCodes("A"), std::vector<std::uint16_t>{0});
    EXPECT_EQ(layout.keyCodes("F5"), std::vector<std::uint16_t>{96});
    const auto print = layout.keyCodes("Print");
    // The symbol may sit on more than one key, so the test asks only that this one is among them.
    EXPECT_NE(std::find(print.begin(), print.end(), 256 + 99), print.end());
    EXPECT_TRUE(layout.keyCodes("NoSuchSymbol").empty());
}

TEST(HotKey, WithoutAnXDisplayRegistrationFailsWithMinusOne) {
    HotKey hotKey;
    EXPECT_EQ(hotKey.registerKey(HotKeyCombination::defaultCombination()), HotKey::noDisplay);
    // The failed attempt must not be remembered as the combination in force, and unregister() has
    // to cope with nothing being registered.
    EXPECT_EQ(hotKey.combination(), std::nullopt);
    hotKey.unregister();
}

// ---- the switch, the combination, applying ----

struct Control {
    // Declared first and so destroyed last, after the store whose file lies in it.
    testing::TempDir home;
    std::unique_ptr<Defaults> defaults = std::make_unique<Defaults>(
        QString::fromStdString((home / "Pirok.conf").string()));
    // Not owned: the registration belongs to the control, so this pointer is good only as long as
    // the control lives.
    FakeRegistration* fake = nullptr;
    std::vector<std::string> logs;
    int systemReads = 0;
    // Handed out by copy at each read, so a change made by a test is seen only by a later read.
    SystemHotKeys system;
    // Declared last so that it is destroyed first, while the store, the log and the table that it
    // reaches by pointer or through its callbacks still exist.
    std::unique_ptr<HotKeyControl> control;

    // Without a store the control gets a null pointer and has to keep its settings itself.
    explicit Control(bool withStore = true) {
        auto registration = std::make_unique<FakeRegistration>();
        // Taken before the move below, which leaves the local pointer empty.
        fake = registration.get();
        if (!withStore) defaults.reset();
        // The callbacks hold this, so a Control has to stay at the address where it was built.
        control = std::make_unique<HotKeyControl>(defaults.get(), std::move(registration), [this] {
            ++systemReads;
            return system;
        });
        control->log = [this](const std::string& line) { logs.push_back(line); };
    }
};

TEST(HotKeyControl, ReadsTheSwitchAndTheCombination) {
    Control c;
    EXPECT_TRUE(c.control->isHotKeyOn()) << "no value";
    // Only a JSON false switches the shortcut off. A missing value, the text "false" and the
    // number 0 all leave it on.
    c.defaults->set("chat.hotkey", false);
    EXPECT_FALSE(c.control->isHotKeyOn());
    c.defaults->set("chat.hotkey", "false");
    EXPECT_TRUE(c.control->isHotKeyOn()) << "a text is not a Boolean";
    c.defaults->set("chat.hotkey", 0);
    EXPECT_TRUE(c.control->isHotKeyOn()) << "a number is not a Boolean";

    EXPECT_EQ(c.control->hotKeyCombination(), HotKeyCombination::defaultCombination());
    c.defaults->set("chat.hotkey.combination", {{"keyCode", 40}, {"modifiers", 0x40000}});
    EXPECT_EQ(c.control->hotKeyCombination(), (HotKeyCombination{40, super}));
    // 0x20000 is Shift alone, which is not enough for a global shortcut, so the default applies.
    // The row before uses 0x40000, which is Super, and is taken.
    c.defaults->set("chat.hotkey.combination", {{"keyCode", 40}, {"modifiers", 0x20000}});
    EXPECT_EQ(c.control->hotKeyCombination(), HotKeyCombination::defaultCombination());
    // Reading falls back to the default without writing it, so the stored value is not repaired.
    EXPECT_EQ((*c.defaults->value("chat.hotkey.combination"))["modifiers"], 0x20000) << "a refused value stays";
}

TEST(HotKeyControl, AppliesTogglesAndReportsFailures) {
    Control c;
    c.control->applyHotKey();
    EXPECT_EQ(c.fake->calls, std::vector<std::string>{"register Ctrl+Shift+Space"});
    // The status has three forms: empty when nothing is registered or tried, 0 after success, and
    // another number for the failure.
    EXPECT_EQ(c.control->hotKeyStatus(), 0);
    EXPECT_TRUE(c.logs.empty());

    c.control->toggleHotKey();
    EXPECT_EQ(c.defaults->value("chat.hotkey"), json(false));
    EXPECT_EQ(c.fake->calls.back(), "unregister");
    EXPECT_EQ(c.control->hotKeyStatus(), std::nullopt);

    // Set while the shortcut is off, so it takes effect at the next registration, which the toggle
    // below brings about.
    c.fake->refuse["Ctrl+Shift+Space"] = 10;
    c.control->toggleHotKey();
    // A failed registration does not switch the setting off; setting and status are kept apart.
    EXPECT_EQ(c.defaults->value("chat.hotkey"), json(true));
    EXPECT_EQ(c.control->hotKeyStatus(), 10);
    EXPECT_EQ(c.logs, std::vector<std::string>{"Pirok: the shortcut was not registered (10)"});
    EXPECT_EQ(c.fake->registered, std::nullopt);

    // Switching off clears the failure, so no failure line would remain.
    c.control->toggleHotKey();
    EXPECT_EQ(c.control->hotKeyStatus(), std::nullopt);
}

TEST(HotKeyControl, WithoutAStoreKeepsTheSettingInMemory) {
    Control c(false);
    EXPECT_TRUE(c.control->isHotKeyOn());
    // With no stored value the shortcut starts as on, so the first toggle switches it off.
    c.control->toggleHotKey();
    EXPECT_FALSE(c.control->isHotKeyOn());
    c.control->storeHotKey({40, super});
    EXPECT_TRUE(c.control->isHotKeyOn()) << "storing switches the shortcut on";
    EXPECT_EQ(c.control->hotKeyCombination(), (HotKeyCombination{40, super}));
}

TEST(HotKeyControl, TheSettingOutlivesTheStore) {
    testing::TempDir home;
    const auto path = QString::fromStdString((home / "Pirok.conf").string());
    {
        Defaults defaults(path);
        // Neither a registration nor a reader is given; the control must still store and read its
        // settings without them.
        HotKeyControl control(&defaults, nullptr, {});
        control.storeHotKey({40, super | shift});
        // The order matters: storing a combination switches the shortcut on, so the toggle has to
        // come second for "off" to be what the file keeps.
        control.toggleHotKey();
        EXPECT_FALSE(control.isHotKeyOn());
    }
    Defaults defaults(path);
    HotKeyControl control(&defaults, nullptr, {});
    EXPECT_FALSE(control.isHotKeyOn());
    EXPECT_EQ(control.hotKeyCombination(), (HotKeyCombination{40, super | shift}));
    // 0x60000 is Super, 0x40000, together with Shift, 0x20000.
    EXPECT_EQ(defaults.value("chat.hotkey.combination"), (json{{"keyCode", 40}, {"modifiers", 0x60000}}));
}

// ---- the recorder ----

// A key press as a real keyboard sends it: the Qt key, the modifiers, and the X key code (the
// evdev code plus 8); evdev 0 for an event without a scan code.
struct Press {
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 evdev;
};
Press press(int key, Qt::KeyboardModifiers modifiers, quint32 evdev) { return {key, modifiers, evdev}; }

// A Control with a bar to open the recorder beside. The default shortcut is already registered and
// the call list emptied, so a test sees only the calls that its own steps cause.
struct Recording : Control {
    QWidget bar;
    std::optional<std::optional<HotKeyCombination>> finished;

    Recording() {
        bar.setGeometry(1000, 200, 110, 300);
        control->applyHotKey();
        fake->calls.clear();
    }
    // Valid only after open(), since the control has no recorder to give before that.
    HotKeyRecorder& recorder() { return *control->hotKeyRecorder(); }
    void open() {
        control->recordHotKey(&bar, BarEdge::right, "en");
        // ASSERT leaves open() only, not the test that called it.
        ASSERT_NE(control->hotKeyRecorder(), nullptr);
    }
    bool send(const Press& p) {
        // K with evdev code 37 is sent as scan code 45. A zero is passed on unchanged, so that it
        // still means that no scan code is known.
        QKeyEvent event(QEvent::KeyPress, p.key, p.modifiers, p.evdev ? p.evdev + 8 : 0, 0, 0);
        // Qt creates key events as accepted. Clearing the flag first means that a true result
        // comes from the recorder having used the key.
        event.ignore();
        QApplication::sendEvent(&recorder().panel(), &event);
        return event.isAccepted();
    }
    std::optional<HotKeyCombination> stored() {
        // Gives nothing when no combination has been stored, which is how the tests tell that the
        // recorder wrote nothing; hotKeyCombination() would give the default instead.
        return HotKeyCombination::fromStored(defaults->value("chat.hotkey.combination"));
    }
};

TEST(HotKeyRecorder, OpeningUnregistersTheShortcut) {
    Recording r;
    r.open();
    EXPECT_EQ(r.fake->calls, std::vector<std::string>{"unregister"});
    EXPECT_EQ(r.control->hotKeyStatus(), std::nullopt);
    EXPECT_TRUE(r.recorder().isOpen());
    EXPECT_TRUE(r.recorder().panel().isVisible());
    EXPECT_EQ(r.recorder().model().current(), "Ctrl+Shift+Space");
    EXPECT_EQ(r.recorder().model().line(), HotKeyRecorderModel::Line(HotKeyRecorderModel::Prompt{}));
    // The desktop's shortcuts are read once for each opening, not once for each key press.
    EXPECT_EQ(r.systemReads, 1);

    // Applying while recording keeps it unregistered, even when switched off and on again.
    r.control->toggleHotKey();
    r.control->toggleHotKey();
    r.control->applyHotKey();
    for (const auto& call : r.fake->calls) EXPECT_EQ(call, "unregister");

    // Choosing to record again while open changes nothing.
    r.fake->calls.clear();
    // A second request must neither read the desktop's table again nor disturb the recording under
    // way.
    r.control->recordHotKey(&r.bar, BarEdge::right, "en");
    EXPECT_TRUE(r.fake->calls.empty());
    EXPECT_EQ(r.systemReads, 1);
}

TEST(HotKeyRecorder, FollowsItsRules) {
    using M = HotKeyRecorderModel;
    struct Case {
        const char* name;
        Press event;
        std::optional<M::Line> line;                // the line when the recorder stays open
        std::optional<HotKeyCombination> recorded;  // the stored combination when it finishes
        std::string message = {};                   // part of the message shown
    };
    // Shift alone is not enough. Ctrl, with or without Shift, is refused for letters and digits
    // but accepted for Space and function keys. Alt, Super or Ctrl+Alt is enough even for a
    // letter, unless the desktop holds the combination. Qt's MetaModifier is Super. What is
    // recorded is the layout's key code and not the evdev code: K arrives as 37 and is stored as
    // 40. Without a scan code the Qt key decides, so F13 still becomes 105.
    const Case cases[] = {
        {"a letter alone",
         press(Qt::Key_K, Qt::NoModifier, 37),
         M::NeedsModifier{},
         {},
         "Hold Ctrl, Alt or Super with the key."},
        {"a letter with Shift only", press(Qt::Key_K, Qt::ShiftModifier, 37), M::NeedsModifier{}, {}},
        {"Space alone", press(Qt::Key_Space, Qt::NoModifier, 57), M::NeedsModifier{}, {}},
        {"Ctrl with a letter",
         press(Qt::Key_Q, Qt::ControlModifier, 16),
         M::AppShortcut{{12, ctrl}},
         {},
         "Ctrl+Q belongs to applications"},
        {"Ctrl+Shift with a letter",
         press(Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, 16),
         M::AppShortcut{{12, ctrl | shift}},
         {},
         "Ctrl+Shift+Q"},
        {"Ctrl with a digit", press(Qt::Key_1, Qt::ControlModifier, 2), M::AppShortcut{{18, ctrl}}, {}},
        {"Ctrl with a letter, no scan code", press(Qt::Key_W, Qt::ControlModifier, 0), M::AppShortcut{{13, ctrl}}, {}},
        {"Ctrl with Space", press(Qt::Key_Space, Qt::ControlModifier, 57), {}, HotKeyCombination{49, ctrl}},
        {"Ctrl with F5", press(Qt::Key_F5, Qt::ControlModifier, 63), {}, HotKeyCombination{96, ctrl}},
        {"Ctrl with F13, no scan code", press(Qt::Key_F13, Qt::ControlModifier, 0), {}, HotKeyCombination{105, ctrl}},
        {"Alt with Space", press(Qt::Key_Space, Qt::AltModifier, 57), {}, HotKeyCombination{49, alt}},
        {"Super with a letter", press(Qt::Key_K, Qt::MetaModifier, 37), {}, HotKeyCombination{40, super}},
        {"Ctrl+Alt with a letter",
         press(Qt::Key_T, Qt::ControlModifier | Qt::AltModifier, 20),
         {},
         HotKeyCombination{17, ctrl | alt}},
        {"the shortcut in force records again",
         press(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier, 57),
         {},
         HotKeyCombination{49, ctrl | shift}},
        {"a desktop shortcut",
         press(Qt::Key_Space, Qt::MetaModifier, 57),
         M::System{{49, super}, "switch-input-source"},
         {},
         "Super+Space is already used for switching the input source"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh control and store for each row, so a combination recorded by one row cannot pass
        // for the result of the next.
        Recording r;
        r.system.entries["switch-input-source"] = {{49, super}};
        // An action without any keys must not conflict with anything.
        r.system.entries["switch-windows"] = {};
        r.open();
        // Drops the unregister call made by opening, so the list below holds only what the key
        // press causes.
        r.fake->calls.clear();
        EXPECT_TRUE(r.send(c.event)) << "the key press is used";
        // A refusal leaves the recorder open with a warning and changes neither the store nor the
        // registration; an accepted key closes it.
        if (c.line) {
            EXPECT_TRUE(r.recorder().isOpen());
            EXPECT_EQ(r.recorder().model().line(), *c.line);
            EXPECT_EQ(r.stored(), std::nullopt);
            EXPECT_EQ(r.fake->registered, std::nullopt) << "nothing registered while recording";
            const auto texts = r.recorder().panel().view().texts();
            EXPECT_TRUE(texts.warning);
            // The message is searched for the expected part, so wording around it may change. Rows
            // that give no part accept any message.
            EXPECT_NE(texts.message.toStdString().find(c.message), std::string::npos) << texts.message.toStdString();
        } else {
            EXPECT_FALSE(r.recorder().isOpen());
            EXPECT_FALSE(r.recorder().panel().isVisible());
            EXPECT_EQ(r.stored(), c.recorded);
            // Recording also switches the shortcut on, as storeHotKey() does.
            EXPECT_EQ(r.defaults->value("chat.hotkey"), json(true));
            // Registered once, when the recorder closed.
            EXPECT_EQ(r.fake->calls, std::vector<std::string>{"register " + title(*c.recorded)});
            EXPECT_EQ(r.fake->registered, c.recorded);
            EXPECT_EQ(r.control->hotKeyStatus(), 0);
        }
    }
}

// A combination that cannot be registered, because another program holds it or for any other
// reason, is recorded all the same; the registration reports the failure.
TEST(HotKeyRecorder, ACombinationThatCannotBeRegisteredIsStillRecorded) {
    for (const std::int32_t status : {HotKey::grabbedElsewhere, HotKey::noDisplay}) {
        SCOPED_TRACE(status);
        Recording r;
        // The refusal is keyed by title, and Super+J is what the key press below becomes: evdev
        // 36, stored as key code 38.
        r.fake->refuse["Super+J"] = status;
        r.open();
        r.fake->calls.clear();
        EXPECT_TRUE(r.send(press(Qt::Key_J, Qt::MetaModifier, 36)));
        EXPECT_FALSE(r.recorder().isOpen());
        // The combination is stored whatever the registration says, so the user's choice is kept
        // and the failure shows only in the status and the log.
        EXPECT_EQ(r.stored(), (HotKeyCombination{38, super}));
        EXPECT_EQ(r.defaults->value("chat.hotkey"), json(true));
        EXPECT_EQ(r.fake->calls, std::vector<std::string>{"register Super+J"});
        EXPECT_EQ(r.fake->registered, std::nullopt);
        EXPECT_EQ(r.control->hotKeyStatus(), status);
        EXPECT_EQ(r.logs,
                  std::vector<std::string>{"Pirok: the shortcut was not registered (" + std::to_string(status) + ")"});
    }
}

TEST(HotKeyRecorder, EscapeCancelsAndTheOldShortcutReturns) {
    // Escape has to cancel under modifiers too; it is never taken as the key of a new combination.
    for (const auto modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier),
                                 Qt::KeyboardModifiers(Qt::MetaModifier | Qt::ShiftModifier)}) {
        Recording r;
        r.open();
        // Brings up the warning line first, so that cancelling is tested after a refused key and
        // not only from the opening prompt.
        r.send(press(Qt::Key_K, Qt::NoModifier, 37));
        r.fake->calls.clear();
        EXPECT_TRUE(r.send(press(Qt::Key_Escape, modifiers, 1)));
        EXPECT_FALSE(r.recorder().isOpen());
        EXPECT_EQ(r.stored(), std::nullopt);
        // Closing applies the setting again, which brings back the combination that opening had
        // unregistered.
        EXPECT_EQ(r.fake->calls, std::vector<std::string>{"register Ctrl+Shift+Space"});
        EXPECT_EQ(r.control->hotKeyStatus(), 0);
    }
}

TEST(HotKeyRecorder, CancellingWhileOffLeavesItOffAndRecordingSwitchesItOn) {
    {
        Recording r;
        r.control->toggleHotKey();
        r.open();
        r.fake->calls.clear();
        r.send(press(Qt::Key_Escape, Qt::NoModifier, 1));
        // Closing applies the setting here as well, and for a shortcut that is off this means
        // unregistering once more.
        EXPECT_EQ(r.fake->calls, std::vector<std::string>{"unregister"});
        EXPECT_FALSE(r.control->isHotKeyOn());
    }
    {
        Recording r;
        r.control->toggleHotKey();
        r.open();
        // The shortcut was off when the recorder opened, so only the recording itself can have
        // switched it on.
        r.send(press(Qt::Key_K, Qt::MetaModifier, 37));
        EXPECT_TRUE(r.control->isHotKeyOn());
        EXPECT_EQ(r.fake->registered, (HotKeyCombination{40, super}));
    }
}

TEST(HotKeyRecorder, ModifierKeysOnTheirOwnChangeNothing) {
    Recording r;
    r.open();
    // Pressing Ctrl on the way to Ctrl+Space sends a key event of its own. It must neither finish
    // the recording nor replace the prompt with a warning.
    for (const auto& [key, modifiers, evdev] :
         std::vector<std::tuple<int, Qt::KeyboardModifiers, quint32>>{{Qt::Key_Control, Qt::ControlModifier, 29},
                                                                      {Qt::Key_Shift, Qt::ShiftModifier, 42},
                                                                      {Qt::Key_Meta, Qt::MetaModifier, 125},
                                                                      {Qt::Key_Alt, Qt::AltModifier, 56},
                                                                      {Qt::Key_CapsLock, Qt::NoModifier, 58}}) {
        r.send(press(key, modifiers, evdev));
        EXPECT_TRUE(r.recorder().isOpen());
        EXPECT_EQ(r.recorder().model().line(), HotKeyRecorderModel::Line(HotKeyRecorderModel::Prompt{}));
    }
}

TEST(HotKeyRecorder, TakesEveryKeyBeforeApplicationShortcuts) {
    Recording r;
    r.open();
    // Qt sends ShortcutOverride before it looks for a matching application shortcut. Accepting it
    // makes Qt deliver the key as an ordinary press, so Ctrl+Q reaches the recorder instead of
    // triggering an action.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier, 24, 0, 0);
    override.ignore();
    QApplication::sendEvent(&r.recorder().panel(), &override);
    EXPECT_TRUE(override.isAccepted());
}

TEST(HotKeyRecorder, AClickOutsideCancelsAndReopeningStartsAfresh) {
    Recording r;
    r.open();
    r.send(press(Qt::Key_K, Qt::NoModifier, 37));
    r.fake->calls.clear();
    // The position is in the panel's own coordinates, so the click lies above and to the left of
    // it.
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(-20, -20), QPointF(-20, -20), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&r.recorder().panel(), &click);
    EXPECT_FALSE(r.recorder().isOpen());
    EXPECT_FALSE(r.recorder().panel().isVisible());
    EXPECT_EQ(r.stored(), std::nullopt);
    EXPECT_EQ(r.fake->calls, std::vector<std::string>{"register Ctrl+Shift+Space"});

    // Added between the two openings, so it can be known only if the second opening reads the
    // table again.
    r.system.entries["switch-input-source"] = {{40, super}};
    r.open();
    EXPECT_EQ(r.systemReads, 2);
    // The warning left by the K pressed in the first opening must be gone.
    EXPECT_EQ(r.recorder().model().line(), HotKeyRecorderModel::Line(HotKeyRecorderModel::Prompt{}));
    r.send(press(Qt::Key_K, Qt::MetaModifier, 37));
    EXPECT_TRUE(r.recorder().isOpen()) << "the table read at the second opening counts";
}

TEST(HotKeyRecorder, AClosedRecorderIgnoresKeys) {
    Recording r;
    r.open();
    r.send(press(Qt::Key_Escape, Qt::NoModifier, 1));
    r.fake->calls.clear();
    // Super+K would be recorded if the recorder were open. It is handed over directly, because the
    // panel is already hidden.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_K, Qt::MetaModifier, 45, 0, 0);
    // The false result tells the caller that the key was not used.
    EXPECT_FALSE(r.recorder().handle(event));
    EXPECT_TRUE(r.fake->calls.empty());
    EXPECT_EQ(r.stored(), std::nullopt);
}

TEST(HotKeyRecorderPanel, SitsBesideTheBar) {
    const QSize panel(280, 150);
    // The visible area starts at 24, as below a panel at the top of the screen, so a limit at zero
    // would not pass.
    const QRect screen(0, 24, 1280, 776);
    // Left edge: 56 points right of the bar window's left side, 27 below its top.
    EXPECT_EQ(HotKeyRecorderPanel::placement(QRect(0, 300, 110, 200), BarEdge::left, panel, screen), QPoint(56, 327));
    // Right edge: its right side 56 points left of the bar window's right side.
    EXPECT_EQ(HotKeyRecorderPanel::placement(QRect(1170, 300, 110, 200), BarEdge::right, panel, screen),
              QPoint(1280 - 56 - 280, 327));
    // Near the top the panel never rises above the visible area.
    EXPECT_EQ(HotKeyRecorderPanel::placement(QRect(1170, -10, 110, 200), BarEdge::right, panel, screen).y(), 24);
    // A bar at -10 would put the panel at -10 + 27 = 17, which is raised to 24. A bar at 0 gives
    // 27, which is inside the area and stays.
    EXPECT_EQ(HotKeyRecorderPanel::placement(QRect(1170, 0, 110, 200), BarEdge::right, panel, screen).y(), 27);

    Recording r;
    r.open();
    const auto& shown = r.recorder().panel();
    EXPECT_EQ(shown.size(), panel);
    // The opened panel must follow the same rule, with the bar's real frame and its screen's
    // available area put in.
    EXPECT_EQ(shown.pos(), HotKeyRecorderPanel::placement(r.bar.frameGeometry(), BarEdge::right, panel,
                                                          r.bar.screen()->availableGeometry()));
}

TEST(HotKeyRecorderView, DrawsTheDarkCardWithTheMessage) {
    Recording r;
    r.open();
    auto& panel = r.recorder().panel();
    auto& view = panel.view();
    // Draws the view into an image, so its pixels can be read without a screen. The image is also
    // saved in the working directory for a look by eye.
    const auto shot = [&](const char* name) {
        QImage image(view.size(), QImage::Format_ARGB32);
        // A new QImage has undefined contents. Clearing it to transparent is what lets the alpha
        // check below tell that nothing was drawn there.
        image.fill(Qt::transparent);
        view.render(&image);
        image.save(QString::fromLatin1(name));
        return image;
    };
    auto countOrange = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Takes a range of oranges instead of one colour, because smoothed edges blend
                // with the dark card. A pixel of 255, 150, 0 counts; white text fails on blue.
                if (c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 80) ++n;
            }
        }
        return n;
    };
    const auto prompt = shot("hotkey-recorder-prompt.png");
    const QRect card = view.cardRect();
    EXPECT_EQ(card.width(), 264);
    // With 8 points free on each side, 8 + 264 + 8 fills the panel's width of 280.
    EXPECT_EQ(card.left(), 8);
    EXPECT_EQ(card.top(), 0);
    // Three points above the lower edge, in the middle, lies plain card background, away from the
    // texts.
    EXPECT_EQ(prompt.pixelColor(card.center().x(), card.bottom() - 3), QColor(31, 31, 31));
    EXPECT_EQ(prompt.pixelColor(2, 2).alpha(), 0) << "outside the card nothing is drawn";
    EXPECT_EQ(countOrange(prompt), 0);
    EXPECT_EQ(view.texts().prompt, "Press the new shortcut");
    EXPECT_EQ(view.texts().current, "Current shortcut: Ctrl+Shift+Space");

    r.send(press(Qt::Key_Q, Qt::ControlModifier, 16));
    const auto warning = shot("hotkey-recorder-appshortcut.png");
    // The prompt had no orange at all, so these pixels come from the warning. The low limit leaves
    // room for fonts that differ between machines.
    EXPECT_GT(countOrange(warning), 20);
    // The warning may make the card taller, but it must still fit the panel's height of 150.
    EXPECT_LE(view.cardRect().height(), 150);
    EXPECT_EQ(warning.pixelColor(card.center().x(), view.cardRect().bottom() - 3), QColor(31, 31, 31));
}

// ---- the desktop's shortcuts ----

TEST(SystemHotKeysReader, ReadsGnomeBindingsThroughGSettings) {
    testing::TempDir dir;
    const auto script = dir.write("bin/gsettings",
                                  "#!/bin/sh\n"
                                  "[ \"$1\" = list-recursively ] || exit 2\n"
                                  "case \"$2\" in\n"
                                  "org.gnome.desktop.wm.keybindings)\n"
                                  "  echo \"$2 activate-window-menu ['<Alt>space']\"\n"
                                  "  echo \"$2 switch-input-source ['<Super>space', 'XF86Keyboard']\" ;;\n"
                                  "org.gnome.shell.keybindings) echo \"$2 show-screenshot-ui ['Print']\" ;;\n"
                                  "*) echo 'No such schema' >&2; exit 1 ;;\n"
                                  "esac\n");
    // The file has to be made executable, or it could not be started as gsettings.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto layout = KeyboardLayout::current();
    QProcessEnvironment env;
    // The script's directory is the whole PATH, so an installed gsettings cannot answer in its
    // place.
    env.insert("PATH", QString::fromStdString((dir / "bin").string()));
    // The variable is a list separated by colons; GNOME as one of its entries is enough.
    env.insert("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");

    const auto table = readSystemHotKeys(env, layout);
    EXPECT_EQ(table.conflict({49, alt}), "activate-window-menu");
    EXPECT_EQ(table.conflict({49, super}), "switch-input-source");
    // Print is bound without a modifier, so its modifiers are 0. The table can hold such a binding
    // although the recorder asks for a modifier with other keys.
    EXPECT_EQ(table.conflict({256 + 99, 0}), "show-screenshot-ui");
    // Entries are counted by action: switch-input-source has two bindings but is one entry. The
    // schemas for which the script fails add nothing and do not spoil the rest.
    EXPECT_EQ(table.entries.size(), 3u);

    env.insert("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_TRUE(readSystemHotKeys(env, layout).entries.empty()) << "another desktop's list is not GNOME's";
    env.insert("XDG_CURRENT_DESKTOP", "GNOME");
    env.insert("PATH", "bin");
    EXPECT_TRUE(readSystemHotKeys(env, layout).entries.empty()) << "relative PATH pieces are not searched";
}

}  // namespace
}  // namespace pirok

namespace pirok {
namespace {

TEST(SystemHotKeysReader, ReadsTheRealGSettingsOfThisMachine) {
    if (::access("/usr/bin/gsettings", X_OK) != 0) GTEST_SKIP() << "no gsettings";
    testing::TempDir home;
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    // A temporary home keeps this user's own settings out of the result.
    env.insert("HOME", QString::fromStdString(home.path().string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("GSETTINGS_BACKEND", "memory");  // the schemas' defaults, not this user's choices
    env.insert("XDG_CURRENT_DESKTOP", "GNOME");
    // gsettings can be installed without GNOME's schemas, so the schema is asked for first and the
    // test is skipped, not failed, where it is missing.
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start("/usr/bin/gsettings", {"list-keys", "org.gnome.desktop.wm.keybindings"});
    if (!probe.waitForFinished(5000) || probe.exitCode() != 0) GTEST_SKIP() << "GNOME's key binding schema is missing";

    const auto table = readSystemHotKeys(env, KeyboardLayout::current());
    EXPECT_GT(table.entries.size(), 40u);
    // GNOME's defaults: the window menu on Alt+Space, closing a window on Alt+F4.
    EXPECT_EQ(table.conflict({49, alt}), "activate-window-menu");
    EXPECT_EQ(table.conflict({118, alt}), "close");
    // The default shortcut must be free on a plain GNOME desktop.
    EXPECT_EQ(table.conflict(HotKeyCombination::defaultCombination()), std::nullopt);
}

}  // namespace
}  // namespace pirok

namespace pirok {
namespace {

// A read that runs until the test lets it finish.
struct HeldRead {
    // Guards the four members below, which the test and the reading thread both use.
    std::mutex mutex;
    std::condition_variable released;
    // Good for one read: release() sets it and the read clears it when it finishes, so the next
    // read waits again.
    bool go = false;
    int runs = 0;
    std::string output;

    SystemHotKeysSource::Read read() {
        // The function holds this, so a HeldRead must outlive the source that uses it; the tests
        // declare it first for that reason.
        return [this](const std::atomic<bool>& stop) {
            // wait_for() gives up the mutex while it waits, so release() can get in.
            std::unique_lock lock(mutex);
            ++runs;
            // The stop flag is a plain flag, as gsettings' waits look at it: checked now and then.
            while (!released.wait_for(lock, std::chrono::milliseconds(10), [&] { return go || stop.load(); })) {
            }
            go = false;
            return output;
        };
    }
    void release(std::string text) {
        std::lock_guard lock(mutex);
        output = std::move(text);
        go = true;
        released.notify_all();
    }
};

TEST(SystemHotKeysSource, ReadsInTheBackgroundAndKeepsTheLastTable) {
    // Runs on the source's own thread until release(), so the states during a read can be checked
    // without racing it.
    HeldRead held;
    SystemHotKeysSource source(held.read());
    int updates = 0;
    QObject::connect(&source, &SystemHotKeysSource::updated, [&updates] { ++updates; });
    EXPECT_TRUE(source.latest().entries.empty());

    source.refresh();
    EXPECT_TRUE(source.isReading()) << "refresh returns while the read runs";
    // Asking again during a read starts no second one; the run count is still 1 further down.
    source.refresh();  // one read at a time
    EXPECT_EQ(testing::threadsNamed(SystemHotKeysSource::queueLabel), 1);
    // The text has the form of gsettings' own output, so its parsing into the table is covered as
    // well.
    held.release("org.gnome.desktop.wm.keybindings switch-input-source ['<Super>space']\n");
    // runUntil lets the event loop run while it waits, so the finished table can reach the source
    // and its signal the counter.
    ASSERT_TRUE(testing::runUntil([&] { return updates == 1; }));
    EXPECT_FALSE(source.isReading());
    EXPECT_EQ(source.latest().conflict({49, super}), "switch-input-source");
    EXPECT_EQ(held.runs, 1);
    // The read's thread ends once its table is in: none waits between reads.
    EXPECT_TRUE(testing::waitUntil([] { return testing::threadsNamed(SystemHotKeysSource::queueLabel) == 0; }));

    // The next read replaces the table only when it has finished, on a thread of its own.
    source.refresh();
    // The old table keeps answering while the second read is held.
    EXPECT_EQ(source.latest().conflict({49, super}), "switch-input-source");
    EXPECT_EQ(testing::threadsNamed(SystemHotKeysSource::queueLabel), 1);
    // An empty output is a valid result and empties the table; it does not leave the old one
    // standing.
    held.release("");
    ASSERT_TRUE(testing::runUntil([&] { return updates == 2; }));
    EXPECT_TRUE(source.latest().entries.empty());
    EXPECT_EQ(held.runs, 2);
    EXPECT_TRUE(testing::waitUntil([] { return testing::threadsNamed(SystemHotKeysSource::queueLabel) == 0; }));
}

TEST(SystemHotKeysSource, GoingAwayStopsARunningRead) {
    HeldRead held;
    auto source = std::make_unique<SystemHotKeysSource>(held.read());
    source->refresh();
    // Waits until the read is really running, so that destroying the source has something to stop.
    // The count is changed on the other thread and is therefore read under the lock.
    ASSERT_TRUE(testing::waitUntil([&] {
        std::lock_guard lock(held.mutex);
        return held.runs == 1;
    }));
    source.reset();  // returns once the read has seen the stop; its result is dropped
    // Lets events still in the queue run, so a result delivered after the source is gone would
    // show itself here.
    testing::drainEvents();
}

// A control reading the desktop's shortcuts from a fake gsettings for GNOME, which binds Super+J
// and, when `held`, answers only once the test lets it.
struct DesktopShortcuts {
    testing::TempDir dir;
    // The script loops until this file exists, so creating it is what lets gsettings answer.
    std::filesystem::path release = dir / "release";
    std::unique_ptr<Defaults> defaults = std::make_unique<Defaults>(
        QString::fromStdString((dir / "Pirok.conf").string()));
    std::unique_ptr<HotKeyControl> control;
    QWidget bar;

    // When not held, the file is there before the script first runs, so it answers straight away.
    explicit DesktopShortcuts(bool held) {
        if (!held) dir.write("release", "");
        const auto script = dir.write("bin/gsettings",
                                      "#!/bin/sh\n"
                                      "while [ ! -e '" +
                                          release.string() +
                                          "' ]; do sleep 0.02; done\n"
                                          "[ \"$2\" = org.gnome.desktop.wm.keybindings ] || exit 0\n"
                                          "echo \"$2 switch-to-workspace-last ['<Super>j']\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const QByteArray path = qgetenv("PATH");
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        // The script's directory comes first, so it is found before an installed gsettings. The
        // system directories stay because the script calls sleep.
        qputenv("PATH", QByteArray::fromStdString((dir / "bin").string()) + ":/usr/bin:/bin");
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        // No reader is passed, so the control sets up its own source from the process environment.
        // The changed variables are needed while it is built and are put back right after.
        control = std::make_unique<HotKeyControl>(defaults.get(), std::make_unique<FakeRegistration>());
        qputenv("PATH", path);
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        bar.setGeometry(1000, 200, 110, 300);
    }
    SystemHotKeysSource& source() { return *control->desktopHotKeys(); }
    HotKeyRecorder& open() {
        control->recordHotKey(&bar, BarEdge::right, "en");
        return *control->hotKeyRecorder();
    }
    // Super+J is refused as the desktop's own.
    static bool refusesSuperJ(HotKeyRecorder& recorder) {
        QKeyEvent superJ(QEvent::KeyPress, Qt::Key_J, Qt::MetaModifier, 36 + 8, 0, 0);
        // Three things together make a refusal: the key was used, the recorder stayed open, and
        // its line names the desktop's action. Had Super+J been recorded, the recorder would have
        // closed.
        return recorder.handle(superJ) && recorder.isOpen() &&
               recorder.model().line() ==
                   HotKeyRecorderModel::Line(HotKeyRecorderModel::System{{38, super}, "switch-to-workspace-last"});
    }
};

// The first read starts with the control, so the recorder's first opening knows the table.
TEST(HotKeyControl, ReadsTheDesktopsShortcutsBeforeTheRecorderFirstOpens) {
    DesktopShortcuts desktop(false);
    // The recorder has not been opened yet, so a filled table can come only from the read that the
    // control began itself.
    ASSERT_TRUE(testing::runUntil([&] { return !desktop.source().latest().entries.empty(); }, 30000));
    EXPECT_TRUE(DesktopShortcuts::refusesSuperJ(desktop.open()));
}

// Opening the recorder does not wait for gsettings: it opens at once with the last table, and
// the fresh one reaches it when gsettings is done.
TEST(HotKeyRecorder, OpensWithoutWaitingForTheDesktopsShortcuts) {
    DesktopShortcuts desktop(true);
    // Opened while the script still waits for its file; if opening waited for the read, the test
    // would hang here.
    auto& recorder = desktop.open();
    ASSERT_TRUE(recorder.isOpen());
    EXPECT_TRUE(desktop.source().isReading()) << "gsettings is still running";

    desktop.dir.write("release", "");
    ASSERT_TRUE(testing::runUntil([&] { return !desktop.source().isReading(); }, 30000));
    // The recorder has been open since before the read finished and is not reopened, so it must
    // see the new table while it is open.
    EXPECT_TRUE(DesktopShortcuts::refusesSuperJ(recorder));
}

}  // namespace
}  // namespace pirok
