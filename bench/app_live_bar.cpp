// The live bar in the application: one frame of the open bar with twenty rows, the usage block
// and the selected row's card, painted offscreen (at one and at two device pixels a point); and
// one refresh of the bar's control that changes nothing, and one that changes a row's phase.
#include "LastWork.h"
#include "QtBenchmarkMain.h"
#include "app/bar/BarController.h"
#include "app/base/L10n.h"
#include "app/widgets/Animator.h"
#include "app/bar/BarBody.h"
#include "app/bar/BarFonts.h"
#include "app/bar/BarPanel.h"
#include "core/bar/BarGeometry.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

using namespace pirok;

// One fixed instant for the signals, the controller and the body, so nothing reckoned from the
// time differs between iterations.
constexpr Date now{1'780'000'000};

class Sessions : public Provider {
public:
    std::string id() const override { return "bench"; }
    std::vector<Signal> currentSignals() override { return signals; }
    std::vector<Signal> signals;
};

// Row 0 is working, row 1 waiting and the rest idle, and every third row is a codex one. For i =
// 5: idle, claude, updated 300 before now, 17 tools.
Signal signal(int i) {
    Signal s;
    s.provider = "bench";
    s.entity = "session-" + std::to_string(i);
    s.kind = Signal::Kind::session;
    s.phase = i == 0 ? Phase::working : i == 1 ? Phase::waiting : Phase::idle;
    s.label = "project-" + std::to_string(i);
    s.source = i % 3 == 0 ? AgentSource::codex : AgentSource::claude;
    s.updatedAt = now - 60 * i;
    s.activity = Signal::Activity{};
    s.activity->lastTool = Signal::Activity::Tool{"Edit", "src/app/bar/BarBody.cpp"};
    s.activity->toolCount = 12 + i;
    return s;
}

// The minutes are part of the entity, so the two Claude windows stay apart as "Claude-300" (five
// hours) and "Claude-10080" (seven days).
Signal usage(const std::string& group, std::int64_t minutes, double used) {
    Signal s;
    s.provider = "bench";
    s.entity = group + "-" + std::to_string(minutes);
    s.kind = Signal::Kind::usage;
    s.progress = used;
    s.label = group;
    s.updatedAt = now;
    s.usage = Signal::Usage{group, minutes, now + 3600};
    return s;
}

// Member order matters: the controller is built from state, mascot, registry and steps, so they
// are declared before it and outlive it. The panel, declared last, is destroyed first.
struct OpenBar {
    OpenBar() : animator([] { return 0.0; }, false) {
        for (int i = 0; i < 20; ++i) sessions->signals.push_back(signal(i));
        for (const auto& [group, minutes, used] :
             {std::tuple{"Claude", 300, 0.42}, {"Claude", 10080, 0.81}, {"Codex", 300, 0.12}}) {
            sessions->signals.push_back(usage(group, minutes, used));
        }
        registry.registerProvider(sessions);
        bar.catalog = &L10n::catalog();
        bar.measure = BarFonts::shared().measure();
        // Captures this, so an OpenBar must stay where it was built.
        bar.refresh = [this] { bar.update(registry.snapshot(), now); };
        bar.mouseLocation = [] { return Point{0, 0}; };
        bar.log = [](const std::string&) {};
        body = std::make_unique<BarBody>(bar, mascot, steps, animator,
                                         BarBody::Options{nullptr, "en", nullptr, [] { return now; }});
        // release() leaves the body member null from here on; the benchmark reaches the widget
        // through the panel instead.
        panel = std::make_unique<BarPanel>(BarEdge::right, BarGeometry::envelopeSize, BarGeometry::envelopeSize,
                                           BarGeometry::anchorLength, BarGeometry::shadowGutter, body.release());
        bar.installPanel(*panel, BarEdge::right);
        bar.update(registry.snapshot(), now);
        // Comes after the update, which brings in the row being selected.
        bar.select("session-2");
    }
    bench::LastWork steps;  // nothing comes due
    Animator animator;
    BarStateModel state;
    MascotModel mascot;
    Registry registry;
    std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
    BarController bar{state, mascot, registry, steps, [] { return now; }};
    std::unique_ptr<BarBody> body;
    std::unique_ptr<BarPanel> panel;
};

void PaintOpenBarFrame(benchmark::State& state) {
    OpenBar open;
    auto* body = static_cast<BarBody*>(open.panel->hosting()->content());
    const double ratio = static_cast<double>(state.range(0));
    // The image is sized in device pixels, 970 by 1040 at ratio 2; setting the ratio on it keeps
    // the painting in points, so both runs draw the same layout.
    QImage image(QSize(485, 520) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // After this error the loop below runs no iterations, so a frame lacking the card is never
    // timed.
    if (!body->isCardVisible()) state.SkipWithError("no card");
    for (auto _ : state) {
        // The render flags leave out the window background, so without this fill translucent
        // pixels would build up from frame to frame. Its cost is part of the measured time.
        image.fill(Qt::transparent);
        body->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    benchmark::DoNotOptimize(image.constBits());
}
BENCHMARK(PaintOpenBarFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void RefreshUnchanged(benchmark::State& state) {
    OpenBar open;
    // Taken once, outside the timed loop. The constructor already applied the same signals at the
    // same instant, so even the first update finds nothing new.
    const auto snapshot = open.registry.snapshot();
    for (auto _ : state) benchmark::DoNotOptimize(open.bar.update(snapshot, now));
}
BENCHMARK(RefreshUnchanged)->Unit(benchmark::kMicrosecond);

void RefreshPhaseChange(benchmark::State& state) {
    OpenBar open;
    auto a = open.registry.snapshot();
    auto b = a;
    // The only difference between the two snapshots; the index needs at least six ordered entries.
    b.ordered[5].phase = Phase::review;
    bool flip = false;
    for (auto _ : state) {
        // Toggled before use: the bar starts out holding a, so the first pass applies b, the
        // second a, and each update sees a change.
        flip = !flip;
        benchmark::DoNotOptimize(open.bar.update(flip ? b : a, now));
    }
}
BENCHMARK(RefreshPhaseChange)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return pirok::bench::runWithQtApplication(argc, argv); }
