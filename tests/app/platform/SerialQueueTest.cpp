#include "app/platform/SerialQueue.h"

#include "support/ChildProcess.h"
#include "support/HelperThreads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pirok;
using pirok::testing::threadsNamed;

namespace {

// A task that holds its queue until the test opens the gate.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
    SerialQueue::Task waiter() {
        return [open = open] { open.wait(); };
    }
};

}  // namespace

// Tasks posted from two threads run one at a time on the queue's own thread, each thread's in
// the order it posted them; the thread carries the name, cut to the 15 bytes Linux keeps.
TEST(SerialQueue, RunsTasksInPostedOrderOnItsNamedThread) {
    const std::string name = "pirok.serial-queue-test";
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    int concurrent = 0, most = 0;
    std::mutex lock;
    {
        SerialQueue queue(name);
        const auto poster = [&](int first) {
            for (int i = first; i < first + 200; ++i) {
                queue.post([&, i] {
                    {
                        std::lock_guard guard(lock);
                        most = std::max(most, ++concurrent);
                    }
                    ran.push_back(i);
                    threads.push_back(std::this_thread::get_id());
                    EXPECT_TRUE(queue.isCurrent());
                    std::lock_guard guard(lock);
                    --concurrent;
                });
            }
        };
        std::thread other(poster, 1000);
        poster(0);
        other.join();
        std::promise<int> named;
        queue.post([&] { named.set_value(threadsNamed(name.substr(0, 15))); });
        EXPECT_EQ(named.get_future().get(), 1);
        EXPECT_FALSE(queue.isCurrent());
    }
    ASSERT_EQ(ran.size(), 400u);
    EXPECT_EQ(most, 1);
    std::vector<int> mine, theirs;
    for (const int i : ran) (i < 1000 ? mine : theirs).push_back(i);
    for (std::size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i], static_cast<int>(i));
    for (std::size_t i = 0; i < theirs.size(); ++i) EXPECT_EQ(theirs[i], 1000 + static_cast<int>(i));
    for (const auto& id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

// Going away, the queue runs every task still queued behind a running one and waits for them;
// detached, it goes at once and its thread runs them afterwards, then ends.
TEST(SerialQueue, RunsWhatIsQueuedWhenItGoesDetachedOrNot) {
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "waited for");
        const std::string name = detached ? "pirok.sq-detach" : "pirok.sq-wait";
        Gate gate;
        std::promise<int> last;
        auto queue = std::make_unique<SerialQueue>(name);
        queue->post(gate.waiter());
        for (int i = 1; i <= 3; ++i) {
            queue->post([&last, i] {
                if (i == 3) last.set_value(i);
            });
        }
        if (detached) {
            queue->detach();
            queue.reset();  // would never return if it waited: the gate opens only afterwards
            gate.opened.set_value();
            EXPECT_EQ(last.get_future().get(), 3);
        } else {
            // Opened from another thread while the destructor waits (or before it does).
            std::thread opener([&gate] { gate.opened.set_value(); });
            queue.reset();
            EXPECT_EQ(last.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
            opener.join();
        }
        EXPECT_TRUE(pirok::testing::waitUntil([&] { return threadsNamed(name) == 0; }));
    }
}

// A queue whose last owner is one of its own tasks goes from its own thread without waiting for
// itself, and its thread still ends.
TEST(SerialQueue, GoesFromOneOfItsOwnTasks) {
    const std::string name = "pirok.sq-self";
    std::promise<void> ran;
    {
        auto queue = std::make_shared<SerialQueue>(name);
        auto* raw = queue.get();
        raw->post([queue = std::move(queue), &ran]() mutable {
            ran.set_value();
            queue.reset();
        });
    }
    ran.get_future().get();
    EXPECT_TRUE(pirok::testing::waitUntil([&] { return threadsNamed(name) == 0; }));
}
