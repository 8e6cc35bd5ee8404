#pragma once
// The mascot's eyes follow the pointer anywhere on the screen. The tracker turns a pointer
// position into the model's gaze (core/mascot/Gaze.h) and writes it only when it moved by more
// than the dead band. The global pointer comes from XInput2 raw motion on the root window, read
// from the program's own connection (app/platform/XEventConnection, shared with the compositor
// watch) and coalesced to one update per frame (60 a second); where XInput2 is not to be had (no
// X server, another platform), from a 30-a-second poll of the cursor. Either runs only while the tracker is started and the mascot
// is on screen, so a hidden mascot costs no pointer work at all. The bar feeds the pointer over
// itself through update() as well.
//
// Positions are Qt's screen coordinates (y downwards). Main thread only.
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>

#include "app/mascot/MascotModel.h"
#include "core/bar/BarEdge.h"
#include "core/mascot/Gaze.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace pirok {

class GazeTracker : public QObject {
    Q_OBJECT
public:
    // The mascot's centre on the screen, asked on every update.
    using Anchor = std::function<QPointF()>;

    static constexpr std::chrono::milliseconds frameInterval{16};
    static constexpr std::chrono::milliseconds pollInterval{33};

    enum class Source {
        none,       // stopped, or the mascot is not on screen
        rawMotion,  // XInput2 raw motion events
        polling,    // the cursor's position, 30 times a second
    };

    GazeTracker(MascotModel& model, Anchor anchor, double reach = Gaze::reach, double deadband = Gaze::deadband,
                QObject* parent = nullptr);
    ~GazeTracker() override;

    // The anchor of a bar panel: 27 points in from its screen-edge side and 51 below its top,
    // from the panel's frame at each call; (0, 0) once the panel is gone.
    static Anchor panelAnchor(QWidget* panel, std::function<BarEdge()> edge);

    // Where the pointer is now; the cursor's position unless replaced.
    std::function<QPointF()> pointerLocation;
    // Whether raw motion is tried at all (on by default; off: always the poll).
    bool useRawMotion = true;

    // Installs the pointer watch (while the mascot is on screen) and looks at the pointer once.
    // A started tracker stays as it is.
    void start();
    // Removes the watch; a stopped tracker stays as it is.
    void stop();
    bool isStarted() const { return started_; }

    // The bar's panel is shown (the default) or hidden.
    void setMascotOnScreen(bool onScreen);
    bool isMascotOnScreen() const { return onScreen_; }

    Source source() const { return source_; }
    // How often the pointer's location was read, for the tests and benchmarks.
    std::uint64_t pointerReads() const { return pointerReads_; }

    // The gaze towards `pointer`, written to the model when it moved beyond the dead band.
    void update(QPointF pointer);

private:
    class RawMotion;

    void arrange();
    void look();

    QPointer<MascotModel> model_;
    Anchor anchor_;
    double reach_;
    double deadband_;
    bool started_ = false;
    bool onScreen_ = true;
    Source source_ = Source::none;
    std::unique_ptr<RawMotion> rawMotion_;
    bool rawMotionUnavailable_ = false;
    QTimer frame_;
    QTimer poll_;
    QPointF lastPolled_{qQNaN(), qQNaN()};
    std::uint64_t pointerReads_ = 0;
};

}  // namespace pirok
