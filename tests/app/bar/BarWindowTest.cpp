// The bar's window under Qt's offscreen platform: the hosting view's regions, pointer events,
// clicks, menu, scroll and file drops (sent as the events Qt would deliver), the panel's
// placement and sizes, the bar's observable state, and the bar's shape as it draws and moves.
#include "app/bar/BarHostingView.h"
#include "app/bar/BarPalette.h"
#include "app/bar/BarPanel.h"
#include "app/bar/BarShapeLayer.h"
#include "app/bar/BarStateModel.h"
#include "app/widgets/DroppedFiles.h"
#include "core/bar/BarGeometry.h"
#include "core/bar/BarMotion.h"
#include "core/motion/Motion.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>

namespace pirok {
namespace {

namespace fs = std::filesystem;
constexpr Size envelope = BarGeometry::envelopeSize;

std::string words(const BarPointer::Event& e) {
    if (const auto* m = std::get_if<BarPointer::Moved>(&e)) {
        return "moved " + std::to_string(int(m->location.x)) + "," + std::to_string(int(m->location.y));
    }
    return std::holds_alternative<BarPointer::Entered>(e) ? "entered" : "exited";
}

// A hosting view of the envelope's size for a closed bar on the right.
struct Hosting {
    BarHostingView view;
    std::vector<std::string> heard;
    int rebuilds = 0;

    Hosting() {
        view.resize(485, 520);
        view.setTrackingInset(18);
        view.setVisibleWidth(54);
        view.setVisibleLength(102);
        view.relay().handler = [this](const BarPointer::Event& e) { heard.push_back(words(e)); };
        QObject::connect(&view, &BarHostingView::regionsChanged, [this] { ++rebuilds; });
    }
    std::vector<std::string> take() { return std::exchange(heard, {}); }

