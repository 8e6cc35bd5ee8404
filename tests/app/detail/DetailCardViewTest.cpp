// The detail card drawn offscreen (no animation involved), checked with pixel probes at the
// places its layout gives; the pictures stay in the build tree (tests/detail-card/*.png).
#include "app/detail/DetailCardView.h"
#include "app/widgets/DrawingStyle.h"
#include "core/bar/SessionIndicator.h"
#include "support/EnglishCatalog.h"
#include "support/Picture.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace pirok;
using pirok::testing::composed;
using pirok::testing::englishCatalog;
using pirok::testing::looksLike;
using pirok::testing::Picture;
using Tool = Signal::Activity::Tool;

namespace {

const Date now(1'699'999'980);  // the start of a minute
const QColor desk(40, 60, 90);  // what the card is drawn over
const SessionHost xterm = SessionHost::App{"xterm.desktop", "XTerm", 4000};

struct Card : ::testing::Test {
    DetailModelObject model;
    Date clock = now;
    double seconds = 0;  // the animator's clock
    std::unique_ptr<Animator> animator;
    std::unique_ptr<DetailCardView> view;
    SessionHost host = xterm;
    std::vector<std::optional<QRectF>> reports;

    void SetUp() override {
        model.model().resolveHost = [this](std::optional<std::int32_t>) { return host; };
        model.model().activate = [](const SessionHost::App&) { return true; };
        DetailCardOptions options;
        options.catalog = &englishCatalog();
        options.language = "en";
        options.home = "/home/ada";
        options.now = [this] { return clock; };
        animator = makeAnimator();
        options.animator = animator.get();
        view = std::make_unique<DetailCardView>(model, options);
        view->onButtonFrame = [this](std::optional<QRectF> frame) { reports.push_back(frame); };
    }

    void show(const SessionRow& row, const Signal& signal) { model.model().update(row, signal); }
    // Still unless a test moves it.
    virtual std::unique_ptr<Animator> makeAnimator() {
        return std::make_unique<Animator>([this] { return seconds; }, false);
    }

    // The card over the desk, in a picture of the card's size, or of `size`, and its shadow.
    Picture draw(const std::string& name, std::optional<QSizeF> size = std::nullopt) {
        const double m = DetailCardView::shadowMargin();
        Picture picture(size.value_or(view->layout().size) + QSizeF(2 * m, 2 * m), desk);
        QPainter p(&picture.image);
        view->paint(p, QPointF(m, m));
        p.end();
        picture.keep("detail-card", name);
        return picture;
    }
    // A point of the card's layout in the picture.
    static QPointF in(QPointF p) { return p + QPointF(DetailCardView::shadowMargin(), DetailCardView::shadowMargin()); }
};

SessionRow row(std::string entity, Phase phase, std::optional<AgentSource> source = AgentSource::claude) {
    return SessionRow(std::move(entity), "payments-api", phase, source, 0, now - 300,
                      phase == Phase::waiting ? std::optional(Signal::Activity::WaitKind::approval) : std::nullopt,
                      std::nullopt, std::nullopt, Signal::Kind::session);
}

Signal signalOf(const SessionRow& r, Signal::Activity activity) {
    Signal s;
    s.provider = "test";
    s.entity = r.entity;
    s.label = r.label;
    s.phase = r.phase;
    s.activity = std::move(activity);
    return s;
}

Signal::Activity waitingOnBash() {
    Signal::Activity a;
    a.pid = 4242;
    a.blockingTool = Tool{"Bash", "rm -rf build && cmake --build --preset dev -j6 && ctest --preset dev -L core"};
    a.waitKind = Signal::Activity::WaitKind::approval;
    a.toolCount = 7;
    return a;
}

bool isBright(const QColor& c) { return c.lightness() > 160; }

}  // namespace

TEST_F(Card, AWaitingBashRow) {
    const auto r = row("claude:w", Phase::waiting);
    show(r, signalOf(r, waitingOnBash()));
    const auto& l = view->layout();
    EXPECT_EQ(l.size.width(), 260);
    EXPECT_LE(l.size.height(), 200);
    EXPECT_EQ(l.titleText, QStringLiteral("Needs approval"));
    EXPECT_EQ(l.kindText, QStringLiteral("Claude"));
    EXPECT_EQ(l.toolNameText, QStringLiteral("Bash"));
    EXPECT_TRUE(l.subjectText.contains(QChar(0x2026))) << l.subjectText.toStdString();  // cut in the middle
    EXPECT_TRUE(l.subjectText.startsWith(QStringLiteral("rm -rf"))) << l.subjectText.toStdString();
    EXPECT_TRUE(l.subjectText.endsWith(QStringLiteral("core"))) << l.subjectText.toStdString();
    EXPECT_EQ(l.footerText, QStringLiteral("5m · 7 tools · XTerm"));
    EXPECT_EQ(l.buttonText, QStringLiteral("Go to Session"));
    EXPECT_TRUE(l.buttonEnabled);
    // The stack from the top: header, status, body, footer, button, 8 points apart.
    EXPECT_NEAR(l.dot.center().y() - l.mark.center().y() > 0, true, 0);
    EXPECT_NEAR(l.subjectBox.top(), l.toolName.bottom() + 4, 1e-9);
    EXPECT_NEAR(l.footer.top(), l.subjectBox.bottom() + 8, 1e-9);
    EXPECT_NEAR(l.button->top(), l.footer.bottom() + 8, 1e-9);
    EXPECT_NEAR(l.button->height(), 30, 1e-9);
    EXPECT_NEAR(l.size.height(), l.button->bottom() + 14, 1e-9);
    EXPECT_EQ(l.mark.size(), QSizeF(14, 14));

    const auto picture = draw("waiting-bash.png");
    const QColor amber = drawing::qColour(SessionIndicator::amber);
    EXPECT_TRUE(looksLike(picture.at(in(l.dot.center())), amber));
    // The title is set in amber: some of its pixels are nearly amber.
    EXPECT_GT(picture.count(QRectF(in(l.title.topLeft()), l.title.size()),
                            [&](const QColor& c) { return looksLike(c, amber, 40); }),
              20);
    // The subject's box: white at 8 % over the black card, beside its text.
    EXPECT_TRUE(looksLike(picture.at(in(l.subjectBox.topLeft() + QPointF(3, l.subjectBox.height() / 2))),
                          composed(QColor::fromRgbF(1, 1, 1, 0.08f), Qt::black)));
    // The button: white where no letter is, black letters in the middle.
    EXPECT_TRUE(looksLike(picture.at(in(l.buttonFace.topLeft() + QPointF(4, 14))), Qt::white));
    EXPECT_GT(picture.count(QRectF(in(l.buttonFace.topLeft()), l.buttonFace.size()),
                            [](const QColor& c) { return c.lightness() < 60; }),
              30);
    // The card is black inside, its shadow darkens the desk below it, the desk shows beyond.
    EXPECT_TRUE(looksLike(picture.at(in(QPointF(250, l.dot.center().y()))), Qt::black));
    const QColor below = picture.at(in(QPointF(130, l.size.height() + 2)));
    EXPECT_LT(below.lightness(), desk.lightness());
    EXPECT_TRUE(looksLike(picture.at(1, 1), desk));

    // The next publication is drawn: the picture of the card is not kept beyond its layout.
    auto review = r;
    review.phase = Phase::review;
    show(review, signalOf(review, waitingOnBash()));
    EXPECT_TRUE(looksLike(draw("waiting-bash-then-review.png").at(in(view->layout().dot.center())),
                          drawing::qColour(SessionIndicator::green)));
}

TEST_F(Card, AWorkingRowWithALastReply) {
    auto r = row("claude:r", Phase::working);
    Signal::Activity a;
    a.pid = 77;
    a.lastTool = Tool{"Edit", "src/app.cpp"};
    a.lastReply =
        "I rebuilt the index.\nThe tests pass now, all 412 of them, including the slow ones that "
        "touch the network.\nNext I will look at the flaky upload test.\nThen the docs.\nAnd then "
        "the release notes, which nobody reads.";
    a.toolCount = 1;
    a.countIsPartial = true;
    show(r, signalOf(r, a));
    const auto& l = view->layout();
    EXPECT_EQ(l.titleText, QStringLiteral("Working"));
    ASSERT_EQ(l.replyLines.size(), 4u);  // at most four lines
    EXPECT_EQ(l.replyLines[0].second, QStringLiteral("I rebuilt the index."));
    EXPECT_TRUE(l.replyLines[3].second.endsWith(QChar(0x2026))) << l.replyLines[3].second.toStdString();
    EXPECT_TRUE(l.subjectBox.isEmpty());
    EXPECT_EQ(l.footerText, QStringLiteral("5m · ~1 tool · XTerm"));

    const auto picture = draw("working-reply.png");
    EXPECT_TRUE(looksLike(picture.at(in(l.dot.center())), Qt::white));
    // The reply's first line is drawn in white at 85 %: its brightest pixels reach that.
    int brightest = 0;
    const QRectF first(in(l.replyLines[0].first.topLeft()), l.replyLines[0].first.size());
    picture.count(first, [&](const QColor& c) {
        brightest = std::max(brightest, c.red());
        return false;
    });
    EXPECT_NEAR(brightest, 217, 12);
    // The fourth line is drawn, and nothing below it before the footer.
    const auto& fourth = l.replyLines[3].first;
    EXPECT_GT(picture.count(QRectF(in(fourth.topLeft()), fourth.size()), isBright), 20);
    EXPECT_EQ(
        picture.count(QRectF(in(QPointF(14, fourth.bottom() + 1)), QSizeF(232, l.footer.top() - fourth.bottom() - 2)),
                      isBright),
        0);
}

TEST_F(Card, ADimmedRemoteRow) {
    SessionRow r(std::string("remote:build:1"), "nightly", Phase::working, AgentSource::codex, 0, now - 50,
                 std::nullopt, std::string("buildbox"),
                 Signal::Machine::Dim{Signal::Machine::Reason::quiet, now - 3600}, Signal::Kind::session);
    Signal::Activity a;
    a.pid = 12;
    a.lastTool = Tool{"Read", ""};
    a.toolCount = 0;
    show(r, signalOf(r, a));
    const auto& l = view->layout();
    EXPECT_EQ(l.machineText, QStringLiteral("BUILDBOX"));
    EXPECT_FALSE(l.separator.isEmpty());
    EXPECT_EQ(l.kindText, QStringLiteral("Codex"));
    EXPECT_LT(l.machine.right(), l.separator.left());
    EXPECT_LT(l.separator.right(), l.kind.left());
    EXPECT_NEAR(l.kind.right(), 246, 1e-9);  // at the trailing edge
    EXPECT_EQ(l.statusOpacity, 0.6);
    EXPECT_EQ(l.footerText, QStringLiteral("quiet · 1h · 0 tools"));  // no host for a remote session
    EXPECT_FALSE(l.button);
    EXPECT_EQ(l.toolNameText, QStringLiteral("Read"));
    EXPECT_TRUE(l.subjectBox.isEmpty());  // an empty subject shows no box

    const auto picture = draw("remote-dimmed.png");
    // The white dot at 60 % over black.
    EXPECT_TRUE(looksLike(picture.at(in(l.dot.center())), QColor(153, 153, 153)));
    // Below the footer only the padding: the card ends 14 points after it.
    EXPECT_NEAR(l.size.height(), l.footer.bottom() + 14, 1e-9);
    EXPECT_TRUE(reports.empty());  // no button ever came
}

// The card's picture, kept between frames, shows what the card draws afresh: after a post that
// changes only its content, after one that changes its height, and at another device ratio.
TEST_F(Card, ThePictureFollowsTheContentTheSizeAndTheRatio) {
    auto fresh = [&](double ratio, bool kept) {
        const double m = DetailCardView::shadowMargin();
        const QSizeF points = view->layout().size + QSizeF(2 * m, 2 * m);
        QImage image((points * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter p(&image);
        if (kept) {
            view->paint(p, QPointF(m, m));
        } else {
            view->draw(p, QPointF(m, m));
        }
        return image;
    };
    auto r = row("claude:p", Phase::working);
    Signal::Activity a;
    a.pid = 77;
    a.lastTool = Tool{"Edit", "src/app.cpp"};
    a.toolCount = 1;
    show(r, signalOf(r, a));
    EXPECT_EQ(fresh(1, true), fresh(1, false));
    const QSizeF first = view->layout().size;

    a.lastTool = Tool{"Read", "src/other.cpp"};
    a.toolCount = 2;
    show(r, signalOf(r, a));
    ASSERT_EQ(view->layout().size, first);
    EXPECT_EQ(fresh(1, true), fresh(1, false)) << "another tool, the same size";

    a.lastReply = "A reply of two lines at least, long enough to wrap at the card's width and to make it taller.";
    show(r, signalOf(r, a));
    ASSERT_NE(view->layout().size, first);
    EXPECT_EQ(fresh(1, true), fresh(1, false)) << "a taller card";

    for (const double ratio : {2.0, 1.5, 1.0}) EXPECT_EQ(fresh(ratio, true), fresh(ratio, false)) << ratio;
}

TEST_F(Card, ReportsTheButtonsFrameWhereverItStands) {
    const auto r = row("claude:w", Phase::waiting);
    view->setOrigin(QPointF(-270, 70));
    show(r, signalOf(r, waitingOnBash()));
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0]);
    EXPECT_EQ(*reports[0], view->layout().button->translated(-270, 70));
    EXPECT_NEAR(reports[0]->width(), 232, 1e-9);

    // The same frame is not reported again; a move is.
    show(r, signalOf(r, waitingOnBash()));
    view->setOrigin(QPointF(-270, 70));
    EXPECT_EQ(reports.size(), 1u);
    view->setOrigin(QPointF(-270, 100));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NEAR(reports[1]->top() - reports[0]->top(), 30, 1e-9);

    // A disabled button is reported too.
    host = SessionHost::Closed{"XTerm"};
    model.model().forgetHost();
    show(r, signalOf(r, waitingOnBash()));
    EXPECT_EQ(view->layout().buttonText, QStringLiteral("XTerm is closed"));
    EXPECT_FALSE(view->layout().buttonEnabled);
    EXPECT_TRUE(view->buttonFrame());

    // The button goes with a remote row: none.
    SessionRow remote = r;
    remote.entity = "remote:x:1";
    remote.machine = "x";
    show(remote, signalOf(remote, waitingOnBash()));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::nullopt);
}

