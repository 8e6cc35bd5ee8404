#include "app/endpoint/HookListener.h"

#include "core/endpoint/HTTPRequest.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <deque>
#include <expected>
#include <future>
#include <list>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pirok {

std::string HookListenerStatus::text() const {
    if (const auto* listening = std::get_if<Listening>(&value)) {
        return "listening on 127.0.0.1:" + std::to_string(listening->port);
    }
    if (const auto* unavailable = std::get_if<Unavailable>(&value)) {
        return "port " + std::to_string(unavailable->port) + " unavailable \u2014 " + unavailable->reason;
    }
    return "not started";
}

namespace {

using Clock = std::chrono::steady_clock;

// The system's message for an error code followed by the code: "Address already in use (98)".
std::string describe(int code) { return std::generic_category().message(code) + " (" + std::to_string(code) + ")"; }

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

struct Bound {
    int descriptor = -1;
    std::uint16_t port = 0;
};

// A listening, non-blocking TCP socket on 127.0.0.1, or the error code. Local address reuse is
// allowed so that connections of an earlier instance lingering in TIME_WAIT do not block the
// port; port sharing (SO_REUSEPORT) is never asked for, so a second instance on a live port fails.
std::expected<Bound, int> bindLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(errno);
    auto fail = [fd]() {
        const int code = errno;
        ::close(fd);
        return std::unexpected(code);
    };
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) return fail();
    sockaddr_in address = loopbackAddress(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) return fail();
    if (::listen(fd, SOMAXCONN) < 0) return fail();
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) return fail();
    return Bound{fd, ntohs(address.sin_port)};
}

// Linux keeps at most 15 bytes of a thread's name.
void nameThread(std::thread& thread, std::string_view name) {
    const std::string kept(name.substr(0, 15));
    ::pthread_setname_np(thread.native_handle(), kept.c_str());
}

int openReserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

constexpr std::uint64_t wakeTag = 0;
constexpr std::uint64_t listenTag = 1;

}  // namespace

// The owner as the loop's thread sees it: work for the owner reaches it only while it lives.
struct HookListenerSink {
    std::mutex lock;
    HookListener* owner = nullptr;  // cleared by the owner's destructor

    // Runs `work` on the owner's thread, unless the owner is gone by then.
    void post(std::function<void(HookListener&)> work) {
        std::lock_guard guard(lock);
        if (!owner) return;
        QMetaObject::invokeMethod(
            owner, [owner = owner, work = std::move(work)] { work(*owner); }, Qt::QueuedConnection);
    }
    // Runs `work` at once on the calling thread while the owner lives.
    void call(const std::function<void(HookListener&)>& work) {
        std::lock_guard guard(lock);
        if (owner) work(*owner);
    }
};

// Everything that touches sockets, run by one thread of its own, which is the listener's serial
// queue: the connections, their buffers and the held map are only ever touched there. The
// listening socket, the connections and a wake-up descriptor for posted work share one epoll
// set, so a quiet connection costs nothing and hundreds of held permission requests do not slow
// down the hook posts. The loop outlives its owner's stop(): it ends once the connections still
// being read have ended. Large bodies are read as JSON on a second thread.
class HookListenerLoop {
public:
    HookListenerLoop(std::shared_ptr<HookListenerSink> sink, std::uint16_t port, LocalAPI::Origin origin, bool holds,
                     HookListener::Limits limits)
        : sink_(std::move(sink)), port_(port), origin_(origin), holds_(holds), limits_(limits) {}