    void move(QPointF p) {
        QMouseEvent e(QEvent::MouseMove, p, view.mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &e);
    }
    void enter(QPointF p) {
        QEnterEvent e(p, p, view.mapToGlobal(p));
        QCoreApplication::sendEvent(&view, &e);
    }
    void leave() {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(&view, &e);
    }
    bool press(QPointF p, Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent e(QEvent::MouseButtonPress, p, view.mapToGlobal(p), button, button, modifiers);
        QCoreApplication::sendEvent(&view, &e);
        return e.isAccepted();
    }
    bool wheel(QPointF p, QPoint pixels, QPoint angle) {
        QWheelEvent e(p, view.mapToGlobal(p), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &e);
        return e.isAccepted();
    }
};

using Words = std::vector<std::string>;

TEST(BarHostingView, RegionsFollowTheFieldsAndRebuildOnlyOnChange) {
    Hosting h;
    ASSERT_EQ(h.view.regions().size(), 1u);
    EXPECT_EQ(h.view.regions()[0].second, (Rect{{431, 0}, {54, 102}}));

    EXPECT_FALSE(h.view.setVisibleWidth(54));
    EXPECT_FALSE(h.view.setVisibleLength(102));
    EXPECT_FALSE(h.view.setCardRect(std::nullopt));
    EXPECT_EQ(h.rebuilds, 0);

    EXPECT_TRUE(h.view.setVisibleWidth(110));
    EXPECT_TRUE(h.view.setVisibleLength(165));
    EXPECT_TRUE(h.view.setCardRect(Rect{{107, 70}, {268, 120}}));
    EXPECT_FALSE(h.view.setCardRect(Rect{{107, 70}, {268, 120}}));
    EXPECT_EQ(h.rebuilds, 3);
    ASSERT_EQ(h.view.regions().size(), 2u);
    EXPECT_EQ(h.view.regions()[0].second, (Rect{{375, 0}, {110, 165}}));
    EXPECT_EQ(h.view.regions()[1].first, BarRegion::card);

    // The edge and the inset rebuild every time, even unchanged.
    h.view.setEdge(BarEdge::right);
    h.view.setTrackingInset(18);
    EXPECT_EQ(h.rebuilds, 5);
    h.view.setEdge(BarEdge::left);
    EXPECT_EQ(h.view.regions()[0].second, (Rect{{0, 0}, {110, 165}}));
    // Without a visible width the inset strip is left out.
    h.view.setVisibleWidth(std::nullopt);
    EXPECT_EQ(h.view.regions()[0].second, (Rect{{0, 0}, {467, 165}}));
    // A larger view moves the strip with its edge.
    h.view.setEdge(BarEdge::right);
    h.view.setVisibleWidth(54);
    h.view.show();
    h.view.resize(600, 520);
    EXPECT_EQ(h.view.regions()[0].second, (Rect{{546, 0}, {54, 165}}));
}

TEST(BarHostingView, PointerEntersMovesBetweenBodyAndCardAndLeaves) {
    Hosting h;
    h.view.setVisibleWidth(110);
    h.view.setVisibleLength(165);
    h.view.setCardRect(Rect{{107, 70}, {268, 120}});

    h.enter({50, 50});  // the transparent envelope: nothing
    h.move({60, 60});
    EXPECT_EQ(h.take(), Words{});

    h.move({400, 10});
    const QPoint global = h.view.mapToGlobal(QPoint(400, 10));
    EXPECT_EQ(h.take(), (Words{"entered", "moved " + std::to_string(global.x()) + "," + std::to_string(global.y())}));
    h.move({300, 100});  // onto the card, across the touching side
    h.move({380, 100});  // and back
    EXPECT_EQ(h.take().size(), 2u);
    h.move({200, 300});  // off both
    EXPECT_EQ(h.take(), Words{"exited"});
    h.move({200, 100});  // the card again
    ASSERT_EQ(h.take().front(), "entered");
    h.leave();
    EXPECT_EQ(h.take(), Words{"exited"});
    h.leave();
    EXPECT_EQ(h.take(), Words{});
    h.enter({400, 10});
    EXPECT_EQ(h.take().front(), "entered");
}

TEST(BarHostingView, ClosingUnderAStillPointerReportsExitedOnly) {
    Hosting h;
    h.view.show();
    h.view.setVisibleWidth(110);
    h.view.setVisibleLength(165);
    const QPointF p(400, 140);  // in the open bar, outside the closed strip
    QCursor::setPos(h.view.mapToGlobal(p.toPoint()));
    h.move(p);
    ASSERT_EQ(h.take().front(), "entered");

    h.view.setVisibleWidth(54);  // closed: the pointer is outside now
    EXPECT_EQ(h.take(), Words{"exited"});
    h.view.setVisibleWidth(110);  // open again: no entered until it moves
    EXPECT_EQ(h.take(), Words{});
    h.move(p);
    EXPECT_EQ(h.take().front(), "entered");

    // The card goes from under the pointer.
    h.view.setCardRect(Rect{{107, 70}, {268, 120}});
    const QPointF onCard(200, 100);
    QCursor::setPos(h.view.mapToGlobal(onCard.toPoint()));
    h.move(onCard);
    h.take();
    h.view.setCardRect(std::nullopt);
    EXPECT_EQ(h.take(), Words{"exited"});
}

TEST(BarHostingView, ClicksMenusAndScrolls) {
    Hosting h;
    std::vector<Point> clicks, menus;
    bool claim = true;
    h.view.onClick = [&](Point p) {
        clicks.push_back(p);
        return claim;
    };
    h.view.onMenu = [&](Point p) {
        menus.push_back(p);
        return std::unique_ptr<QMenu>();
    };
    EXPECT_TRUE(h.press({460, 50}));
    claim = false;
    EXPECT_FALSE(h.press({460, 51}));  // not handled: left to the default handling
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0], (Point{460, 50}));

