/*
 * Turns pointer movement into the model's gaze. start(), stop() and setMascotOnScreen() each
 * record a flag and call arrange(), which picks raw motion, the poll or neither. A raw motion
 * event only starts the single-shot frame timer, whose timeout reads the cursor in look(); the
 * poll reads the cursor itself and drops an unchanged position. Both paths end in update(), which
 * leaves the model alone while the gaze stays within the dead band.
 */
#include "app/mascot/GazeTracker.h"

#include "app/platform/XEventConnection.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

// Xlib's macros that clash with ordinary names.
#undef None
#undef Bool
#undef Status

#include <cstdlib>

namespace pirok {

// Raw motion of every pointer, on the program's own connection: the events carry no position
// (the tracker reads the cursor when it updates), only the news that the pointer moved.
class GazeTracker::RawMotion {
public:
    // Null when there is no connection or the server lacks a usable XInput2; arrange() then falls
    // back to the poll.
    static std::unique_ptr<RawMotion> open(std::function<void()> moved) {
        auto connection = XEventConnection::shared();
        if (!connection) return nullptr;
        Display* display = connection->display();
        int opcode = 0, event = 0, error = 0;
        int major = 2, minor = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
            XIQueryVersion(display, &major, &minor) != 0 /* Success */) {
            return nullptr;
        }
        return std::unique_ptr<RawMotion>(new RawMotion(std::move(connection), opcode, std::move(moved)));
    }

    ~RawMotion() { select(false); }

    // Raw motion is sent to the connection only while selected.
    void select(bool on) {
        if (on == selected_) return;
        // Cleared before the drain below, so motion events handed over there no longer reach
        // moved_.
        selected_ = on;
        Display* display = connection_->display();
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) XISetMask(bits, XI_RawMotion);
        XIEventMask mask;
        mask.deviceid = XIAllMasterDevices;
        // A mask of length zero removes this client's selection for the device.
        mask.mask_len = on ? static_cast<int>(sizeof(bits)) : 0;
        mask.mask = bits;
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        // Once the selection has ended, what came before it is dropped.
        if (on) {
            connection_->flush();
        } else {
            XFlush(display);
            connection_->drain();
        }
    }

private:
    RawMotion(std::shared_ptr<XEventConnection> connection, int opcode, std::function<void()> moved)
        : connection_(std::move(connection)), opcode_(opcode), moved_(std::move(moved)) {
        listening_ = connection_->listen([this](std::span<const XEvent> events) {
            if (selected_ && anyMotion(events)) moved_();
        });
    }

    // Whether one of the events is raw motion.
    bool anyMotion(std::span<const XEvent> events) const {
        for (const XEvent& event : events) {
            const XGenericEventCookie& cookie = event.xcookie;
            // Extensions share GenericEvent, so the opcode must match before evtype means raw
            // motion.
            if (cookie.type == GenericEvent && cookie.extension == opcode_ && cookie.evtype == XI_RawMotion) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<XEventConnection> connection_;
    int opcode_;
    std::function<void()> moved_;
    XEventConnection::Listening listening_;
    bool selected_ = false;
};

GazeTracker::GazeTracker(MascotModel& model, Anchor anchor, double reach, double deadband, QObject* parent)
    : QObject(parent),
      pointerLocation([] { return QPointF(QCursor::pos()); }),
      model_(&model),
      anchor_(std::move(anchor)),
      reach_(reach),
      deadband_(deadband) {
    // Motion starts this timer only while it is idle, so a burst shares one look: events at 0, 5
    // and 12 ms give a single cursor read at about 16 ms.
    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    frame_.setInterval(frameInterval);
    connect(&frame_, &QTimer::timeout, this, &GazeTracker::look);
    poll_.setInterval(pollInterval);
    connect(&poll_, &QTimer::timeout, this, [this] {
        const QPointF at = pointerLocation();
        ++pointerReads_;
        // look() records its position here too, so a pointer at rest since start() causes no
        // update. The initial NaN equals no position.
        if (at == lastPolled_) return;
        lastPolled_ = at;
        update(at);
    });
}

GazeTracker::~GazeTracker() = default;

GazeTracker::Anchor GazeTracker::panelAnchor(QWidget* panel, std::function<BarEdge()> edge) {
    return [guarded = QPointer<QWidget>(panel), edge = std::move(edge)]() -> QPointF {
        if (!guarded) return {0, 0};
        const QRect g = guarded->geometry();
        const Point a = Gaze::anchor({{static_cast<double>(g.x()), static_cast<double>(g.y())},
                                      {static_cast<double>(g.width()), static_cast<double>(g.height())}},
                                     edge ? edge() : BarEdge::right);
        return {a.x, a.y};
    };
}

void GazeTracker::start() {
    if (started_) return;
    started_ = true;
    arrange();
    if (onScreen_) look();
}

void GazeTracker::stop() {
    if (!started_) return;
    started_ = false;
    // arrange() ends the selection and both timers first. Hiding the mascot keeps the RawMotion
    // object for reselecting; stopping drops it, and the next start opens another.
    arrange();
    rawMotion_.reset();
}

void GazeTracker::setMascotOnScreen(bool onScreen) {
    if (onScreen == onScreen_) return;
    onScreen_ = onScreen;
    arrange();
    if (onScreen_ && started_) look();
}

// The watch that fits the state: none unless started with the mascot on screen; raw motion
// where it can be had, else the poll.
void GazeTracker::arrange() {
    const bool watch = started_ && onScreen_;
    // One failed open is remembered for the tracker's lifetime, so later calls go straight to the
    // poll.
    if (watch && !rawMotion_ && !rawMotionUnavailable_ && useRawMotion &&
        QGuiApplication::platformName() == QLatin1String("xcb")) {
        QPointer<GazeTracker> self(this);
        rawMotion_ = RawMotion::open([self] {
            if (self && !self->frame_.isActive()) self->frame_.start();
        });
        if (!rawMotion_) rawMotionUnavailable_ = true;
    }
    const bool raw = watch && rawMotion_ && useRawMotion;
    if (rawMotion_) rawMotion_->select(raw);
    if (watch && !raw) {
        if (!poll_.isActive()) poll_.start();
    } else {
        poll_.stop();
    }
    // A frame already pending from earlier motion would otherwise still read the pointer after the
    // watch ended.
    if (!watch) frame_.stop();
    source_ = !watch ? Source::none : raw ? Source::rawMotion : Source::polling;
}

void GazeTracker::look() {
    const QPointF at = pointerLocation();
    ++pointerReads_;
    lastPolled_ = at;
    update(at);
}

void GazeTracker::update(QPointF pointer) {
    if (!model_) return;
    const QPointF a = anchor_ ? anchor_() : QPointF();
    const Size gaze = Gaze::toward({pointer.x(), pointer.y()}, {a.x(), a.y()}, reach_);
    // Compared with the gaze last written, not the last pointer position, so slow movement in tiny
    // steps adds up until it passes the dead band.
    if (!Gaze::moved(model_->gaze(), gaze, deadband_)) return;
    model_->setGaze(gaze);
}

}  // namespace pirok
