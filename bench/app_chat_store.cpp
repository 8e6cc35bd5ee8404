// Chat turns through the whole chat store, with a stand-in claude written here and a real hook
// listener: from send to the turn's result applied on the main thread (and the main thread's
// CPU time for the whole turn), and a steady 200 KB/s of streamed reply text applied to the
// chat's session while the bar refreshes at its coalesced pace (the main thread's CPU share);
// and a store over an index of many chats: its start and the main thread's share of a save.
#include "app/chat/ChatStore.h"
#include "app/endpoint/HookListener.h"
#include "app/platform/LinuxPlatform.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include "AppBench.h"
#include "ManyChats.h"
#include "QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace pirok;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const char* const fakeClaude = R"SH(#!/bin/sh
IFS= read -r line
printf '{"type":"system","subtype":"init","session_id":"S","model":"claude-fake"}\n'
case "$FAKE_SCENARIO" in
turn)
    printf '{"type":"assistant","message":{"content":[{"type":"text","text":"Hello"}]}}\n' ;;
stream)
    # 10 KB every 50 ms: 200 KB/s for three seconds.
    i=0
    while [ $i -lt 60 ]; do printf '%s' "$CHUNK"; sleep 0.05; i=$((i+1)); done ;;
esac
printf '{"type":"result","subtype":"success","is_error":false,"result":"Hello"}\n'
while IFS= read -r more; do :; done
)SH";

using pirok::bench::median;
using pirok::bench::runUntil;
using pirok::bench::threadCpuSeconds;

// A store with its own data root and runtime folder, the stand-in as PIROK_CLAUDE, and a
// listener; the bar's refresh is stood in for by reading the chats' signals 0.1 s after a change.
struct Bench {
    fs::path dir;
    std::unique_ptr<HookListener> listener;
    std::unique_ptr<ChatStore> store;
    QObject alive;  // the context of the bench's own timers
    bool refreshPending = false;
    int refreshes = 0;

    // `chats`: the data root's index holds that many chats at the start.
    explicit Bench(Environment extra, std::size_t chats = 0) {
        char pattern[] = "/tmp/pirok-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        const auto fake = dir / "claude";
        std::ofstream(fake) << fakeClaude;
        ::chmod(fake.c_str(), 0755);
        fs::create_directories(dir / "run");
        fs::create_directories(dir / "work");
        if (chats > 0) bench::writeManyChats(dir / "data", chats);
        Environment environment{
            {"PATH", "/usr/bin:/bin"}, {"PIROK_CLAUDE", fake.string()}, {"XDG_RUNTIME_DIR", (dir / "run").string()}};
        for (auto& [name, value] : extra) environment.insert_or_assign(name, value);
        listener = std::make_unique<HookListener>(
            0, LocalAPI::Origin::local, [](const HookListener::Status&) {}, [](const std::string&) {},
            [](const LocalAPI::Delivery&) {});
        listener->start();
        ChatStore::Options options;
        options.root = dir / "data";
        options.platform = linuxPlatform();
        options.environment = environment;
        options.onChange = [this] {
            if (refreshPending) return;
            refreshPending = true;
            // Dropped with the bench: a refresh still pending when it ends never comes.
            QTimer::singleShot(100, &alive, [this] {
                refreshPending = false;
                ++refreshes;
                if (store) benchmark::DoNotOptimize(store->provider().currentSignals());
            });
        };
        const auto made = Clock::now();
        store = std::make_unique<ChatStore>(std::move(options));
        madeMs = std::chrono::duration<double, std::milli>(Clock::now() - made).count();
        store->setPermissions(listener.get());
        runUntil([&] { return store->indexLoaded(); });
        loadedMs = std::chrono::duration<double, std::milli>(Clock::now() - made).count();
    }
    double madeMs = 0;    // the store's construction, on the main thread
    double loadedMs = 0;  // from its construction to the index taken in
    ~Bench() {
        store.reset();
        listener->stop();
        fs::remove_all(dir);
    }
    const ChatSession& session(const std::string& chat) { return *store->provider().find(chat); }
};

void BM_SendToResult(benchmark::State& state) {
    Bench bench(Environment{{"FAKE_SCENARIO", "turn"}});
    const auto chat = bench.store->newChat((bench.dir / "work").string(), PermissionMode::auto_);
    std::vector<double> toResult, toEnd, cpu;
    for (auto _ : state) {
        for (int round = 0; round < 50; ++round) {
            const double cpuBefore = threadCpuSeconds();
            const auto sent = Clock::now();
            bench.store->perform({Action::Send{chat, "Hi", {}}});
            runUntil([&] { return bench.session(chat).word() == "result/success"; });
            const auto result = Clock::now();
            runUntil([&] { return !bench.session(chat).isRunning(); });
            const auto ended = Clock::now();
            cpu.push_back((threadCpuSeconds() - cpuBefore) * 1000);
            toResult.push_back(std::chrono::duration<double, std::milli>(result - sent).count());
            toEnd.push_back(std::chrono::duration<double, std::milli>(ended - sent).count());
        }
    }
    state.counters["send_to_result_ms_p50"] = median(toResult);
    state.counters["send_to_end_ms_p50"] = median(toEnd);
    state.counters["main_thread_cpu_ms_p50"] = median(cpu);
}

