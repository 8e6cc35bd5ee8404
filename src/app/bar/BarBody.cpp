#include "app/bar/BarBody.h"

#include "app/bar/BarController.h"
#include "app/base/L10n.h"
#include "app/bar/BarPalette.h"
#include "app/widgets/Blur.h"
#include "app/widgets/DrawingStyle.h"
#include "app/widgets/QtGeometry.h"
#include "core/bar/BarGeometry.h"
#include "core/bar/BarMotion.h"
#include "core/bar/BarRegions.h"

#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

// The shadow is blurred at a quarter of the drawn size and scaled up: a soft edge loses
// nothing, and a frame of a moving bar blurs a few thousand pixels only.
constexpr double shadowScale = 0.25;

}  // namespace

BarBody::BarBody(BarController& bar, MascotModel& mascot, Scheduler& scheduler, Animator& animator, Options options,
                 QWidget* parent)
    : BarShapeLayer(bar.stateModel(), animator, parent),
      bar_(&bar),
      detailObject_(&bar.detail()),
      mascot_(mascot, scheduler, animator, BarGeometry::mascotSize),
      column_(options.catalog ? *options.catalog : L10n::catalog(),
              options.language.empty() ? L10n::language() : options.language,
              options.fonts ? *options.fonts : BarFonts::shared(), animator,
              options.now ? options.now : MinuteTimeline::systemNow),
      usage_(options.catalog ? *options.catalog : L10n::catalog(),
             options.language.empty() ? L10n::language() : options.language,
             options.fonts ? *options.fonts : BarFonts::shared(),
             options.now ? options.now : MinuteTimeline::systemNow),
      card_(bar.detail(), DetailCardOptions{options.catalog, options.language, {}, options.now, &animator}),
      cardPresence_(BarMotion::cardTransition(bar.state().edge()), false, animator),
      cardTop_(0, animator, pointResolution),
      usagePresence_(Transition::fade(), false, animator),
      usageTop_(bar.state().usageTop(), animator, pointResolution),
      shownEdge_(bar.state().edge()) {
    auto repaint = [this] { update(); };
    connect(&bar.stateModel(), &BarStateModel::changed, this, &BarBody::sync);
    connect(&bar, &BarController::rowsChanged, this, &BarBody::sync);
    // A beat replays the indicators' gestures, which draw their own part of the window.
    connect(&bar, &BarController::beatChanged, this, &BarBody::syncColumn);
    connect(&bar, &BarController::scrollChanged, this, &BarBody::sync);
    connect(&bar, &BarController::usageChanged, this, [this] {
        if (bar_) usage_.setLines(bar_->usage().lines());
        sync();
    });
    // The mascot and the column move on their own (a clip, a spinning indicator): only their
    // part of the window is drawn again then.
    connect(&mascot_, &MascotView::changed, this, [this] {
        if (const auto part = mascot_.changedPart()) {
            update(part->translated(mascotOrigin()).toAlignedRect());
        } else {
            update(mascotRect().toAlignedRect());
        }
    });
    connect(&column_, &SessionColumnView::changed, this, [this] { update(columnRect().toAlignedRect()); });
    connect(&column_, &SessionColumnView::changedIn, this,
            [this](const QRectF& rect) { update(rect.translated(columnOrigin()).toAlignedRect()); });
    connect(&usage_, &UsageBlockView::changed, this, repaint);
    connect(&card_, &DetailCardView::changed, this, [this] {
        placeCard();
        // The card at rest beside the bar changed within itself (its content, its box's height):
        // only its part of the window is drawn again, where it was and where it is.
        const bool resting = cardPresence_.isPresent() && cardPresence_.look() == TransitionLook::present &&
                             !cardTop_.isMoving();
        if (resting && paintedCard_) {
            update(*paintedCard_ | cardBounds());
        } else {
            update();
        }
        // The card's box grows or shrinks to another session's card: the window's shape follows.
        if (card_.drawnSize() != drawnCardSize_) {
            drawnCardSize_ = card_.drawnSize();
            Q_EMIT regionChanged(region());
        }
    });
    connect(&cardPresence_, &AnimatedPresence::changed, this, [this] {
        update();
        Q_EMIT regionChanged(region());
    });
    connect(&cardTop_, &AnimatedBase::changed, this, [this] {
        update();
        Q_EMIT regionChanged(region());
    });
    connect(&usagePresence_, &AnimatedPresence::changed, this, repaint);
    connect(&usageTop_, &AnimatedBase::changed, this, repaint);
    connect(this, &BarShapeLayer::drawnRegionChanged, this, [this] { Q_EMIT regionChanged(region()); });
    card_.onButtonFrame = [this](std::optional<QRectF> frame) {
        if (onGoButtonFrame) onGoButtonFrame(frame ? std::optional<Rect>(fromQt(*frame)) : std::nullopt);
    };
    usage_.setLines(bar.usage().lines());
    sync();
}

