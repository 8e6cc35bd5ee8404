// The bar's body drawn frame by frame on the animator's own clock, 60 frames a second, as it
// moves: opening and closing over 12 rows with the usage block, on either edge, and the detail
// card moving from one row's slot to another's. At every frame, blended (a compositor shows
// every pixel the body draws) nothing but shadow lies outside the bar's shape and the card as
// they are drawn at that frame; and cut to the region the body last told (no compositor: the
// window shows that region, black where nothing is drawn), the whole region is drawn. Strips of every fifth
// frame are kept in the build tree: bar-frames/<case>-blended.png and <case>-shaped.png.
#include "app/bar/BarBody.h"
#include "app/bar/BarController.h"
#include "app/bar/BarFonts.h"
#include "app/base/L10n.h"
#include "app/widgets/Animator.h"
#include "core/bar/BarGeometry.h"
#include "core/base/RawValue.h"
#include "core/detail/DetailCard.h"
#include "support/ManualScheduler.h"
#include "support/TestRows.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pirok::testing {
namespace {

namespace fs = std::filesystem;

constexpr Date now{1'780'000'000};
constexpr int viewWidth = 485, viewHeight = 560;
const QColor desktop(0x3a, 0x6e, 0xa5);

// Every third row working, each with the tools it ran.
Signal session(int i) {
    Signal s = testRow(i, now);
    s.phase = i % 3 == 0 ? Phase::working : Phase::idle;
    Signal::Activity activity;
    activity.toolCount = 3;
    activity.countIsPartial = false;
    activity.lastTool = Signal::Activity::Tool{"Bash", "npm test"};
    s.activity = activity;
    return s;
}

Signal window(const std::string& group, std::int64_t minutes, double used) {
    Signal s;
    s.provider = "claude-usage";
    s.entity = "usage:claude-usage:" + std::to_string(minutes);
    s.kind = Signal::Kind::usage;
    s.label = group;
    s.progress = used;
    s.updatedAt = now;
    s.usage = Signal::Usage{group, minutes, now + 3600};
    return s;
}

struct Frames {
    explicit Frames(BarEdge edge, int rows) : animator([this] { return seconds; }, true) {
        for (int i = 0; i < rows; ++i) provider->signals.push_back(session(i));
        provider->signals.push_back(window("Claude", 300, 0.4));
        provider->signals.push_back(window("Claude", 10080, 0.7));
        registry.registerProvider(provider);
        bar.catalog = &L10n::catalog();
        bar.measure = BarFonts::shared().measure();
        bar.refresh = [this] { bar.update(registry.snapshot(), now); };
        bar.mouseLocation = [] { return Point{-1000, -1000}; };
        bar.log = [](const std::string&) {};
        bar.stateModel().state().installEdge(edge);
        body = std::make_unique<BarBody>(bar, mascot, scheduler, animator,
                                         BarBody::Options{nullptr, "en", nullptr, [] { return now; }});
        body->resize(viewWidth, viewHeight);
        // The window is cut to what the body last told it.
        QObject::connect(body.get(), &BarBody::regionChanged, body.get(), [this](const QRegion& r) { told = r; });
        bar.update(registry.snapshot(), now);
        settle();
        told = body->region();
    }

    QImage picture() const {
        QImage image(viewWidth, viewHeight, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        body->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    bool moving() const { return animator.isRunning(); }
    void step() {
        seconds += 1.0 / 60;
        animator.tick();
    }
    void settle() {
        for (int i = 0; i < 600 && animator.isRunning(); ++i) step();
    }

    ManualScheduler scheduler;
    double seconds = 0;
    Animator animator;
    BarStateModel state;
    MascotModel mascot;
    Registry registry;
    std::shared_ptr<TestRows> provider = std::make_shared<TestRows>();
    BarController bar{state, mascot, registry, scheduler, [] { return now; }};
    QRegion told;
    std::unique_ptr<BarBody> body;
};

// Where the drawing may reach at this frame: the bar's shape and, when it is drawn, the card,
// each widened by three pixels for the antialiased edge.
QImage reach(const Frames& f) {
    QImage mask(viewWidth, viewHeight, QImage::Format_Grayscale8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(f.body->drawnPath(), Qt::white);
        if (f.body->isCardVisible()) p.fillPath(f.body->cardOutline(), Qt::white);
    }
    constexpr int widen = 3;
    for (int pass = 0; pass < 2; ++pass) {
        const QImage from = mask;
        for (int y = 0; y < viewHeight; ++y) {
            uchar* out = mask.scanLine(y);
            for (int x = 0; x < viewWidth; ++x) {
                bool any = false;
                for (int d = -widen; d <= widen && !any; ++d) {
                    const int sx = pass == 0 ? x + d : x, sy = pass == 0 ? y : y + d;
                    any = sx >= 0 && sy >= 0 && sx < viewWidth && sy < viewHeight && from.constScanLine(sy)[sx] != 0;
                }
                out[x] = any ? 255 : 0;
            }
        }
    }
    return mask;
}

// The first pixel outside the reach that is more than shadow: shadows are black and at most as
// dark as the bar's and the card's shadows over one another.
std::optional<QPoint> strayPixel(const QImage& picture, const QImage& reach) {
    const int darkest = static_cast<int>(255 * (1 - (1 - 0.35) * (1 - DetailCard::shadow.opacity))) + 2;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        const auto* inside = reach.constScanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            if (inside[x]) continue;
            const QRgb c = line[x];
            if (qAlpha(c) > darkest || qRed(c) > 2 || qGreen(c) > 2 || qBlue(c) > 2) return QPoint(x, y);
        }
    }
    return std::nullopt;
}

// The first pixel of the region, three pixels or more inside it, that nothing drew over: a
// window cut to the region shows black there.
std::optional<QPoint> undrawnPixel(const QImage& picture, const QRegion& region) {
    QImage mask(viewWidth, viewHeight, QImage::Format_Grayscale8);
    mask.fill(0);
    {
        QPainter p(&mask);
        for (const QRect& r : region) p.fillRect(r, Qt::white);
    }
    constexpr int inset = 3;
    auto in = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < viewWidth && y < viewHeight && mask.constScanLine(y)[x] != 0;
    };
    for (int y = 0; y < viewHeight; ++y) {
        for (int x = 0; x < viewWidth; ++x) {
            if (!in(x, y) || !in(x - inset, y) || !in(x + inset, y) || !in(x, y - inset) || !in(x, y + inset) ||
                !in(x - inset, y - inset) || !in(x + inset, y + inset) || !in(x - inset, y + inset) ||
                !in(x + inset, y - inset)) {
                continue;
            }
            if (qAlpha(reinterpret_cast<const QRgb*>(picture.constScanLine(y))[x]) < 250) return QPoint(x, y);
        }
    }
    return std::nullopt;
}

// What a screen shows of the frame: blended over the desktop, or cut to the region with black
// where nothing was drawn.
QImage onScreen(const QImage& picture, const std::optional<QRegion>& cut) {
    QImage shown(picture.size(), QImage::Format_RGB32);
    shown.fill(desktop);
    QPainter p(&shown);
    if (cut) {
        p.setClipRegion(*cut);
        p.fillRect(shown.rect(), Qt::black);
    }
    p.drawImage(0, 0, picture);
    return shown;
}

// Strips of the frames, the part of the view the bar and its card take.
struct Strip {
    explicit Strip(BarEdge edge) : edge(edge) {}
    void add(const QImage& picture, const QRegion& region) {
        const QRect part = edge == BarEdge::left ? QRect(0, 0, 440, viewHeight) : QRect(viewWidth - 440, 0, 440, viewHeight);
        blended.push_back(onScreen(picture, std::nullopt).copy(part));
        shaped.push_back(onScreen(picture, region).copy(part));
    }
    void save(const std::string& name) const {
        const fs::path dir = fs::path(PIROK_TEST_OUTPUT_DIR) / "bar-frames";
        fs::create_directories(dir);
        auto join = [](const std::vector<QImage>& frames) {
            if (frames.empty()) return QImage();
            QImage out(static_cast<int>(frames.size()) * (frames[0].width() + 4), frames[0].height(), QImage::Format_RGB32);
            out.fill(Qt::white);
            QPainter p(&out);
            for (std::size_t i = 0; i < frames.size(); ++i) p.drawImage(static_cast<int>(i) * (frames[0].width() + 4), 0, frames[i]);
            return out;
        };
        join(blended).save(QString::fromStdString((dir / (name + "-blended.png")).string()));
        join(shaped).save(QString::fromStdString((dir / (name + "-shaped.png")).string()));
    }
    BarEdge edge;
    std::vector<QImage> blended, shaped;
};

// Frames until the body rests, each checked blended and cut to its region; every fifth kept.
void checkFrames(Frames& f, Strip& strip, const std::string& what) {
    int frame = 0;
    do {
        f.step();
        const QImage picture = f.picture();
        if (const auto stray = strayPixel(picture, reach(f))) {
            const QRgb c = reinterpret_cast<const QRgb*>(picture.constScanLine(stray->y()))[stray->x()];
            ADD_FAILURE() << what << ", frame " << frame << ": drawn outside the bar at " << stray->x() << ","
                          << stray->y() << " (rgba " << qRed(c) << " " << qGreen(c) << " " << qBlue(c) << " " << qAlpha(c)
                          << ")";
            strip.add(picture, f.told);
            return;
        }
        if (const auto undrawn = undrawnPixel(picture, f.told)) {
            ADD_FAILURE() << what << ", frame " << frame << ": the region is not drawn at " << undrawn->x() << ","
                          << undrawn->y();
            strip.add(picture, f.told);
            return;
        }
        if (frame % 5 == 0) strip.add(picture, f.told);
        ++frame;
    } while (f.moving() && frame < 600);
    EXPECT_GT(frame, 5) << what << ": nothing moved";
}

// A part of the open bar drawn again, as a spinning indicator, the mascot or a window above it
// asks, comes out as the whole bar drawn at once: whatever the part leaves out (rows away from
// it, names beside a ring, the shape filled as rectangles inside it) drew nothing there.
TEST(BarFrames, APartDrawnAgainIsTheWholeBarsDrawingThere) {
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        const std::string name(rawValue(edge));
        Frames f(edge, 12);
        f.bar.openBar();
        f.settle();
        ASSERT_TRUE(f.bar.state().isOpen());
        const QImage whole = f.picture();
        const QRect bar = f.body->drawnPath().boundingRect().toAlignedRect();
        ASSERT_GT(bar.width(), 120) << name;
        // The column's rings run 27 points in from the screen's edge.
        const int ring = edge == BarEdge::left ? bar.left() + 27 : bar.right() - 27;
        const struct {
            const char* what;
            QRegion part;
        } parts[] = {
            {"a ring in the middle of the list", QRegion(ring - 17, bar.top() + 150, 34, 34)},
            {"the rings of the list, as a beat turns them", QRegion(ring - 17, bar.top() + 60, 34, 225)},
            {"two rings apart", QRegion(ring - 10, bar.top() + 100, 20, 20) + QRegion(ring - 10, bar.top() + 220, 20, 20)},
            {"a ring with the end of its name", QRegion(ring - 40, bar.top() + 150, 40, 20)},
            {"across a row, name and ring", QRegion(bar.left() + 10, bar.top() + 160, bar.width() - 20, 12)},
            {"the names of three rows", QRegion(bar.left() + 10, bar.top() + 100, bar.width() - 60, 90)},
            {"the bar's inner edge", QRegion(edge == BarEdge::left ? bar.right() - 12 : bar.left() - 4, bar.top() + 120, 16, 60)},
            {"a ring with a part across the inner edge",
             QRegion(ring - 10, bar.top() + 220, 20, 20) +
                 QRegion(edge == BarEdge::left ? bar.right() - 12 : bar.left() - 4, bar.top() + 220, 16, 20)},
            {"the outline's column, the rest inside",
             QRegion(edge == BarEdge::left ? bar.right() - 13 : bar.left() - 1, bar.top() + 120, 15, 60)},
            {"its top corner", QRegion(bar.left(), bar.top(), bar.width(), 30)},
            {"the mascot", QRegion(ring - 12, bar.top() + 8, 24, 24)},
            {"the bottom, with the summary and the usage", QRegion(bar.left(), bar.bottom() - 200, bar.width(), 200)},
            {"the summary alone", QRegion(bar.left() + 10, bar.bottom() - 200, bar.width() - 60, 120)},
        };
        for (const auto& [what, part] : parts) {
            QImage again = whole;
            {
                QPainter clear(&again);
                clear.setCompositionMode(QPainter::CompositionMode_Source);
                for (const QRect& r : part) clear.fillRect(r, Qt::transparent);
            }
            // The part lands where it is: its bounding box at its own place.
            f.body->render(&again, part.boundingRect().topLeft(), part, QWidget::DrawChildren);
            int differ = 0;
            QPoint first;
            for (int y = 0; y < viewHeight; ++y) {
                for (int x = 0; x < viewWidth; ++x) {
                    if (again.pixel(x, y) == whole.pixel(x, y)) continue;
                    if (differ++ == 0) first = QPoint(x, y);
                }
            }
            EXPECT_EQ(differ, 0) << name << ", " << what << ": first at " << first.x() << "," << first.y();
        }
    }
}