TEST_F(Card, AChatRowAndAnEmptyCard) {
    EXPECT_FALSE(view->hasContent());
    SessionRow chat("pirok:0F8FAD5B-D9CB-469F-A165-70867728950E", "Fix the login page", Phase::review, std::nullopt, 0,
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, Signal::Kind::job);
    Signal s = signalOf(chat, Signal::Activity{});
    s.kind = Signal::Kind::job;
    s.detail = "/home/ada/site";
    show(chat, s);
    const auto& l = view->layout();
    EXPECT_EQ(l.header.mark, DetailCard::Header::Mark::face);
    EXPECT_EQ(l.mark.size(), QSizeF(13, 13));
    EXPECT_EQ(l.kindText, QStringLiteral("Chat"));
    EXPECT_EQ(l.buttonText, QStringLiteral("Back to Chat"));
    EXPECT_TRUE(l.buttonEnabled);
    EXPECT_EQ(l.footerText, QStringLiteral("~/site"));
    EXPECT_TRUE(l.body.isNone());
    const auto picture = draw("chat.png");
    EXPECT_TRUE(looksLike(picture.at(in(l.dot.center())), drawing::qColour(SessionIndicator::green)));
    // The face mark: white with dark eyes.
    EXPECT_GT(picture.count(QRectF(in(l.mark.topLeft()), l.mark.size()), isBright), 50);
}

