// The mascot view over its model: the clip it walks while awake, the resting pose asleep, the
// shake, the caught drag with its ring, and the spring; drawn offscreen with animations off and
// checked with pixel probes at the eyes the pose puts there. The pictures stay in the build tree
// (tests/mascot/*.png).
#include "app/mascot/MascotView.h"
#include "app/mascot/MascotPainter.h"
#include "app/widgets/DrawingStyle.h"
#include "support/HelperThreads.h"
#include "support/ManualScheduler.h"
#include "support/Picture.h"

#include <QPainter>
#include <QTransform>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

using namespace pirok;
using pirok::testing::composed;
using pirok::testing::looksLike;
using pirok::testing::ManualScheduler;
using pirok::testing::Picture;
using pirok::testing::pooledThreadSwitches;

namespace {

const QColor desk(30, 30, 30);
constexpr double margin = 10;  // room for the ring around the 34-point mascot

struct Mascot : ::testing::Test {
    MascotModel model;
    ManualScheduler steps;
    double time = 0;
    Animator still{[this] { return time; }, false};
    Animator moving{[this] { return time; }, true};

    std::unique_ptr<MascotView> make(bool animated = false, MascotPacing pacing = MascotPacing::normal) {
        return std::make_unique<MascotView>(model, steps, animated ? moving : still, MascotLook::size, pacing);
    }
    // Moves the animator's clock on and draws a frame.
    void frames(double seconds) {
        const double end = time + seconds;
        while (time < end - 1e-9) {
            time = std::min(end, time + 1.0 / 60);
            moving.tick();
        }
    }

    // A whole cycle of the view's clip on the test's clocks: each of the clip's steps when it is
    // due, followed by `afterStep`, and in between the frames the animator asks for, each run by
    // `frame` and, as every frame of a clip's step, at least a clip frame after the last one.
    struct Walk {
        int steps = 0, frames = 0;
    };
    Walk walkCycle(const MascotView& view, const std::function<void()>& afterStep, const std::function<void()>& frame) {
        Walk walk;
        const double offset = time - steps.now();  // the animator's clock over the clip's
        const double end = time + view.player().clip().cycle();
        for (int guard = 0; time < end && guard < 1000; ++guard) {
            const auto& pending = steps.requests().back();  // the clip's next step
            const double stepDue = pending.at + pending.delay + offset;
            const auto frameDue = moving.nextFrame();
            if (!frameDue || stepDue <= *frameDue) {
                time = stepDue;
                steps.advance(std::max(0.0, stepDue - offset - steps.now()) + 1e-9);
                ++walk.steps;
                afterStep();
                continue;
            }
            EXPECT_GE(*frameDue - time, MascotView::clipFrameInterval - 1e-9) << "at " << time;
            time = *frameDue;
            frame();
            ++walk.frames;
        }
        return walk;
    }

    // A screen that repaints the view whenever the view asks, counting the paints.
    struct Screen {
        QImage image{QSize(54, 54), QImage::Format_ARGB32_Premultiplied};  // the square and its margins
        int paints = 0;
    };
    static void repaintOnChange(MascotView& view, Screen& screen) {
        QObject::connect(&view, &MascotView::changed, [&view, &screen] {
            QPainter p(&screen.image);
            view.paint(p, QPointF(margin, margin));
            ++screen.paints;
        });
    }

    Picture draw(const MascotView& view, const std::string& name) {
        Picture picture(QSizeF(34 + 2 * margin, 34 + 2 * margin), desk);
        QPainter p(&picture.image);
        view.paint(p, QPointF(margin, margin));
        p.end();
        picture.keep("mascot", name);
        return picture;
    }
};

// Where an eye's centre lands in the picture, with the pose's scale and tilt about the middle.
QPointF eyeCentre(const MascotPose& pose, int side, double shake = 0) {
    const auto layout = MascotBody::layout(pose, 34);
    const auto& eye = side < 0 ? layout.left : layout.right;
    QTransform t;
    t.translate(margin + shake + 17, margin + 17);
    t.rotate(layout.tilt);
    t.scale(layout.scaleX, layout.scaleY);
    t.translate(-17, -17);
    return t.map(QPointF(eye.centre.x, eye.centre.y));
}

bool dark(const QColor& c) { return c.lightness() < 60; }
bool white(const QColor& c) { return c.lightness() > 200; }

}  // namespace