BarBody::~BarBody() { card_.onButtonFrame = {}; }

void BarBody::setTranslucent(bool translucent) {
    if (translucent == translucent_) return;
    translucent_ = translucent;
    update();
}

bool BarBody::isLeft() const { return bar_ && bar_->state().edge() == BarEdge::left; }

QPointF BarBody::mascotOrigin() const {
    const double inset = (BarGeometry::barWidth - BarGeometry::mascotSize) / 2;
    const double x = isLeft() ? inset : width() - BarGeometry::barWidth + inset;
    return {x, BarGeometry::mascotTopInset};
}

QRectF BarBody::mascotRect() const {
    // The drop ring stands 6 points outside the mascot; the shake moves it sideways.
    constexpr double margin = 12;
    return QRectF(mascotOrigin(), QSizeF(BarGeometry::mascotSize, BarGeometry::mascotSize))
        .adjusted(-margin, -margin, margin, margin);
}

QRectF BarBody::columnRect() const {
    // From a little above the list (a selected row's ground, an indicator's glow) to the bottom.
    constexpr double margin = 8;
    const double w = bar_ ? bar_->state().openWidth() : SessionColumn::minOpenWidth;
    const QPointF o = columnOrigin();
    return QRectF(o.x() - margin, o.y() - margin, w + 2 * margin, height() - o.y() + margin);
}

QPointF BarBody::columnOrigin() const {
    const double w = bar_ ? bar_->state().openWidth() : SessionColumn::minOpenWidth;
    return {isLeft() ? 0.0 : width() - w, BarGeometry::listTop};
}

QPointF BarBody::usageOrigin() const {
    const double w = bar_ ? bar_->state().openWidth() : SessionColumn::minOpenWidth;
    return {isLeft() ? 0.0 : width() - w, usageTop_.value()};
}

QRegion BarBody::region() const {
    QRegion r = drawnRegion();
    if (cardPresence_.isVisible() && card_.hasContent()) r += QRegion(cardOutline().toFillPolygon().toPolygon());
    return r;
}

QPointF BarBody::cardTopLeft() const { return {card_.origin().x(), cardTop_.value()}; }

QPainterPath BarBody::cardOutline() const {
    const QPainterPath card = drawing::continuousRoundedRect(QRectF(cardTopLeft(), card_.drawnSize()),
                                                             DetailCard::cornerRadius);
    return cardPresence_.transform(QRectF(cardTopLeft(), card_.layout().size)).map(card);
}

void BarBody::syncColumn() {
    if (!bar_) return;
    const BarState& s = bar_->state();
    SessionColumnView::State column;
    column.edge = s.edge();
    column.showsNames = s.isOpen();
    column.selected = s.selected();
    column.hovered = s.hovered();
    column.openWidth = s.openWidth();
    column.offset = bar_->scroll().offset();
    column_.update(SessionColumnView::Content::of(bar_->rows()), column);
}

