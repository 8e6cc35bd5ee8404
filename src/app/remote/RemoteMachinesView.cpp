/*
 * Draws the screen for managing remote machines: an empty state while the model has no rows,
 * otherwise a sidebar list beside the detail of the selected machine. The widgets keep little
 * state of their own; user actions call the model's setters, and the model's change signals bring
 * each widget back in line with it. The root view switches between the two states and replaces the
 * detail when another machine is selected. Colour helpers, fitted labels and a placeholder-drawing
 * line edit serve these parts. Widgets belong to their Qt parents, while the model is held by
 * reference and must outlive them.
 */
#include "app/remote/RemoteMachinesView.h"

#include "app/remote/RemoteMachinesModel.h"
#include "app/widgets/QtText.h"
#include "core/text/Text.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace pirok {

namespace RemoteStyle {

// Starts from the application's font, so family and style follow the platform, and replaces just
// size and weight. The size is in pixels, not points.
QFont font(int pixelSize, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont monospace(int pixelSize) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixelSize);
    return f;
}

// Borrows the placeholder role as the muted text colour, so it follows the palette of the widget
// passed in.
QColor secondary(const QWidget& widget) { return widget.palette().color(QPalette::PlaceholderText); }

namespace {

// The relative luminance of an sRGB colour.
double luminance(const QColor& c) {
    // Undoes the sRGB transfer curve for one channel in 0 to 1: a straight segment near black, a
    // power curve above it. A channel of 0.5 gives (0.555 / 1.055)^2.4, about 0.21, which is why
    // averaging the raw values would misjudge brightness.
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The WCAG contrast ratio, the same whichever colour comes first. It runs from 1 for equal
// luminance to 21 for black and white, (1 + 0.05) / (0 + 0.05); the 0.05 also keeps the divisor
// above zero for black.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Interpolates the encoded channels, not the linear ones. A share of 0 gives `from` and 1 gives
// `to`; the result is opaque, since alpha is not carried over.
QColor mixed(const QColor& from, const QColor& to, double share) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * share),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * share),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * share));
}

}  // namespace

// Keeps the colour when it already reads on the background. Otherwise it heads for black or white,
// whichever contrasts more with the background, and stops at the first step that reaches
// readableContrast, so as much of the original hue as possible survives.
QColor readableOn(const QColor& color, const QColor& background) {
    if (contrast(color, background) >= readableContrast) return color;
    const QColor toward = contrast(Qt::black, background) >= contrast(Qt::white, background) ? QColor(Qt::black)
                                                                                             : QColor(Qt::white);
    // The least share of `toward` that reads, to a hundredth.
    for (int hundredths = 1; hundredths <= 100; ++hundredths) {
        const QColor candidate = mixed(color, toward, hundredths / 100.0);
        if (contrast(candidate, background) >= readableContrast) return candidate;
    }
    // The last step of the loop is already pure `toward`, so this is reached only when even that
    // misses readableContrast.
    return toward;
}

}  // namespace RemoteStyle

// While an input method composes, text() does not yet hold the characters shown in the field. The
// flag lets paintEvent hide the placeholder, which would otherwise be drawn through the composed
// text.
void ComposingLineEdit::inputMethodEvent(QInputMethodEvent* event) {
    preedit_ = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

// Losing focus ends the composition as far as the placeholder is concerned, so an empty field
// shows it again.
void ComposingLineEdit::focusOutEvent(QFocusEvent* event) {
    preedit_ = false;
    QLineEdit::focusOutEvent(event);
}

// Stores the text here and not in QLineEdit's own placeholder, because paintEvent draws it in a
// fitted size; setting both would draw two. The tooltip carries the whole text for when the drawn
// one is cut.
void ComposingLineEdit::setFittedPlaceholder(const QString& text) {
    if (text == placeholder_) return;
    placeholder_ = text;
    setToolTip(text);
    update();
}

// The area the typed text occupies: the style's contents rectangle less the text margins, then
// less the small inset at both sides. The font fitting, the clip and the drawing use this one
// rectangle, so they agree on the width.
QRect ComposingLineEdit::placeholderRect() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents =
        style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
    constexpr int margin = 2;  // the line edit's own, beside its text
    return contents.adjusted(margin, 0, -margin, 0);
}

// Steps down from the field's own size one pixel at a time until the placeholder fits. With a
// smallest size of 10, a 13 px font is tried at 13, 12 and 11, and then 10 is returned without
// measuring; paintEvent cuts the text if it is still too wide.
QFont ComposingLineEdit::placeholderFont() const {
    QFont f = font();
    const int width = placeholderRect().width();
    // pixelSize() is -1 for a font set in points, so QFontInfo supplies the resolved pixel size in
    // that case.
    for (int size = f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize(); size > smallestPlaceholder; --size) {
        f.setPixelSize(size);
        if (QFontMetricsF(f).horizontalAdvance(placeholder_) <= width) return f;
    }
    f.setPixelSize(smallestPlaceholder);
    return f;
}

void ComposingLineEdit::paintEvent(QPaintEvent* event) {
    // The base paints the frame, background and cursor first; the placeholder goes on top and
    // would be covered in the opposite order.
    QLineEdit::paintEvent(event);
    if (placeholder_.isEmpty() || !text().isEmpty() || preedit_) return;
    const QRect line = placeholderRect();
    const QFont f = placeholderFont();
    QPainter painter(this);
    painter.setClipRect(line);
    painter.setFont(f);
    painter.setPen(palette().placeholderText().color());
    // Cutting takes effect only when the text is too wide even at the smallest size; otherwise
    // elidedText returns it unchanged.
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(f).elidedText(placeholder_, Qt::ElideRight, line.width()));
}

namespace {

using Row = RemoteMachinesModel::Row;
using Tone = RemoteMachinesModel::Tone;
using Job = RemoteMachinesModel::Job;
using Block = RemoteMachinesModel::Block;
using SetupMode = RemoteMachinesModel::SetupMode;

// Sets three roles because widgets differ in the one they draw with: labels use WindowText, text
// fields Text and buttons ButtonText. Giving no colour group sets active, inactive and disabled
// alike, so a disabled widget keeps this colour too.
void setColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget.setPalette(palette);
}

// The label belongs to its parent. Plain text is forced because Qt's automatic detection would
// render a name or status containing tags as rich text.
QLabel* label(QWidget* parent, const QString& text, const QFont& font, bool wrap = true) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setWordWrap(wrap);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The colour is read from the parent's palette once, here; a later palette change does not
// recompute it.
QLabel* secondaryLabel(QWidget* parent, const QString& text, const QFont& font) {
    auto* l = label(parent, text, font);
    setColor(*l, RemoteStyle::secondary(*parent));
    return l;
}