TEST_F(Card, LongTextsAreCutAndTheKindLabelNever) {
    SessionRow r = row("claude:long", Phase::idle);
    r.label = "a-session-name-that-is-much-too-long-for-any-card-to-show-in-full";
    r.machine = "a-machine-whose-name-is-also-far-too-long";
    show(r, signalOf(r, Signal::Activity{}));
    const auto& l = view->layout();
    EXPECT_TRUE(l.labelText.endsWith(QChar(0x2026))) << l.labelText.toStdString();
    EXPECT_TRUE(l.labelText.startsWith(QStringLiteral("a-sess")));
    EXPECT_TRUE(l.machineText.contains(QChar(0x2026)));
    EXPECT_TRUE(l.machineText.startsWith(QChar(u'A')) && l.machineText.endsWith(QChar(u'G')))
        << l.machineText.toStdString();
    EXPECT_EQ(l.kindText, QStringLiteral("Claude"));
    // Label, spacer and trailing group fit the row: at least 7 + 8 + 7 points between them.
    EXPECT_LE(l.label.right() + 22, l.machine.left() + 1e-9);
    EXPECT_LE(l.kind.right(), 246 + 1e-9);
    EXPECT_EQ(l.titleText, QStringLiteral("Idle"));
    draw("long-texts.png");
}