void BM_Stream200KBpsApplied(benchmark::State& state) {
    std::string chunk;
    while (chunk.size() < 10 * 1024) {
        chunk +=
            R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lorem ipsum dolor sit amet, consectetur "}},"session_id":"S"})";
        chunk += "\n";
    }
    Bench bench(Environment{{"FAKE_SCENARIO", "stream"}, {"CHUNK", chunk}});
    const auto chat = bench.store->newChat((bench.dir / "work").string(), PermissionMode::auto_);
    double share = 0, replyKB = 0;
    for (auto _ : state) {
        const double cpuBefore = threadCpuSeconds();
        const auto started = Clock::now();
        bench.store->perform({Action::Send{chat, "Write a lot", {}}});
        runUntil([&] { return !bench.session(chat).isRunning(); });
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        share = (threadCpuSeconds() - cpuBefore) / wall;
        std::size_t text = 0;
        for (const auto& message : bench.session(chat).messages()) {
            if (const auto* reply = std::get_if<ChatSession::Message::Reply>(&message.value))
                text += reply->text.size();
        }
        replyKB = static_cast<double>(text) / 1000;
    }
    state.counters["main_thread_cpu_percent"] = share * 100;
    state.counters["reply_kB"] = replyKB;
    state.counters["refreshes"] = bench.refreshes;
}

// A store over an index of 2 000, 20 000 or 200 000 chats: how long its construction holds the
// main thread, how long until the index is in, and the longest the main thread is held by a
// change that saves (a pin, 100 times), the file being encoded and written beside it. Beside the
// hold, the main thread's own CPU time in it: on one core the hold also counts the time the
// file's thread ran in its place.
void BM_ManyChatsSave(benchmark::State& state) {
    const auto chats = static_cast<std::size_t>(state.range(0));
    Bench bench(Environment{}, chats);
    const auto entries = bench.store->index().entries;
    std::vector<double> blocks, blocksCpu;
    double flushMs = 0;
    for (auto _ : state) {
        for (int round = 0; round < 100; ++round) {
            const auto& e = entries[static_cast<std::size_t>(round) * (chats / 100)];
            const double cpuBefore = threadCpuSeconds();
            const auto start = Clock::now();
            bench.store->setPinned(e.id, round % 2 == 0);
            blocks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            blocksCpu.push_back((threadCpuSeconds() - cpuBefore) * 1000);
            // As the application runs: the loop turns between the user's changes.
            QCoreApplication::processEvents();
        }
        const auto start = Clock::now();
        bench.store->flush();
        flushMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    state.counters["constructionMs"] = bench.madeMs;
    state.counters["indexInMs"] = bench.loadedMs;
    state.counters["saveBlockMaxMs"] = *std::max_element(blocks.begin(), blocks.end());
    state.counters["saveBlockMedianMs"] = median(blocks);
    state.counters["saveBlockCpuMaxMs"] = *std::max_element(blocksCpu.begin(), blocksCpu.end());
    state.counters["lastFlushMs"] = flushMs;
}

double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// The resident memory an index of 2 000, 20 000 or 200 000 chats adds to a store once it is read
// (what its reading left behind included), over a store of one chat made and gone before (what
// any store costs: its thread, the allocator's room for it): per chat, and over the file's size.
void BM_ManyChatsResident(benchmark::State& state) {
    const auto chats = static_cast<std::size_t>(state.range(0));
    const auto storeOver = [](const fs::path& dir) {
        ChatStore::Options options;
        options.root = dir / "data";
        options.platform = linuxPlatform();
        options.environment = Environment{{"PATH", "/usr/bin:/bin"}, {"XDG_RUNTIME_DIR", dir.string()}};
        auto store = std::make_unique<ChatStore>(std::move(options));
        store->awaitIndex();
        QCoreApplication::processEvents();
        return store;
    };
    for (auto _ : state) {
        char pattern[] = "/tmp/pirok-bench-XXXXXX";
        const fs::path dir = ::mkdtemp(pattern);
        bench::writeManyChats(dir / "data", 1);
        storeOver(dir).reset();
        bench::writeManyChats(dir / "data", chats);
        const auto fileBytes = static_cast<double>(fs::file_size(dir / "data" / "chats.json"));
        ::malloc_trim(0);
        const double before = residentBytes();
        {
            const auto store = storeOver(dir);
            const double added = residentBytes() - before;
            state.counters["residentGrowthMB"] = added / (1024.0 * 1024.0);
            state.counters["bytesPerChat"] = added / static_cast<double>(chats);
            state.counters["fileMB"] = fileBytes / (1024.0 * 1024.0);
            state.counters["overFile"] = added / fileBytes;
        }
        fs::remove_all(dir);
        ::malloc_trim(0);
    }
}

}  // namespace

BENCHMARK(BM_ManyChatsResident)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(200000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SendToResult)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stream200KBpsApplied)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManyChatsSave)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(200000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) { return pirok::bench::runWithEventLoop(argc, argv); }
