#pragma once
// The shortcut recorder: a small dark panel beside the bar that shows the shortcut in force and
// takes the next key press as the new one.
//
// A press with Ctrl, Alt or Super becomes the new shortcut, except Ctrl alone with an ordinary
// key (what applications use for their menu commands) and a combination the desktop uses for
// itself. Escape, or a click outside the panel, cancels. A recorded combination that then cannot
// be registered (another program holds it) is kept all the same; the failure shows in the menu.
// The panel is a popup: it holds the keyboard while open, so every key reaches it.
//
// HotKeyRecorderModel holds what the panel shows, HotKeyRecorderView paints it,
// HotKeyRecorderPanel is the window, HotKeyRecorder runs the three.
#include "core/bar/BarEdge.h"
#include "core/shell/HotKeyCombination.h"
#include "core/shell/SystemHotKeys.h"

#include <QObject>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class QKeyEvent;

namespace pirok {

class HotKeyRecorderModel : public QObject {
    Q_OBJECT
public:
    // Refused: Ctrl alone with an ordinary key.
    struct AppShortcut {
        HotKeyCombination candidate;
        bool operator==(const AppShortcut&) const = default;
    };
    // Refused: the desktop's shortcut of that name takes it.
    struct System {
        HotKeyCombination candidate;
        std::string name;
        bool operator==(const System&) const = default;
    };
    // Waiting for a key.
    struct Prompt {
        bool operator==(const Prompt&) const = default;
    };
    // The last key came without Ctrl, Alt or Super.
    struct NeedsModifier {
        bool operator==(const NeedsModifier&) const = default;
    };
    using Line = std::variant<AppShortcut, System, Prompt, NeedsModifier>;

    const Line& line() const { return line_; }
    void setLine(Line line);
    // The title of the shortcut in force when the recorder opened.
    const std::string& current() const { return current_; }
    void setCurrent(std::string current);
    // The language of the texts.
    std::string language = "en";

Q_SIGNALS:
    void lineChanged();
    void currentChanged();

private:
    Line line_ = Prompt{};
    std::string current_;
};

class HotKeyRecorderView : public QWidget {
public:
    using Title = std::function<std::string(const HotKeyCombination&)>;
    HotKeyRecorderView(const HotKeyRecorderModel& model, Title title, QWidget* parent = nullptr);

    // The three lines as shown, and whether the message is a warning (orange).
    struct Texts {
        QString prompt;
        QString current;
        QString message;
        bool warning = false;
    };
    Texts texts() const;
    // The drawn card inside the 280 × 150 frame.
    QRect cardRect() const;

    static constexpr int frameWidth = 280;
    static constexpr int frameHeight = 150;
    static constexpr int cardWidth = 264;
    static constexpr int inset = 14;
    static constexpr int spacing = 6;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const HotKeyRecorderModel& model_;
    Title title_;
};

class HotKeyRecorderPanel : public QWidget {
public:
    HotKeyRecorderPanel(const HotKeyRecorderModel& model, HotKeyRecorderView::Title title);

    // Run when the panel goes away while the recorder has not finished (a click elsewhere).
    std::function<void()> onResign;
    // Offered every key press; true when it was used.
    std::function<bool(const QKeyEvent&)> onKey;
    // Told where (on the screen) a press outside the panel was, after it closed the panel.
    std::function<void(const QPoint&)> onClickOutside;

    // Places the panel beside the bar window and shows it with the keyboard.
    void present(const QWidget* bar, BarEdge edge);
    // Where the panel goes: beside the bar (56 points in from the bar window's left side on the
    // left edge, from its right side on any other), 27 points below the bar window's top, never
    // above the visible area.
    static QPoint placement(const QRect& bar, BarEdge edge, const QSize& panel, const QRect& visible);

    HotKeyRecorderView& view() { return *view_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void updateMask();
    HotKeyRecorderView* view_;
};

class HotKeyRecorder {
public:
    // The title function names combinations; by default in the keyboard's current layout.
    explicit HotKeyRecorder(std::function<SystemHotKeys()> systemHotKeys, HotKeyRecorderView::Title title = {});
    ~HotKeyRecorder();
    HotKeyRecorder(const HotKeyRecorder&) = delete;
    HotKeyRecorder& operator=(const HotKeyRecorder&) = delete;

    // The recorded combination, or none when the recording was cancelled.
    std::function<void(std::optional<HotKeyCombination>)> onFinish;
    // After a press outside the panel cancelled the recording: where it was on the screen, so
    // that what it was aimed at (the tray's icon) can still answer it.
    std::function<void(const QPoint&)> onClickOutside;

    // Reads the desktop's shortcuts again, shows the current shortcut and the prompt, and
    // opens the panel beside the bar window.
    void show(const HotKeyCombination& current, const QWidget* bar, BarEdge edge, const std::string& language);
    // A fresher table of the system's shortcuts while the recorder is open (read meanwhile).
    void setSystemHotKeys(SystemHotKeys system) { system_ = std::move(system); }
    // A key press, by the rules; true when the recorder used it.
    bool handle(const QKeyEvent& event);
    // From show() until the recording finishes.
    bool isOpen() const { return open_; }

    HotKeyRecorderModel& model() { return model_; }
    HotKeyRecorderPanel& panel() { return *panel_; }

    // The key code and modifier bits of a key event; none for keys without a code, and for
    // modifier and lock keys pressed on their own.
    static std::optional<std::uint16_t> keyCode(const QKeyEvent& event);
    static std::uint64_t modifiers(const QKeyEvent& event);

private:
    void finish(std::optional<HotKeyCombination> result);

    HotKeyRecorderModel model_;
    std::function<SystemHotKeys()> systemHotKeys_;
    HotKeyRecorderView::Title title_;
    SystemHotKeys system_;
    std::unique_ptr<HotKeyRecorderPanel> panel_;
    bool open_ = false;
};

}  // namespace pirok