TEST(BarFrames, OpeningAndClosingOverTwelveRowsDrawNothingOutsideTheShape) {
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        const std::string name(rawValue(edge));
        Frames f(edge, 12);
        Strip opening(edge), closing(edge);
        f.bar.openBar();
        checkFrames(f, opening, name + " opening");
        EXPECT_TRUE(f.bar.state().isOpen());
        f.bar.closeBar();
        checkFrames(f, closing, name + " closing");
        opening.save("open-" + name);
        closing.save("close-" + name);
    }
}

TEST(BarFrames, TheCardMovesBetweenSlotsAsOne) {
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        const std::string name(rawValue(edge));
        Frames f(edge, 12);
        f.bar.select("row-0");
        f.settle();
        f.picture();  // the card on screen
        ASSERT_TRUE(f.body->cardFrame());
        EXPECT_EQ(f.body->cardFrame()->origin.y, 70);
        Strip down(edge), up(edge);
        f.bar.select("row-5");
        EXPECT_EQ(f.body->cardFrame()->origin.y, 176);
        checkFrames(f, down, name + " down to row 5");
        f.bar.select("row-0");
        checkFrames(f, up, name + " up to row 0");
        down.save("card-down-" + name);
        up.save("card-up-" + name);
    }
}

// Without a compositor the window is cut to the region the body tells. While the card comes and
// goes it is drawn faded, scaled and moved towards the bar: the region follows the card as it is
// drawn at that frame, so the window shows no black strip where the card at rest would be, and
// cuts nothing of it off. Where the card stands beside the bar, the card's pixels (more than
// half as opaque as its most opaque one: not its shadow) and the region's span the same box.
TEST(BarFrames, TheCardComingAndGoingIsCutToItsOutlineAtThatFrame) {
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        const std::string name(rawValue(edge));
        Frames f(edge, 12);
        f.bar.openBar();
        f.settle();
        const auto boxes = [&](const QImage& picture, const QRegion& region, int& most) {
            // Beside the bar: its shape and its shadow's gutter left out.
            QImage bar(viewWidth, viewHeight, QImage::Format_Grayscale8);
            bar.fill(0);
            QImage told(viewWidth, viewHeight, QImage::Format_Grayscale8);
            told.fill(0);
            {
                QPainter p(&bar);
                p.fillPath(f.body->drawnPath(), Qt::white);
                p.strokePath(f.body->drawnPath(), QPen(Qt::white, 2 * (BarGeometry::shadowGutter + 3)));
                QPainter t(&told);
                for (const QRect& r : region) t.fillRect(r, Qt::white);
            }
            most = 0;
            for (int y = 0; y < viewHeight; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
                for (int x = 0; x < viewWidth; ++x) {
                    if (!bar.constScanLine(y)[x]) most = std::max(most, qAlpha(line[x]));
                }
            }
            QRect drawn, inRegion;
            for (int y = 0; y < viewHeight; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
                for (int x = 0; x < viewWidth; ++x) {
                    if (bar.constScanLine(y)[x]) continue;
                    if (2 * qAlpha(line[x]) > most) drawn |= QRect(x, y, 1, 1);
                    if (told.constScanLine(y)[x]) inRegion |= QRect(x, y, 1, 1);
                }
            }
            return std::pair(drawn, inRegion);
        };
        const auto checkFramesOf = [&](const std::string& what) {
            int checked = 0;
            for (int frame = 0; frame < 600 && (frame == 0 || f.moving()); ++frame) {
                f.step();
                int most = 0;
                const auto [drawn, inRegion] = boxes(f.picture(), f.told, most);
                // Nearly transparent, the card's edge cannot be told from its shadow's.
                if (most < 40) continue;
                ++checked;
                const QMargins off(drawn.left() - inRegion.left(), drawn.top() - inRegion.top(),
                                   inRegion.right() - drawn.right(), inRegion.bottom() - drawn.bottom());
                EXPECT_TRUE(std::abs(off.left()) <= 2 && std::abs(off.top()) <= 2 && std::abs(off.right()) <= 2 &&
                            std::abs(off.bottom()) <= 2)
                    << name << ", " << what << ", frame " << frame << ": the card is drawn in " << drawn.x() << ","
                    << drawn.y() << " " << drawn.width() << "x" << drawn.height() << ", the region spans "
                    << inRegion.x() << "," << inRegion.y() << " " << inRegion.width() << "x" << inRegion.height();
            }
            EXPECT_GT(checked, 5) << name << ", " << what << ": the card was hardly seen";
        };
        f.bar.select("row-0");
        checkFramesOf("coming");
        ASSERT_TRUE(f.body->isCardVisible()) << name;
        f.bar.deselect();
        checkFramesOf("going");
        EXPECT_FALSE(f.body->isCardVisible()) << name;
    }
}

}  // namespace
}  // namespace pirok::testing
