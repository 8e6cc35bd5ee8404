#pragma once
// Everything that touches sockets, run by one thread of its own, which is the listener's serial
// queue: the connections, their buffers and the held map are only ever touched there. The
// listening socket, the connections and a wake-up descriptor for posted work share one epoll
// set, so a quiet connection costs nothing and hundreds of held permission requests do not slow
// down the hook posts. The loop outlives its owner's stop(): it ends once the connections still
// being read have ended. Large bodies are read as JSON on a second thread.
#include "app/endpoint/HookListener.h"
#include "app/platform/SerialQueue.h"
#include "core/endpoint/HTTPRequest.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pirok {

// The owner as the loop's thread sees it: work for the owner reaches it only while it lives,
// in the order it was posted. Work that needs no prompt answer waits for the owner's thread to
// wake by itself: its event loop takes whatever waits each time it wakes or goes to sleep, so a
// post that changes nothing on screen costs that thread no wake of its own. Work that waited
// `deliveryLatency` (the loop looks), and urgent work (a permission request), ask for a wake.
struct HookListenerSink : std::enable_shared_from_this<HookListenerSink> {
    using Clock = std::chrono::steady_clock;
    using Work = std::function<void(HookListener&)>;

    std::mutex lock;
    HookListener* owner = nullptr;  // cleared by the owner's destructor

    // Any thread: queues `work` for the owner's thread.
    void post(Work work, bool urgent);
    // Any thread: asks for a wake now if anything waits.
    void hurry();
    // Runs `work` at once on the calling thread while the owner lives.
    void call(const std::function<void(HookListener&)>& work) {
        std::lock_guard guard(lock);
        if (owner) work(*owner);
    }
    // On the loop: the time by which what waits asks for a wake, none when nothing waits for one.
    std::optional<Clock::time_point> due(Clock::duration latency);
    // On the loop: asks for a wake when what waits has waited `latency`.
    void wakeIfLate(Clock::time_point now, Clock::duration latency);
    // On the owner's thread: runs what waits, in order, until nothing does. `asked`: the wake
    // asked for is this one.
    void drain(bool asked);

private:
    void askWake();  // under the lock, with an owner

    std::deque<Work> waiting_;
    std::optional<Clock::time_point> waitingSince_;  // the oldest waiting work's arrival, while no wake is asked
    bool wakeAsked_ = false;                         // a drain is queued on the owner's thread
    bool watching_ = false;                          // the owner's event loop drains as it wakes
    std::atomic<bool> anyWaiting_{false};
};

class HookListenerLoop {
public:
    HookListenerLoop(std::shared_ptr<HookListenerSink> sink, std::uint16_t port, LocalAPI::Origin origin, bool holds,
                     HookListener::Limits limits);
    ~HookListenerLoop();

    // Prepares the loop around a bound socket, or, with none (-1), to bind again after the
    // retry interval. False with the reason when the loop cannot be made.
    bool open(int listening, std::string* failure);
    void run();

    // Any thread: runs `task` on the loop.
    void post(std::function<void()> task);

    // On the loop: answers a held request.
    void answer(const std::string& id, const LocalAPI::Response& response);

    struct Stopped {
        std::vector<std::string> abandoned;  // the ids that were held
        bool drained = false;                // nothing is left to serve: the loop ends at once
    };
    // On the loop: closes the listening socket and the held connections; the connections still
    // being read are served to their end.
    Stopped stop();

    // A listening, non-blocking TCP socket on 127.0.0.1, or the error code.
    struct Bound {
        int descriptor = -1;
        std::uint16_t port = 0;
    };
    static std::expected<Bound, int> bindLoopback(std::uint16_t port);
    // The system's message for an error code followed by the code: "Address already in use (98)".
    static std::string describe(int code);
    // The name of the second thread.
    static constexpr std::string_view parserLabel = "pirok.hookparse";

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t wakeTag = 0;
    static constexpr std::uint64_t listenTag = 1;

    // reading: the request is arriving; handling: complete, its body being read as JSON on
    // the second thread; held: a permission request waiting for its answer; answering: the
    // answer is being written.
    enum class Phase { reading, handling, held, answering };
    using Queue = std::list<std::uint64_t>;

