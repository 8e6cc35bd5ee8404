/*
 * Matches a list of keys against the child widgets and animates the difference. show sorts the
 * children into staying, returning, new and leaving ones, place sends those of the keys to the
 * frames worked out for the present width, and watch carries changes of the values over to the
 * widgets. On the animator's frame signal tidy deletes children that have finished leaving, takes
 * off effects no longer needed and, if a movement had begun, tells once that it is over. items_
 * and leaving_ own the children, and a Child owns its widget.
 */
#include "app/widgets/MotionBox.h"

#include <QGraphicsEffect>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

// Draws a child in the look of its coming or going: faded, and scaled about the transition's
// anchor. Set on a child only while it comes or goes.
class PresenceEffect : public QGraphicsEffect {
public:
    PresenceEffect(const AnimatedPresence& presence, QObject* parent) : QGraphicsEffect(parent), presence_(presence) {}

protected:
    void draw(QPainter* painter) override {
        const double opacity = presence_.opacity();
        if (opacity <= 0) return;
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull()) return;
        painter->save();
        painter->setOpacity(painter->opacity() * opacity);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Combined with the painter's own transform, so the scaling is done in the coordinates in
        // which the source's bounds are given.
        painter->setTransform(presence_.transform(sourceBoundingRect(Qt::LogicalCoordinates)), true);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    // Refers into the Child whose widget owns this effect. The Child's destructor deletes the
    // widget before its members go, so the effect does not outlive the value.
    const AnimatedPresence& presence_;
};

// The small allowance keeps rounding noise from adding a pixel: 20.0000000001 gives 20, while
// 20.01 gives 21.
int ceilOf(double v) { return static_cast<int>(std::ceil(v - 1e-9)); }

}  // namespace

struct MotionBox::Child {
    std::string key;
    QWidget* widget;
    Animated<QPointF> origin;
    AnimatedPresence presence;
    QSize size;
    // False until place has given the child a frame; place then sets the position outright instead
    // of sliding the child there from an unrelated point.
    bool placed = false;

    Child(std::string k, QWidget* w, const Transition& transition, bool present, Animator& animator)
        : key(std::move(k)),
          widget(w),
          origin(QPointF(), animator, pointResolution),
          presence(transition, present, animator) {}
    ~Child() { delete widget; }
};

MotionBox::MotionBox(Arrangement arrangement, int spacing, Transition transition, Animator& animator, QWidget* parent)
    : ChatBox(parent),
      arrangement_(arrangement),
      spacing_(spacing),
      transition_(std::move(transition)),
      animator_(animator),
      height_(0.0, animator, pointResolution) {
    // While the height moves, measure answers with its present value, so each step has to be
    // announced as changed content.
    connect(&height_, &AnimatedBase::changed, this, [this] { contentChanged(); });
    // What has come or gone is tidied after the frame, outside the signals of the values.
    connect(&animator_, &Animator::frame, this, &MotionBox::tidy);
}

MotionBox::~MotionBox() = default;