TEST_F(Mascot, AsleepItRestsAndNeverBlinks) {
    model.setPhase(Phase::working);
    auto view = make();
    EXPECT_FALSE(view->player().isOnScreen());
    EXPECT_EQ(view->pose(), MascotPose::resting(Phase::working));
    steps.advance(30);
    EXPECT_EQ(steps.requests().size(), 0u);  // no clip walks
    EXPECT_EQ(view->pose(), MascotPose::resting(Phase::working));

    // It still follows the pointer.
    model.setGaze({0.5, -0.5});
    EXPECT_EQ(view->pose(), MascotPose::resting(Phase::working).blending({0.5, -0.5}));
    const auto picture = draw(*view, "asleep-working.png");
    for (int side : {-1, 1}) EXPECT_TRUE(dark(picture.at(eyeCentre(view->pose(), side)))) << side;
    EXPECT_TRUE(white(picture.at(margin + 17, margin + 30)));           // the face under the eyes
    EXPECT_TRUE(looksLike(picture.at(margin - 3, margin + 17), desk));  // no ring
}

TEST_F(Mascot, AwakeInEachPhase) {
    model.setHasLive(true);
    auto view = make();
    for (const auto phase : allCases<Phase>()) {
        model.setPhase(phase);
        EXPECT_TRUE(view->player().isOnScreen());
        EXPECT_EQ(view->player().walkedPhase(), phase);
        EXPECT_EQ(view->pose(), MascotPose::resting(phase)) << rawValue(phase);
        const auto picture = draw(*view, "awake-" + std::string(rawValue(phase)) + ".png");
        for (int side : {-1, 1}) {
            EXPECT_TRUE(dark(picture.at(eyeCentre(view->pose(), side)))) << rawValue(phase) << " eye " << side;
        }
        // Between the eyes is face.
        const QPointF between = (eyeCentre(view->pose(), -1) + eyeCentre(view->pose(), 1)) / 2;
        EXPECT_TRUE(white(picture.at(between))) << rawValue(phase);
    }
    // Review leans: its right eye sits lower than its left (clockwise tilt).
    model.setPhase(Phase::review);
    EXPECT_GT(eyeCentre(view->pose(), 1).y() - eyeCentre(view->pose(), -1).y(), 1.0);
}

TEST_F(Mascot, AwakeItBlinksOnItsClip) {
    model.setHasLive(true);
    auto view = make();
    ASSERT_EQ(view->player().walkedPhase(), Phase::idle);
    steps.advance(3.6);  // idle's first blink
    EXPECT_EQ(view->player().step(), 1);
    EXPECT_EQ(view->pose().eyeOpen, 0.08);
    const auto picture = draw(*view, "awake-idle-blink.png");
    // The closed eye is a sliver: 2 points above its centre is face.
    const QPointF eye = eyeCentre(view->pose(), -1);
    EXPECT_TRUE(dark(picture.at(eye)));
    EXPECT_TRUE(white(picture.at(eye - QPointF(0, 2.5))));
    steps.advance(0.1);
    EXPECT_EQ(view->pose(), MascotPose::resting(Phase::idle));

    // Falling asleep leaves the clip at once; waking again starts from step 0.
    model.setHasLive(false);
    EXPECT_FALSE(view->player().isOnScreen());
    const int step = view->player().step();
    steps.advance(60);
    EXPECT_EQ(view->player().step(), step);  // the pending step went stale
    EXPECT_EQ(view->pose(), MascotPose::resting(Phase::idle));
    model.setHasLive(true);
    EXPECT_EQ(view->player().step(), 0);
    EXPECT_TRUE(view->player().isWalking());

    // Off screen it does not walk either.
    view->setOnScreen(false);
    EXPECT_FALSE(view->player().isOnScreen());
    view->setOnScreen(true);
    EXPECT_TRUE(view->player().isOnScreen());
}

TEST_F(Mascot, CatchingWithItsRing) {
    model.setHasLive(true);
    model.setPhase(Phase::working);
    auto view = make();
    model.setGaze({-0.6, 0.4});
    model.setCatching(true);
    MascotPose caught = MascotPose::catching;
    caught.yaw = -0.6;
    caught.pitch = 0.4;
    EXPECT_EQ(view->pose(), caught);
    EXPECT_TRUE(view->ring().isPresent());
    // Whatever the clip does, the catching pose holds.
    steps.advance(5);
    EXPECT_EQ(view->pose(), caught);

    const auto picture = draw(*view, "catching.png");
    for (int side : {-1, 1}) EXPECT_TRUE(dark(picture.at(eyeCentre(caught, side)))) << side;
    // The ring's line, inside its edge 6 points out, and its faint fill between it and the face.
    const QColor line = composed(drawing::qColour(MascotLook::ringStroke),
                                 composed(drawing::qColour(MascotLook::ringFill), desk));
    EXPECT_TRUE(looksLike(picture.at(margin - 6 + 0.7, margin + 17), line, 10));
    EXPECT_TRUE(looksLike(picture.at(margin - 3, margin + 17), composed(drawing::qColour(MascotLook::ringFill), desk)));
    EXPECT_TRUE(looksLike(picture.at(margin - 8, margin + 17), desk));

    model.setCatching(false);
    EXPECT_FALSE(view->ring().isVisible());
    EXPECT_EQ(view->pose(), view->player().current().pose.blending({-0.6, 0.4}));
}

