// Sleep and wake: logind's PrepareForSleep on a private bus with a stand-in logind, and the
// boot clock's jump on injected clocks when there is no bus.
#include "app/platform/SleepWatcher.h"

#include "support/EventLoop.h"
#include "support/FakeLogind.h"
#include "support/PrivateBus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
    options.notice = {};  // no clock notice: the clocks are compared every tick
    options.tickMs = 10;
    SleepWatcher watcher(options);
    EXPECT_FALSE(watcher.usesBus());
    EXPECT_FALSE(watcher.waitsForClockNotice());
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

namespace {

// A clock notice the test gives by hand: an eventfd that turns readable on give().
class HandNotice : public SleepWatcher::ClockNotice {
public:
    HandNotice() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~HandNotice() override { ::close(fd_); }
    int descriptor() const override { return fd_; }
    void acknowledge() override {
        std::uint64_t count = 0;
        [[maybe_unused]] auto ignored = ::read(fd_, &count, sizeof count);
        ++*acknowledged;
    }
    void give() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(fd_, &one, sizeof one);
    }
    std::shared_ptr<int> acknowledged = std::make_shared<int>(0);

private:
    int fd_;
};

}  // namespace

// Without a bus but with the kernel's notice of clock changes, the clocks are compared when a
// notice comes (a resume, or the wall clock set) and only once a minute besides: a notice with
// no sleep behind it tells nothing, a notice after a boot-clock jump tells the sleep and the wake.
TEST(SleepWatcher, WithAClockNoticeTheClocksAreComparedWhenItComes) {
    pirok::testing::TempDir dir;
    auto offset = std::make_shared<double>(100);
    auto monotonic = std::make_shared<double>(5000);
    const HandNotice* notice = nullptr;
    SleepWatcher::Options options;
    options.busAddress = QString::fromStdString("unix:path=" + (dir / "no-bus").string());
    options.clocks = {[=] { return *monotonic + *offset; }, [=] { return *monotonic; }};
    options.notice = [&notice]() -> std::unique_ptr<SleepWatcher::ClockNotice> {
        auto made = std::make_unique<HandNotice>();
        notice = made.get();
        return made;
    };
    options.tickMs = 10;
    SleepWatcher watcher(options);
    ASSERT_TRUE(watcher.waitsForClockNotice());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(watcher.tickInterval(), options.noticedTickMs);
    Heard heard;
    heard.watch(watcher);

    *monotonic += 30;
    notice->give();  // the wall clock was set: no sleep
    ASSERT_TRUE(runUntil([&] { return *notice->acknowledged == 1; }));
    EXPECT_TRUE(heard.events.empty());

    *offset += 42;  // the machine slept, and the resume gives the notice
    notice->give();
    ASSERT_TRUE(runUntil([&] { return heard.events.size() == 2; }));
    EXPECT_EQ(heard.events, (std::vector<std::string>{"sleep", "wake"}));
    EXPECT_EQ(*notice->acknowledged, 2);
}

// The kernel's notice can be made here, and it is not readable while nobody sets the clock.
TEST(SleepWatcher, TheSystemClockNoticeWaitsForAClockChange) {
    const auto notice = SleepWatcher::systemClockNotice();
    ASSERT_NE(notice, nullptr);
    pollfd watch{notice->descriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&watch, 1, 0), 0);
}
