#include "app/platform/FolderWork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace pirok;
using namespace std::chrono_literals;

// Every index runs exactly once, the call returns only once all have run, and with enough work
// more than one thread takes part: the first item waits until another thread has run one.
TEST(FolderWork, RunsEachIndexOnceOverSeveralThreads) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{365}}) {
        SCOPED_TRACE(count);
        std::vector<int> runs(count, 0);
        std::mutex lock;
        std::condition_variable joined;
        std::set<std::thread::id> threads;
        onThreads(
            count,
            [&](std::size_t i) {
                ++runs[i];  // each index its own slot
                std::unique_lock guard(lock);
                threads.insert(std::this_thread::get_id());
                joined.notify_all();
                if (i == 0 && count > 1) joined.wait_for(guard, 60s, [&] { return threads.size() > 1; });
            },
            4);
        EXPECT_EQ(runs, std::vector<int>(count, 1));
        EXPECT_LE(threads.size(), 4u);
        if (count > 1) {
            EXPECT_GT(threads.size(), 1u);
        }
    }
}
