#pragma once
// The detail card beside the open bar: the selected session's mark, name, machine and agent; its
// phase in words beside a dot of the phase's colour (faded while its machine is dimmed); what it
// does or last said; how long it has been in its phase, its tool count and its host; and the go
// button. It draws the published detail and nothing else, lays itself out when the model
// publishes and when a new minute begins (the footer's elapsed time), and reports the padded
// button's frame in the placing view's coordinates whenever it changes (none when the button
// goes). The bar places it (setOrigin) and paints it among its layers; the card's button has no
// action of its own: the bar treats a click in the reported frame as go-to-session.
//
// When the selection moves to another session while the card is on screen, the card stays one
// box: its height goes from the old card's to the new one's (BarMotion::length), drawn with its
// rounded corners and shadow at every height between, while inside it the content it showed
// fades out as the new one fades in (BarMotion::cardContent), both cut to the box. With
// animations off the new card stands there at once. Changes of the same session's content are
// drawn at once.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include "app/widgets/Animator.h"
#include "app/detail/DetailModelObject.h"
#include "app/widgets/MinuteTimeline.h"
#include "core/detail/DetailCard.h"
#include "core/shell/Catalog.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace pirok {

// The QFont of a card font: the bar's text face (its monospaced sibling for a subject), digits
// of equal width where the font asks for them.
const QFont& cardFont(const CardFont& font);

// What the card is drawn with; each left empty takes the application's own.
struct DetailCardOptions {
    const Catalog* catalog = nullptr;  // none: the application's
    std::string language;              // empty: the application's
    std::string home;                  // empty: the user's home folder
    MinuteTimeline::Clock now;         // none: the wall clock
    Animator* animator = nullptr;      // none: the application's
};

class DetailCardView : public QObject {
    Q_OBJECT
public:
    using Options = DetailCardOptions;

    // Where everything stands, in the card's own coordinates (origin at its top-left corner).
    struct Layout {
        QSizeF size;               // 260 wide, the content's height up to 200; empty without detail
        double contentHeight = 0;  // before the cap
        DetailCard::Header header;
        QRectF mark;
        QRectF label;
        QString labelText;
        QRectF machine;
        QString machineText;
        QRectF separator;
        QRectF kind;
        QString kindText;
        QRectF dot;
        QRectF title;
        QString titleText;
        QColor phaseColour;
        double statusOpacity = 1;
        CardBody body;
        std::vector<std::pair<QRectF, QString>> replyLines;  // at most four, the last cut with "…"
        QRectF toolName;
        QString toolNameText;
        QRectF subjectBox;  // empty without a subject
        QRectF subject;
        QString subjectText;
        QRectF footer;  // empty without a footer
        QString footerText;
        std::optional<QRectF> button;  // the padded button: 2 points above, 28 high
        QRectF buttonFace;             // the drawn button
        QString buttonText;
        bool buttonEnabled = false;
    };

    explicit DetailCardView(DetailModelObject& model, Options options = {}, QObject* parent = nullptr);

    // Receives the padded button's frame in the placing view's coordinates, or none while the
    // card has no button or is not shown.
    std::function<void(std::optional<QRectF>)> onButtonFrame;

    // Whether the bar shows the card (while open with a row selected). The footer's minute runs
    // only while the card is shown with a detail.
    void setShown(bool shown);
    bool isShown() const { return shown_; }

    // Where the card's top-left corner stands in the view that places it.
    void setOrigin(QPointF origin);
    QPointF origin() const { return origin_; }
    QRectF frame() const { return {origin_, layout_.size}; }
    // The box as drawn now: on a selection change, on its way from the old card's height to the
    // new one's; otherwise the card's size.
    QSizeF drawnSize() const;
    std::optional<QRectF> buttonFrame() const;
    // Whether a detail is there to draw.
    bool hasContent() const { return !layout_.size.isEmpty(); }

    const Layout& layout() const { return layout_; }
    // The footer's minute.
    MinuteTimeline& timeline() { return timeline_; }

    // The old content is still fading out.
    bool isCrossfading() const { return !previous_.isNull(); }
    // The box is on its way to the new card's height.
    bool isResizing() const { return box_.isMoving(); }
    // How far the new content has come in: 0 as the crossfade begins, 1 once it is over.
    double crossfade() const { return fade_.value(); }

    // Paints the card with its shadow at its origin, or at `topLeft`. At rest the card is drawn
    // once per layout (and device pixel ratio) into a picture of its own, which every frame then
    // shows, over its shadow and ground drawn once per size; while it changes to another
    // session's, each frame draws the box at its height and lays the content over it.
    void paint(QPainter& painter) const { paint(painter, origin_); }
    void paint(QPainter& painter, QPointF topLeft) const;
    // Draws the card afresh, without the picture.
    void draw(QPainter& painter, QPointF topLeft) const;

    // How far the shadow reaches beyond the card on each side.
    static double shadowMargin();

Q_SIGNALS:
    // The card looks different: repaint.
    void changed();

private:
    void relayout();
    // Where everything of the detail stands.
    Layout laidOut(const SessionDetail& detail) const;
    void reportButton();
    void beginCrossfade();
    const QImage& picture(double ratio) const;
    // The content alone, over nothing, and the old content's blend with it.
    const QImage& contentPicture(double ratio) const;
    QImage composedContent(double ratio) const;
    void paintChanging(QPainter& painter, QPointF topLeft, double ratio) const;
    // The card's shadow and ground for a box of `size`; its content and edge, over them.
    static void drawUnder(QPainter& painter, QPointF topLeft, QSizeF size);
    void drawOver(QPainter& painter, QPointF topLeft) const;
    const Catalog& catalog() const;
    const std::string& language() const;

    QPointer<DetailModelObject> model_;
    Options options_;
    MinuteTimeline timeline_;
    Animated<double> fade_;
    Animated<double> box_;  // the box's height
    QPointF origin_;
    Layout layout_;
    std::optional<QRectF> reported_;
    bool shown_ = true;
    mutable QImage picture_;  // the card and its shadow, drawn for the layout of the moment
    mutable bool pictureValid_ = false;
    mutable QImage ground_;   // the shadow and the ground alone, for the picture's size and ratio
    mutable QImage content_;  // the content alone, for a selection change
    mutable bool contentValid_ = false;
    std::optional<std::string> entity_;  // whose detail the layout shows
    // Whose content was last painted while the card was shown: only content that reached the
    // screen fades out when the selection moves on.
    mutable std::optional<std::string> paintedEntity_;
    mutable double paintedRatio_ = 1;
    QImage previous_;  // the old content, fading out; none outside a crossfade
};

}  // namespace pirok