void BarBody::sync() {
    if (!bar_) return;
    const BarState& s = bar_->state();
    syncColumn();

    usage_.setEdge(s.edge());
    usage_.setWidth(s.openWidth());
    usage_.setShown(s.isOpen());
    if (s.isOpen() != usagePresence_.isPresent()) {
        usagePresence_.setPresent(s.isOpen(), s.isOpen() ? BarMotion::namesIn : BarMotion::namesOut);
    }
    usageTop_.animate(s.usageTop(), BarMotion::length);

    if (s.edge() != shownEdge_) {
        shownEdge_ = s.edge();
        cardPresence_.setTransition(BarMotion::cardTransition(shownEdge_));
    }
    placeCard();
    update();
}

void BarBody::placeCard() {
    if (!bar_) return;
    const BarState& s = bar_->state();
    const bool shown = s.isOpen() && s.selected() && s.selectedSlot();
    card_.setShown(shown);
    std::optional<Rect> frame;
    if (shown && card_.hasContent()) {
        const QSizeF size = card_.layout().size;
        frame = pirok::cardFrame(fromQt(QRectF(rect())), s.edge(), s.openWidth(), *s.selectedSlot(),
                                 bar_->scroll().offset(), Size{size.width(), size.height()});
        const bool slotMoved = cardPresence_.isPresent() && placedSlot_ && *placedSlot_ != *s.selectedSlot();
        if (slotMoved) {
            cardTop_.animate(frame->origin.y, BarMotion::length);
        } else if (!cardTop_.isMoving() || !cardPresence_.isPresent()) {
            cardTop_.set(frame->origin.y);
        } else {
            cardTop_.animate(frame->origin.y, BarMotion::length);
        }
        placedSlot_ = *s.selectedSlot();
        card_.setOrigin(QPointF(frame->origin.x, frame->origin.y));
    } else if (!shown) {
        placedSlot_.reset();
    }
    if (cardPresence_.isPresent() != frame.has_value()) cardPresence_.setPresent(frame.has_value());
    if (frame != reportedCard_) {
        reportedCard_ = frame;
        if (onCardFrame) onCardFrame(frame);
        Q_EMIT regionChanged(region());
    }
}

QRect BarBody::cardBounds() const {
    const double m = DetailCardView::shadowMargin() + BarMotion::cardSlide;  // the shadow, and the slide
    return QRectF(cardTopLeft(), card_.drawnSize()).adjusted(-m, -m, m, m).toAlignedRect();
}

void BarBody::resizeEvent(QResizeEvent* event) {
    BarShapeLayer::resizeEvent(event);
    sync();
}

