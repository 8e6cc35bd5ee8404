#include "app/bar/SessionIndicatorView.h"

#include "app/widgets/Blur.h"
#include "app/widgets/DrawingStyle.h"
#include "core/bar/SourceGlyph.h"
#include "core/mascot/MascotPose.h"

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pirok {

using drawing::qColour;

namespace {

// The glyph on the unit square, built once per source.
const QPainterPath& unitGlyph(AgentSource source) {
    auto build = [](AgentSource s) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        for (const auto& polygon : SourceGlyph{s}.path({{0, 0}, {1, 1}})) {
            path.moveTo(polygon.front().x, polygon.front().y);
            for (std::size_t i = 1; i < polygon.size(); ++i) path.lineTo(polygon[i].x, polygon[i].y);
            path.closeSubpath();
        }
        return path;
    };
    static const QPainterPath claude = build(AgentSource::claude);
    static const QPainterPath codex = build(AgentSource::codex);
    return source == AgentSource::codex ? codex : claude;
}

void paintMark(QPainter& p, const QRectF& frame, const SessionIndicator::Mark& mark) {
    using Kind = SessionIndicator::Mark::Kind;
    const double side = SessionIndicator::markSide(mark.kind);
    const QRectF box(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
    if (mark.kind == Kind::face) {
        paintMascotFaceMark(p, box, MascotFaceMark{mark.colour});
    } else if (mark.kind == Kind::glyph && mark.source) {
        p.fillPath(sourceGlyphPath(*mark.source, box), qColour(mark.colour));
    }
}

// Ring and mark, turned and scaled by the gesture, about the frame's centre.
void paintContent(QPainter& p, const QRectF& frame, const IndicatorLook& look) {
    const QPointF c = frame.center();
    const double radius = std::min(frame.width(), frame.height()) / 2;
    const QRectF circle(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(c);
    p.scale(look.gesture.pulse, look.gesture.pulse);
    p.translate(-c);
    p.save();
    p.translate(c);
    p.rotate(look.gesture.spin);
    p.translate(-c);
    if (look.disc.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(look.disc);
        p.drawEllipse(circle);
    }
    QPen pen(look.circle, SessionIndicator::lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(SessionIndicator::miterLimit);
    p.setBrush(Qt::NoBrush);
    if (look.circle.alpha() > 0) {
        p.setPen(pen);
        p.drawEllipse(circle);
    }
    if (look.arc.alpha() > 0) {
        pen.setColor(look.arc);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // From the rightmost point, clockwise on screen (Qt's angles run the other way).
        p.drawArc(circle, 0, -static_cast<int>(std::lround(360 * 16 * SessionIndicator::arcEnd)));
    }
    p.restore();
    paintMark(p, frame, look.mark);
    p.restore();
}

}  // namespace

QPainterPath sourceGlyphPath(AgentSource source, const QRectF& rect) {
    const QTransform onto = QTransform::fromTranslate(rect.x(), rect.y()).scale(rect.width(), rect.height());
    QPainterPath path = onto.map(unitGlyph(source));
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

void paintMascotFaceMark(QPainter& p, const QRectF& offered, const MascotFaceMark& mark) {
    const auto l = MascotFaceMark::layout({{offered.x(), offered.y()}, {offered.width(), offered.height()}});
    if (l.face.width() <= 0) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(drawing::continuousRoundedRect(QRectF(l.face.origin.x, l.face.origin.y, l.face.width(), l.face.height()),
                                              l.cornerRadius),
               qColour(MascotFaceMark::faceColour));
    const QColor eye = qColour(mark.eyeColour());
    for (const Rect& e : {l.leftEye, l.rightEye}) {
        p.fillPath(drawing::capsule(QRectF(e.origin.x, e.origin.y, e.width(), e.height())), eye);
    }
    p.restore();
}

IndicatorLook IndicatorLook::of(Phase phase, std::optional<AgentSource> source, bool face, bool isLive) {
    const auto ring = SessionIndicator::ring(phase);
    IndicatorLook look;
    look.circle = qColour(ring.circle);
    look.disc = qColour(ring.disc);
    look.arc = qColour(ring.arc);
    look.mark = SessionIndicator::mark(phase, source, face);
    look.glow = qColour(SessionIndicator::glow(phase));
    look.opacity = SessionIndicator::opacity(isLive);
    return look;
}

namespace {

// Ring and mark of one look, drawn once and kept: keyed by the colours, the mark, the device
// scale and where the frame falls within a device pixel (in quarters).
struct DrawingKey {
    std::array<QRgb, 5> colours{};
    int mark = 0;
    int source = 0;
    int scale = 0;     // device pixels a point, in 1/64
    int fraction = 0;  // x and y quarters of a device pixel
    int shadow = 0;    // the glow's silhouette rather than the drawing
    int spin = 0;      // the ring turned by this many steps of spinStep
    bool operator==(const DrawingKey&) const = default;
};

struct DrawingKeyHash {
    std::size_t operator()(const DrawingKey& k) const noexcept {
        std::size_t h = 1469598103934665603ull;
        auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
        for (QRgb c : k.colours) mix(c);
        mix(static_cast<std::uint64_t>(k.mark));
        mix(static_cast<std::uint64_t>(k.source));
        mix(static_cast<std::uint64_t>(k.scale));
        mix(static_cast<std::uint64_t>(k.fraction));
        mix(static_cast<std::uint64_t>(k.shadow));
        mix(static_cast<std::uint64_t>(k.spin));
        return h;
    }
};

struct Drawn {
    QImage image;
    QPointF offset;  // of the image's top-left corner from the frame's, in points
};

// Enough for every phase, mark and liveness at two scales, and for the turns of a few spinning
// rings; forgotten all at once when full.
constexpr std::size_t drawingsKept = 512;

constexpr double spinStep = indicatorSpinStep;
constexpr int spinSteps = static_cast<int>(360 / spinStep);

std::unordered_map<DrawingKey, Drawn, DrawingKeyHash>& drawings() {
    static std::unordered_map<DrawingKey, Drawn, DrawingKeyHash> kept;
    return kept;
}

DrawingKey keyOf(const IndicatorLook& look, double dpr) {
    DrawingKey k;
    k.colours = {look.circle.rgba(), look.disc.rgba(), look.arc.rgba(), drawing::qColour(look.mark.colour).rgba(),
                 look.glow.rgba()};
    k.mark = static_cast<int>(look.mark.kind);
    k.source = look.mark.source ? 1 + static_cast<int>(*look.mark.source) : 0;
    k.scale = static_cast<int>(std::lround(dpr * 64));
    return k;
}

// The drawing of a still look whose frame's top-left corner lies `quarters` quarter pixels (x, y)
// beyond a whole device pixel, its ring turned by `spin` steps of spinStep.
const Drawn& stillDrawing(const IndicatorLook& look, const QRectF& frame, double dpr, QPoint quarters, int spin = 0) {
    DrawingKey key = keyOf(look, dpr);
    key.fraction = quarters.x() * 4 + quarters.y();
    key.spin = spin;
    auto& kept = drawings();
    if (const auto found = kept.find(key); found != kept.end()) return found->second;
    if (kept.size() >= drawingsKept) kept.clear();
    // A margin of two points holds the line beyond the circle and a glyph's overhang.
    const double margin = 2;
    const QSizeF size = frame.size() + QSizeF(2 * margin, 2 * margin);
    Drawn d;
    d.image = QImage((size * dpr).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    d.image.setDevicePixelRatio(dpr);
    d.image.fill(Qt::transparent);
    d.offset = QPointF(-margin, -margin);
    {
        QPainter s(&d.image);
        s.translate(quarters.x() / 4.0 / dpr + margin, quarters.y() / 4.0 / dpr + margin);
        IndicatorLook plain = look;
        plain.gesture = IndicatorGesture::rest;
        plain.gesture.spin = spin * spinStep;
        // A spinning ring meets new turns for a while: none of them wakes Qt's helper threads.
        const QRectF content(QPointF(0, 0), frame.size());
        drawing::paintInBands(s, content.adjusted(-margin, -margin, margin, margin),
                              [&] { paintContent(s, content, plain); });
    }
    return kept.emplace(key, std::move(d)).first->second;
}

// The step of spinStep nearest to a turn of `degrees`, within one full turn.
int spinStepOf(double degrees) {
    const int step = static_cast<int>(std::lround(degrees / spinStep)) % spinSteps;
    return step < 0 ? step + spinSteps : step;
}

// The glow's silhouette: ring and mark at rest in the glow's colour, blurred.
const Drawn& glowDrawing(const IndicatorLook& look, const QRectF& frame, double dpr) {
    DrawingKey key = keyOf(look, dpr);
    key.shadow = 1;
    auto& kept = drawings();
    if (const auto found = kept.find(key); found != kept.end()) return found->second;
    if (kept.size() >= drawingsKept) kept.clear();
    const double margin = std::ceil(SessionIndicator::glowRadius * 1.6);
    const QSizeF size = frame.size() + QSizeF(2 * margin, 2 * margin);
    Drawn d;
    d.image = QImage((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    d.image.setDevicePixelRatio(dpr);
    d.image.fill(Qt::transparent);
    d.offset = QPointF(-margin, -margin);
    {
        QPainter s(&d.image);
        s.translate(margin, margin);
        IndicatorLook plain = look;
        plain.gesture = IndicatorGesture::rest;
        const QRectF content(QPointF(0, 0), frame.size());
        drawing::paintInBands(s, content.adjusted(-margin, -margin, margin, margin),
                              [&] { paintContent(s, content, plain); });
    }
    blurAlpha(d.image, gaussianBoxes(SessionIndicator::glowRadius / 2 * dpr));
    {
        QPainter s(&d.image);
        s.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor colour = look.glow;
        colour.setAlphaF(1);
        s.fillRect(QRectF(QPointF(0, 0), size), colour);
    }
    return kept.emplace(key, std::move(d)).first->second;
}

// A kept drawing of the frame, scaled by `scale` about the frame's centre, at `opacity`.
void drawScaled(QPainter& p, const QRectF& frame, double scale, const Drawn& d, double opacity) {
    p.save();
    p.setOpacity(p.opacity() * opacity);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF c = frame.center();
    p.translate(c);
    p.scale(scale, scale);
    p.translate(-c);
    const QPointF at = frame.topLeft() + d.offset;
    drawing::paintInBands(p, QRectF(at, d.image.deviceIndependentSize()), [&] { p.drawImage(at, d.image); });
    p.restore();
}

}  // namespace

void paintSessionIndicator(QPainter& p, const QRectF& frame, const IndicatorLook& look) {
    if (look.opacity <= 0) return;
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    p.save();
    p.setOpacity(p.opacity() * look.opacity);
    if (const double glow = look.gesture.glow * look.glow.alphaF(); glow > 0) {
        // The shadow under the content, scaled with it by the pulse.
        drawScaled(p, frame, look.gesture.pulse, glowDrawing(look, frame, dpr), glow);
    }
    const QTransform device = p.deviceTransform();
    const bool turned = look.gesture.spin != IndicatorGesture::rest.spin;
    const bool pulsed = look.gesture.pulse != IndicatorGesture::rest.pulse;
    if (look.still && !turned && pulsed) {
        // A pulse scales the still drawing about the frame's centre.
        drawScaled(p, frame, look.gesture.pulse, stillDrawing(look, frame, dpr, QPoint(0, 0)), 1);
    } else if (look.still && !pulsed && p.transform().type() <= QTransform::TxTranslate) {
        // Copied whole, on the device pixel grid; the quarter pixel beyond it is in the drawing.
        const QPointF at = device.map(frame.topLeft());
        QPointF whole(std::floor(at.x()), std::floor(at.y()));
        QPoint quarters(static_cast<int>(std::lround((at.x() - whole.x()) * 4)),
                        static_cast<int>(std::lround((at.y() - whole.y()) * 4)));
        if (quarters.x() == 4) quarters.rx() = 0, whole.rx() += 1;
        if (quarters.y() == 4) quarters.ry() = 0, whole.ry() += 1;
        // A turning ring comes from the drawings of its steps, so that a spin draws no paths.
        const Drawn& d = stillDrawing(look, frame, dpr, quarters, turned ? spinStepOf(look.gesture.spin) : 0);
        p.save();
        p.resetTransform();  // logical points from the device's origin
        p.drawImage(whole / dpr + d.offset, d.image);
        p.restore();
    } else {
        // Moving: ring and mark drawn as they are in this frame, as one layer.
        const QRect box = device.mapRect(frame.adjusted(-2, -2, 2, 2)).toAlignedRect();
        QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            QPainter s(&layer);
            s.setTransform(device * QTransform::fromTranslate(-box.x(), -box.y()));
            drawing::paintInBands(s, frame.adjusted(-2, -2, 2, 2), [&] { paintContent(s, frame, look); });
        }
        layer.setDevicePixelRatio(dpr);
        p.save();
        p.resetTransform();
        p.drawImage(QPointF(box.topLeft()) / dpr, layer);
        p.restore();
    }
    p.restore();
}

QRectF sessionIndicatorReach(const QRectF& frame, const IndicatorLook& look) {
    static const double largestPulse = [] {
        double largest = IndicatorGesture::rest.pulse;
        for (const Phase phase : {Phase::idle, Phase::working, Phase::waiting, Phase::review, Phase::failed}) {
            for (const auto& key : IndicatorGesture::pulseFor(phase)) largest = std::max(largest, key.value);
        }
        return largest;
    }();
    // The glow's silhouette reaches beyond the frame by its margin, the line and a glyph's
    // overhang by two points; the pulse scales either about the centre; a point more for the
    // smoothing of a scaled drawing.
    const double margin = look.glow.alpha() > 0 ? std::ceil(SessionIndicator::glowRadius * 1.6) : 2;
    const double half = std::max(frame.width(), frame.height()) / 2;
    const double reach = (half + margin) * largestPulse - half + 1;
    return frame.adjusted(-reach, -reach, reach, reach);
}

SessionIndicatorView::SessionIndicatorView(Animator& animator, QObject* parent)
    : QObject(parent),
      circle_(QColor(Qt::transparent), animator),
      disc_(QColor(Qt::transparent), animator),
      arc_(QColor(Qt::transparent), animator),
      opacity_(1.0, animator),
      spin_(IndicatorGesture::rest.spin, animator, indicatorSpinStep),
      pulse_(IndicatorGesture::rest.pulse, animator),
      glow_(IndicatorGesture::rest.glow, animator) {
    for (AnimatedBase* value :
         std::initializer_list<AnimatedBase*>{&circle_, &disc_, &arc_, &opacity_, &pulse_, &glow_}) {
        connect(value, &AnimatedBase::changed, this, &SessionIndicatorView::changed);
    }
    // A turn within the step the ring is drawn at changes no pixel.
    connect(&spin_, &AnimatedBase::changed, this, [this] {
        const int step = spinStepOf(spin_.value());
        if (step == drawnSpinStep_) return;
        drawnSpinStep_ = step;
        Q_EMIT changed();
    });
    // The arc of a 20-point ring turns smoothly enough at 20 frames a second.
    spin_.setFrameInterval(spinFrameInterval);
    spin_.setWholeFrames(true);
}

void SessionIndicatorView::update(Phase phase, std::optional<AgentSource> source, bool face, int beat, bool isLive) {
    const bool first = !trigger_;
    const IndicatorTrigger trigger{phase, beat};
    const bool markChanged = source != source_ || face != face_ || phase != phase_;
    phase_ = phase;
    source_ = source;
    face_ = face;
    isLive_ = isLive;
    const auto ring = SessionIndicator::ring(phase);
    const std::optional<Animation> motion = first ? std::nullopt : std::optional(MascotPose::transition);
    circle_.change(qColour(ring.circle), motion);
    disc_.change(qColour(ring.disc), motion);
    arc_.change(qColour(ring.arc), motion);
    opacity_.change(SessionIndicator::opacity(isLive), motion);
    if (!first && trigger != *trigger_) {
        const auto live = isLive ? std::optional(phase) : std::nullopt;
        auto tracks = IndicatorGesture::tracks(live);
        spin_.play(std::move(tracks.spin));
        pulse_.play(std::move(tracks.pulse));
        glow_.play(std::move(tracks.glow));
    }
    trigger_ = trigger;
    if (markChanged && !first) Q_EMIT changed();
}

IndicatorLook SessionIndicatorView::look() const {
    IndicatorLook look;
    look.circle = circle_.value();
    look.disc = disc_.value();
    look.arc = arc_.value();
    look.mark = SessionIndicator::mark(phase_, source_, face_);
    look.gesture = {spin_.value(), pulse_.value(), glow_.value()};
    look.glow = qColour(SessionIndicator::glow(phase_));
    look.opacity = opacity_.value();
    look.still = !(circle_.isMoving() || disc_.isMoving() || arc_.isMoving());
    return look;
}

bool SessionIndicatorView::isMoving() const {
    return circle_.isMoving() || disc_.isMoving() || arc_.isMoving() || opacity_.isMoving() || spin_.isMoving() ||
           pulse_.isMoving() || glow_.isMoving();
}

}  // namespace pirok
