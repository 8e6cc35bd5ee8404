#pragma once
// A fenced code block of a reply: its code in a dark box, with the language named after the
// fence and a copy button in its header, scrolling sideways when a line is long.
#include "app/chatwindow/ChatControls.h"
#include "app/chatwindow/ReplyActions.h"
#include "app/widgets/Animator.h"
#include "app/widgets/ChatBox.h"
#include "app/widgets/TextView.h"
#include "core/base/Scheduler.h"

#include <QMargins>
#include <QRect>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace pirok {

// A view that scrolls its content sideways, without bars: the content keeps its ideal size.
class HorizontalScroll : public ChatBox {
    Q_OBJECT
public:
    HorizontalScroll(QWidget* content, QMargins margins, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    int offset() const { return offset_; }
    // Scrolls to `offset`, kept within what the content leaves to see.
    void scrollTo(int offset);
    int firstBaseline(int width) const override;

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int maxOffset() const;

    QWidget* content_;
    QMargins margins_;
    int offset_ = 0;
};

class CopyButton : public HoverControl {
    Q_OBJECT
public:
    explicit CopyButton(QWidget* parent = nullptr);
    bool isCopied() const { return copied_; }
    void setCopied(bool copied);
    QString label() const;
    QColor labelColour() const;

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool copied_ = false;
    Animated<double> copiedLook_;
};

class CodeBlockView : public ChatBox {
    Q_OBJECT
public:
    static constexpr double copiedFor = 1.4;  // seconds the copied mark stays after a press
    // The code's text in its box, under the header, and the room the header adds to its line.
    static constexpr QMargins codeMargins{10, 2, 10, 9};
    static constexpr int codeHeaderRoom = 4;

    CodeBlockView(std::optional<std::string> language, std::string code, SharedReplyActions actions,
                  QWidget* parent = nullptr, bool longReply = false);
    const std::string& code() const { return code_; }
    CopyButton* copyButton() const { return button_; }
    TextView* codeText() const { return text_; }
    // The language named after the fence, painted in the header.
    const QString& language() const { return language_; }
    QRect languageRect() const;
    HorizontalScroll* scroller() const { return scroll_; }

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void copy();
    int headerHeight() const;
    int languageWidth() const;

    std::string code_;
    SharedReplyActions actions_;
    QString language_;
    CopyButton* button_;
    TextView* text_;
    HorizontalScroll* scroll_;
    std::vector<Scheduled> resets_;
};

}  // namespace pirok
