/*
 * Records a new shortcut in a small popup. The panel passes its key presses to
 * HotKeyRecorder::handle(), which either puts a new line in the model, explaining why the press
 * was refused, or ends the recording through finish(). The model's signals repaint the view and
 * reshape the panel's mask, since the card grows with its message. Whatever closes the panel leads
 * to finish() too, and open_ lets just the first call for each show() report a result.
 */
#include "app/shell/HotKeyRecorder.h"

#include <QWindow>

#include "app/base/L10n.h"
#include "app/platform/KeyboardLayout.h"
#include "core/bar/BarGeometry.h"

#include <QApplication>
#include <QBitmap>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

#include <array>
#include <utility>

namespace pirok {

namespace {

QString text(std::string_view key, const std::string& language, const Catalog::Values& values = {}) {
    return QString::fromStdString(L10n::catalog().text(key, language, values));
}

// cardRect() measures and paintEvent() draws with fonts made here from the same sizes; with
// differing fonts the text would no longer fit the card.
QFont textFont(int pixels, bool semibold) {
    QFont f = QApplication::font();
    f.setPixelSize(pixels);
    f.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    return f;
}

// The card's look: a dark rounded card with a faint edge; its prompt, then the current shortcut
// and the message in smaller, dimmer text (the message in amber when it warns).
namespace look {
const QColor ground = QColor::fromRgbF(0.12f, 0.12f, 0.12f);
const QColor edge = QColor::fromRgbF(1, 1, 1, 0.08f);
const QColor primaryColour = QColor(255, 255, 255);
const QColor secondaryColour = QColor::fromRgbF(1, 1, 1, 0.55f);
const QColor warningColour = QColor(255, 159, 10);
constexpr double corner = 12;
constexpr double edgeWidth = 1;
constexpr int promptFont = 13;  // pixels, semibold
constexpr int smallFont = 12;   // pixels
// The message is measured wrapped within the text's width and up to this height.
constexpr int messageMeasureHeight = 10000;
}  // namespace look

// The panel's place beside the bar: its side this far from the bar's docked edge, its top this far
// above the middle of the bar's mascot.
constexpr int sideOffset = 56;
constexpr int aboveMascot = 24;

// A modifier pressed on its own arrives as a key press with a scan code of its own. Without this
// check, holding Ctrl to begin a combination would already be taken for its key.
bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock:
        case Qt::Key_Mode_switch: return true;
        default: return false;
    }
}

// Key codes of keys by what Qt calls them, for events that carry no scan code; letters and
// digits where a US layout has them.
std::optional<std::uint16_t> keyCodeOfQtKey(int key) {
    // Return and the keypad's Enter have separate codes, 36 and 76. Tab and Backtab share 48,
    // because Qt reports Shift+Tab as Backtab although it is the same key. The array's size has to
    // match its entries: a larger one would be filled up with zero pairs.
    static const std::array<std::pair<int, std::uint16_t>, 71> table{{
        {Qt::Key_Space, 49}, {Qt::Key_Escape, 53},  {Qt::Key_Return, 36},    {Qt::Key_Enter, 76},
        {Qt::Key_Tab, 48},   {Qt::Key_Backtab, 48}, {Qt::Key_Backspace, 51}, {Qt::Key_Delete, 117},
        {Qt::Key_Left, 123}, {Qt::Key_Right, 124},  {Qt::Key_Up, 126},       {Qt::Key_Down, 125},
        {Qt::Key_Home, 115}, {Qt::Key_End, 119},    {Qt::Key_PageUp, 116},   {Qt::Key_PageDown, 121},
        {Qt::Key_F1, 122},   {Qt::Key_F2, 120},     {Qt::Key_F3, 99},        {Qt::Key_F4, 118},
        {Qt::Key_F5, 96},    {Qt::Key_F6, 97},      {Qt::Key_F7, 98},        {Qt::Key_F8, 100},
        {Qt::Key_F9, 101},   {Qt::Key_F10, 109},    {Qt::Key_F11, 103},      {Qt::Key_F12, 111},
        {Qt::Key_F13, 105},  {Qt::Key_F14, 107},    {Qt::Key_F15, 113},      {Qt::Key_F16, 106},
        {Qt::Key_F17, 64},   {Qt::Key_F18, 79},     {Qt::Key_F19, 80},       {Qt::Key_F20, 90},
        {Qt::Key_A, 0},      {Qt::Key_B, 11},       {Qt::Key_C, 8},          {Qt::Key_D, 2},
        {Qt::Key_E, 14},     {Qt::Key_F, 3},        {Qt::Key_G, 5},          {Qt::Key_H, 4},
        {Qt::Key_I, 34},     {Qt::Key_J, 38},       {Qt::Key_K, 40},         {Qt::Key_L, 37},
        {Qt::Key_M, 46},     {Qt::Key_N, 45},       {Qt::Key_O, 31},         {Qt::Key_P, 35},
        {Qt::Key_Q, 12},     {Qt::Key_R, 15},       {Qt::Key_S, 1},          {Qt::Key_T, 17},
        {Qt::Key_U, 32},     {Qt::Key_V, 9},        {Qt::Key_W, 13},         {Qt::Key_X, 7},
        {Qt::Key_Y, 16},     {Qt::Key_Z, 6},        {Qt::Key_0, 29},         {Qt::Key_1, 18},
        {Qt::Key_2, 19},     {Qt::Key_3, 20},       {Qt::Key_4, 21},         {Qt::Key_5, 23},
        {Qt::Key_6, 22},     {Qt::Key_7, 26},       {Qt::Key_8, 28},
    }};
    if (key == Qt::Key_9) return 25;
    for (const auto& [qtKey, code] : table) {
        if (qtKey == key) return code;
    }
    // A key without a code makes handle() decline the press, so the message stays as it is.
    return std::nullopt;
}

}  // namespace