    ~HookListenerLoop() {
        for (const auto& entry : connections_) ::close(entry.second.fd);
        for (int fd : {listen_, reserve_, wake_, epoll_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // Prepares the loop around a bound socket, or, with none (-1), to bind again after the
    // retry interval. False with the reason when the loop cannot be made.
    bool open(int listening, std::string* failure) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epoll_ < 0 || wake_ < 0 || !add(wake_, wakeTag, EPOLLIN)) {
            *failure = describe(errno);
            if (listening >= 0) ::close(listening);
            return false;
        }
        if (listening < 0) {
            retryAt_ = Clock::now() + limits_.bindRetry;
        } else if (!adoptListener(listening)) {
            *failure = describe(errno);
            return false;
        }
        return true;
    }

    void run() {
        std::array<epoll_event, 64> events{};
        while (!(stopped_ && connections_.empty() && jobs_ == 0)) {
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout());
            if (n < 0) continue;  // interrupted
            for (int i = 0; i < n; ++i) {
                const std::uint64_t tag = events[static_cast<std::size_t>(i)].data.u64;
                if (tag == wakeTag) {
                    runPosted();
                } else if (tag == listenTag) {
                    acceptConnections();
                } else if (auto it = connections_.find(tag); it != connections_.end()) {
                    // A connection closed earlier in this batch has no entry any more.
                    Connection& c = it->second;
                    switch (c.phase) {
                        case Phase::reading: read(c); break;
                        case Phase::held: watch(c); break;
                        case Phase::answering: flush(c); break;
                        case Phase::handling: break;
                    }
                }
            }
            expire(Clock::now());
        }
        {
            std::lock_guard guard(jobsLock_);
            parserEnds_ = true;
        }
        jobsReady_.notify_all();
        if (parser_.joinable()) parser_.join();
    }

    // Any thread: runs `task` on the loop.
    void post(std::function<void()> task) {
        {
            std::lock_guard guard(postedLock_);
            posted_.push_back(std::move(task));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    }

    // On the loop: answers a held request.
    void answer(const std::string& id, const LocalAPI::Response& response) {
        auto it = held_.find(id);
        if (it == held_.end()) return;
        Connection& c = connections_.at(it->second);
        held_.erase(it);
        beginAnswer(c, response);
    }

    struct Stopped {
        std::vector<std::string> abandoned;  // the ids that were held
        bool drained = false;                // nothing is left to serve: the loop ends at once
    };
    // On the loop: closes the listening socket and the held connections; the connections still
    // being read are served to their end.
    Stopped stop() {
        stopped_ = true;
        accepting_ = false;
        retryAt_.reset();
        resumeAt_.reset();
        for (int* fd : {&listen_, &reserve_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        Stopped result;
        for (const auto& entry : held_) {
            result.abandoned.push_back(entry.first);
            close(connections_.at(entry.second));
        }
        held_.clear();
        result.drained = connections_.empty() && jobs_ == 0;
        return result;
    }

private:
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

    struct Job {
        std::uint64_t connection = 0;
        HTTPRequest request;
    };

    bool add(int fd, std::uint64_t tag, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = tag;
        return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
    }

    bool adoptListener(int fd) {
        listen_ = fd;
        if (!add(listen_, listenTag, EPOLLIN)) return false;
        accepting_ = true;
        if (reserve_ < 0) reserve_ = openReserve();
        return true;
    }

    void runPosted() {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wake_, &count, sizeof count);
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard guard(postedLock_);
            tasks.swap(posted_);
        }
        for (auto& task : tasks) task();
    }

    // The time until the next deadline of any kind, for epoll_wait: -1 when there is none.
    int timeout() const {
        std::optional<Clock::time_point> next;
        auto consider = [&next](Clock::time_point t) {
            if (!next || t < *next) next = t;
        };
        if (!active_.empty()) consider(connections_.at(active_.front()).lastActivity + limits_.stallTimeout);
        if (!started_.empty()) consider(connections_.at(started_.front()).firstByte + limits_.requestDeadline);
        if (retryAt_) consider(*retryAt_);
        if (resumeAt_) consider(*resumeAt_);
        if (!next) return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(wait, 0, 24LL * 3600 * 1000));
    }

    void expire(Clock::time_point now) {
        // Connections still reading (or whose answer cannot be written) a whole stall time-out
        // after they last moved, and requests still incomplete at their deadline, are closed
        // without an answer.
        while (!active_.empty()) {
            Connection& c = connections_.at(active_.front());
            if (c.lastActivity + limits_.stallTimeout > now) break;
            close(c);
        }
        while (!started_.empty()) {
            Connection& c = connections_.at(started_.front());
            if (c.firstByte + limits_.requestDeadline > now) break;
            close(c);
        }
        if (retryAt_ && *retryAt_ <= now) retryBind();
        if (resumeAt_ && *resumeAt_ <= now) resumeAccepting();
    }

