// A long reply streamed into the chat at an agent's pace, in real time: stream-json lines of
// 900-byte text deltas arrive at a steady rate (0.25 to 4 MiB of reply a second), and every
// 5 ms the chat's session takes what has arrived since, as a read of claude's pipe would. The
// panel's model follows a tenth of a second after a change, as the application refreshes it,
// and the reply's view grows through its frames on the event loop. With the panel open it is a
// real window (the chat panel with its view, on the offscreen platform unless told otherwise),
// shown from the reply's first delta on; closed, only the engine runs: that run is the floor.
// The reply: 2 MiB of ordinary Markdown (the realistic mix of the other benchmarks) with long
// paragraphs of prose among it. Figure: the main thread's CPU from the first
// delta until the reply is shown whole, open over closed, for each pace. Aim: within twice the
// closed run's at every pace. The open run and the closed run go in pairs, side by side, taking
// turns at going first, and the figure is the median of the pairs' own ratios.
#include "app/chatwindow/ChatModel.h"
#include "app/chatwindow/ChatPanel.h"
#include "app/chatwindow/ChatView.h"
#include "app/chatwindow/ReplyView.h"
#include "core/bar/BarGeometry.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatStream.h"

#include "AppBench.h"
#include "QtBenchmarkMain.h"
#include "ReplyText.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace pirok;

namespace {

constexpr int readEvery = 5;  // ms between two reads of the pipe
constexpr std::size_t replyBytes = 2 << 20;

// Ordinary Markdown, and after every 48 KiB of it a long paragraph of prose without markup on
// one line (150 KiB), as a reply that explains at length has them.
const std::string& reply() {
    static const std::string text = [] {
        std::string out;
        for (unsigned part = 0; out.size() < replyBytes; ++part) {
            out += bench::realisticReply(48 * 1024);
            out += bench::prose(150 * 1024, part) + "\n\n";
        }
        return out.substr(0, replyBytes);
    }();
    return text;
}

const std::string& stream() {
    static const std::string text = bench::streamOf(reply());
    return text;
}

// The panel as the controller makes and shows it.
struct Panel {
    explicit Panel(ChatModel& model) {
        model.setEdge(BarEdge::right);
        model.setFolder(std::string("/home/ann/api"), true);
        view = new ChatView(model);
        window = std::make_unique<ChatPanel>(view);
        model.setHasChat(true);
        model.raiseOpenings();
        window->present(Rect{{0, 0}, {320, 560}}, BarEdge::right);
    }
    ChatView* view = nullptr;
    std::unique_ptr<ChatPanel> window;
};

// The main thread's CPU seconds of one run.
double streamOnce(double mibPerSecond, bool panelOpen) {
    const std::string& text = stream();
    ChatModel model;
    ChatSession session("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F", "b7e2c1d0-1111-4222-8333-944455556666", "/home/ann/api",
                        false, std::string("t"), true, PermissionMode::auto_);
    (void)session.begin("Explain it all.", {}, Date(1767607000), {}, {});
    std::unique_ptr<Panel> panel;
    if (panelOpen) {
        model.update(&session);
        panel = std::make_unique<Panel>(model);
        bench::runUntil([&] { return panel->window->isVisible(); });
        QCoreApplication::processEvents();
    }
    ChatStream reader;
    std::size_t fed = 0;
    bool refreshPending = false;
    // The stream's bytes that have arrived by now, at the pace of the reply's text.
    const double seconds = static_cast<double>(reply().size()) / (mibPerSecond * (1 << 20));
    QElapsedTimer clock;
    const auto arrived = [&] {
        const double share = std::min(1.0, static_cast<double>(clock.nsecsElapsed()) / 1e9 / seconds);
        return std::max(fed, static_cast<std::size_t>(share * static_cast<double>(text.size())));
    };
    const auto read = [&] {
        const std::size_t end = arrived();
        if (end == fed) return;
        for (const ChatStream::Event& event : reader.feed(std::string_view(text).substr(fed, end - fed))) {
            session.apply(event, Date(1767607001));
        }
        fed = end;
        if (panelOpen && !refreshPending) {
            refreshPending = true;
            QTimer::singleShot(static_cast<int>(BarGeometry::refreshCoalescing * 1000), [&] {
                refreshPending = false;
                model.update(&session);
            });
        }
    };
    QTimer pipe;
    pipe.setTimerType(Qt::PreciseTimer);
    pipe.setInterval(readEvery);
    QObject::connect(&pipe, &QTimer::timeout, read);
    const double cpuBefore = bench::threadCpuSeconds();
    clock.start();
    pipe.start();
    // The reply's view is looked for once it has the whole text, not at every turn: a walk
    // through the transcript's widgets is no work of the program's.
    QPointer<ReplyView> whole;
    bench::runUntil([&] {
        if (fed < text.size() || refreshPending) return false;
        pipe.stop();
        if (!panelOpen) return true;
        if (!whole) {
            for (ReplyView* r : panel->view->findChildren<ReplyView*>()) {
                if (r->text().size() == reply().size()) whole = r;
            }
        }
        return whole && !whole->isGrowing();
    });
    // The last picture of it.
    QCoreApplication::processEvents();
    const double cpu = bench::threadCpuSeconds() - cpuBefore;
    benchmark::DoNotOptimize(session.messages().size());
    return cpu;
}

// Open and closed side by side, taking turns at going first; the pair's ratio.
void PacedReply(benchmark::State& state) {
    const double pace = static_cast<double>(state.range(0)) / 4;  // MiB a second
    static std::size_t pairs = 0;
    double open = 0, closed = 0;
    for (auto _ : state) {
        if (pairs++ % 2 == 0) {
            closed = streamOnce(pace, false);
            open = streamOnce(pace, true);
        } else {
            open = streamOnce(pace, true);
            closed = streamOnce(pace, false);
        }
    }
    state.counters["MiBPerSecond"] = pace;
    state.counters["closedCpuMs"] = closed * 1000;
    state.counters["openCpuMs"] = open * 1000;
    state.counters["openOverClosed"] = open / closed;
}
// Paces in quarters of a MiB a second: 0.25, 0.5, 1, 2 and 4. Five pairs each, the median.
BENCHMARK(PacedReply)
    ->ArgName("quarterMiBPerSecond")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("PIROK_ANIMATIONS", "0", 0);
    return pirok::bench::runWithQtApplication(argc, argv,
                                              [] { QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"))); });
}
