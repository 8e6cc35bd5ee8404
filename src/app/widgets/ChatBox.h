#pragma once
// Boxes whose height follows their width: the layout of the chat window's views and of the
// toolkit's texts and motion boxes. A box is measured at a width (heightForWidth, cached for the
// last two widths asked: its own and its ideal one) and at its ideal size (sizeHint: the size it
// takes when nothing limits it; the boxes ask one another only for its width, idealWidthOf), and
// places its children itself when it is resized. When what a box shows changes, contentChanged()
// lays it out again at once, drops the measures of the boxes above it and asks the outermost of
// them to lay out again on the next turn of the event loop (only the boxes on the way are placed
// again); the first widget above that is no box hears of it as a geometry change like any other
// widget.
#include <QWidget>

#include <vector>

namespace pirok {

class ChatBox : public QWidget {
    Q_OBJECT
public:
    explicit ChatBox(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

    // Measures again and lays out again, here and in every box above.
    void contentChanged();
    // Places whatever changed below this box now, rather than on the next turn of the loop.
    void layOutPending();
    // The height of any widget at a width: its height for the width when it has one, else the
    // height it asks for.
    static int heightOf(const QWidget* widget, int width);
    // The ideal width of any widget, without measuring a box's height there.
    static int idealWidthOf(const QWidget* widget);
    // The box is the content of a scroll view, which asks for its ideal size at every change of
    // it: its ideal height is then its height at its own width (where the view lays it out),
    // so that a long transcript is not measured again, line by line, at some other width.
    void setScrolled(bool scrolled) { scrolled_ = scrolled; }
    // Where the first line of text sits in a widget laid out at a width: the baseline of its
    // first text, or its bottom when it shows none.
    static int baselineOf(const QWidget* widget, int width);
    virtual int firstBaseline(int width) const { return heightForWidth(width); }
    // Shows a child whose box gives it its rectangle. Qt would first lay a child without a size
    // out at its ideal width; a reply of thousands of texts would be laid out twice.
    static void showPlaced(QWidget* child);

protected:
    // The height the content needs at the width.
    virtual int measure(int width) const = 0;
    // The width the content takes when nothing limits it.
    virtual int idealWidth() const = 0;
    // Places the children in the box's current rectangle.
    virtual void arrange() {}

    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    // For boxes that draw nothing of their own, or only what follows from their size: laid out
    // again, they are not repainted as a whole (a resize repaints them, and the children they
    // move or resize repaint themselves).
    void setPaintFollowsSize() { paintFollowsSize_ = true; }

private:
    void invalidate();
    void repaintIfDrawn() {
        if (!paintFollowsSize_) update();
    }

    int cachedIdealWidth() const;

    // The heights at the two widths asked last, the latest first.
    mutable int cachedWidth_[2] = {-1, -1};
    mutable int cachedHeight_[2] = {0, 0};
    mutable int cachedIdeal_ = -1;
    bool scrolled_ = false;
    bool paintFollowsSize_ = false;
    bool dirty_ = false;  // a box below changed since this one was last placed
    bool requested_ = false;
};

// Children one under another, `spacing` apart, at the leading edge; each child takes the whole
// width less its indent, or only its ideal width when it hugs its content.
class VStack : public ChatBox {
    Q_OBJECT
public:
    explicit VStack(int spacing, QWidget* parent = nullptr);

    // Takes the widget as a child. `extraTop` adds room above it (not above the first shown).
    void add(QWidget* widget, int extraTop = 0, int indent = 0, bool hug = false);
    // Drops every child (they are deleted).
    void clear();
    // Drops the children from position `count` on.
    void truncate(std::size_t count);
    int spacing() const { return spacing_; }
    std::size_t count() const { return entries_.size(); }
    QWidget* at(std::size_t i) const { return entries_[i].widget; }

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;

private:
    struct Entry {
        QWidget* widget;
        int extraTop;
        int indent;
        bool hug;
    };
    int widthFor(const Entry& e, int width) const;

    int spacing_;
    std::vector<Entry> entries_;
};

// Children side by side, `spacing` apart, from the leading edge. A child that hugs takes its
// ideal width (no more than what is left); the others share what remains. Children are aligned
// at their tops, their centres or their first text baselines.
class HStack : public ChatBox {
    Q_OBJECT
public:
    enum class Align { top, center, firstBaseline };

    HStack(int spacing, Align align, QWidget* parent = nullptr);

    void add(QWidget* widget, bool hug = true);
    std::size_t count() const { return entries_.size(); }
    QWidget* at(std::size_t i) const { return entries_[i].widget; }
    int firstBaseline(int width) const override;

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;

private:
    struct Entry {
        QWidget* widget;
        bool hug;
    };
    struct Placed {
        QWidget* widget;
        int x, width, height, baseline;
    };
    std::vector<Placed> place(int width, int& height, int& baseline) const;

    int spacing_;
    Align align_;
    std::vector<Entry> entries_;
};

}  // namespace pirok
