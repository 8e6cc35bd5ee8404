// A reply of 1 MiB drawn as the transcript would show it: parsed into blocks, its inline
// Markdown read by md4c, its views built and laid out at the transcript's width for what is in
// sight of the window that holds it (a long reply's pieces out of sight have only their
// estimated heights, and neither views nor inline Markdown read, as in the program). Aim: under
// 400 ms, and under 40 MB more resident memory while the view lives. The parts are timed on
// their own as well: the block parse, and md4c's reading of every paragraph.
//
// A reply of one unbroken word streamed into its view in steps of 16 KiB, a frame after each
// (the frames on a manual scheduler, so that no run waits for a clock): from the first step to
// the whole word shown. Runs of 1, 2, 4 and 8 MiB show that a frame reads only what came (aim:
// at most 2.5 times the time at half the size). What the view is handed, the whole text each
// time, it compares with what it has, which is not timed with the frames: `setTextMs`.
#include "app/chatwindow/MarkdownInline.h"
#include "app/chatwindow/ReplyView.h"
#include "app/widgets/TextView.h"
#include "app/chatwindow/ChatStyle.h"
#include "core/chatwindow/MarkdownBlock.h"

#include "QtBenchmarkMain.h"
#include "ReplyText.h"
#include "support/ManualScheduler.h"

#include <QApplication>
#include <QFont>
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <unistd.h>

using namespace pirok;

namespace {

constexpr int transcriptWidth = 296;

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

const std::string& reply() {
    static const std::string text = bench::realisticReply(1 << 20);
    return text;
}

// A typical reply of 2 KiB, so that small replies are seen not to get slower.
const std::string& smallReply() {
    static const std::string text = bench::realisticReply(2 << 10);
    return text;
}

// A small window, shown, that holds the reply the way the transcript's scroll view will.
QWidget& host() {
    static QWidget* window = [] {
        auto* w = new QWidget();
        w->resize(transcriptWidth, 260);
        w->show();
        QCoreApplication::processEvents();
        return w;
    }();
    return *window;
}

void ReplyParseInlineBuildLayout(benchmark::State& state, const std::string& text) {
    QWidget& window = host();
    double growth = 0, widgets = 0, texts = 0, held = 0;
    int height = 0;
    using Clock = std::chrono::steady_clock;
    Clock::duration building{}, measuring{}, showing{}, painting{};
    for (auto _ : state) {
        const double before = residentMegabytes();
        const auto start = Clock::now();
        auto view = std::make_unique<ReplyView>(text, ReplyActions{}, &window);
        const auto built = Clock::now();
        height = view->heightForWidth(transcriptWidth);
        const auto measured = Clock::now();
        view->setGeometry(0, 0, transcriptWidth, height);
        view->show();
        const auto shown = Clock::now();
        state.PauseTiming();
        building += built - start;
        measuring += measured - built;
        showing += shown - measured;
        // The first picture of its top, as the transcript shows it: the pieces in sight make
        // their documents again. Not part of the aim; its memory is counted.
        const auto paintStart = Clock::now();
        window.repaint();
        painting += Clock::now() - paintStart;
        growth = std::max(growth, residentMegabytes() - before);
        widgets = static_cast<double>(view->findChildren<QWidget*>().size());
        texts = static_cast<double>(view->findChildren<TextView*>().size());
        // The event loop takes the views' first posted events before they go, as it would in
        // the program: a view is never deleted in the same turn it was built.
        QCoreApplication::processEvents();
        held = 0;
        for (const TextView* t : view->findChildren<TextView*>()) held += t->hasDocument() ? 1 : 0;
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    const auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["buildMs"] = ms(building);
    state.counters["measureMs"] = ms(measuring);
    state.counters["placeShowMs"] = ms(showing);
    state.counters["firstPaintMs"] = ms(painting);
    state.counters["height"] = height;
    state.counters["residentGrowthMB"] = growth;
    state.counters["widgets"] = widgets;
    state.counters["texts"] = texts;
    state.counters["documentsHeld"] = held;  // after the first picture: a long reply's pieces in sight
}
BENCHMARK_CAPTURE(ReplyParseInlineBuildLayout, whole, reply())->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(ReplyParseInlineBuildLayout, small, smallReply())->Unit(benchmark::kMicrosecond)->Iterations(200);

void ReplyBlocksOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownBlock::parse(reply()));
}
BENCHMARK(ReplyBlocksOnly)->Unit(benchmark::kMillisecond);

void ReplyInlineOnly(benchmark::State& state) {
    std::vector<std::string> paragraphs;
    for (const MarkdownBlock& b : MarkdownBlock::parse(reply())) {
        if (const auto* p = std::get_if<MarkdownBlock::Paragraph>(&b.value)) paragraphs.push_back(p->text);
    }
    const auto style = markdownInline::Style::reply(chatStyle::font(12.5), QColor(230, 230, 230));
    for (auto _ : state) {
        for (const std::string& p : paragraphs) benchmark::DoNotOptimize(markdownInline::document(p, style));
    }
    state.counters["paragraphs"] = static_cast<double>(paragraphs.size());
}
BENCHMARK(ReplyInlineOnly)->Unit(benchmark::kMillisecond);

// md4c on pathological inline text of 1 MiB in one paragraph.
void InlinePathological(benchmark::State& state, const std::string& text) {
    const auto style = markdownInline::Style::reply(chatStyle::font(12.5), QColor(230, 230, 230));
    for (auto _ : state) benchmark::DoNotOptimize(markdownInline::document(text, style));
}
BENCHMARK_CAPTURE(InlinePathological, brackets, bench::repeated("[", 1 << 20))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InlinePathological, emphasis, bench::repeated("*a", 1 << 20))->Unit(benchmark::kMillisecond);

void StreamedWord(benchmark::State& state, std::size_t mebibytes) {
    constexpr std::size_t step = 16 * 1024;
    const std::string word = bench::repeated("abcdefghij", mebibytes << 20);
    QWidget& window = host();
    std::size_t frames = 0;
    using Clock = std::chrono::steady_clock;
    Clock::duration handing{};
    for (auto _ : state) {
        testing::ManualScheduler scheduler;
        auto view = std::make_unique<ReplyView>(std::string(), ReplyActions{{}, {}, &scheduler}, &window);
        view->setGeometry(0, 0, transcriptWidth, 260);
        view->show();
        std::string text;
        text.reserve(word.size());
        frames = 0;
        for (std::size_t at = 0; at < word.size(); at += step) {
            text.append(word, at, step);
            state.PauseTiming();
            const auto start = Clock::now();
            view->setText(text);
            handing += Clock::now() - start;
            state.ResumeTiming();
            do {
                scheduler.advance(replyType::growthFrame);
                ++frames;
            } while (view->isGrowing());
        }
        if (view->shownSize() != word.size()) state.SkipWithError("the word was not shown whole");
        state.PauseTiming();
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["setTextMs"] = std::chrono::duration<double, std::milli>(handing).count() /
                                  static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(StreamedWord, 1MiB, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StreamedWord, 2MiB, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StreamedWord, 4MiB, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StreamedWord, 8MiB, 8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("PIROK_ANIMATIONS", "0", 0);
    return pirok::bench::runWithQtApplication(argc, argv,
                                              [] { QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"))); });
}
