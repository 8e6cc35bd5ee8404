/*
 * Measures nested widgets by width and places them, remeasuring only what a change touched. A
 * change drops the cached sizes from the changed box up through its unbroken chain of parent
 * boxes, places that box at once if it is visible, and posts one event to the topmost, which then
 * works downwards through the boxes still marked dirty. The stacks supply the measuring and
 * placing; in both, the two must follow the same arithmetic, or children would not fit the height
 * reported for them.
 */
#include "app/widgets/ChatBox.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <utility>

namespace pirok {

ChatBox::ChatBox(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The latest width sits in slot 0. A hit in slot 1 only swaps the slots, while a new width
// overwrites slot 1 first, so the older answer is the one lost: after 300 and 500, asking for 400
// drops 300.
int ChatBox::heightForWidth(int width) const {
    if (width == cachedWidth_[0]) return cachedHeight_[0];
    if (width != cachedWidth_[1]) {
        cachedHeight_[1] = measure(std::max(width, 0));
        cachedWidth_[1] = width;
    }
    std::swap(cachedWidth_[0], cachedWidth_[1]);
    std::swap(cachedHeight_[0], cachedHeight_[1]);
    return cachedHeight_[0];
}

int ChatBox::cachedIdealWidth() const {
    if (cachedIdeal_ < 0) cachedIdeal_ = idealWidth();
    return cachedIdeal_;
}

QSize ChatBox::sizeHint() const {
    const int ideal = cachedIdealWidth();
    // At its present width the height is usually cached already, so this answer costs no new
    // measuring.
    if (scrolled_ && width() > 0) return {ideal, heightForWidth(width())};
    return {ideal, heightForWidth(ideal)};
}

int ChatBox::heightOf(const QWidget* widget, int width) {
    if (widget->hasHeightForWidth()) return widget->heightForWidth(width);
    return widget->sizeHint().height();
}

int ChatBox::idealWidthOf(const QWidget* widget) {
    if (const auto* box = qobject_cast<const ChatBox*>(widget)) return box->cachedIdealWidth();
    return widget->sizeHint().width();
}

int ChatBox::baselineOf(const QWidget* widget, int width) {
    if (const auto* box = qobject_cast<const ChatBox*>(widget)) return box->firstBaseline(width);
    return heightOf(widget, width);
}

namespace {
const QEvent::Type relayoutEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

// Widths of -1 mark the slots empty, so the old heights may stay. The dirty mark lasts until the
// box is next placed.
void ChatBox::invalidate() {
    cachedWidth_[0] = cachedWidth_[1] = -1;
    cachedIdeal_ = -1;
    dirty_ = true;
}

void ChatBox::showPlaced(QWidget* child) {
    child->setAttribute(Qt::WA_Resized);
    child->show();
    // Shown, a widget and its children ask to be painted later, after the paint that is
    // already due, which would paint what this change moved a second time: asked now, they
    // are painted with it.
    if (child->isVisible()) QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
}

void ChatBox::contentChanged() {
    invalidate();
    ChatBox* top = this;
    for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
        auto* box = qobject_cast<ChatBox*>(p);
        if (!box) break;
        box->invalidate();
        top = box;
    }
    // The boxes above hear of it here and through the top's relayout: a box's own size wishes
    // told to a box would lay that one out once more, on the next turn, for nothing.
    if (top == this) updateGeometry();
    // A box that is not shown is placed when it is (a reply built off screen is not laid out
    // at some width it will never have).
    if (isVisible()) {
        // Cleared before placing, so that a change reported by a child meanwhile marks the box
        // again instead of being lost.
        dirty_ = false;
        arrange();
        repaintIfDrawn();
    }
    if (top != this) {
        top->updateGeometry();
        // Several changes in one turn share a single event. A top that is not visible gets none:
        // its dirty mark waits for showEvent.
        if (top->isVisible() && !top->requested_) {
            top->requested_ = true;
            QCoreApplication::postEvent(top, new QEvent(relayoutEvent));
        }
    }
}

void ChatBox::layOutPending() {
    // Reset first, so that a change made while placing can post a new event.
    requested_ = false;
    if (dirty_) {
        dirty_ = false;
        arrange();
        repaintIfDrawn();
    }
    // Placing this box may have resized a child, whose resizeEvent then cleared its mark. A child
    // that kept its size gets no such event and is placed here, so neither is laid out twice.
    for (ChatBox* child : findChildren<ChatBox*>(Qt::FindDirectChildrenOnly)) {
        if (child->dirty_) child->layOutPending();
    }
}

void ChatBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dirty_ = false;
    arrange();
}

void ChatBox::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A resize delivered before the show has already placed the box and cleared the mark;
    // otherwise changes made while hidden are caught up here.
    if (dirty_) {
        dirty_ = false;
        arrange();
    }
}

bool ChatBox::event(QEvent* event) {
    if (event->type() == relayoutEvent) {
        layOutPending();
        return true;
    }
    // A child that is no box changed its size wishes.
    if (event->type() == QEvent::LayoutRequest) {
        contentChanged();
        return true;
    }
    return QWidget::event(event);
}

VStack::VStack(int spacing, QWidget* parent) : ChatBox(parent), spacing_(spacing) { setPaintFollowsSize(); }

// Changing the parent hides a widget, so it is shown again after that. Its rectangle comes later,
// from arrange.
void VStack::add(QWidget* widget, int extraTop, int indent, bool hug) {
    widget->setParent(this);
    entries_.push_back({widget, extraTop, indent, hug});
    showPlaced(widget);
}