TEST_F(Card, TheFooterFollowsTheMinuteAndTheTitleTheLanguage) {
    const auto r = row("claude:w", Phase::waiting);
    show(r, signalOf(r, waitingOnBash()));
    EXPECT_EQ(view->layout().footerText, QStringLiteral("5m · 7 tools · XTerm"));
    int changes = 0;
    QObject::connect(view.get(), &DetailCardView::changed, [&] { ++changes; });
    clock = now + 61;
    Q_EMIT view->timeline().ticked();
    EXPECT_EQ(view->layout().footerText, QStringLiteral("6m · 7 tools · XTerm"));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(view->timeline().isActive());

    // Hidden, the minute stops; shown again, the footer is brought up to date at once.
    view->setShown(false);
    EXPECT_FALSE(view->timeline().isActive());
    clock = now + 185;
    view->setShown(true);
    EXPECT_TRUE(view->timeline().isActive());
    EXPECT_EQ(view->layout().footerText, QStringLiteral("8m · 7 tools · XTerm"));

    // Turkish upper-cases a dotted i; the card asks the language's locale, not the user's.
    Catalog::Tables tables;
    tables["tr"] = {{"status.idle", "işlemsiz"}};
    const Catalog turkish(std::move(tables));
    DetailCardOptions options;
    options.catalog = &turkish;
    options.language = "tr";
    DetailCardView tr(model, options);
    show(row("claude:i", Phase::idle), Signal{});
    EXPECT_EQ(tr.layout().titleText, QString::fromUtf8("\u0130şlemsiz"));
}