void selectable(QLabel* l) { l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard); }

QFrame* divider(QWidget* parent, bool vertical) {
    auto* line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    // A plain line frame is drawn in WindowText, the full text colour. Putting Mid in that role
    // gives a quieter line.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
    line->setPalette(palette);
    return line;
}

// A one-line label cut in the middle when it does not fit.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(QWidget* parent, const QFont& font) : QLabel(parent) {
        setFont(font);
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Keeps the whole text apart from QLabel's own, which may hold a cut version. Size hints and
    // later cuts start from full_, so the label can regain its text when it widens.
    void setFullText(const QString& text) {
        if (text == full_) return;
        full_ = text;
        setToolTip(text);
        updateGeometry();
        elide();
    }
    // A minimum width of 0 lets a layout squeeze the label below its text, which is what makes
    // cutting possible; QLabel's own hint would hold the line open.
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }
    // The whole text's width, rounded up: given that width it is never cut.
    QSize sizeHint() const override {
        return {static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_))), fontMetrics().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Compares with the rounded-up hint and not with elidedText's own measurement, so a fractional
    // width cannot cut a text that was given its full room. A text 84.3 wide asks for 85 and at 85
    // is shown whole.
    void elide() {
        setText(width() >= sizeHint().width() ? full_ : fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
    }
    QString full_;
};

// The header's first line: the name, and beside it the target when it is shown, on a common
// baseline. The name keeps its whole width whenever it fits beside the target: the target is
// cut first, down to a share of the line; only past that are both cut in the middle.
class NamesLine : public QWidget {
public:
    static constexpr int gap = RemoteStyle::namesGap;

    explicit NamesLine(QWidget* parent) : QWidget(parent) {
        name_ = new ElidedLabel(this, RemoteStyle::font(RemoteStyle::title2, QFont::DemiBold));
        name_->setObjectName("name");
        target_ = new ElidedLabel(this, RemoteStyle::monospace(RemoteStyle::callout));
        target_->setObjectName("target");
        target_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Top alignment puts each baseline at exactly the label's top plus its font's ascent,
        // which place() relies on to line the two up.
        for (auto* l : {name_, target_}) l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Needs both labels with their fonts set, since the height is measured from them. It is
        // taken once, so a later font change on either label would need it set again.
        setFixedHeight(lineHeight());
    }
    ElidedLabel& name() { return *name_; }
    ElidedLabel& target() { return *target_; }

    // Visibility is set before the geometry is renewed, because both sizeHint and place() read it
    // to decide whether the target takes room. place() is called directly since a change of text
    // alone need not cause a resize.
    void setTexts(const QString& name, const QString& target, bool showTarget) {
        name_->setFullText(name);
        target_->setFullText(target);
        target_->setVisible(showTarget);
        updateGeometry();
        place();
    }

    // The widths of the name and the target on a line of `width`; the target's is 0 when hidden.
    static std::pair<int, int> widths(int width, int name, int target, bool showTarget) {
        width = std::max(0, width);
        if (!showTarget) return {std::min(name, width), 0};
        // The target's guaranteed part: its full width if that is small, otherwise a fixed share
        // of the line.
        const int targetFloor = std::min(target, width / RemoteStyle::targetShare);
        // Suppose a gap of 8, a share of 3 and a line of 300 with a target of 200, so the floor is
        // 100. A name of 150 fits (150 + 8 + 100) and stays whole, leaving the target 142. A name
        // of 250 does not, so it is cut to 192 and the target gets its 100.
        const int nameWidth = name + gap + targetFloor <= width ? name : std::max(0, width - gap - targetFloor);
        // The target takes what the name leaves, but no more than its own width, so a short pair
        // stays together at the left. The lower bound covers lines too narrow even for the gap.
        return {nameWidth, std::clamp(width - nameWidth - gap, 0, target)};
    }

    QSize sizeHint() const override {
        // isHidden() reports the label's own hide flag. isVisible() would also be false while a
        // parent is not yet shown, and the hint would then leave out the target.
        const bool shown = !target_->isHidden();
        return {name_->sizeHint().width() + (shown ? gap + target_->sizeHint().width() : 0), lineHeight()};
    }
    QSize minimumSizeHint() const override { return {0, lineHeight()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }

private:
    int ascent() const { return std::max(name_->fontMetrics().ascent(), target_->fontMetrics().ascent()); }
    int lineHeight() const {
        const int below = std::max(name_->fontMetrics().descent(), target_->fontMetrics().descent());
        return ascent() + below;
    }
    // The larger ascent is the common baseline, and each label is moved down by the difference to
    // its own. With ascents of 20 and 12 the name sits at 0 and the target at 8, both with their
    // baseline at 20. The labels are in no layout, so this must run after each change of size,
    // text or visibility.
    void place() {
        const bool shown = !target_->isHidden();
        const auto [nameWidth, targetWidth] = widths(width(), name_->sizeHint().width(), target_->sizeHint().width(),
                                                     shown);
        const int top = ascent();
        name_->setGeometry(0, top - name_->fontMetrics().ascent(), nameWidth, name_->fontMetrics().height());
        target_->setGeometry(nameWidth + gap, top - target_->fontMetrics().ascent(), targetWidth,
                             target_->fontMetrics().height());
    }
    ElidedLabel* name_ = nullptr;
    ElidedLabel* target_ = nullptr;
};

// A rounded box, filled and bordered.
class RoundedBox : public QWidget {
public:
    RoundedBox(QWidget* parent, QColor fill, QColor border, qreal radius)
        : QWidget(parent), fill_(fill), border_(border), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1-pixel pen is centred on its path. Moving the path in by half a pixel makes the
        // stroke cover whole pixels inside the widget; on the bare rectangle its outer half would
        // be clipped away.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(border_, 1));
        painter.setBrush(fill_);
        painter.drawRoundedRect(r, radius_, radius_);
    }

private:
    QColor fill_;
    QColor border_;
    qreal radius_;
};

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

// ---- the add field ----

