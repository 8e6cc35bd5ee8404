#pragma once
// The whole bar as drawn inside its panel, in one painted widget, from the bottom up: the bar's
// shape with its shadow (BarShapeLayer), the detail card beside the open bar, the mascot at the
// top, the session column, and the usage block under the open list. Every layer is pinned to
// the top of the view and to its screen-edge side. It draws from the bar's state and the
// controller's models and repaints when one of them publishes or one of its animations moves.
//
// The card stands 8 points beyond the open bar, its top 16 points above the selected row's
// indicator (never above the view's top, never lower than 176); it comes and goes with the
// card's transition and moves with BarMotion::length when the selected slot changes. Its frame
// (none when it goes) and its go button's frame are reported in the view's coordinates.
//
// It tells what it covers (the shape and the card where it is drawn at that frame) so that a
// window without a compositor can be cut to it; told that its window is not blended, it draws
// the coming and going card without fading it. While the shape grows or shrinks, what lies on
// it (the mascot, the column, the usage block) is drawn only within the shape of that frame.
#include "app/widgets/Animator.h"
#include "app/bar/BarShapeLayer.h"
#include "app/detail/DetailCardView.h"
#include "app/bar/SessionColumnView.h"
#include "app/usage/UsageBlockView.h"
#include "app/mascot/MascotView.h"
#include "core/base/Geometry.h"

#include <QImage>
#include <QPointer>

#include <functional>
#include <optional>

namespace pirok {

class BarController;
class Scheduler;

// What the bar is drawn with; each left empty takes the application's own.
struct BarBodyOptions {
    const Catalog* catalog = nullptr;  // none: the application's
    std::string language;              // empty: the application's
    const BarFonts* fonts = nullptr;   // none: the application's
    MinuteTimeline::Clock now;         // none: the wall clock
};

class BarBody : public BarShapeLayer {
    Q_OBJECT
public:
    using Options = BarBodyOptions;

    BarBody(BarController& bar, MascotModel& mascot, Scheduler& scheduler, Animator& animator = Animator::shared(),
            Options options = {}, QWidget* parent = nullptr);
    ~BarBody() override;

    // The card's frame and its go button's frame in this view, or none.
    std::function<void(std::optional<Rect>)> onCardFrame;
    std::function<void(std::optional<Rect>)> onGoButtonFrame;

    // Whether a compositor blends the window (by default it does).
    void setTranslucent(bool translucent);
    bool isTranslucent() const { return translucent_; }

    MascotView& mascotView() { return mascot_; }
    SessionColumnView& column() { return column_; }
    UsageBlockView& usageBlock() { return usage_; }
    DetailCardView& card() { return card_; }
    // Whether the card is drawn (shown, or still on its way out).
    bool isCardVisible() const { return cardPresence_.isVisible(); }
    // The card's frame where it rests, while it is shown.
    const std::optional<Rect>& cardFrame() const { return reportedCard_; }
    // What the body covers now: the shape and the card where it is drawn at this moment.
    QRegion region() const;
    // The card's outline where it is drawn at this moment: on its way to a new slot, and in its
    // transition's look while it comes or goes.
    QPainterPath cardOutline() const;

    // Where the mascot's square stands, and the column's and the usage block's top-left corners.
    QPointF mascotOrigin() const;
    // What the mascot and the column may draw on, as they move.
    QRectF mascotRect() const;
    QRectF columnRect() const;
    QPointF columnOrigin() const;
    QPointF usageOrigin() const;

Q_SIGNALS:
    void regionChanged(const QRegion& region);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void syncColumn();
    void placeCard();
    void paintShadow(QPainter& painter, const QRegion& dirty);
    bool isLeft() const;
    QRect cardBounds() const;
    // The card's top-left corner where it is drawn now.
    QPointF cardTopLeft() const;

    QPointer<BarController> bar_;
    QPointer<DetailModelObject> detailObject_;
    MascotView mascot_;
    SessionColumnView column_;
    UsageBlockView usage_;
    DetailCardView card_;
    AnimatedPresence cardPresence_;
    Animated<double> cardTop_;
    AnimatedPresence usagePresence_;
    Animated<double> usageTop_;
    BarEdge shownEdge_;
    std::optional<int> placedSlot_;
    std::optional<Rect> reportedCard_;
    QSizeF drawnCardSize_;              // as last reported in the region
    std::optional<QRect> paintedCard_;  // where the card was last drawn, its shadow included
    bool translucent_ = true;
    // The shadow scaled to the device's pixels where it is drawn, and what it was made from.
    QImage shadowPixels_;
    qint64 shadowPixelsOf_ = 0;
    QRectF shadowPixelsAt_;
    QPointF shadowPixelsOrigin_;
    mutable QImage shadow_;  // the blurred shape, drawn for one size, edge and pixel ratio
    mutable QSizeF shadowSize_;
    mutable qreal shadowRatio_ = 0;
    mutable BarEdge shadowEdge_ = BarEdge::right;
};

}  // namespace pirok