// The keys should differ from one another: a child is moved out of its list when matched, so a
// second equal key does not find it again and ends up with another widget.
void MotionBox::show(const std::vector<std::string>& keys, const std::function<QWidget*(std::size_t)>& make,
                     const std::function<void(QWidget*, std::size_t)>& update, std::optional<Animation> animation,
                     std::optional<Window> window) {
    window_ = window;
    // The call asks for the top-level window, not the Window parameter. With no animation, a
    // disabled animator or an invisible window the change is made at once.
    const bool moves = animation && animator_.isEnabled() && this->window()->isVisible();
    const std::optional<Animation> motion = moves ? animation : std::nullopt;
    auto take = [](std::vector<std::unique_ptr<Child>>& from, const std::string& key) -> std::unique_ptr<Child> {
        for (auto& c : from) {
            if (c && c->key == key) return std::move(c);
        }
        return nullptr;
    };
    // The keys that stay are matched first, so that a widget used again is one whose key went.
    std::vector<std::unique_ptr<Child>> next(keys.size());
    // Matched children leave null slots behind in items_; what is still there afterwards belongs
    // to keys that went.
    for (std::size_t i = 0; i < keys.size(); ++i) next[i] = take(items_, keys[i]);
    auto spare = [this] {
        for (auto& c : items_) {
            if (c) return std::move(c);
        }
        return std::unique_ptr<Child>();
    };
    std::vector<QWidget*> fresh;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::unique_ptr<Child> child = std::move(next[i]);
        // Reuse is for changes without motion, as a child that leaves with an animation still
        // needs its widget. It also needs `update`, which gives the widget its new row's content.
        if (!child && window_ && !motion && update) {
            child = spare();
            if (child) {
                child->key = keys[i];
                child->placed = false;
            }
        }
        if (!child) {
            child = take(leaving_, keys[i]);
            if (child) {
                // Back while on its way out: it turns from the look it has.
                child->widget->setAttribute(Qt::WA_TransparentForMouseEvents, false);
                startTransition(*child, true, motion);
            }
        }
        if (child) {
            if (update) update(child->widget, i);
        } else {
            QWidget* widget = make(i);
            widget->setParent(this);
            // Without motion the child is present from the start; with it the child begins absent,
            // so that the transition has a way to go.
            child = std::make_unique<Child>(keys[i], widget, transition_, !motion, animator_);
            watch(*child);
            if (motion) startTransition(*child, true, motion);
            fresh.push_back(widget);
        }
        next[i] = std::move(child);
    }
    for (auto& child : items_) {
        if (!child) continue;
        if (motion) {
            child->widget->setAttribute(Qt::WA_TransparentForMouseEvents);
            startTransition(*child, false, motion);
            leaving_.push_back(std::move(child));
        }
    }
    // take leaves null entries in the list, and the later loops use each entry without a test.
    leaving_.erase(std::remove(leaving_.begin(), leaving_.end(), nullptr), leaving_.end());
    if (!motion) leaving_.clear();
    // Destroys what the old vector still holds: with motion nothing, without it the children whose
    // keys went and whose widgets were not used again.
    items_ = std::move(next);
    place(motion);
    // Shown only after place has given them their frames, so that none appears at a wrong spot
    // first.
    for (QWidget* widget : fresh) showPlaced(widget);
    for (auto& child : leaving_) child->widget->raise();
    contentChanged();
    tidy();
}

// The Child lives on the heap, so the captured pointer stays good while its unique_ptr moves
// between the lists. The senders are members of that Child, so the connections end with it.
void MotionBox::watch(Child& child) {
    Child* c = &child;
    connect(&child.origin, &AnimatedBase::changed, this, [c] { c->widget->move(c->origin.value().toPoint()); });
    connect(&child.presence, &AnimatedPresence::changed, this, [c] {
        if (QGraphicsEffect* effect = c->widget->graphicsEffect()) effect->update();
    });
}

void MotionBox::startTransition(Child& child, bool present, const std::optional<Animation>& animation) {
    // An effect left from an interrupted transition is kept, as it already refers to this child's
    // presence.
    if (animation && !child.widget->graphicsEffect())
        child.widget->setGraphicsEffect(new PresenceEffect(child.presence, child.widget));
    child.presence.setPresent(present, animation);
    busy_ = busy_ || animation.has_value();
}

std::vector<QWidget*> MotionBox::items() const {
    std::vector<QWidget*> out;
    out.reserve(items_.size());
    for (const auto& c : items_) out.push_back(c->widget);
    return out;
}

std::optional<TransitionLook> MotionBox::look(const QWidget* widget) const {
    for (const auto* list : {&items_, &leaving_}) {
        for (const auto& c : *list) {
            if (c->widget == widget) return c->presence.look();
        }
    }
    return std::nullopt;
}

std::optional<QPoint> MotionBox::targetOf(const QWidget* widget) const {
    for (const auto& c : items_) {
        if (c->widget == widget) return c->origin.target().toPoint();
    }
    return std::nullopt;
}

bool MotionBox::isBusy() const {
    if (height_.isMoving() || !leaving_.empty()) return true;
    return std::any_of(items_.begin(), items_.end(), [](const auto& c) {
        return c->origin.isMoving() || c->presence.look() != TransitionLook::present;
    });
}

// Gone children go, those that have arrived lose their effect, and the end of all movement is
// told.
void MotionBox::tidy() {
    const auto gone = std::remove_if(leaving_.begin(), leaving_.end(),
                                     [](const auto& c) { return !c->presence.isVisible(); });
    if (gone != leaving_.end()) {
        leaving_.erase(gone, leaving_.end());
        update();
    }
    for (auto& c : items_) {
        // An effect makes the widget be drawn by way of a pixmap, so it is taken off once the
        // child is fully present.
        if (c->widget->graphicsEffect() && c->presence.look() == TransitionLook::present)
            c->widget->setGraphicsEffect(nullptr);
    }
    // busy_ remembers that a movement began, so settled is emitted once at its end and not on each
    // frame at rest.
    if (!busy_) return;
    busy_ = isBusy();
    if (!busy_) Q_EMIT settled();
}

