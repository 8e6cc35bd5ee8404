// The chat store's walk of a workspace for its newest files, and its history, at sizes far
// beyond a usual user's: a workspace of up to 10 000 files, an index of 1 000 chats.
#include "app/chat/ChatStore.h"
#include "core/base/UUID.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace pirok;
namespace fs = std::filesystem;

namespace {

fs::path freshFolder(const std::string& name) {
    const auto folder = fs::temp_directory_path() / ("pirok-bench-" + name + "-" + *uuid::random());
    fs::create_directories(folder);
    return folder;
}

// n regular files in 100 folders, with times of their own.
void fillFiles(const fs::path& folder, int n) {
    for (int i = 0; i < n; ++i) {
        const auto file = folder / ("d" + std::to_string(i % 100)) / ("file-" + std::to_string(i) + ".txt");
        fs::create_directories(file.parent_path());
        std::ofstream(file) << i;
        const timespec times[2] = {{1767600000 + i, 0}, {1767600000 + i, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
}

// n entries that are never counted (links, dot-files, empty folders): the walk enumerates them
// all, so its cost grows with their number.
void fillUncounted(const fs::path& folder, int n) {
    for (int i = 0; i < n; ++i) {
        const auto sub = folder / ("d" + std::to_string(i % 100));
        fs::create_directories(sub);
        switch (i % 3) {
            case 0: fs::create_symlink("/etc/hostname", sub / ("link-" + std::to_string(i))); break;
            case 1: std::ofstream(sub / (".dot-" + std::to_string(i))) << i; break;
            default: fs::create_directory(sub / ("empty-" + std::to_string(i))); break;
        }
    }
}

void BM_WalkRegularFiles(benchmark::State& state) {
    const auto folder = freshFolder("walk");
    fillFiles(folder, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ChatStore::walk(folder, 8));
    state.counters["files"] = static_cast<double>(state.range(0));
    fs::remove_all(folder);
}
BENCHMARK(BM_WalkRegularFiles)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_WalkUncountedEntries(benchmark::State& state) {
    const auto folder = freshFolder("uncounted");
    fillUncounted(folder, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ChatStore::walk(folder, 8));
    state.SetComplexityN(state.range(0));
    fs::remove_all(folder);
}
BENCHMARK(BM_WalkUncountedEntries)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The chat window's sync: the same chat asked again is answered from the cache.
void BM_WorkspaceFilesCached(benchmark::State& state) {
    const auto base = freshFolder("store");
    ChatStore::Options options;
    options.root = base;
    options.environment = {{"PIROK_CHATS", base.string()}};
    ChatStore store(std::move(options));
    const auto chat = store.newChat(std::nullopt, std::nullopt);
    fillFiles(store.provider()[chat]->folder, 10000);
    store.workspaceFiles(chat, 8);
    for (auto _ : state) benchmark::DoNotOptimize(store.workspaceFiles(chat, 8));
    fs::remove_all(base);
}
BENCHMARK(BM_WorkspaceFilesCached)->Unit(benchmark::kMicrosecond);

// The history of 1 000 chats, of which 50 are open in this run.
void BM_History(benchmark::State& state) {
    const auto base = freshFolder("history");
    const int chats = static_cast<int>(state.range(0));
    ChatIndex index;
    for (int i = 0; i < chats; ++i) {
        ChatIndex::Entry e;
        e.id = *uuid::random();
        e.sessionID = "0b0c7e52-3f4a-4f41-9d57-1c5a4f7c2b10";
        e.folder = "/home/user/project";
        e.title = "Chat " + std::to_string(i);
        e.createdAt = Date(1767600000 + i);
        e.lastActivity = Date(1767600000 + (i * 7919) % chats);
        e.pinned = i % 40 == 0;
        e.started = true;
        index.entries.push_back(e);
    }
    std::ofstream(base / "chats.json") << *index.encoded();
    ChatStore::Options options;
    options.root = base;
    options.now = [] { return Date(1767600000 + 3600); };
    options.environment = {{"PIROK_CHATS", base.string()}};
    ChatStore store(std::move(options));
    for (int i = 0; i < 50 && i < chats; ++i) store.open(index.entries[static_cast<std::size_t>(i) * 7 % chats].id);
    for (auto _ : state) benchmark::DoNotOptimize(store.history());
    state.counters["chats"] = chats;
    fs::remove_all(base);
}
BENCHMARK(BM_History)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
