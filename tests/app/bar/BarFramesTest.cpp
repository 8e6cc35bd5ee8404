// The bar's body drawn frame by frame on the animator's own clock, 60 frames a second, as it
// moves: opening and closing over 12 rows with the usage block, on either edge, and the detail
// card moving from one row's slot to another's, between cards of one height and of two, and
// coming in. At every frame, blended (a compositor shows every pixel the body draws) nothing but
// shadow lies outside the bar's shape and the card as they are drawn at that frame; and cut to
// the region the body last told (no compositor: the window shows that region, black where
// nothing is drawn), the whole region is drawn. Between cards of two heights the card is one
// opaque box at every frame, as high as either or between, with its content inside it and
// nothing of either card outside it. Strips of every fifth frame are kept in the build tree:
// bar-frames/<case>-blended.png and <case>-shaped.png.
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
#include <functional>
#include <limits>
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

// Shadows are black and at most as dark as the bar's and the card's shadows over one another.
bool isShadow(QRgb c) {
    const int darkest = static_cast<int>(255 * (1 - (1 - 0.35) * (1 - DetailCard::shadow.opacity))) + 2;
    return qAlpha(c) <= darkest && qRed(c) <= 2 && qGreen(c) <= 2 && qBlue(c) <= 2;
}

// The first pixel outside the reach that is more than shadow.
std::optional<QPoint> strayPixel(const QImage& picture, const QImage& reach) {
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        const auto* inside = reach.constScanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            if (!inside[x] && !isShadow(line[x])) return QPoint(x, y);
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
        const QRect part = edge == BarEdge::left ? QRect(0, 0, 440, viewHeight)
                                                 : QRect(viewWidth - 440, 0, 440, viewHeight);
        blended.push_back(onScreen(picture, std::nullopt).copy(part));
        shaped.push_back(onScreen(picture, region).copy(part));
    }
    void save(const std::string& name) const {
        const fs::path dir = fs::path(PIROK_TEST_OUTPUT_DIR) / "bar-frames";
        fs::create_directories(dir);
        auto join = [](const std::vector<QImage>& frames) {
            if (frames.empty()) return QImage();
            QImage out(static_cast<int>(frames.size()) * (frames[0].width() + 4), frames[0].height(),
                       QImage::Format_RGB32);
            out.fill(Qt::white);
            QPainter p(&out);
            for (std::size_t i = 0; i < frames.size(); ++i)
                p.drawImage(static_cast<int>(i) * (frames[0].width() + 4), 0, frames[i]);
            return out;
        };
        join(blended).save(QString::fromStdString((dir / (name + "-blended.png")).string()));
        join(shaped).save(QString::fromStdString((dir / (name + "-shaped.png")).string()));
    }
    BarEdge edge;
    std::vector<QImage> blended, shaped;
};

// A check of its own for one frame's picture: what is wrong with it, or nothing.
using FrameCheck = std::function<std::string(const QImage& picture)>;

