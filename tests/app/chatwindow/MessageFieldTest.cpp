// The message field draws its fill and its hint itself: it must look as a QLineEdit whose style
// sheet fills it and whose placeholder is the hint, empty or not, whatever the hint, width and
// alignment.
#include "app/chatwindow/MessageField.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace pirok;

namespace {

const QColor fill(0x2a, 0x2b, 0x30);
const char* const sheet = "QLineEdit { border: none; padding: 0; background: %1; }";

template <class Edit>
void dress(Edit& edit, QSize size, Qt::Alignment alignment, const QString& text) {
    QFont font = edit.font();
    font.setPixelSize(13);
    edit.setFont(font);
    edit.setFrame(false);
    QPalette palette = edit.palette();
    palette.setColor(QPalette::Text, QColor(0xe8, 0xe9, 0xec));
    palette.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8d, 0x93));
    palette.setColor(QPalette::Base, Qt::transparent);
    edit.setPalette(palette);
    edit.setAlignment(alignment);
    edit.resize(size);
    edit.setText(text);
}

// The largest difference of a channel between two pictures of the same size.
int difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return worst;
}

}  // namespace

TEST(MessageField, LooksAsALineEditWithItsPlaceholder) {
    struct Case {
        const char* hint;
        int width;
        Qt::Alignment alignment;
        const char* text;
    };
    const Case cases[] = {
        {"Ask Claude anything…", 480, Qt::AlignLeft | Qt::AlignVCenter, ""},
        {"Ask Claude anything about the two attached files…", 120, Qt::AlignLeft | Qt::AlignVCenter, ""},  // elided
        {"Ask Claude anything…", 300, Qt::AlignRight | Qt::AlignVCenter, ""},
        {"Ask Claude anything…", 300, Qt::AlignLeft | Qt::AlignTop, ""},
        {"اسأل أي شيء", 300, Qt::AlignLeft | Qt::AlignVCenter, ""},  // right to left
        {"Ask Claude anything…", 300, Qt::AlignLeft | Qt::AlignVCenter, "Fix the failing test"},
    };
    for (const Case& c : cases) {
        const QSize size(c.width, 30);
        QLineEdit plain;
        dress(plain, size, c.alignment, QString::fromUtf8(c.text));
        plain.setStyleSheet(QString::fromLatin1(sheet).arg(fill.name()));
        plain.setPlaceholderText(QString::fromUtf8(c.hint));
        MessageField field;
        dress(field, size, c.alignment, QString::fromUtf8(c.text));
        field.setStyleSheet(QString::fromLatin1(sheet).arg(QStringLiteral("transparent")));
        field.setFill(fill);
        field.setHint(QString::fromUtf8(c.hint));
        const QImage expected = plain.grab().toImage(), drawn = field.grab().toImage();
        EXPECT_LE(difference(expected, drawn), 2) << c.hint << " at " << c.width;
        // Drawn again from the kept picture, and again once the text is gone.
        EXPECT_LE(difference(expected, field.grab().toImage()), 2) << c.hint << " at " << c.width;
        field.clear();
        plain.clear();
        EXPECT_LE(difference(plain.grab().toImage(), field.grab().toImage()), 2) << c.hint << " cleared";
    }
}

// A new hint, a new width or a new colour shows: the kept picture is made again.
TEST(MessageField, AChangedHintWidthOrColourIsDrawnAnew) {
    MessageField field;
    dress(field, QSize(300, 30), Qt::AlignLeft | Qt::AlignVCenter, QString());
    field.setStyleSheet(QString::fromLatin1(sheet).arg(QStringLiteral("transparent")));
    field.setFill(fill);
    field.setHint(QStringLiteral("Ask Claude anything…"));
    const QImage first = field.grab().toImage();
    field.setHint(QStringLiteral("Ask Claude about this file…"));
    const QImage second = field.grab().toImage();
    EXPECT_GT(difference(first, second), 40);
    QLineEdit plain;
    dress(plain, QSize(300, 30), Qt::AlignLeft | Qt::AlignVCenter, QString());
    plain.setStyleSheet(QString::fromLatin1(sheet).arg(fill.name()));
    plain.setPlaceholderText(QStringLiteral("Ask Claude about this file…"));
    EXPECT_LE(difference(plain.grab().toImage(), second), 2);

    field.resize(90, 30);
    plain.resize(90, 30);
    EXPECT_LE(difference(plain.grab().toImage(), field.grab().toImage()), 2);

    QPalette palette = field.palette();
    palette.setColor(QPalette::PlaceholderText, QColor(0xff, 0x40, 0x40));
    field.setPalette(palette);
    plain.setPalette(palette);
    EXPECT_LE(difference(plain.grab().toImage(), field.grab().toImage()), 2);

    // Without a style sheet, whose polish follows a new palette with a new font, the palette
    // alone shows too: as in a field that had it from the start.
    MessageField bare, fresh;
    for (MessageField* f : {&bare, &fresh}) {
        dress(*f, QSize(300, 30), Qt::AlignLeft | Qt::AlignVCenter, QString());
        f->setFill(fill);
        f->setHint(QStringLiteral("Ask Claude anything…"));
    }
    const QImage before = bare.grab().toImage();
    bare.setPalette(palette);
    fresh.setPalette(palette);
    const QImage after = bare.grab().toImage();
    EXPECT_GT(difference(before, after), 40);
    EXPECT_LE(difference(fresh.grab().toImage(), after), 2);
}

// A pasted text is taken whole, past QLineEdit's usual 32 767 characters.
TEST(MessageField, APastedTextIsTakenWhole) {
    for (const int length : {36000, 1390000}) {
        MessageField field;
        const QString text(length, QLatin1Char('a'));
        QGuiApplication::clipboard()->setText(text);
        field.paste();
        EXPECT_EQ(field.text().size(), length);
        EXPECT_EQ(field.text(), text);
    }
}
