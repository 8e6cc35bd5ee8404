// A long reply streamed into the chat as claude sends it: stream-json lines of 900-byte text
// deltas, read in pipe-sized chunks, one chunk a turn of the event loop, into the chat's session;
// the transcript follows a tenth of a second after a change, as the application refreshes it.
// With the panel open the chat view shows the reply as it grows (from its first delta on, as
// when a reply begins slowly and then floods in); with it closed only the engine runs: that run
// is the floor. Replies: 5 MiB of ordinary Markdown, and one unbroken word of
// 1 MiB. Figures: the main thread's CPU from the first chunk until the reply is shown whole, the
// longest the event loop went without turning (a 5 ms timer's lateness: what a permission
// answer waits at most), and the resident memory added at the peak. Aims, with the panel open:
// CPU within 3 times the closed run's, no stall over 50 ms, under 100 MB more memory. The open
// run and the closed run go in pairs, side by side, and the CPU figure is each pair's ratio.
#include "app/chatwindow/ChatModel.h"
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

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>

using namespace pirok;

namespace {

constexpr std::size_t chunkBytes = 64 * 1024;  // what one read of claude's pipe brings at most

// A field of /proc/self/status, in MB.
double statusMegabytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

// The peak resident size starts again from the current one.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

const std::string& ordinaryReply() {
    static const std::string text = bench::realisticReply(5 << 20);
    return text;
}

const std::string& longWord() {
    static const std::string text = bench::repeated("abcdefghij", 1 << 20);
    return text;
}

// Watches the event loop turn: the most a 5 ms timer came late.
class StallProbe {
public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(interval);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double since = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
            longest_ = std::max(longest_, since - interval);
            clock_.restart();
        });
        clock_.start();
        timer_.start();
    }
    double longestMs() const { return longest_; }

private:
    static constexpr int interval = 5;
    QTimer timer_;
    QElapsedTimer clock_;
    double longest_ = 0;
};

// What one run measured.
struct Run {
    double cpu = 0;     // the main thread's CPU, seconds
    double stall = 0;   // the longest the event loop went without turning, ms
    double growth = 0;  // the resident memory added at the peak, MB
};

Run streamOnce(const std::string& reply, const std::string& stream, bool panelOpen) {
    ::malloc_trim(0);
    resetPeak();
    const double residentBefore = statusMegabytes("VmRSS");
    ChatModel model;
    ChatSession session("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F", "b7e2c1d0-1111-4222-8333-944455556666", "/home/ann/api",
                        false, std::string("t"), true, PermissionMode::auto_);
    (void)session.begin("Write it all down.", {}, Date(1767607000), {}, {});
    std::unique_ptr<ChatView> view;
    if (panelOpen) {
        model.update(&session);
        model.setHasChat(true);
        view = std::make_unique<ChatView>(model);
        view->resize(354, 468);
        view->show();
        QCoreApplication::processEvents();
    }
    ChatStream reader;
    std::size_t fed = 0;
    bool refreshPending = false;
    // One chunk a turn, as the pipe's notifier would hand them over.
    std::function<void()> feed = [&] {
        const std::size_t size = std::min(chunkBytes, stream.size() - fed);
        for (const ChatStream::Event& event : reader.feed(std::string_view(stream).substr(fed, size))) {
            session.apply(event, Date(1767607001));
        }
        fed += size;
        if (panelOpen && !refreshPending) {
            refreshPending = true;
            QTimer::singleShot(static_cast<int>(BarGeometry::refreshCoalescing * 1000), [&] {
                refreshPending = false;
                model.update(&session);
            });
        }
        if (fed < stream.size()) QTimer::singleShot(0, feed);
    };
    // The reply has begun, and shows, when the rest floods in.
    fed = stream.find('\n') + 1;
    for (const ChatStream::Event& event : reader.feed(std::string_view(stream).substr(0, fed))) {
        session.apply(event, Date(1767607001));
    }
    if (panelOpen) {
        model.update(&session);
        QCoreApplication::processEvents();
    }
    StallProbe probe;
    const double cpuBefore = bench::threadCpuSeconds();
    QTimer::singleShot(0, feed);
    // The reply's view is looked for once it has the whole text, not at every turn: a walk
    // through the transcript's widgets is no work of the program's.
    QPointer<ReplyView> whole;
    const auto shown = [&] {
        if (fed < stream.size() || refreshPending) return false;
        if (!panelOpen) return true;
        if (!whole) {
            for (ReplyView* r : view->findChildren<ReplyView*>()) {
                if (r->text().size() == reply.size()) whole = r;
            }
        }
        return whole && !whole->isGrowing();
    };
    bench::runUntil(shown);
    // The last picture of it.
    QCoreApplication::processEvents();
    Run run;
    run.cpu = bench::threadCpuSeconds() - cpuBefore;
    run.stall = probe.longestMs();
    run.growth = statusMegabytes("VmHWM") - residentBefore;
    benchmark::DoNotOptimize(session.messages().size());
    return run;
}

// The same reply is streamed with the panel closed (the floor: only the engine runs) and with
// it open, back to back, the two taking turns at going first; the ratio is each pair's own.
// Runs that fit the cache as these do go at speeds that differ by half from one spell of a
// shared machine to the next, while two runs side by side share one spell.
void StreamedReply(benchmark::State& state, const std::string& reply) {
    static std::map<const std::string*, std::string> streams;  // made once for each reply
    auto made = streams.find(&reply);
    if (made == streams.end()) made = streams.emplace(&reply, bench::streamOf(reply)).first;
    const std::string& stream = made->second;
    static std::size_t pairs = 0;
    Run open, closed;
    for (auto _ : state) {
        if (pairs++ % 2 == 0) {
            closed = streamOnce(reply, stream, false);
            open = streamOnce(reply, stream, true);
        } else {
            open = streamOnce(reply, stream, true);
            closed = streamOnce(reply, stream, false);
        }
    }
    state.counters["closedCpuSeconds"] = closed.cpu;
    state.counters["openCpuSeconds"] = open.cpu;
    state.counters["openOverClosed"] = open.cpu / closed.cpu;
    state.counters["longestStallMs"] = open.stall;
    state.counters["residentGrowthMB"] = open.growth;
    state.counters["MiB"] = static_cast<double>(reply.size()) / (1 << 20);
}
// Each reply runs seven pairs: the CPU figures and the ratio are the medians, the stall and the
// memory the largest of the seven, so that a run disturbed by the machine's other work moves
// neither.
double largest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }
void sevenPairs(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(7)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("max", largest);
}
BENCHMARK_CAPTURE(StreamedReply, ordinary, ordinaryReply())->Apply(sevenPairs);
BENCHMARK_CAPTURE(StreamedReply, word, longWord())->Apply(sevenPairs);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("PIROK_ANIMATIONS", "0", 0);
    return pirok::bench::runWithQtApplication(argc, argv,
                                              [] { QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"))); });
}
