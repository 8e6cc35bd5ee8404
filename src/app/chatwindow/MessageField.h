#pragma once
// The chat's message field: a QLineEdit that paints its own fill and its placeholder. QLineEdit
// measures, elides and lays out its placeholder afresh at every paint, and the caret's blink
// paints twice a second, so an empty field cost more than the blink itself. The field draws the
// placeholder where QLineEdit would, from a picture made once for each text, font, colour and
// size, and leaves the text and the caret to QLineEdit, which draws them over it. The fill is
// opaque, so a blink repaints the caret's rectangle of the field alone.
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QString>

namespace pirok {

class MessageField : public QLineEdit {
    Q_OBJECT
public:
    explicit MessageField(QWidget* parent = nullptr);

    // Fills the whole field; without one the field paints no ground.
    void setFill(const QColor& fill);
    QColor fill() const { return fill_; }
    // Shown while the field is empty, in the palette's PlaceholderText colour.
    void setHint(const QString& hint);
    QString hint() const { return hint_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    // Whether QLineEdit would show its placeholder: the field is empty, nothing is being composed,
    // and the hint is not centred in a focused field.
    bool showsHint() const;
    // The rectangle QLineEdit draws its placeholder in.
    QRect hintRect() const;

    QColor fill_;
    QString hint_;
    QImage picture_;  // the fill and the hint over the whole field; made again when null or of another size
    bool shownEmpty_ = true;
    bool composing_ = false;
};

}  // namespace pirok
