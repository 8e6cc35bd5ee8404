#include "app/chatwindow/ChatStyle.h"
#include "app/chatwindow/CodeBlockView.h"
#include "app/chatwindow/MarkdownBlocksView.h"
#include "app/chatwindow/ReplyView.h"
#include "app/chatwindow/TableBlockView.h"

#include "app/base/L10n.h"
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/chatwindow/ChatView.h"
#include "app/widgets/TextView.h"
#include "app/chatwindow/TranscriptLines.h"
#include "core/chat/ChatTestSupport.h"
#include "core/chatwindow/ParagraphSlices.h"

#include "support/ChatViewTesting.h"
#include "support/ManualScheduler.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTextBlock>
#include <QTextLayout>
#include <QWheelEvent>

namespace pirok {
namespace {

using testing::layOut;

class ReplyViewTest : public testing::ChatViewTest {};
using Leaf = MarkdownBlocksView::Leaf;

template <class T>
std::vector<T*> all(QWidget& root) {
    std::vector<T*> out;
    for (T* w : root.findChildren<T*>()) out.push_back(w);
    return out;
}

// The format of the first stretch of text that reads `text`, in any of the reply's text views.
QTextCharFormat formatOf(QWidget& root, const QString& text) {
    for (TextView* view : root.findChildren<TextView*>()) {
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                if (it.fragment().text() == text) return it.fragment().charFormat();
            }
        }
    }
    ADD_FAILURE() << "no text " << text.toStdString();
    return {};
}

QColor colourOf(QWidget& root, const QString& text) { return formatOf(root, text).foreground().color(); }

TEST_F(ReplyViewTest, BulletsFollowTheDepthAndNumbersCountFromTheFirst) {
    ReplyView view("- a\n  - b\n    - c\n      - d\n\n3) x\n7) y\n1) z\n\n> - q\n>   - r");
    layOut(view, 296);
    const MarkdownBlocksView* content = view.content();
    std::vector<QString> markers;
    for (const auto& m : content->markers()) markers.push_back(m.text);
    // Depth 0 to 3: "•", "◦", "▪︎", then "•" again; ")" markers from 3 show "3.", "4.", "5.": later
    // numbers play no part; a list in a quote at the top level starts again with "•".
    EXPECT_EQ(markers, (std::vector<QString>{"\u2022", "\u25E6", "\u25AA\uFE0E", "\u2022", "3.", "4.", "5.", "\u2022",
                                             "\u25E6"}));
    // Each marker stands before its item's first line, on its baseline; each depth further in.
    const auto& m = content->markers();
    for (std::size_t i = 0; i < m.size(); ++i) {
        const MarkdownBlocksView::Leaf& item = content->leaves()[m[i].leaf];
        EXPECT_EQ(item.x, m[i].x + m[i].width + 6) << i;
    }
    EXPECT_EQ(m[0].x, 0);
    EXPECT_EQ(m[1].x, m[0].x + m[0].width + 6);
    EXPECT_EQ(m[3].x, m[2].x + m[2].width + 6);
    EXPECT_EQ(m[7].x, 10);  // behind the quote's bar
    // Items of one list are 4 apart, lists and paragraphs of the reply 8.
    EXPECT_EQ(content->leafRect(m[5].leaf).top() - content->leafRect(m[4].leaf).bottom() - 1, 4);
    EXPECT_EQ(content->leafRect(m[4].leaf).top() - content->leafRect(m[3].leaf).bottom() - 1, 8);
}

TEST_F(ReplyViewTest, QuotesMuteParagraphsAndHeadingsOnly) {
    ReplyView view("plain\n\n> # heading\n> text\n> - listed\n> ```\n> code\n> ```");
    layOut(view, 296);
    EXPECT_EQ(colourOf(view, "plain"), chatStyle::colour(ChatPalette::reply));
    const QColor muted = chatStyle::colour(ChatPalette::placeholder);
    EXPECT_EQ(colourOf(view, "heading"), muted);
    EXPECT_EQ(colourOf(view, "text"), muted);
    EXPECT_EQ(colourOf(view, "listed"), muted);  // also inside a list
    auto* code = all<CodeBlockView>(view).front();
    EXPECT_EQ(code->codeText()->style().colour, chatStyle::colour(ChatPalette::codeText));  // looks the same
    // The bar runs beside every block of the quote, code included; its blocks are 6 apart and
    // 10 in.
    const MarkdownBlocksView* content = view.content();
    ASSERT_EQ(content->leaves().size(), 5u);
    ASSERT_EQ(content->bars().size(), 1u);
    EXPECT_EQ(content->bars()[0].first, 1u);
    EXPECT_EQ(content->bars()[0].last, 4u);
    EXPECT_EQ(content->bars()[0].x, 0);
    EXPECT_EQ(content->leaves()[1].x, 10);
    EXPECT_EQ(code->x(), 10);
    EXPECT_EQ(content->leafRect(2).top() - content->leafRect(1).bottom() - 1, 6);
    EXPECT_EQ(content->leafRect(4).top() - content->leafRect(3).bottom() - 1, 6);
    EXPECT_EQ(content->leafRect(4).top(), code->y());
}

TEST_F(ReplyViewTest, DeepQuotesKeepAReadableColumn) {
    // A paragraph `depth` quotes deep, laid out at a width: its indent, its width, its bars.
    struct Shown {
        int x, width;
        std::size_t bars;
    };
    const auto quoted = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += "> ";
        return text + "what the reply said, deep down";
    };
    const auto shown = [](ReplyView& view) {
        const MarkdownBlocksView* content = view.content();
        const std::size_t leaf = content->leaves().size() - 1;
        return Shown{content->leaves()[leaf].x, content->leafRect(leaf).width(), content->bars().size()};
    };
    const int readable = static_cast<int>(12 * QFontMetricsF(chatStyle::font(12.5)).averageCharWidth());
    for (const int width : {296, 200, 600}) {
        ReplyView shallow(quoted(3)), deep(quoted(40)), deepest(quoted(MarkdownBlock::maxNesting));
        for (ReplyView* view : {&shallow, &deep, &deepest}) layOut(*view, width);
        // A few quotes deep: a bar each, the text 10 further in behind each.
        EXPECT_EQ(shown(shallow).x, 30) << width;
        EXPECT_EQ(shown(shallow).bars, 3u) << width;
        // Deeper, the bars stop where one more would leave the text less than 12 characters.
        const Shown atCap = shown(deepest);
        EXPECT_EQ(atCap.x, 10 * static_cast<int>(atCap.bars)) << width;
        EXPECT_GE(atCap.width, readable) << width;
        EXPECT_LT(atCap.width - 10, MarkdownBlocksView::readableWidth()) << width;
        if (width == 600) {
            EXPECT_EQ(shown(deep).bars, 40u);  // room for all of them
            continue;
        }
        EXPECT_EQ(shown(deep).x, atCap.x) << width;
        EXPECT_EQ(shown(deep).width, atCap.width) << width;
        EXPECT_EQ(shown(deep).bars, atCap.bars) << width;
        if (width == 296) {
            EXPECT_GE(atCap.bars, 15u);  // the panel's reply keeps room for many
        }
    }
    // Laid out again at another width, the bars follow it.
    ReplyView view(quoted(40));
    layOut(view, 296);
    const std::size_t narrow = shown(view).bars;
    layOut(view, 600);
    EXPECT_GT(shown(view).bars, narrow);
    EXPECT_GE(shown(view).width, readable);
    layOut(view, 296);
    EXPECT_EQ(shown(view).bars, narrow);
}

TEST_F(ReplyViewTest, AHeadingAfterOtherBlocksGetsMoreRoomAbove) {
    ReplyView view("# first\nparagraph\n## second");
    layOut(view, 296);
    const MarkdownBlocksView* content = view.content();
    ASSERT_EQ(content->leaves().size(), 3u);
    EXPECT_EQ(content->leafRect(0).top(), 0);
    EXPECT_EQ(content->leafRect(1).top() - content->leafRect(0).bottom() - 1, 8);
    EXPECT_EQ(content->leafRect(2).top() - content->leafRect(1).bottom() - 1, 8 + 4);
    // Heading fonts by level, inline code in a heading in its own font.
    EXPECT_DOUBLE_EQ(formatOf(view, "first").font().pointSizeF(), chatStyle::font(15).pointSizeF());
    EXPECT_DOUBLE_EQ(formatOf(view, "second").font().pointSizeF(), chatStyle::font(13.5).pointSizeF());
    EXPECT_EQ(formatOf(view, "first").font().weight(), QFont::DemiBold);
    EXPECT_EQ(replyType::heading(5).pointSizeF(), chatStyle::font(12.5).pointSizeF());
    EXPECT_EQ(replyType::heading(1).weight(), QFont::DemiBold);
}

TEST_F(ReplyViewTest, HeadingsTakeTheirSizeByLevelInTheTextColourAndParagraphsTheReplyColour) {
    ReplyView view("# h1\n\n## h2\n\n### h3\n\n#### h4\n\n###### h6\n\nbody");
    const struct {
        const char* text;
        double points;
        QFont::Weight weight;
        ChatColour colour;
    } cases[] = {
        {"h1", 15, QFont::DemiBold, ChatPalette::text},   {"h2", 13.5, QFont::DemiBold, ChatPalette::text},
        {"h3", 12.5, QFont::DemiBold, ChatPalette::text}, {"h4", 12.5, QFont::DemiBold, ChatPalette::text},
        {"h6", 12.5, QFont::DemiBold, ChatPalette::text}, {"body", 12.5, QFont::Normal, ChatPalette::reply},
    };
    for (const auto& c : cases) {
        const QTextCharFormat format = formatOf(view, c.text);
        EXPECT_DOUBLE_EQ(format.font().pointSizeF(), chatStyle::font(c.points).pointSizeF()) << c.text;
        EXPECT_EQ(format.font().weight(), chatStyle::font(c.points, c.weight).weight()) << c.text;
        EXPECT_EQ(format.foreground().color(), chatStyle::colour(c.colour)) << c.text;
    }
}

TEST_F(ReplyViewTest, CopyHandsOverTheCodeAndShowsTheMarkForOnePointFourSecondsAfterEachPress) {
    testing::ManualScheduler scheduler;
    std::vector<std::string> copied;
    ReplyActions actions;
    ReplyView* viewPointer = nullptr;
    std::vector<bool> markedWhenCopied;
    actions.copy = [&](const std::string& code) {
        copied.push_back(code);
        markedWhenCopied.push_back(viewPointer->findChild<CodeBlockView*>()->copyButton()->isCopied());
    };
    actions.scheduler = &scheduler;
    ReplyView view("```sh\nmake test\n```\n\n```\n```", actions);
    viewPointer = &view;
    layOut(view, 296);
    const auto codes = all<CodeBlockView>(view);
    ASSERT_EQ(codes.size(), 2u);
    CopyButton* button = codes[0]->copyButton();
    EXPECT_EQ(button->label(), L10n::text("chat.code.copy"));
    testing::click(button);
    EXPECT_EQ(copied, std::vector<std::string>{"make test"});
    EXPECT_EQ(markedWhenCopied, std::vector<bool>{false});  // the code goes first, then the mark
    EXPECT_TRUE(button->isCopied());
    EXPECT_EQ(button->label(), L10n::text("chat.code.copied"));
    EXPECT_EQ(button->labelColour(), chatStyle::colour(ChatPalette::done));
    scheduler.advance(1.0);
    testing::click(button);  // a second press does not put the first one's reset off
    scheduler.advance(0.39);
    EXPECT_TRUE(button->isCopied());
    scheduler.advance(0.02);  // 1.41 s after the first press
    EXPECT_FALSE(button->isCopied());
    EXPECT_EQ(button->label(), L10n::text("chat.code.copy"));
    scheduler.advance(1.0);
    EXPECT_FALSE(button->isCopied());

    // An empty block passes the empty text, and still shows one line.
    viewPointer = nullptr;
    actions.copy = [&](const std::string& code) { copied.push_back(code); };
    view.setActions(actions);
    testing::click(codes[1]->copyButton());
    EXPECT_EQ(copied.back(), "");
    EXPECT_EQ(codes[1]->codeText()->fullText(), QStringLiteral(" "));
    EXPECT_EQ(codes[1]->codeText()->height(), codes[0]->codeText()->height());
    EXPECT_TRUE(codes[1]->language().isEmpty());
    EXPECT_EQ(codes[0]->language(), QStringLiteral("sh"));
    EXPECT_EQ(codes[0]->languageRect().x(), 10);
    EXPECT_LT(codes[0]->languageRect().right(), codes[0]->copyButton()->x());
}