class AddField : public QWidget {
public:
    // Edits the model's draft, adds it, and shows the model's problem below. Both the empty state
    // and the sidebar hold one of these; because the draft lives in the model, the two show the
    // same text.
    AddField(RemoteMachinesModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(RemoteStyle::addSpacing);
        auto* line = new QHBoxLayout;
        line->setSpacing(RemoteStyle::addButtonGap);
        field_ = new ComposingLineEdit(this);
        field_->setObjectName("addField");
        field_->setFont(RemoteStyle::font(RemoteStyle::body));
        field_->setFittedPlaceholder(qString(model.text("remote.add.placeholder")));
        button_ = new QPushButton(qString(model.text("remote.add")), this);
        button_->setObjectName("addButton");
        // As wide as its title needs, so that the field keeps the room: the style's minimum
        // push-button width would take half the sidebar's line.
        button_->setFixedWidth(button_->fontMetrics().horizontalAdvance(button_->text()) +
                               2 * RemoteStyle::addButtonPadding);
        line->addWidget(field_, 1);
        line->addWidget(button_);
        column->addLayout(line);
        problem_ = label(this, {}, RemoteStyle::font(RemoteStyle::caption));
        problem_->setObjectName("problem");
        setColor(*problem_, RemoteStyle::red);
        column->addWidget(problem_);

        // textEdited fires for the user's edits but not for setText, so update() writing the draft
        // into the field does not come back here as a new edit.
        QObject::connect(field_, &QLineEdit::textEdited, this,
                         [this](const QString& text) { model_.setDraft(text.toStdString()); });
        QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { model_.add(); });
        QObject::connect(button_, &QPushButton::clicked, this, [this] { model_.add(); });
        QObject::connect(&model_, &RemoteMachinesModel::draftChanged, this, [this] { update(); });
        QObject::connect(&model_, &RemoteMachinesModel::problemChanged, this, [this] { update(); });
        // Takes over the draft and problem already in the model, since no signal announces them to
        // a field built later.
        update();
    }
    QLineEdit* field() const { return field_; }

protected:
    // Takes the focus only while there are no machines and adding one is the obvious next step.
    // With rows present, showing the sidebar leaves the focus where it was.
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (model_.rows().empty()) field_->setFocus(Qt::OtherFocusReason);
    }

private:
    // Brings the whole field in line with the model. It hides QWidget::update() in this class, so
    // an unqualified call syncs and does not merely ask for a repaint.
    void update() {
        const QString draft = qString(model_.draft());
        // The comparison matters while typing: setText moves the cursor to the end and drops the
        // selection and undo history, and each keystroke can come back here through draftChanged.
        if (field_->text() != draft) field_->setText(draft);
        // A draft of nothing but whitespace counts as empty for the button, while the field still
        // shows it as typed.
        button_->setEnabled(!text::trimWhitespaceAndNewlines(model_.draft()).empty());
        problem_->setVisible(model_.problem().has_value());
        // The text is cleared along with hiding the label, so an old problem does not linger in
        // it.
        problem_->setText(qString(model_.problem().value_or("")));
    }

    RemoteMachinesModel& model_;
    ComposingLineEdit* field_ = nullptr;
    QPushButton* button_ = nullptr;
    QLabel* problem_ = nullptr;
};

namespace {
// Why the changes made here are not kept: the list comes from PIROK_MACHINES, or PIROK_PORT
// leaves the stored list alone (a port of its own, the default one written out, or no port).
std::string_view environmentNoteKey(RemoteMachinesHost::PortSetting port) {
    switch (port) {
        // Leaves the switch for the general key below, which is the text about the environment's
        // list.
        case RemoteMachinesHost::PortSetting::none: break;
        case RemoteMachinesHost::PortSetting::own: return "remote.environment.port";
        case RemoteMachinesHost::PortSetting::defaultPort: return "remote.environment.port.default";
        case RemoteMachinesHost::PortSetting::refused: return "remote.environment.port.refused";
    }
    return "remote.environment";
}

QLabel* environmentNote(RemoteMachinesModel& model, QWidget* parent, int size) {
    // The host's functions are optional; an unset portSetting is treated as no port setting at
    // all.
    const auto port = model.host().portSetting ? model.host().portSetting() : RemoteMachinesHost::PortSetting::none;
    auto* note = label(parent, qString(model.text(environmentNoteKey(port))), RemoteStyle::font(size));
    note->setObjectName("environment");
    setColor(*note, RemoteStyle::orange);
    // The note is hidden only when isStored is set and returns true; an unset function counts as
    // not stored. This is asked once, when the note is built, and is not followed afterwards.
    note->setVisible(!(model.host().isStored && model.host().isStored()));
    return note;
}
}  // namespace

// ---- the empty state ----

class EmptyState : public QWidget {
public:
    EmptyState(RemoteMachinesModel& model, QWidget* parent) : QWidget(parent) {
        setObjectName("emptyState");
        auto* outer = new QHBoxLayout(this);
        const int margin = RemoteStyle::emptyMargin;
        outer->setContentsMargins(margin, margin, margin, margin);
        auto* group = new QWidget(this);
        // The margins lie outside the group, so both are taken off: the group at its widest plus
        // its margins makes exactly emptyWidth.
        group->setMaximumWidth(RemoteStyle::emptyWidth - 2 * margin);
        auto* column = new QVBoxLayout(group);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(RemoteStyle::emptySpacing);
        // This stretch and its equal at the end of the column share the spare height and keep the
        // group vertically centred.
        column->addStretch(1);
        auto* title = label(group, qString(model.text("remote.empty.title")),
                            RemoteStyle::font(RemoteStyle::title2, QFont::DemiBold));
        title->setAlignment(Qt::AlignHCenter);
        column->addWidget(title);
        auto* body = secondaryLabel(group, qString(model.text("remote.empty.body")),
                                    RemoteStyle::font(RemoteStyle::body));
        body->setAlignment(Qt::AlignHCenter);
        column->addWidget(body);
        column->addSpacing(RemoteStyle::emptyFieldGap);
        field_ = new AddField(model, group);
        field_->setMaximumWidth(RemoteStyle::emptyFieldMaxWidth);
        // Alignment makes the layout use the field's preferred width instead of stretching it over
        // the column; the minimum and maximum set around this line bound that width.
        column->addWidget(field_, 0, Qt::AlignHCenter);
        field_->setMinimumWidth(RemoteStyle::emptyFieldMinWidth);
        auto* requirement = secondaryLabel(group, qString(model.text("remote.empty.requirement")),
                                           RemoteStyle::font(RemoteStyle::caption));
        requirement->setAlignment(Qt::AlignHCenter);
        column->addWidget(requirement);
        auto* note = environmentNote(model, group, RemoteStyle::caption);
        note->setAlignment(Qt::AlignHCenter);
        column->addWidget(note);
        column->addStretch(1);
        outer->addWidget(group, 0, Qt::AlignHCenter);
    }

private:
    AddField* field_ = nullptr;
};