// The widgets are deleted at once, so pointers obtained from at() must not be used afterwards.
void VStack::clear() {
    for (const Entry& e : entries_) delete e.widget;
    entries_.clear();
}

void VStack::truncate(std::size_t count) {
    while (entries_.size() > count) {
        delete entries_.back().widget;
        entries_.pop_back();
    }
}

// With a width of 300 and an indent of 20, a child of ideal width 120 gets 120 if it hugs and 280
// if not. An indent wider than the box leaves 0.
int VStack::widthFor(const Entry& e, int width) const {
    const int room = std::max(width - e.indent, 0);
    return e.hug ? std::min(idealWidthOf(e.widget), room) : room;
}

int VStack::measure(int width) const {
    int height = 0;
    bool first = true;
    for (const Entry& e : entries_) {
        // isHidden, unlike isVisible, ignores whether the parents are shown, so a stack still off
        // screen can be measured.
        if (e.widget->isHidden()) continue;
        if (!first) height += spacing_ + e.extraTop;
        height += heightOf(e.widget, widthFor(e, width));
        first = false;
    }
    return height;
}

int VStack::idealWidth() const {
    int width = 0;
    for (const Entry& e : entries_) {
        if (!e.widget->isHidden()) width = std::max(width, e.indent + idealWidthOf(e.widget));
    }
    return width;
}

void VStack::arrange() {
    const int width = this->width();
    int y = 0;
    bool first = true;
    for (const Entry& e : entries_) {
        if (e.widget->isHidden()) continue;
        if (!first) y += spacing_ + e.extraTop;
        const int w = widthFor(e, width);
        const int h = heightOf(e.widget, w);
        const QRect place(e.indent, y, w, h);
        if (e.widget->geometry() != place) e.widget->setGeometry(place);
        y += h;
        first = false;
    }
}

HStack::HStack(int spacing, Align align, QWidget* parent) : ChatBox(parent), spacing_(spacing), align_(align) {
    setPaintFollowsSize();
}

void HStack::add(QWidget* widget, bool hug) {
    widget->setParent(this);
    entries_.push_back({widget, hug});
    showPlaced(widget);
}

// Measuring, placing and finding the baseline all go through here, so they agree. At width 300 and
// spacing 10, children hugging at 60, filling, and hugging at 50 leave 280 after the gaps; the
// filling one gets 170, and they start at 0, 70 and 250.
std::vector<HStack::Placed> HStack::place(int width, int& height, int& baseline) const {
    std::vector<Placed> placed;
    int hugging = 0, filling = 0, shown = 0;
    for (const Entry& e : entries_) {
        if (e.widget->isHidden()) continue;
        ++shown;
        if (e.hug) {
            hugging += idealWidthOf(e.widget);
        } else {
            ++filling;
        }
    }
    int left = std::max(width - spacing_ * std::max(shown - 1, 0), 0);
    const int share = filling > 0 ? std::max(left - hugging, 0) / filling : 0;
    int x = 0;
    height = 0;
    baseline = 0;
    for (const Entry& e : entries_) {
        if (e.widget->isHidden()) continue;
        // Hugging children are served in order, so when room runs short the later ones are cut,
        // down to 0. The share was fixed beforehand and does not depend on the order.
        int w = e.hug ? std::min(idealWidthOf(e.widget), left) : share;
        w = std::max(w, 0);
        left -= e.hug ? w : 0;
        const int h = heightOf(e.widget, w);
        const int b = baselineOf(e.widget, w);
        placed.push_back({e.widget, x, w, h, b});
        baseline = std::max(baseline, b);
        x += w + spacing_;
    }
    // A second loop, because the common baseline is known only once all are measured. Heights 30
    // and 24 with baselines 12 and 20 put the first child 8 lower, so the row needs 38.
    for (const Placed& p : placed) {
        const int top = align_ == Align::firstBaseline ? baseline - p.baseline : 0;
        height = std::max(height, top + p.height);
    }
    return placed;
}

int HStack::measure(int width) const {
    int height = 0, baseline = 0;
    place(width, height, baseline);
    return height;
}

int HStack::firstBaseline(int width) const {
    int height = 0, baseline = 0;
    const std::vector<Placed> placed = place(width, height, baseline);
    if (align_ == Align::firstBaseline) return baseline;
    // Without a common baseline the highest one counts. Starting from the height makes a row with
    // no shown child answer its bottom.
    int best = height;
    for (const Placed& p : placed) {
        const int top = align_ == Align::center ? (height - p.height) / 2 : 0;
        best = std::min(best, top + p.baseline);
    }
    return best;
}

int HStack::idealWidth() const {
    int width = 0, shown = 0;
    for (const Entry& e : entries_) {
        if (e.widget->isHidden()) continue;
        width += idealWidthOf(e.widget);
        ++shown;
    }
    return width + spacing_ * std::max(shown - 1, 0);
}

void HStack::arrange() {
    int height = 0, baseline = 0;
    for (const Placed& p : place(width(), height, baseline)) {
        int top = 0;
        // Centred in the box's real height, which may differ from the measured one.
        if (align_ == Align::center) top = (this->height() - p.height) / 2;
        if (align_ == Align::firstBaseline) top = baseline - p.baseline;
        p.widget->setGeometry(p.x, top, p.width, p.height);
    }
}

}  // namespace pirok
