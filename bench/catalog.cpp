// Catalogue lookups: a hit in the chosen language, a fallback to English, and a fill.
#include "core/shell/Catalog.h"

#include <benchmark/benchmark.h>

using namespace pirok;

namespace {

// Measures lookups in a catalogue of 200 numbered English keys, of which the even ones also have
// German text, and the parsing of a 200-entry table. Each lookup benchmark builds its own
// catalogue before the timed loop, so only the lookup counts. The key's parity picks the path: 42
// is found in German, 43 is not.
Catalog catalog() {
    Catalog::Tables tables;
    for (int i = 0; i < 200; ++i) {
        tables["en"]["menu.key" + std::to_string(i)] = "English text " + std::to_string(i);
        if (i % 2 == 0) tables["de"]["menu.key" + std::to_string(i)] = "Deutscher Text " + std::to_string(i);
    }
    tables["en"]["menu.hooks.install"] = "Install {source} Hooks";
    return Catalog(tables);
}

void lookUp(benchmark::State& state) {
    const auto c = catalog();
    for (auto _ : state) benchmark::DoNotOptimize(c.text("menu.key42", "de"));
}
BENCHMARK(lookUp);

void fallBackToEnglish(benchmark::State& state) {
    const auto c = catalog();
    for (auto _ : state) benchmark::DoNotOptimize(c.text("menu.key43", "de"));
}
BENCHMARK(fallBackToEnglish);

void fill(benchmark::State& state) {
    const auto c = catalog();
    const Catalog::Values values{{"source", "Claude"}};
    // This template is in the English table alone, so asking for German times the fallback
    // together with the filling of {source}.
    for (auto _ : state) benchmark::DoNotOptimize(c.text("menu.hooks.install", "de", values));
}
BENCHMARK(fill);

void readTable(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "/* entry */\n\"menu.key" + std::to_string(i) + "\" = \"Some text \\\"" + std::to_string(i) +
                "\\\" …\";\n";
    for (auto _ : state) benchmark::DoNotOptimize(Catalog::parseTable(text));
}
BENCHMARK(readTable);

}  // namespace

BENCHMARK_MAIN();