// ---- the sidebar ----

namespace {

// Data a list item carries beyond its display text: the machine's id for selection, and the status
// with its trouble flag for drawing. Starting at Qt::UserRole keeps clear of the roles Qt uses
// itself.
enum Roles { idRole = Qt::UserRole, statusRole, troubleRole };

// A list entry: the name in the body font at medium weight on one line, cut in the middle; the
// status in the caption font on at most two lines, orange for trouble, else secondary.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int padding = RemoteStyle::rowPadding;
    static constexpr int gap = RemoteStyle::rowGap;
    static constexpr int inset = RemoteStyle::rowInset;

    // Lets the style draw the row's background, then draws the name and status lines itself.
    // Fonts, paddings and wrapping must stay the same as in sizeHint, which reserves the height
    // used here.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // The name is drawn below with its own font and cut, so the style is given no text to
        // draw.
        base.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &base, painter, widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QRect area = option.rect.adjusted(inset, padding, -inset, -padding);
        // The view passes the same painter for its other rows; saving and restoring keeps this
        // row's font and pen from leaking into them.
        painter->save();
        const QFont nameFont = RemoteStyle::font(RemoteStyle::body, QFont::Medium);
        painter->setFont(nameFont);
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const QFontMetrics nameMetrics(nameFont);
        painter->drawText(
            QRect(area.left(), area.top(), area.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, area.width()));
        const QFont statusFont = RemoteStyle::font(RemoteStyle::caption);
        painter->setFont(statusFont);
        const bool trouble = index.data(troubleRole).toBool();
        QColor statusColor = trouble ? RemoteStyle::orange : option.palette.color(QPalette::PlaceholderText);
        if (selected) {
            // The selection's colour as the style paints it for this state of the list.
            QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
            // The style may use another highlight when the window is not active. The contrast has
            // to be measured against the one really painted.
            if (group == QPalette::Normal && !(option.state & QStyle::State_Active)) group = QPalette::Inactive;
            // Trouble keeps its orange, shifted only as far as it needs to read on the highlight.
            // Any other status takes the palette's own text colour for selections.
            statusColor = trouble
                              ? RemoteStyle::readableOn(statusColor, option.palette.color(group, QPalette::Highlight))
                              : option.palette.color(QPalette::HighlightedText);
        }
        painter->setPen(statusColor);
        const auto lines = statusLines(index.data(statusRole).toString(), statusFont, area.width());
        const QFontMetrics statusMetrics(statusFont);
        int y = area.top() + nameMetrics.height() + gap;
        for (const auto& line : lines) {
            painter->drawText(QRect(area.left(), y, area.width(), statusMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, line);
            y += statusMetrics.lineSpacing();
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The wrap width must equal the width of paint's text area, or a row could reserve one
        // status line and draw two. The option's rectangle may still be empty when the view first
        // asks; the fallback width serves then.
        const int width = std::max(0, option.rect.width() - 2 * inset);
        const QFontMetrics nameMetrics(RemoteStyle::font(RemoteStyle::body, QFont::Medium));
        const QFont statusFont = RemoteStyle::font(RemoteStyle::caption);
        const auto lines = statusLines(index.data(statusRole).toString(), statusFont,
                                       width > 0 ? width : RemoteStyle::rowFallbackWidth);
        const QFontMetrics statusMetrics(statusFont);
        // The first line counts with its full height and a further one with the line spacing. At a
        // height of 14 and a spacing of 15, one line takes 14 and two take 29.
        const int status = lines.isEmpty() ? 0
                                           : statusMetrics.height() + (lines.size() - 1) * statusMetrics.lineSpacing();
        return {width, padding + nameMetrics.height() + gap + status + padding};
    }

    // The status wrapped to the width, at most two lines, the second cut at its end.
    static QStringList statusLines(const QString& status, const QFont& font, int width) {
        QStringList out;
        QTextLayout layout(status, font);
        layout.beginLayout();
        while (out.size() < RemoteStyle::rowStatusLines) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            // Setting the width is what breaks the line; textStart and textLength describe the
            // result only after this call.
            line.setLineWidth(width);
            const QString piece = status.mid(line.textStart(), line.textLength());
            // On the last line allowed, with text left over, everything from this line's start is
            // handed to elidedText. If a 60-character status breaks at 30 and the second line
            // would end at 45, characters 30 to 59 are cut with an ellipsis; using just the piece
            // would end at 45 without a sign that more follows.
            if (out.size() == RemoteStyle::rowStatusLines - 1 && line.textStart() + line.textLength() < status.size()) {
                out.push_back(QFontMetrics(font).elidedText(status.mid(line.textStart()), Qt::ElideRight, width));
            } else {
                // The break leaves the space between two words at the end of the piece; trimming
                // drops it.
                out.push_back(piece.trimmed());
            }
        }
        layout.endLayout();
        return out;
    }
};

}  // namespace

class Sidebar : public QWidget {
public:
    // Shows the model's rows as a list and keeps the list's current item and the model's selection
    // in step, with the add field below. The user's choice goes to the model, and the model's
    // signals come back through updateRows and updateSelection.
    Sidebar(RemoteMachinesModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        setFixedWidth(RemoteStyle::sidebarWidth);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        list_ = new QListWidget(this);
        list_->setObjectName("machineList");
        list_->setFrameShape(QFrame::NoFrame);
        // A view does not take ownership of its delegate, so the list is made its parent.
        list_->setItemDelegate(new RowDelegate(list_));
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Rows differ in height with the number of status lines; uniform sizes would apply one
        // row's height to the rest.
        list_->setUniformItemSizes(false);
        list_->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(list_, 1);
        column->addWidget(divider(this, false));
        auto* bottom = new QWidget(this);
        auto* stack = new QVBoxLayout(bottom);
        const int padding = RemoteStyle::sidebarPadding;
        stack->setContentsMargins(padding, padding, padding, padding);
        stack->setSpacing(RemoteStyle::sidebarSpacing);
        stack->addWidget(new AddField(model, bottom));
        stack->addWidget(environmentNote(model, bottom, RemoteStyle::caption2));
        column->addWidget(bottom);

        // This signal also fires when the code changes the current item, hence the check of
        // updating_. Without it, refreshing the list would write passing states into the model's
        // selection. No current item becomes no selection.
        QObject::connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
            if (updating_) return;
            model_.setSelection(item ? std::optional<std::string>(item->data(idRole).toString().toStdString())
                                     : std::nullopt);
        });
        QObject::connect(&model_, &RemoteMachinesModel::rowsChanged, this, [this] { updateRows(); });
        QObject::connect(&model_, &RemoteMachinesModel::selectionChanged, this, [this] { updateSelection(); });
        updateRows();
    }

