// The chat panel's window under the offscreen platform, opened by a started controller: drops on
// the panel, long replies and the transcript's scrolling, the history's minute ticks, the
// panel's close requests and drags. The controller's own steps are in
// tests/app/shell/ChatWindowControllerTest.cpp.
#include "support/ChatController.h"
#include "app/shell/ChatWindowController.h"
#include "app/chat/ChatStore.h"
#include "app/base/L10n.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/chatwindow/ChatParts.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/chatwindow/ChatView.h"
#include "app/chatwindow/CodeBlockView.h"
#include "app/chatwindow/MarkdownBlocksView.h"
#include "app/chatwindow/ReplyView.h"
#include "app/widgets/TextView.h"
#include "core/chat/ChatTestSupport.h"
#include "core/chat/ChatStream.h"
#include "core/chatwindow/ParagraphSlices.h"
#include "core/shell/LaunchSettings.h"
#include "support/EventLoop.h"
#include "support/FakeClaude.h"
#include "support/ScopedVariable.h"
#include "support/StandardErrorCapture.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace pirok;
namespace fs = std::filesystem;

namespace {

using pirok::testing::Chat;

QMimeData* files(const std::vector<QString>& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths) urls.push_back(QUrl::fromLocalFile(p));
    data->setUrls(urls);
    return data;
}

TEST(ChatPanelWiring, DropsOnThePanelReportTheTargetAndAttachTheItems) {
    Chat c;
    c.controller.chatWindow().openChat(std::nullopt, false);
    ChatPanel* panel = c.controller.chatWindow().chatPanel();
    const QString project = QString::fromStdString((c.dir / "project").string());
    std::ofstream((c.dir / "project" / "a.txt").string()) << "a";
    std::ofstream((c.dir / "project" / "b.pdf").string()) << "b";
    std::unique_ptr<QMimeData> data(files({project, project + "/a.txt", project + "/b.pdf"}));

    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(c.model().dropTargeted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(c.model().dropTargeted());
    ASSERT_EQ(c.model().attachments().size(), 3u);
    EXPECT_TRUE(c.model().attachments()[0].isDirectory);
    EXPECT_FALSE(c.model().attachments()[1].isDirectory);
    EXPECT_EQ(c.controller.chatWindow().chatPanel()->content()->fileChips().size(), 3u);

    // Text and links are refused and never light the border.
    std::unique_ptr<QMimeData> text(new QMimeData);
    text->setText(QStringLiteral("plain text"));
    QDragEnterEvent t(QPoint(100, 100), Qt::CopyAction, text.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &t);
    EXPECT_FALSE(t.isAccepted());
    EXPECT_FALSE(c.model().dropTargeted());
    std::unique_ptr<QMimeData> link(new QMimeData);
    link->setUrls({QUrl(QStringLiteral("https://example.com/a.txt"))});
    QDragEnterEvent e(QPoint(100, 100), Qt::CopyAction, link.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &e);
    EXPECT_FALSE(e.isAccepted());
    EXPECT_FALSE(c.model().dropTargeted());
}

void answered(ChatSession& session, const std::string& prompt, const std::string& reply, const std::string& result) {
    (void)session.begin(prompt, {}, Date(1767607000), {}, {});
    session.apply(ChatStream::Event{ChatStream::Event::Assistant{reply, {}}}, Date(1767607001));
    session.apply(ChatStream::Event{ChatStream::Result{"success", false, result}}, Date(1767607002));
    session.ended(0, "", Date(1767607003));
}

// The chat view showing the session, at the panel's size.
void showChat(ChatView& view, ChatModel& model, const ChatSession& session) {
    model.update(&session);
    model.setHasChat(true);
    view.resize(354, 468);
    view.show();
}

// A turn whose reply streams in, begun with `first` before a chat view at the panel's size
// shows it.
// Counts the requests to lay out again that reach the widgets it watches: Qt's, and with
// `boxes` the boxes' own too (an event type of their own).
struct LayoutRequests : QObject {
    explicit LayoutRequests(bool alsoBoxes = false) : boxes(alsoBoxes) {}
    bool boxes;
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest || (boxes && event->type() >= QEvent::User)) ++count;
        return false;
    }
};

struct StreamedReply {
    ChatModel model;
    ChatSession session = chattest::started();
    std::unique_ptr<ChatView> view;
    ReplyView* reply = nullptr;

    explicit StreamedReply(std::string first) {
        (void)session.begin("Write it all down.", {}, Date(1767607000), {}, {});
        add(std::move(first));
        view = std::make_unique<ChatView>(model);
        showChat(*view, model, session);
    }
    // More of the reply, in the session; the view learns it at the model's next update.
    void add(std::string piece) {
        session.apply(ChatStream::Event{ChatStream::Event::TextDelta{std::move(piece)}}, Date(1767607001));
    }
    // The piece comes in one update of the model, counted in `requests` from the update on:
    // whether the reply's view has grown to it.
    bool grows(std::string piece, LayoutRequests& requests) {
        const std::size_t next = reply->shownSize() + piece.size();
        add(std::move(piece));
        requests.count = 0;
        model.update(&session);
        return pirok::testing::runUntil([&] { return reply->shownSize() == next && !reply->isGrowing(); });
    }
    // Whether the reply's view is shown and has grown to what came; `reply` is it.
    bool settled() {
        reply = view->findChild<ReplyView*>();
        return reply && reply->isVisible() && !reply->isGrowing();
    }
};

