#pragma once
// The window that carries the bar: a frameless panel docked to one edge of the first screen,
// above ordinary windows and present on every desktop, that never takes the focus, so that
// hovering, clicking or scrolling the bar leaves the keyboard where the user works. It has a
// fixed size (the envelope) and draws nothing of its own: the bar is drawn inside it by its
// hosting view, which also owns the pointer regions. Where the window is not drawn on, the
// pointer passes through to the windows below (an input region of the body and the card).
//
// With a compositing manager the window is translucent; without one it is shaped to what its
// content draws, switching whenever a compositor starts or stops. Made without a compositor,
// the window is opaque until one starts: then it takes a new window with an alpha channel.
// Screens coming, going or changing size put it back on its edge.
//
// The controller drives the panel through BarPanelInterface, so that its bar operations can be
// tested against a fake panel.
#include "app/bar/BarHostingView.h"
#include "core/bar/BarEdge.h"
#include "core/base/Geometry.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QScreen;

namespace pirok {

// What the bar's controller needs of its panel.
class BarPanelInterface {
public:
    using Edge = BarEdge;
    using PointerHandler = std::function<void(const BarPointer::Event&)>;

    virtual ~BarPanelInterface() = default;

    virtual Edge edge() const = 0;
    // Stores the edge, hands it to the hosting view (its regions are rebuilt) and repositions
    // the panel on the first screen.
    virtual void setEdge(Edge edge) = 0;
    // Places the panel on its edge of `screen`, or of the first screen when none is given;
    // without any screen it stays where it is.
    virtual void reposition(QScreen* screen) = 0;
    // Repositions the panel on the first screen and shows it in front, without activating it.
    virtual void orderFront() = 0;
    // Switches between the collapsed and the expanded size, keeping the docked edge in place;
    // true when the size was switched.
    virtual bool setExpanded(bool expanded) = 0;
    virtual bool isExpanded() const = 0;

    // The panel's frame on the screen and its content's bounds, y-down.
    virtual Rect frame() const = 0;
    virtual Rect contentBounds() const = 0;

    // The hosting view's visible width, visible length and card frame; the regions are rebuilt
    // only on a change (from or to none counts), and then the result is true.
    virtual bool setVisibleWidth(std::optional<double> width) = 0;
    virtual bool setVisibleLength(std::optional<double> length) = 0;
    virtual bool setCardRect(std::optional<Rect> rect) = 0;

    // The handlers of the pointer relay and of the hosting view.
    virtual void setOnPointer(PointerHandler handler) = 0;
    virtual void setOnClick(BarHostingView::ClickHandler handler) = 0;
    virtual void setOnScroll(BarHostingView::ScrollHandler handler) = 0;
    virtual void setOnMenu(BarHostingView::MenuHandler handler) = 0;
    virtual void setOnDrag(BarHostingView::DragHandler handler) = 0;
};

class BarPanel : public QWidget, public BarPanelInterface {
    Q_OBJECT
public:
    // A panel of `size` (`expandedSize` when expanded, none: the same) on `edge`, centred on an
    // anchor stretch of `anchorLength` (none: its own length), whose hosting view leaves
    // `trackingInset` out of the body region while no visible width is set and owns `content`.
    // The window is placed on its edge but not shown.
    BarPanel(Edge edge, Size size, std::optional<Size> expandedSize, std::optional<double> anchorLength,
             double trackingInset, QWidget* content, QWidget* parent = nullptr);
    ~BarPanel() override;

    // The frame of `size` that keeps the pinned edge of `frame` in place.
    static Rect frame(Rect frame, Size size, Edge pinning);

    BarHostingView* hosting() const { return hosting_; }
    Size collapsedSize() const { return collapsedSize_; }
    Size expandedSize() const { return expandedSize_; }
    const std::optional<double>& anchorLength() const { return anchorLength_; }
    // Whether the window blends with what lies below (a compositor runs).
    bool isTranslucent() const { return translucent_; }
    // A compositor started (true) or stopped: the window blends, or is cut to what is drawn.
    void setTranslucent(bool translucent);

    Edge edge() const override { return edge_; }
    void setEdge(Edge edge) override;
    void reposition(QScreen* screen = nullptr) override;
    void orderFront() override;
    bool setExpanded(bool expanded) override;
    bool isExpanded() const override { return isExpanded_; }
    Rect frame() const override;
    Rect contentBounds() const override;
    bool setVisibleWidth(std::optional<double> width) override { return hosting_->setVisibleWidth(width); }
    bool setVisibleLength(std::optional<double> length) override { return hosting_->setVisibleLength(length); }
    bool setCardRect(std::optional<Rect> rect) override { return hosting_->setCardRect(rect); }
    void setOnPointer(PointerHandler handler) override { hosting_->relay().handler = std::move(handler); }
    void setOnClick(BarHostingView::ClickHandler handler) override { hosting_->onClick = std::move(handler); }
    void setOnScroll(BarHostingView::ScrollHandler handler) override { hosting_->onScroll = std::move(handler); }
    void setOnMenu(BarHostingView::MenuHandler handler) override { hosting_->onMenu = std::move(handler); }
    void setOnDrag(BarHostingView::DragHandler handler) override { hosting_->onDrag = std::move(handler); }

    // Runs `work` once, on the event loop, after the window's first frame is on the screen (at
    // once, queued, when it is already there): what the first picture does not need waits for it.
    void afterFirstFrame(std::function<void()> work);

Q_SIGNALS:
    // The panel was placed anew (installation, edge, screens).
    void repositioned();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchScreen(QScreen* screen);
    void applyInputRegion();
    void applyShape();
    // The bar's body draws for a window that is blended or one that is not.
    void tellContentTranslucency();
    void prepareNativeWindow();
    void takeAlphaChannel();

    Edge edge_;
    Size collapsedSize_;
    Size expandedSize_;
    std::optional<double> anchorLength_;
    bool isExpanded_ = false;
    bool translucent_ = false;
    BarHostingView* hosting_ = nullptr;
    bool framed_ = false;  // the first exposure was painted
    std::vector<std::function<void()>> afterFirstFrame_;
};

}  // namespace pirok