TEST_F(ReplyViewTest, LongCodeAndWideTablesScrollSidewaysAndLetUpAndDownThrough) {
    ReplyView view("```\n" + std::string(300, 'x') + "\n```\n\n| a | b |\n|---|---|\n| " + std::string(200, 'y') +
                   " | z |");
    layOut(view, 296);
    const auto code = all<CodeBlockView>(view).front();
    HorizontalScroll* scroll = code->scroller();
    EXPECT_EQ(code->width(), 296);
    EXPECT_GT(code->codeText()->width(), 296);  // never wrapped
    QWheelEvent sideways(QPointF(10, 10), scroll->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(-240, 0), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(scroll, &sideways);
    EXPECT_TRUE(sideways.isAccepted());
    EXPECT_EQ(scroll->offset(), 60);
    EXPECT_EQ(code->codeText()->x(), 10 - 60);
    QWheelEvent down(QPointF(10, 10), scroll->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(scroll, &down);
    EXPECT_FALSE(down.isAccepted());  // for the transcript around it
    scroll->scrollTo(100000);
    EXPECT_EQ(scroll->offset(), code->codeText()->width() + 20 - 296);

    const auto table = all<TableBlockView>(view).front();
    EXPECT_GT(table->grid()->width(), 296);
    table->scroller()->scrollTo(50);
    EXPECT_EQ(table->grid()->x(), 1 - 50);
}

TEST_F(ReplyViewTest, ATableWithoutRowsDrawsItsHeaderAlone) {
    ReplyView view("| a | b |\n|:-:|--:|\n\n| a | b |\n|---|---|\n| 1 | 2 |");
    layOut(view, 296);
    const auto tables = all<TableGrid>(view);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0]->rows(), 1u);
    EXPECT_EQ(tables[1]->rows(), 2u);
    // One row less and no separator.
    EXPECT_EQ(tables[1]->height() - tables[0]->height(), std::ceil(tables[1]->cellTextRect(1, 0).height()) + 10 + 1);
    EXPECT_EQ(tables[1]->rowTop(1), tables[0]->height());
    EXPECT_EQ(tables[1]->rowTop(2), tables[1]->height());
    // Header cells are semibold in the text colour, body cells regular in the reply colour; the
    // column's alignment places the cell.
    const auto format = [](const QTextBlock& b) { return b.begin().fragment().charFormat(); };
    EXPECT_EQ(format(tables[1]->cellBlock(0, 0)).font().weight(), QFont::DemiBold);
    EXPECT_EQ(format(tables[1]->cellBlock(0, 0)).foreground().color(), chatStyle::colour(ChatPalette::text));
    EXPECT_EQ(format(tables[1]->cellBlock(1, 0)).foreground().color(), chatStyle::colour(ChatPalette::reply));
    EXPECT_EQ(format(tables[1]->cellBlock(1, 0)).font().weight(), QFont::Normal);
    const QRectF centred = tables[0]->cellTextRect(0, 0);
    const QRectF trailing = tables[0]->cellTextRect(0, 1);
    EXPECT_GE(centred.x(), 9);
    EXPECT_EQ(std::ceil(trailing.right()), tables[0]->width() - 9);
    const QRectF leading = tables[1]->cellTextRect(1, 0);
    EXPECT_NEAR(leading.x(), 9, 0.01);
}

// The middle of the first stretch of text that links to `href`, in the view.
QPointF anchorPoint(TextView* view, const QString& href) {
    QTextDocument* doc = view->document();
    doc->size();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().isAnchor() || f.charFormat().anchorHref() != href) continue;
            const QPointF origin = doc->documentLayout()->blockBoundingRect(b).topLeft();
            const int start = f.position() - b.position();
            const QTextLine line = b.layout()->lineForTextPosition(start);
            const double x = (line.cursorToX(start) + line.cursorToX(start + 1)) / 2;  // inside the first character
            return origin + QPointF(x, line.y() + line.height() / 2);
        }
    }
    ADD_FAILURE() << "no link to " << href.toStdString();
    return {};
}

TEST_F(ReplyViewTest, LinksGoThroughTheTranscriptsSchemeCheck) {
    ChatModel model;
    std::vector<std::string> opened;
    model.onOpenLink = [&](const QUrl& link) { opened.push_back(link.toString().toStdString()); };
    ReplyActions actions;
    actions.openLink = [&](const QUrl& link) { model.openLink(link); };
    ReplyView view(
        "[a](HTTP://example.com/a) [b](file:///etc/passwd) [c](ftp://example.com) [d](javascript:alert(1)) "
        "[e](page.html) "
        "[f](mailto:me@example.com)\n\n| cell |\n|---|\n| [g](https://example.com/g) |",
        actions);
    layOut(view, 600);
    auto* paragraph = qobject_cast<TextView*>(view.content()->piece(0));
    ASSERT_TRUE(paragraph);
    for (const char* href : {"HTTP://example.com/a", "file:///etc/passwd", "ftp://example.com", "javascript:alert(1)",
                             "page.html", "mailto:me@example.com"}) {
        const QPointF at = anchorPoint(paragraph, QString::fromUtf8(href));
        EXPECT_EQ(paragraph->anchorAt(at), QString::fromUtf8(href));
        testing::click(paragraph, at);
    }
    TextView* table = all<TableGrid>(view).front();
    testing::click(table, anchorPoint(table, QStringLiteral("https://example.com/g")));
    EXPECT_EQ(opened,
              (std::vector<std::string>{"http://example.com/a", "mailto:me@example.com", "https://example.com/g"}));
    // A click on text that is no link opens nothing.
    testing::click(paragraph, QPointF(paragraph->width() - 2, 2));
    EXPECT_EQ(opened.size(), 3u);
}

TEST_F(ReplyViewTest, TextBlocksBetweenCodeAndTablesShareOneSelectableText) {
    ReplyView view(
        "# Title\nfirst *para*\n\n- item\n\n---\n\n> quoted\n\n```\ncode\n```\n\nafter\n\n| a |\n|---|\n| b |");
    layOut(view, 296);
    const MarkdownBlocksView* content = view.content();
    ASSERT_EQ(content->pieceCount(), 4u);  // the text up to the code, the code, a paragraph, the table
    auto* run = qobject_cast<TextView*>(content->piece(0));
    ASSERT_TRUE(run);
    EXPECT_TRUE(qobject_cast<CodeBlockView*>(content->piece(1)));
    EXPECT_TRUE(qobject_cast<TextView*>(content->piece(2)));
    EXPECT_TRUE(qobject_cast<TableBlockView*>(content->piece(3)));
    // Selected as one text, copied with a line break between blocks; the rule is an empty line.
    run->selectAll();
    EXPECT_EQ(run->selectedText(), QStringLiteral("Title\nfirst para\nitem\n\nquoted"));
    // Every block keeps its place: the code 8 under the quote, the rule's line drawn in its room.
    EXPECT_EQ(content->piece(1)->y() - content->leafRect(4).bottom() - 1, 8);
    EXPECT_EQ(content->leafRect(3).height(), 7);
    EXPECT_EQ(content->height(), view.height());
}

TEST_F(ReplyViewTest, AnEmptyListItemKeepsItsMarkerAndALine) {
    ReplyView view("- \n- b");
    layOut(view, 296);
    const MarkdownBlocksView* content = view.content();
    ASSERT_EQ(content->markers().size(), 2u);
    EXPECT_GT(content->leafRect(content->markers()[0].leaf).height(), 10);
    EXPECT_LT(content->leafRect(content->markers()[0].leaf).bottom(),
              content->leafRect(content->markers()[1].leaf).top());
}

TEST_F(ReplyViewTest, OnlyALongReplyIsLaidOutWithoutOptionalShaping) {
    // Every kind of text a reply lays out: a paragraph with code, a heading, a list item, a quote,
    // a table's header and cell, and a code block.
    const std::string sample =
        "# Head\n\nsome `code` here\n\n- item\n\n> quoted\n\n| H |\n|---|\n| cell |\n\n```\nfenced\n```\n\n";
    auto filled = [&](std::size_t bytes) {
        std::string text = sample;
        while (text.size() < bytes) text += "more words. ";
        text.resize(std::max(bytes, sample.size()));
        return text;
    };
    const struct {
        std::size_t bytes;
        bool plain;
    } cases[] = {{sample.size(), false}, {replyType::longReplyFrom - 1, false}, {replyType::longReplyFrom, true}};
    for (const auto& c : cases) {
        ReplyView view(filled(c.bytes));
        ASSERT_EQ(view.text().size(), std::max(c.bytes, sample.size()));
        // A long reply out of sight has no views until they are asked for.
        for (std::size_t i = 0; i < view.content()->pieceCount(); ++i) view.content()->piece(i);
        for (const char* text : {"Head", "code", "item", "quoted", "H", "cell", "fenced"}) {
            EXPECT_EQ((formatOf(view, text).font().styleStrategy() & QFont::PreferNoShaping) != 0, c.plain)
                << c.bytes << " " << text;
        }
    }
}

// A long reply in a window that shows its top 300 points, as the transcript would.
class LongReply {
public:
    LongReply()
        : LongReply([] {
              std::string text;
              while (text.size() < replyType::longReplyFrom + 4096) {
                  text +=
                      "## Part\n\nsome words here and *there*, long enough to wrap at this width, and more words after "
                      "them\n\n- item one\n- item two\n\n```\ncode line\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
              }
              return text;
          }()) {}
    explicit LongReply(const std::string& text) {
        window.resize(296, 300);
        view = new ReplyView(text, {}, &window);
        height = view->heightForWidth(296);
        view->setGeometry(0, 0, 296, height);
        window.show();
        QCoreApplication::processEvents();
        window.repaint();
    }
    MarkdownBlocksView& content() const { return *view->content(); }
    std::size_t held() const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < content().pieceCount(); ++i) n += content().pieceText(i)->hasDocument() ? 1 : 0;
        return n;
    }
    // The reply's height once every piece has been laid out at the width.
    int exactHeight() {
        for (std::size_t i = 0; i < content().pieceCount(); ++i) content().piece(i);
        return view->heightForWidth(296);
    }
    void scrollTo(int offset) {
        view->setGeometry(0, -offset, 296, view->heightForWidth(296));
        QCoreApplication::processEvents();
        window.repaint();
    }

    QWidget window;
    ReplyView* view = nullptr;
    int height = 0;
};

TEST_F(ReplyViewTest, ALongReplyKeepsDocumentsForWhatIsInSightAndPlacesBlocksAsTheirLayoutsDo) {
    LongReply reply;
    MarkdownBlocksView& content = reply.content();
    const std::size_t pieces = content.pieceCount();
    ASSERT_GT(pieces, 3 * replyType::keptDocuments);
    // Measured, arranged and painted: only the pieces in sight keep their documents.
    EXPECT_TRUE(content.pieceText(0)->hasDocument());
    EXPECT_FALSE(content.pieceText(pieces - 1)->hasDocument());
    EXPECT_LE(reply.held(), replyType::keptDocuments);
    // Each run's blocks stand where its document, made again, lays them out.
    for (std::size_t i = 0; i < pieces; ++i) {
        const auto& leaf = content.leaves();
        const std::size_t first = [&] {
            for (std::size_t k = 0; k < leaf.size(); ++k) {
                if (leaf[k].piece == i) return k;
            }
            return leaf.size();
        }();
        if (leaf[first].block < 0) continue;
        const QRect at = content.piece(i)->geometry();
        const QTextDocument* doc = content.pieceText(i)->laidOut(at.width());
        std::size_t k = first;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next(), ++k) {
            ASSERT_EQ(content.leafRect(k).top(), at.top() + static_cast<int>(std::lround(b.layout()->position().y())))
                << i;
        }
        ASSERT_EQ(content.leafRect(k - 1).bottom() + 1, at.bottom() + 1) << i;
    }
    EXPECT_LE(reply.held(), replyType::keptDocuments);
    // Read to the end: what comes into sight is painted from documents made again, and the oldest
    // out of sight go.
    const int height = reply.exactHeight();
    for (int offset = 0; offset < height; offset += 250) reply.scrollTo(offset);
    reply.scrollTo(height - 300);
    EXPECT_TRUE(content.pieceText(pieces - 1)->hasDocument());
    EXPECT_FALSE(content.pieceText(0)->hasDocument());
    EXPECT_LE(reply.held(), replyType::keptDocuments);
    EXPECT_EQ(reply.view->heightForWidth(296), height);
}