private:
    // Reuses items by position instead of rebuilding the list, which keeps scrolling and focus
    // steady. Surplus items go from the end, missing ones are appended. An item can thus come to
    // stand for another machine, so the selection has to be matched by id again afterwards.
    void updateRows() {
        updating_ = true;
        const auto& rows = model_.rows();
        while (list_->count() > static_cast<int>(rows.size())) delete list_->takeItem(list_->count() - 1);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            QListWidgetItem* item = list_->item(static_cast<int>(i));
            // Building the item with the list as its parent also appends it, so it lands at index
            // i.
            if (!item) item = new QListWidgetItem(list_);
            item->setData(idRole, qString(rows[i].id));
            item->setData(Qt::DisplayRole, qString(rows[i].name));
            item->setData(statusRole, qString(rows[i].status));
            item->setData(troubleRole, rows[i].tone == Tone::trouble);
            item->setToolTip(qString(rows[i].target));
        }
        // Reset before updateSelection, which raises and lowers the flag itself; the flag is a
        // plain bool and does not nest.
        updating_ = false;
        updateSelection();
    }
    // Finds the item holding the model's selected id and makes it current. With no selection, or
    // an id not in the list, nothing is chosen.
    void updateSelection() {
        updating_ = true;
        QListWidgetItem* chosen = nullptr;
        for (int i = 0; i < list_->count(); ++i) {
            if (model_.selection() && list_->item(i)->data(idRole).toString().toStdString() == *model_.selection()) {
                chosen = list_->item(i);
            }
        }
        if (list_->currentItem() != chosen) list_->setCurrentItem(chosen);
        // The current item and the selection are separate in Qt's item views, so the highlight is
        // cleared explicitly as well.
        if (!chosen) list_->clearSelection();
        updating_ = false;
    }

    RemoteMachinesModel& model_;
    QListWidget* list_ = nullptr;
    // True while the code itself changes the list, so that currentItemChanged is not taken for the
    // user's choice.
    bool updating_ = false;
};

// ---- the detail ----

SnippetBox::SnippetBox(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(RemoteStyle::monospace(RemoteStyle::snippet));
    document()->setDocumentMargin(RemoteStyle::snippetMargin);
    // Short snippets are shown at full height without a vertical bar; longer ones are capped in
    // fit() and scroll. The length is measured by the text helper on the UTF-8 form, not by
    // QString's count of UTF-16 units.
    full_ = text::length(text.toStdString()) <= RemoteMachinesRules::snippetFullLength;
    setVerticalScrollBarPolicy(full_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const QColor border = withAlpha(RemoteStyle::secondary(*this), RemoteStyle::snippetEdge);
    setStyleSheet(QString("QPlainTextEdit { background: palette(base); border: 1px solid rgba(%1,%2,%3,%4); "
                          "border-radius: %5px; }")
                      .arg(border.red())
                      .arg(border.green())
                      .arg(border.blue())
                      .arg(border.alphaF())
                      .arg(RemoteStyle::snippetCorner));
    // Comes last because it measures the font, margin, frame and the full_ flag set above.
    fit();
}

// The width decides whether a horizontal bar is needed, and the bar changes the height, so the
// height is worked out again on each resize.
void SnippetBox::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fit();
}

// Sets the height to that of the content. Without wrapping, a text block is one visual line, so
// counting blocks gives the lines.
void SnippetBox::fit() {
    const QFontMetrics metrics(font());
    const int lines = std::max(1, document()->blockCount());
    int widest = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        widest = std::max(widest, metrics.horizontalAdvance(b.text()));
    }
    const int frame = 2 * frameWidth();
    const int margins = 2 * RemoteStyle::snippetMargin;
    const bool sideways = widest + margins + frame > width();
    // Three lines at a spacing of 14, margins of 6, a 1-pixel frame and 2 extra at the bottom make
    // 42 + 12 + 2 + 2 = 58. If a line is too wide, the horizontal bar's height is added, as it
    // would otherwise cover the last line.
    const int whole = lines * metrics.lineSpacing() + margins + frame + RemoteStyle::snippetBottom +
                      (sideways ? horizontalScrollBar()->sizeHint().height() : 0);
    const int fitted = full_ ? whole : std::min(whole, RemoteStyle::snippetCapHeight);
    // setFixedHeight causes a resize, which calls fit() again; the check ends that cycle once the
    // height is right. minimumHeight is compared too, because the height may match by chance
    // before it has been fixed.
    if (fitted != height() || minimumHeight() != fitted) setFixedHeight(fitted);
}

class Detail : public QScrollArea {
public:
    // The pane for one machine, bound to its id for life; choosing another machine means a new
    // Detail. The make methods build the widgets and store those that change, and followModel
    // connects the update methods that fill them.
    Detail(RemoteMachinesModel& model, std::string id, QWidget* parent)
        : QScrollArea(parent), model_(model), id_(std::move(id)) {
        setObjectName("detail");
        // The content takes the width of the viewport, so with the horizontal bar off long labels
        // wrap and the pane scrolls only vertically.
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* content = new QWidget(this);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(RemoteStyle::detailMargin, RemoteStyle::detailMargin, RemoteStyle::detailMargin,
                                   RemoteStyle::detailMargin);
        column->setSpacing(RemoteStyle::sectionSpacing);
        column->addLayout(makeHeader(content));
        column->addWidget(divider(content, false));
        column->addLayout(makeSetup(content));
        column->addWidget(divider(content, false));
        column->addWidget(makeRemoveLine(content));
        column->addWidget(makeConfirmBox(content));
        column->addStretch(1);
        setWidget(content);
        // Must follow the building above: the update methods use the stored widget pointers
        // without checking them.
        followModel();
    }

    const std::string& id() const { return id_; }

private:
    // The header: the names, the status beside its dot, the advice.
    QVBoxLayout* makeHeader(QWidget* content) {
        auto* header = new QVBoxLayout;
        header->setSpacing(RemoteStyle::headerSpacing);
        names_ = new NamesLine(content);
        setColor(names_->target(), RemoteStyle::secondary(*this));
        header->addWidget(names_);
        auto* statusLine = new QHBoxLayout;
        statusLine->setSpacing(RemoteStyle::headerSpacing);
        dot_ = new QLabel(content);
        dot_->setFixedSize(RemoteStyle::statusDot, RemoteStyle::statusDot);
        status_ = label(content, {}, RemoteStyle::font(RemoteStyle::body));
        statusLine->addWidget(dot_, 0, Qt::AlignVCenter);
        statusLine->addWidget(status_, 1);
        header->addLayout(statusLine);
        advice_ = secondaryLabel(content, {}, RemoteStyle::font(RemoteStyle::callout));
        advice_->setObjectName("advice");
        selectable(advice_);
        header->addWidget(advice_);
        return header;
    }

