// The detail card and the mascot in the application: one gaze update through the tracker into
// the model and the view, one clip step as the view takes it, painting the card and the mascot
// offscreen (one frame each), and, when PIROK_BENCH_IDLE_SECONDS is set, the process's CPU while
// the mascot idles awake with its tracker watching the pointer and nothing moves (read from
// /proc/self/stat; scripts/bench-mascot.sh runs it on a private X server).
#include "app/widgets/EventLoopScheduler.h"
#include "app/mascot/GazeTracker.h"
#include "app/mascot/MascotView.h"
#include "app/widgets/Animator.h"
#include "app/detail/DetailCardView.h"
#include "LastWork.h"
#include "QtBenchmarkMain.h"

#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace pirok;

// The mascot's model and view over a clock and a scheduler of the benchmark's own.
struct Stage {
    explicit Stage(bool animated, bool awake = false, Phase phase = Phase::idle)
        : animator([this] { return time; }, animated) {
        model.setHasLive(awake);
        model.setPhase(phase);
        view = std::make_unique<MascotView>(model, steps, animator, MascotLook::size, MascotPacing::normal);
    }
    MascotModel model;
    bench::LastWork steps;
    double time = 0;
    Animator animator;
    std::unique_ptr<MascotView> view;
};

// The pointer sweeping past the mascot: every update moves the gaze beyond the dead band, so
// each one is published and the view aims its pose anew.
void GazeTrackerUpdate(benchmark::State& state) {
    Stage stage(true);
    GazeTracker tracker(stage.model, [] { return QPointF(1253, 51); });
    double x = 0;
    for (auto _ : state) {
        x = x >= 1280 ? 0 : x + 40;
        tracker.update(QPointF(x, 400));
    }
    benchmark::DoNotOptimize(stage.view->targetPose());
}
BENCHMARK(GazeTrackerUpdate)->Unit(benchmark::kNanosecond);

// A clip step as the awake mascot view takes it: the player moves on and the pose sets off
// towards the step's pose with the step's curve.
void MascotViewClipStep(benchmark::State& state) {
    Stage stage(true, true, Phase::working);
    for (auto _ : state) stage.steps.runDue();
    benchmark::DoNotOptimize(stage.view->targetPose());
}
BENCHMARK(MascotViewClipStep)->Unit(benchmark::kMicrosecond);

SessionRow waitingRow() {
    return SessionRow(std::string("claude:w"), "payments-api", Phase::waiting, AgentSource::claude, 0, Date(1000),
                      Signal::Activity::WaitKind::approval, std::nullopt, std::nullopt, Signal::Kind::session);
}

Signal waitingSignal() {
    Signal s;
    s.entity = "claude:w";
    Signal::Activity a;
    a.pid = 4242;
    a.blockingTool = Signal::Activity::Tool{"Bash", "rm -rf build && cmake --build --preset dev -j6"};
    a.waitKind = Signal::Activity::WaitKind::approval;
    a.toolCount = 7;
    s.activity = a;
    return s;
}

// One frame of the card (a waiting Bash row) at two device pixels a point, shadow included:
// as every frame shows it (the picture drawn for its layout), and drawn afresh as the first
// frame after a change of the detail or the minute.
void PaintCard(benchmark::State& state) {
    const bool afresh = state.range(0) == 1;
    DetailModelObject model;
    model.model().resolveHost = [](std::optional<std::int32_t>) {
        return SessionHost(SessionHost::App{"xterm.desktop", "XTerm", 1});
    };
    DetailCardOptions options;
    options.now = [] { return Date(1300); };
    DetailCardView card(model, options);
    model.model().update(waitingRow(), waitingSignal());
    const double m = DetailCardView::shadowMargin();
    QImage image(((card.layout().size + QSizeF(2 * m, 2 * m)) * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter p(&image);
        if (afresh) {
            card.draw(p, QPointF(m, m));
        } else {
            card.paint(p, QPointF(m, m));
        }
    }
    state.SetLabel(afresh ? "drawn afresh" : "its picture");
}
BENCHMARK(PaintCard)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The card's layout after a publication (a new detail), which the card does once per change.
void LayOutCard(benchmark::State& state) {
    DetailModelObject model;
    model.model().resolveHost = [](std::optional<std::int32_t>) { return SessionHost(SessionHost::NotFound{}); };
    DetailCardView card(model);
    auto row = waitingRow();
    const auto signal = waitingSignal();
    int n = 0;
    for (auto _ : state) {
        row.enteredAt = Date(1000 + (++n % 2));
        model.model().update(row, signal);
    }
}
BENCHMARK(LayOutCard)->Unit(benchmark::kMicrosecond);

// One frame of the mascot at two device pixels a point: resting, and catching with its ring.
void PaintMascot(benchmark::State& state) {
    Stage stage(false);
    if (state.range(0) == 1) {
        stage.model.setGaze({0.4, 0.2});
        stage.model.setCatching(true);
    }
    QImage image(QSize(54 * 2, 54 * 2), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter p(&image);
        stage.view->paint(p, QPointF(10, 10));
    }
    state.SetLabel(state.range(0) == 1 ? "catching, ring" : "resting");
}
BENCHMARK(PaintMascot)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

double cpuSeconds() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The process at rest: the awake mascot idles through its clip (blinks and swells move the
// pose, each drawn into an image), the tracker watches the pointer, the card holds a detail
// while hidden (the bar closed). Reports the share of one core used over the run.
void IdleMascotCPU(benchmark::State& state) {
    const double seconds = std::strtod(std::getenv("PIROK_BENCH_IDLE_SECONDS"), nullptr);
    MascotModel model;
    model.setHasLive(true);
    MascotView view(model, EventLoopScheduler::shared(), Animator::shared());
    QImage image(QSize(54 * 2, 54 * 2), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    long frames = 0;
    QObject::connect(&view, &MascotView::changed, [&] {
        image.fill(Qt::transparent);
        QPainter p(&image);
        view.paint(p, QPointF(10, 10));
        ++frames;
    });
    GazeTracker tracker(model, [] { return QPointF(1253, 51); });
    tracker.start();
    DetailModelObject detail;
    detail.model().resolveHost = [](std::optional<std::int32_t>) { return SessionHost(SessionHost::NotFound{}); };
    DetailCardView card(detail);
    detail.model().update(waitingRow(), waitingSignal());
    card.setShown(false);
    for (auto _ : state) {
        const double before = cpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        const double used = cpuSeconds() - before;
        state.counters["cpu_percent"] = 100 * used / seconds;
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["pointer_reads"] = static_cast<double>(tracker.pointerReads());
    }
    state.SetLabel(tracker.source() == GazeTracker::Source::rawMotion ? "raw motion" : "cursor poll");
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("PIROK_BENCH_IDLE_SECONDS")) {
        benchmark::RegisterBenchmark("IdleMascotCPU", IdleMascotCPU)->Iterations(1)->Unit(benchmark::kSecond);
    }
    return pirok::bench::runWithQtApplication(argc, argv);
}