TEST_F(ReplyViewTest, ALongReplysTextWithASelectionKeepsItsDocument) {
    LongReply reply;
    MarkdownBlocksView& content = reply.content();
    const std::size_t middle = content.pieceCount() / 2;
    TextView* selected = content.pieceText(middle);
    selected->selectAll();
    const QString text = selected->selectedText();
    ASSERT_FALSE(text.isEmpty());
    std::vector<std::size_t> inSight;
    for (std::size_t i = 0; i < content.pieceCount(); ++i) {
        if (content.piece(i)->geometry().top() < 300) inSight.push_back(i);
    }
    ASSERT_FALSE(inSight.empty());
    // Every other piece made again, as reading through the reply would. The pieces in sight,
    // made first, are the oldest, yet they stay.
    for (std::size_t i = 0; i < content.pieceCount(); ++i) {
        if (i != middle) content.pieceText(i)->document();
    }
    for (const std::size_t i : inSight) EXPECT_TRUE(content.pieceText(i)->hasDocument()) << i;
    EXPECT_TRUE(selected->hasDocument());
    EXPECT_EQ(selected->selectedText(), text);
    EXPECT_LE(reply.held(), replyType::keptDocuments + inSight.size() + 1);
    // Once the selection is gone, it may go too.
    selected->releaseDocument();
    EXPECT_TRUE(selected->hasDocument());
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(selected, &out);
    EXPECT_TRUE(selected->releaseDocument());
    EXPECT_FALSE(selected->hasDocument());
    EXPECT_EQ(selected->fullText().isEmpty(), false);
}

// A long paragraph of numbered words, so that every piece of it is found again.
std::string numberedWords(std::size_t bytes) {
    std::string words;
    for (int i = 0; words.size() < bytes; ++i) words += "w" + std::to_string(100000 + i) + " ";
    return words + "end";
}

// A long reply holding one long paragraph, after a line and before more blocks.
std::string withLongParagraph(const std::string& paragraph) {
    std::string text = "Intro.\n\n" + paragraph + "\n\n";
    while (text.size() < replyType::longReplyFrom + 4096) text += "after words\n\n```\ncode\n```\n\n";
    return text;
}

// The leaves that are slices of the reply's paragraph, in order.
std::vector<std::size_t> sliceLeaves(const MarkdownBlocksView& content) {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < content.leaves().size(); ++k) {
        if (content.leaves()[k].isSlice()) out.push_back(k);
    }
    return out;
}

// A long reply holding `paragraph` in slices, and where a drag across them begins: in the first
// slice's last lines, scrolled into sight.
struct SlicedReply {
    explicit SlicedReply(const std::string& paragraph)
        : reply(withLongParagraph(paragraph)), slices(sliceLeaves(reply.content())) {}
    MarkdownBlocksView& content() const { return reply.content(); }
    const Leaf& slice(std::size_t k) const { return content().leaves()[slices[k]]; }
    TextView* view(std::size_t k) const { return content().pieceText(slice(k).piece); }
    QPointF pressInFirst() {
        const QRect first = content().pieceRect(slice(0).piece);
        reply.scrollTo(first.bottom() - 120);
        return QPointF(40, first.height() - 30);
    }
    LongReply reply;
    std::vector<std::size_t> slices;
};

// A long reply's long paragraph without markup is shown in slices, one under another, a view of
// its own each: only those near sight are laid out, and together they read as the paragraph.
TEST_F(ReplyViewTest, ALongReplysLongParagraphIsShownInSlicesLaidOutOnlyNearSight) {
    const std::string words = numberedWords(3 * paragraphSlices::slicedFrom);
    LongReply reply(withLongParagraph(words));
    MarkdownBlocksView& content = reply.content();
    ASSERT_TRUE(content.isLong());
    const std::vector<std::size_t> slices = sliceLeaves(content);
    ASSERT_EQ(slices.size(), paragraphSlices::ends(words, 0).size() + 1);
    const auto& leaves = content.leaves();
    EXPECT_EQ(leaves[slices.front()].from, 0u);
    EXPECT_EQ(leaves[slices.back()].to, std::string::npos);
    for (std::size_t k = 0; k + 1 < slices.size(); ++k) {
        const Leaf& slice = leaves[slices[k]];
        ASSERT_EQ(slices[k + 1], slices[k] + 1);
        EXPECT_EQ(leaves[slices[k + 1]].from, slice.to);
        EXPECT_EQ(leaves[slices[k + 1]].gap, 0) << "goes on on the next line";
        EXPECT_NE(leaves[slices[k + 1]].piece, slice.piece) << "a view each";
    }
    // In sight the first slices, laid out; far below, the last has no view yet.
    EXPECT_TRUE(content.hasView(leaves[slices.front()].piece));
    EXPECT_FALSE(content.hasView(leaves[slices.back()].piece));
    // Together they read as the paragraph, and each goes on right under the one before.
    QString read;
    for (const std::size_t k : slices) read += content.pieceText(leaves[k].piece)->fullText();
    EXPECT_EQ(read, QString::fromStdString(words));
    QCoreApplication::processEvents();
    for (std::size_t k = 0; k + 1 < slices.size(); ++k) {
        EXPECT_EQ(content.pieceRect(leaves[slices[k + 1]].piece).top(),
                  content.pieceRect(leaves[slices[k]].piece).bottom() + 1);
    }
}

namespace mouse {
void send(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}
}  // namespace mouse

// What the copy keys pressed in `view` put on the clipboard.
QString copiedWithKeys(TextView* view) {
    QGuiApplication::clipboard()->setText(QString());
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QCoreApplication::sendEvent(view, &copy);
    return QGuiApplication::clipboard()->text();
}

// A drag from one slice of a paragraph into another selects all that lies between, whole slices
// in the middle included (those without a view take their part when it is made), and copies it
// as the paragraph's text; dragged back, the slices left go unselected, and a press elsewhere
// ends it.
TEST_F(ReplyViewTest, ADragSelectsAcrossTheSlicesOfAParagraph) {
    const std::string words = numberedWords(3 * paragraphSlices::slicedFrom);
    LongReply reply(withLongParagraph(words));
    MarkdownBlocksView& content = reply.content();
    const std::vector<std::size_t> slices = sliceLeaves(content);
    ASSERT_GE(slices.size(), 6u);
    const auto& leaves = content.leaves();
    const Leaf first = leaves[slices[0]], fifth = leaves[slices[4]];
    // Scrolled so that the first slice's end is in sight; the fifth is far below.
    TextView* from = content.pieceText(first.piece);
    const QRect top = content.pieceRect(first.piece);
    reply.scrollTo(content.pieceRect(first.piece).bottom() - 120);
    TextView* to = content.pieceText(fifth.piece);
    const QPointF press(40, top.height() - 30), release(60, 8);
    const QPointF over = from->mapFromGlobal(to->mapToGlobal(release));
    ASSERT_GT(over.y(), from->height());
    // Where the two points are in the paragraph's text.
    const auto offsetIn = [&](TextView* view, const Leaf& leaf, QPointF at) {
        return leaf.from + static_cast<std::size_t>(view->textBetween(0, view->positionAt(at)).size());
    };
    const std::size_t start = offsetIn(from, first, press), end = offsetIn(to, fifth, release);
    mouse::send(from, QEvent::MouseButtonPress, press, Qt::LeftButton);
    mouse::send(from, QEvent::MouseMove, QPointF(50, from->height() + 4), Qt::LeftButton);
    mouse::send(from, QEvent::MouseMove, over, Qt::LeftButton);
    mouse::send(from, QEvent::MouseButtonRelease, over, Qt::NoButton);
    ASSERT_EQ(TextView::selected(), from);
    EXPECT_EQ(from->selectedText(), QString::fromStdString(words.substr(start, end - start)));
    TextView* second = content.pieceText(leaves[slices[1]].piece);
    EXPECT_EQ(second->selectedText(), second->fullText()) << "selected whole";
    ASSERT_FALSE(content.hasView(leaves[slices[3]].piece));
    TextView* fourth = content.pieceText(leaves[slices[3]].piece);
    EXPECT_EQ(fourth->selectedText(), fourth->fullText()) << "made later, selected whole";
    // The keys copy it from the field, as they copy any selection of the transcript.
    EXPECT_EQ(copiedWithKeys(from), QString::fromStdString(words.substr(start, end - start)));
    // Dragged back into the first slice: only its own part is selected.
    const QPointF back(90, top.height() - 30);
    mouse::send(from, QEvent::MouseButtonPress, press, Qt::LeftButton);
    mouse::send(from, QEvent::MouseMove, over, Qt::LeftButton);
    mouse::send(from, QEvent::MouseMove, back, Qt::LeftButton);
    mouse::send(from, QEvent::MouseButtonRelease, back, Qt::NoButton);
    const std::size_t backAt = offsetIn(from, first, back);
    EXPECT_EQ(from->selectedText(), QString::fromStdString(words.substr(start, backAt - start)));
    for (TextView* slice : {second, fourth, to}) EXPECT_TRUE(slice->selectedText().isEmpty());
    // Upwards from the fifth slice into the first, then a press in another text: gone.
    mouse::send(to, QEvent::MouseButtonPress, release, Qt::LeftButton);
    const QPointF up = to->mapFromGlobal(from->mapToGlobal(press));
    mouse::send(to, QEvent::MouseMove, up, Qt::LeftButton);
    mouse::send(to, QEvent::MouseButtonRelease, up, Qt::NoButton);
    EXPECT_EQ(to->selectedText(), QString::fromStdString(words.substr(start, end - start)));
    TextView* other = content.pieceText(0);
    ASSERT_NE(other, from);
    other->selectAll();
    EXPECT_EQ(TextView::selected(), other);
    for (TextView* slice : {from, second, fourth, to}) EXPECT_TRUE(slice->selectedText().isEmpty());
}

// A selection across slices stays whole while the reply is read far away from it, even where it
// begins at the very end of a slice, which holds none of it.
TEST_F(ReplyViewTest, ASelectionAcrossSlicesStaysWhileFarOutOfSight) {
    const std::string words = numberedWords(3 * paragraphSlices::slicedFrom);
    LongReply reply(withLongParagraph(words));
    MarkdownBlocksView& content = reply.content();
    const std::vector<std::size_t> slices = sliceLeaves(content);
    const auto& leaves = content.leaves();
    const Leaf first = leaves[slices[0]], second = leaves[slices[1]];
    TextView* from = content.pieceText(first.piece);
    TextView* to = content.pieceText(second.piece);
    const QPointF atEnd(from->width() - 1, from->height() - 1), release(60, 8);
    ASSERT_EQ(from->positionAt(atEnd), from->endPosition());
    const QPointF over = from->mapFromGlobal(to->mapToGlobal(release));
    mouse::send(from, QEvent::MouseButtonPress, atEnd, Qt::LeftButton);
    mouse::send(from, QEvent::MouseMove, over, Qt::LeftButton);
    mouse::send(from, QEvent::MouseButtonRelease, over, Qt::NoButton);
    const QString expected = to->textBetween(0, to->positionAt(release));
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_EQ(TextView::selected(), from);
    ASSERT_EQ(from->selectedText(), expected);
    const int height = reply.exactHeight();
    for (int offset = 0; offset < height; offset += 250) reply.scrollTo(offset);
    ASSERT_TRUE(TextView::selected());
    EXPECT_EQ(TextView::selected()->selectedText(), expected);
}

// Where a point of a slice's view is in the paragraph's text, in UTF-16 units.
qsizetype placeIn(const std::string& paragraph, TextView* view, const Leaf& leaf, QPointF at) {
    return QString::fromStdString(paragraph.substr(0, leaf.from)).size() +
           view->textBetween(0, view->positionAt(at)).size();
}

// A drag from `press` in one view of a paragraph's slices to `release` in another.
void dragAcross(TextView* from, QPointF press, TextView* to, QPointF release) {
    const QPointF over = from->mapFromGlobal(to->mapToGlobal(release));
    mouse::send(from, QEvent::MouseButtonPress, press, Qt::LeftButton);
    mouse::send(from, QEvent::MouseMove, over, Qt::LeftButton);
    mouse::send(from, QEvent::MouseButtonRelease, over, Qt::NoButton);
}

// A paragraph of three-byte characters (Chinese) with no space and no ASCII near any cut: every
// slice ends where a character begins, so no seam shows a replacement character, the slices read
// as the paragraph, and a selection across the seams copies the paragraph's text.
TEST_F(ReplyViewTest, SlicesOfThreeByteCharactersReadAndCopyAsTheParagraph) {
    std::string han;
    while (han.size() < 3 * paragraphSlices::slicedFrom)
        han += "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6";  // 中文字符
    SlicedReply sliced(han);
    ASSERT_GE(sliced.slices.size(), 6u);
    QString read;
    for (std::size_t k = 0; k < sliced.slices.size(); ++k) {
        const QString text = sliced.view(k)->fullText();
        EXPECT_FALSE(text.contains(QChar::ReplacementCharacter)) << "slice " << k;
        read += text;
    }
    const QString whole = QString::fromStdString(han);
    EXPECT_EQ(read, whole);
    // From the first slice's last lines over two seams into the fourth slice.
    TextView* from = sliced.view(0);
    const QPointF press = sliced.pressInFirst(), release(60, 8);
    TextView* to = sliced.view(3);
    const qsizetype start = placeIn(han, from, sliced.slice(0), press),
                    end = placeIn(han, to, sliced.slice(3), release);
    ASSERT_LT(start, QString::fromStdString(han.substr(0, sliced.slice(1).from)).size());
    dragAcross(from, press, to, release);
    ASSERT_EQ(TextView::selected(), from);
    EXPECT_EQ(from->selectedText(), whole.mid(start, end - start));
    EXPECT_EQ(copiedWithKeys(from), whole.mid(start, end - start));
}