// A new selection's content crossfades with the old one over BarMotion::cardContent inside one
// box, whose height goes from the old card's to the new one's over BarMotion::length, on the
// animator's own clock; frames are stepped by hand.
struct Crossfade : Card {
    std::unique_ptr<Animator> makeAnimator() override {
        return std::make_unique<Animator>([this] { return seconds; }, true);
    }
    void frames(double span) {
        const double end = seconds + span;
        while (seconds < end - 1e-9) {
            seconds = std::min(end, seconds + 1.0 / 60);
            animator->tick();
        }
    }
    // The waiting session with its tool (the taller card), and a reviewing one with no activity.
    void showWaiting() {
        const auto r = row("claude:a", Phase::waiting);
        show(r, signalOf(r, waitingOnBash()));
    }
    void showReview(const std::string& entity = "claude:b") {
        model.model().update(row(entity, Phase::review), std::nullopt);
    }
};

QColor mixed(const QColor& from, const QColor& to, double t) {
    auto c = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return QColor(c(from.red(), to.red()), c(from.green(), to.green()), c(from.blue(), to.blue()));
}

TEST_F(Crossfade, TheOldContentFadesOutAsTheNewFadesIn) {
    const QColor amber = drawing::qColour(SessionIndicator::amber);
    const QColor green = drawing::qColour(SessionIndicator::green);
    showWaiting();
    const QSizeF tall = view->layout().size;
    const QPointF dot = view->layout().dot.center();
    const auto before = draw("crossfade-before.png");  // on screen
    EXPECT_FALSE(view->isCrossfading());

    showReview();
    const QSizeF shortCard = view->layout().size;
    ASSERT_LT(shortCard.height() + 30, tall.height());
    ASSERT_EQ(view->layout().dot.center(), dot);
    EXPECT_TRUE(view->isCrossfading());
    EXPECT_EQ(view->crossfade(), 0);
    EXPECT_EQ(view->drawnSize(), tall);  // the box starts at the old card's height
    EXPECT_TRUE(looksLike(draw("crossfade-start.png").at(in(dot)), amber));

    // Half-way in time, the ease-out has gone most of the way.
    frames(0.08);
    const double t = view->crossfade();
    EXPECT_GT(t, 0.5);
    EXPECT_LT(t, 1);
    const auto half = draw("crossfade-half.png", tall);
    EXPECT_TRUE(looksLike(half.at(in(dot)), mixed(amber, green, t), 4));
    // Where both cards look alike, nothing changes: no dip towards the desk half-way.
    for (const QPointF p : {QPointF(245, 6), QPointF(5, 40), QPointF(60, 20)}) {
        EXPECT_TRUE(looksLike(half.at(in(p)), before.at(in(p)), 1)) << p.x() << ", " << p.y();
    }
    // The box stands between the two heights: black to its bottom, the desk beyond its shadow;
    // nothing of the old card fades out below it.
    const double box = view->drawnSize().height();
    EXPECT_GT(box, shortCard.height() + 1);
    EXPECT_LT(box, tall.height() - 1);
    EXPECT_TRUE(looksLike(half.at(in(QPointF(4, box - 16))), Qt::black, 2));
    EXPECT_TRUE(looksLike(half.at(in(QPointF(130, box + DetailCardView::shadowMargin() + 1))), desk, 1));

    // The content's fade is over after 0.16 s: the new content alone, in a box still shrinking.
    frames(0.1);
    EXPECT_FALSE(view->isCrossfading());
    EXPECT_EQ(view->crossfade(), 1);
    EXPECT_TRUE(view->isResizing());
    EXPECT_TRUE(looksLike(draw("crossfade-content-done.png", tall).at(in(dot)), green));
    // At 0.22 s the box has the new card's height.
    frames(0.05);
    EXPECT_FALSE(view->isResizing());
    EXPECT_EQ(view->drawnSize(), shortCard);
    const auto after = draw("crossfade-after.png", tall);
    EXPECT_TRUE(looksLike(after.at(in(dot)), green));
    const QPointF low(130, shortCard.height() + DetailCardView::shadowMargin() + 1);
    EXPECT_TRUE(looksLike(after.at(in(low)), desk, 1));
}