void BarBody::paintShadow(QPainter& p, const QRegion& dirty) {
    const QRectF r = shapeRect();
    if (r.isEmpty()) return;
    const qreal ratio = devicePixelRatioF();
    const double pad = 2 * BarGeometry::shadowRadius;
    const BarEdge edge = bar_->state().edge();
    if (shadow_.isNull() || shadowSize_ != r.size() || shadowRatio_ != ratio || shadowEdge_ != edge) {
        const double scale = shadowScale * ratio;
        const QSize pixels(static_cast<int>(std::ceil((r.width() + 2 * pad) * scale)),
                           static_cast<int>(std::ceil((r.height() + 2 * pad) * scale)));
        shadow_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        shadow_.fill(Qt::transparent);
        {
            QPainter s(&shadow_);
            s.setRenderHint(QPainter::Antialiasing);
            s.scale(scale, scale);
            s.fillPath(painterPath(BarShape{BarGeometry::barCorner, BarGeometry::barFlare, edge, true},
                                   QRectF(pad, pad, r.width(), r.height())),
                       BarPalette::shadow());
        }
        blurAlpha(shadow_, std::max(1, static_cast<int>(std::lround(BarGeometry::shadowRadius * scale / 2))));
        shadowSize_ = r.size();
        shadowRatio_ = ratio;
        shadowEdge_ = edge;
    }
    const double dx = isLeft() ? BarGeometry::shadowOffset : -BarGeometry::shadowOffset;
    // At the picture's own scale, so that the blur lies over the shape exactly on either edge.
    const double scale = shadowScale * shadowRatio_;
    const QRectF target(r.x() - pad + dx, r.y() - pad, shadow_.width() / scale, shadow_.height() / scale);
    // Scaled up once to the device's pixels and then copied: a frame that repaints a small part
    // of the bar (an indicator, the mascot) copies that part of it and scales nothing.
    const QRectF device(target.topLeft() * ratio, target.size() * ratio);
    if (shadowPixels_.isNull() || shadowPixelsOf_ != shadow_.cacheKey() || shadowPixelsAt_ != device) {
        const QRect whole = device.toAlignedRect();
        shadowPixels_ = QImage(whole.size(), QImage::Format_ARGB32_Premultiplied);
        shadowPixels_.fill(Qt::transparent);
        QPainter s(&shadowPixels_);
        s.setRenderHint(QPainter::SmoothPixmapTransform);
        s.translate(-whole.topLeft());
        s.drawImage(device, shadow_);
        s.end();
        shadowPixels_.setDevicePixelRatio(ratio);
        shadowPixelsOf_ = shadow_.cacheKey();
        shadowPixelsAt_ = device;
        shadowPixelsOrigin_ = QPointF(whole.topLeft()) / ratio;
    }
    // Only the parts to be painted again: a large image is blended on many threads, however
    // little of it the clip lets through.
    const QRectF drawn(shadowPixelsOrigin_, shadowPixels_.deviceIndependentSize());
    for (const QRect& part : dirty) {
        const QRectF piece = drawn.intersected(QRectF(part));
        if (piece.isEmpty()) continue;
        const QRectF source((piece.topLeft() - shadowPixelsOrigin_) * ratio, piece.size() * ratio);
        p.drawImage(piece, shadowPixels_, source);
    }
}

void BarBody::paintEvent(QPaintEvent* event) {
    if (!bar_) return;
    QPainter p(this);
    const QRegion& dirty = event->region();
    // Inside the shape the body's colour covers the shadow.
    if (!coversOpaquely(dirty)) paintShadow(p, dirty);
    paintShape(p, dirty);
    p.setRenderHint(QPainter::Antialiasing);
    if (cardPresence_.isVisible() && card_.hasContent() && event->region().intersects(cardBounds())) {
        const QPointF topLeft = cardTopLeft();
        const QRectF bounds(topLeft, card_.layout().size);
        p.save();
        p.setTransform(cardPresence_.transform(bounds), true);
        // A window that nothing blends would show the card's box at that opacity over black,
        // empty at first: there the card comes and goes whole, sliding and scaling only.
        if (translucent_) p.setOpacity(cardPresence_.opacity());
        card_.paint(p, topLeft);
        p.restore();
        paintedCard_ = cardBounds();
    }
    // What the bar holds stays inside its shape as the shape grows and shrinks (the names, the
    // fades and the usage block come and go at their own pace); at rest it lies inside anyway.
    const bool cut = isMoving();
    if (cut) p.setClipPath(drawnPath(), Qt::IntersectClip);
    if (dirty.intersects(mascotRect().toAlignedRect())) mascot_.paint(p, mascotOrigin());
    // A part of the column drawn again leaves out the rows at rest away from it; the whole
    // column, nothing.
    const QRect column = columnRect().toAlignedRect();
    if (dirty.intersects(column)) {
        const bool whole = (QRegion(column & rect()) - dirty).isEmpty();
        column_.paint(p, columnOrigin(), whole ? QRectF() : QRectF(dirty.boundingRect()));
    }
    if (usagePresence_.isVisible() && !usage_.lines().empty()) {
        p.save();
        p.setOpacity(usagePresence_.opacity());
        usage_.paint(p, usageOrigin());
        p.restore();
    }
}

}  // namespace pirok