// A selection across slices ends whole when the focus goes to another widget: no slice shows any
// of it and nothing is selected. A pop-up taking the focus (a menu) leaves it as it is.
TEST_F(ReplyViewTest, FocusLeavingForAnotherWidgetEndsASelectionAcrossSlicesWhole) {
    SlicedReply sliced(numberedWords(3 * paragraphSlices::slicedFrom));
    ASSERT_GE(sliced.slices.size(), 3u);
    TextView* from = sliced.view(0);
    const QPointF press = sliced.pressInFirst();
    TextView* middle = sliced.view(1);
    TextView* to = sliced.view(2);
    dragAcross(from, press, to, QPointF(60, 8));
    ASSERT_EQ(TextView::selected(), from);
    const QString selected = from->selectedText();
    ASSERT_GT(selected.size(), middle->fullText().size());
    const auto highlighted = [&] {
        std::vector<bool> out;
        for (std::size_t k = 0; k < sliced.slices.size(); ++k) {
            if (sliced.content().hasView(sliced.slice(k).piece))
                out.push_back(!sliced.view(k)->selectedText().isEmpty());
        }
        return out;
    };
    ASSERT_EQ(highlighted()[1], true);

    QFocusEvent toPopup(QEvent::FocusOut, Qt::PopupFocusReason);
    QCoreApplication::sendEvent(from, &toPopup);
    EXPECT_EQ(TextView::selected(), from);
    EXPECT_EQ(from->selectedText(), selected);
    EXPECT_EQ(middle->selectedText(), middle->fullText());
    EXPECT_FALSE(to->selectedText().isEmpty());

    QFocusEvent toOther(QEvent::FocusOut, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(from, &toOther);
    EXPECT_EQ(TextView::selected(), nullptr);
    for (const bool shown : highlighted()) EXPECT_FALSE(shown);
    for (TextView* slice : {from, middle, to}) EXPECT_TRUE(slice->selectedText().isEmpty());
}

// A long reply's view that holds the selection stays when it goes far out of sight, so the
// selection is still there to copy; the others far out of sight go.
TEST_F(ReplyViewTest, ALongReplysViewWithTheSelectionStaysOutOfSight) {
    LongReply reply;
    MarkdownBlocksView& content = reply.content();
    TextView* selected = content.pieceText(0);
    selected->selectAll();
    const QString text = selected->selectedText();
    ASSERT_FALSE(text.isEmpty());
    const int height = reply.exactHeight();
    for (int offset = 0; offset < height; offset += 250) reply.scrollTo(offset);
    ASSERT_TRUE(content.hasView(0));
    EXPECT_EQ(content.pieceText(0), selected);
    EXPECT_EQ(TextView::selected(), selected);
    EXPECT_EQ(selected->selectedText(), text);
    EXPECT_FALSE(content.hasView(1));
}

// A long reply's code block and table, scrolled sideways, are where they were scrolled when
// their views, let go far out of sight, are made again.
TEST_F(ReplyViewTest, ALongReplysCodeAndTableKeepTheirSidewaysScrollAcrossTheirViewsGoing) {
    std::string text = "```\n" + std::string(400, 'x') + "\n```\n\n| a | b |\n|---|---|\n| " + std::string(300, 'y') +
                       " | 2 |\n\n";
    while (text.size() < replyType::longReplyFrom + 4096) {
        text += "some words here and *there*, long enough to wrap at this width\n\n```\ncode line\n```\n\n";
    }
    QWidget window;
    window.resize(296, 300);
    auto* view = new ReplyView(text, {}, &window);
    const auto scrollTo = [&](int offset) {
        view->setGeometry(0, -offset, 296, view->heightForWidth(296));
        QCoreApplication::processEvents();
    };
    scrollTo(0);
    window.show();
    QCoreApplication::processEvents();
    MarkdownBlocksView& content = *view->content();
    const auto code = [&] { return qobject_cast<CodeBlockView*>(content.piece(0)); };
    const auto table = [&] { return qobject_cast<TableBlockView*>(content.piece(1)); };
    ASSERT_TRUE(code() && table());
    code()->scroller()->scrollTo(40);
    table()->scroller()->scrollTo(30);
    ASSERT_EQ(code()->scroller()->offset(), 40);
    ASSERT_EQ(table()->scroller()->offset(), 30);
    for (int offset = 0; offset < view->heightForWidth(296); offset += 250) scrollTo(offset);
    ASSERT_FALSE(content.hasView(0));
    ASSERT_FALSE(content.hasView(1));
    scrollTo(0);
    ASSERT_TRUE(content.hasView(0) && content.hasView(1));
    EXPECT_EQ(code()->scroller()->offset(), 40);
    EXPECT_EQ(table()->scroller()->offset(), 30);
}

// ---- a streamed reply ----

// Every kind of block, in the orders that decide where blocks end: a paragraph that a table or
// a rule cuts, lists that go on after blank lines, a quote, fences closed and open, headings.
std::string streamedSample(std::size_t bytes) {
    const std::string part =
        "## Part\n\nintro *text* with `code`\n| a | b |\n|---|:-:|\n| 1 | 2 |\n\nafter\n---\n"
        "- one\n\n  still **one**\n- two\nlazy\n\n1. first\n2. second\n\n> quoted\n> more\n\n"
        "```py\nprint(1)\n\n```\nplain words that wrap over more than one line in the reply's width\n\n";
    std::string text;
    while (text.size() < bytes) text += part;
    return text + "~~~\nstill open";
}

struct Picture {
    std::vector<std::tuple<int, int, int, std::size_t, int, std::size_t, std::size_t>> leaves;
    std::vector<std::tuple<QString, std::size_t, int, int>> markers;
    std::vector<std::tuple<int, std::size_t, std::size_t>> bars;
    std::vector<QString> texts;
    std::vector<QRect> places;
    QImage image;
};

// Where everything is, and for a short reply the picture.
Picture pictureOf(ReplyView& view, int width) {
    Picture p;
    if (view.text().size() < replyType::longReplyFrom) p.image = testing::render(view, width);
    const MarkdownBlocksView* content = view.content();
    // A long reply's pieces out of sight have estimated heights until their views are made: all
    // are, so that every place is exact.
    for (std::size_t i = 0; i < content->pieceCount(); ++i) content->piece(i);
    QCoreApplication::processEvents();
    for (std::size_t i = 0; i < content->leaves().size(); ++i) p.places.push_back(content->leafRect(i));
    for (const auto& l : content->leaves()) {
        p.leaves.emplace_back(static_cast<int>(l.kind), l.x, l.gap, l.piece, l.block, l.from, l.to);
    }
    for (const auto& m : content->markers()) p.markers.emplace_back(m.text, m.leaf, m.x, m.width);
    for (const auto& b : content->bars()) p.bars.emplace_back(b.x, b.first, b.last);
    for (std::size_t i = 0; i < content->pieceCount(); ++i) p.texts.push_back(content->pieceText(i)->fullText());
    return p;
}

// A reply that grows as the transcript shows it: in a window of a few lines, with its frames on
// the test's scheduler.
struct Streamed {
    Streamed() {
        window.resize(296, 260);
        window.show();
        layOut();
    }
    void layOut() {
        view.setGeometry(0, 0, 296, view.heightForWidth(296));
        QCoreApplication::processEvents();
    }
    // Frames until all that came is shown.
    void showAll() {
        while (view.isGrowing()) {
            scheduler.advance(replyType::growthFrame);
            layOut();
        }
    }
    testing::ManualScheduler scheduler;
    QWidget window;
    ReplyView view{"", ReplyActions{{}, {}, &scheduler}, &window};
};

TEST_F(ReplyViewTest, AFrameShowsAStepOfWhatCameAndALongReplysStepIsTheLongerOne) {
    // A reply shown short, and one shown long, given much more at once: each frame shows a step
    // of it, to a line's end, until all of it is shown; the long reply's step is the longer.
    const struct {
        std::size_t shownFirst;
        std::size_t step;
    } cases[] = {{600, replyType::growthStep}, {replyType::longReplyFrom + 600, replyType::longGrowthStep}};
    for (const auto& [shownFirst, step] : cases) {
        SCOPED_TRACE(step);
        Streamed grown;
        const std::string text = streamedSample(shownFirst + 3 * step);
        const std::size_t first = text.rfind('\n', shownFirst) + 1;
        grown.view.setText(text.substr(0, first));
        while (grown.view.isGrowing()) grown.scheduler.advance(replyType::growthFrame);
        ASSERT_EQ(grown.view.shownSize(), first);
        ASSERT_EQ(grown.view.content()->isLong(), first >= replyType::longReplyFrom);
        grown.view.setText(text);
        std::size_t frames = 0;
        for (std::size_t was = first; grown.view.isGrowing(); was = grown.view.shownSize(), ++frames) {
            grown.scheduler.advance(replyType::growthFrame);
            const std::size_t shown = grown.view.shownSize();
            // A step, or what the frame reads again when that is more: here a few blocks.
            EXPECT_LE(shown - was, step + step / 16);
            if (shown < text.size()) {
                EXPECT_GT(shown - was, step / 2);
                EXPECT_EQ(text[shown - 1], '\n') << shown;
            }
            grown.layOut();
        }
        EXPECT_GE(frames, 3u);
        EXPECT_LE(frames, 4u);
        EXPECT_EQ(grown.view.shownSize(), text.size());
    }
}

// A short reply given enough at once to be long is built as a long one in its first frame; what
// goes on with a long paragraph in slices comes in one frame, up to the end of its line.
TEST_F(ReplyViewTest, AReplyLongWithWhatCameIsBuiltLongAtOnceAndItsParagraphInSlicesGrowsAtOnce) {
    Streamed grown;
    const std::string word = [] {
        std::string w;
        while (w.size() < 2 * replyType::longGrowthStep + 6 * paragraphSlices::slicedFrom) w += "abcdefghij";
        return w;
    }();
    grown.view.setText("Here:\n\n" + word.substr(0, 100));
    while (grown.view.isGrowing()) grown.scheduler.advance(replyType::growthFrame);
    ASSERT_FALSE(grown.view.content()->isLong());
    const std::string text = "Here:\n\n" + word + "\n\nafter it\n\n" + streamedSample(replyType::longGrowthStep);
    grown.view.setText(text.substr(0, text.size() - 1000));
    grown.scheduler.advance(replyType::growthFrame);
    ASSERT_TRUE(grown.view.content()->isLong());
    ASSERT_TRUE(grown.view.content()->slicesAtItsEnd());
    EXPECT_EQ(grown.view.shownSize(), 107 + replyType::longGrowthStep);
    // The rest of the paragraph and its line break; what follows it in the frames after.
    grown.layOut();
    grown.scheduler.advance(replyType::growthFrame);
    EXPECT_EQ(grown.view.shownSize(), text.find("\n\nafter it") + 1);
    grown.view.setText(text);
    while (grown.view.isGrowing()) grown.scheduler.advance(replyType::growthFrame);
    EXPECT_EQ(grown.view.shownSize(), text.size());
}

TEST_F(ReplyViewTest, AStreamedReplyGrowsOncePerFrameKeepsTheViewsOfSettledBlocksAndEndsAsTheWholeReply) {
    // Short replies and one that becomes long on the way, in deltas of a few bytes to a line.
    const struct {
        std::size_t bytes;
        std::vector<std::size_t> deltas;
    } cases[] = {{600, {1, 5, 13, 90}},
                 {replyType::longReplyFrom + 3 * replyType::growthStep, {7, 900, 5000, 5 * replyType::growthStep / 2}}};
    for (const auto& [bytes, deltas] : cases) {
        SCOPED_TRACE(bytes);
        const std::string text = streamedSample(bytes);
        Streamed grown;
        testing::ManualScheduler& scheduler = grown.scheduler;
        QWidget& window = grown.window;
        ReplyView& view = grown.view;
        const auto layOutInWindow = [&] { grown.layOut(); };
        std::size_t at = 0, step = 0;
        std::vector<std::pair<const QWidget*, QString>> settled;  // the views of settled blocks, with their text
        while (at < text.size()) {
            // A frame's deltas: nothing is parsed until the frame comes, then once; what is more
            // than a step is shown in the frames after.
            const std::uint64_t parses = ReplyView::parseCount();
            const std::size_t before = view.blocks().size(), was = at;
            for (int k = 0; k < 3 && at < text.size(); ++k) {
                at = std::min(text.size(), at + deltas[step++ % deltas.size()]);
                view.setText(text.substr(0, at));
            }
            ASSERT_EQ(ReplyView::parseCount(), parses);
            ASSERT_EQ(view.blocks().size(), before);
            ASSERT_TRUE(view.isGrowing());
            const MarkdownBlocksView* content = view.content();
            const bool wasLong = content->isLong();  // the view built anew may take the old one's place
            scheduler.advance(replyType::growthFrame);
            ASSERT_EQ(ReplyView::parseCount(), parses + 1);
            std::size_t frames = 1;
            for (; view.isGrowing(); ++frames) {
                layOutInWindow();
                scheduler.advance(replyType::growthFrame);
                ASSERT_EQ(ReplyView::parseCount(), parses + frames + 1);
            }
            EXPECT_GE(frames, (at - was) / replyType::longGrowthStep);
            layOutInWindow();
            // Once shown, the blocks are those of the text so far, read whole.
            ASSERT_EQ(std::vector<MarkdownBlock>(view.blocks().begin(), view.blocks().end()),
                      MarkdownBlock::parse(text.substr(0, at)))
                << "at " << at;
            // Built anew once, when the reply becomes long.
            if (view.content() != content || view.content()->isLong() != wasLong) {
                EXPECT_TRUE(view.content()->isLong());
                content = view.content();
                settled.clear();
            }
            // A code block or table is the same view from then on, as is a run of text, which
            // only grows; only the last blocks' views are made anew.
            // (A long reply has views only near sight: a view in sight stays.)
            const auto nearSight = [&](std::size_t i) {
                return !content->isLong() || content->pieceRect(i).intersects(QRect(0, 0, 296, window.height()));
            };
            for (std::size_t i = 0; i < settled.size(); ++i) {
                if (settled[i].first) {
                    ASSERT_TRUE(content->hasView(i)) << "at " << at;
                    ASSERT_EQ(content->piece(i), settled[i].first) << "at " << at;
                }
                ASSERT_TRUE(content->pieceText(i)->fullText().startsWith(settled[i].second)) << "at " << at;
            }
            settled.clear();
            for (std::size_t i = 0; i + 3 < content->pieceCount(); ++i) {
                settled.emplace_back(nearSight(i) ? content->piece(i) : nullptr, QString());
            }
            for (std::size_t i = 0; i < settled.size(); ++i) settled[i].second = content->pieceText(i)->fullText();
        }
        ASSERT_EQ(view.text(), text);
        // Shown as the streamed one is, so that both are placed.
        ReplyView whole(text, {}, &window);
        whole.setGeometry(0, 0, 296, whole.heightForWidth(296));
        whole.show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(view.isVisible());
        EXPECT_EQ(std::vector<MarkdownBlock>(view.blocks().begin(), view.blocks().end()),
                  std::vector<MarkdownBlock>(whole.blocks().begin(), whole.blocks().end()));
        const Picture streamed = pictureOf(view, 296), given = pictureOf(whole, 296);
        ASSERT_GT(given.places.back().top(), 0);  // placed, not merely made
        EXPECT_EQ(streamed.leaves, given.leaves);
        EXPECT_EQ(streamed.markers, given.markers);
        EXPECT_EQ(streamed.bars, given.bars);
        EXPECT_EQ(streamed.texts, given.texts);
        EXPECT_EQ(streamed.places, given.places);
        EXPECT_EQ(streamed.image.size(), given.image.size());
        EXPECT_TRUE(streamed.image == given.image);
    }
}

// A paragraph without markup that grows at its end is laid out in pieces of whole lines, and
// only its last piece again each frame; it still shows, reads and selects as the same reply
// given whole, and at another width its pieces are one block again.
TEST_F(ReplyViewTest, AStreamedLongParagraphGrowsInPiecesThatShowAndReadAsTheWholeReply) {
    const std::string word = [] {
        std::string w;
        while (w.size() < 20000) w += "abcdefghij0123456789";
        return w;
    }();
    const std::string words = [] {
        std::string w;
        while (w.size() < 20000) w += "the build passes now with every test ";
        return w + "end";
    }();
    std::string accented;  // not read as plain letters: shown again whole each frame, and compared
    while (accented.size() < 12000) accented += "t\xc3\xa9";
    const std::string cases[] = {
        word,
        "Here:\n\n" + word + "\n\nand after it",
        "- " + word,
        words,
        accented,
        "Here:\n\n" + word + " and then **bold** at last",
        words.substr(0, 799) + " " + word,  // a word that becomes long in the second frame
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 12));
        Streamed grown;
        testing::ManualScheduler& scheduler = grown.scheduler;
        QWidget& window = grown.window;
        ReplyView& view = grown.view;
        const auto layOutInWindow = [&] { grown.layOut(); };
        int pieced = 0;                   // the most blocks a text view held over its leaves
        const TextView* first = nullptr;  // the run of text the reply begins with: it stays
        for (std::size_t at = 0; at < text.size();) {
            at = std::min(text.size(), at + 900);
            view.setText(text.substr(0, at));
            for (scheduler.advance(replyType::growthFrame); view.isGrowing();
                 scheduler.advance(replyType::growthFrame)) {
                layOutInWindow();
            }
            layOutInWindow();
            const MarkdownBlocksView* content = view.content();
            if (!first) first = content->pieceText(0);
            ASSERT_EQ(content->pieceText(0), first) << at;
            for (std::size_t i = 0; i < content->pieceCount(); ++i) {
                std::size_t leaves = 0;
                for (const auto& leaf : content->leaves()) leaves += leaf.piece == i && leaf.block >= 0;
                if (leaves > 0)
                    pieced = std::max(pieced,
                                      content->pieceText(i)->document()->blockCount() - static_cast<int>(leaves));
            }
        }
        if (text.find("**") == std::string::npos) {
            EXPECT_GT(pieced, 1);
        }
        ReplyView whole(text, {}, &window);
        whole.show();
        for (const int width : {296, 250}) {
            SCOPED_TRACE(width);
            whole.setGeometry(0, 0, width, whole.heightForWidth(width));
            view.setGeometry(0, 0, width, view.heightForWidth(width));
            QCoreApplication::processEvents();
            const Picture streamed = pictureOf(view, width), given = pictureOf(whole, width);
            EXPECT_EQ(streamed.leaves, given.leaves);
            EXPECT_EQ(streamed.texts, given.texts);
            EXPECT_EQ(streamed.places, given.places);
            EXPECT_EQ(streamed.image.size(), given.image.size());
            EXPECT_TRUE(streamed.image == given.image);
        }
        const auto selected = [](ReplyView& reply) {
            reply.content()->pieceText(0)->selectAll();
            return reply.content()->pieceText(0)->selectedText();
        };
        EXPECT_EQ(selected(view), selected(whole));
        // At the other width, the pieces are one block again.
        EXPECT_EQ(view.content()->pieceText(0)->document()->blockCount(),
                  whole.content()->pieceText(0)->document()->blockCount());
    }
}

