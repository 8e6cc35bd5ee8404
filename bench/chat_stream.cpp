// The stream-json reader against a bare nlohmann::json::parse of the same lines: a 100 MiB
// transcript of ordinary turns fed in pipe-sized chunks, and one line of 60 MiB. The reader
// should keep at least 0.8 of the bare parse's rate, and the long line should cost the same
// per byte as the short ones.
#include "core/chat/ChatStream.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace pirok;
using nlohmann::json;

namespace {

constexpr std::size_t chunkSize = 65536;  // what one read of the pipe gives at most

std::string words(std::mt19937& random, std::size_t count) {
    static const char* const pool[] = {"the",         "build", "passes", "now",  "with",         "every",
                                       "test",        "été",   "—",      "file", "src/main.cpp", "\"quoted\"",
                                       "line\nbreak", "🧪",  "ok",     "fix"};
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
    line({{"type", "system"},
          {"subtype", "init"},
          {"session_id", "b7e2c1d0-1111-4222-8333-944455556666"},
          {"cwd", "/home/u/app"},
          {"tools", {"Bash", "Edit", "Read", "Grep", "Glob", "WebFetch"}},
          {"model", "claude-sonnet"},
          {"permissionMode", "auto"},
          {"claude_code_version", "2.1.30"}});
    std::string reply;
    for (int i = 0; i < 40; ++i) {
        const std::string piece = words(random, 1 + random() % 6) + " ";
        reply += piece;
        line({{"type", "stream_event"},
              {"event",
               {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", piece}}}}},
              {"session_id", "s"},
              {"parent_tool_use_id", nullptr},
              {"uuid", "4b1c"}});
    }
    line({{"type", "assistant"},
          {"message", {{"id", "m1"}, {"role", "assistant"}, {"content", {{{"type", "text"}, {"text", reply}}}}}}});
    line({{"type", "assistant"},
          {"message",
           {{"role", "assistant"},
            {"content",
             {{{"type", "tool_use"},
               {"id", "toolu_01"},
               {"name", "Bash"},
               {"input", {{"command", "make test -j4"}, {"description", "Run the tests"}}}}}}}}});
    line({{"type", "user"},
          {"message",
           {{"role", "user"},
            {"content",
             {{{"type", "tool_result"},
               {"tool_use_id", "toolu_01"},
               {"is_error", false},
               {"content", words(random, 200 + random() % 3000)}}}}}}});
    line({{"type", "rate_limit_event"}, {"rate_limit_info", {{"status", "allowed"}}}});
    line({{"type", "result"},
          {"subtype", "success"},
          {"is_error", false},
          {"result", reply},
          {"usage", {{"input_tokens", 1200}, {"output_tokens", 300}}},
          {"total_cost_usd", 0.012}});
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

// The lines of a text, each without its newline, as views into it.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The text cut at line ends into slices of at least `bytes` each (one slice for a single line).
std::vector<std::string_view> slicesOf(const std::string& text, std::size_t bytes) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', std::min(text.size(), start + bytes));
        end = end == std::string::npos ? text.size() : end + 1;
        out.push_back(std::string_view(text).substr(start, end - start));
        start = end;
    }
    return out;
}

constexpr std::size_t sliceSize = std::size_t{1} << 20;

// The reader and the bare parse go through the text a slice at a time, back to back, taking
// turns at going first: the rate of a parse that makes as many small allocations as these
// differs by half from one spell of the machine to the next, and even two whole passes side by
// side fall into different spells, while two parses of the same megabyte share one. The
// reader's stream lasts the whole pass, fed in pipe-sized chunks as it is from claude. The
// counters are both rates and the reader's over the bare parse's.
void readerAgainstBareParse(benchmark::State& state, const std::string& text) {
    using Clock = std::chrono::steady_clock;
    const auto slices = slicesOf(text, sliceSize);
    std::vector<std::vector<std::string_view>> lines;
    std::size_t lineCount = 0;
    for (const auto slice : slices) {
        lines.push_back(linesOf(slice));
        lineCount += lines.back().size();
    }
    Clock::duration readerTook{}, bareTook{};
    std::size_t events = 0;
    bool readerFirst = true;
    for (auto _ : state) {
        ChatStream stream;
        std::size_t count = 0;
        for (std::size_t i = 0; i < slices.size(); ++i) {
            const auto reader = [&] {
                const Clock::time_point started = Clock::now();
                for (std::size_t at = 0; at < slices[i].size(); at += chunkSize) {
                    count += stream.feed(slices[i].substr(at, chunkSize)).size();
                }
                if (i + 1 == slices.size()) count += stream.finish().size();
                readerTook += Clock::now() - started;
            };
            const auto bare = [&] {
                const Clock::time_point started = Clock::now();
                for (const auto line : lines[i]) {
                    auto document = json::parse(line.begin(), line.end(), nullptr, false);
                    benchmark::DoNotOptimize(document);
                }
                bareTook += Clock::now() - started;
            };
            if (readerFirst) {
                reader();
                bare();
            } else {
                bare();
                reader();
            }
            readerFirst = !readerFirst;
        }
        events = count;
        benchmark::DoNotOptimize(events);
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(text.size());
    const double readerRate = bytes / std::chrono::duration<double>(readerTook).count();
    const double bareRate = bytes / std::chrono::duration<double>(bareTook).count();
    state.counters["readerMBps"] = readerRate / 1e6;
    state.counters["bareMBps"] = bareRate / 1e6;
    state.counters["readerOverBare"] = readerRate / bareRate;
    state.counters["lines"] = static_cast<double>(lineCount);
    state.counters["events"] = static_cast<double>(events);
}

void BM_Transcript100MiB(benchmark::State& state) { readerAgainstBareParse(state, transcript()); }
void BM_OneLine60MiB(benchmark::State& state) { readerAgainstBareParse(state, longLine()); }

}  // namespace

// Each figure is the median of five repetitions of two pairs each.
BENCHMARK(BM_Transcript100MiB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_OneLine60MiB)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