    // A press with Control or Super held is no click; it asks for the menu.
    h.press({460, 52}, Qt::ControlModifier);
    h.press({460, 53}, Qt::MetaModifier);
    EXPECT_EQ(clicks.size(), 2u);
    EXPECT_EQ(menus.size(), 2u);
    h.press({460, 54}, Qt::NoModifier, Qt::RightButton);  // the right button's menu comes as its own event
    EXPECT_EQ(clicks.size(), 2u);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(470, 60), h.view.mapToGlobal(QPoint(470, 60)));
    QCoreApplication::sendEvent(&h.view, &menu);
    ASSERT_EQ(menus.size(), 3u);
    EXPECT_EQ(menus[2], (Point{470, 60}));
    EXPECT_FALSE(menu.isAccepted());  // no menu given

    // A menu given is shown, and goes when it closes.
    h.view.onMenu = [](Point) {
        auto m = std::make_unique<QMenu>();
        m->addAction(QStringLiteral("Quit"));
        return m;
    };
    QContextMenuEvent shown(QContextMenuEvent::Mouse, QPoint(470, 60), h.view.mapToGlobal(QPoint(470, 60)));
    QCoreApplication::sendEvent(&h.view, &shown);
    EXPECT_TRUE(shown.isAccepted());
    QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(open, nullptr);
    QPointer<QMenu> watched(open);
    open->close();
    EXPECT_TRUE(testing::runUntil([&] { return watched.isNull(); }));

    struct Scroll {
        Point p;
        double delta;
        bool precise;
    };
    std::vector<Scroll> scrolls;
    EXPECT_FALSE(h.wheel({460, 90}, {}, {0, 120}));  // no callback: not taken
    h.view.onScroll = [&](Point p, double d, bool precise) {
        scrolls.push_back({p, d, precise});
        return p.y < 100;
    };
    EXPECT_TRUE(h.wheel({460, 90}, {}, {0, -240}));    // a wheel of line steps
    EXPECT_TRUE(h.wheel({460, 91}, {0, 7}, {0, 56}));  // a touchpad's precise delta
    EXPECT_FALSE(h.wheel({460, 200}, {}, {0, 120}));   // not claimed: passed on
    ASSERT_EQ(scrolls.size(), 3u);
    EXPECT_EQ(scrolls[0].delta, -2);
    EXPECT_FALSE(scrolls[0].precise);
    EXPECT_EQ(scrolls[1].delta, 7);
    EXPECT_TRUE(scrolls[1].precise);
}

// A folder with a file, a link to a folder and a link to a file.
struct DropFiles {
    testing::TempDir dir;
    fs::path file = dir.write("notes.txt", "n");
    fs::path folder = dir.path() / "project";
    fs::path folderLink = dir.path() / "link-to-project";
    fs::path fileLink = dir.path() / "link-to-notes";
    fs::path missing = dir.path() / "gone.txt";
    DropFiles() {
        fs::create_directories(folder / "src");
        fs::create_directory_symlink(folder, folderLink);
        fs::create_symlink(file, fileLink);
    }
};

std::unique_ptr<QMimeData> uris(const QList<QUrl>& urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

QUrl local(const fs::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); }

TEST(FileDrop, LocalFilesOnlyWithLinksResolvedAndFoldersFlagged) {
    DropFiles f;
    const auto data = uris({local(f.folderLink), QUrl(QStringLiteral("https://example.com/a.txt")), local(f.missing),
                            QUrl(QStringLiteral("file://elsewhere/etc/hosts")), local(f.fileLink), local(f.file),
                            QUrl(QStringLiteral("file://localhost") + QString::fromStdString(f.folder.string()))});
    const auto items = FileDrop::items(*data);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], ChatFolder::Item(f.folder.string(), true));  // the link's folder
    EXPECT_EQ(items[1], ChatFolder::Item(f.missing.string(), false));
    EXPECT_EQ(items[2], ChatFolder::Item(f.file.string(), false));  // the link's file
    EXPECT_EQ(items[3], ChatFolder::Item(f.file.string(), false));  // kept twice: the chat drops duplicates
    EXPECT_EQ(items[4], ChatFolder::Item(f.folder.string(), true));

    EXPECT_FALSE(FileDrop::hasFiles(
        *uris({QUrl(QStringLiteral("https://example.com/a.txt")), QUrl(QStringLiteral("file://elsewhere/x"))})));
    QMimeData text;
    text.setText(QString::fromStdString(f.file.string()));
    EXPECT_FALSE(FileDrop::hasFiles(text));
    EXPECT_TRUE(FileDrop::items(text).empty());
    // A path with spaces and non-ASCII letters comes back as it was.
    const fs::path odd = f.dir.write("Bücher und so.md", "b");
    EXPECT_EQ(FileDrop::localPaths(*uris({local(odd)})), std::vector{odd.string()});
}