// The streamed reply, all that came shown, is as its text given whole: block for block, and piece
// for piece with the same texts and places.
void expectAsGivenWhole(Streamed& grown) {
    ReplyView whole(std::string(grown.view.text()), {}, &grown.window);
    whole.setGeometry(0, 0, 296, whole.heightForWidth(296));
    whole.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(std::vector<MarkdownBlock>(grown.view.blocks().begin(), grown.view.blocks().end()),
              std::vector<MarkdownBlock>(whole.blocks().begin(), whole.blocks().end()));
    const Picture streamed = pictureOf(grown.view, 296), given = pictureOf(whole, 296);
    EXPECT_EQ(streamed.leaves, given.leaves);
    EXPECT_EQ(streamed.texts, given.texts);
    EXPECT_EQ(streamed.places, given.places);
}

// A long word streamed into a long reply grows by slices: the slices shown stay as they are (the
// paragraph is not flattened again), and it ends as the reply given whole, slice for slice.
TEST_F(ReplyViewTest, AStreamedLongParagraphInALongReplyGrowsBySlicesAndEndsAsTheWholeReply) {
    const std::string word = [] {
        std::string w;
        while (w.size() < replyType::longReplyFrom + 3 * paragraphSlices::slicedFrom) w += "abcdefghij0123456789";
        return w;
    }();
    const std::string cases[] = {
        "Here:\n\n" + word,
        numberedWords(replyType::longReplyFrom + paragraphSlices::slicedFrom) + " and\n\nafter it *there*",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 12));
        Streamed grown;
        const TextView* firstSlice = nullptr;  // once made, it stays
        for (std::size_t at = 0; at < text.size();) {
            at = std::min(text.size(), at + (at < 20000 ? 900 : 7000));
            grown.view.setText(text.substr(0, at));
            grown.showAll();
            const MarkdownBlocksView* content = grown.view.content();
            const std::vector<std::size_t> slices = sliceLeaves(*content);
            if (slices.empty()) continue;
            const std::size_t piece = content->leaves()[slices.front()].piece;
            ASSERT_TRUE(content->hasView(piece)) << "in sight, at " << at;
            if (!firstSlice) firstSlice = content->pieceText(piece);
            ASSERT_EQ(content->pieceText(piece), firstSlice) << "at " << at;
        }
        ASSERT_TRUE(firstSlice);
        expectAsGivenWhole(grown);
    }
}

// A paragraph streamed in steps that end after a space, as a word and the space after it often
// come in one delta: the space the shown paragraph leaves out goes in front of what comes next,
// and the paragraph is lengthened rather than read again (a long one keeps its slices' views). Markup that
// arrives late (a "*" or a backtick, an emphasis opened early and closed late) is read as
// markup; at every step the blocks are those of the text so far read whole, and at the end the
// reply is the one given whole.
TEST_F(ReplyViewTest, AParagraphGrownInStepsThatEndAfterSpacesIsLengthenedAndReadsAsTheWholeReply) {
    const std::string words = numberedWords(replyType::longReplyFrom + 2 * paragraphSlices::slicedFrom);
    const struct {
        std::string text;
        bool keepsSlices;  // a long reply's paragraph without markup: its first slice's view stays
    } cases[] = {
        {"Here:\n\n" + words, true},
        {"Here:\n\n" + words + " then *late* and `code` at its end", false},
        {"Here:\n\n" + numberedWords(900) + " *opened early " + numberedWords(2000) + " closed late* after", false},
        {"Here:\n\n" + numberedWords(3000) + " a `span` and **bold** \tthen more words", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(c.text.size() - 20));
        Streamed grown;
        const TextView* firstSlice = nullptr;
        std::size_t step = 0;
        for (std::size_t at = 0; at < c.text.size(); ++step) {
            // Steps of a few hundred bytes to a few thousand, each up to just after a space.
            std::size_t next = std::min(c.text.size(), at + (step % 3 == 0 ? 300 : 3000) + step % 7);
            const std::size_t space = c.text.find_first_of(" \t", next);
            next = space == std::string::npos ? c.text.size() : space + 1;
            grown.view.setText(c.text.substr(0, next));
            const std::uint64_t parses = ReplyView::parseCount();
            grown.showAll();
            ASSERT_EQ(std::vector<MarkdownBlock>(grown.view.blocks().begin(), grown.view.blocks().end()),
                      MarkdownBlock::parse(c.text.substr(0, next)))
                << "at " << next;
            const MarkdownBlocksView* content = grown.view.content();
            const std::vector<std::size_t> slices = sliceLeaves(*content);
            if (c.keepsSlices && !slices.empty()) {
                // One frame, which lengthens the paragraph: its first slice is the same view.
                EXPECT_EQ(ReplyView::parseCount(), parses + 1);
                const std::size_t piece = content->leaves()[slices.front()].piece;
                ASSERT_TRUE(content->hasView(piece)) << "in sight, at " << next;
                if (!firstSlice) firstSlice = content->pieceText(piece);
                ASSERT_EQ(content->pieceText(piece), firstSlice) << "at " << next;
            }
            at = next;
        }
        EXPECT_EQ(c.keepsSlices, firstSlice != nullptr);
        expectAsGivenWhole(grown);
    }
}