TEST_F(Mascot, TheShakeReplaysOnEveryPhaseChangeAndMovesOnlyForFailed) {
    auto view = make(true);
    EXPECT_EQ(view->shake(), 0);
    model.setPhase(Phase::failed);
    // Sideways as the shake's springs carry it: right, then left.
    const auto track = MascotShake::shake(Phase::failed).track();
    frames(0.05);
    EXPECT_NEAR(view->shake(), track.value(0.05), 0.01);
    EXPECT_GT(view->shake(), 0.2);
    frames(0.1);
    EXPECT_NEAR(view->shake(), track.value(0.15), 0.01);
    EXPECT_LT(view->shake(), -0.1);
    const auto picture = draw(*view, "shaking-failed.png");
    EXPECT_TRUE(dark(picture.at(eyeCentre(view->pose(), -1, view->shake()))));
    frames(1);
    EXPECT_EQ(view->shake(), 0);
    EXPECT_FALSE(view->isMoving());

    // Any other change replays a shake that stays at 0.
    model.setPhase(Phase::working);
    for (int i = 0; i < 30; ++i) {
        frames(1.0 / 60);
        EXPECT_EQ(view->shake(), 0);
    }
    // No change of phase, no shake.
    model.setGaze({0.3, 0});
    EXPECT_EQ(view->shake(), 0);
}

TEST_F(Mascot, GazeAndCatchingMoveWithTheSpring) {
    auto view = make(true);
    model.setGaze({1, 0});
    const MascotPose target = MascotPose::resting(Phase::idle).blending({1, 0});
    EXPECT_EQ(view->targetPose(), target);
    EXPECT_NE(view->pose(), target);  // not at once
    frames(0.1);
    EXPECT_GT(view->pose().yaw, 0.1);
    EXPECT_LT(view->pose().yaw, target.yaw);
    frames(2);
    EXPECT_EQ(view->pose(), target);
    EXPECT_FALSE(view->isMoving());

    // The ring comes in scaled from 0.86 and fading.
    model.setCatching(true);
    frames(0.02);
    EXPECT_TRUE(view->ring().isVisible());
    EXPECT_GT(view->ring().look().scale, 0.86);
    EXPECT_LT(view->ring().look().scale, 1);
    EXPECT_LT(view->ring().opacity(), 1);
    frames(2);
    EXPECT_EQ(view->ring().look(), TransitionLook::present);
    model.setCatching(false);
    frames(0.05);
    EXPECT_TRUE(view->ring().isVisible());  // still on its way out
    frames(2);
    EXPECT_FALSE(view->ring().isVisible());
}

TEST_F(Mascot, AClipStepMovesWithItsCurve) {
    model.setHasLive(true);
    model.setPhase(Phase::working);
    auto view = make(true);
    frames(1);
    steps.advance(1.1);  // working's step 1 over an ease of 0.3 s
    ASSERT_EQ(view->player().step(), 1);
    frames(0.15);
    const double yaw = view->pose().yaw;
    const double target = MascotClip::working().steps[1].pose.blending({0, 0}).yaw;
    EXPECT_LT(yaw, 0);
    EXPECT_GT(yaw, target);
    frames(0.15);
    EXPECT_NEAR(view->pose().yaw, target, 1e-9);  // an ease arrives exactly on time
}

namespace {

// The desk around a 34-point mascot, at `ratio` device pixels a point.
QImage deskAt(double ratio) {
    QImage image((QSizeF(34 + 2 * margin, 34 + 2 * margin) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(desk);
    return image;
}

// The mascot drawn at `ratio` device pixels a point, from its pose alone (no ring, no shake).
QImage drawnAt(const MascotPose& pose, double ratio) {
    QImage image = deskAt(ratio);
    QPainter p(&image);
    paintMascotBody(p, QRectF(margin, margin, 34, 34), pose);
    return image;
}

int largestDifference(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            most = std::max({most, std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                             std::abs(qBlue(ra[x]) - qBlue(rb[x]))});
        }
    }
    return most;
}

}  // namespace