    void retryBind() {
        retryAt_.reset();
        auto bound = bindLoopback(port_);
        if (bound && adoptListener(bound->descriptor)) {
            sink_->call([port = bound->port](HookListener& owner) { owner.setStatus(HookListener::Status::listening(port)); });
            return;
        }
        const int code = bound ? errno : bound.error();
        if (bound) {
            ::close(listen_);
            listen_ = -1;
        }
        sink_->call([this, code](HookListener& owner) {
            owner.setStatus(HookListener::Status::unavailable(port_, describe(code)));
        });
        if (code == EADDRINUSE) retryAt_ = Clock::now() + limits_.bindRetry;
    }

    void acceptConnections() {
        // A bounded batch, so that the other connections and the deadlines get their turn.
        for (int i = 0; i < 64 && accepting_; ++i) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                adopt(fd);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors: the connection that waited longest is accepted on the reserve
            // descriptor and closed, so its sender learns at once, and the listening socket
            // leaves the epoll set for a while instead of waking the loop again and again.
            if ((errno == EMFILE || errno == ENFILE) && reserve_ >= 0) {
                ::close(reserve_);
                const int refused = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (refused >= 0) ::close(refused);
                reserve_ = openReserve();
            }
            pauseAccepting();
            return;
        }
    }

    void pauseAccepting() {
        if (accepting_) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listen_, nullptr);
        accepting_ = false;
        resumeAt_ = Clock::now() + limits_.acceptPause;
    }

    void resumeAccepting() {
        resumeAt_.reset();
        if (reserve_ < 0) reserve_ = openReserve();
        if (listen_ >= 0 && !accepting_) accepting_ = add(listen_, listenTag, EPOLLIN);
        if (listen_ >= 0 && !accepting_) resumeAt_ = Clock::now() + limits_.acceptPause;
    }

    // Every receive and send is non-blocking, so the descriptor's own mode does not matter. A
    // connection joins the epoll set only once it has to wait: most requests have fully arrived
    // by the time they are accepted and are answered at once.
    void adopt(int fd) {
        const std::uint64_t id = nextID_++;
        Connection& c = connections_[id];
        c.id = id;
        c.fd = fd;
        c.lastActivity = Clock::now();
        c.byActivity = active_.insert(active_.end(), id);
        c.byArrival = arrivals_.insert(arrivals_.end(), id);
        read(c);
        while (arrivals_.size() > limits_.readingConnections) close(connections_.at(arrivals_.front()));
    }

    // Waits for `events` on the connection; closes it when it cannot be watched.
    bool await(Connection& c, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = c.id;
        if (::epoll_ctl(epoll_, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &event) == 0) {
            c.watched = true;
            return true;
        }
        close(c);
        return false;
    }

    void unwatch(Connection& c) {
        if (c.watched) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        c.watched = false;
    }

    static void unlink(Queue& queue, std::optional<Queue::iterator>& place) {
        if (place) queue.erase(*place);
        place.reset();
    }

    void touch(Connection& c, Clock::time_point now) {
        c.lastActivity = now;
        if (c.byActivity) active_.splice(active_.end(), active_, *c.byActivity);
    }

    // Brings the budget up to date with the connection's buffer as it stands (its capacity,
    // which is what it costs).
    void count(Connection& c, std::size_t bytes) {
        buffered_ = buffered_ - c.counted + bytes;
        c.counted = bytes;
    }

    void leaveReading(Connection& c) {
        unlink(arrivals_, c.byArrival);
        unlink(started_, c.byFirstByte);
        count(c, 0);
    }

    void read(Connection& c) {
        for (;;) {
            const auto got = ::recv(c.fd, scratch_.data(), scratch_.size(), MSG_DONTWAIT);
            if (got > 0) {
                const auto now = Clock::now();
                if (!c.byFirstByte) {
                    c.firstByte = now;
                    c.byFirstByte = started_.insert(started_.end(), c.id);
                }
                c.buffer.append(scratch_.data(), static_cast<std::size_t>(got));
                c.drained = static_cast<std::size_t>(got) < scratch_.size();
                touch(c, now);
                if (auto request = complete(c)) {
                    leaveReading(c);
                    handle(c, std::move(*request));
                    return;
                }
                if (c.buffer.size() > HookListener::bufferLimit) return close(c);
                count(c, c.buffer.capacity());
                if (!keepWithinBudget(c)) return;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!c.watched) await(c, EPOLLIN | EPOLLRDHUP);
                return;
            }
            // The peer finished, or the receive failed, before the request was complete.
            return close(c);
        }
    }

    // Closes the connections with the largest unfinished buffers until all of them together
    // fit the budget again; false when `current` was one of them.
    bool keepWithinBudget(const Connection& connection) {
        const std::uint64_t current = connection.id;
        bool kept = true;
        while (buffered_ > limits_.bufferBudget && !arrivals_.empty()) {
            Connection* largest = nullptr;
            for (const auto id : arrivals_) {
                Connection& c = connections_.at(id);
                if (!largest || c.counted > largest->counted) largest = &c;
            }
            if (largest->id == current) kept = false;
            close(*largest);
        }
        return kept;
    }

    // The request once it is complete. The head is searched only in the new bytes and read
    // once; the buffer is parsed only when it holds the whole request.
    static std::optional<HTTPRequest> complete(Connection& c) {
        if (c.unusable) return std::nullopt;
        if (!c.expected) {
            const std::size_t from = c.scanned > 3 ? c.scanned - 3 : 0;
            if (c.buffer.find("\r\n\r\n", from) == std::string::npos) {
                c.scanned = c.buffer.size();
                return std::nullopt;
            }
            c.expected = HTTPRequest::expectedLength(c.buffer);
            if (!c.expected) {
                c.unusable = true;
                return std::nullopt;
            }
        }
        if (c.buffer.size() < *c.expected) return std::nullopt;
        return HTTPRequest::parse(c.buffer);
    }

    // A large body goes to the second thread; the connection waits, unwatched, for the outcome.
    void handle(Connection& c, HTTPRequest request) {
        if (request.body.size() < HookListener::offloadedBody) {
            respond(c, LocalAPI::handle(request, origin_));
            return;
        }
        unlink(active_, c.byActivity);
        unwatch(c);
        c.phase = Phase::handling;
        std::string().swap(c.buffer);
        count(c, request.body.capacity());  // still unfinished: it stays in the budget
        ++jobs_;
        {
            std::lock_guard guard(jobsLock_);
            queued_.push_back(Job{c.id, std::move(request)});
        }
        jobsReady_.notify_one();
        if (!parser_.joinable()) {
            parser_ = std::thread([this] { parse(); });
            nameThread(parser_, "pirok.hookparse");
        }
    }

    // The second thread: reads the bodies, hands each outcome back to the loop.
    void parse() {
        for (;;) {
            Job job;
            {
                std::unique_lock guard(jobsLock_);
                jobsReady_.wait(guard, [this] { return parserEnds_ || !queued_.empty(); });
                if (queued_.empty()) return;
                job = std::move(queued_.front());
                queued_.pop_front();
            }
            auto outcome = std::make_shared<LocalAPI::Outcome>(LocalAPI::handle(job.request, origin_));
            post([this, id = job.connection, outcome] { handled(id, std::move(*outcome)); });
        }
    }

    void handled(std::uint64_t id, LocalAPI::Outcome outcome) {
        --jobs_;
        auto it = connections_.find(id);
        if (it == connections_.end()) return;
        count(it->second, 0);
        respond(it->second, std::move(outcome));
    }

    void respond(Connection& c, LocalAPI::Outcome outcome) {
        const auto* permission =
            outcome.delivery ? std::get_if<LocalAPI::Delivery::Permission>(&outcome.delivery->value) : nullptr;
        std::string lost;
        if (outcome.response) {
            beginAnswer(c, *outcome.response);
        } else if (permission && holds_) {
            unlink(active_, c.byActivity);
            c.phase = Phase::held;
            c.heldID = permission->request.id;
            std::string().swap(c.buffer);
            c.drained = false;
            // A request that cannot be held (the listener stopped, or the connection cannot be
            // watched) is abandoned at once, reported after its delivery.
            if (stopped_) {
                lost = c.heldID;
                close(c);
            } else if (await(c, EPOLLIN | EPOLLRDHUP)) {
                held_[c.heldID] = c.id;
            } else {
                lost = permission->request.id;
            }
        } else {
            beginAnswer(c, LocalAPI::noSuchEndpoint());
        }
        // The answer (or the hold) is under way before the owner hears of the delivery.
        if (outcome.delivery) {
            sink_->post([delivery = std::move(*outcome.delivery)](HookListener& owner) {
                if (owner.onDelivery_) owner.onDelivery_(delivery);
            });
        }
        if (!lost.empty()) abandoned(std::move(lost));
    }

    void abandoned(std::string id) {
        sink_->post([id = std::move(id)](HookListener& owner) {
            if (owner.onAbandoned_) owner.onAbandoned_(id);
        });
    }

    // What a held caller sends is discarded; the end of its connection means it went away.
    void watch(Connection& c) {
        char scratch[HookListener::heldReadLimit];
        for (int reads = 0; reads < 64; ++reads) {
            const auto got = ::recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (got > 0) continue;
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            std::string id = c.heldID;
            held_.erase(id);
            close(c);
            abandoned(std::move(id));
            return;
        }
    }

    void beginAnswer(Connection& c, const LocalAPI::Response& response) {
        // An answer the peer does not read is closed like a stalled request.
        if (!c.byActivity) c.byActivity = active_.insert(active_.end(), c.id);
        c.phase = Phase::answering;
        c.buffer = response.httpText();
        c.sent = 0;
        touch(c, Clock::now());
        flush(c);
    }

    // Writes what is left of the answer, then closes; waits for the socket when it is full.
    void flush(Connection& c) {
        while (c.sent < c.buffer.size()) {
            const auto n =
                ::send(c.fd, c.buffer.data() + c.sent, c.buffer.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.sent += static_cast<std::size_t>(n);
                touch(c, Clock::now());
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                await(c, EPOLLOUT);
                return;
            }
            break;  // the peer is gone: close all the same
        }
        // Bytes the peer sent beyond its request are read first, so that closing the socket
        // ends the connection normally instead of resetting it under the answer.
        if (!c.drained) {
            for (int reads = 0; reads < 16 && ::recv(c.fd, scratch_.data(), scratch_.size(), MSG_DONTWAIT) > 0;
                 ++reads) {
            }
        }
        close(c);
    }

    void close(Connection& c) {
        unlink(active_, c.byActivity);
        leaveReading(c);
        const int fd = c.fd;
        connections_.erase(c.id);
        ::close(fd);  // which also takes it out of the epoll set
    }

    const std::shared_ptr<HookListenerSink> sink_;
    const std::uint16_t port_;
    const LocalAPI::Origin origin_;
    const bool holds_;
    const HookListener::Limits limits_;

    int epoll_ = -1;
    int wake_ = -1;
    int listen_ = -1;
    int reserve_ = -1;  // kept free for accepting when the descriptors run out
    bool accepting_ = false;  // the listening socket is in the epoll set
    bool stopped_ = false;
    std::optional<Clock::time_point> retryAt_, resumeAt_;

    std::uint64_t nextID_ = listenTag + 1;
    std::unordered_map<std::uint64_t, Connection> connections_;
    Queue active_;    // reading or answering, least recently active first
    Queue arrivals_;  // reading, in the order they were accepted
    Queue started_;   // reading with a byte in, in the order of their first byte
    std::size_t buffered_ = 0;  // the unfinished requests' buffers together
    std::unordered_map<std::string, std::uint64_t> held_;
    std::array<char, HookListener::readLimit> scratch_{};

    std::mutex postedLock_;
    std::vector<std::function<void()>> posted_;

    std::size_t jobs_ = 0;  // requests on the second thread, counted on the loop
    std::mutex jobsLock_;
    std::condition_variable jobsReady_;
    std::deque<Job> queued_;
    bool parserEnds_ = false;
    std::thread parser_;
};

