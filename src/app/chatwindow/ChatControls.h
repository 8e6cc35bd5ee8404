#pragma once
// The small controls of the chat window share one pattern: a plain button whose look is all its
// own painting, with a hover flag (false at first) that the pointer sets and clears, and a look
// that moves between a rest colour and a hover colour with an ease-out of 0.1 seconds. A click
// inside the control's hit area runs its action.
#include "app/widgets/Animator.h"
#include "app/widgets/ChatBox.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>

#include <functional>
#include <string_view>

namespace pirok {

class HoverControl : public ChatBox {
    Q_OBJECT
public:
    explicit HoverControl(QWidget* parent = nullptr, Animator& animator = Animator::shared());

    bool isHovered() const { return hovered_; }
    // 0 at rest, 1 hovered, in between while the look moves.
    double hover() const { return hover_.value(); }
    // What the pointer's entering and leaving do; tests call it directly.
    void setHovered(bool hovered);
    // Takes the look the pointer gives where it is now: for a control that moved under a pointer
    // that did not (no entering or leaving is told then).
    void followPointer();
    // Runs the action, as a click does.
    void click();

    std::function<void()> action;

    // The keyboard focus is on the control or on a control inside it (a history row's buttons).
    bool holdsFocus() const;
    // The pointer is over it, or it holds the focus and shows its hover look for that.
    bool isLit() const;

protected:
    // A control whose hover look shows what the keyboard must reach (its buttons) takes that
    // look while it holds the focus too.
    void setLitByFocus(bool lit);
    // The shape the focus ring follows, `inset` inside the control's edge: its rectangle with
    // small round corners unless a control says so.
    virtual QPainterPath outline(double inset) const;
    // The part of the control that takes clicks; the whole rectangle unless a control says so.
    virtual bool hits(const QPointF& point) const { return rect().contains(point.toPoint()); }
    virtual void hoverChanged() {}
    // Each frame of the look's move between rest and hover.
    virtual void hoverMoved() {}

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The look moves toward lit or rest; the controls around it whose focus look follows too.
    void relight();
    void focusMoved();

    bool hovered_ = false;
    bool litByFocus_ = false;
    bool lit_ = false;
    bool pressed_ = false;
    Animated<double> hover_;
};

// One of the chat window's symbols beside text of a size: a square of that size whose first
// baseline sits where the text's would.
class GlyphView : public ChatBox {
    Q_OBJECT
public:
    GlyphView(std::string_view name, double points, QFont::Weight weight, const QColor& colour,
              QWidget* parent = nullptr);
    void setColour(const QColor& colour);
    void setName(std::string_view name);
    const QString& name() const { return name_; }
    const QColor& colour() const { return colour_; }
    int firstBaseline(int width) const override;

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    double points_;
    QFont::Weight weight_;
    QColor colour_;
};

}  // namespace pirok