std::string dragWords(const BarHostingView::Drag::Event& e) {
    using D = BarHostingView::Drag;
    if (const auto* o = std::get_if<D::Over>(&e)) return "over " + std::to_string(int(o->view.y));
    if (const auto* d = std::get_if<D::Drop>(&e)) return "drop " + std::to_string(d->items.size());
    return "left";
}

TEST(BarHostingView, FileDragsAndDrops) {
    DropFiles f;
    Hosting h;
    std::vector<std::string> drags;
    std::vector<ChatFolder::Item> dropped;
    h.view.onDrag = [&](const BarHostingView::Drag::Event& e) {
        drags.push_back(dragWords(e));
        if (const auto* d = std::get_if<BarHostingView::Drag::Drop>(&e)) dropped = d->items;
        if (const auto* o = std::get_if<BarHostingView::Drag::Over>(&e)) return o->view.y < 102;
        return std::holds_alternative<BarHostingView::Drag::Drop>(e);
    };
    const auto files = uris({local(f.folderLink), local(f.missing)});
    auto enter = [&](const QMimeData* data, QPoint p) {
        QDragEnterEvent e(p, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&h.view, &e);
        return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
    };
    auto move = [&](const QMimeData* data, QPoint p) {
        QDragMoveEvent e(p, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&h.view, &e);
        return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
    };
    auto drop = [&](const QMimeData* data, QPoint p) {
        QDropEvent e(p, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&h.view, &e);
        return e.isAccepted();
    };
    auto leave = [&] {
        QDragLeaveEvent e;
        QCoreApplication::sendEvent(&h.view, &e);
    };

    // Over the drawn bar the files are copied; elsewhere refused, and the drag goes on.
    EXPECT_EQ(enter(files.get(), {460, 50}), Qt::CopyAction);
    EXPECT_EQ(move(files.get(), {460, 300}), Qt::IgnoreAction);
    EXPECT_EQ(move(files.get(), {460, 60}), Qt::CopyAction);
    leave();
    EXPECT_EQ(drags, (Words{"over 50", "over 300", "over 60", "left"}));

    // Dropped, with the links resolved and the folder flagged; then the drag ends.
    drags.clear();
    enter(files.get(), {460, 50});
    EXPECT_TRUE(drop(files.get(), {460, 60}));
    EXPECT_EQ(drags, (Words{"over 50", "drop 2", "left"}));
    EXPECT_EQ(dropped,
              (std::vector{ChatFolder::Item(f.folder.string(), true), ChatFolder::Item(f.missing.string(), false)}));

    // A drop that carries no local file after all takes nothing, and the callback hears no drop.
    drags.clear();
    const auto web = uris({QUrl(QStringLiteral("https://example.com/a.txt"))});
    enter(files.get(), {460, 50});
    EXPECT_FALSE(drop(web.get(), {460, 60}));
    EXPECT_EQ(drags, (Words{"over 50", "left"}));

    // Anything but local files is refused and never reaches the callback, nor does its drop.
    drags.clear();
    EXPECT_EQ(enter(web.get(), {460, 50}), Qt::IgnoreAction);
    EXPECT_FALSE(drop(web.get(), {460, 60}));
    EXPECT_EQ(drags, Words{});
}

TEST(BarStateModel, EveryPublicationIsASignal) {
    BarStateModel model;
    std::vector<BarState::Value> published;
    int changed = 0;
    QObject::connect(&model, &BarStateModel::published, [&](BarState::Value v) { published.push_back(v); });
    QObject::connect(&model, &BarStateModel::changed, [&] { ++changed; });
    model.state().setOpen(true);
    model.state().setOpen(true);
    model.state().setLength(102.3);  // within half a point: nothing
    model.state().setHovered("a");
    model.state().setHovered("a");
    EXPECT_EQ(published, (std::vector{BarState::Value::isOpen, BarState::Value::isOpen, BarState::Value::hovered}));
    EXPECT_EQ(changed, 3);
}

