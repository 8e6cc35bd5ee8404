// MarkdownBlock::parse on replies of 1 MiB: a realistic one (aim: under 30 ms), and inputs made
// of one construct repeated (">" nested deeper than the parser goes, "- " likewise, table rows,
// backticks, "[", "*a"; aim: each under 100 ms). The 2 MiB runs show the time grows in step
// with the size (aim: at most 2.5 times the 1 MiB time).
#include "core/chatwindow/MarkdownBlock.h"

#include "ReplyText.h"

#include <benchmark/benchmark.h>

#include <string>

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

void registerAll() {
    for (const char* kind : {"realistic", "quotes", "dashes", "rows", "pipes", "backticks", "backtickLines", "brackets",
                             "emphasis"}) {
        for (const std::size_t size : {mebibyte, 2 * mebibyte}) {
            const std::string name = std::string("Parse/") + kind + "/" + std::to_string(size / mebibyte) + "MiB";
            const std::string text = input(kind, size);
            benchmark::RegisterBenchmark(name.c_str(), [text](benchmark::State& s) { parse(s, text); })
                ->Unit(benchmark::kMillisecond);
        }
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
