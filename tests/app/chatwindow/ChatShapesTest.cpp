#include "app/widgets/ChatBox.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/widgets/FlowLayout.h"

#include "support/ChatViewTesting.h"
#include "support/EventLoop.h"

#include <QPainter>
#include <QWidget>

namespace pirok {
namespace {

using testing::countNear;

class ChatShapesTest : public testing::ChatViewTest {};

// A filled and stroked balloon, as the chat view draws it, at a pixel scale of `scale`.
QImage drawBalloon(bool united, bool tailOnLeft, int scale = 3) {
    const QRectF rect(0, 0, 328, 120);
    QImage image(static_cast<int>(rect.width() + 8) * scale, static_cast<int>(rect.height() + 8) * scale,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.translate(4, 4);
    const BalloonShape shape = BalloonShape::chat(tailOnLeft);
    QPainterPath path;
    if (united) {
        path = chatStyle::balloon(shape, rect);
    } else {  // what a plain sum of the two outlines would draw
        path = chatStyle::path(shape.bodyPath({{0, 0}, {328, 120}}));
        path.addPath(chatStyle::path(shape.tailPath({{0, 0}, {328, 120}})));
    }
    painter.fillPath(path, chatStyle::colour(ChatPalette::ground));
    painter.strokePath(path, QPen(QColor(255, 0, 255), 1));  // an edge colour nothing else has
    return image;
}

// The pixels on the body's side edge between the tail's two ends.
int edgePixelsAcrossTheBase(const QImage& image, bool tailOnLeft, int scale = 3) {
    const double edgeX = tailOnLeft ? 4 + 8 : 4 + 320;
    const QRect base(static_cast<int>((edgeX - 1) * scale), (4 + 21) * scale, 2 * scale, 6 * scale);
    return countNear(image, base, QColor(255, 0, 255), 90);
}

TEST_F(ChatShapesTest, TheBalloonsStrokeRunsAroundTheTailNotAcrossIt) {
    for (const bool left : {false, true}) {
        const QImage united = drawBalloon(true, left);
        EXPECT_EQ(edgePixelsAcrossTheBase(united, left), 0) << (left ? "left" : "right");
        // The outline is there: above and below the tail, the side edge is stroked.
        const double edgeX = left ? 4 + 8 : 4 + 320;
        EXPECT_GT(
            countNear(united, QRect(static_cast<int>((edgeX - 1) * 3), (4 + 50) * 3, 6, 30), QColor(255, 0, 255), 90),
            0);
        // and so is the tail's tip.
        const double tipX = left ? 4 : 4 + 328;
        EXPECT_GT(
            countNear(united, QRect(static_cast<int>(tipX * 3) - 4, (4 + 24) * 3 - 4, 8, 8), QColor(255, 0, 255), 90),
            0);
        // Two outlines merely drawn together would show the line across the base.
        EXPECT_GT(edgePixelsAcrossTheBase(drawBalloon(false, left), left), 0);
    }
    testing::saveGallery(drawBalloon(true, false, 2), "chat-balloon.png");
}

TEST_F(ChatShapesTest, ContinuousCornersAreNotCircular) {
    // Where a circular corner of radius 100 meets the top side (100 from the corner), the side
    // is still straight; a continuous corner has begun to bend well before that.
    const QRectF rect(0, 0, 1000, 1000);
    const QPainterPath continuous = chatStyle::rounded(rect, 100);
    QPainterPath circular;
    circular.addRoundedRect(rect, 100, 100);
    EXPECT_TRUE(circular.contains(QPointF(100, 0.5)));
    EXPECT_FALSE(continuous.contains(QPointF(100, 0.5)));
    EXPECT_TRUE(continuous.contains(QPointF(160, 0.5)));  // beyond the curve the side is straight
    EXPECT_EQ(continuous.boundingRect(), rect);
    // The bubble's own corners: a small one at the bottom right.
    const QPainterPath bubble = chatStyle::rounded(QRectF(0, 0, 100, 40), ShapePath::Radii{10, 10, 3, 10});
    EXPECT_FALSE(bubble.contains(QPointF(99.6, 39.6)));
    EXPECT_TRUE(bubble.contains(QPointF(98.5, 38.5)));
    EXPECT_FALSE(bubble.contains(QPointF(1.5, 38.5)));
}

// A widget of a fixed ideal size, as chips and buttons are.
class Fixed : public QWidget {
public:
    Fixed(int w, int h) : size_(w, h) {}
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

struct FlowFixture {
    QWidget host;
    FlowLayout* flow = new FlowLayout(6, &host);
    std::vector<Fixed*> items;
    explicit FlowFixture(std::initializer_list<QSize> sizes) {
        for (const QSize& s : sizes) {
            items.push_back(new Fixed(s.width(), s.height()));
            flow->addWidget(items.back());
        }
    }
    void place(int width) {
        host.resize(width, flow->heightForWidth(width));
        flow->setGeometry(QRect(0, 0, width, flow->heightForWidth(width)));
    }
};

TEST_F(ChatShapesTest, FlowLayoutBreaksRowsAtTheWidth) {
    FlowFixture f{{40, 20}, {50, 24}, {30, 20}};
    EXPECT_TRUE(f.flow->hasHeightForWidth());
    EXPECT_EQ(f.flow->heightForWidth(100), 50);
    f.place(100);
    EXPECT_EQ(f.items[0]->geometry(), QRect(0, 0, 40, 20));
    EXPECT_EQ(f.items[1]->geometry(), QRect(46, 0, 50, 24));
    EXPECT_EQ(f.items[2]->geometry(), QRect(0, 30, 30, 20));
    // An exact fit stays on the row.
    EXPECT_EQ(f.flow->heightForWidth(132), 24);
    EXPECT_EQ(f.flow->heightForWidth(131), 50);
    // The ideal size is one row.
    EXPECT_EQ(f.flow->sizeHint(), QSize(132, 24));
    // The host widget follows the layout's height for its width.
    EXPECT_TRUE(f.host.hasHeightForWidth());
    EXPECT_EQ(f.host.heightForWidth(100), 50);
}

TEST_F(ChatShapesTest, FlowLayoutLetsAWideItemOverflowOnARowOfItsOwn) {
    FlowFixture f{{40, 10}, {150, 30}, {20, 12}};
    EXPECT_EQ(f.flow->heightForWidth(100), 10 + 6 + 30 + 6 + 12);
    f.place(100);
    EXPECT_EQ(f.items[1]->geometry(), QRect(0, 16, 150, 30));  // at its full ideal width
    EXPECT_EQ(f.items[2]->geometry(), QRect(0, 52, 20, 12));
    // A hidden item takes no place.
    f.items[1]->hide();
    EXPECT_EQ(f.flow->heightForWidth(100), 12);
}

TEST_F(ChatShapesTest, AnEmptyFlowLayoutIsNothing) {
    FlowFixture f{};
    EXPECT_EQ(f.flow->heightForWidth(100), 0);
    EXPECT_EQ(f.flow->sizeHint(), QSize(0, 0));
    f.place(100);
}

// ---- planted-fault checks: the boxes that lay out the chat's views ----

// A widget that asks for a fixed size and has no height of its own for a width.
class Block : public QWidget {
public:
    explicit Block(QSize ideal) : ideal_(ideal) {}
    QSize sizeHint() const override { return ideal_; }
    // Asks for another size, as a text that changes does.
    void setIdeal(QSize ideal) {
        ideal_ = ideal;
        updateGeometry();
    }

private:
    QSize ideal_;
};

TEST(ChatBoxLayout, AVerticalStackSpacesIndentsHugsAndPassesOverHiddenChildren) {
    VStack stack(4);
    auto* a = new Block({50, 10});
    auto* hidden = new Block({10, 10});
    auto* b = new Block({30, 20});
    auto* c = new Block({80, 5});
    stack.add(a);
    stack.add(hidden);
    stack.add(b, 6, 10, true);  // 6 more above it, indented by 10, as wide as it asks
    stack.add(c);
    hidden->hide();
    EXPECT_EQ(stack.heightForWidth(100), 10 + 4 + 6 + 20 + 4 + 5);
    EXPECT_EQ(stack.sizeHint(), QSize(80, 49));
    stack.resize(100, 49);
    stack.show();
    EXPECT_EQ(a->geometry(), QRect(0, 0, 100, 10));
    EXPECT_EQ(b->geometry(), QRect(10, 20, 30, 20));
    EXPECT_EQ(c->geometry(), QRect(0, 44, 100, 5));
}

// A child that is no box and asks for another size is placed again by its box, and what comes
// after it moves.
TEST(ChatBoxLayout, AStackPlacesAgainAChildThatIsNoBoxWhenItAsksForAnotherSize) {
    VStack stack(4);
    auto* a = new Block({50, 10});
    auto* b = new Block({30, 20});
    stack.add(a);
    stack.add(b);
    stack.resize(100, 34);
    stack.show();
    ASSERT_EQ(b->geometry(), QRect(0, 14, 100, 20));
    a->setIdeal({50, 40});
    EXPECT_TRUE(pirok::testing::runUntil([&] { return b->geometry() == QRect(0, 44, 100, 20); }))
        << "b at " << b->geometry().y();
    EXPECT_EQ(a->geometry(), QRect(0, 0, 100, 40));
    EXPECT_EQ(stack.heightForWidth(100), 40 + 4 + 20);
}

TEST(ChatBoxLayout, AHorizontalStackSharesWhatTheHuggingChildrenLeaveAndCentres) {
    HStack row(5, HStack::Align::center);
    auto* x = new Block({20, 10});
    auto* fill = new Block({0, 30});
    auto* z = new Block({15, 20});
    row.add(x, true);
    row.add(fill, false);
    row.add(z, true);
    EXPECT_EQ(row.heightForWidth(100), 30);
    EXPECT_EQ(row.sizeHint().width(), 20 + 15 + 2 * 5);
    EXPECT_EQ(row.firstBaseline(100), 20) << "the bottom of the centred 10-high child";
    row.resize(100, 30);
    row.show();
    EXPECT_EQ(x->geometry(), QRect(0, 10, 20, 10));
    EXPECT_EQ(fill->geometry(), QRect(25, 0, 100 - 2 * 5 - 20 - 15, 30));
    EXPECT_EQ(z->geometry(), QRect(85, 5, 15, 20));
}

}  // namespace
}  // namespace pirok