// ---- model ----

void HotKeyRecorderModel::setLine(Line line) {
    // An unchanged line emits nothing, so pressing the same refused combination again costs
    // neither a repaint nor a new mask.
    if (line == line_) return;
    line_ = std::move(line);
    Q_EMIT lineChanged();
}

void HotKeyRecorderModel::setCurrent(std::string current) {
    if (current == current_) return;
    current_ = std::move(current);
    Q_EMIT currentChanged();
}

// ---- view ----

HotKeyRecorderView::HotKeyRecorderView(const HotKeyRecorderModel& model, Title title, QWidget* parent)
    : QWidget(parent), model_(model), title_(std::move(title)) {
    setFixedSize(frameWidth, frameHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    // The keys have to reach the panel, which takes the focus itself.
    setFocusPolicy(Qt::NoFocus);
    connect(&model, &HotKeyRecorderModel::lineChanged, this, qOverload<>(&QWidget::update));
    connect(&model, &HotKeyRecorderModel::currentChanged, this, qOverload<>(&QWidget::update));
}

// Built anew at each call from the model. The current shortcut was already turned into its title
// by show(), while a refused candidate gets its title here.
HotKeyRecorderView::Texts HotKeyRecorderView::texts() const {
    const auto& language = model_.language;
    Texts texts;
    texts.prompt = text("hotkey.recorder.prompt", language);
    texts.current = text("hotkey.recorder.current", language, {{"shortcut", model_.current()}});
    std::visit(
        [&](const auto& line) {
            using L = std::decay_t<decltype(line)>;
            if constexpr (std::is_same_v<L, HotKeyRecorderModel::Prompt>) {
                texts.message = text("hotkey.recorder.hint", language);
            } else if constexpr (std::is_same_v<L, HotKeyRecorderModel::NeedsModifier>) {
                texts.message = text("hotkey.recorder.needsModifier", language);
                texts.warning = true;
            } else if constexpr (std::is_same_v<L, HotKeyRecorderModel::AppShortcut>) {
                texts.message = text("hotkey.recorder.appShortcut", language, {{"shortcut", title_(line.candidate)}});
                texts.warning = true;
            } else {
                // A new kind of line without a branch of its own stops the build here instead of
                // being shown as a system shortcut.
                static_assert(std::is_same_v<L, HotKeyRecorderModel::System>);
                const auto use = L10n::catalog().text(SystemHotKeys::nameKey(line.name), language);
                texts.message = text("hotkey.recorder.system", language,
                                     {{"shortcut", title_(line.candidate)}, {"use", use}});
                texts.warning = true;
            }
        },
        model_.line());
    return texts;
}

// The height is a stack: inset, prompt, spacing, current shortcut, spacing, wrapped message,
// inset. paintEvent() walks down the same stack, so a change to one needs the same change in the
// other. The card is centred across the frame and starts at its top.
QRect HotKeyRecorderView::cardRect() const {
    const auto t = texts();
    const int textWidth = cardWidth - 2 * inset;
    const QFontMetrics promptMetrics(textFont(look::promptFont, true));
    const QFontMetrics smallMetrics(textFont(look::smallFont, false));
    const int height = inset + promptMetrics.height() + spacing + smallMetrics.height() + spacing +
                       smallMetrics
                           .boundingRect(QRect(0, 0, textWidth, look::messageMeasureHeight), Qt::TextWordWrap,
                                         t.message)
                           .height() +
                       inset;
    // The window has a fixed size, so a very long message is cut off at the frame's height.
    return QRect((frameWidth - cardWidth) / 2, 0, cardWidth, std::min(height, frameHeight));
}

void HotKeyRecorderView::paintEvent(QPaintEvent*) {
    const auto t = texts();
    const QRect card = cardRect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath shape;
    shape.addRoundedRect(QRectF(card), look::corner, look::corner);
    painter.fillPath(shape, look::ground);
    QPainterPath border;
    const double edgeInset = look::edgeWidth / 2;  // the edge's line lies inside the card
    // A pen is centred on its path, so half its width would fall outside the card. With a width of
    // 1 the path moves in by 0.5, and its radius drops from 12 to 11.5 to keep the curve parallel
    // to the card's corner.
    border.addRoundedRect(QRectF(card).adjusted(edgeInset, edgeInset, -edgeInset, -edgeInset), look::corner - edgeInset,
                          look::corner - edgeInset);
    painter.setPen(QPen(look::edge, look::edgeWidth));
    painter.drawPath(border);

    const int textWidth = cardWidth - 2 * inset;
    int y = card.top() + inset;
    const int x = card.left() + inset;
    // Text that does not fit a card of capped height must not be drawn below it.
    painter.setClipRect(card);

    painter.setFont(textFont(look::promptFont, true));
    painter.setPen(look::primaryColour);
    const int promptHeight = QFontMetrics(painter.font()).height();
    painter.drawText(QRect(x, y, textWidth, promptHeight), Qt::AlignLeft | Qt::AlignVCenter, t.prompt);
    y += promptHeight + spacing;

    painter.setFont(textFont(look::smallFont, false));
    painter.setPen(look::secondaryColour);
    const int smallHeight = QFontMetrics(painter.font()).height();
    painter.drawText(QRect(x, y, textWidth, smallHeight), Qt::AlignLeft | Qt::AlignVCenter, t.current);
    y += smallHeight + spacing;

    painter.setPen(t.warning ? look::warningColour : look::secondaryColour);
    painter.drawText(QRect(x, y, textWidth, card.bottom() - y), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     t.message);
}

// ---- panel ----

HotKeyRecorderPanel::HotKeyRecorderPanel(const HotKeyRecorderModel& model, HotKeyRecorderView::Title title)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      view_(new HotKeyRecorderView(model, std::move(title), this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(HotKeyRecorderView::frameWidth, HotKeyRecorderView::frameHeight);
    setFocusPolicy(Qt::StrongFocus);
    // With the view at the origin, cardRect() is valid in the panel's coordinates too, as
    // updateMask() assumes.
    view_->move(0, 0);
    // Another message can wrap to another number of lines and change the card's height; an old
    // mask would cut off the new card or leave a strip under it.
    connect(&model, &HotKeyRecorderModel::lineChanged, this, [this] { updateMask(); });
    connect(&model, &HotKeyRecorderModel::currentChanged, this, [this] { updateMask(); });
    updateMask();
}

void HotKeyRecorderPanel::updateMask() {
    // Without a compositor the transparent corners would show black: the card is the window.
    QBitmap mask(size());
    // Bits of color0 are outside the window's shape, those of color1 inside.
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRectF(view_->cardRect()), look::corner, look::corner);
    // The painter must let go of the bitmap before it is used as the mask.
    painter.end();
    setMask(mask);
}

// The offset is counted inward from the docked edge. On the left, a bar at x 0 puts the panel at
// 56. On the right, a bar at x 1860, 60 wide, and a panel 300 wide give 1860 + 60 - 56 - 300 =
// 1564, so the panel's right side is at 1864, again 56 from the edge at 1920. The top is kept from
// rising above the visible area.
QPoint HotKeyRecorderPanel::placement(const QRect& bar, BarEdge edge, const QSize& panel, const QRect& visible) {
    constexpr int topOffset = static_cast<int>(BarGeometry::mascotTopInset + BarGeometry::mascotSize / 2) - aboveMascot;
    const int x = edge == BarEdge::left ? bar.x() + sideOffset : bar.x() + bar.width() - sideOffset - panel.width();
    const int top = std::max(visible.top(), bar.top() + topOffset);
    return {x, top};
}

void HotKeyRecorderPanel::present(const QWidget* bar, BarEdge edge) {
    QRect barFrame = bar ? bar->frameGeometry() : QRect();
    // Stays in use when there is no screen to ask; the top is then limited by the bar's own frame.
    QRect visible = barFrame;
    if (const QScreen* screen = bar ? bar->screen() : nullptr) {
        visible = screen->availableGeometry();
    } else if (const QScreen* first = QGuiApplication::primaryScreen()) {
        visible = first->availableGeometry();
    }
    if (!bar) {
        // Without a bar window the panel stands where a closed bar would: flush with the edge of
        // the first screen's visible area, a little above its middle.
        const int x = edge == BarEdge::left ? visible.left() : visible.right() + 1;
        constexpr int length = static_cast<int>(BarGeometry::emptyLength);
        barFrame = QRect(x, visible.center().y() - length / 2, 0, length);
    }
    // show() sets the model's language without a signal, so the card may have changed size with no
    // lineChanged or currentChanged to tell of it.
    updateMask();
    move(placement(barFrame, edge, size(), visible));
    show();
    raise();
    activateWindow();
    setFocus(Qt::PopupFocusReason);
    // The native window is there once the panel has been shown. Presenting again does not double
    // the filter: Qt moves one that is already installed.
    if (windowHandle()) windowHandle()->installEventFilter(this);
}

// A popup takes the keyboard as it is shown, which the X server refuses while the window is not
// yet on the screen (a busy machine maps it late). Without the keyboard a key that another
// program has grabbed goes to that program, and the focus it takes meanwhile closes the panel:
// once the window is on the screen, it takes the keyboard again.
bool HotKeyRecorderPanel::eventFilter(QObject* watched, QEvent* event) {
    // Expose is also sent when a window leaves the screen, hence isExposed(); isVisible() leaves
    // out an event that comes after the panel was hidden, when a grab would hold the keyboard for
    // nothing. The event itself is passed on, as the window needs it for painting.
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed() && isVisible()) {
        windowHandle()->setKeyboardGrabEnabled(true);
    }
    return QWidget::eventFilter(watched, event);
}

