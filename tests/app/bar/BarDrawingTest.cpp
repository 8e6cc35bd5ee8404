// The bar's painters drawn offscreen with animations off, checked with pixel probes at known
// points; the pictures are left in the build tree (tests/bar-drawing/*.png) for people to look at.
#include "app/mascot/MascotPainter.h"
#include "app/widgets/Animator.h"
#include "app/bar/BarFonts.h"
#include "app/widgets/DrawingStyle.h"
#include "app/bar/SessionColumnView.h"
#include "app/bar/SessionIndicatorView.h"
#include "app/usage/UsageBlockView.h"
#include "core/bar/SessionColumn.h"
#include "core/bar/SessionRowsModel.h"
#include "core/mascot/MascotPose.h"
#include "support/EnglishCatalog.h"
#include "support/ManualScheduler.h"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTransform>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::englishCatalog;
namespace fs = std::filesystem;

namespace {

// Every picture is drawn at four device pixels a point, so that a probe a fraction of a point
// inside a 1.6-point line lands on a pixel the line covers whole.
constexpr double scale = 4;
const Date now(1'700'000'000);

Animator& still() {
    static Animator animator(Environment{{"PIROK_ANIMATIONS", "0"}});
    return animator;
}

const BarFonts& fonts() {
    static const BarFonts f(QFontDatabase::families());
    return f;
}

QImage canvas(QSizeF points, const QColor& background) {
    QImage image((points * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(background);
    return image;
}

QColor at(const QImage& image, double x, double y) {
    return image.pixelColor(static_cast<int>(std::floor(x * scale)), static_cast<int>(std::floor(y * scale)));
}

// `top` at `opacity` laid over an opaque `bottom`, as QPainter composes one drawing on another.
QColor over(const QColor& top, const QColor& bottom, double opacity = 1) {
    const double a = top.alphaF() * opacity;
    auto mix = [a](double t, double b) { return static_cast<float>(t * a + b * (1 - a)); };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()), 1);
}
QColor onBlack(const Colour& c, double opacity = 1) { return over(drawing::qColour(c), Qt::black, opacity); }

::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 6) {
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue()), std::abs(actual.alpha() - expected.alpha())});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << actual.name(QColor::HexArgb).toStdString() << ", expected "
                                         << expected.name(QColor::HexArgb).toStdString();
}

// Whether some pixel of the region (in points) satisfies the test.
bool anyPixel(const QImage& image, const QRectF& region, const std::function<bool(const QColor&)>& test) {
    const QRect px(QPoint(static_cast<int>(region.left() * scale), static_cast<int>(region.top() * scale)),
                   QPoint(static_cast<int>(region.right() * scale) - 1, static_cast<int>(region.bottom() * scale) - 1));
    for (int y = std::max(px.top(), 0); y <= std::min(px.bottom(), image.height() - 1); ++y) {
        for (int x = std::max(px.left(), 0); x <= std::min(px.right(), image.width() - 1); ++x) {
            if (test(image.pixelColor(x, y))) return true;
        }
    }
    return false;
}

bool isBlank(const QColor& c) { return c.alpha() == 0 || std::max({c.red(), c.green(), c.blue()}) <= 2; }
bool isNear(const QColor& c, const QColor& want, int tolerance) {
    return c.alpha() > 200 && std::abs(c.red() - want.red()) <= tolerance &&
           std::abs(c.green() - want.green()) <= tolerance && std::abs(c.blue() - want.blue()) <= tolerance;
}

void save(const QImage& image, const std::string& name) {
    const fs::path dir = fs::path(PIROK_TEST_OUTPUT_DIR) / "bar-drawing";
    fs::create_directories(dir);
    EXPECT_TRUE(image.save(QString::fromStdString((dir / name).string())));
}

Signal session(std::string entity, Phase phase, std::optional<AgentSource> source, std::string label) {
    Signal s;
    s.provider = "test";
    s.entity = std::move(entity);
    s.kind = Signal::Kind::session;
    s.phase = phase;
    s.label = std::move(label);
    s.source = source;
    s.updatedAt = now;
    return s;
}

MinuteTimeline::Clock fixedClock() {
    return [] { return now; };
}

}  // namespace