// One rectangle for each item, in order, which place relies on. The heights and gaps must follow
// the same rules as in heightAt, or the box would not fit its children.
std::vector<QRect> MotionBox::frames(int width) const {
    std::vector<QRect> out;
    out.reserve(items_.size());
    if (window_) {
        // With first 10, a row height of 20 and spacing 4 the pitch is 24, so the first widget
        // stands at y 240, below the room of ten rows without widgets.
        const int pitch = window_->rowHeight + spacing_;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            out.emplace_back(0, static_cast<int>(window_->first + i) * pitch, width, window_->rowHeight);
        }
        return out;
    }
    if (arrangement_ == Arrangement::column) {
        int y = 0;
        for (const auto& c : items_) {
            const int h = heightOf(c->widget, width);
            out.emplace_back(0, y, width, h);
            y += h + spacing_;
        }
        return out;
    }
    std::vector<Size> sizes;
    sizes.reserve(items_.size());
    for (const auto& c : items_) {
        const QSize s = c->widget->sizeHint();
        sizes.push_back({double(s.width()), double(s.height())});
    }
    for (const Rect& f : FlowArrangement{double(spacing_)}.place({{0, 0}, {double(width), 0}}, sizes)) {
        out.emplace_back(static_cast<int>(std::lround(f.origin.x)), static_cast<int>(std::lround(f.origin.y)),
                         static_cast<int>(std::lround(f.size.width)), static_cast<int>(std::lround(f.size.height)));
    }
    return out;
}

int MotionBox::heightAt(int width) const {
    if (window_) {
        if (window_->count == 0) return 0;
        const int count = static_cast<int>(window_->count);
        // Gaps lie only between rows: three rows of 20 with spacing 4 make 68. No rows were
        // answered above, as they would count a negative gap.
        return count * window_->rowHeight + (count - 1) * spacing_;
    }
    if (items_.empty()) return 0;
    if (arrangement_ == Arrangement::column) {
        int height = 0;
        for (const auto& c : items_) height += heightOf(c->widget, width);
        return height + spacing_ * static_cast<int>(items_.size() - 1);
    }
    std::vector<Size> sizes;
    for (const auto& c : items_) {
        const QSize s = c->widget->sizeHint();
        sizes.push_back({double(s.width()), double(s.height())});
    }
    return ceilOf(FlowArrangement{double(spacing_)}.sizeThatFits(double(width), sizes).height);
}

// While the height moves the box is as tall as it is at that moment, at the width it has.
int MotionBox::measure(int width) const {
    // The moving height belongs to the present width only; for another width the height at rest is
    // worked out.
    if (height_.isMoving() && width == this->width()) return ceilOf(height_.value());
    return heightAt(width);
}

int MotionBox::idealWidth() const {
    int width = 0;
    if (arrangement_ == Arrangement::column) {
        for (const auto& c : items_) width = std::max(width, c->widget->sizeHint().width());
        return width;
    }
    std::vector<Size> sizes;
    for (const auto& c : items_) {
        const QSize s = c->widget->sizeHint();
        sizes.push_back({double(s.width()), double(s.height())});
    }
    return ceilOf(FlowArrangement{double(spacing_)}.sizeThatFits(std::nullopt, sizes).width);
}

void MotionBox::arrange() { place(std::nullopt); }

// Each child of the keys goes to its frame at the box's width: a new one is put there, one that
// was placed before moves there with the animation (at once without one).
void MotionBox::place(const std::optional<Animation>& animation) {
    const std::vector<QRect> f = frames(width());
    for (std::size_t i = 0; i < items_.size(); ++i) {
        Child& c = *items_[i];
        const QPointF to = f[i].topLeft();
        if (!c.placed) {
            c.origin.set(to);
        } else {
            c.origin.change(to, animation);
        }
        c.placed = true;
        c.size = f[i].size();
        // The size takes effect at once and only the position is animated, so the widget is put at
        // the origin's present value, not at its target.
        c.widget->setGeometry(QRect(c.origin.value().toPoint(), c.size));
        if (c.origin.isMoving()) busy_ = true;
    }
    height_.change(heightAt(width()), animation);
    if (height_.isMoving()) busy_ = true;
}

}  // namespace pirok
