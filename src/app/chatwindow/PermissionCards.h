#pragma once
// A permission request of a chat turn: while it is open, an amber card naming the tool, showing
// what it wants to run or touch, the folders and rules an "always" answer would grant, and two
// or three buttons; once it has an outcome, one quiet line recording it. Commands, subjects,
// tools, rules and folders are shown with the characters that could disguise them made visible
// (PermissionCardText); a command keeps its line breaks and scrolls beyond 112 points.
#include "app/widgets/ChatBox.h"
#include "app/chatwindow/ChatControls.h"
#include "core/chat/ChatSession.h"
#include "core/model/Action.h"

#include <functional>
#include <string>
#include <vector>

namespace pirok {

class TextView;
class VStack;

class CardButton : public HoverControl {
    Q_OBJECT
public:
    CardButton(const QString& title, bool primary, QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    bool isPrimary() const { return primary_; }
    QColor fillColour() const;

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    bool hits(const QPointF& point) const override;
    QPainterPath outline(double inset) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    bool primary_;
};

// A box that shows its content up to a height and scrolls it beyond, with an indicator then.
class VerticalScroll : public ChatBox {
    Q_OBJECT
public:
    VerticalScroll(QWidget* content, int maxHeight, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    bool scrolls() const;
    int offset() const { return offset_; }
    void scrollTo(int offset);

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int contentHeight() const;

    QWidget* content_;
    int maxHeight_;
    int offset_ = 0;
};

class PermissionCardView : public ChatBox {
    Q_OBJECT
public:
    // `home` is written "~" in the folders.
    PermissionCardView(const ChatSession::PermissionCard& card,
                       std::function<void(const std::string& request, Action::Decision decision)> answer,
                       const std::string& home, QWidget* parent = nullptr);
    const ChatSession::PermissionCard& card() const { return card_; }
    TextView* toolLine() const { return tool_; }
    VerticalScroll* commandBox() const { return commandBox_; }
    TextView* command() const { return command_; }
    TextView* subject() const { return subject_; }
    const std::vector<TextView*>& folders() const { return folders_; }
    TextView* rules() const { return rules_; }
    const std::vector<CardButton*>& buttons() const { return buttons_; }
    // How far the card has come in (0 to 1); it comes in once, when it is made.
    double presence() const { return presence_.value(); }

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void arrange() override;
    void paintEvent(QPaintEvent* event) override;

private:
    ChatSession::PermissionCard card_;
    VStack* stack_;
    TextView* tool_ = nullptr;
    VerticalScroll* commandBox_ = nullptr;
    TextView* command_ = nullptr;
    TextView* subject_ = nullptr;
    std::vector<TextView*> folders_;
    TextView* rules_ = nullptr;
    std::vector<CardButton*> buttons_;
    Animated<double> presence_;
};

class AnsweredLine : public ChatBox {
    Q_OBJECT
public:
    explicit AnsweredLine(const ChatSession::PermissionCard& card, QWidget* parent = nullptr);
    const QString& outcomeText() const { return outcome_; }
    const QString& tool() const { return tool_; }
    const QString& subject() const { return subject_; }
    const QString& symbol() const { return symbol_; }

protected:
    int measure(int width) const override;
    int idealWidth() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_, outcome_, tool_, subject_;
    QColor symbolColour_, outcomeColour_;
};

}  // namespace pirok