TEST(BarPalette, Colours) {
    EXPECT_EQ(BarPalette::body(), QColor(0, 0, 0));
    EXPECT_EQ(BarPalette::textPrimary(), QColor(255, 255, 255));
    EXPECT_EQ(BarPalette::textSecondary(), QColor::fromRgbF(128 / 255.f, 128 / 255.f, 128 / 255.f));
    EXPECT_NEAR(BarPalette::textSecondary().redF(), 0.502, 0.001);
    EXPECT_EQ(BarPalette::textSecondary().alpha(), 255);
    EXPECT_EQ(&BarPalette::body(), &BarPalette::body());  // built once
}

// A panel whose content is a plain widget, on the offscreen platform's first screen.
std::unique_ptr<BarPanel> panel(BarEdge edge, std::optional<Size> expanded = envelope,
                                std::optional<double> anchor = BarGeometry::anchorLength) {
    return std::make_unique<BarPanel>(edge, envelope, expanded, anchor, BarGeometry::shadowGutter, new QWidget);
}

TEST(BarPanel, PlacedOnItsEdgeOfTheFirstScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const double middle = screen.y() + screen.height() / 2.0;
    auto right = panel(BarEdge::right);
    EXPECT_EQ(right->frame(), (Rect{{work.x() + work.width() - 485.0, middle - 115}, envelope}));
    EXPECT_EQ(right->contentBounds(), (Rect{{0, 0}, envelope}));
    // Not shown yet, the content already covers the whole window (it is cut to what it draws).
    EXPECT_EQ(right->hosting()->content()->size(), QSize(485, 520));
    auto left = panel(BarEdge::left);
    EXPECT_EQ(left->frame().origin, (Point{double(work.x()), middle - 115}));
    // Without an anchor it is centred on the screen's middle by its own length.
    auto centred = panel(BarEdge::right, envelope, std::nullopt);
    EXPECT_EQ(centred->frame().origin.y, middle - 260);

    // The edge setter hands the edge on, rebuilds the regions and places the panel again.
    int rebuilds = 0, placed = 0;
    QObject::connect(right->hosting(), &BarHostingView::regionsChanged, [&] { ++rebuilds; });
    QObject::connect(right.get(), &BarPanel::repositioned, [&] { ++placed; });
    right->setEdge(BarEdge::left);
    EXPECT_EQ(right->hosting()->edge(), BarEdge::left);
    EXPECT_EQ(right->frame(), left->frame());
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(placed, 1);
    // The hosting view's fields through the panel.
    EXPECT_TRUE(right->setVisibleWidth(54));
    EXPECT_FALSE(right->setVisibleWidth(54));
    EXPECT_TRUE(right->setCardRect(Rect{{118, 70}, {268, 120}}));
    EXPECT_EQ(right->hosting()->cardRect(), (Rect{{118, 70}, {268, 120}}));
    EXPECT_EQ(rebuilds, 3);
}

TEST(BarPanel, ScreensChangingPutItBackOnItsEdge) {
    auto bar = panel(BarEdge::right);
    const Rect placed = bar->frame();
    QScreen* screen = QGuiApplication::primaryScreen();
    int repositioned = 0;
    QObject::connect(bar.get(), &BarPanel::repositioned, [&] { ++repositioned; });
    // What the platform says when the work area, the screen's size or the set of screens change.
    bar->move(3, 4);
    Q_EMIT screen->availableGeometryChanged(screen->availableGeometry());
    EXPECT_EQ(bar->frame(), placed);
    bar->move(3, 4);
    Q_EMIT screen->geometryChanged(screen->geometry());
    EXPECT_EQ(bar->frame(), placed);
    bar->move(3, 4);
    Q_EMIT qGuiApp->screenRemoved(screen);
    EXPECT_EQ(bar->frame(), placed);
    bar->move(3, 4);
    Q_EMIT qGuiApp->primaryScreenChanged(screen);
    EXPECT_EQ(bar->frame(), placed);
    EXPECT_EQ(repositioned, 4);
}

