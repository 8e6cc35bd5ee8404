// Sleep and wake: logind's PrepareForSleep on a private bus with a stand-in logind, and the
// boot clock's jump on injected clocks when there is no bus.
#include "app/platform/SleepWatcher.h"

#include "support/EventLoop.h"
#include "support/FakeLogind.h"
#include "support/PrivateBus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace pirok;
using pirok::testing::runUntil;

namespace {

struct Heard {
    std::vector<std::string> events;
    void watch(SleepWatcher& watcher) {
        QObject::connect(&watcher, &SleepWatcher::willSleep, [this] { events.push_back("sleep"); });
        QObject::connect(&watcher, &SleepWatcher::didWake, [this] { events.push_back("wake"); });
    }
};

}  // namespace

// The watcher subscribes before logind has its name and follows it once it appears; a sender
// that does not own the name is not listened to.
TEST(SleepWatcher, HearsLogindOnlyFromTheOwnerOfItsName) {
    if (auto reason = pirok::testing::PrivateBus::unavailable()) GTEST_SKIP() << *reason;
    pirok::testing::PrivateBus bus;
    ASSERT_EQ(bus.problem(), "");
    SleepWatcher::Options options;
    options.busAddress = QString::fromStdString(bus.address());
    SleepWatcher watcher(options);
    ASSERT_TRUE(watcher.usesBus());
    Heard heard;
    heard.watch(watcher);

    pirok::testing::FakeLogind impostor(bus.address(), false);
    ASSERT_TRUE(impostor.connected());
    ASSERT_TRUE(impostor.prepareForSleep(true));
    pirok::testing::drainEvents(200);
    EXPECT_TRUE(heard.events.empty());

    pirok::testing::FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ownsName());
    // The watcher's connection learns of the new owner by itself, a moment later on a loaded
    // machine; until then logind's signal is dropped like the impostor's. So it is sent again
    // until heard (a repeated sleep notice is harmless).
    bool heardSleep = false;
    for (int attempt = 0; attempt < 25 && !heardSleep; ++attempt) {
        ASSERT_TRUE(logind.prepareForSleep(true));
        heardSleep = runUntil([&] { return !heard.events.empty(); }, 200);
    }
    ASSERT_TRUE(heardSleep);
    pirok::testing::drainEvents(200);
    const std::size_t sleeps = heard.events.size();
    EXPECT_EQ(heard.events, std::vector<std::string>(sleeps, "sleep"));
    ASSERT_TRUE(logind.prepareForSleep(false));
    ASSERT_TRUE(runUntil([&] { return heard.events.size() == sleeps + 1; }));
    EXPECT_EQ(heard.events.back(), "wake");

    // The impostor still is not heard while logind runs.
    ASSERT_TRUE(impostor.prepareForSleep(true));
    pirok::testing::drainEvents(200);
    EXPECT_EQ(heard.events.size(), sleeps + 1);
}

// Without a bus the boot clock is compared with the monotonic clock: a drift below the jump is
// nothing; a jump is a sleep that has already ended, so both are told, sleep first.
TEST(SleepWatcher, WithoutABusABootClockJumpIsAWake) {
    pirok::testing::TempDir dir;
    auto offset = std::make_shared<double>(100);
    auto monotonic = std::make_shared<double>(5000);
    SleepWatcher::Options options;
    options.busAddress = QString::fromStdString("unix:path=" + (dir / "no-bus").string());
    options.clocks = {[=] { return *monotonic + *offset; }, [=] { return *monotonic; }};
    options.tickMs = 10;
    SleepWatcher watcher(options);
    EXPECT_FALSE(watcher.usesBus());
    Heard heard;
    heard.watch(watcher);

    *monotonic += 30;  // time passes on both clocks alike
    *offset += 0.5;    // and a little drift
    pirok::testing::drainEvents(100);
    EXPECT_TRUE(heard.events.empty());

    *offset += 42;  // the machine slept for 42 seconds
    ASSERT_TRUE(runUntil([&] { return heard.events.size() == 2; }));
    EXPECT_EQ(heard.events, (std::vector<std::string>{"sleep", "wake"}));
    pirok::testing::drainEvents(100);
    EXPECT_EQ(heard.events.size(), 2u);  // once per jump
}