    // The setup: its title beside the two modes' buttons, then the pane of the mode chosen.
    QVBoxLayout* makeSetup(QWidget* content) {
        auto* setup = new QVBoxLayout;
        setup->setSpacing(RemoteStyle::setupSpacing);
        setup->addLayout(makeSetupLine(content));
        // Both panes are built at once, and updateMode shows one of them. Switching modes
        // therefore keeps each pane's contents.
        automatic_ = makeAutomatic(content);
        manual_ = makeManual(content);
        setup->addWidget(automatic_);
        setup->addWidget(manual_);
        return setup;
    }

    QHBoxLayout* makeSetupLine(QWidget* content) {
        auto* setupLine = new QHBoxLayout;
        setupLine->addWidget(label(content, qString(model_.text("remote.setup")),
                                   RemoteStyle::font(RemoteStyle::headline, QFont::DemiBold), false));
        setupLine->addStretch(1);
        auto* modes = new QButtonGroup(content);
        modes->setExclusive(true);
        for (const auto& [mode, key, name] :
             {std::tuple{SetupMode::automatic, "remote.setup.automatic", "mode.automatic"},
              std::tuple{SetupMode::manual, "remote.setup.manual", "mode.manual"}}) {
            auto* button = new QToolButton(content);
            button->setObjectName(name);
            button->setText(qString(model_.text(key)));
            button->setCheckable(true);
            button->setAutoRaise(false);
            modes->addButton(button);
            setupLine->addWidget(button);
            (mode == SetupMode::automatic ? automaticButton_ : manualButton_) = button;
            // The mode is copied into the lambda, since the loop's binding is gone by the time the
            // button is clicked. The click just tells the model; the panes follow through
            // modeChanged.
            QObject::connect(button, &QToolButton::clicked, this, [this, mode = mode] { model_.setMode(mode); });
        }
        setupLine->setSpacing(0);
        return setupLine;
    }

    // The removal: its button at the trailing edge, which asks in the confirmation box.
    QWidget* makeRemoveLine(QWidget* content) {
        removeLine_ = new QWidget(content);
        auto* removeRow = new QHBoxLayout(removeLine_);
        removeRow->setContentsMargins(0, 0, 0, 0);
        removeRow->addStretch(1);
        auto* remove = new QPushButton(qString(model_.text("remote.remove")), removeLine_);
        remove->setObjectName("remove");
        setColor(*remove, RemoteStyle::red);
        removeRow->addWidget(remove);
        // Nothing is removed yet: this records in the model which machine is being asked about,
        // and updateRemoval then swaps this line for the confirmation box.
        QObject::connect(remove, &QPushButton::clicked, this,
                         [this] { model_.setConfirmingRemoval(model_.selection()); });
        return removeLine_;
    }

    // The question and its two answers. Cancelling clears the pending id in the model, and
    // confirming hands the removal to it; neither button hides the box directly.
    QWidget* makeConfirmBox(QWidget* content) {
        confirm_ = new RoundedBox(content, withAlpha(RemoteStyle::orange, RemoteStyle::confirmFill),
                                  withAlpha(RemoteStyle::orange, RemoteStyle::confirmEdge), RemoteStyle::confirmCorner);
        confirm_->setObjectName("confirmBox");
        auto* confirmColumn = new QVBoxLayout(confirm_);
        confirmColumn->setContentsMargins(RemoteStyle::confirmPadding, RemoteStyle::confirmPadding,
                                          RemoteStyle::confirmPadding, RemoteStyle::confirmPadding);
        confirmColumn->setSpacing(RemoteStyle::confirmSpacing);
        confirmText_ = label(confirm_, {}, RemoteStyle::font(RemoteStyle::body));
        confirmColumn->addWidget(confirmText_);
        auto* confirmButtons = new QHBoxLayout;
        confirmButtons->addStretch(1);
        auto* cancel = new QPushButton(qString(model_.text("remote.remove.cancel")), confirm_);
        cancel->setObjectName("remove.cancel");
        auto* doRemove = new QPushButton(qString(model_.text("remote.remove.do")), confirm_);
        doRemove->setObjectName("remove.do");
        setColor(*doRemove, RemoteStyle::red);
        confirmButtons->addWidget(cancel);
        confirmButtons->addWidget(doRemove);
        confirmColumn->addLayout(confirmButtons);
        QObject::connect(cancel, &QPushButton::clicked, this, [this] { model_.setConfirmingRemoval(std::nullopt); });
        QObject::connect(doRemove, &QPushButton::clicked, this, [this] { model_.confirmRemoval(); });
        return confirm_;
    }

    // Each part follows the model's changes of what it shows, starting from the model as it stands.
    void followModel() {
        // Jobs are refreshed with the rows too, because the busy text contains the machine's name.
        // As in the other connections, `this` is the context object, so Qt drops them when this
        // pane is deleted for another machine.
        QObject::connect(&model_, &RemoteMachinesModel::rowsChanged, this, [this] {
            updateHeader();
            updateJobs();
        });
        QObject::connect(&model_, &RemoteMachinesModel::modeChanged, this, [this] { updateMode(); });
        QObject::connect(&model_, &RemoteMachinesModel::busyChanged, this, [this] { updateJobs(); });
        QObject::connect(&model_, &RemoteMachinesModel::outcomesChanged, this, [this] { updateJobs(); });
        QObject::connect(&model_, &RemoteMachinesModel::copiedChanged, this, [this] { updateCopied(); });
        QObject::connect(&model_, &RemoteMachinesModel::confirmingRemovalChanged, this, [this] { updateRemoval(); });
        updateHeader();
        updateMode();
        updateJobs();
        updateCopied();
        updateRemoval();
    }

