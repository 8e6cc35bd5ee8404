#pragma once
// The content of the machines window: the empty state while no machine is configured, else the
// sidebar (the machines with their status, and the add field), a divider and the detail of the
// selected machine (header, automatic or manual setup, removal with a confirmation). The views
// read the model and redraw only on its change signals; they hold no state of their own beyond
// the add field's focus. Parts carry object names for tests and screenshots ("addField",
// "addButton", "problem", "machineList", "detail", "confirmBox", "busyLine", "outcomeLine",
// "snippet.<block id>", "copy.<block id>", "job.<n>", "mode.automatic", "mode.manual",
// "remove", "remove.cancel", "remove.do", "environment").
#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

namespace pirok {

class RemoteMachinesModel;

// The text styles and fixed colours of the machines window.
namespace RemoteStyle {
inline constexpr int title2 = 17;
inline constexpr int headline = 13;
inline constexpr int body = 13;
inline constexpr int callout = 12;
inline constexpr int caption = 10;
inline constexpr int caption2 = 10;
inline constexpr int snippet = 11;
inline constexpr int sidebarWidth = 220;
inline constexpr int snippetCapHeight = 150;
inline const QColor orange{255, 149, 0};
inline const QColor green{52, 199, 89};
inline const QColor red{255, 59, 48};
// The detail pane: its margin and the space between its sections (header, setup, removal).
inline constexpr int detailMargin = 20;
inline constexpr int sectionSpacing = 18;
// Between the header's lines, and between the status dot and its words.
inline constexpr int headerSpacing = 6;
inline constexpr int statusDot = 7;
// Between the setup's line of modes and its pane; within the automatic pane, and its job grid.
inline constexpr int setupSpacing = 12;
inline constexpr int jobSpacing = 8;
// The busy line's progress bar and the space beside it; the outcome's lines.
inline constexpr int progressWidth = 60;
inline constexpr int progressHeight = 8;
inline constexpr int busySpacing = 8;
inline constexpr int outcomeSpacing = 4;
// The manual pane: between its blocks, within one, and between a caption and its copy button.
inline constexpr int manualSpacing = 14;
inline constexpr int snippetSpacing = 6;
inline constexpr int captionGap = 12;
// The removal's confirmation box: orange at these opacities, rounded, padded.
inline constexpr double confirmFill = 0.1;
inline constexpr double confirmEdge = 0.35;
inline constexpr double confirmCorner = 8;
inline constexpr int confirmPadding = 12;
inline constexpr int confirmSpacing = 10;
// The window's least size.
inline constexpr int minimumWidth = 600;
inline constexpr int minimumHeight = 420;
// The add field: the line edit and its button over the problem line.
inline constexpr int addSpacing = 6;         // between the line and the problem
inline constexpr int addButtonGap = 8;       // between the line edit and the button
inline constexpr int addButtonPadding = 12;  // on either side of the button's title
// The empty state: a centred column, padded, at most `emptyWidth` wide with its padding.
inline constexpr int emptyMargin = 32;
inline constexpr int emptyWidth = 440;
inline constexpr int emptySpacing = 14;
inline constexpr int emptyFieldGap = 6;  // more before the add field
inline constexpr int emptyFieldMinWidth = 300;
inline constexpr int emptyFieldMaxWidth = 360;
// The sidebar: a row's name over its status, and the add field under the list.
inline constexpr int rowPadding = 3;  // above and below a row
inline constexpr int rowGap = 2;      // between the name and the status
inline constexpr int rowInset = 8;    // at either side of a row
inline constexpr int rowStatusLines = 2;
inline constexpr int rowFallbackWidth = 200;  // the status's width while the list has none yet
inline constexpr int sidebarPadding = 12;
inline constexpr int sidebarSpacing = 8;
// The header's name and target, on a common baseline; the target is cut first, down to a
// `targetShare`th of the line.
inline constexpr int namesGap = 8;
inline constexpr int targetShare = 3;
// A snippet: monospaced in a box with a faint rounded border; `snippetBottom` more below its
// lines keeps the last one clear of the box's edge.
inline constexpr int snippetMargin = 8;
inline constexpr int snippetBottom = 4;
inline constexpr int snippetCorner = 6;
inline constexpr double snippetEdge = 0.25;  // the secondary text colour at this opacity
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont monospace(int pixelSize);
// The palette's secondary text colour.
QColor secondary(const QWidget& widget);
// Text on a background of its own colour (the orange of trouble on a list's selection) reads at
// least at this contrast ratio.
inline constexpr double readableContrast = 4.5;
// `color` taken toward black or white, whichever `background` sets off better, just far enough
// to read at readableContrast on it.
QColor readableOn(const QColor& color, const QColor& background);
}  // namespace RemoteStyle

// A line edit that knows whether an input method is composing in it, and that shows its
// placeholder whole: at the field's own size when it fits, else smaller, down to
// `smallestPlaceholder` pixels (cut at its end only past that).
class ComposingLineEdit : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int smallestPlaceholder = 9;

    using QLineEdit::QLineEdit;
    bool hasPreedit() const { return preedit_; }

    void setFittedPlaceholder(const QString& text);
    const QString& fittedPlaceholder() const { return placeholder_; }
    // The font the placeholder is drawn in at the field's present width.
    QFont placeholderFont() const;
    // Where the placeholder goes: the line of the text.
    QRect placeholderRect() const;

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool preedit_ = false;
    QString placeholder_;
};

// A snippet to copy: 11 px monospace on the palette's Base colour, no wrapping, scrolling
// sideways; its whole height up to 400 characters, else at most 150 high and scrolling.
class SnippetBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SnippetBox(const QString& text, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    bool full_ = true;
};

class RemoteMachinesView : public QWidget {
    Q_OBJECT
public:
    explicit RemoteMachinesView(RemoteMachinesModel& model, QWidget* parent = nullptr);

    // Whether the empty state is shown.
    bool showsEmptyState() const;

private:
    void update();
    void showDetail();

    RemoteMachinesModel& model_;
    class EmptyState* empty_ = nullptr;
    QWidget* panes_ = nullptr;
    class Sidebar* sidebar_ = nullptr;
    QWidget* detailArea_ = nullptr;
    QWidget* detail_ = nullptr;
};

}  // namespace pirok
