#pragma once
// A wrapping layout: items left to right at their ideal sizes (sizeHint), a new row when the
// next would not fit, rows top-aligned and left-aligned, `spacing` between neighbours and between
// rows. Its height follows its width; its own ideal size is every item in one row. The chips,
// the parts of a refused tool call's line and a permission card's buttons flow this way. Rows
// are broken by the core's FlowArrangement, the same way for measuring and for placing.
#include "core/chatwindow/FlowArrangement.h"

#include <QLayout>
#include <QList>

namespace pirok {

class FlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit FlowLayout(double spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    double flowSpacing() const { return arrangement_.spacing; }

private:
    std::vector<QLayoutItem*> shownItems() const;
    static std::vector<Size> idealSizes(const std::vector<QLayoutItem*>& items);

    FlowArrangement arrangement_;
    QList<QLayoutItem*> items_;
};

}  // namespace pirok