TEST(BarPanel, ExpandingKeepsTheDockedEdge) {
    auto same = panel(BarEdge::right);
    const Rect before = same->frame();
    EXPECT_TRUE(same->setExpanded(true));
    EXPECT_FALSE(same->setExpanded(true));
    EXPECT_EQ(same->frame(), before);  // equal sizes: the frame does not move

    auto growing = std::make_unique<BarPanel>(BarEdge::right, Size{100, 200}, Size{300, 400}, std::nullopt, 18,
                                              new QWidget);
    const Rect small = growing->frame();
    EXPECT_TRUE(growing->setExpanded(true));
    const Rect large = growing->frame();
    EXPECT_EQ(large.size, (Size{300, 400}));
    EXPECT_EQ(large.origin.x + 300, small.origin.x + 100);  // the right side stays
    EXPECT_EQ(large.origin.y + 200, small.origin.y + 100);  // centred as before
    EXPECT_EQ(growing->contentBounds().size, (Size{300, 400}));
    EXPECT_TRUE(growing->setExpanded(false));
    EXPECT_EQ(growing->frame(), small);
}

struct ShapeLayer : ::testing::Test {
    double time = 100;
    Animator animator{[this] { return time; }, true};
    BarStateModel state;
    BarShapeLayer layer{state, animator};
    ShapeLayer() { layer.resize(485, 520); }