TEST(BarFonts, FacesFromThePackagesAndDigitsOfEqualWidth) {
    const QStringList installed = QFontDatabase::families();
    const BarFonts& f = fonts();
    // The packages bring Inter and Quicksand; without them the next face of each list.
    EXPECT_TRUE(installed.contains(f.textFamily())) << f.textFamily().toStdString();
    EXPECT_TRUE(installed.contains(f.roundedFamily())) << f.roundedFamily().toStdString();
    const BarFonts bare(QStringList{QStringLiteral("DejaVu Sans")});
    EXPECT_EQ(bare.textFamily(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(bare.roundedFamily(), QStringLiteral("DejaVu Sans"));

    for (const FontRole role : allFontRoles) {
        const FontSpec face = fontSpec(role);
        EXPECT_EQ(f.font(role).pixelSize(), face.size);
        if (!face.equalDigits) continue;
        // "111" and "888" measure alike, in the face's own digits or in cells.
        EXPECT_DOUBLE_EQ(f.width(role, QStringLiteral("1:11")), f.width(role, QStringLiteral("8:88")));
    }
    EXPECT_EQ(f.font(FontRole::name).weight(), QFont::Medium);
    EXPECT_EQ(f.font(FontRole::number).weight(), QFont::DemiBold);
    EXPECT_NEAR(f.font(FontRole::usageHeader, 0.8).letterSpacing(), 0.8, 1.0 / 64);
    // The seam measures what is drawn: kerning widens a text by its amount a character.
    const auto measure = f.measure();
    EXPECT_DOUBLE_EQ(measure(FontRole::status, "working · 12m", 0),
                     f.width(FontRole::status, QStringLiteral("working · 12m")));
    EXPECT_NEAR(measure(FontRole::usageHeader, "CLAUDE", 0.8) - measure(FontRole::usageHeader, "CLAUDE", 0), 6 * 0.8,
                0.05);
}

// Fonts made before the installed families are known ask for them once, at the first thing
// that needs a face, whichever it is, and choose as fonts made from the list at once would.
TEST(BarFonts, TheFamiliesAreAskedForOnceAtTheFirstNeedOfAFace) {
    const QStringList installed{QStringLiteral("DejaVu Sans")};
    const BarFonts chosen(installed);
    const std::vector<std::pair<std::string, std::function<void(const BarFonts&)>>> firstNeeds{
        {"text family", [](const BarFonts& f) { f.textFamily(); }},
        {"rounded family", [](const BarFonts& f) { f.roundedFamily(); }},
        {"rounded font", [](const BarFonts& f) { f.font(FontRole::overflow); }},
        {"measure", [](const BarFonts& f) { f.measure()(FontRole::name, "Pirok", 0); }},
    };
    for (const auto& [what, need] : firstNeeds) {
        int asked = 0;
        const BarFonts f(std::function<QStringList()>([&] {
            ++asked;
            return installed;
        }));
        EXPECT_EQ(asked, 0) << what;
        need(f);
        EXPECT_EQ(asked, 1) << what;
        EXPECT_EQ(f.textFamily(), chosen.textFamily()) << what;
        EXPECT_EQ(f.roundedFamily(), chosen.roundedFamily()) << what;
        for (const FontRole role : allFontRoles) EXPECT_EQ(f.font(role).family(), chosen.font(role).family()) << what;
        EXPECT_EQ(f.width(FontRole::status, QStringLiteral("working 3m")),
                  chosen.width(FontRole::status, QStringLiteral("working 3m")))
            << what;
        EXPECT_EQ(asked, 1) << what;
    }
}

TEST(BarFonts, ElidedTextFitsItsRoom) {
    const BarFonts& f = fonts();
    const QString status = QStringLiteral("needs approval · 12m");
    const double full = f.width(FontRole::status, status);
    EXPECT_EQ(f.elided(FontRole::status, status, Qt::ElideRight, full), status);
    const QString cut = f.elided(FontRole::status, status, Qt::ElideRight, full / 2);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_LE(f.width(FontRole::status, cut), full / 2);
    const QString tag = QStringLiteral("A-VERY-LONG-MACHINE-NAME");
    const QString middle = f.elided(FontRole::usageHeader, tag, Qt::ElideMiddle, 40, 0.8);
    EXPECT_TRUE(middle.startsWith(QChar(u'A')) && middle.endsWith(QChar(u'E')) && middle.contains(QChar(0x2026)))
        << middle.toStdString();
    EXPECT_LE(f.width(FontRole::usageHeader, middle, 0.8), 40.5);
}

TEST(SourceGlyphPath, EvenOddHolesOfTheOpenAIMark) {
    QImage image = canvas({100, 100}, Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(sourceGlyphPath(AgentSource::codex, QRectF(0, 0, 50, 50)), drawing::qColour(SessionIndicator::amber));
    p.fillPath(sourceGlyphPath(AgentSource::claude, QRectF(50, 50, 50, 50)), drawing::qColour(SessionIndicator::amber));
    p.end();
    save(image, "source-glyphs.png");
    EXPECT_EQ(at(image, 25, 25).alpha(), 0);        // the hexagon in the middle is a hole
    EXPECT_EQ(at(image, 25, 25 - 7).alpha(), 255);  // the ring around it is filled
    EXPECT_EQ(at(image, 25, 1.5).alpha(), 255);     // the outline's top
    EXPECT_EQ(at(image, 75, 75).alpha(), 255);      // the spark's core
    EXPECT_EQ(at(image, 51, 51).alpha(), 0);        // between its rays, in the corner
    EXPECT_EQ(sourceGlyphPath(AgentSource::claude, QRectF(5, 5, 10, 10)).fillRule(), Qt::OddEvenFill);
}

// Every phase, live and dimmed, with no mark, the Claude mark, the OpenAI mark and the face.
TEST(SessionIndicatorPainting, SheetOfEveryPhaseLivenessAndMark) {
    struct MarkCase {
        std::optional<AgentSource> source;
        bool face;
    };
    const std::array<MarkCase, 4> marks{{{std::nullopt, false},
                                         {AgentSource::claude, false},
                                         {AgentSource::codex, false},
                                         {AgentSource::claude, true}}};
    const auto phases = allCases<Phase>();
    QImage image = canvas({30.0 * marks.size(), 30.0 * phases.size() * 2}, Qt::black);
    QPainter p(&image);
    for (std::size_t r = 0; r < phases.size() * 2; ++r) {
        for (std::size_t m = 0; m < marks.size(); ++m) {
            const QPointF c(30.0 * m + 15, 30.0 * r + 15);
            paintSessionIndicator(p, QRectF(c.x() - 10, c.y() - 10, 20, 20),
                                  IndicatorLook::of(phases[r / 2], marks[m].source, marks[m].face, r % 2 == 0));
        }
    }
    p.end();
    save(image, "indicator-sheet.png");

    // Ring and mark are one layer drawn at the row's opacity: over the black ground a probe is
    // the layer's colour over black, times the opacity.
    auto faded = [](const QColor& c, double opacity) {
        return QColor::fromRgbF(static_cast<float>(c.redF() * opacity), static_cast<float>(c.greenF() * opacity),
                                static_cast<float>(c.blueF() * opacity), 1);
    };
    for (std::size_t r = 0; r < phases.size() * 2; ++r) {
        const Phase phase = phases[r / 2];
        const bool live = r % 2 == 0;
        const double op = SessionIndicator::opacity(live);
        const auto ring = SessionIndicator::ring(phase);
        const QColor disc = onBlack(ring.disc);
        for (std::size_t m = 0; m < marks.size(); ++m) {
            SCOPED_TRACE(std::string(rawValue(phase)) + (live ? " live" : " dim") + " mark " + std::to_string(m));
            const double cx = 30.0 * m + 15, cy = 30.0 * r + 15;
            // The ring's stroke just outside the disc at its top.
            EXPECT_TRUE(near(at(image, cx, cy - 10.55), faded(onBlack(ring.circle), op)));
            if (phase == Phase::working) {
                // The arc covers the first 30 % clockwise from the right: at 54° it is there, at
                // 150° not.
                const double a = 54 * std::numbers::pi / 180, b = 150 * std::numbers::pi / 180;
                const QColor circle = onBlack(ring.circle);
                EXPECT_TRUE(near(at(image, cx + 10 * std::cos(a), cy + 10 * std::sin(a)),
                                 faded(over(drawing::qColour(ring.arc), circle), op)));
                EXPECT_TRUE(near(at(image, cx + 10 * std::cos(b), cy + 10 * std::sin(b)), faded(circle, op)));
            }
            const auto mark = SessionIndicator::mark(phase, marks[m].source, marks[m].face);
            const QColor centre = at(image, cx, cy);
            switch (mark.kind) {
                case SessionIndicator::Mark::Kind::none: EXPECT_TRUE(near(centre, faded(disc, op))); break;
                case SessionIndicator::Mark::Kind::glyph:
                    // The spark's core is filled in the tint; the rosette's middle is a hole.
                    EXPECT_TRUE(
                        near(centre,
                             faded(mark.source == AgentSource::codex ? disc : over(drawing::qColour(mark.colour), disc),
                                   op)));
                    break;
                case SessionIndicator::Mark::Kind::face: {
                    const QColor face = over(drawing::qColour(MascotFaceMark::faceColour), disc);
                    EXPECT_TRUE(near(centre, faded(face, op)));
                    // The left eye, 1.1 + 0.65 points left of the middle.
                    const QColor eye = drawing::qColour(MascotFaceMark{mark.colour}.eyeColour());
                    EXPECT_TRUE(near(at(image, cx - 1.75, cy), faded(over(eye, face), op)));
                    break;
                }
            }
        }
    }
}

// A still indicator is copied from a drawing made once; it must look like one drawn in place, at
// whole, quarter and odd fractions of a device pixel, at one and at two pixels a point.
TEST(SessionIndicatorPainting, CopiedDrawingMatchesOneDrawnInPlace) {
    for (const double dpr : {1.0, 2.0}) {
        for (const double fraction : {0.0, 0.25, 0.5, 0.1, 0.6}) {
            SCOPED_TRACE(std::to_string(dpr) + " at " + std::to_string(fraction));
            auto render = [&](bool still) {
                QImage image(QSize(40, 40) * dpr, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(dpr);
                image.fill(Qt::black);
                QPainter p(&image);
                IndicatorLook look = IndicatorLook::of(Phase::waiting, AgentSource::codex, false, false);
                look.still = still;
                paintSessionIndicator(p, QRectF(10 + fraction / dpr, 10 + fraction / dpr, 20, 20), look);
                return image;
            };
            const QImage copied = render(true), drawn = render(false);
            int worst = 0;
            long total = 0;
            for (int y = 0; y < copied.height(); ++y) {
                for (int x = 0; x < copied.width(); ++x) {
                    const QColor a = copied.pixelColor(x, y), b = drawn.pixelColor(x, y);
                    const int d = std::max(
                        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
                    worst = std::max(worst, d);
                    total += d;
                }
            }
            // Within a quarter pixel: edges differ a little, nothing moves.
            const bool onQuarter = fraction == 0 || fraction == 0.25 || fraction == 0.5;
            EXPECT_LE(worst, onQuarter ? 3 : 40);
            EXPECT_LT(static_cast<double>(total) / (copied.width() * copied.height()), onQuarter ? 0.5 : 2.0);
        }
    }
}

TEST(SessionIndicatorPainting, GlowIsABlurredShadowInThePhasesColour) {
    QImage image = canvas({60, 60}, Qt::black);
    QPainter p(&image);
    IndicatorLook look = IndicatorLook::of(Phase::waiting, AgentSource::claude, false, true);
    look.gesture.glow = 0.9;
    paintSessionIndicator(p, QRectF(20, 20, 20, 20), look);
    p.end();
    save(image, "indicator-glow.png");
    // Beyond the ring the amber glow shows, fading with the distance.
    const QColor close = at(image, 30, 20 - 2), far = at(image, 30, 20 - 5);
    EXPECT_GT(close.red(), far.red());
    EXPECT_GT(far.red(), 5);
    EXPECT_GT(close.red(), close.blue() * 3);  // amber, not grey
    EXPECT_GT(close.green(), close.blue() * 2);
    EXPECT_TRUE(isBlank(at(image, 1, 1)));
    // Without a glow nothing is drawn beyond the ring.
    QImage plain = canvas({60, 60}, Qt::black);
    QPainter q(&plain);
    paintSessionIndicator(q, QRectF(20, 20, 20, 20),
                          IndicatorLook::of(Phase::waiting, AgentSource::claude, false, true));
    q.end();
    EXPECT_TRUE(isBlank(at(plain, 30, 20 - 2)));
}

// Five rows: the closed column shows three indicators and "+2", 120 points high.
TEST(SessionColumnPainting, ClosedColumnOfFiveRows) {
    pirok::testing::ManualScheduler scheduler;
    SessionRowsModel model(scheduler, [] { return now; });
    model.update({session("a", Phase::working, AgentSource::claude, "api"),
                  session("b", Phase::waiting, AgentSource::codex, "web"),
                  session("c", Phase::failed, AgentSource::claude, "db"),
                  session("d", Phase::idle, AgentSource::codex, "docs"),
                  session("e", Phase::review, AgentSource::claude, "ui")});
    SessionColumnView column(englishCatalog(), "en", fonts(), still(), fixedClock());
    SessionColumnView::State state;
    state.openWidth = 110;
    column.update(SessionColumnView::Content::of(model), state);
    EXPECT_EQ(column.clipHeight(), 120);
    EXPECT_FALSE(column.timeline().isActive());

    QImage image = canvas({110, 150}, Qt::black);
    QPainter p(&image);
    column.paint(p, QPointF(0, 0));
    p.end();
    save(image, "column-closed-5.png");

    const auto closed = model.closedRows();
    ASSERT_EQ(closed.size(), 3u);
    ASSERT_EQ(model.overflow(), 2u);
    for (std::size_t i = 0; i < closed.size(); ++i) {
        SCOPED_TRACE(closed[i].entity);
        const double cy = 5 + 30.0 * i + 10;
        EXPECT_TRUE(near(at(image, 110 - 27, cy - 10.55), onBlack(SessionIndicator::ring(closed[i].phase).circle)));
    }
    // "+2" in the fourth slot, in the secondary text colour.
    EXPECT_TRUE(
        anyPixel(image, QRectF(56, 95, 54, 20), [](const QColor& c) { return isNear(c, QColor(128, 128, 128), 14); }));
    // No names while closed, nothing below the four slots.
    EXPECT_FALSE(anyPixel(image, QRectF(0, 0, 56, 150), [](const QColor& c) { return !isBlank(c); }));
    EXPECT_FALSE(anyPixel(image, QRectF(0, 120, 110, 30), [](const QColor& c) { return !isBlank(c); }));

    // Opened, all five rows, 150 high, no fades.
    state.showsNames = true;
    column.update(SessionColumnView::Content::of(model), state);
    EXPECT_EQ(column.clipHeight(), 150);
    EXPECT_TRUE(column.timeline().isActive());
    EXPECT_EQ(column.drawnRows(), 5u);
}

namespace {

std::vector<SessionRow> tenRows() {
    using WaitKind = Signal::Activity::WaitKind;
    std::vector<SessionRow> rows;
    auto add = [&](Phase phase, std::optional<AgentSource> source, int duplicate = 0, std::optional<WaitKind> wait = {},
                   std::optional<std::string> machine = {}, std::optional<Signal::Machine::Dim> dim = {},
                   Signal::Kind kind = Signal::Kind::session) {
        const std::string i = std::to_string(rows.size());
        rows.emplace_back("e" + i, "session-" + i, phase, source, duplicate,
                          now - 300 - 3'600 * static_cast<double>(rows.size()), wait, machine, dim, kind);
    };
    add(Phase::working, AgentSource::claude);
    add(Phase::waiting, AgentSource::codex, 0, WaitKind::approval);
    add(Phase::idle, AgentSource::claude);
    add(Phase::review, AgentSource::codex);
    add(Phase::failed, AgentSource::claude);
    add(Phase::working, std::nullopt, 0, {}, {}, {}, Signal::Kind::job);
    add(Phase::working, AgentSource::claude, 2);
    add(Phase::working, AgentSource::claude, 0, {}, "box",
        Signal::Machine::Dim{Signal::Machine::Reason::quiet, now - 600});
    add(Phase::waiting, AgentSource::claude, 0, WaitKind::answer);
    add(Phase::idle, AgentSource::codex);
    return rows;
}

}  // namespace

// Ten rows open, scrolled by 12: the top fade at half strength, the bottom one whole.
TEST(SessionColumnPainting, OpenColumnOfTenRowsScrolled) {
    const auto rows = tenRows();
    SessionColumnView::Content content{rows, SessionRowsModel::slots(rows).rows, SessionRowsModel::slots(rows).overflow,
                                       4, 0};
    SessionColumnView::State state;
    state.showsNames = true;
    state.offset = 12;
    state.selected = "e2";
    state.hovered = "e3";
    state.openWidth = SessionColumn::openWidth(rows, englishCatalog(), "en", fonts().measure());
    const double w = state.openWidth;
    ASSERT_GT(w, 110);
    ASSERT_LE(w, 199);
    SessionColumnView column(englishCatalog(), "en", fonts(), still(), fixedClock());
    column.update(content, state);
    EXPECT_EQ(column.clipHeight(), 225);

    auto render = [&](const QColor& background) {
        QImage image = canvas({w, 250}, background);
        QPainter p(&image);
        column.paint(p, QPointF(0, 0));
        return image;
    };
    save(render(Qt::black), "column-open-10-scrolled.png");
    const QImage image = render(Qt::transparent);

    // The fades are the bar's black over the list: half strength at the top, whole at the bottom,
    // nothing in between.
    const QColor top = at(image, 1.5, 0.1);
    EXPECT_NEAR(top.alpha(), 127, 4);
    EXPECT_EQ(top.red(), 0);
    EXPECT_GE(at(image, 1.5, 224.9).alpha(), 248);
    EXPECT_EQ(at(image, 1.5, 112).alpha(), 0);
    EXPECT_EQ(at(image, 0.5, 0.1).alpha(), 0);  // one point short on the inner side
    // The selected row's ground (white at 9 %), the hovered row's at half of it.
    EXPECT_TRUE(near(at(image, 8, 5 + 60 - 12 + 10), QColor(255, 255, 255, 23), 3));
    EXPECT_TRUE(near(at(image, 8, 5 + 90 - 12 + 10), QColor(255, 255, 255, 11), 3));
    EXPECT_EQ(at(image, 8, 5 + 120 - 12 + 10).alpha(), 0);
    // The failed row's red ring, and its name in the primary colour before the indicator.
    const double failed = 5 + 120 - 12 + 10;
    EXPECT_TRUE(near(at(image, w - 27, failed - 10.55), drawing::qColour(SessionIndicator::red)));
    EXPECT_TRUE(anyPixel(image, QRectF(w - 45 - 140, failed - 13, 140, 13),
                         [](const QColor& c) { return isNear(c, Qt::white, 8); }));
    // Nothing of a name reaches past the 8 points before the indicator (below the grounds, above
    // the bottom fade).
    EXPECT_FALSE(anyPixel(image, QRectF(w - 45, 110, 6.5, 90), [](const QColor& c) { return c.alpha() > 0; }));
    // The waiting row's status line is amber.
    const double waiting = 5 + 30 - 12 + 10;
    EXPECT_TRUE(anyPixel(image, QRectF(w - 45 - 140, waiting + 1, 140, 12),
                         [](const QColor& c) { return isNear(c, drawing::qColour(SessionIndicator::amber), 20); }));
    // Below the clipped list a gap of 8 points, then the summary, padded 17 from the edge.
    EXPECT_FALSE(anyPixel(image, QRectF(0, 225, w, 7.9), [](const QColor& c) { return c.alpha() > 0; }));
    EXPECT_TRUE(anyPixel(image, QRectF(0, 233, w - 17, 12), [](const QColor& c) { return c.alpha() > 200; }));
    EXPECT_FALSE(anyPixel(image, QRectF(w - 16.5, 233, 16.5, 12), [](const QColor& c) { return c.alpha() > 0; }));
}

TEST(SessionColumnPainting, LeftEdgeMirrorsTheColumn) {
    const auto rows = tenRows();
    SessionColumnView::Content content{rows, SessionRowsModel::slots(rows).rows, 7, 4, 0};
    SessionColumnView::State state;
    state.edge = BarEdge::left;
    state.showsNames = true;
    state.selected = "e1";
    state.openWidth = 180;
    SessionColumnView column(englishCatalog(), "en", fonts(), still(), fixedClock());
    column.update(content, state);
    QImage image = canvas({180, 250}, Qt::transparent);
    QPainter p(&image);
    column.paint(p, QPointF(0, 0));
    p.end();
    save(image, "column-open-left.png");
    // Indicators at the left, names after them, the ground 5 points in from either side.
    EXPECT_TRUE(near(at(image, 27, 5 + 120 + 10 - 10.55), drawing::qColour(SessionIndicator::red)));
    EXPECT_FALSE(anyPixel(image, QRectF(38.5, 62, 6, 138), [](const QColor& c) { return c.alpha() > 0; }));
    EXPECT_TRUE(anyPixel(image, QRectF(45, 120, 135, 13), [](const QColor& c) { return isNear(c, Qt::white, 8); }));
    EXPECT_EQ(at(image, 4.5, 5 + 30 + 10).alpha(), 0);
    EXPECT_GT(at(image, 5.5, 5 + 30 + 10).alpha(), 0);
    EXPECT_GT(at(image, 180 - 5.5, 5 + 30 + 10).alpha(), 0);
    EXPECT_EQ(at(image, 180 - 4.5, 5 + 30 + 10).alpha(), 0);
    // The bottom fade, one point short on the inner (right) side.
    EXPECT_GT(at(image, 178.5, 224.9).alpha(), 240);
    EXPECT_EQ(at(image, 179.5, 224.9).alpha(), 0);
}

// The usage block with hot, stale and fresh rows: the meters' fill ends where the percentage says.
TEST(UsageBlockPainting, HotAndStaleRows) {
    auto window = [](std::string entity, std::string group, std::int64_t minutes, std::int64_t percent, Date observed) {
        return UsageLine::window(
            {std::move(entity), std::move(group), minutes, percent, now + 9'000, Signal::Fidelity::official, observed});
    };
    const Date minute = MinuteTimeline::minuteStart(now);
    const std::vector<UsageLine> lines{
        UsageLine::header("Claude"),
        window("c5", "Claude", 300, 85, minute),
        window("c7", "Claude", 10'080, 95, minute - 7'200),
        UsageLine::header("Codex"),
        window("x5", "Codex", 300, 20, minute),
        window("x7", "Codex", 10'080, 130, minute),
    };
    UsageBlockView block(englishCatalog(), "en", fonts(), fixedClock());
    block.setLines(lines);
    block.setWidth(199);
    EXPECT_EQ(block.height(), 6 + 14 * 6);
    QImage image = canvas({199, 90}, Qt::black);
    QPainter p(&image);
    block.paint(p, QPointF(0, 0));
    p.end();
    save(image, "usage-hot-stale.png");

    const auto columns = block.columns();
    const double meterX = 14 + columns.label + 6;
    const double meter = UsageBlock::meterWidth(columns, 199 - 31);
    auto middle = [](int line) { return 6 + 14.0 * line + 7; };
    // Hot at 85 %: amber up to the end of the fill, the track after it.
    const double hotEnd = meterX + 0.85 * meter;
    EXPECT_TRUE(near(at(image, hotEnd - 1.5, middle(1)), drawing::qColour(SessionIndicator::amber)));
    EXPECT_TRUE(near(at(image, hotEnd + 1.5, middle(1)), onBlack(UsageBlock::track)));
    // Stale at 95 %: dimmed, never amber. The fill lies on the track.
    const QColor track = onBlack(UsageBlock::track);
    EXPECT_TRUE(
        near(at(image, meterX + 0.95 * meter - 1.5, middle(2)), over(drawing::qColour(UsageBlock::staleFill), track)));
    EXPECT_FALSE(anyPixel(image, QRectF(meterX + meter, middle(2) - 7, 199 - meterX - meter, 14),
                          [](const QColor& c) { return c.red() > c.blue() + 40; }));
    // Its percentage and its "… ago" are drawn in the stale text's colour, none of it brighter.
    const QRectF staleTexts(meterX + meter + 6, middle(2) - 7, 199 - 17 - (meterX + meter + 6), 14);
    const QColor dim = onBlack(UsageBlock::staleText);
    EXPECT_TRUE(anyPixel(image, staleTexts, [&](const QColor& c) { return isNear(c, dim, 12); }));
    EXPECT_FALSE(anyPixel(image, staleTexts, [&](const QColor& c) { return c.lightness() > dim.lightness() + 12; }));
    // Fresh at 20 %.
    EXPECT_TRUE(
        near(at(image, meterX + 0.2 * meter - 1.5, middle(4)), over(drawing::qColour(UsageBlock::fill), track)));
    EXPECT_TRUE(near(at(image, meterX + 0.2 * meter + 1.5, middle(4)), onBlack(UsageBlock::track)));
    // Beyond 100 % the fill stops at the track's end.
    EXPECT_TRUE(near(at(image, meterX + meter - 1.5, middle(5)), drawing::qColour(SessionIndicator::amber)));
    EXPECT_TRUE(isBlank(at(image, meterX + meter + 1, middle(5))));
    // The hot percentage is amber too; the hairline spans the padded width.
    EXPECT_TRUE(anyPixel(image, QRectF(meterX + meter + 6, middle(1) - 7, columns.percent, 14),
                         [](const QColor& c) { return isNear(c, drawing::qColour(SessionIndicator::amber), 20); }));
    EXPECT_TRUE(near(at(image, 14.5, 0.5), onBlack(UsageBlock::hairline)));
    EXPECT_TRUE(isBlank(at(image, 13.5, 0.5)));
    EXPECT_TRUE(isBlank(at(image, 199 - 16.5, 0.5)));
}

TEST(UsageBlockPainting, NothingWithoutLines) {
    UsageBlockView block(englishCatalog(), "en", fonts(), fixedClock());
    block.setWidth(150);
    EXPECT_EQ(block.height(), 0);
    QImage image = canvas({150, 20}, Qt::transparent);
    QPainter p(&image);
    block.paint(p, QPointF(0, 0));
    p.end();
    EXPECT_FALSE(anyPixel(image, QRectF(0, 0, 150, 20), [](const QColor& c) { return c.alpha() > 0; }));
}

// The five resting poses side by side at the bar's size of 34.
TEST(MascotPainting, FiveRestingPoses) {
    const auto phases = allCases<Phase>();
    QImage image = canvas({54.0 * phases.size(), 54}, Qt::black);
    QPainter p(&image);
    for (std::size_t i = 0; i < phases.size(); ++i) {
        paintMascotBody(p, QRectF(54.0 * i + 10, 10, 34, 34), MascotPose::resting(phases[i]));
    }
    p.end();
    save(image, "mascot-poses.png");

    const QColor face = onBlack(MascotBody::faceColour);
    const QColor eye = over(drawing::qColour(MascotBody::eyeColour), face);
    for (std::size_t i = 0; i < phases.size(); ++i) {
        SCOPED_TRACE(rawValue(phases[i]));
        const MascotPose pose = MascotPose::resting(phases[i]);
        const auto l = MascotBody::layout(pose, 34);
        // Where a point of the upright drawing lands once scaled and tilted about the centre.
        QTransform t;
        t.translate(54.0 * i + 10 + 17, 10 + 17);
        t.rotate(l.tilt);
        t.scale(l.scaleX, l.scaleY);
        t.translate(-17, -17);
        auto probe = [&](double x, double y) {
            const QPointF q = t.map(QPointF(x, y));
            return at(image, q.x(), q.y());
        };
        for (const auto& e : {l.left, l.right}) {
            EXPECT_TRUE(near(probe(e.centre.x, e.centre.y), eye));
            EXPECT_TRUE(near(probe(e.centre.x, e.centre.y - e.height / 2 - 1.5), face));
        }
        EXPECT_TRUE(near(probe(17, 5), face));
        EXPECT_TRUE(near(probe(17, 17), face));  // between the eyes
    }
    // Waiting opens the eyes wide: 5.8 points above the middle is eye there and face when idle.
    const double x = MascotBody::layout(MascotPose::resting(Phase::idle), 34).left.centre.x;
    EXPECT_TRUE(near(at(image, 10 + x, 10 + 17 - 5.8), face));
    EXPECT_TRUE(near(at(image, 54 * 2 + 10 + x, 10 + 17 - 5.8 * 1.04), eye, 12));
}

TEST(MascotPainting, CaughtGazeDrawsTheCatchingPose) {
    const MascotPose drawn = MascotPose::drawn(MascotPose::resting(Phase::failed), Size{1, 0});
    QImage image = canvas({54, 54}, Qt::black);
    QPainter p(&image);
    paintMascotBody(p, QRectF(10, 10, 34, 34), drawn);
    p.end();
    save(image, "mascot-catching.png");
    // Looking right: the right eye is narrowed to 58 %, the row moved right by 0.11 of the side.
    const auto l = MascotBody::layout(drawn, 34);
    EXPECT_DOUBLE_EQ(l.right.width, 34 * 0.13 * 0.58);
    QTransform t;
    t.translate(27, 27);
    t.scale(0.97, 1.06);
    t.translate(-17, -17);
    const QPointF left = t.map(QPointF(l.left.centre.x, l.left.centre.y));
    EXPECT_LT(at(image, left.x(), left.y()).red(), 40);
    const QPointF beside = t.map(QPointF(l.right.centre.x + l.right.width / 2 + 1, l.right.centre.y));
    EXPECT_GT(at(image, beside.x(), beside.y()).red(), 200);
}
