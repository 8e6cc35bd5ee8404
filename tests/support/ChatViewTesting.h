#pragma once
// What the chat window's view tests share: animations off (each test runs in a process of its
// own, so the application's animator is made after this), DejaVu fonts, laying a view out at a
// width and drawing it on the chat's ground, clicking and hovering, finding children.
#include "app/chatwindow/ChatStyle.h"
#include "core/chatwindow/ChatPalette.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>

namespace pirok::testing {

class ChatViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("PIROK_ANIMATIONS", "0");
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    }
};

// Lays the widget out at the width (as tall as it asks to be there) and lets Qt settle.
inline void layOut(QWidget& widget, int width) {
    widget.resize(width, std::max(widget.heightForWidth(width), 1));
    if (!widget.isVisible()) widget.show();
    QCoreApplication::processEvents();
    widget.resize(width, std::max(widget.heightForWidth(width), 1));
    QCoreApplication::processEvents();
}

// The widget drawn on the chat's ground, `margin` points around it.
inline QImage render(QWidget& widget, int width, int margin = 0) {
    layOut(widget, width);
    QImage image(widget.width() + 2 * margin, widget.height() + 2 * margin, QImage::Format_ARGB32_Premultiplied);
    image.fill(chatStyle::colour(ChatPalette::ground));
    widget.render(&image, QPoint(margin, margin), QRegion(), QWidget::DrawChildren);
    return image;
}

// Images stacked under one another, each with a caption-less gap, for a gallery page.
inline QImage stack(const std::vector<QImage>& images, int gap = 14, int margin = 14) {
    int width = 0, height = margin;
    for (const QImage& i : images) {
        width = std::max(width, i.width());
        height += i.height() + gap;
    }
    QImage page(width + 2 * margin, height - gap + margin, QImage::Format_ARGB32_Premultiplied);
    page.fill(chatStyle::colour(ChatPalette::ground));
    QPainter painter(&page);
    int y = margin;
    for (const QImage& i : images) {
        painter.drawImage(margin, y, i);
        y += i.height() + gap;
    }
    return page;
}

// Saves a gallery image into the build tree; the test fails when it cannot be written.
inline std::string saveGallery(const QImage& image, const std::string& name) {
    const QString path = QDir(QStringLiteral(PIROK_TEST_OUTPUT_DIR)).filePath(QString::fromStdString(name));
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path.toStdString();
}

inline void click(QWidget* widget, QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

inline void click(QWidget* widget) { click(widget, QRectF(widget->rect()).center()); }

// How many pixels of the image are within `tolerance` of the colour in every channel.
inline int countNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 24) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!image.rect().contains(x, y)) continue;
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

}  // namespace pirok::testing