// A long reply in the transcript has views only for its pieces near sight. Scrolled to its end,
// a piece far above has none; scrolled back up, each piece that comes near sight gets its view
// and its exact height for its estimated one, and what is in sight stays where the scrolling put
// it. Once read through, the views far below have gone.
TEST(ChatPanelWiring, ALongReplyHasViewsOnlyNearSightAndWhatIsInSightStaysWhereTheScrollingPutsIt) {
    qputenv("PIROK_ANIMATIONS", "0");
    std::string text;
    while (text.size() < replyType::longReplyFrom + 8192) {
        text +=
            "## Part\n\nsome words here and *there*, long enough to wrap at this width, and more words after "
            "them\n\n- item one\n- item two\n\n```\ncode line\nand another\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    }
    ChatModel model;
    ChatSession session = chattest::started();
    answered(session, "Write it all down.", text, "Done.");
    ChatView view(model);
    showChat(view, model, session);
    ReplyView* reply = nullptr;
    ASSERT_TRUE(pirok::testing::runUntil([&] {
        reply = view.findChild<ReplyView*>();
        return reply && reply->text() == text && reply->isVisible();
    }));
    MarkdownBlocksView& content = *reply->content();
    ASSERT_TRUE(content.isLong());
    QScrollBar* bar = view.transcriptScroll()->verticalScrollBar();
    QWidget* viewport = view.transcriptScroll()->viewport();
    const auto settle = [&] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    // To the end at once, as far as the heights that become exact there let it go.
    for (int i = 0; i < 20 && bar->value() != bar->maximum(); ++i) {
        bar->setValue(bar->maximum());
        settle();
    }
    ASSERT_EQ(bar->value(), bar->maximum());
    const std::size_t pieces = content.pieceCount();
    ASSERT_GT(pieces, 100u);
    EXPECT_FALSE(content.hasView(pieces / 2));
    EXPECT_TRUE(content.hasView(pieces - 1));
    std::size_t views = 0;
    for (std::size_t i = 0; i < pieces; ++i) views += content.hasView(i) ? 1 : 0;
    EXPECT_LT(views, pieces / 4);
    // Back up a third of a sight at a time: a piece in sight moves by that much exactly.
    const int step = viewport->height() / 3;
    while (bar->value() > 0) {
        QWidget* anchor = nullptr;
        for (std::size_t i = 0; i < pieces && !anchor; ++i) {
            if (content.hasView(i) && content.piece(i)->mapTo(viewport, QPoint()).y() >= 0) anchor = content.piece(i);
        }
        ASSERT_TRUE(anchor);
        const QPointer<QWidget> kept(anchor);
        const int before = anchor->mapTo(viewport, QPoint()).y();
        const bool clamped = bar->value() < 2 * step;
        bar->setValue(bar->value() - step);
        settle();
        ASSERT_TRUE(kept) << "a view in sight stays";
        if (!clamped) {
            ASSERT_EQ(anchor->mapTo(viewport, QPoint()).y(), before + step);
        }
    }
    EXPECT_TRUE(content.hasView(0));
    EXPECT_FALSE(content.hasView(pieces - 1));
}

// A long reply that arrives in one update is shown over the frames after it, a step a frame: the
// transcript, scrolled to the reply at the update, follows its end to the last frame. Scrolled
// by the wheel meanwhile, it stays where the wheel put it.
TEST(ChatPanelWiring, TheTranscriptFollowsAReplyThatShowsMoreInTheFramesAfterTheUpdateUntilTheWheelScrolls) {
    qputenv("PIROK_ANIMATIONS", "0");
    std::string text;
    while (text.size() < replyType::longReplyFrom + 2 * replyType::longGrowthStep) {
        text +=
            "## Part\n\nsome words here and *there*, long enough to wrap at this width, and more words after "
            "them\n\n- item one\n- item two\n\n```\ncode line\n```\n\n";
    }
    for (const bool wheel : {false, true}) {
        SCOPED_TRACE(wheel);
        StreamedReply streamed(text.substr(0, 600));
        ASSERT_TRUE(pirok::testing::runUntil([&] { return streamed.settled(); }));
        ReplyView* reply = streamed.reply;
        QScrollBar* bar = streamed.view->transcriptScroll()->verticalScrollBar();
        QWidget* viewport = streamed.view->transcriptScroll()->viewport();
        // The rest in one update, scrolled to as the update is taken.
        streamed.add(text.substr(600));
        streamed.model.update(&streamed.session);
        ASSERT_TRUE(pirok::testing::runUntil([&] { return reply->text() == text && reply->isGrowing(); }));
        QCoreApplication::processEvents();
        int wheeled = -1;
        if (wheel) {
            ASSERT_TRUE(pirok::testing::runUntil([&] { return bar->value() > 0; }));
            QWheelEvent up(QPointF(20, 20), viewport->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &up);
            wheeled = bar->value();
        }
        ASSERT_TRUE(reply->isGrowing()) << "shown whole before the test could look";
        ASSERT_TRUE(pirok::testing::runUntil([&] { return !reply->isGrowing(); }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        const int bottom = reply->mapTo(viewport, QPoint(0, reply->height())).y();
        if (!wheel) {
            EXPECT_GT(bar->maximum(), 10 * viewport->height());
            EXPECT_LE(bottom, viewport->height());
            EXPECT_GT(bottom, viewport->height() - 40);
        } else {
            EXPECT_GT(bottom, 5 * viewport->height());
            EXPECT_LT(bar->value(), wheeled + viewport->height());
        }
    }
}

// A long paragraph streamed into the transcript while it follows the reply's end, each update
// bringing several viewports of it at once: each frame makes views only near the end it scrolls
// to, none near where the sight was before it, and lays each new one out once: the document made
// to measure a piece in sight is the one painted. The slice an update ends, far above the new
// end, is not laid out again: its view goes. Updates of a few lines keep the slice they end in
// sight, and its view.
TEST(ChatPanelWiring, AReplyFollowedAtItsEndMakesViewsOnlyNearItsNewEndAndLaysEachOutOnce) {
    qputenv("PIROK_ANIMATIONS", "0");
    // Words of common glyphs, and words of the narrowest ones, whose lines hold far more than
    // estimated: the pieces' exact heights are far below their estimates.
    for (const bool narrow : {false, true}) {
        SCOPED_TRACE(narrow ? "narrow glyphs" : "common glyphs");
        const std::string head = "Here:\n\n";
        std::string paragraph;
        for (int i = 0; paragraph.size() < replyType::longReplyFrom + 30 * replyType::growthStep; ++i) {
            std::string word = std::to_string(i);
            if (narrow) {
                for (char& c : word) c = "iljtfrI;,."[c - '0'];
            }
            paragraph += (narrow ? "li" : "word") + word + " ";
        }
        const std::string text = head + paragraph;
        const std::vector<std::size_t> sliceEnds = paragraphSlices::ends(paragraph, 0);
        std::size_t at = replyType::longReplyFrom + 1000;
        StreamedReply streamed(text.substr(0, at));
        ASSERT_TRUE(pirok::testing::runUntil([&] { return streamed.settled(); }));
        ReplyView* reply = streamed.reply;
        ChatModel& model = streamed.model;
        ChatSession& session = streamed.session;
        ChatView& view = *streamed.view;
        const auto settle = [] {
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        };
        settle();
        MarkdownBlocksView& content = *reply->content();
        ASSERT_TRUE(content.isLong());
        QScrollBar* bar = view.transcriptScroll()->verticalScrollBar();
        // Followed, the transcript shows nothing but its end: the heights near the end it follows to
        // are exact when it scrolls there, and it is not moved again once they are.
        int offTheEnd = 0;
        QMetaObject::Connection watch;
        int frames = 0;
        while (at + 6 * replyType::growthStep < text.size()) {
            SCOPED_TRACE(at);
            std::vector<bool> had;
            for (std::size_t i = 0; i < content.pieceCount(); ++i) had.push_back(content.hasView(i));
            const std::uint64_t made = MarkdownBlocksView::documentCount();
            // Each update ends a few lines before a slice does: the next slice begins within reach
            // of where the sight was.
            const std::size_t next = head.size() +
                                     *std::lower_bound(sliceEnds.begin(), sliceEnds.end(),
                                                       at + 2 * replyType::growthStep) -
                                     200;
            session.apply(ChatStream::Event{ChatStream::Event::TextDelta{text.substr(at, next - at)}},
                          Date(1767607002));
            model.update(&session);
            ASSERT_TRUE(pirok::testing::runUntil([&] { return reply->shownSize() == next && !reply->isGrowing(); }));
            settle();
            ASSERT_EQ(reply->content(), &content);
            ASSERT_EQ(bar->value(), bar->maximum()) << "the transcript follows the end";
            ASSERT_GT(bar->value(), 0);
            at = next;
            // The first update scrolls the transcript to the reply's end, where it had no views.
            if (frames++ == 0) {
                watch = QObject::connect(bar, &QScrollBar::valueChanged, &view, [&](int value) {
                    if (value != bar->maximum()) ++offTheEnd;
                });
                continue;
            }
            // An update brings eight slices or so. Those that get views are among the last three
            // (those in the sight at the end, as the estimated heights become exact), none just
            // after the reply's end before it.
            const std::size_t pieces = content.pieceCount();
            ASSERT_GE(pieces, had.size() + 6);
            std::size_t fresh = 0;
            for (std::size_t i = 0; i < pieces; ++i) {
                if (!content.hasView(i) || (i < had.size() && had[i])) continue;
                ++fresh;
                EXPECT_GE(i + 3, pieces) << "piece " << i;
            }
            EXPECT_GT(fresh, 0u);
            EXPECT_LE(MarkdownBlocksView::documentCount() - made, fresh);
            EXPECT_FALSE(content.hasView(had.size() - 1)) << "the slice the update ended";
        }
        EXPECT_GE(frames, 10);
        QObject::disconnect(watch);
        EXPECT_EQ(offTheEnd, 0);
        // Across the end of a slice in updates of a few lines.
        const std::size_t end = head.size() + *std::lower_bound(sliceEnds.begin(), sliceEnds.end(), at + 1000);
        bool ended = false;
        while (at < end + 1000) {
            SCOPED_TRACE(at);
            const std::size_t last = content.pieceCount() - 1;
            ASSERT_TRUE(content.hasView(last));
            const QPointer<QWidget> shown(content.piece(last));
            const std::size_t next = at + 300;
            session.apply(ChatStream::Event{ChatStream::Event::TextDelta{text.substr(at, next - at)}},
                          Date(1767607002));
            model.update(&session);
            ASSERT_TRUE(pirok::testing::runUntil([&] { return reply->shownSize() == next && !reply->isGrowing(); }));
            settle();
            ASSERT_EQ(bar->value(), bar->maximum());
            ended = ended || content.pieceCount() > last + 1;
            ASSERT_TRUE(shown) << "the view of the slice in sight stays";
            at = next;
        }
        EXPECT_TRUE(ended);
        // An update that ends the slice in sight with a sight or so of text after it: the slice is
        // still within reach above the sight, and keeps its view.
        {
            const std::size_t last = content.pieceCount() - 1;
            const QPointer<QWidget> shown(content.piece(last));
            const std::size_t next = head.size() + *std::lower_bound(sliceEnds.begin(), sliceEnds.end(), at + 100) +
                                     900;
            session.apply(ChatStream::Event{ChatStream::Event::TextDelta{text.substr(at, next - at)}},
                          Date(1767607002));
            model.update(&session);
            ASSERT_TRUE(pirok::testing::runUntil([&] { return reply->shownSize() == next && !reply->isGrowing(); }));
            settle();
            ASSERT_EQ(content.pieceCount(), last + 2);
            EXPECT_TRUE(shown);
            at = next;
        }
        // Scrolled back a little when a frame ends the slice in sight, the transcript does not show
        // the end: the slice keeps its view.
        QWidget* viewport = view.transcriptScroll()->viewport();
        bar->setValue(bar->maximum() - 40);
        settle();
        const std::size_t last = content.pieceCount() - 1;
        ASSERT_TRUE(content.pieceRect(last).intersects(QRect(content.mapFrom(viewport, QPoint()), viewport->size())));
        const QPointer<QWidget> shown(content.piece(last));
        reply->continueWith(std::string_view(text).substr(0, at + 2 * replyType::growthStep));
        ASSERT_TRUE(pirok::testing::runUntil([&] { return !reply->isGrowing(); }));
        settle();
        ASSERT_GT(content.pieceCount(), last + 4);
        EXPECT_TRUE(shown);
        // Scrolled up to the middle of the reply, the pieces in sight there get their views.
        bar->setValue(bar->maximum() / 2);
        settle();
        const QRect seen(content.mapFrom(viewport, QPoint()), viewport->size());
        std::size_t inSight = 0;
        for (std::size_t i = 0; i < content.pieceCount(); ++i) {
            if (!content.pieceRect(i).intersects(seen)) continue;
            ++inSight;
            EXPECT_TRUE(content.hasView(i)) << "piece " << i;
        }
        EXPECT_GT(inSight, 0u);
    }
}

// While the transcript follows a long reply's end, a frame measures and places the transcript
// once: the views the reply makes near its new end (texts, code blocks, tables), which it places
// and measures itself, and those it lets go, ask the boxes above for nothing more.
TEST(ChatPanelWiring, AFrameOfAReplyFollowedAtItsEndLaysTheTranscriptOutOnce) {
    qputenv("PIROK_ANIMATIONS", "0");
    std::string text;
    for (int i = 0; text.size() < replyType::longReplyFrom + 64 * 1024; ++i) {
        text += "## Part " + std::to_string(i) +
                "\n\nsome words here and *there*, long enough to wrap at this width, and more words after "
                "them\n\n```\ncode line\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    }
    std::size_t at = replyType::longReplyFrom + 1000;
    StreamedReply streamed(text.substr(0, at));
    ASSERT_TRUE(pirok::testing::runUntil([&] { return streamed.settled(); }));
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    settle();
    ReplyView* reply = streamed.reply;
    ASSERT_TRUE(reply->content()->isLong());
    QScrollArea* scroll = streamed.view->transcriptScroll();
    // The transcript is measured and placed again when its scroll view's viewport is asked to
    // lay it out.
    LayoutRequests requests;
    scroll->viewport()->installEventFilter(&requests);
    MarkdownBlocksView& content = *reply->content();
    for (int update = 0; update < 12; ++update) {
        SCOPED_TRACE(update);
        std::vector<bool> had;
        for (std::size_t i = 0; i < content.pieceCount(); ++i) had.push_back(content.hasView(i));
        // A few sights of the reply an update, each shown in one frame.
        const std::size_t next = at + 3000;
        ASSERT_TRUE(streamed.grows(text.substr(at, next - at), requests));
        settle();
        ASSERT_EQ(scroll->verticalScrollBar()->value(), scroll->verticalScrollBar()->maximum());
        // The first update scrolls the transcript to the reply's end, where it had no views.
        if (update > 0) {
            EXPECT_EQ(requests.count, 1);
            // The views it makes are in the sight at the end: the reach above it is left behind
            // by the next update.
            const QRect seen(content.mapFrom(scroll->viewport(), QPoint()), scroll->viewport()->size());
            for (std::size_t i = 0; i < content.pieceCount(); ++i) {
                if (content.hasView(i) && !(i < had.size() && had[i])) {
                    EXPECT_TRUE(content.pieceRect(i).intersects(seen)) << "piece " << i;
                }
            }
        }
        at = next;
    }
}

// A streamed reply that already holds more than its sight shows is placed as a long reply from
// its first sight: growing past the size at which any reply is long, it is never built again, and
// an update makes documents only for the views it makes. A short one is laid out whole, and once
// the stream ends, a reply short of long is laid out whole too, as a finished one is.
TEST(ChatPanelWiring, AStreamedReplyPastItsSightIsPlacedAsALongOneAndLaidOutWholeOnceItEnds) {
    qputenv("PIROK_ANIMATIONS", "0");
    std::string text;
    for (int i = 0; text.size() < replyType::longReplyFrom + 16 * 1000; ++i) {
        text += "Some words here and *there*, long enough to wrap at this width, number " + std::to_string(i) + ".\n\n";
    }
    // Where the stream begins and about where it ends: short throughout, ending past its sight but
    // short of long, and growing past long.
    const std::size_t shortOne = replyType::streamedLongFrom / 2;
    struct Case {
        std::size_t first, end;
    };
    for (const Case c : {Case{shortOne, replyType::streamedLongFrom - 1000},
                         Case{replyType::streamedLongFrom + 2000, replyType::streamedLongFrom + 14000},
                         Case{replyType::streamedLongFrom + 8000, text.size()}}) {
        const std::size_t first = c.first;
        SCOPED_TRACE(first);
        std::size_t at = first;
        StreamedReply streamed(text.substr(0, at));
        ASSERT_TRUE(pirok::testing::runUntil([&] { return streamed.settled(); }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QPointer<MarkdownBlocksView> content = streamed.reply->content();
        EXPECT_EQ(content->isLong(), first > shortOne);
        LayoutRequests requests;
        while (at + 3000 <= c.end) {
            SCOPED_TRACE(at);
            std::vector<bool> had;
            for (std::size_t i = 0; i < content->pieceCount(); ++i) had.push_back(content->hasView(i));
            const std::uint64_t made = MarkdownBlocksView::documentCount();
            const std::uint64_t parsed = ReplyView::parseCount();
            ASSERT_TRUE(streamed.grows(text.substr(at, 3000), requests));
            at += 3000;
            ASSERT_EQ(streamed.reply->content(), content.data()) << "never built again";
            EXPECT_EQ(ReplyView::parseCount() - parsed, 1u);
            if (!content->isLong()) continue;
            // The run the update went on with is made again, and the views it made.
            std::size_t fresh = 1;
            for (std::size_t i = 0; i < content->pieceCount(); ++i) {
                if (content->hasView(i) && !(i < had.size() && had[i])) ++fresh;
            }
            EXPECT_LE(MarkdownBlocksView::documentCount() - made, fresh);
        }
        // The stream ends: the reply is laid out as a finished one of its size.
        streamed.session.apply(ChatStream::Event{ChatStream::Result{"success", false, std::nullopt}}, Date(1767607002));
        streamed.session.ended(0, "", Date(1767607003));
        streamed.model.update(&streamed.session);
        ASSERT_TRUE(pirok::testing::runUntil([&] { return streamed.settled(); }));
        ASSERT_FALSE(streamed.model.isRunning());
        EXPECT_EQ(streamed.reply->content()->isLong(), at >= replyType::longReplyFrom);
        EXPECT_EQ(streamed.reply->content() == content.data(), first == shortOne || at >= replyType::longReplyFrom);
        ReplyView finished(streamed.reply->text());
        EXPECT_EQ(streamed.reply->content()->leaves().size(), finished.content()->leaves().size());
        EXPECT_EQ(streamed.reply->content()->pieceCount(), finished.content()->pieceCount());
        // The next turn streams under it: the finished reply keeps its layout.
        const QPointer<MarkdownBlocksView> whole = streamed.reply->content();
        (void)streamed.session.begin("And then?", {}, Date(1767607004), {}, {});
        streamed.add(text.substr(0, replyType::streamedLongFrom + 2000));
        streamed.model.update(&streamed.session);
        ASSERT_TRUE(streamed.model.isRunning());
        ASSERT_TRUE(pirok::testing::runUntil([&] { return streamed.view->findChildren<ReplyView*>().size() == 2; }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(streamed.reply->content(), whole.data());
        EXPECT_TRUE(streamed.view->findChildren<ReplyView*>().back()->content()->isLong()) << "the reply streaming";
    }
}

// An update in which the reply only went on shows no other part of the panel and changes no
// suggestion: the reply grows within the transcript's scroll view, and the balloon and the view
// around it are asked to lay out nothing, for a short reply as for a long one.
TEST(ChatPanelWiring, AnUpdateThatOnlyLengthensTheReplyAsksNothingOfTheBoxesAroundTheTranscript) {
    qputenv("PIROK_ANIMATIONS", "0");
    for (const std::size_t first : {std::size_t{2000}, replyType::longReplyFrom + 1000}) {
        SCOPED_TRACE(first);
        std::string text;
        for (int i = 0; text.size() < first + 40 * 1000; ++i) {
            text += "Some words here and *there*, long enough to wrap at this width, number " + std::to_string(i) +
                    ".\n\n";
        }
        std::size_t at = first;
        StreamedReply streamed(text.substr(0, at));
        ASSERT_TRUE(pirok::testing::runUntil([&] { return streamed.settled(); }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        LayoutRequests requests(true);
        streamed.view->installEventFilter(&requests);
        streamed.view->balloon()->installEventFilter(&requests);
        for (int update = 0; update < 8; ++update) {
            SCOPED_TRACE(update);
            const std::size_t next = at + 3000;
            ASSERT_TRUE(streamed.grows(text.substr(at, next - at), requests));
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            EXPECT_EQ(requests.count, 0);
            at = next;
        }
    }
}

// A long reply followed at its end, whose update ends a run of text blocks: with a code block and
// a line after it, the run stays within reach of the sight and keeps its view; with a code block
// and many sights of text after it, the run is left far above the sight, and its view goes
// rather than lay out what the update added to it.
TEST(ChatPanelWiring, ARunOfTextThatAnUpdateLeavesFarAboveTheFollowedEndLetsItsViewGo) {
    qputenv("PIROK_ANIMATIONS", "0");
    int said = 0;
    const auto paragraph = [&said](std::size_t bytes) {
        std::string out = "Some *words*";
        while (out.size() < bytes) out += " word" + std::to_string(said++);
        return out;
    };
    const std::string code = "\n\n```\nauto value = 1;\n```\n\n";
    std::string text;
    while (text.size() < replyType::longReplyFrom + 1000) text += paragraph(600) + "\n\n" + paragraph(600) + code;
    ChatModel model;
    ChatSession session = chattest::started();
    (void)session.begin("Write it all down.", {}, Date(1767607000), {}, {});
    ChatView view(model);
    ReplyView* reply = nullptr;
    const auto add = [&](const std::string& more) {
        const bool updated = reply != nullptr;
        if (updated) {
            session.apply(ChatStream::Event{ChatStream::Event::TextDelta{more}}, Date(1767607002));
            model.update(&session);
        } else {
            session.apply(ChatStream::Event{ChatStream::Event::TextDelta{more}}, Date(1767607001));
            showChat(view, model, session);
        }
        text += more;
        ASSERT_TRUE(pirok::testing::runUntil([&] {
            if (!reply) reply = view.findChild<ReplyView*>();
            return reply && reply->isVisible() && reply->shownSize() == text.size() && !reply->isGrowing();
        }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QScrollBar* bar = view.transcriptScroll()->verticalScrollBar();
        if (!updated) return;
        ASSERT_EQ(bar->value(), bar->maximum()) << "the transcript follows the end";
        ASSERT_GT(bar->value(), 0);
    };
    const std::string all = text;
    text.clear();
    add(all);
    MarkdownBlocksView& content = *reply->content();
    ASSERT_TRUE(content.isLong());
    enum class After { aLine, sights, sightsScrolledBack };
    for (const After kind : {After::aLine, After::sights, After::sightsScrolledBack}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // An update ends in the middle of a run's paragraph, in sight at the reply's end.
        add(paragraph(400) + "\n\n" + paragraph(300));
        const std::size_t run = content.pieceCount() - 1;
        ASSERT_TRUE(content.hasView(run));
        const QPointer<QWidget> shown(content.piece(run));
        // The next one ends it.
        std::string after = " then " + paragraph(200) + code;
        if (kind == After::aLine) {
            after += "One line.";
        } else {
            for (int i = 0; i < 30; ++i) after += paragraph(400) + "\n\n";
        }
        if (kind == After::sightsScrolledBack) {
            // Scrolled back a little, the transcript does not show the end: the run stays in
            // sight where the reply grows.
            QScrollBar* bar = view.transcriptScroll()->verticalScrollBar();
            bar->setValue(bar->maximum() - 40);
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            ASSERT_LT(bar->value(), bar->maximum());
            text += after;
            reply->continueWith(text);
            ASSERT_TRUE(pirok::testing::runUntil([&] { return !reply->isGrowing(); }));
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        } else {
            add(after);
        }
        ASSERT_GT(content.pieceCount(), run + 1);
        const bool goes = kind == After::sights;
        EXPECT_EQ(content.hasView(run), !goes);
        EXPECT_EQ(static_cast<bool>(shown), !goes);
    }
}

// The working line reads "Working…" while a turn runs and "Stopping…" once a stop is asked for.
// Stopped while its reply streams and fills the transcript, the line comes under the reply and
// the transcript scrolls to it, even from where the wheel left it.
TEST(ChatPanelWiring, AStopUnderAStreamingReplyShowsTheStoppingLineAndScrollsToIt) {
    qputenv("PIROK_ANIMATIONS", "0");
    ChatModel model;
    ChatSession session = chattest::started();
    (void)session.begin("Write it all down.", {}, Date(1767607000), {}, {});
    ChatView view(model);
    showChat(view, model, session);
    TextView* working = view.workingLine();
    ASSERT_TRUE(pirok::testing::runUntil([&] { return working->isVisible(); }));
    EXPECT_EQ(working->fullText().toStdString(), "Working\u2026");

    std::string text;
    while (text.size() < 4000) text += "Some words here and there, long enough to wrap at this width.\n\n";
    session.apply(ChatStream::Event{ChatStream::Event::TextDelta{text}}, Date(1767607001));
    model.update(&session);
    QScrollBar* bar = view.transcriptScroll()->verticalScrollBar();
    QWidget* viewport = view.transcriptScroll()->viewport();
    ReplyView* reply = nullptr;
    ASSERT_TRUE(pirok::testing::runUntil([&] {
        reply = view.findChild<ReplyView*>();
        return reply && reply->isVisible() && !reply->isGrowing() && !working->isVisible() && bar->value() > 0 &&
               bar->value() == bar->maximum();
    })) << "the reply fills the transcript, followed to its end";
    ASSERT_GT(bar->maximum(), viewport->height());
    // The wheel takes the transcript a little way up from the reply's end.
    const int atEnd = bar->value();
    QWheelEvent up(QPointF(20, 20), viewport->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &up);
    ASSERT_LT(bar->value(), atEnd);

    ASSERT_TRUE(session.requestStop(Date(1767607002)));
    model.update(&session);
    ASSERT_TRUE(model.stopping());
    const auto inSight = [&] {
        const QRect line(working->mapTo(viewport, QPoint(0, 0)), working->size());
        return line.top() >= 0 && line.bottom() < viewport->height();
    };
    EXPECT_TRUE(pirok::testing::runUntil([&] { return working->isVisible() && inSight(); }))
        << "the stopping line is in sight";
    EXPECT_TRUE(working->isVisible());
    EXPECT_EQ(working->fullText().toStdString(), "Stopping\u2026");
    EXPECT_TRUE(inSight()) << "at " << working->mapTo(viewport, QPoint(0, 0)).y() << " in " << viewport->height();
}

// A click on a reply's text (a paragraph, a list item, a code block) selects there and leaves the
// keys with the message field: what is typed next and Return send the message; the field's copy
// keys copy the selection made in the reply while the field has none of its own.
TEST(ChatPanelWiring, AClickOnAReplysTextLeavesTheKeysWithTheField) {
    qputenv("PIROK_ANIMATIONS", "0");
    ChatModel model;
    std::vector<std::string> sent;
    model.onSend = [&](const std::string& text) { sent.push_back(text); };
    ChatSession session = chattest::started();
    answered(session, "How do I build it?", "Two steps.\n\n- configure first\n- then build\n\n```sh\nmake all\n```",
             "Two steps.");
    ChatView view(model);
    showChat(view, model, session);
    view.activateWindow();
    ASSERT_TRUE(pirok::testing::runUntil([&] { return QApplication::focusWidget() == view.field(); }));
    auto* reply = view.findChild<ReplyView*>();
    ASSERT_TRUE(reply);
    std::vector<TextView*> texts;
    for (TextView* t : reply->findChildren<TextView*>()) {
        if (t->isVisible() && !t->fullText().isEmpty() && t->style().selectable) texts.push_back(t);
    }
    ASSERT_GE(texts.size(), 2u) << "the paragraph, the list items and the code";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]->fullText().toStdString());
        QWidget* text = texts[i];
        // Through the window, as the pointer's clicks come: the window gives focus by the policy.
        QWindow* window = view.windowHandle();
        ASSERT_TRUE(window);
        const QPointF at = text->mapTo(&view, QPointF(4, text->height() / 2.0));
        QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(window, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(window, &release);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), view.field()) << "the click took the keys";
        const QString word = QStringLiteral("go%1").arg(i);
        QKeyEvent letters(QEvent::KeyPress, Qt::Key_G, Qt::NoModifier, word);
        QApplication::sendEvent(QApplication::focusWidget(), &letters);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &enter);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), word.toStdString());
    }

    texts.back()->selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(view.field(), &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), texts.back()->selectedText());
    EXPECT_NE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    texts.front()->selectAll();
    EXPECT_TRUE(texts.back()->selectedText().isEmpty()) << "one selection at a time";
}

// A code block's copy button hands its code to the model, and the controller puts it on the
// clipboard.
TEST(ChatPanelWiring, ACodeBlocksCopyButtonPutsItsCodeOnTheClipboard) {
    qputenv("PIROK_ANIMATIONS", "0");
    {
        ChatModel model;
        std::vector<std::string> copied;
        model.onCopy = [&](const std::string& text) { copied.push_back(text); };
        ChatSession session = chattest::started();
        (void)session.begin("How do I build it?", {}, Date(1767607000), {}, {});
        session.apply(ChatStream::Event{ChatStream::Event::Assistant{std::string("Run:\n\n```sh\nmake all\n```"), {}}},
                      Date(1767607001));
        ChatView view(model);
        model.update(&session);
        model.setHasChat(true);
        view.resize(354, 468);
        view.show();
        QApplication::processEvents();
        auto* code = view.findChild<CodeBlockView*>();
        ASSERT_TRUE(code);
        code->copyButton()->action();
        EXPECT_EQ(copied, std::vector<std::string>{"make all"});
    }
    Chat c;
    c.controller.chatWindow().openChat(std::nullopt, false);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ASSERT_TRUE(c.model().onCopy);
    c.model().onCopy("make all");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("make all"));
}

TEST(ChatPanelWiring, HistoryAgesChangeAtTheMinuteWithTheModelUnchanged) {
    qputenv("PIROK_ANIMATIONS", "0");
    Date now(1767607200);
    ChatModel model;
    ChatView view(model, [&] { return now; });
    view.resize(354, 468);
    model.setHistory({{"a", "Fix the build", "/home/ann/api", Date(1767607200 - 30), false}});
    view.show();
    QApplication::processEvents();
    ASSERT_EQ(view.historyRows().size(), 1u);
    EXPECT_TRUE(view.timeline().isActive()) << "the ages tick while the list shows";
    const QString before = view.historyRows()[0]->line()->fullText();
    EXPECT_TRUE(before.startsWith(QStringLiteral("api · "))) << before.toStdString();
    int changes = 0;
    QObject::connect(&model, &ChatModel::changed, [&] { ++changes; });
    now = Date(1767607200 + 2 * 3600);
    Q_EMIT view.timeline().ticked();
    const QString after = view.historyRows()[0]->line()->fullText();
    EXPECT_NE(after, before);
    EXPECT_EQ(changes, 0);

    model.setHasChat(true);  // a chat is current: no list, no ticking
    EXPECT_FALSE(view.timeline().isActive());
    view.hide();
    model.setHasChat(false);
    EXPECT_FALSE(view.timeline().isActive()) << "nothing ticks while the panel is closed";
}

}  // namespace

namespace {

// The panel's states drawn into the build tree: both edges, a running turn with its stop button
// and working line, a waiting permission card, claude missing, the two-line footer.
TEST(ChatPanelLook, StatesAreDrawnIntoTheBuildTree) {
    qputenv("PIROK_ANIMATIONS", "0");
    const auto save = [](ChatView& view, const char* name) {
        view.resize(354, 468);
        view.show();
        QApplication::processEvents();
        QApplication::processEvents();
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(40, 44, 52));
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_TRUE(image.save(QString::fromStdString((fs::path(PIROK_TEST_OUTPUT_DIR) / name).string())));
    };
    {
        ChatModel model;
        model.setEdge(BarEdge::left);
        model.setHistory({{"a", "Fix the flaky test", "/home/ann/api", Date(1767600000), true},
                          {"b", "Sort the downloads", std::nullopt, Date(1767500000), false}});
        ChatView view(model, [] { return Date(1767607200); });
        save(view, "chat-look-left-history.png");
        EXPECT_EQ(view.balloonRect().left(), ChatView::barGap);
        EXPECT_FALSE(view.historyList()->isHidden());
        EXPECT_FALSE(view.suggestions()->isHidden());
    }
    {
        ChatModel model;
        ChatSession session = chattest::started();
        (void)session.begin("Run the tests", {}, Date(1767607000), {}, {});
        ChatView view(model);
        model.update(&session);
        model.setHasChat(true);
        save(view, "chat-look-running.png");
        EXPECT_FALSE(view.stopButton()->isHidden());
        EXPECT_FALSE(view.workingLine()->isHidden());
        EXPECT_TRUE(view.historyList()->isHidden());
    }
    {
        ChatModel model;
        model.setClaudeMissing(true);
        ChatView view(model);
        save(view, "chat-look-missing.png");
        EXPECT_TRUE(view.showsMissing());
        EXPECT_TRUE(view.footer()->isHidden());
        EXPECT_EQ(view.missingText()->fullText(), L10n::text("chat.missing"));
        // PIROK_CLAUDE naming a program that cannot run: the notice names the variable and the path.
        model.setClaudeMissing(true, "/opt/none/claude");
        save(view, "chat-look-missing-named.png");
        EXPECT_EQ(view.missingText()->fullText(),
                  "The program PIROK_CLAUDE names is missing or cannot run: /opt/none/claude. Name one that runs, or "
                  "leave PIROK_CLAUDE out to use the \u201Cclaude\u201D on your PATH, then open the chat again.");
    }
    {
        ChatModel model;
        model.setHasChat(true);
        model.setFolder(std::string("/home/ann/a-project-folder-with-a-rather-long-name"), false);
        model.setMode(PermissionMode::acceptEdits);
        ChatView view(model);
        save(view, "chat-look-footer.png");
        EXPECT_TRUE(view.footerOnTwoLines()) << "the corner takes a line of its own";
        EXPECT_EQ(view.footerLead()->geometry().top(), 0);
    }
}

}  // namespace

// The panel's pop-up menus draw an entry that cannot be chosen in the faint colour, the others in
// the text's: here the message field's own menu, with nothing selected and nothing to undo.
TEST(ChatPanelLook, APopUpMenusDisabledEntriesAreFaint) {
    Chat c;
    c.controller.chatWindow().openChat(std::nullopt, false);
    QLineEdit* field = c.controller.chatWindow().chatPanel()->content()->field();
    field->setText(QStringLiteral("draft"));
    const std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
    ASSERT_TRUE(menu);
    menu->ensurePolished();
    const QImage image = menu->grab().toImage();
    const QColor ground = chatStyle::popupPalette().color(QPalette::Window);
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // The pixel of the entry farthest from the menu's ground: its letters' colour.
    const auto ink = [&](const QAction* action) {
        const QRect row = menu->actionGeometry(const_cast<QAction*>(action)) & image.rect();
        QColor farthest = ground;
        for (int y = row.top(); y <= row.bottom(); ++y) {
            for (int x = row.left(); x <= row.right(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (distance(p, ground) > distance(farthest, ground)) farthest = p;
            }
        }
        return farthest;
    };
    const QColor faint = chatStyle::colour(ChatPalette::faint);
    const QColor text = chatStyle::colour(ChatPalette::text);
    int enabled = 0;
    int disabled = 0;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        const QColor seen = ink(action);
        const std::string name = action->text().toStdString() + ": " + seen.name().toStdString();
        if (action->isEnabled()) {
            ++enabled;
            EXPECT_LT(distance(seen, text), distance(seen, faint)) << name;
        } else {
            ++disabled;
            EXPECT_LT(distance(seen, faint), distance(seen, text)) << name;
        }
    }
    EXPECT_GT(enabled, 0);
    EXPECT_GT(disabled, 0);
}

namespace {

// The open panel of a started controller, its close requests counted instead of carried out.
struct OpenPanel : Chat {
    ChatPanel* panel = nullptr;
    int closes = 0;
    OpenPanel() {
        controller.chatWindow().openChat(std::nullopt, false);
        panel = controller.chatWindow().chatPanel();
        panel->onClose = [this] { ++closes; };
    }
};

TEST(ChatPanelRequests, EscapeWithAnyModifiersClosesUnlessTheFieldComposes) {
    OpenPanel c;
    ChatPanel* panel = c.panel;
    int& closes = c.closes;
    const auto escape = [&](Qt::KeyboardModifiers modifiers) {
        QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_Escape, modifiers);
        shortcut.ignore();
        QApplication::sendEvent(panel, &shortcut);
        return shortcut.isAccepted();
    };
    EXPECT_TRUE(escape(Qt::NoModifier));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(escape(Qt::ShiftModifier | Qt::ControlModifier));
    EXPECT_EQ(closes, 2);
    QKeyEvent other(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier);
    other.ignore();
    QApplication::sendEvent(panel, &other);
    EXPECT_FALSE(other.isAccepted());
    EXPECT_EQ(closes, 2) << "only Escape closes";

    // An input method composes in the field: Escape is the input method's, to cancel with.
    QLineEdit* field = panel->content()->field();
    QInputMethodEvent preedit(QStringLiteral("ka"), {});
    QApplication::sendEvent(field, &preedit);
    ASSERT_TRUE(panel->content()->composing());
    EXPECT_FALSE(escape(Qt::NoModifier));
    EXPECT_EQ(closes, 2);
    QKeyEvent passedOn(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(field, &passedOn);  // an input method that hands the key on
    EXPECT_EQ(closes, 2) << "a key press that reaches the panel while composing does not close it either";
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u304B"));
    QApplication::sendEvent(field, &commit);
    EXPECT_FALSE(panel->content()->composing());
    escape(Qt::NoModifier);
    EXPECT_EQ(closes, 3);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(field, &press);
    EXPECT_GT(closes, 3) << "the key itself closes";
}

TEST(ChatPanelRequests, LosingTheActivationClosesUnlessAPopupOfItsOwnIsUpOrThePanelIsHidden) {
    OpenPanel c;
    ChatPanel* panel = c.panel;
    int& closes = c.closes;
    const auto deactivate = [&] {
        QEvent event(QEvent::WindowDeactivate);
        QApplication::sendEvent(panel, &event);
    };
    ASSERT_TRUE(panel->isVisible());
    deactivate();
    EXPECT_EQ(closes, 1);

    QMenu menu;
    menu.addAction(QStringLiteral("one"));
    menu.popup(panel->geometry().center());
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    deactivate();
    EXPECT_EQ(closes, 1) << "the panel's own menu does not count as leaving it";
    menu.close();
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);

    panel->hide();  // ordered out for a dialog
    deactivate();
    EXPECT_EQ(closes, 1) << "a hidden panel does not ask";
}

TEST(ChatPanelRequests, MovingLeavingAndADropWithoutFilesReportOnlyTheEndOfTheDrag) {
    OpenPanel c;
    ChatPanel* panel = c.panel;
    std::vector<bool> targets;
    int drops = 0;
    panel->onTarget = [&](bool on) { targets.push_back(on); };
    panel->onFiles = [&](const std::vector<ChatFolder::Item>&) { ++drops; };
    std::ofstream((c.dir / "project" / "a.txt").string()) << "a";
    std::unique_ptr<QMimeData> file(files({QString::fromStdString((c.dir / "project" / "a.txt").string())}));
    std::unique_ptr<QMimeData> link(new QMimeData);
    link->setUrls({QUrl(QStringLiteral("https://example.com/a.txt"))});
    const auto enter = [&] {
        QDragEnterEvent event(QPoint(100, 100), Qt::CopyAction, file.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &event);
        return event.isAccepted();
    };
    const auto move = [&](QMimeData* data) {
        QDragMoveEvent event(QPoint(120, 120), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &event);
        return event.isAccepted();
    };

    ASSERT_TRUE(enter());
    EXPECT_TRUE(move(file.get()));
    EXPECT_FALSE(move(link.get())) << "only files are taken";
    EXPECT_EQ(targets, std::vector<bool>{true}) << "moving reports nothing";
    QDragLeaveEvent leave;
    QApplication::sendEvent(panel, &leave);
    EXPECT_EQ(targets, (std::vector<bool>{true, false}));

    // A drop that brings no file fails, delivers nothing and reports only the end of the drag.
    ASSERT_TRUE(enter());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, link.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(drops, 0);
    EXPECT_EQ(targets, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
