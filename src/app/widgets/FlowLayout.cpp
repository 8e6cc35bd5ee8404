/*
 * Wraps the non-empty items into rows by passing their size hints to the arrangement:
 * heightForWidth and sizeHint ask it for a size, setGeometry asks it for the frames. These methods
 * start from the same items and hints, so the height told for a width belongs to the rows later
 * placed at that width. The layout owns its items until takeAt hands one out.
 */
#include "app/widgets/FlowLayout.h"

#include <QWidget>

#include <cmath>

namespace pirok {

FlowLayout::FlowLayout(double spacing, QWidget* parent) : QLayout(parent), arrangement_{spacing} {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt gives up ownership, so each item is deleted here until the list is empty and null comes
// back.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

// A hidden widget's item normally reports itself as empty, and so takes neither a place nor
// spacing.
std::vector<QLayoutItem*> FlowLayout::shownItems() const {
    std::vector<QLayoutItem*> out;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) out.push_back(item);
    }
    return out;
}

std::vector<Size> FlowLayout::idealSizes(const std::vector<QLayoutItem*>& items) {
    std::vector<Size> sizes;
    sizes.reserve(items.size());
    for (const QLayoutItem* item : items) {
        const QSize s = item->sizeHint();
        sizes.push_back({static_cast<double>(s.width()), static_cast<double>(s.height())});
    }
    return sizes;
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const Size size = arrangement_.sizeThatFits(static_cast<double>(width - m.left() - m.right()),
                                                idealSizes(shownItems()));
    // Rounded up so that the last row is not cut: 40.2 becomes 41, then the margins are added.
    return static_cast<int>(std::ceil(size.height)) + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    const Size size = arrangement_.sizeThatFits(std::nullopt, idealSizes(shownItems()));
    return QSize(static_cast<int>(std::ceil(size.width)) + m.left() + m.right(),
                 static_cast<int>(std::ceil(size.height)) + m.top() + m.bottom());
}

// Margins only, so a parent may make the layout narrower than its items and let them wrap.
QSize FlowLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const std::vector<QLayoutItem*> items = shownItems();
    const std::vector<Size> sizes = idealSizes(items);
    // The loop below relies on one frame for each size, in the same order.
    const std::vector<Rect> frames = arrangement_.place(
        {{static_cast<double>(inner.x()), static_cast<double>(inner.y())},
         {static_cast<double>(inner.width()), static_cast<double>(inner.height())}},
        sizes);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Rect& f = frames[i];
        items[i]->setGeometry(
            QRect(static_cast<int>(std::lround(f.origin.x)), static_cast<int>(std::lround(f.origin.y)),
                  static_cast<int>(std::lround(f.size.width)), static_cast<int>(std::lround(f.size.height))));
    }
}

}  // namespace pirok