HookListener::HookListener(std::uint16_t port, LocalAPI::Origin origin, StatusAction onStatus,
                           AbandonAction onAbandoned, DeliveryAction onDelivery, Limits limits, QObject* parent)
    : PermissionDesk(parent),
      requestedPort_(port),
      origin_(origin),
      onStatus_(std::move(onStatus)),
      onAbandoned_(std::move(onAbandoned)),
      onDelivery_(std::move(onDelivery)),
      limits_(limits),
      sink_(std::make_shared<HookListenerSink>()) {
    sink_->owner = this;
}

HookListener::~HookListener() {
    stop();
    std::lock_guard guard(sink_->lock);
    sink_->owner = nullptr;
}

HookListener::PortChoice HookListener::resolvePort(const Environment& environment) {
    return LocalAPI::resolvePort(environment);
}

void HookListener::start() {
    if (started_) return;
    started_ = true;
    // A peer that leaves mid-answer must never take the process with it.
    std::signal(SIGPIPE, SIG_IGN);

    auto bound = bindLoopback(requestedPort_);
    if (!bound) {
        const int code = bound.error();
        setStatus(Status::unavailable(requestedPort_, describe(code)));
        // A port in use is tried again whatever holds it: a connection's local port, a capture
        // or another program listening for a while; a port refused for another reason is not.
        if (code != EADDRINUSE) return;
    }
    auto loop = std::make_shared<HookListenerLoop>(sink_, requestedPort_, origin_, static_cast<bool>(onAbandoned_),
                                                   limits_);
    std::string failure;
    if (!loop->open(bound ? bound->descriptor : -1, &failure)) {
        setStatus(Status::unavailable(requestedPort_, failure));
        return;
    }
    {
        std::lock_guard guard(lock_);
        loop_ = loop;
    }
    thread_ = std::thread([loop] { loop->run(); });
    nameThread(thread_, queueLabel);
    if (bound) setStatus(Status::listening(bound->port));
}

