#pragma once
// The state machine of one machine's reverse tunnel: when its ssh runs, when a launch counts as
// connected, how long to wait after ssh has ended, and what kind of failure ssh reported. It
// performs no I/O: launching and ending ssh, the clock and the timers come in as Effects. Also
// the ssh command line of a tunnel and the reading of ssh's standard error.
//
// A tunnel lives in a shared_ptr: the actions it schedules hold it weakly and do nothing once
// it is gone. It is not thread-safe; every event, every effect's call back into it and every
// scheduled action run on one thread.
#include "core/base/Date.h"
#include "core/base/RawValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pirok {

class RemoteTunnel : public std::enable_shared_from_this<RemoteTunnel> {
public:
    // launch: the ssh program itself could not be started.
    enum class Failure { authentication, portBusy, hostKey, hostName, unreachable, launch, other };

    struct State {
        struct Connected {
            Date since;
            bool operator==(const Connected&) const = default;
        };
        struct Waiting {
            Date retryAt;
            Failure failure = Failure::other;
            // For a launch failure: the program that could not be started and the system's reason.
            std::string program;
            std::string reason;
            bool operator==(const Waiting&) const = default;
        };
        struct Stopped {
            bool operator==(const Stopped&) const = default;
        };
        struct Connecting {
            bool operator==(const Connecting&) const = default;
        };

        std::variant<Connected, Waiting, Stopped, Connecting> value = Stopped{};

        static State connected(Date since) { return {Connected{since}}; }
        static State waiting(Date retryAt, Failure failure, std::string program = {}, std::string reason = {}) {
            return {Waiting{retryAt, failure, std::move(program), std::move(reason)}};
        }
        static State stopped() { return {Stopped{}}; }
        static State connecting() { return {Connecting{}}; }

        bool isConnected() const { return std::holds_alternative<Connected>(value); }
        // The log form: "connected since <date>", "waiting (<failure>) until <date>" (a launch
        // failure with its program and reason: "waiting (launch: <program> cannot be started:
        // <reason>) until <date>"), "stopped", "connecting"; dates in UTC with whole seconds and "Z".
        std::string text() const;
        bool operator==(const State&) const = default;
    };

    using Generation = std::int64_t;
    using Cancel = std::function<void()>;

    struct Effects {
        // Starts ssh for the generation; its end comes back through exited() with that number,
        // possibly before launch returns.
        std::function<void(Generation)> launch;
        // Ends the running ssh; its exit still arrives later and is then ignored.
        std::function<void()> terminate;
        std::function<Date()> now;
        // Runs the action once, on the tunnel's thread, after the delay; the result cancels it.
        std::function<Cancel(TimeInterval, std::function<void()>)> schedule;
    };

    static constexpr TimeInterval initialDelay = 2;
    static constexpr TimeInterval maximumDelay = 300;
    // A connection that lasted at least this long clears the failure count when it ends.
    static constexpr TimeInterval stableAfter = 60;
    static constexpr TimeInterval defaultConfirmAfter = 15;

    static std::shared_ptr<RemoteTunnel> make(Effects effects, TimeInterval confirmAfter);

    RemoteTunnel(const RemoteTunnel&) = delete;
    RemoteTunnel& operator=(const RemoteTunnel&) = delete;

    const State& state() const { return state_; }
    // Told every new state that differs from the one before.
    std::function<void(const State&)> onChange;

    void start();
    void stop();
    void sleep();
    void wake();
    // A request arrived through the tunnel.
    void heard();
    // The ssh of that generation has ended; `errors` is the end of what it wrote.
    void exited(Generation generation, std::string_view errors);
    // The ssh of that generation could not be started: `program` and the system's reason.
    void failedToLaunch(Generation generation, std::string program, std::string reason);

    // The ssh arguments of a tunnel (the program itself not among them): no terminal, never a
    // prompt, keep-alives, no shared connection, and the remote loopback port 48151 forwarded
    // to the local listener's port.
    static std::vector<std::string> arguments(const std::string& target, std::uint16_t localPort);
    // The first known phrase found in ssh's standard error (case-sensitive), else `other`.
    static Failure classify(std::string_view errors);
    // 0 for no failures, then 2, 4, 8 … 256 seconds, 300 from the ninth failure on.
    static TimeInterval delay(int afterFailures);

private:
    RemoteTunnel(Effects effects, TimeInterval confirmAfter);

    void setState(State state);
    void cancelPendingAction();
    void attempt();
    void halt();
    void retry();
    void confirm(Generation generation);
    void ended(Generation generation, Failure failure, std::string program, std::string reason);

    State state_;
    Effects effects_;
    TimeInterval confirmAfter_;
    bool enabled_ = false;
    bool asleep_ = false;
    Generation generation_ = 0;
    bool running_ = false;
    int failures_ = 0;
    Cancel cancelPending_;
};

template <>
struct RawValues<RemoteTunnel::Failure> {
    static constexpr std::array<std::pair<RemoteTunnel::Failure, std::string_view>, 7> table{{
        {RemoteTunnel::Failure::authentication, "authentication"},
        {RemoteTunnel::Failure::portBusy, "portBusy"},
        {RemoteTunnel::Failure::hostKey, "hostKey"},
        {RemoteTunnel::Failure::hostName, "hostName"},
        {RemoteTunnel::Failure::unreachable, "unreachable"},
        {RemoteTunnel::Failure::launch, "launch"},
        {RemoteTunnel::Failure::other, "other"},
    }};
};

}  // namespace pirok
