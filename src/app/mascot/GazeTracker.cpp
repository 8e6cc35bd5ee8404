#include "app/mascot/GazeTracker.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

// Xlib's macros that clash with ordinary names.
#undef None
#undef Bool
#undef Status

#include <cstdlib>

namespace pirok {

// Raw motion of every pointer on a connection of our own: the events carry no position (the
// tracker reads the cursor when it updates), only the news that the pointer moved.
class GazeTracker::RawMotion {
public:
    static std::unique_ptr<RawMotion> open(std::function<void()> moved) {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return nullptr;
        Display* display = XOpenDisplay(name);
        if (!display) return nullptr;
        int opcode = 0, event = 0, error = 0;
        int major = 2, minor = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
            XIQueryVersion(display, &major, &minor) != 0 /* Success */) {
            XCloseDisplay(display);
            return nullptr;
        }
        return std::unique_ptr<RawMotion>(new RawMotion(display, opcode, std::move(moved)));
    }

    ~RawMotion() {
        notifier_.reset();
        XCloseDisplay(display_);
    }

    // Raw motion is sent to this connection only while selected.
    void select(bool on) {
        if (on == selected_) return;
        selected_ = on;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) XISetMask(bits, XI_RawMotion);
        XIEventMask mask;
        mask.deviceid = XIAllMasterDevices;
        mask.mask_len = on ? static_cast<int>(sizeof(bits)) : 0;
        mask.mask = bits;
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
        XFlush(display_);
        notifier_->setEnabled(on);
        if (!on) drain();  // what came before the selection ended is dropped
    }

private:
    RawMotion(Display* display, int opcode, std::function<void()> moved)
        : display_(display), opcode_(opcode), moved_(std::move(moved)) {
        notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
        notifier_->setEnabled(false);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            if (drain() && selected_) moved_();
        });
    }

    // Reads every event that has arrived; whether one of them was raw motion.
    bool drain() {
        bool motion = false;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode_) continue;
            if (cookie->evtype == XI_RawMotion) motion = true;
        }
        return motion;
    }

    Display* display_;
    int opcode_;
    std::function<void()> moved_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool selected_ = false;
};

GazeTracker::GazeTracker(MascotModel& model, Anchor anchor, double reach, double deadband, QObject* parent)
    : QObject(parent),
      pointerLocation([] { return QPointF(QCursor::pos()); }),
      model_(&model),
      anchor_(std::move(anchor)),
      reach_(reach),
      deadband_(deadband) {
    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    frame_.setInterval(frameInterval);
    connect(&frame_, &QTimer::timeout, this, &GazeTracker::look);
    poll_.setInterval(pollInterval);
    connect(&poll_, &QTimer::timeout, this, [this] {
        const QPointF at = pointerLocation();
        ++pointerReads_;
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
    if (!Gaze::moved(model_->gaze(), gaze, deadband_)) return;
    model_->setGaze(gaze);
}

}  // namespace pirok