TEST_F(Crossfade, ASelectionMidWayFadesOutWhatIsOnScreen) {
    showWaiting();
    draw("crossfade-a.png");
    showReview("claude:b");
    frames(0.05);
    const QPointF dot = view->layout().dot.center();
    const QColor between = draw("crossfade-a-b.png").at(in(dot));
    // A third selection: the blend on screen is what fades out now, from the start again.
    model.model().update(row("claude:c", Phase::failed), std::nullopt);
    EXPECT_TRUE(view->isCrossfading());
    EXPECT_EQ(view->crossfade(), 0);
    EXPECT_TRUE(looksLike(draw("crossfade-b-c.png").at(in(dot)), between, 2));
    frames(0.2);
    EXPECT_TRUE(looksLike(draw("crossfade-c.png").at(in(dot)), drawing::qColour(SessionIndicator::red)));
}

TEST_F(Crossfade, OnlyAnotherSessionsContentOnScreenFades) {
    // Content that never reached the screen does not fade out.
    showWaiting();
    showReview("claude:b");
    EXPECT_FALSE(view->isCrossfading());

    // The same session's new content: at once.
    draw("same-before.png");
    model.model().update(row("claude:b", Phase::working), std::nullopt);
    EXPECT_FALSE(view->isCrossfading());
    showReview("claude:c");
    EXPECT_TRUE(view->isCrossfading());
    frames(0.2);
    EXPECT_FALSE(view->isCrossfading());

    // Hidden with the bar and shown again: the next session's card comes in, it does not fade.
    draw("hidden-before.png");
    view->setShown(false);
    view->setShown(true);
    showReview("claude:d");
    EXPECT_FALSE(view->isCrossfading());
}

// With PIROK_ANIMATIONS=0 the new selection's content stands there at once.
struct CrossfadeOff : Crossfade {
    std::unique_ptr<Animator> makeAnimator() override {
        return std::make_unique<Animator>(Environment{{"PIROK_ANIMATIONS", "0"}});
    }
};

TEST_F(CrossfadeOff, TheNewContentAtOnce) {
    showWaiting();
    draw("off-before.png");
    showReview();
    EXPECT_FALSE(view->isCrossfading());
    EXPECT_EQ(view->crossfade(), 1);
    EXPECT_EQ(view->drawnSize(), view->layout().size);
    EXPECT_TRUE(looksLike(draw("off-after.png").at(in(view->layout().dot.center())),
                          drawing::qColour(SessionIndicator::green)));
    EXPECT_FALSE(animator->isRunning());
}