bool HotKeyRecorderPanel::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Every key is the recorder's while it is open: no application shortcut runs instead.
        event->accept();
        return true;
    }
    // The recorder comes before QWidget::event(), which would use a plain Tab to move the focus.
    // Keys it declines, such as lone modifiers, get Qt's usual handling.
    if (event->type() == QEvent::KeyPress && onKey && onKey(static_cast<const QKeyEvent&>(*event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Covers each way of closing: a press outside, lost focus, or finish() itself. In the last case
// open_ is already false and the call back into finish() does nothing.
void HotKeyRecorderPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (onResign) onResign();
}

// The panel holds the pointer while open, so a press anywhere else comes here: it closes the
// panel, and is handed on by its place, as the window under it never sees it.
void HotKeyRecorderPanel::mousePressEvent(QMouseEvent* event) {
    if (rect().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint at = event->globalPosition().toPoint();
    // Qt can replay the press that closed a popup to the window under it; together with
    // onClickOutside that window would then get the press twice.
    setAttribute(Qt::WA_NoMouseReplay);
    event->accept();
    // close() runs the recorder's callbacks through hideEvent(), and these may change the panel's
    // members, so a copy is taken first. The recording is thus cancelled, and its onFinish has
    // run, before the press is handed on.
    const auto told = onClickOutside;
    close();
    if (told) told(at);
}

// ---- recorder ----

HotKeyRecorder::HotKeyRecorder(std::function<SystemHotKeys()> systemHotKeys, HotKeyRecorderView::Title title)
    : systemHotKeys_(std::move(systemHotKeys)), title_(std::move(title)) {
    if (!title_) {
        // The layout is asked for at each call, so titles follow a layout switched while the
        // program runs.
        title_ = [](const HotKeyCombination& combination) { return KeyboardLayout::current().title(combination); };
    }
    // The title must be settled by now, as the panel takes its own copy. The model is only
    // referred to, by the panel's view as well.
    panel_ = std::make_unique<HotKeyRecorderPanel>(model_, title_);
    panel_->onResign = [this] { finish(std::nullopt); };
    panel_->onKey = [this](const QKeyEvent& event) { return handle(event); };
    // Looks up onClickOutside at the time of the press, since the owner sets it after
    // construction.
    panel_->onClickOutside = [this](const QPoint& at) {
        if (onClickOutside) onClickOutside(at);
    };
}

HotKeyRecorder::~HotKeyRecorder() {
    // These callbacks capture this, and hiding the panel while it is destroyed could still call
    // them. Destroying an open recorder therefore reports no result through onFinish.
    panel_->onResign = nullptr;
    panel_->onKey = nullptr;
    panel_->onClickOutside = nullptr;
}

void HotKeyRecorder::show(const HotKeyCombination& current, const QWidget* bar, BarEdge edge,
                          const std::string& language) {
    // The table is fetched once per opening, and handle() checks presses against this copy.
    system_ = systemHotKeys_ ? systemHotKeys_() : SystemHotKeys{};
    model_.language = language;
    model_.setCurrent(title_(current));
    model_.setLine(HotKeyRecorderModel::Prompt{});
    // Set before the panel appears, as handle() ignores keys and finish() ignores a closing panel
    // while open_ is false.
    open_ = true;
    panel_->present(bar, edge);
}

std::optional<std::uint16_t> HotKeyRecorder::keyCode(const QKeyEvent& event) {
    if (isModifierKey(event.key())) return std::nullopt;
    // On X11 (and Wayland) the scan code is the X key code: the evdev code plus 8.
    if (event.nativeScanCode() > 8) return HotKeyCombination::fromEvdev(event.nativeScanCode() - 8);
    return keyCodeOfQtKey(event.key());
}

// Ctrl becomes command, Alt option and the Meta key control, so Ctrl+Shift gives command | shift.
// Other Qt flags, such as the keypad's, are dropped and do not make a combination differ.
std::uint64_t HotKeyRecorder::modifiers(const QKeyEvent& event) {
    const auto held = event.modifiers();
    std::uint64_t bits = 0;
    if (held & Qt::ControlModifier) bits |= HotKeyCombination::command;
    if (held & Qt::AltModifier) bits |= HotKeyCombination::option;
    if (held & Qt::ShiftModifier) bits |= HotKeyCombination::shift;
    if (held & Qt::MetaModifier) bits |= HotKeyCombination::control;
    return bits;
}

// True means the press was used up, even when it was refused. A refusal leaves the recorder open
// for another try; Escape and an accepted combination end the recording.
bool HotKeyRecorder::handle(const QKeyEvent& event) {
    if (!open_ || event.type() != QEvent::KeyPress) return false;
    const auto code = keyCode(event);
    if (!code) return false;
    // Tested before the modifiers, so Escape cancels with any of them held and cannot be recorded
    // itself.
    if (*code == HotKeyCombination::escapeKey) {
        finish(std::nullopt);
        return true;
    }
    const auto held = modifiers(event);
    if ((held & HotKeyCombination::requiredMask) == 0) {
        model_.setLine(HotKeyRecorderModel::NeedsModifier{});
        return true;
    }
    const HotKeyCombination candidate{*code, held & HotKeyCombination::modifierMask};
    // Ctrl as the sole required modifier is left to applications: Ctrl+C is refused here, while
    // Ctrl+Space or Ctrl with a function key goes on to the system check. A second required
    // modifier held with it lifts the refusal.
    if ((held & HotKeyCombination::requiredMask) == HotKeyCombination::command &&
        *code != HotKeyCombination::spaceKey && !HotKeyCombination::isFunctionKey(*code)) {
        model_.setLine(HotKeyRecorderModel::AppShortcut{candidate});
        return true;
    }
    // Comes last, so a combination that breaks an earlier rule shows that rule's message even if
    // the system uses it too.
    if (auto name = system_.conflict(candidate)) {
        model_.setLine(HotKeyRecorderModel::System{candidate, *name});
        return true;
    }
    finish(candidate);
    return true;
}

void HotKeyRecorder::finish(std::optional<HotKeyCombination> result) {
    if (!open_) return;
    // Must come before hide(), which calls back through hideEvent() and onResign with no result.
    // Were open_ still true, that inner call would report a cancelled recording ahead of the real
    // one. It also lets onFinish find the recorder closed and register the shortcut.
    open_ = false;
    panel_->hide();
    if (onFinish) onFinish(result);
}

}  // namespace pirok
