// What the bar's drawing costs: one frame of the open column with ten rows and of the usage block
// with nine lines, painted offscreen into an image (at one and at two device pixels a point),
// one frame of the column while every indicator pulses and glows, and the width measures of a
// thousand rows with the real fonts, as a refresh runs them.
#include "app/base/L10n.h"
#include "app/widgets/Animator.h"
#include "app/bar/BarFonts.h"
#include "app/bar/SessionColumnView.h"
#include "app/usage/UsageBlockView.h"
#include "core/bar/SessionColumn.h"
#include "core/usage/UsageBlock.h"

#include "QtBenchmarkMain.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace pirok;

const Date now(1'700'000'020);

std::vector<SessionRow> rows(std::size_t n) {
    const Phase phases[] = {Phase::working, Phase::waiting, Phase::idle, Phase::review, Phase::failed};
    std::vector<SessionRow> out;
    for (std::size_t i = 0; i < n; ++i) {
        const Phase phase = phases[i % 5];
        std::string entity("e"), label("session-");
        entity += std::to_string(i);
        label += std::to_string(i);
        out.emplace_back(entity, label, phase, i % 2 ? AgentSource::codex : AgentSource::claude,
                         static_cast<int>(i % 3), now - 60.0 * i,
                         phase == Phase::waiting ? std::optional(Signal::Activity::WaitKind::approval) : std::nullopt,
                         i % 4 == 3 ? std::optional<std::string>("box") : std::nullopt, std::nullopt,
                         i % 7 == 6 ? Signal::Kind::job : Signal::Kind::session);
    }
    return out;
}

SessionColumnView::Content content(const std::vector<SessionRow>& r) {
    const auto slots = SessionRowsModel::slots(r);
    return {r, slots.rows, slots.overflow, std::min<std::size_t>(r.size(), 4), 1};
}

QImage canvas(double width, double height, double scale) {
    QImage image(static_cast<int>(width * scale), static_cast<int>(height * scale),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    return image;
}

void paintColumn(benchmark::State& state, SessionColumnView& column, double width) {
    QImage image = canvas(width, 260, static_cast<double>(state.range(0)));
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter p(&image);
        column.paint(p, QPointF(0, 0));
    }
    benchmark::DoNotOptimize(image.constBits());
}

// The open column, ten rows, scrolled, with a selected and a hovered row, at rest.
void PaintOpenColumnTenRows(benchmark::State& state) {
    static Animator still(Environment{{"PIROK_ANIMATIONS", "0"}});
    const auto r = rows(10);
    SessionColumnView::State s;
    s.showsNames = true;
    s.offset = 12;
    s.selected = "e2";
    s.hovered = "e3";
    s.openWidth = SessionColumn::openWidth(r, L10n::catalog(), "en", BarFonts::shared().measure());
    SessionColumnView column(L10n::catalog(), "en", BarFonts::shared(), still, [] { return now; });
    column.update(content(r), s);
    paintColumn(state, column, s.openWidth);
}
BENCHMARK(PaintOpenColumnTenRows)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same with every row waiting and live at the height of its pulse and glow.
void PaintOpenColumnTenRowsGlowing(benchmark::State& state) {
    static double time = 0;
    static Animator animator([] { return time; }, true);
    std::vector<SessionRow> r = rows(10);
    for (auto& row : r) row.phase = Phase::waiting;
    SessionColumnView::State s;
    s.showsNames = true;
    s.openWidth = 180;
    SessionColumnView column(L10n::catalog(), "en", BarFonts::shared(), animator, [] { return now; });
    auto c = content(r);
    column.update(c, s);
    c.beat = 2;
    column.update(c, s);
    time += 0.2;
    animator.tick();
    paintColumn(state, column, s.openWidth);
}
BENCHMARK(PaintOpenColumnTenRowsGlowing)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The usage block with nine lines: three groups of two windows, hot, fresh and stale.
void PaintUsageBlockNineLines(benchmark::State& state) {
    std::vector<UsageLine> lines;
    for (int g = 0; g < 3; ++g) {
        const std::string group = g == 1 ? "Codex" : g == 2 ? "Claude on box" : "Claude";
        lines.push_back(UsageLine::header(group));
        lines.push_back(
            UsageLine::window({group + ":5h", group, 300, 85 - 30 * g, now + 9'000, Signal::Fidelity::official, now}));
        lines.push_back(UsageLine::window(
            {group + ":7d", group, 10'080, 40 + g, now + 90'000, Signal::Fidelity::derived, now - 4'000.0 * g}));
    }
    UsageBlockView block(L10n::catalog(), "en", BarFonts::shared(), [] { return now; });
    block.setLines(lines);
    block.setWidth(199);
    QImage image = canvas(199, block.height(), static_cast<double>(state.range(0)));
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter p(&image);
        block.paint(p, QPointF(0, 0));
    }
    benchmark::DoNotOptimize(image.constBits());
}
BENCHMARK(PaintUsageBlockNineLines)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The open width of a thousand rows: every row's status forms, name, number and tag measured.
void MeasureThousandRows(benchmark::State& state) {
    const auto r = rows(1'000);
    const TextMeasure measure = BarFonts::shared().measure();
    double width = 0;
    for (auto _ : state) {
        width = SessionColumn::openWidth(r, L10n::catalog(), "en", measure);
        benchmark::DoNotOptimize(width);
    }
    state.counters["width"] = width;
}
BENCHMARK(MeasureThousandRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return pirok::bench::runWithQtApplication(argc, argv); }