// A paragraph in slices whose rest comes in one frame with the blocks after it, in the lines
// that end it and in lines of its own: the slices it had stay as they are (the views of those in
// sight, at the reply's end, too), the rest are added, and the reply ends as the one given whole.
TEST_F(ReplyViewTest, AParagraphInSlicesEndedInAFrameWithTheBlocksAfterItKeepsItsSlices) {
    const std::string paragraph = numberedWords(replyType::longReplyFrom + 4 * paragraphSlices::length);
    const std::string cases[] = {
        "Here:\n\n" + paragraph + "\n\n## After\n\nmore *words* and `code`\n\n- a list\n",
        "Here:\n\n" + paragraph + "\n```\ncode\n```\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(text.size() - 12));
        Streamed grown;
        grown.view.setText(text.substr(0, replyType::longReplyFrom));
        grown.showAll();
        // Its end at the window's bottom, as a transcript that follows it shows it.
        grown.view.move(0, grown.window.height() - grown.view.height());
        QCoreApplication::processEvents();
        const MarkdownBlocksView& content = *grown.view.content();
        ASSERT_TRUE(content.slicesAtItsEnd());
        ASSERT_TRUE(content.hasView(content.pieceCount() - 1));
        std::vector<std::pair<std::size_t, QPointer<QWidget>>> shown;  // the slices with views, in sight
        for (std::size_t i = 1; i < content.pieceCount(); ++i) {
            if (content.hasView(i)) shown.emplace_back(i, content.piece(i));
        }
        ASSERT_FALSE(shown.empty());
        const std::size_t leaves = content.leaves().size();
        grown.view.setText(text);
        while (grown.view.isGrowing()) {
            grown.scheduler.advance(replyType::growthFrame);
            grown.view.resize(296, grown.view.heightForWidth(296));
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(grown.view.shownSize(), text.size());
        ASSERT_GT(content.leaves().size(), leaves + 2);
        for (const auto& [i, view] : shown) {
            ASSERT_TRUE(view) << "slice " << i;
            EXPECT_EQ(content.piece(i), view.data());
        }
        expectAsGivenWhole(grown);
    }
}

// What the layout of a reply's text shaped is kept for its paint, which would shape it all again:
// every block of its runs' documents keeps it, whether a run's document was made whole or grew
// in frames (its last paragraph lengthened in place, more blocks after it, more slices).
TEST_F(ReplyViewTest, TheBlocksOfAReplysTextKeepWhatTheirLayoutShapedForTheirPaint) {
    const std::string cases[] = {
        streamedSample(3000) + "\n\nand a paragraph that goes on and on, plain words after plain words",
        numberedWords(replyType::longReplyFrom + paragraphSlices::slicedFrom) + "\n\n" + streamedSample(3000),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.size());
        Streamed grown;
        for (std::size_t at = 0; at < text.size();) {
            at = std::min(text.size(), at + (text.size() < replyType::longReplyFrom ? 97 : 5000));
            grown.view.setText(text.substr(0, at));
            grown.showAll();
            // Its end in sight, as a transcript that follows it shows it.
            grown.view.move(0, grown.window.height() - grown.view.height());
            QCoreApplication::processEvents();
            const MarkdownBlocksView& content = *grown.view.content();
            std::size_t runs = 0;
            for (const MarkdownBlocksView::Leaf& leaf : content.leaves()) {
                // The first block of a run with its document.
                if (leaf.block != 0 || !content.hasView(leaf.piece) || !content.pieceText(leaf.piece)->hasDocument())
                    continue;
                ++runs;
                const QTextDocument* doc = content.pieceText(leaf.piece)->document();
                for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
                    ASSERT_TRUE(b.layout()->cacheEnabled())
                        << "at " << at << ", piece " << leaf.piece << ": " << b.text().left(40).toStdString();
                }
            }
            ASSERT_GT(runs, 0u) << "at " << at;
        }
    }
}

// A reply streamed into the open panel through its model: each update that only lengthens it
// hands what came to the reply's view at once (the same view, its text the reply so far), and
// once its frames have shown it all it is the reply given whole, block for block and place for
// place. A tool call after it comes as a line of its own, the reply's view kept.
TEST_F(ReplyViewTest, AReplyStreamedIntoThePanelGrowsInItsViewAndEndsAsTheWholeReply) {
    const std::string text = "Here:\n\n" + numberedWords(replyType::longReplyFrom + paragraphSlices::slicedFrom) +
                             "\n\n## Then\n\n- a *list*\n- of `two`\n\n" + numberedWords(3000) + " *end*";
    ChatModel model;
    ChatSession session = chattest::running(100);
    model.update(&session);
    auto* view = new ChatView(model);
    ChatPanel panel(view);
    panel.present(Rect{{0, 0}, {320, 560}}, BarEdge::right);
    QCoreApplication::processEvents();
    const auto lastReply = [&] {
        MessageColumn* lines = view->lines();
        return lines->count() == 0 ? nullptr : lines->line(lines->count() - 1)->viewAs<ReplyView>();
    };
    ReplyView* reply = nullptr;
    for (std::size_t at = 0, step = 0; at < text.size(); ++step) {
        const std::size_t next = std::min(text.size(), at + (step % 2 == 0 ? 700 : 9000) + step % 5);
        session.apply(chattest::delta(text.substr(at, next - at)), Date(101));
        model.update(&session);
        ReplyView* shown = lastReply();
        ASSERT_TRUE(shown) << "at " << next;
        if (!reply) reply = shown;
        ASSERT_EQ(shown, reply) << "at " << next;
        ASSERT_EQ(shown->text(), text.substr(0, next));
        if (step % 3 == 0) QCoreApplication::processEvents();  // a frame now and then
        at = next;
    }
    QElapsedTimer limit;
    limit.start();
    while (reply->isGrowing() && limit.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_FALSE(reply->isGrowing());
    QCoreApplication::processEvents();
    EXPECT_EQ(reply->shownSize(), text.size());
    ReplyView whole(text, {}, &panel);
    whole.setGeometry(0, 0, reply->width(), whole.heightForWidth(reply->width()));
    whole.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(std::vector<MarkdownBlock>(reply->blocks().begin(), reply->blocks().end()),
              std::vector<MarkdownBlock>(whole.blocks().begin(), whole.blocks().end()));
    const Picture streamed = pictureOf(*reply, reply->width()), given = pictureOf(whole, reply->width());
    EXPECT_EQ(streamed.leaves, given.leaves);
    EXPECT_EQ(streamed.texts, given.texts);
    EXPECT_EQ(streamed.places, given.places);

    const std::size_t count = view->lines()->count();
    session.apply(chattest::assistant(std::nullopt, {{"t1", "Bash", "ls"}}), Date(102));
    model.update(&session);
    ASSERT_EQ(view->lines()->count(), count + 1);
    EXPECT_EQ(view->lines()->line(count - 1)->viewAs<ReplyView>(), reply);
    EXPECT_EQ(reply->text(), text);
}

// A selection from one slice into the last, which grows, goes when it grows: what it held there
// moves as the slice's text is laid out again.
TEST_F(ReplyViewTest, ASelectionAcrossSlicesIntoTheGrowingOneGoesWhenItGrows) {
    const std::string word = [] {
        std::string w;
        while (w.size() < 2 * replyType::longGrowthStep) w += "abcdefghij";
        return w;
    }();
    Streamed grown;
    const std::string text = "Here:\n\n" + word;
    grown.view.setText(text.substr(0, text.size() - 100));
    grown.showAll();
    MarkdownBlocksView& content = *grown.view.content();
    const std::vector<std::size_t> slices = sliceLeaves(content);
    ASSERT_GE(slices.size(), 2u);
    TextView* from = content.pieceText(content.leaves()[slices[slices.size() - 2]].piece);
    TextView* last = content.pieceText(content.leaves()[slices.back()].piece);
    const QPointF over = from->mapFromGlobal(last->mapToGlobal(QPointF(30, 8)));
    mouse::send(from, QEvent::MouseButtonPress, QPointF(30, 8), Qt::LeftButton);
    mouse::send(from, QEvent::MouseMove, over, Qt::LeftButton);
    mouse::send(from, QEvent::MouseButtonRelease, over, Qt::NoButton);
    ASSERT_FALSE(last->selectedText().isEmpty());
    grown.view.setText(text);
    grown.scheduler.advance(replyType::growthFrame);
    ASSERT_EQ(grown.view.shownSize(), text.size());
    EXPECT_EQ(TextView::selected(), nullptr);
    EXPECT_TRUE(last->selectedText().isEmpty());
}

// A selection made inside the last slice alone, while the paragraph streams, stays with its text
// as that slice grows, up to its end and while slices come after it.
TEST_F(ReplyViewTest, ASelectionInsideTheGrowingSliceStaysWhenItGrows) {
    Streamed grown;
    const std::string text = "Here:\n\n" + numberedWords(2 * replyType::longGrowthStep);
    // Shown to where the last slice has room left to grow, then past its end.
    const std::size_t shown = text.size() - 2 * paragraphSlices::length;
    grown.view.setText(text.substr(0, shown));
    grown.showAll();
    MarkdownBlocksView& content = *grown.view.content();
    const std::vector<std::size_t> slices = sliceLeaves(content);
    ASSERT_GE(slices.size(), 2u);
    TextView* last = content.pieceText(content.leaves()[slices.back()].piece);
    ASSERT_GT(last->lineCount(), 2);
    mouse::send(last, QEvent::MouseButtonPress, QPointF(30, 8), Qt::LeftButton);
    mouse::send(last, QEvent::MouseMove, QPointF(120, 8 + last->height() / 2), Qt::LeftButton);
    mouse::send(last, QEvent::MouseButtonRelease, QPointF(120, 8 + last->height() / 2), Qt::NoButton);
    const QString selected = last->selectedText();
    ASSERT_GT(selected.size(), 20);
    ASSERT_EQ(TextView::selected(), last);
    for (std::size_t more = shown + 100; more <= text.size(); more += 500) {
        SCOPED_TRACE(more);
        grown.view.setText(text.substr(0, more));
        grown.showAll();
        ASSERT_EQ(grown.view.shownSize(), more);
        ASSERT_EQ(content.pieceText(content.leaves()[slices.back()].piece), last) << "the same view";
        ASSERT_EQ(TextView::selected(), last);
        EXPECT_EQ(last->selectedText(), selected);
    }
    EXPECT_GT(sliceLeaves(content).size(), slices.size()) << "slices came after it";
}

// Markup that comes on the last line of a paragraph already shown in slices, with no line break
// after it (bold, a code span, a link, a bare www address, each also in two pieces that are plain
// text until the second comes), is read as markup: the streamed reply ends as the reply given
// whole, block for block and piece for piece.
TEST_F(ReplyViewTest, MarkupArrivingOnASlicedParagraphsLastLineIsReadAsMarkup) {
    const std::string plain = numberedWords(replyType::longReplyFrom + paragraphSlices::slicedFrom);
    const std::vector<std::vector<std::string>> tails = {
        {" then **bold**"},           {" then **bo", "ld** and more"},
        {" then `co", "de`"},         {" see [the li", "nk](https://example.com/a)"},
        {" see ww", "w.example.com"},
    };
    for (const auto& tail : tails) {
        SCOPED_TRACE(tail.back());
        Streamed grown;
        std::string text = plain;
        for (std::size_t at = 0; at < plain.size();) {
            at = std::min(plain.size(), at + (at < 20000 ? 900 : 7000));
            grown.view.setText(plain.substr(0, at));
            grown.showAll();
        }
        ASSERT_TRUE(grown.view.content()->slicesAtItsEnd());
        for (const std::string& piece : tail) {
            text += piece;
            grown.view.setText(text);
            grown.showAll();
        }
        ASSERT_EQ(grown.view.text(), text);
        expectAsGivenWhole(grown);
        EXPECT_EQ(sliceLeaves(*grown.view.content()).size(), 0u) << "a paragraph with markup is not sliced";
    }
}

// A piece that grows moves the pieces after it, and their blocks with them.
TEST_F(ReplyViewTest, APieceThatGrowsMovesThePiecesAfterIt) {
    ReplyView view("first\n\n```\ncode\n```\n\nafter");
    layOut(view, 296);
    MarkdownBlocksView& content = *view.content();
    ASSERT_EQ(content.pieceCount(), 3u);
    const QRect code = content.piece(1)->geometry(), last = content.piece(2)->geometry();
    TextView* first = content.pieceText(0);
    QTextCursor(first->document()).insertText(QString(QChar::LineSeparator) + QStringLiteral("a second line"));
    first->documentEdited();
    layOut(view, 296);
    const int moved = content.piece(1)->y() - code.y();
    EXPECT_GT(moved, 0);
    EXPECT_EQ(content.piece(1)->geometry(), code.translated(0, moved));
    EXPECT_EQ(content.piece(2)->geometry(), last.translated(0, moved));
    EXPECT_EQ(content.leafRect(1).top(), code.top() + moved);
    EXPECT_EQ(content.leafRect(2).top(), last.top() + moved);
}

// A long reply that grows out of sight is as tall, and ends where, the reply given whole does:
// the pieces that grew are placed again though they have no view.
TEST_F(ReplyViewTest, ALongReplyGrownOutOfSightIsPlacedAsTheWholeReply) {
    const std::string text = streamedSample(replyType::longReplyFrom + 3 * replyType::growthStep);
    Streamed grown;
    for (std::size_t at = 0; at < text.size();) {
        at = std::min(text.size(), at + 5000);
        grown.view.setText(text.substr(0, at));
        for (grown.scheduler.advance(replyType::growthFrame); grown.view.isGrowing();
             grown.scheduler.advance(replyType::growthFrame)) {
            grown.layOut();
        }
        grown.layOut();
    }
    ReplyView whole(text, {}, &grown.window);
    whole.setGeometry(0, 0, 296, whole.heightForWidth(296));
    whole.show();
    QCoreApplication::processEvents();
    const MarkdownBlocksView& streamed = *grown.view.content();
    const MarkdownBlocksView& given = *whole.content();
    ASSERT_TRUE(streamed.isLong());
    ASSERT_FALSE(streamed.hasView(streamed.pieceCount() - 1));
    EXPECT_EQ(grown.view.heightForWidth(296), whole.heightForWidth(296));
    ASSERT_EQ(streamed.leaves().size(), given.leaves().size());
    EXPECT_EQ(streamed.leafRect(streamed.leaves().size() - 1), given.leafRect(given.leaves().size() - 1));
}

// A long reply whose end is in sight, in no scroll view that follows it: what each frame brings
// into sight has its view once the frame is over, laid out where it is, from the frame that
// makes it long on.
TEST_F(ReplyViewTest, ALongReplysPiecesThatGrowIntoSightGetTheirViewsInTheFrame) {
    // A code block on one line that makes the reply long and takes a line of its height.
    const std::string code = "```\n" + std::string(replyType::longReplyFrom, 'x') + "\n```\n\n";
    Streamed grown;
    std::string text = "Here:\n\n" + code;
    for (int paragraph = 0; paragraph < 12; ++paragraph) {
        SCOPED_TRACE(paragraph);
        // The first frame builds the reply anew, long.
        if (paragraph > 0) text += "A paragraph of a few words\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
        grown.view.setText(text);
        grown.showAll();
        ASSERT_TRUE(grown.view.content()->isLong());
        const MarkdownBlocksView& content = *grown.view.content();
        const QRect seen = QRect(QPoint(), grown.window.size()).translated(-grown.view.pos());
        bool inSight = false;
        for (std::size_t i = 0; i < content.pieceCount(); ++i) {
            if (!content.pieceRect(i).intersects(seen)) continue;
            inSight = true;
            ASSERT_TRUE(content.hasView(i)) << "piece " << i << " of " << content.pieceCount();
            EXPECT_EQ(content.piece(i)->geometry(), content.pieceRect(i));
        }
        EXPECT_TRUE(inSight);
    }
}

// A long reply whose end is in sight in no scroll view that follows it (here it is placed with
// its end at the window's bottom): the slice in sight that a frame ends with several sights of
// text after it keeps its view, as the sight does not follow.
TEST_F(ReplyViewTest, ALongReplysSliceInSightKeepsItsViewWhenAFrameEndsItAndNoScrollViewFollows) {
    const std::string text = "Here:\n\n" + numberedWords(replyType::longReplyFrom + 12 * paragraphSlices::length);
    Streamed grown;
    const auto endInSight = [&] {
        const int height = grown.view.heightForWidth(296);
        grown.view.setGeometry(0, grown.window.height() - height, 296, height);
        QCoreApplication::processEvents();
    };
    std::size_t at = replyType::longReplyFrom;
    grown.view.setText(text.substr(0, at));
    while (grown.view.isGrowing()) grown.scheduler.advance(replyType::growthFrame);
    endInSight();
    const MarkdownBlocksView& content = *grown.view.content();
    ASSERT_TRUE(content.isLong());
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        const std::size_t last = content.pieceCount() - 1;
        ASSERT_TRUE(content.hasView(last));
        const QPointer<QWidget> shown(content.piece(last));
        at += 3 * paragraphSlices::length;
        grown.view.setText(text.substr(0, at));
        grown.scheduler.advance(replyType::growthFrame);
        ASSERT_FALSE(grown.view.isGrowing());
        ASSERT_GT(content.pieceCount(), last + 2);
        EXPECT_TRUE(shown);
        endInSight();
    }
}