    void runToRest() {
        for (int i = 0; i < 200 && animator.isRunning(); ++i) {
            time += 1.0 / 60;
            animator.tick();
        }
    }
    QImage render() {
        QImage image(layer.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        layer.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
};

TEST_F(ShapeLayer, DrawsTheClosedTabAtTheTopOfItsEdge) {
    EXPECT_EQ(layer.shapeRect(), QRectF(431, 0, 54, 102));
    const QImage image = render();
    EXPECT_EQ(image.pixelColor(460, 51), QColor(0, 0, 0));  // the bar's body
    EXPECT_EQ(image.pixelColor(420, 51).alpha(), 0);        // beside it, nothing
    EXPECT_EQ(image.pixelColor(460, 110).alpha(), 0);       // below it
    EXPECT_EQ(image.pixelColor(483, 12).alpha(), 255);      // the flare runs up along the edge
    EXPECT_EQ(image.pixelColor(470, 12).alpha(), 0);        // curving away from it inwards
    EXPECT_TRUE(layer.drawnRegion().contains(QPoint(460, 51)));
    EXPECT_FALSE(layer.drawnRegion().contains(QPoint(420, 51)));

    state.state().installEdge(BarEdge::left);
    EXPECT_EQ(layer.shapeRect(), QRectF(0, 0, 54, 102));
    EXPECT_EQ(render().pixelColor(20, 51), QColor(0, 0, 0));
}

TEST_F(ShapeLayer, OpensWithTheBodySpringAndThenRests) {
    std::vector<QRegion> regions;
    QObject::connect(&layer, &BarShapeLayer::drawnRegionChanged, [&](const QRegion& r) { regions.push_back(r); });
    state.state().setOpenLength(165);
    EXPECT_FALSE(animator.isRunning());  // closed: the drawn length did not change
    state.state().setOpen(true);
    EXPECT_TRUE(animator.isRunning());
    double widest = 0, longest = 0;
    for (int i = 0; i < 60 && animator.isRunning(); ++i) {
        time += 1.0 / 60;
        animator.tick();
        widest = std::max(widest, layer.shapeRect().width());
        longest = std::max(longest, layer.shapeRect().height());
    }
    EXPECT_FALSE(animator.isRunning());  // at rest within a second: no more frames
    EXPECT_LE(widest, 110);              // critically damped: never past the open width
    EXPECT_LE(longest, 165);
    EXPECT_EQ(layer.shapeRect(), QRectF(375, 0, 110, 165));
    EXPECT_GT(regions.size(), 5u);
    EXPECT_EQ(regions.back(), layer.drawnRegion());

    // A new closed length while open moves nothing drawn; the open length eases.
    state.state().setLength(140);
    EXPECT_FALSE(animator.isRunning());
    state.state().setOpenLength(200);
    time += 0.11;
    animator.tick();
    EXPECT_GT(layer.shapeRect().height(), 165);
    EXPECT_LT(layer.shapeRect().height(), 200);
    runToRest();
    EXPECT_EQ(layer.shapeRect().height(), 200);
}

TEST_F(ShapeLayer, MovesAsTheBarsAnimationsSay) {
    // Opening moves the width and the length with the body's spring, frame by frame; a new
    // open length then eases with the length's curve.
    Motion<2> expected({54, 102});
    state.state().setOpenLength(165);
    state.state().setOpen(true);
    expected.retarget({110, 165}, BarMotion::body, time);
    for (int i = 0; i < 6; ++i) {
        time += 1.0 / 60;
        animator.tick();
        const auto v = expected.value(time);
        EXPECT_NEAR(layer.shapeRect().width(), v[0], 1e-6) << "frame " << i;
        EXPECT_NEAR(layer.shapeRect().height(), v[1], 1e-6) << "frame " << i;
    }
    runToRest();
    expected.jump({110, 165});
    state.state().setOpenLength(230);
    expected.retarget({110, 230}, BarMotion::length, time);
    for (int i = 0; i < 6; ++i) {
        time += 1.0 / 60;
        animator.tick();
        EXPECT_NEAR(layer.shapeRect().height(), expected.value(time)[1], 1e-6) << "frame " << i;
    }
}

TEST(ShapeLayerWithoutAnimations, JumpsToItsEnd) {
    Animator still([] { return 0.0; }, false);
    BarStateModel state;
    BarShapeLayer layer(state, still);
    layer.resize(485, 520);
    state.state().setOpenLength(300);
    state.state().setOpen(true);
    EXPECT_FALSE(still.isRunning());
    EXPECT_EQ(layer.shapeRect(), QRectF(375, 0, 110, 300));
}

// While the mascot's menu is up it has the pointer and the bar hears nothing; once the menu
// goes, the pointer is read where it is. The bar's window on the right edge of the screen lies
// far from the screen's origin: escaped with the pointer still on the bar, the bar keeps it;
// moved away meanwhile, it has left.
TEST(BarHostingView, AMenuEscapedOverARightEdgeBarLeavesThePointerOnIt) {
    Hosting h;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    h.view.move(screen.right() + 1 - h.view.width(), screen.top() + 40);
    h.view.show();
    ASSERT_GT(h.view.mapToGlobal(QPoint(0, 0)).x(), 100);
    h.view.onMenu = [](Point) {
        auto m = std::make_unique<QMenu>();
        m->addAction(QStringLiteral("Quit"));
        return m;
    };
    const auto escapeTheMenu = [&](QPoint pointerMeanwhile) {
        QContextMenuEvent ask(QContextMenuEvent::Mouse, QPoint(460, 50), h.view.mapToGlobal(QPoint(460, 50)));
        QCoreApplication::sendEvent(&h.view, &ask);
        QPointer<QMenu> open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!open) return false;
        QCursor::setPos(pointerMeanwhile);
        h.take();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(open, &escape);
        return testing::runUntil([&] { return open.isNull(); });
    };
    const QPoint onBar(460, 50);
    QCursor::setPos(h.view.mapToGlobal(onBar));
    h.move(onBar);
    ASSERT_EQ(h.take().front(), "entered");

    ASSERT_TRUE(escapeTheMenu(h.view.mapToGlobal(onBar + QPoint(5, 5))));
    for (const auto& heard : h.take()) EXPECT_NE(heard, "exited") << "the bar let go of the pointer on it";

    ASSERT_TRUE(escapeTheMenu(h.view.mapToGlobal(QPoint(100, 300))));  // the transparent envelope
    EXPECT_EQ(h.take(), Words{"exited"});
}

}  // namespace
}  // namespace pirok