// Frames until the body rests, each checked blended and cut to its region; every fifth kept.
void checkFrames(Frames& f, Strip& strip, const std::string& what, const FrameCheck& also = {}) {
    int frame = 0;
    do {
        f.step();
        const QImage picture = f.picture();
        if (const std::string wrong = also ? also(picture) : std::string(); !wrong.empty()) {
            ADD_FAILURE() << what << ", frame " << frame << ": " << wrong;
            strip.add(picture, f.told);
            return;
        }
        if (const auto stray = strayPixel(picture, reach(f))) {
            const QRgb c = reinterpret_cast<const QRgb*>(picture.constScanLine(stray->y()))[stray->x()];
            ADD_FAILURE() << what << ", frame " << frame << ": drawn outside the bar at " << stray->x() << ","
                          << stray->y() << " (rgba " << qRed(c) << " " << qGreen(c) << " " << qBlue(c) << " "
                          << qAlpha(c) << ")";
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
            {"two rings apart",
             QRegion(ring - 10, bar.top() + 100, 20, 20) + QRegion(ring - 10, bar.top() + 220, 20, 20)},
            {"a ring with the end of its name", QRegion(ring - 40, bar.top() + 150, 40, 20)},
            {"across a row, name and ring", QRegion(bar.left() + 10, bar.top() + 160, bar.width() - 20, 12)},
            {"the names of three rows", QRegion(bar.left() + 10, bar.top() + 100, bar.width() - 60, 90)},
            {"the bar's inner edge",
             QRegion(edge == BarEdge::left ? bar.right() - 12 : bar.left() - 4, bar.top() + 120, 16, 60)},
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

// Two rows whose cards differ in height: the first row's session has failed and has nothing to
// show beyond its status (a short card), the fourth's works at a tool with a subject (a tall one).
struct TwoHeights {
    TwoHeights(BarEdge edge, bool translucent) : f(edge, 12) {
        f.body->setTranslucent(translucent);
        f.provider->signals[0].phase = Phase::failed;
        f.provider->signals[0].activity.reset();
        f.bar.update(f.registry.snapshot(), now);
        f.bar.openBar();
        f.settle();
        shortHeight = restingHeight(shortRow);
        tallHeight = restingHeight(tallRow);
        f.bar.deselect();
        f.settle();
    }
    // The card's height at rest, and how much of its content shows there.
    double restingHeight(const std::string& entity) {
        f.bar.select(entity);
        f.settle();
        const QImage picture = f.picture();
        const QRect box = f.body->cardOutline().boundingRect().toAlignedRect();
        content = std::min(content, brightPixels(picture, box, std::nullopt));
        return f.body->card().layout().size.height();
    }

    // Pixels of the content in the box (the text, the button): as bright as text at half its
    // strength. Cut to a region, only those inside it show.
    static int brightPixels(const QImage& picture, const QRect& box, const std::optional<QRegion>& cut) {
        int n = 0;
        for (int y = std::max(box.top(), 0); y <= std::min(box.bottom(), viewHeight - 1); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = std::max(box.left(), 0); x <= std::min(box.right(), viewWidth - 1); ++x) {
                const QRgb c = line[x];
                if (std::max({qRed(c), qGreen(c), qBlue(c)}) >= 96 && (!cut || cut->contains(QPoint(x, y)))) ++n;
            }
        }
        return n;
    }

    // The card at this frame, read from the picture across its width: one run of opaque pixels
    // in every column, at one top and one bottom, as high as one of the two cards or between;
    // nothing but shadow above and below it; and as much content inside it as a quarter of the
    // shorter card's. Cut to the region it told, the window shows the whole box and no more.
    // The box's height is kept in `heights`.
    std::string oneBox(const QImage& picture) {
        const Rect frame = *f.body->cardFrame();
        const int left = static_cast<int>(frame.origin.x), right = static_cast<int>(frame.origin.x + frame.width());
        std::optional<std::pair<int, int>> first;
        for (int x = left + 16; x <= right - 16; x += 6) {
            std::vector<std::pair<int, int>> runs;
            for (int y = 0; y < viewHeight; ++y) {
                if (qAlpha(picture.pixel(x, y)) < 250) continue;
                if (!runs.empty() && runs.back().second == y - 1) {
                    runs.back().second = y;
                } else {
                    runs.push_back({y, y});
                }
            }
            const std::string at = "at x " + std::to_string(x);
            if (runs.size() != 1) return std::to_string(runs.size()) + " opaque runs " + at;
            const auto [top, bottom] = runs[0];
            const int height = bottom - top + 1;
            if (height < shortHeight - 2 || height > tallHeight + 2) {
                return "a box " + std::to_string(height) + " high " + at + ", not between " +
                       std::to_string(shortHeight) + " and " + std::to_string(tallHeight);
            }
            if (!first) first = runs[0];
            if (std::abs(top - first->first) > 1 || std::abs(bottom - first->second) > 1) {
                return "the box runs " + std::to_string(top) + "-" + std::to_string(bottom) + " " + at + ", " +
                       std::to_string(first->first) + "-" + std::to_string(first->second) + " beside it";
            }
            for (int y = 0; y < viewHeight; ++y) {
                if (y >= top - 3 && y <= bottom + 3) continue;
                if (!isShadow(picture.pixel(x, y)))
                    return "drawn outside the box at " + std::to_string(x) + "," + std::to_string(y);
                if (f.told.contains(QPoint(x, y)))
                    return "the window shows " + std::to_string(x) + "," + std::to_string(y) + " outside the box";
            }
            for (int y = top + 3; y <= bottom - 3; ++y) {
                if (!f.told.contains(QPoint(x, y)))
                    return "the window cuts the box at " + std::to_string(x) + "," + std::to_string(y);
            }
        }
        const QRect box(left, first->first, right - left, first->second - first->first + 1);
        heights.push_back(box.height());
        if (const int n = brightPixels(picture, box, f.told); n < content / 4) {
            return "the box holds " + std::to_string(n) + " pixels of content, the short card " +
                   std::to_string(content);
        }
        return {};
    }

    Frames f;
    const std::string shortRow = "row-0", tallRow = "row-3";
    double shortHeight = 0, tallHeight = 0;
    int content = std::numeric_limits<int>::max();
    std::vector<int> heights;
};

// The box's heights frame by frame went one way only, by way of heights between the two.
void expectMovedBetween(std::vector<int> heights, const TwoHeights& t, bool growing, const std::string& what) {
    if (!growing) std::reverse(heights.begin(), heights.end());
    EXPECT_TRUE(std::is_sorted(heights.begin(), heights.end(), [](int a, int b) { return a < b - 1; })) << what;
    const auto between = std::count_if(heights.begin(), heights.end(),
                                       [&](int h) { return h > t.shortHeight + 4 && h < t.tallHeight - 4; });
    EXPECT_GE(between, 3) << what;
}

// From the short card to the tall one and back, on either edge, blended and cut to its shape.
TEST(BarFrames, BetweenCardsOfTwoHeightsTheCardIsOneBox) {
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        for (const bool translucent : {true, false}) {
            const std::string name = std::string(rawValue(edge)) + (translucent ? "" : "-unblended");
            TwoHeights t(edge, translucent);
            ASSERT_GT(t.tallHeight, t.shortHeight + 30) << name;
            ASSERT_GT(t.content, 200) << name;
            Frames& f = t.f;
            f.bar.select(t.shortRow);
            f.settle();
            f.picture();  // the short card on screen
            Strip growing(edge), shrinking(edge);
            const auto oneBox = [&t](const QImage& picture) { return t.oneBox(picture); };
            f.bar.select(t.tallRow);
            ASSERT_TRUE(f.body->card().isResizing()) << name;
            checkFrames(f, growing, name + " short to tall", oneBox);
            EXPECT_EQ(f.body->card().drawnSize().height(), t.tallHeight) << name;
            expectMovedBetween(std::exchange(t.heights, {}), t, true, name + " short to tall");
            f.bar.select(t.shortRow);
            checkFrames(f, shrinking, name + " tall to short", oneBox);
            EXPECT_EQ(f.body->card().drawnSize().height(), t.shortHeight) << name;
            expectMovedBetween(std::exchange(t.heights, {}), t, false, name + " tall to short");
            growing.save("card-grows-" + name);
            shrinking.save("card-shrinks-" + name);
        }
    }
}

// A window that nothing blends shows the card's box with its content from the first frame in
// which the box is there: the card coming in beside the open bar, on either edge. (Where the
// card, sliding in, touches the bar, a seam of the region between them is left undrawn: black
// between two black grounds.)
TEST(BarFrames, UnblendedTheCardComesWithItsContent) {
    for (const BarEdge edge : {BarEdge::right, BarEdge::left}) {
        const std::string name(rawValue(edge));
        TwoHeights t(edge, false);
        Frames& f = t.f;
        ASSERT_FALSE(f.body->isCardVisible());
        Strip coming(edge);
        int shown = 0;
        f.bar.select(t.shortRow);
        for (int frame = 0; frame < 600 && (frame == 0 || f.moving()); ++frame) {
            f.step();
            const QImage picture = f.picture();
            if (frame % 5 == 0) coming.add(picture, f.told);
            const QRect zone = f.body->cardOutline().boundingRect().toAlignedRect();
            if (!f.told.intersects(zone)) continue;
            ++shown;
            const int n = TwoHeights::brightPixels(picture, zone, f.told);
            if (n < t.content / 4) {
                ADD_FAILURE() << name << ", frame " << frame << ": the box holds " << n
                              << " pixels of content, at rest " << t.content;
                coming.add(picture, f.told);
                break;
            }
        }
        EXPECT_GT(shown, 5) << name;
        coming.save("card-comes-" + name);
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