    // Builds the pane with the four jobs, a progress line and an area for the outcome. What is
    // enabled, shown and written there is left to updateJobs.
    QWidget* makeAutomatic(QWidget* parent) {
        auto* pane = new QWidget(parent);
        auto* column = new QVBoxLayout(pane);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(RemoteStyle::setupSpacing);
        column->addWidget(
            secondaryLabel(pane, qString(model_.text("remote.auto.body")), RemoteStyle::font(RemoteStyle::callout)));
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(RemoteStyle::jobSpacing);
        grid->setVerticalSpacing(RemoteStyle::jobSpacing);
        const std::array<std::pair<Job, const char*>, 4> jobs{{{Job::installHooks, "remote.auto.hooks.install"},
                                                               {Job::removeHooks, "remote.auto.hooks.remove"},
                                                               {Job::installUsage, "remote.auto.usage.install"},
                                                               {Job::removeUsage, "remote.auto.usage.remove"}}};
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            auto* button = new QPushButton(qString(model_.text(jobs[i].second)), pane);
            button->setObjectName(QString("job.%1").arg(i));
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // Fills a grid of two columns row by row: index 2 goes to row 1, column 0. Each
            // install job thus stands to the left of its remove job, which depends on the order of
            // the array.
            grid->addWidget(button, static_cast<int>(i / 2), static_cast<int>(i % 2));
            jobButtons_[i] = button;
            QObject::connect(button, &QPushButton::clicked, this, [this, job = jobs[i].first] { model_.run(job); });
        }
        column->addLayout(grid);
        busyLine_ = new QWidget(pane);
        busyLine_->setObjectName("busyLine");
        auto* busyRow = new QHBoxLayout(busyLine_);
        busyRow->setContentsMargins(0, 0, 0, 0);
        busyRow->setSpacing(RemoteStyle::busySpacing);
        auto* progress = new QProgressBar(busyLine_);
        // An empty range makes QProgressBar show a moving busy indicator instead of a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(RemoteStyle::progressWidth, RemoteStyle::progressHeight);
        busyText_ = secondaryLabel(busyLine_, {}, RemoteStyle::font(RemoteStyle::body));
        busyRow->addWidget(progress);
        busyRow->addWidget(busyText_, 1);
        column->addWidget(busyLine_);
        outcome_ = new QWidget(pane);
        auto* outcomeColumn = new QVBoxLayout(outcome_);
        outcomeColumn->setContentsMargins(0, 0, 0, 0);
        outcomeColumn->setSpacing(RemoteStyle::outcomeSpacing);
        outcomeLine_ = label(outcome_, {}, RemoteStyle::font(RemoteStyle::body));
        outcomeLine_->setObjectName("outcomeLine");
        selectable(outcomeLine_);
        outcomeColumn->addWidget(outcomeLine_);
        // Stays empty here; updateJobs refills it with one label per hint.
        hints_ = new QVBoxLayout;
        hints_->setSpacing(RemoteStyle::outcomeSpacing);
        outcomeColumn->addLayout(hints_);
        column->addWidget(outcome_);
        return pane;
    }

    // Builds the pane for setup by hand: for each of the model's blocks, a caption with a copy
    // button and the snippet below it, then the notes on removal.
    QWidget* makeManual(QWidget* parent) {
        auto* pane = new QWidget(parent);
        auto* column = new QVBoxLayout(pane);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(RemoteStyle::manualSpacing);
        column->addWidget(
            secondaryLabel(pane, qString(model_.text("remote.manual.body")), RemoteStyle::font(RemoteStyle::callout)));
        for (const auto& block : RemoteMachinesModel::blocks()) {
            auto* one = new QVBoxLayout;
            one->setSpacing(RemoteStyle::snippetSpacing);
            auto* captionLine = new QHBoxLayout;
            captionLine->addWidget(
                label(pane,
                      qString(model_.text(block.captionKey,
                                          {{"placeholder", std::string(RemoteSettings::Manual::placeholder)}})),
                      RemoteStyle::font(RemoteStyle::callout)),
                1, Qt::AlignBaseline);
            captionLine->addSpacing(RemoteStyle::captionGap);
            auto* copy = new QPushButton(pane);
            copy->setObjectName(qString("copy." + block.id));
            copy->setFont(RemoteStyle::font(RemoteStyle::callout));
            captionLine->addWidget(copy, 0, Qt::AlignBaseline);
            // The button has no title yet. Keeping it with its block's id lets updateCopied set
            // the title and later find the button to mark as copied.
            copyButtons_.emplace_back(block.id, copy);
            // The block is captured by value, as the loop's reference does not outlive the loop.
            QObject::connect(copy, &QPushButton::clicked, this, [this, block] { model_.copy(block); });
            one->addLayout(captionLine);
            auto* box = new SnippetBox(qString(block.text), pane);
            box->setObjectName(qString("snippet." + block.id));
            one->addWidget(box);
            column->addLayout(one);
        }
        column->addWidget(
            label(pane, qString(model_.text("remote.manual.remove", {{"marker", RemoteSettings::manual().marker}})),
                  RemoteStyle::font(RemoteStyle::callout)));
        column->addWidget(secondaryLabel(pane, qString(model_.text("remote.manual.surface")),
                                         RemoteStyle::font(RemoteStyle::callout)));
        return pane;
    }

    // Looks up this pane's machine afresh on each call and returns a copy, so no reference into
    // the model's rows is held across a change. Empty once the machine is no longer in the list.
    std::optional<Row> row() const {
        for (const auto& r : model_.rows()) {
            if (r.id == id_) return r;
        }
        return std::nullopt;
    }

    void updateHeader() {
        const auto r = row();
        // With the machine gone, the header keeps its last contents instead of being filled from
        // nothing.
        if (!r) return;
        // A target equal to the name would only repeat it, so it is hidden.
        names_->setTexts(qString(r->name), qString(r->target), r->target != r->name);
        const QColor tone = r->tone == Tone::good      ? RemoteStyle::green
                            : r->tone == Tone::trouble ? RemoteStyle::orange
                                                       : RemoteStyle::secondary(*this);
        constexpr int ratio = 2;  // drawn sharp on screens of up to twice the density
        // With a dot of 8 this makes a pixmap of 16 by 16 pixels which, at a ratio of 2, measures
        // 8 by 8 in the painter's coordinates. That is why the ellipse below is drawn with the
        // unscaled size.
        QPixmap dot(RemoteStyle::statusDot * ratio, RemoteStyle::statusDot * ratio);
        dot.setDevicePixelRatio(ratio);
        dot.fill(Qt::transparent);
        {
            // The block ends the painter before the pixmap is handed to the label; a pixmap should
            // not be copied while it is still being painted on.
            QPainter painter(&dot);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(tone);
            painter.drawEllipse(QRectF(0, 0, RemoteStyle::statusDot, RemoteStyle::statusDot));
        }
        dot_->setPixmap(dot);
        status_->setText(qString(r->status));
        setColor(*status_, r->tone == Tone::trouble ? RemoteStyle::orange : palette().color(QPalette::WindowText));
        advice_->setVisible(r->advice.has_value());
        advice_->setText(qString(r->advice.value_or("")));
    }

    // Follows the model's mode, including changes not made with these buttons. setChecked does not
    // emit clicked, so nothing goes back to setMode.
    void updateMode() {
        const bool manual = model_.mode() == SetupMode::manual;
        automaticButton_->setChecked(!manual);
        // In an exclusive group Qt does not let the checked button be unchecked directly; checking
        // the other one does it. Setting both therefore ends right in either direction.
        manualButton_->setChecked(manual);
        automatic_->setVisible(!manual);
        manual_->setVisible(manual);
    }

    // Shows one of three states for this machine: running with the progress line, finished with
    // its outcome, or neither. Buttons follow isBusy, while the progress line follows membership
    // in busy(), so the two are asked separately.
    void updateJobs() {
        const auto r = row();
        if (!r) return;
        const bool disabled = model_.isBusy(r->id);
        for (auto* button : jobButtons_) button->setEnabled(!disabled);
        const bool running = model_.busy().contains(r->id);
        busyLine_->setVisible(running);
        busyText_->setText(qString(model_.text("remote.auto.busy", {{"name", r->name}})));
        const auto found = model_.outcomes().find(r->id);
        // An outcome still held by the model is kept out of sight while a job runs, so the
        // progress line and a result do not stand side by side.
        const bool shown = !running && found != model_.outcomes().end();
        outcome_->setVisible(shown);
        // takeAt hands over the layout item but not its widget, so both are deleted. This runs
        // before the early return, so hints of a former outcome are cleared even when none is
        // shown now.
        while (QLayoutItem* item = hints_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        if (!shown) return;
        outcomeLine_->setText(qString(found->second.line));
        setColor(*outcomeLine_, found->second.trouble ? RemoteStyle::orange : palette().color(QPalette::WindowText));
        for (const auto& hint : found->second.hints) {
            auto* l = secondaryLabel(outcome_, qString(hint), RemoteStyle::font(RemoteStyle::callout));
            l->setObjectName("hint");
            hints_->addWidget(l);
        }
    }

    // Rewrites the titles of all copy buttons, so the mark moves from a block copied earlier to
    // the latest one.
    void updateCopied() {
        for (const auto& [id, button] : copyButtons_) {
            button->setText(qString(model_.text(model_.copied() == id ? "remote.copied" : "remote.copy")));
        }
    }

    void updateRemoval() {
        const auto r = row();
        // Compared with this machine's own id, so a question pending for another machine does not
        // open the box here. The check of the row comes first because its id is read.
        const bool confirming = r && model_.confirmingRemoval() == r->id;
        confirm_->setVisible(confirming);
        removeLine_->setVisible(!confirming);
        if (r) confirmText_->setText(qString(model_.text("remote.remove.confirm", {{"name", r->name}})));
    }

    RemoteMachinesModel& model_;
    std::string id_;
    NamesLine* names_ = nullptr;
    QLabel* dot_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* advice_ = nullptr;
    QToolButton* automaticButton_ = nullptr;
    QToolButton* manualButton_ = nullptr;
    QWidget* automatic_ = nullptr;
    QWidget* manual_ = nullptr;
    // In the order of the jobs array in makeAutomatic; the entries are null until that has run.
    std::array<QPushButton*, 4> jobButtons_{};
    QWidget* busyLine_ = nullptr;
    QLabel* busyText_ = nullptr;
    QWidget* outcome_ = nullptr;
    QLabel* outcomeLine_ = nullptr;
    QVBoxLayout* hints_ = nullptr;
    // The id of each manual block with its copy button, in the order of the model's blocks.
    std::vector<std::pair<std::string, QPushButton*>> copyButtons_;
    QWidget* removeLine_ = nullptr;
    QWidget* confirm_ = nullptr;
    QLabel* confirmText_ = nullptr;
};