    struct Connection {
        std::uint64_t id = 0;
        int fd = -1;
        Phase phase = Phase::reading;
        std::string buffer;                   // the request so far, then the answer
        std::size_t scanned = 0;              // bytes searched for the end of the head
        std::optional<std::size_t> expected;  // the whole request's length, once the head is in
        bool unusable = false;                // the head is in but can never make a request
        std::size_t sent = 0;                 // bytes of the answer written
        std::size_t counted = 0;              // what this connection adds to buffered_
        std::string heldID;
        bool watched = false;  // in the epoll set
        bool drained = false;  // the last receive emptied the socket
        Clock::time_point lastActivity;
        Clock::time_point firstByte;
        // Places in the queues: byActivity while reading or answering; byArrival while
        // reading; byFirstByte while reading once a byte has come.
        std::optional<Queue::iterator> byActivity, byArrival, byFirstByte;
    };

    bool add(int fd, std::uint64_t tag, std::uint32_t events);
    bool adoptListener(int fd);
    void runPosted();

    // The time until the next deadline of any kind, for epoll_wait: -1 when there is none.
    int timeout() const;
    void expire(Clock::time_point now);
    void retryBind();
    void acceptConnections();
    void pauseAccepting();
    void resumeAccepting();

    // Every receive and send is non-blocking, so the descriptor's own mode does not matter. A
    // connection joins the epoll set only once it has to wait: most requests have fully arrived
    // by the time they are accepted and are answered at once.
    void adopt(int fd);

    // Waits for `events` on the connection; closes it when it cannot be watched.
    bool await(Connection& c, std::uint32_t events);
    void unwatch(Connection& c);
    static void unlink(Queue& queue, std::optional<Queue::iterator>& place);
    void touch(Connection& c, Clock::time_point now);

    // Brings the budget up to date with the connection's buffer as it stands (its capacity,
    // which is what it costs).
    void count(Connection& c, std::size_t bytes);
    void leaveReading(Connection& c);
    void read(Connection& c);

    // Closes the connections with the largest unfinished buffers until all of them together
    // fit the budget again; false when `current` was one of them.
    bool keepWithinBudget(const Connection& connection);

    // The request once it is complete. The head is searched only in the new bytes and read
    // once; the buffer is parsed only when it holds the whole request.
    static std::optional<HTTPRequest> complete(Connection& c);

    // A large body goes to the second thread; the connection waits, unwatched, for the outcome.
    void handle(Connection& c, HTTPRequest request);

    // On the second thread: reads a body, hands the outcome back to the loop.
    void parse(std::uint64_t connection, const HTTPRequest& request);
    void handled(std::uint64_t id, LocalAPI::Outcome outcome);
    void respond(Connection& c, LocalAPI::Outcome outcome);
    void abandoned(std::string id);

    // What a held caller sends is discarded; the end of its connection means it went away.
    void watch(Connection& c);
    void beginAnswer(Connection& c, const LocalAPI::Response& response);

    // Writes what is left of the answer, then closes; waits for the socket when it is full.
    void flush(Connection& c);
    void close(Connection& c);

    const std::shared_ptr<HookListenerSink> sink_;
    const std::uint16_t port_;
    const LocalAPI::Origin origin_;
    const bool holds_;
    const HookListener::Limits limits_;

    int epoll_ = -1;
    int wake_ = -1;
    int listen_ = -1;
    int reserve_ = -1;        // kept free for accepting when the descriptors run out
    bool accepting_ = false;  // the listening socket is in the epoll set
    bool stopped_ = false;
    std::optional<Clock::time_point> retryAt_, resumeAt_;

    std::uint64_t nextID_ = listenTag + 1;
    std::unordered_map<std::uint64_t, Connection> connections_;
    Queue active_;              // reading or answering, least recently active first
    Queue arrivals_;            // reading, in the order they were accepted
    Queue started_;             // reading with a byte in, in the order of their first byte
    std::size_t buffered_ = 0;  // the unfinished requests' buffers together
    std::unordered_map<std::string, std::uint64_t> held_;
    std::array<char, HookListener::readLimit> scratch_{};

    std::mutex postedLock_;
    std::vector<std::function<void()>> posted_;

    std::size_t jobs_ = 0;                 // requests on the second thread, counted on the loop
    std::unique_ptr<SerialQueue> parser_;  // the second thread, made for the first large body
};

}  // namespace pirok
