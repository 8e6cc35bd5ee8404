// The chat index of 1 000 chats: decoding the file's bytes and encoding them again, as a load
// and a save of the chat store do.
#include "core/chat/ChatIndex.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace pirok;

namespace {

// Builds an index of 1000 varied chats and times its decoding, its encoding and the two in a row.
// The index, or its encoded bytes, is made before each timed loop, so building it costs the
// figures nothing. Optional fields are set by the remainder of the entry number, so the text mixes
// full and sparse entries: entry 0 has them all, while entry 1 has no run, no added directories
// and no unseen phase.
ChatIndex thousandChats() {
    ChatIndex index;
    for (int i = 0; i < 1000; ++i) {
        char id[37];
        // The id's 36 characters and the terminator fill the 37 bytes exactly. The largest
        // product, 999 * 7919 = 7911081, stays well within int.
        std::snprintf(id, sizeof id, "%08X-5B6A-4C1D-9E8F-%012X", i, i * 7919);
        ChatIndex::Entry e;
        e.id = id;
        e.sessionID = "b7e2c1d0-1111-4222-8333-" + std::to_string(100000000000 + i);
        e.title = "Fix the build of module " + std::to_string(i);
        // A workspace's folder ends in the chat's own id, so e.id must be set before this line.
        e.folder = i % 3 ? "/home/u/projects/app-" + std::to_string(i) : "/home/u/.local/share/Pirok/chats/" + e.id;
        e.isWorkspace = i % 3 == 0;
        e.createdAt = Date(1765400000.0 + i * 61.25);
        e.lastActivity = Date(1765400000.0 + i * 97.125);
        e.pinned = i % 17 == 0;
        e.lastReply = "All tests pass now. The parser handles the edge case with \"quotes\" and é; see src/parse.c.";
        e.allowedRules = {"Bash(npm test:*)", "Read"};
        if (i % 5 == 0) e.addedDirectories = {"/srv/data/" + std::to_string(i)};
        if (i % 50 == 0) e.run = ChatIndex::Run{4000 + i, Date(1765400000.5 + i)};
        e.started = true;
        if (i % 7 == 0) e.unseen = Phase::review;
        e.permissionMode = "auto";
        index.entries.push_back(std::move(e));
    }
    return index;
}

void BM_ChatIndex1000_DecodeEncode(benchmark::State& state) {
    const std::string bytes = thousandChats().encoded().value();
    for (auto _ : state) {
        auto index = ChatIndex::decode(bytes);
        auto again = index->encoded();
        benchmark::DoNotOptimize(again);
    }
    // The text's size is counted once per iteration although it is both read and written, so the
    // rate is that of the whole round trip.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["fileBytes"] = static_cast<double>(bytes.size());
}

void BM_ChatIndex1000_Decode(benchmark::State& state) {
    const std::string bytes = thousandChats().encoded().value();
    for (auto _ : state) {
        auto index = ChatIndex::decode(bytes);
        benchmark::DoNotOptimize(index);
    }
}

void BM_ChatIndex1000_Encode(benchmark::State& state) {
    const ChatIndex index = thousandChats();
    for (auto _ : state) {
        auto bytes = index.encoded();
        benchmark::DoNotOptimize(bytes);
    }
}

}  // namespace

BENCHMARK(BM_ChatIndex1000_DecodeEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatIndex1000_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatIndex1000_Encode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
