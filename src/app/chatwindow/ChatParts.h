#pragma once
// The small controls of the chat panel: the attachment chip, the folder and mode labels, the
// suggestion chip, the history row with its icon buttons, the quiet text button and the stop
// button. Each paints its whole look, follows the pointer with the hover pattern of the chat's
// controls and acts only through the closures it is given.
#include "app/chatwindow/ChatControls.h"
#include "core/base/Date.h"
#include "core/chat/ChatFolder.h"
#include "core/chatwindow/ChatModelState.h"
#include "core/model/PermissionMode.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace pirok {

class TextView;
class HStack;

// A button of one symbol on a circle of 18 (the hit area); the look switches without motion.
class IconButton : public HoverControl {
    Q_OBJECT
public:
    IconButton(std::string_view symbol, const QString& help, std::optional<QColor> tint, QWidget* parent = nullptr);
    void setLook(std::string_view symbol, const QString& help, std::optional<QColor> tint);
    const QString& symbol() const { return symbol_; }
    QColor symbolColour() const;
    // How much of the button shows, while it comes and goes with its row's hover.
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }

protected:
    int measure(int) const override { return 18; }
    int idealWidth() const override { return 18; }
    bool hits(const QPointF& point) const override;
    QPainterPath outline(double inset) const override;
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    std::optional<QColor> tint_;
    double opacity_ = 1;
};

// A flat text button with an optional leading symbol.
class QuietButton : public HoverControl {
    Q_OBJECT
public:
    QuietButton(const QString& title, std::optional<std::string_view> symbol, QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    int firstBaseline(int width) const override;

protected:
    int measure(int) const override;
    int idealWidth() const override;
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    QString symbol_;
};

// The round stop button shown while a turn runs.
// Once the turn is stopping it is drawn faint and no longer follows the pointer.
class StopButton : public HoverControl {
    Q_OBJECT
public:
    explicit StopButton(QWidget* parent = nullptr);
    bool isStopping() const { return stopping_; }
    void setStopping(bool stopping);

protected:
    int measure(int) const override { return 18; }
    int idealWidth() const override { return 18; }
    bool hits(const QPointF& point) const override;
    QPainterPath outline(double inset) const override;
    void paintEvent(QPaintEvent*) override;

private:
    bool stopping_ = false;
};

// One attachment: its kind tag, its name cut in the middle, and a remove button.
class FileChip : public ChatBox {
    Q_OBJECT
public:
    FileChip(const ChatFolder::Item& item, std::function<void()> remove, Animator& animator = Animator::shared(),
             QWidget* parent = nullptr);
    const ChatFolder::Item& item() const { return item_; }
    // The badge's text, or the symbol shown instead.
    const QString& tag() const { return tag_; }
    bool tagIsSymbol() const { return tagIsSymbol_; }
    QColor tagColour() const;
    TextView* name() const { return name_; }
    HoverControl* removeButton() const { return remove_; }

protected:
    int measure(int) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent*) override;

private:
    int tagWidth() const;

    ChatFolder::Item item_;
    QString tag_;
    bool tagIsSymbol_ = false;
    TextView* name_;
    HoverControl* remove_;
};

// The working folder at the footer's corner.
class FolderLabel : public HoverControl {
    Q_OBJECT
public:
    FolderLabel(QWidget* parent = nullptr);
    void set(const std::optional<std::string>& folder, bool locked);
    const QString& name() const { return name_; }
    int firstBaseline(int width) const override;

protected:
    int measure(int) const override;
    int idealWidth() const override;
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
};

// The permission mode at the footer's corner, lower-cased, with an up-down chevron.
class ModeLabel : public HoverControl {
    Q_OBJECT
public:
    ModeLabel(QWidget* parent = nullptr);
    void set(PermissionMode mode);
    const QString& title() const { return title_; }
    // The text drawn: the title lower-cased by the language's rules.
    const QString& shownText() const { return shown_; }
    int firstBaseline(int width) const override;

protected:
    int measure(int) const override;
    int idealWidth() const override;
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    QString shown_;
};

// A suggested prompt in a capsule.
class SuggestionChip : public HoverControl {
    Q_OBJECT
public:
    explicit SuggestionChip(const QString& title, Animator& animator = Animator::shared(), QWidget* parent = nullptr);
    const QString& title() const { return title_; }

protected:
    int measure(int) const override;
    int idealWidth() const override;
    QPainterPath outline(double inset) const override;
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
};

// One chat of the history: title, place and age; pin and remove buttons on hover, and while the
// keyboard focus is on the row or its buttons; a click opens it.
class HistoryRow : public HoverControl {
    Q_OBJECT
public:
    static constexpr int rowHeight = 34;

    HistoryRow(const ChatModelState::HistoryItem& item, Date now, Animator& animator = Animator::shared(),
               QWidget* parent = nullptr);
    void set(const ChatModelState::HistoryItem& item, Date now);
    const ChatModelState::HistoryItem& item() const { return item_; }
    TextView* title() const { return title_; }
    TextView* line() const { return line_; }
    IconButton* pinButton() const { return pin_; }
    IconButton* removeButton() const { return remove_; }
    // The place of a row: its folder's last component, else the workspace text.
    static QString place(const std::optional<std::string>& folder);

    std::function<void()> pin;
    std::function<void()> remove;

protected:
    int measure(int) const override { return rowHeight; }
    int idealWidth() const override;
    void arrange() override;
    QPainterPath outline(double inset) const override;
    void paintEvent(QPaintEvent*) override;
    void hoverChanged() override;
    void hoverMoved() override;

private:
    void updateLook();

    ChatModelState::HistoryItem item_;
    TextView* title_;
    TextView* line_;
    IconButton* pin_;
    IconButton* remove_;
};

namespace chatText {
// The path's last component, as the chat shows names.
QString lastComponent(const std::string& path);
// Upper and lower case by the rules of the user's language.
QString upper(const QString& text);
QString lower(const QString& text);
}  // namespace chatText

}  // namespace pirok