// In a long reply too, a piece whose view grows moves the pieces after it, and their blocks.
TEST_F(ReplyViewTest, InALongReplyAPieceThatGrowsMovesThePiecesAfterIt) {
    LongReply reply;
    MarkdownBlocksView& content = reply.content();
    ASSERT_TRUE(content.isLong());
    ASSERT_TRUE(content.hasView(0));
    const QRect first = content.pieceRect(0), second = content.pieceRect(1),
                far = content.pieceRect(content.pieceCount() - 1);
    TextView* text = content.pieceText(0);
    QTextCursor(text->document()).insertText(QString(QChar::LineSeparator) + QStringLiteral("a second line"));
    text->documentEdited();
    QCoreApplication::processEvents();
    const int moved = content.pieceRect(1).y() - second.y();
    EXPECT_GT(moved, 0);
    EXPECT_EQ(content.pieceRect(0), first.adjusted(0, 0, 0, moved));
    EXPECT_EQ(content.piece(1)->geometry(), content.pieceRect(1));
    EXPECT_EQ(content.pieceRect(content.pieceCount() - 1), far.translated(0, moved));
}

// A word far longer than a line breaks where the line is full, as a short one that does not fit
// would; its text and its selection read as written.
TEST_F(ReplyViewTest, AnUnbrokenLongWordWrapsAtTheWidthAndReadsAsWritten) {
    std::string word;
    for (int i = 0; i < 600; ++i) word += "word";  // 2 400 characters, no place to break
    const struct {
        std::string text;
        QString shown;
    } cases[] = {
        {"before " + word + " after", QString::fromStdString("before " + word + " after")},
        {"**" + word + "**", QString::fromStdString(word)},
        {"e\xcc\x81" + word, QString::fromUtf8("e\xcc\x81" + word)},
    };
    for (const auto& c : cases) {
        ReplyView view(c.text);
        layOut(view, 296);
        TextView* text = view.content()->pieceText(0);
        EXPECT_EQ(text->fullText(), c.shown);
        const QTextLayout* layout = text->document()->begin().layout();
        ASSERT_GT(layout->lineCount(), 20);
        // Every line but the last is full: the next character would not have fitted.
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            EXPECT_LE(line.naturalTextWidth(), 296.0) << i;
            if (i > 0 && i + 1 < layout->lineCount()) {
                EXPECT_GT(line.naturalTextWidth(), 296.0 - 20) << i;
            }
        }
        text->selectAll();
        EXPECT_EQ(text->selectedText(), c.shown);
    }
    // The breaks follow every character of the long stretch, and only there.
    QString broken = QStringLiteral("a b ");
    for (int i = 0; i < 300; ++i) broken += (i ? QStringLiteral("\u200Bx") : QStringLiteral("x"));
    EXPECT_EQ(TextView::breakable(QStringLiteral("a b ") + QString(300, QLatin1Char('x'))), broken);
    // Text with places to break is left as it is.
    const QString words = QString(200, QLatin1Char('a')) + QLatin1Char('-') + QString(200, QLatin1Char('b')) +
                          QStringLiteral(" c");
    EXPECT_EQ(TextView::breakable(words), words);
    EXPECT_EQ(TextView::breakable(QStringLiteral("short")), QStringLiteral("short"));
}

// A reply that is another text, not more of the same, is shown at once.
TEST_F(ReplyViewTest, AReplyThatIsNotContinuedIsShownAtOnce) {
    testing::ManualScheduler scheduler;
    ReplyView view("first words", ReplyActions{{}, {}, &scheduler});
    view.setText("first words and more");
    ASSERT_TRUE(view.isGrowing());
    const std::string other = "other words, more of them than before";
    view.setText(other);
    EXPECT_FALSE(view.isGrowing());
    ASSERT_EQ(view.blocks().size(), 1u);
    EXPECT_EQ(view.blocks()[0], MarkdownBlock::paragraph(other));
    scheduler.advance(1);
    EXPECT_EQ(view.blocks()[0], MarkdownBlock::paragraph(other));
}

// What a reply read of its last paragraph while it grew is not kept for another text in its
// place: a paragraph that started under a blank line is, in the new text, right under a table,
// where a pipe makes it a row.
TEST_F(ReplyViewTest, AReplacedReplyThatGrowsIsReadAsItsOwnText) {
    testing::ManualScheduler scheduler;
    ReplyView view("abc\n\nc", ReplyActions{{}, {}, &scheduler});
    const auto grow = [&](const std::string& text) {
        view.setText(text);
        while (view.isGrowing()) scheduler.advance(replyType::growthFrame);
        EXPECT_EQ(std::vector<MarkdownBlock>(view.blocks().begin(), view.blocks().end()), MarkdownBlock::parse(text))
            << text;
    };
    grow("abc\n\nc|d");
    view.setText("|\n-|\nc");
    grow("|\n-|\nc|d");
    ASSERT_EQ(view.blocks().size(), 1u);
}

TEST_F(ReplyViewTest, TheSameTextIsNotParsedAgain) {
    ReplyView view("one **two**");
    const std::uint64_t before = ReplyView::parseCount();
    view.setText("one **two**");
    EXPECT_EQ(ReplyView::parseCount(), before);
    view.setText("one **three**");
    EXPECT_EQ(ReplyView::parseCount(), before + 1);
}

TEST_F(ReplyViewTest, AnUnchangedReplyKeepsItsViewWhenOtherLinesChange) {
    using Message = ChatSession::Message;
    MessageColumn column;
    std::vector<Message> messages{Message::user("hi"), Message::reply("# Title\nsome *text*"),
                                  Message::tool("t1", "Read", "a.txt")};
    column.setMessages(messages, std::nullopt, {});
    layOut(column, 296);
    auto* reply = column.line(1)->viewAs<ReplyView>();
    ASSERT_TRUE(reply);
    auto* tool = column.line(2)->viewAs<ToolLine>();
    tool->setOpen(true);
    const std::uint64_t before = ReplyView::parseCount();

    messages[2] = Message::tool("t1", "Read", "a.txt", false, "3 lines");
    messages.push_back(Message::reply("done"));
    column.setMessages(messages, std::nullopt, {});
    EXPECT_EQ(ReplyView::parseCount(), before + 1);  // only the new reply
    EXPECT_EQ(column.line(1)->viewAs<ReplyView>(), reply);
    EXPECT_EQ(column.line(2)->viewAs<ToolLine>(), tool);
    EXPECT_TRUE(tool->isOpen());  // the line kept its state with its place
    EXPECT_EQ(tool->status()->fullText(), L10n::text("chat.tool.done"));

    // A changed reply is parsed again, in the same view; a shorter transcript drops lines.
    messages[1] = Message::reply("# Title\nsome *more* text");
    messages.pop_back();
    column.setMessages(messages, std::nullopt, {});
    EXPECT_EQ(ReplyView::parseCount(), before + 2);
    EXPECT_EQ(column.line(1)->viewAs<ReplyView>(), reply);
    EXPECT_EQ(column.count(), 3u);
}

// ---- the room between blocks, the indents and the marks drawn beside the text ----

// The room between the bottom of one block and the top of the next.
int gapBetween(const MarkdownBlocksView* content, std::size_t above, std::size_t below) {
    return content->leafRect(below).top() - content->leafRect(above).bottom() - 1;
}

TEST_F(ReplyViewTest, EveryBoxKeepsTheRoomOfWhereItStandsAboveItsFirstBlock) {
    struct Case {
        const char* text;
        int gap;  // between the first two blocks
    };
    const Case cases[] = {
        {"a\n\n> q", 8},                      // a quote in the reply: the reply's room, not the quote's
        {"a\n\n- b", 8},                      // a list in the reply: not the items' room
        {"- a\n\n  > q", 4},                  // a quote in an item: the item's room
        {"- a\n\n  b", 4},                    // two paragraphs of one item
        {"- a\n\n  ## h", 4 + 4},             // a heading in an item
        {"> a\n>\n> ## h", 6 + 4},            // a heading in a quote
        {"```\nc\n```\n\nafter", 8},          // text after a code block
        {"| t |\n|---|\n| c |\n\nafter", 8},  // text after a table
        {"```\nc\n```\n\n| t |\n|---|\n| c |", 8},
    };
    for (const Case& c : cases) {
        ReplyView view(c.text);
        layOut(view, 296);
        const MarkdownBlocksView* content = view.content();
        ASSERT_GE(content->leaves().size(), 2u) << c.text;
        EXPECT_EQ(gapBetween(content, 0, 1), c.gap) << c.text;
        EXPECT_EQ(content->leafRect(0).top(), 0) << c.text;  // nothing above the first
        // A code block or a table is as tall as its view.
        for (std::size_t i = 0; i < content->leaves().size(); ++i) {
            if (content->leaves()[i].block >= 0) continue;
            const QWidget* piece = content->piece(content->leaves()[i].piece);
            EXPECT_EQ(content->leafRect(i).top(), piece->y()) << c.text;
            EXPECT_EQ(content->leafRect(i).height(), piece->height()) << c.text;
        }
    }
}

