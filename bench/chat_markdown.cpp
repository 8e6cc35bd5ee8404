// MarkdownBlock::parse on replies of 1 MiB: a realistic one (aim: under 30 ms), and inputs made
// of one construct repeated (">" nested deeper than the parser goes, "- " likewise, table rows,
// backticks, "[", "*a"; aim: each under 100 ms). The 2 MiB runs show the time grows in step
// with the size; for the realistic reply and the table rows the 2 MiB input and the 1 MiB one
// are also parsed side by side, whose ratio is the figure (aims: at most 2.5 and 2.3 times).
//
// A reply of one unbroken word growing in steps of 16 KiB, its blocks kept up to date as a
// reply view keeps them: at each step, the blocks settled, and the step added to the last
// paragraph where it only lengthens it, else the text parsed again from the first block not
// settled. Runs of 1, 2, 4 and 8 MiB show that each step reads only what came. A step costs so
// little that past 4 MiB the figures are mostly the memory's (the text and the paragraph's copy
// outgrow the cache, and the copy's pages are new each run): the goal of ×2 per doubling is
// held by the reply view's streamed word (bench_app_chat_reply), which does this and lays out.
#include "core/chatwindow/MarkdownBlock.h"

#include "ReplyText.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

using namespace pirok;

namespace {

constexpr std::size_t mebibyte = 1 << 20;

void parse(benchmark::State& state, const std::string& text) {
    std::size_t blocks = 0;
    for (auto _ : state) {
        auto parsed = MarkdownBlock::parse(text);
        blocks = parsed.size();
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

std::string input(const std::string& kind, std::size_t bytes) {
    if (kind == "realistic") return bench::realisticReply(bytes);
    if (kind == "quotes") return bench::repeated(">", bytes);
    if (kind == "dashes") return bench::repeated("- ", bytes, "x");
    if (kind == "rows") return "| a | b | c |\n|---|:-:|--:|\n" + bench::repeated("| x | `y|z` | \\| |\n", bytes);
    if (kind == "pipes") return bench::repeated("|", bytes / 2) + "\n" + bench::repeated("|-", bytes / 2);
    if (kind == "backticks") return bench::repeated("`", bytes);
    if (kind == "backtickLines") return bench::repeated("``` a`\n", bytes);
    if (kind == "brackets") return bench::repeated("[", bytes);
    if (kind == "emphasis") return bench::repeated("*a", bytes);
    return {};
}

// The time of the 2 MiB input over the 1 MiB one's, each iteration parsing both, back to back
// and taking turns at going first: an input of a few MiB fits the machine's cache, and such work
// goes at speeds that differ by half from one spell of a shared machine to the next, while two
// parses side by side share one spell.
void growth(benchmark::State& state, const std::string& one, const std::string& two) {
    using Clock = std::chrono::steady_clock;
    Clock::duration oneTook{}, twoTook{};
    bool oneFirst = true;
    const auto timed = [](const std::string& text, Clock::duration& took) {
        const Clock::time_point started = Clock::now();
        auto parsed = MarkdownBlock::parse(text);
        benchmark::DoNotOptimize(parsed);
        took += Clock::now() - started;
    };
    for (auto _ : state) {
        if (oneFirst) {
            timed(one, oneTook);
            timed(two, twoTook);
        } else {
            timed(two, twoTook);
            timed(one, oneTook);
        }
        oneFirst = !oneFirst;
    }
    state.counters["twoOverOne"] = std::chrono::duration<double>(twoTook) / std::chrono::duration<double>(oneTook);
}

constexpr std::size_t streamStep = 16 * 1024;

void stream(benchmark::State& state, const std::string& text) {
    std::size_t reparsed = 0;
    for (auto _ : state) {
        const std::string_view all(text);
        std::vector<std::size_t> starts;
        std::vector<MarkdownBlock> blocks = MarkdownBlock::parse(all.substr(0, streamStep), starts);
        MarkdownBlock::Tail read;
        reparsed = 0;
        for (std::size_t shown = streamStep; shown < all.size();) {
            const std::size_t end = std::min(all.size(), shown + streamStep);
            const std::string_view before = all.substr(0, shown), more = all.substr(shown, end - shown);
            // A frame asks what is settled to size its step, then lengthens or parses again.
            benchmark::DoNotOptimize(MarkdownBlock::settled(before, starts, read));
            auto* last = blocks.empty() ? nullptr : std::get_if<MarkdownBlock::Paragraph>(&blocks.back().value);
            if (last && MarkdownBlock::lengthens(before, starts, more, read)) {
                last->text += more;
            } else {
                ++reparsed;
                const std::size_t keep = MarkdownBlock::settled(before, starts, read);
                const std::size_t from = keep < starts.size() ? starts[keep] : 0;
                std::vector<std::size_t> tailStarts;
                std::vector<MarkdownBlock> tail = MarkdownBlock::parse(all.substr(from, end - from), tailStarts);
                blocks.resize(keep);
                starts.resize(keep);
                for (std::size_t i = 0; i < tail.size(); ++i) {
                    blocks.push_back(std::move(tail[i]));
                    starts.push_back(from + tailStarts[i]);
                }
            }
            shown = end;
        }
        benchmark::DoNotOptimize(blocks);
    }
    state.counters["reparsed"] = static_cast<double>(reparsed);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void registerAll() {
    for (const std::size_t size : {mebibyte, 2 * mebibyte, 4 * mebibyte, 8 * mebibyte}) {
        const std::string name = "Stream/word/" + std::to_string(size / mebibyte) + "MiB";
        const std::string text = bench::repeated("abcdefghij", size);
        benchmark::RegisterBenchmark(name.c_str(), [text](benchmark::State& s) {
            stream(s, text);
        })->Unit(benchmark::kMillisecond);
    }
    for (const char* kind :
         {"realistic", "quotes", "dashes", "rows", "pipes", "backticks", "backtickLines", "brackets", "emphasis"}) {
        for (const std::size_t size : {mebibyte, 2 * mebibyte}) {
            const std::string name = std::string("Parse/") + kind + "/" + std::to_string(size / mebibyte) + "MiB";
            const std::string text = input(kind, size);
            benchmark::RegisterBenchmark(name.c_str(), [text](benchmark::State& s) {
                parse(s, text);
            })->Unit(benchmark::kMillisecond);
        }
    }
    // The growth figures are the medians of five.
    for (const char* kind : {"realistic", "rows"}) {
        const std::string name = std::string("Growth/") + kind + "/2MiBOver1MiB";
        benchmark::RegisterBenchmark(name.c_str(), [one = input(kind, mebibyte), two = input(kind, 2 * mebibyte)](
                                                       benchmark::State& s) { growth(s, one, two); })
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