// ---- the root ----

RemoteMachinesView::RemoteMachinesView(RemoteMachinesModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setMinimumSize(RemoteStyle::minimumWidth, RemoteStyle::minimumHeight);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    // The empty state and the panes are both created once and live as long as the view; update()
    // chooses which is visible.
    empty_ = new EmptyState(model, this);
    stack->addWidget(empty_);
    panes_ = new QWidget(this);
    auto* row = new QHBoxLayout(panes_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new Sidebar(model, panes_);
    row->addWidget(sidebar_);
    row->addWidget(divider(panes_, true));
    // A lasting holder for the detail: the Detail inside is deleted and recreated, while this
    // keeps its place and stretch in the row.
    detailArea_ = new QWidget(panes_);
    auto* detailLayout = new QVBoxLayout(detailArea_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(detailArea_, 1);
    stack->addWidget(panes_);
    // Connected after the sidebar's own handlers, and Qt calls direct connections in the order
    // they were made. The list is therefore up to date before the detail is changed.
    QObject::connect(&model_, &RemoteMachinesModel::rowsChanged, this, [this] { update(); });
    QObject::connect(&model_, &RemoteMachinesModel::selectionChanged, this, [this] { showDetail(); });
    update();
}

// Asks for the widget's own hide flag, so the answer also holds before the window is shown, when
// isVisible() would be false.
bool RemoteMachinesView::showsEmptyState() const { return !empty_->isHidden(); }

// Switches between the empty state and the panes. The detail is checked here as well, since a
// change of rows can take away the selected machine. Like the add field's method, this hides
// QWidget::update().
void RemoteMachinesView::update() {
    const bool empty = model_.rows().empty();
    empty_->setVisible(empty);
    panes_->setVisible(!empty);
    showDetail();
}

void RemoteMachinesView::showDetail() {
    const auto row = model_.selectedRow();
    // The cast holds because detail_ is only ever assigned a Detail, a few lines below.
    auto* current = static_cast<Detail*>(detail_);
    // The same machine keeps its pane, which follows the model by itself. Rebuilding it on each
    // change of rows would lose the scroll position and any selected text.
    if (current && row && current->id() == row->id) return;
    delete detail_;
    // Deleting also takes the pane out of the layout. The pointer is cleared at once because the
    // next line may return with no machine selected, and a later call reads it again.
    detail_ = nullptr;
    if (!row) return;
    detail_ = new Detail(model_, row->id, detailArea_);
    detailArea_->layout()->addWidget(detail_);
    // A child created under a parent that is already visible starts hidden, so it is shown
    // explicitly.
    detail_->show();
}

}  // namespace pirok