// The screen repaints the mascot whenever the view asks. The idle clip's swell moves the face by
// a third of a point over 1.1 s: the view asks only once the drawing stands a twentieth of a
// device pixel from what the screen shows, so the screen never lags visibly, and once the swell
// is over it shows the pose exactly. A blink, which moves points at every frame, repaints at
// every frame of its own.
TEST_F(Mascot, ItRepaintsOnlyWhenTheDrawingMovesVisibly) {
    model.setHasLive(true);
    for (const double ratio : {1.0, 2.0}) {
        auto view = make(true);
        QImage screen((QSizeF(34 + 2 * margin, 34 + 2 * margin) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        screen.setDevicePixelRatio(ratio);
        MascotPose shown;
        int paints = 0;
        auto repaint = [&] {
            screen.fill(desk);
            QPainter p(&screen);
            view->paint(p, QPointF(margin, margin));
            shown = view->pose();
            ++paints;
        };
        QObject::connect(view.get(), &MascotView::changed, repaint);
        repaint();  // the first picture
        frames(1);
        auto next = [&] { steps.advance(view->player().current().hold); };

        next();  // idle's first blink, over 0.08 s
        ASSERT_EQ(view->player().step(), 1);
        paints = 0;
        frames(0.1);
        // The animator ticks 60 times a second, the blink moves at whole clip frames: the two
        // of the 0.08 s ease, not the last, whose eyes are as high as the frame before's (a
        // closed eye keeps 35 % of its width).
        EXPECT_EQ(paints, 2) << ratio;
        EXPECT_EQ(MascotBody::layout(shown, 34), MascotBody::layout(view->pose(), 34));
        for (int step = 2; step <= 6; ++step) {
            next();
            frames(0.3);
        }
        next();  // the swell: 1.02 over an ease of 1.1 s
        ASSERT_EQ(view->player().step(), 7);
        paints = 0;
        int frameCount = 0, worst = 0;
        for (; frameCount < 69; ++frameCount) {  // 1.15 s
            frames(1.0 / 60);
            const double apart = MascotBody::drawnDistance(MascotBody::layout(shown, 34),
                                                           MascotBody::layout(view->pose(), 34));
            EXPECT_LT(apart * ratio, MascotView::repaintResolution) << ratio << " at frame " << frameCount;
            worst = std::max(worst, largestDifference(screen, drawnAt(view->pose(), ratio)));
        }
        EXPECT_FALSE(view->isMoving());
        EXPECT_EQ(shown, view->pose());  // at rest: exactly
        EXPECT_EQ(shown.scaleX, 1.02);
        // The face's corners move 0.34 × √2 points in all.
        EXPECT_LE(paints, std::ceil(0.34 * std::numbers::sqrt2 * ratio / MascotView::repaintResolution) + 1) << ratio;
        EXPECT_GE(paints, 5) << ratio;
        // What the screen shows differs from the exact frame by a few levels at an edge at most.
        EXPECT_LE(worst, 16) << ratio;
    }
}

TEST(MascotModel, PublishesOnlyChanges) {
    MascotModel model;
    int changes = 0;
    QObject::connect(&model, &MascotModel::changed, [&] { ++changes; });
    model.setPhase(Phase::idle);
    model.setHasLive(false);
    model.setGaze({0, 0});
    model.setCatching(false);
    model.setOverride(std::nullopt);
    EXPECT_EQ(changes, 0);
    model.setPhase(Phase::waiting);
    model.setHasLive(true);
    model.setGaze({0.2, 0.1});
    model.setCatching(true);
    model.setOverride(Phase::failed);
    EXPECT_EQ(changes, 5);
    EXPECT_EQ(model.effectivePhase(), Phase::failed);
    EXPECT_EQ(model.caughtGaze(), (Size{0.2, 0.1}));
    model.setGaze({0.2, 0.1});
    EXPECT_EQ(changes, 5);
}

namespace {

// The mascot drawn in one fill of each shape, as Qt draws a path.
QImage drawnInOneFill(const MascotPose& pose, double ratio) {
    QImage image = deskAt(ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const auto layout = MascotBody::layout(pose, 34);
    p.translate(margin + 17, margin + 17);
    p.rotate(layout.tilt);
    p.scale(layout.scaleX, layout.scaleY);
    p.translate(-17, -17);
    p.fillPath(drawing::continuousRoundedRect(QRectF(0, 0, 34, 34), layout.cornerRadius),
               drawing::qColour(MascotBody::faceColour));
    for (const auto& e : {layout.left, layout.right}) {
        p.fillPath(drawing::capsule(QRectF(e.centre.x - e.width / 2, e.centre.y - e.height / 2, e.width, e.height)),
                   drawing::qColour(MascotBody::eyeColour));
    }
    return image;
}

}  // namespace

// Qt's raster engine fills a large shape on its pool of threads, waking them all: the mascot,
// which repaints on every frame of a blink or a swell, is drawn on the painting thread alone,
// and as one fill of each shape draws it, in every phase's poses and at whole and fractional
// pixel ratios: the first time with its face filled, the second with the face kept. Its eyes are
// laid over the face before the two go over the desk, which rounds a level of 255 otherwise
// than laying each over the desk in turn.
TEST(MascotPainter, DrawsOnThePaintingThreadAloneAndAsOneFillWould) {
    std::vector<MascotPose> poses;
    for (const Phase phase : {Phase::idle, Phase::working, Phase::waiting, Phase::review, Phase::failed}) {
        for (const auto& step : MascotClip::clip(phase, MascotPacing::normal).steps) poses.push_back(step.pose);
    }
    poses.push_back(MascotPose::catching.blending({0.4, -0.3}));
    const std::vector<double> ratios{1.0, 2.0, 3.0, 1.25, 1.5};
    std::vector<QImage> banded;
    const auto before = pooledThreadSwitches();
    for (const double ratio : ratios) {
        for (const MascotPose& pose : poses) {
            for (int time = 0; time < 2; ++time) banded.push_back(drawnAt(pose, ratio));
        }
    }
    EXPECT_EQ(pooledThreadSwitches(), before) << "a helper thread ran";
    std::size_t i = 0;
    for (const double ratio : ratios) {
        for (const MascotPose& pose : poses) {
            const QImage oneFill = drawnInOneFill(pose, ratio);
            for (const char* time : {"filled", "kept"}) {
                EXPECT_LE(largestDifference(banded[i++], oneFill), 1)
                    << time << " at " << ratio << " scale " << pose.scaleX << " tilt " << pose.tilt;
            }
        }
    }
}

// A face is kept the second time it is asked for and copied from then on, while the eyes move
// over it; a face that differs in its scale, its turn, the device's pixel ratio or where the
// square falls within a device pixel is filled anew, and kept once it is asked for again. Each
// picture is the one a fill of the whole drawing makes, but for the rounding of a level.
TEST(MascotPainter, AFaceIsKeptWhenAskedForAgainAndDrawnAnewWhenItsLookChanges) {
    MascotFaces faces;
    const MascotPose rest = MascotPose::resting(Phase::idle);
    MascotPose looking = rest;
    looking.yaw = 0.5;
    looking.eyeOpen = 0.08;
    auto with = [&](auto change) {
        MascotPose p = rest;
        change(p);
        return p;
    };
    struct Case {
        const char* name;
        MascotPose pose;
        double ratio;
        double at;  // the square's corner, in points, on both axes
        bool anew;  // a face not kept yet
    };
    const std::vector<Case> cases{
        {"the first face", rest, 1, margin, true},
        {"the eyes moved", looking, 1, margin, false},
        {"wider", with([](MascotPose& p) { p.scaleX = 1.02; }), 1, margin, true},
        {"taller", with([](MascotPose& p) { p.scaleY = 1.02; }), 1, margin, true},
        {"turned", with([](MascotPose& p) { p.tilt = 9; }), 1, margin, true},
        {"at twice the pixels", rest, 2, margin, true},
        {"half a pixel on", rest, 1, margin + 0.5, true},
        {"the first face again", looking, 1, margin, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int time = 0; time < 3; ++time) {
            const int before = faces.drawn();
            QImage image = deskAt(c.ratio);
            {
                QPainter p(&image);
                paintMascotBody(p, QRectF(c.at, c.at, 34, 34), c.pose, &faces);
            }
            // Filled the first time, drawn for keeping the second, copied the third.
            EXPECT_EQ(faces.drawn() - before, c.anew && time == 1 ? 1 : 0) << "time " << time;
            QImage filled = deskAt(c.ratio);
            {
                QPainter p(&filled);
                paintMascotBody(p, QRectF(c.at, c.at, 34, 34), c.pose, nullptr);
            }
            EXPECT_LE(largestDifference(image, filled), 1) << "time " << time;
        }
    }
    EXPECT_LE(faces.size(), MascotFaces::kept);
}

// A whole drawing drawn for keeping is kept and copied from then on; over a face kept already,
// only its part around the eyes is kept besides. Drawn for the frame alone, kept, or copied, it
// is the same picture; another look, ratio or place within a device pixel is drawn anew, and a
// drawing not for keeping is never kept.
TEST(MascotPainter, ADrawingForKeepingIsKeptAndCopiedAsItWasDrawn) {
    MascotFaces faces;
    const MascotPose rest = MascotPose::resting(Phase::working);
    auto with = [&](auto change) {
        MascotPose p = rest;
        change(p);
        return p;
    };
    const MascotPose looking = with([](MascotPose& p) { p.yaw = -0.4; });
    const MascotPose blinking = with([](MascotPose& p) { p.eyeOpen = 0.08; });
    struct Case {
        const char* name;
        MascotPose pose;
        double ratio;
        double at;
        bool keep;
        bool anew;  // a drawing not kept yet
    };
    const std::vector<Case> cases{
        {"resting", rest, 1, margin, true, true},
        {"looking", looking, 1, margin, true, true},
        {"blinking", blinking, 1, margin, true, true},
        {"wider", with([](MascotPose& p) { p.scaleX = 1.02; }), 1, margin, true, true},
        {"at twice the pixels", rest, 2, margin, true, true},
        {"half a pixel on", rest, 1, margin + 0.5, true, true},
        {"resting again", rest, 1, margin, true, false},
        {"not for keeping", with([](MascotPose& p) { p.pitch = 0.3; }), 1, margin, false, false},
    };
    std::size_t bytes = 0, face = 0, part = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QImage> times;
        for (int time = 0; time < 3; ++time) {
            const int before = faces.drawingsDrawn();
            QImage image = deskAt(c.ratio);
            {
                QPainter p(&image);
                paintMascotBody(p, QRectF(c.at, c.at, 34, 34), c.pose, &faces, c.keep);
            }
            EXPECT_EQ(faces.drawingsDrawn() - before, c.anew && time == 0 ? 1 : 0) << "time " << time;
            times.push_back(image);
        }
        EXPECT_EQ(times[1], times[0]);
        EXPECT_EQ(times[2], times[0]);
        const std::size_t now = faces.keptBytes();
        if (std::string(c.name) == "resting") face = now;  // drawn whole: its face was not kept yet
        if (std::string(c.name) == "blinking") part = now - bytes;
        bytes = now;
    }
    // The blink over the face kept with the look: the part around the eyes, far smaller.
    EXPECT_GT(part, 0u);
    EXPECT_LT(part, face / 3);
    EXPECT_EQ(faces.drawings(), 6u);
}

// The kept drawings stay within their number and their bytes: a drawing not asked for lately
// makes room for a new one; while every kept one is still asked for (a cycle longer than the room),
// a new one is not kept, and the kept ones stay.
TEST(MascotPainter, KeptDrawingsMakeRoomOnlyByForgettingThoseNotAskedForLately) {
    MascotFaces faces;
    auto keyOf = [](double eyeX, double scaleX, double ratio) {
        MascotFaces::Key face;
        face.side = 34;
        face.cornerRadius = 9;
        face.scaleX = scaleX;
        face.ratio = ratio;
        MascotBody::Eye left{{eyeX, 17}, 4, 8}, right{{eyeX + 12, 17}, 4, 8};
        return MascotFaces::DrawingKey{face, left, right};
    };
    auto eyes = [&](int i) { return keyOf(8 + 0.01 * i, 1, 1); };
    for (int i = 0; i < static_cast<int>(MascotFaces::keptDrawings); ++i) ASSERT_TRUE(faces.drawing(eyes(i), true));
    EXPECT_EQ(faces.drawings(), MascotFaces::keptDrawings);
    const MascotFaces::DrawingKey late = eyes(1000);
    EXPECT_FALSE(faces.drawing(late, true)) << "every kept drawing was asked for lately";
    EXPECT_EQ(faces.drawings(), MascotFaces::keptDrawings);
    // All but the first asked for again and again: the first goes stale and makes room.
    for (std::uint64_t round = 0; round * (MascotFaces::keptDrawings - 1) <= MascotFaces::staleAfter; ++round) {
        for (int i = 1; i < static_cast<int>(MascotFaces::keptDrawings); ++i)
            ASSERT_TRUE(faces.drawing(eyes(i), false));
    }
    EXPECT_TRUE(faces.drawing(late, true));
    EXPECT_TRUE(faces.drawing(late, false));
    EXPECT_FALSE(faces.drawing(eyes(0), false)) << "the stale one went";
    EXPECT_EQ(faces.drawings(), MascotFaces::keptDrawings);

    // Faces that differ, drawn whole at three pixels a point: the bytes run out before the number.
    MascotFaces large;
    int kept = 0;
    for (int i = 0; i < static_cast<int>(MascotFaces::keptDrawings); ++i)
        kept += large.drawing(keyOf(8, 1 + 0.001 * i, 3), true) != nullptr;
    EXPECT_GT(kept, 1);
    EXPECT_LT(kept, static_cast<int>(MascotFaces::keptDrawings));
    EXPECT_LE(large.keptBytes(), MascotFaces::keptDrawingBytes);
}

// A blink or a look moves the eyes alone: the view names their part of the square, and a screen
// that repaints only that part shows at every frame what a whole repaint shows. The swell and a
// lean change the face: the part named is the drawing's, as large as the face and no larger
// than it with its soft edge, and repainting it shows what a whole repaint shows too.
TEST_F(Mascot, ABlinkOrALookRepaintsOnlyTheEyes) {
    model.setHasLive(true);
    for (const double ratio : {1.0, 2.0}) {
        auto view = make(true);
        QImage screen((QSizeF(34 + 2 * margin, 34 + 2 * margin) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        screen.setDevicePixelRatio(ratio);
        screen.fill(desk);
        int eyesOnly = 0, faceParts = 0, whole = 0;
        MascotPose shown;
        QObject::connect(view.get(), &MascotView::changed, [&] {
            QPainter p(&screen);
            if (const auto changed = view->changedPart()) {
                const QRect part = changed->translated(margin, margin).toAlignedRect();
                if (part.width() < 24 && part.height() < 20) {
                    ++eyesOnly;
                } else {
                    ++faceParts;
                    // The face's box, scaled and turned by 9 degrees at most, with a point around
                    // it; not the ring's, which stands 6 points outside the square.
                    EXPECT_GE(part.width(), 34) << ratio;
                    EXPECT_LE(part.width(), 43) << ratio;
                    EXPECT_LE(part.height(), 43) << ratio;
                }
                p.setClipRect(part);
                p.fillRect(part, desk);
            } else {
                ++whole;
                p.fillRect(QRectF(QPointF(0, 0), screen.deviceIndependentSize()), desk);
            }
            view->paint(p, QPointF(margin, margin));
            shown = view->pose();
        });
        {
            QPainter p(&screen);
            view->paint(p, QPointF(margin, margin));  // the first picture
        }
        frames(1);
        auto next = [&] { steps.advance(view->player().current().hold); };
        auto sameAsWhole = [&](const char* when) {
            EXPECT_EQ(largestDifference(screen, drawnAt(shown, ratio)), 0) << when << " at " << ratio;
        };

        next();  // the first blink
        whole = 0;
        for (int i = 0; i < 6; ++i) {
            frames(1.0 / 60);
            sameAsWhole("closing");
        }
        next();
        for (int i = 0; i < 9; ++i) {
            frames(1.0 / 60);
            sameAsWhole("opening");
        }
        EXPECT_GE(eyesOnly, 6) << ratio;
        EXPECT_EQ(whole + faceParts, 0) << ratio;

        model.setGaze({0.6, 0.4});  // a look to the lower right, on the spring
        frames(1);
        sameAsWhole("looking");
        EXPECT_EQ(whole + faceParts, 0) << ratio;

        for (int step = 3; step <= 6; ++step) {
            next();
            frames(0.3);
        }
        next();  // the swell
        ASSERT_EQ(view->player().step(), 7);
        frames(1.2);
        sameAsWhole("swelling");
        EXPECT_GT(faceParts, 0) << ratio;

        // Reviewing, it leans by 9 degrees on the spring: a turn of the face repaints its drawing.
        faceParts = 0;
        model.setOverride(Phase::review);
        for (int i = 0; i < 40; ++i) {
            frames(1.0 / 60);
            sameAsWhole("leaning");
        }
        EXPECT_GT(faceParts, 0) << ratio;
        model.setOverride(std::nullopt);
        model.setGaze({0, 0});
    }
}

// Awake and idle, the mascot's frames follow the animator's own timer: at most 30 a second for
// the clip's steps, and only when the drawing will have moved visibly, so that a whole cycle of
// the idle clip (three blinks and a swell, 18.8 s) wakes the application for a few dozen frames,
// each of them but a step's first repainting the mascot.
TEST_F(Mascot, TheIdleClipWakesOnlyForFramesThatRepaint) {
    model.setHasLive(true);
    auto view = make(true);
    Screen screen;
    repaintOnChange(*view, screen);
    {
        QPainter p(&screen.image);
        view->paint(p, QPointF(margin, margin));
    }
    frames(1);
    int idleFrames = 0;
    const Walk walk = walkCycle(
        *view, [] {},
        [&] {
            const int before = screen.paints;
            moving.tick();
            if (screen.paints == before) ++idleFrames;
        });
    EXPECT_EQ(walk.steps, static_cast<int>(view->player().clip().steps.size()));
    EXPECT_LE(walk.frames, 40);
    EXPECT_LE(idleFrames, walk.steps);
}

// A change of the model that leaves the pose's target where it was (a phase forced to the one
// shown, and let go again) keeps the clip's frame rate: the steps of a whole cycle of the idle
// clip, blinks and looks included, take their frames at most 30 a second.
TEST_F(Mascot, AModelChangeThatLeavesTheTargetKeepsTheClipsFrameRate) {
    model.setHasLive(true);
    auto view = make(true);
    frames(1);
    int told = 0;
    QObject::connect(&model, &MascotModel::changed, [&] { ++told; });
    // After each step, which set the pose moving, the model changes; the phase shown stays.
    const Walk walk = walkCycle(
        *view, [&] { model.setOverride(told % 2 ? std::nullopt : std::optional(Phase::idle)); },
        [&] { moving.tick(); });
    EXPECT_EQ(walk.steps, static_cast<int>(view->player().clip().steps.size()));
    EXPECT_EQ(told, walk.steps);
    EXPECT_GE(walk.frames, walk.steps);
    EXPECT_EQ(view->player().walkedPhase(), Phase::idle);
}

// Every cycle of a looping clip draws the same frames, however late the animator's frames come:
// each step's movement is taken only at whole clip frames from the step's start. From the third
// cycle on, every frame is a kept drawing.
TEST_F(Mascot, EveryCycleOfAClipDrawsTheSameFrames) {
    model.setHasLive(true);
    for (const Phase phase : {Phase::idle, Phase::working, Phase::failed}) {
        model.setPhase(phase);
        MascotFaces::shared() = MascotFaces();  // none kept from other tests, all in use lately
        auto view = make(true);
        std::vector<MascotBody::Layout> painted;
        QImage screen(QSize(54, 54), QImage::Format_ARGB32_Premultiplied);
        QObject::connect(view.get(), &MascotView::changed, [&] {
            QPainter p(&screen);
            view->paint(p, QPointF(margin, margin));
            painted.push_back(MascotBody::layout(view->pose(), 34));
        });
        frames(1);
        // A cycle of the clip, each frame the animator asks for coming `late`, the clip's steps
        // when they are due, from one first step of the clip to the next.
        auto cycle = [&](double late) {
            painted.clear();
            const double offset = time - steps.now();
            std::size_t walked = 0;
            for (int guard = 0; guard < 2000; ++guard) {
                const auto& pending = steps.requests().back();
                const double stepDue = pending.at + pending.delay + offset;
                const auto frameDue = moving.nextFrame();
                if (!frameDue || stepDue <= *frameDue + late) {
                    if (walked == view->player().clip().steps.size()) break;
                    time = stepDue;
                    steps.advance(std::max(0.0, stepDue - offset - steps.now()) + 1e-9);
                    ++walked;
                    continue;
                }
                time = *frameDue + late;
                moving.tick();
            }
            return painted;
        };
        // The same layouts, but for the last bits of the time since a step began.
        auto same = [](const std::vector<MascotBody::Layout>& a, const std::vector<MascotBody::Layout>& b) {
            for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
                const double apart = MascotBody::drawnDistance(a[i], b[i]);
                if (apart > 1e-9)
                    return ::testing::AssertionFailure() << "frame " << i << " lies " << apart << " apart";
            }
            if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " frames, not " << b.size();
            return ::testing::AssertionSuccess();
        };
        cycle(0);  // from the clip's first step on
        const auto onTime = cycle(0);
        EXPECT_GT(onTime.size(), 5u) << rawValue(phase);
        EXPECT_LE(onTime.size(), MascotFaces::keptDrawings) << rawValue(phase);
        // Asked for once in each of the two cycles before, every frame is copied as it was kept.
        const int drawn = MascotFaces::shared().drawingsDrawn();
        EXPECT_TRUE(same(cycle(0.004), onTime)) << rawValue(phase) << ", 4 ms late";
        EXPECT_TRUE(same(cycle(0.011), onTime)) << rawValue(phase) << ", 11 ms late";
        EXPECT_EQ(MascotFaces::shared().drawingsDrawn(), drawn) << rawValue(phase);
    }
}

// A movement that comes once (the eyes following the pointer) is drawn for its frames alone: none
// of its drawings is kept, and those the clip kept stay.
TEST_F(Mascot, AMovementThatComesOnceKeepsNoneOfItsDrawings) {
    model.setHasLive(true);
    MascotFaces::shared() = MascotFaces();
    auto view = make(true);
    Screen screen;
    repaintOnChange(*view, screen);
    frames(1);
    const std::size_t kept = MascotFaces::shared().drawings();
    const int drawn = MascotFaces::shared().drawingsDrawn();
    screen.paints = 0;
    model.setGaze({0.6, -0.3});
    frames(2);
    EXPECT_EQ(view->pose(), view->targetPose());
    EXPECT_GT(screen.paints, 3);
    EXPECT_EQ(MascotFaces::shared().drawingsDrawn(), drawn);
    EXPECT_EQ(MascotFaces::shared().drawings(), kept);
}