// Where the first character of a text block is drawn, in the reply view.
QPointF textStart(const MarkdownBlocksView* content, std::size_t leaf) {
    const auto& l = content->leaves()[leaf];
    auto* run = static_cast<TextView*>(content->piece(l.piece));
    run->document()->size();
    const QTextBlock block = run->document()->findBlockByNumber(l.block);
    const QTextLine line = block.layout()->lineAt(0);
    return run->pos() + block.layout()->position() + QPointF(line.cursorToX(0), line.y());
}

TEST_F(ReplyViewTest, TextStartsAtItsIndentAndMarkersTakeTheirLeastWidth) {
    ReplyView view("- a\n  - b\n    - c\n\n1. d\n\nbreak\n\n1000000. e\n\n> f\n> 1. g");
    layOut(view, 296);
    const MarkdownBlocksView* content = view.content();
    ASSERT_EQ(content->leaves().size(), 8u);
    for (std::size_t i = 0; i < content->leaves().size(); ++i) {
        EXPECT_NEAR(textStart(content, i).x(), content->leaves()[i].x, 0.5) << i;
    }
    // Bullets take 9 at least, numbers 16, a long number as much as its text.
    const auto& m = content->markers();
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0].width, 9);
    EXPECT_EQ(m[1].width, 9);
    EXPECT_EQ(m[2].width, 9);
    EXPECT_EQ(m[3].width, 16);
    EXPECT_GT(m[4].width, 16);
    EXPECT_EQ(m[5].width, 16);
    EXPECT_EQ(content->leaves()[3].x, 16 + 6);
    EXPECT_EQ(content->leaves()[7].x, 10 + 16 + 6);
}

TEST_F(ReplyViewTest, AParagraphsLinesAreTwoFurtherApartThanAHeadingsLines) {
    const std::string words = "words that wrap over several lines of the reply at this width";
    ReplyView view(words + "\n\n# " + words);
    layOut(view, 120);
    const MarkdownBlocksView* content = view.content();
    auto* run = static_cast<TextView*>(content->piece(0));
    run->document()->size();
    const auto pitchOver = [&](int block) {
        const QTextLayout* layout = run->document()->findBlockByNumber(block).layout();
        EXPECT_GE(layout->lineCount(), 2);
        return layout->lineAt(1).y() - layout->lineAt(0).y() - layout->lineAt(0).height();
    };
    EXPECT_NEAR(pitchOver(0), 2, 0.01);
    EXPECT_NEAR(pitchOver(1), 0, 0.01);
}

// The rows of the image between `top` and `bottom` (both in) with a pixel other than `ground`
// in the columns [left, right).
std::vector<int> inkRows(const QImage& image, int left, int right, int top, int bottom, const QColor& ground) {
    std::vector<int> rows;
    for (int y = std::max(top, 0); y <= std::min(bottom, image.height() - 1); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, image.width()); ++x) {
            if (image.pixelColor(x, y) != ground) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

// The columns [first, last] of the image's pixels other than `ground` in the rectangle; {-1, -1}
// when there are none.
std::pair<int, int> inkColumns(const QImage& image, const QRect& r, const QColor& ground) {
    std::pair<int, int> out{-1, -1};
    for (int x = std::max(r.left(), 0); x <= std::min(r.right(), image.width() - 1); ++x) {
        for (int y = std::max(r.top(), 0); y <= std::min(r.bottom(), image.height() - 1); ++y) {
            if (image.pixelColor(x, y) == ground) continue;
            if (out.first < 0) out.first = x;
            out.second = x;
            break;
        }
    }
    return out;
}

TEST_F(ReplyViewTest, AMarkerStandsOnItsItemsBaselineAndRulesAndBarsAreThinLines) {
    ReplyView view("# Title\n\n1. 1\n2. 2\n\n- - 3\n\n---\n\n> quoted");
    const QImage image = testing::render(view, 296);
    const QColor ground = chatStyle::colour(ChatPalette::ground);
    const MarkdownBlocksView* content = view.content();
    // "1." over "1": the same glyph on the same baseline, its ink on the same rows; the two
    // markers of "- - 3" stand on its line.
    const auto& markers = content->markers();
    ASSERT_EQ(markers.size(), 4u);
    for (const auto& m : markers) {
        const QRect item = content->leafRect(m.leaf);
        const std::vector<int> marker = inkRows(image, m.x, m.x + m.width, item.top(), item.bottom(), ground);
        const std::vector<int> text = inkRows(image, item.x(), image.width(), item.top(), item.bottom(), ground);
        ASSERT_FALSE(marker.empty()) << m.text.toStdString();
        ASSERT_FALSE(text.empty()) << m.text.toStdString();
        if (m.ordered) {
            EXPECT_EQ(marker.front(), text.front()) << m.text.toStdString();
        } else {
            EXPECT_GT(marker.front(), text.front()) << "a bullet sits within the line";
        }
        EXPECT_LE(marker.back(), text.back()) << m.text.toStdString();
        EXPECT_GE(marker.back(), text.back() - 3) << m.text.toStdString();
        // Numbers end at the marker's trailing edge, bullets stand in its middle.
        const auto [left, right] = inkColumns(image, QRect(m.x, item.top(), m.width, item.height()), ground);
        if (m.ordered) {
            EXPECT_GE(right, m.x + m.width - 3) << m.text.toStdString();
        } else {
            EXPECT_LE(std::abs((left - m.x) - (m.x + m.width - 1 - right)), 1) << m.text.toStdString();
        }
    }
    // The rule: one line 3 below the top of its room, across the width.
    const std::size_t rule = content->leaves().size() - 2;
    ASSERT_EQ(content->leaves()[rule].kind, MarkdownBlocksView::Leaf::Kind::rule);
    const QRect room = content->leafRect(rule);
    EXPECT_EQ(inkRows(image, 0, image.width(), room.top(), room.bottom(), ground), std::vector<int>{room.top() + 3});
    EXPECT_EQ(image.pixelColor(1, room.top() + 3), chatStyle::colour(ChatPalette::edge));
    EXPECT_EQ(image.pixelColor(image.width() - 1, room.top() + 3), chatStyle::colour(ChatPalette::edge));
    // The quote's bar: 2 wide at the quote's edge, beside its text.
    const QRect quote = content->leafRect(rule + 1);
    const int middle = quote.center().y();
    EXPECT_EQ(image.pixelColor(0, middle), chatStyle::colour(ChatPalette::quoteBar));
    EXPECT_EQ(image.pixelColor(1, middle), chatStyle::colour(ChatPalette::quoteBar));
    EXPECT_EQ(image.pixelColor(2, middle), ground);
}

TEST_F(ReplyViewTest, TheWheelScrollsSidewaysOnlyWhatIsWiderThanTheReply) {
    ReplyView view("```\n" + std::string(300, 'x') + "\n```\n\n```\nshort\n```");
    layOut(view, 296);
    const auto codes = all<CodeBlockView>(view);
    ASSERT_EQ(codes.size(), 2u);
    struct Case {
        bool wide;
        QPoint pixels, angle;
        Qt::KeyboardModifiers modifiers;
        bool accepted;
        int offset;  // after the event, from 0
    };
    const Case cases[] = {
        {true, {}, {-240, 0}, Qt::NoModifier, true, 60},
        {true, {-50, 0}, {-240, 0}, Qt::NoModifier, true, 50},  // pixels first
        {true, {}, {0, -120}, Qt::ShiftModifier, true, 30},     // shift turns up and down sideways
        {true, {}, {0, -120}, Qt::NoModifier, false, 0},        // for the transcript
        {true, {}, {240, 0}, Qt::NoModifier, true, 0},          // no further than the start
        {false, {}, {-240, 0}, Qt::NoModifier, false, 0},       // nothing to scroll
        {false, {}, {0, -120}, Qt::ShiftModifier, false, 0},
    };
    for (const Case& c : cases) {
        HorizontalScroll* scroll = codes[c.wide ? 0 : 1]->scroller();
        scroll->scrollTo(0);
        QWheelEvent event(QPointF(10, 10), scroll->mapToGlobal(QPointF(10, 10)), c.pixels, c.angle, Qt::NoButton,
                          c.modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(scroll, &event);
        EXPECT_EQ(event.isAccepted(), c.accepted) << c.angle.x() << "," << c.angle.y() << " " << c.wide;
        EXPECT_EQ(scroll->offset(), c.offset) << c.angle.x() << "," << c.angle.y() << " " << c.wide;
    }
    // Scrolled to the end, a wider reply shows more: the offset keeps within what is left hidden.
    HorizontalScroll* scroll = codes[0]->scroller();
    scroll->scrollTo(100000);
    layOut(view, 600);
    EXPECT_EQ(scroll->offset(), codes[0]->codeText()->width() + 20 - 600);
    EXPECT_EQ(codes[0]->codeText()->x() + codes[0]->codeText()->width() + 10, 600);
}

TEST_F(ReplyViewTest, TheCodeHeaderKeepsTheButtonInItsCornerAndCutsALongLanguage) {
    ReplyView view("```a-language-with-a-name-far-too-long-for-the-header\nx\n```");
    const QImage image = testing::render(view, 200);
    CodeBlockView* code = all<CodeBlockView>(view).front();
    const QRect button = code->copyButton()->geometry();
    const int header = code->scroller()->y();
    EXPECT_EQ(button.right(), code->width() - 1 - 4);
    EXPECT_EQ(button.top() - 4, header - 1 - button.bottom());  // in the middle below 4 at the top
    const QRect language = code->languageRect();
    EXPECT_EQ(language.x(), 10);
    EXPECT_EQ(language.right() + 1 + 6, button.x());
    EXPECT_LE(std::abs((language.top() - 4) - (header - 1 - language.bottom())), 1);
    // Drawn cut short: nothing in the room between the language and the button.
    const QColor ground = chatStyle::colour(ChatPalette::codeGround);
    const QPoint at = code->mapTo(&view, QPoint());
    EXPECT_FALSE(inkRows(image, at.x() + language.x(), at.x() + language.right() + 1, at.y() + language.top(),
                         at.y() + language.bottom(), ground)
                     .empty());
    EXPECT_TRUE(inkRows(image, at.x() + language.right() + 1, at.x() + button.x(), at.y() + language.top(),
                        at.y() + language.bottom(), ground)
                    .empty());
}

TEST_F(ReplyViewTest, TableCellsSitWhereTheirColumnsAlignmentPutsThemAndFindTheNearestCell) {
    ReplyView view("| leading column | centred column | trailing column |\n|---|:-:|--:|\n| a | b | c |");
    layOut(view, 600);
    TableGrid* grid = all<TableGrid>(view).front();
    // Each column as wide as its widest cell (the header here) and 9 on either side.
    double start = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        const QRectF head = grid->cellTextRect(0, c);
        EXPECT_NEAR(head.x(), start + 9, 0.01) << c;
        const double end = start + std::ceil(head.width()) + 18;
        const QRectF body = grid->cellTextRect(1, c);
        switch (c) {
            case 0: EXPECT_NEAR(body.x(), start + 9, 0.01); break;
            case 1: EXPECT_NEAR(body.center().x(), (start + end) / 2, 1); break;
            default: EXPECT_NEAR(body.right(), end - 9, 1); break;
        }
        start = end;
    }
    EXPECT_EQ(grid->width(), static_cast<int>(start));
    // A point in a cell's padding finds that cell, a point on no cell the nearest one; an exact
    // hit finds none there.
    QAbstractTextDocumentLayout* layout = grid->document()->documentLayout();
    const QRectF c = grid->cellTextRect(1, 2);
    const QRectF a = grid->cellTextRect(1, 0);
    const int cAt = grid->cellBlock(1, 2).position(), aAt = grid->cellBlock(1, 0).position();
    EXPECT_EQ(layout->hitTest(QPointF(c.left() - 4, c.center().y()), Qt::FuzzyHit), cAt);
    EXPECT_EQ(layout->hitTest(QPointF(c.right() + 4, c.center().y()), Qt::FuzzyHit), cAt + 1);
    EXPECT_EQ(layout->hitTest(QPointF(a.left() - 4, a.bottom() + 3), Qt::FuzzyHit), aAt);
    EXPECT_EQ(layout->hitTest(QPointF(c.center().x(), c.center().y()), Qt::ExactHit), cAt);
    EXPECT_EQ(layout->hitTest(QPointF(c.right() + 4, c.center().y()), Qt::ExactHit), -1);
}

TEST_F(ReplyViewTest, TheKeysCopyTheSelectionWithALineBreakBetweenBlocks) {
    ReplyView view("first *line*\n\n- item");
    layOut(view, 296);
    auto* run = qobject_cast<TextView*>(view.content()->piece(0));
    ASSERT_TRUE(run);
    const auto copyKeys = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
        QCoreApplication::sendEvent(run, &press);
    };
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    copyKeys();  // nothing selected: the clipboard keeps what it had
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    run->selectAll();
    copyKeys();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first line\nitem"));
}

}  // namespace
}  // namespace pirok
