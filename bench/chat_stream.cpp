// The stream-json reader against a bare nlohmann::json::parse of the same lines: a 100 MiB
// transcript of ordinary turns fed in pipe-sized chunks, and one line of 60 MiB. The reader
// should keep at least 0.8 of the bare parse's rate, and the long line should cost the same
// per byte as the short ones.
#include "core/chat/ChatStream.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace pirok;
using nlohmann::json;

namespace {

constexpr std::size_t chunkSize = 65536;  // what one read of the pipe gives at most

std::string words(std::mt19937& random, std::size_t count) {
    static const char* const pool[] = {"the", "build", "passes", "now", "with", "every", "test", "été", "—",
                                       "file", "src/main.cpp", "\"quoted\"", "line\nbreak", "🧪", "ok", "fix"};
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += pool[random() % std::size(pool)];
    }
    return out;
}

// One turn's lines: init, streamed text, a tool call with its result, a reply and the result.
void appendTurn(std::string& out, std::mt19937& random) {
    const auto line = [&](const json& j) { out += j.dump() + "\n"; };
    line({{"type", "system"}, {"subtype", "init"}, {"session_id", "b7e2c1d0-1111-4222-8333-944455556666"},
          {"cwd", "/home/u/app"}, {"tools", {"Bash", "Edit", "Read", "Grep", "Glob", "WebFetch"}},
          {"model", "claude-sonnet"}, {"permissionMode", "auto"}, {"claude_code_version", "2.1.30"}});
    std::string reply;
    for (int i = 0; i < 40; ++i) {
        const std::string piece = words(random, 1 + random() % 6) + " ";
        reply += piece;
        line({{"type", "stream_event"},
              {"event", {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", piece}}}}},
              {"session_id", "s"}, {"parent_tool_use_id", nullptr}, {"uuid", "4b1c"}});
    }
    line({{"type", "assistant"},
          {"message", {{"id", "m1"}, {"role", "assistant"}, {"content", {{{"type", "text"}, {"text", reply}}}}}}});
    line({{"type", "assistant"},
          {"message",
           {{"role", "assistant"},
            {"content",
             {{{"type", "tool_use"}, {"id", "toolu_01"}, {"name", "Bash"},
               {"input", {{"command", "make test -j4"}, {"description", "Run the tests"}}}}}}}}});
    line({{"type", "user"},
          {"message",
           {{"role", "user"},
            {"content",
             {{{"type", "tool_result"}, {"tool_use_id", "toolu_01"}, {"is_error", false},
               {"content", words(random, 200 + random() % 3000)}}}}}}});
    line({{"type", "rate_limit_event"}, {"rate_limit_info", {{"status", "allowed"}}}});
    line({{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", reply},
          {"usage", {{"input_tokens", 1200}, {"output_tokens", 300}}}, {"total_cost_usd", 0.012}});
}

const std::string& transcript() {
    static const std::string text = [] {
        std::mt19937 random(7);
        std::string out;
        while (out.size() < (std::size_t{100} << 20)) appendTurn(out, random);
        return out;
    }();
    return text;
}

const std::string& longLine() {
    static const std::string text = [] {
        std::mt19937 random(11);
        std::string content;
        while (content.size() < (std::size_t{60} << 20)) content += words(random, 12) + "\n";
        return json{{"type", "user"},
                    {"message",
                     {{"role", "user"},
                      {"content", {{{"type", "tool_result"}, {"tool_use_id", "toolu_big"}, {"content", content}}}}}}}
                   .dump() +
               "\n";
    }();
    return text;
}

std::vector<std::string_view> linesOf(const std::string& text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        out.push_back(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void bareParse(benchmark::State& state, const std::string& text) {
    const auto lines = linesOf(text);
    for (auto _ : state) {
        for (const auto line : lines) {
            auto document = json::parse(line.begin(), line.end(), nullptr, false);
            benchmark::DoNotOptimize(document);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["lines"] = static_cast<double>(lines.size());
}

void reader(benchmark::State& state, const std::string& text) {
    std::size_t events = 0;
    for (auto _ : state) {
        ChatStream stream;
        events = 0;
        for (std::size_t at = 0; at < text.size(); at += chunkSize) {
            events += stream.feed(std::string_view(text).substr(at, chunkSize)).size();
        }
        events += stream.finish().size();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["events"] = static_cast<double>(events);
}

void BM_Transcript100MiB_BareParse(benchmark::State& state) { bareParse(state, transcript()); }
void BM_Transcript100MiB_Reader(benchmark::State& state) { reader(state, transcript()); }
void BM_OneLine60MiB_BareParse(benchmark::State& state) { bareParse(state, longLine()); }
void BM_OneLine60MiB_Reader(benchmark::State& state) { reader(state, longLine()); }

}  // namespace

// Each rate is the median of five runs, and the runs of the reader and of the bare parse take
// turns (random interleaving, set in main below): the rate of a parse that makes as many small
// allocations as these varies by half from one spell of the machine to the next, which would
// otherwise fall on one side of the ratio alone.
BENCHMARK(BM_Transcript100MiB_BareParse)->Unit(benchmark::kMillisecond)->MinTime(2)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Transcript100MiB_Reader)->Unit(benchmark::kMillisecond)->MinTime(2)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OneLine60MiB_BareParse)->Unit(benchmark::kMillisecond)->MinTime(2)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OneLine60MiB_Reader)->Unit(benchmark::kMillisecond)->MinTime(2)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
