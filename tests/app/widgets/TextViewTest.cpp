/*
 * Puts a TextView through its three sources of content, a finished document, a function that makes
 * one and plain text, and checks what it shows and when it builds. The tests force or count the
 * builds, so the order of calls within each test is part of what it checks.
 */
#include "app/widgets/TextView.h"

#include "support/ChatViewTesting.h"

#include <QFontMetricsF>
#include <QTextCursor>

#include <cmath>

namespace pirok {
namespace {

class TextViewTest : public testing::ChatViewTest {};

TextView::Style styleOf(double points) {
    // Only the font size varies; the rest is filled by position and so depends on the member order
    // of TextView::Style.
    return {chatStyle::font(points), QColor(230, 230, 230), 0, true, 0, Qt::ElideRight, true};
}

std::unique_ptr<QTextDocument> documentReading(const QString& text) {
    auto doc = std::make_unique<QTextDocument>();
    QTextCursor(doc.get()).insertText(text);
    return doc;
}

TEST_F(TextViewTest, PlainTextReplacesWhateverTheViewShowedBefore) {
    // A document given, a maker's document, a released plain text: each is replaced whole.
    TextView given(documentReading(QStringLiteral("old words")), styleOf(12.5));
    given.setText(QStringLiteral("new"), styleOf(12.5));
    EXPECT_EQ(given.document()->toPlainText(), QStringLiteral("new"));

    TextView made([] { return documentReading(QStringLiteral("made words")); }, styleOf(12.5));
    // Makes the maker run first, so that setText has a built document to replace and not just a
    // pending maker.
    made.document();
    made.setText(QStringLiteral("new"), styleOf(12.5));
    EXPECT_EQ(made.document()->toPlainText(), QStringLiteral("new"));

    TextView plain(QStringLiteral("first"), styleOf(12.5));
    plain.setText(QStringLiteral("second"), styleOf(12.5));
    EXPECT_EQ(plain.document()->toPlainText(), QStringLiteral("second"));
    ASSERT_TRUE(plain.releaseDocument());
    EXPECT_FALSE(plain.hasDocument());
    EXPECT_EQ(plain.document()->toPlainText(), QStringLiteral("second"));  // made again from its text
}

TEST_F(TextViewTest, AnEmptyTextIsOneLineOfItsOwnFont) {
    for (const double points : {9.0, 12.5, 24.0}) {
        TextView view(QString(), styleOf(points));
        const double line = QFontMetricsF(chatStyle::font(points)).height();
        // The expected line height is rounded up and may differ by one: a line of 14.3 accepts
        // heights from 14 to 16.
        EXPECT_NEAR(view.heightForWidth(200), std::ceil(line), 1.0) << points;
    }
}

TEST_F(TextViewTest, AMadeDocumentIsMadeAgainOnlyAfterItWasLetGo) {
    // Declared before the view because its callbacks hold references to them.
    int makes = 0, remade = 0;
    TextView view(
        [&] {
            ++makes;
            return documentReading(QStringLiteral("some words to lay out"));
        },
        styleOf(12.5));
    view.setRemadeHandler([&] { ++remade; });
    EXPECT_EQ(makes, 0) << "nothing is made before it is needed";
    const int height = view.heightForWidth(120);
    EXPECT_EQ(makes, 1);
    view.document();
    EXPECT_EQ(makes, 1);
    ASSERT_TRUE(view.releaseDocument());
    // Its measured height stays known; laid out again, the document gives the same.
    EXPECT_EQ(view.heightForWidth(120), height);
    // Still one: the height came from the earlier measurement, whereas fullText below needs the
    // document and causes the second make.
    EXPECT_EQ(makes, 1);
    EXPECT_EQ(view.fullText(), QStringLiteral("some words to lay out"));
    EXPECT_EQ(makes, 2);
    // The handler was set before anything was made, so it counts the first make as well as the
    // second.
    EXPECT_EQ(remade, 2);
    EXPECT_EQ(static_cast<int>(std::ceil(view.laidOut(120)->size().height())), height);

    // A document given as it stands could not be made again: it stays.
    TextView given(documentReading(QStringLiteral("given")), styleOf(12.5));
    EXPECT_FALSE(given.releaseDocument());
    EXPECT_EQ(given.document()->toPlainText(), QStringLiteral("given"));
}

}  // namespace
}  // namespace pirok