void HookListener::stop() {
    std::shared_ptr<HookListenerLoop> loop;
    {
        std::lock_guard guard(lock_);
        std::swap(loop, loop_);
    }
    HookListenerLoop::Stopped stopped;
    if (loop) {
        std::promise<HookListenerLoop::Stopped> done;
        auto result = done.get_future();
        loop->post([&done, raw = loop.get()] { done.set_value(raw->stop()); });
        stopped = result.get();
        // The loop ends by itself once the connections still being read have ended.
        if (stopped.drained) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }
    setStatus(Status::stopped());
    // Reported also when this object goes away right after stopping.
    if (!stopped.abandoned.empty() && onAbandoned_ && QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [action = onAbandoned_, ids = std::move(stopped.abandoned)] {
                for (const auto& id : ids) action(id);
            },
            Qt::QueuedConnection);
    }
}

HookListener::Status HookListener::status() const {
    std::lock_guard guard(lock_);
    return status_;
}

std::optional<std::uint16_t> HookListener::boundPort() const {
    std::lock_guard guard(lock_);
    if (const auto* listening = std::get_if<Status::Listening>(&status_.value)) return listening->port;
    return std::nullopt;
}

HookListener::Status HookListener::awaitSettled(double timeoutSeconds) const {
    std::unique_lock guard(lock_);
    settled_.wait_for(guard, std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)), [this] { return hasSettled_; });
    return status_;
}

void HookListener::answer(const std::string& id, const LocalAPI::Response& response) {
    std::lock_guard guard(lock_);
    if (!loop_) return;
    loop_->post([loop = loop_.get(), id, response] { loop->answer(id, response); });
}

void HookListener::setStatus(const Status& status) {
    bool changed = false;
    bool settles = false;
    {
        std::lock_guard guard(lock_);
        changed = !(status_ == status);
        status_ = status;
        if (!hasSettled_ && !status.isStopped()) {
            hasSettled_ = true;
            settles = true;
        }
    }
    if (settles) settled_.notify_all();
    if (changed && onStatus_) {
        QMetaObject::invokeMethod(this, [this, status] { onStatus_(status); }, Qt::QueuedConnection);
    }
}

}  // namespace pirok
