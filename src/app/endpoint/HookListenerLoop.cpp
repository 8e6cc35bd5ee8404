/*
 * Serves the loopback endpoint from one epoll thread: it accepts connections, gathers each request
 * into a buffer, has LocalAPI handle it, then writes the answer or holds the connection.
 * Connection state belongs to the loop's thread alone; other threads reach it by post(), which
 * queues a task and wakes epoll through an eventfd. open() has to succeed before run(), and
 * results go back to the owner through the sink. A connection moves from reading, by way of
 * handling for large bodies, to answering or held. Most steps may close and destroy the connection
 * they were given, so callers return without using it again.
 */
#include "app/endpoint/HookListenerLoop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace pirok {

namespace {

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Holds a descriptor for nothing but its slot: closing it lets one more connection be accepted
// when the process has run out. A failure leaves -1, and resumeAccepting() tries again.
int openReserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

// Gives the system's text and the number, on Linux for example "Address already in use (98)" for
// EADDRINUSE.
std::string HookListenerLoop::describe(int code) {
    return std::generic_category().message(code) + " (" + std::to_string(code) + ")";
}

// A listening, non-blocking TCP socket on 127.0.0.1, or the error code. Local address reuse is
// allowed so that connections of an earlier instance lingering in TIME_WAIT do not block the
// port; port sharing (SO_REUSEPORT) is never asked for, so a second instance on a live port fails.
std::expected<HookListenerLoop::Bound, int> HookListenerLoop::bindLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(errno);
    auto fail = [fd]() {
        // Saved first, because closing the socket may overwrite errno.
        const int code = errno;
        ::close(fd);
        return std::unexpected(code);
    };
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) return fail();
    sockaddr_in address = loopbackAddress(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) return fail();
    if (::listen(fd, SOMAXCONN) < 0) return fail();
    // With port 0 the system picks the port during the bind, so the real number is read back from
    // the socket instead of being taken from the argument.
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) return fail();
    return Bound{fd, ntohs(address.sin_port)};
}

HookListenerLoop::HookListenerLoop(std::shared_ptr<HookListenerSink> sink, std::uint16_t port, LocalAPI::Origin origin,
                                   bool holds, HookListener::Limits limits)
    : sink_(std::move(sink)), port_(port), origin_(origin), holds_(holds), limits_(limits) {}

// Whatever is still open ends here, including the descriptors of an open() that failed halfway.
HookListenerLoop::~HookListenerLoop() {
    for (const auto& entry : connections_) ::close(entry.second.fd);
    for (int fd : {listen_, reserve_, wake_, epoll_}) {
        if (fd >= 0) ::close(fd);
    }
}

// Takes over the listening descriptor even when it fails: it is closed here, or by the destructor
// once adoptListener() has stored it. A value of -1 means the port was in use, so the loop starts
// without a listener and makes its first new attempt after bindRetry.
bool HookListenerLoop::open(int listening, std::string* failure) {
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

void HookListenerLoop::run() {
    std::array<epoll_event, 64> events{};
    // Stopping alone does not end the loop: open connections finish first, and jobs_ must reach 0
    // because a parse in progress still posts its result to this object.
    while (!(stopped_ && connections_.empty() && jobs_ == 0)) {
        const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout());
        if (n < 0) continue;  // interrupted
        for (int i = 0; i < n; ++i) {
            // The tag is a connection's id and not its descriptor: the system may hand a closed
            // descriptor's number to a new connection within the same batch, while ids count
            // upwards.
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
    parser_.reset();
}

// May be called from any thread. The task is queued before the eventfd is written, so the loop
// finds it when it wakes.
void HookListenerLoop::post(std::function<void()> task) {
    {
        std::lock_guard guard(postedLock_);
        posted_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
}

// An id that is no longer held, because the caller left or was already answered, is ignored. The
// entry goes before the answer begins, since a short answer can be sent and the connection
// destroyed within beginAnswer().
void HookListenerLoop::answer(const std::string& id, const LocalAPI::Response& response) {
    auto it = held_.find(id);
    if (it == held_.end()) return;
    Connection& c = connections_.at(it->second);
    held_.erase(it);
    beginAnswer(c, response);
}

// Runs on the loop's thread, posted there by HookListener::stop(), which waits for the result.
// With accepting_ false and both times cleared, neither a listen event left in the current batch
// nor expire() can bring the listener back.
HookListenerLoop::Stopped HookListenerLoop::stop() {
    stopped_ = true;
    accepting_ = false;
    retryAt_.reset();
    resumeAt_.reset();
    for (int* fd : {&listen_, &reserve_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    Stopped result;
    // close() leaves held_ alone, so the map can be walked while its connections are closed, and
    // is cleared afterwards. The ids are returned for the caller to report instead of going
    // through the sink.
    for (const auto& entry : held_) {
        result.abandoned.push_back(entry.first);
        close(connections_.at(entry.second));
    }
    held_.clear();
    // Tells HookListener::stop() whether the loop is about to end or has to be detached to finish
    // its remaining connections and parses.
    result.drained = connections_.empty() && jobs_ == 0;
    return result;
}

bool HookListenerLoop::add(int fd, std::uint64_t tag, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool HookListenerLoop::adoptListener(int fd) {
    listen_ = fd;
    if (!add(listen_, listenTag, EPOLLIN)) return false;
    accepting_ = true;
    if (reserve_ < 0) reserve_ = openReserve();
    return true;
}

void HookListenerLoop::runPosted() {
    std::uint64_t count = 0;
    // The counter is reset before the tasks are taken. In the opposite order, a task posted
    // between the two steps would lose its wake and could wait until something else woke the loop.
    [[maybe_unused]] const auto got = ::read(wake_, &count, sizeof count);
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard guard(postedLock_);
        tasks.swap(posted_);
    }
    // Run outside the lock, so a task may itself call post(); what it adds runs on the next wake.
    for (auto& task : tasks) task();
}

// Finds the nearest deadline for epoll_wait, or -1 to sleep until an event. Both lists are in time
// order and each has one fixed time-out, so looking at their fronts is enough.
int HookListenerLoop::timeout() const {
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point t) {
        if (!next || t < *next) next = t;
    };
    if (!active_.empty()) consider(connections_.at(active_.front()).lastActivity + limits_.stallTimeout);
    if (!started_.empty()) consider(connections_.at(started_.front()).firstByte + limits_.requestDeadline);
    if (retryAt_) consider(*retryAt_);
    if (resumeAt_) consider(*resumeAt_);
    if (const auto due = sink_->due(limits_.deliveryLatency)) consider(*due);
    if (!next) return -1;
    // Rounded up, so the loop does not wake just before the deadline and spin: 1.2 ms left becomes
    // 2 ms, and 0.3 ms becomes 1 instead of 0. A deadline already past is clamped to 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 24LL * 3600 * 1000));
}

void HookListenerLoop::expire(Clock::time_point now) {
    // Connections still reading (or whose answer cannot be written) a whole stall time-out
    // after they last moved, and requests still incomplete at their deadline, are closed
    // without an answer.
    while (!active_.empty()) {
        Connection& c = connections_.at(active_.front());
        if (c.lastActivity + limits_.stallTimeout > now) break;
        // Closing takes the connection off the list, which is what brings the next one to the
        // front.
        close(c);
    }
    while (!started_.empty()) {
        Connection& c = connections_.at(started_.front());
        if (c.firstByte + limits_.requestDeadline > now) break;
        close(c);
    }
    if (retryAt_ && *retryAt_ <= now) retryBind();
    if (resumeAt_ && *resumeAt_ <= now) resumeAccepting();
    sink_->wakeIfLate(now, limits_.deliveryLatency);
}

// Each failed attempt reports unavailable again, but setStatus() calls the owner's action only
// when the status differs, so a port that stays taken is not announced every time.
void HookListenerLoop::retryBind() {
    retryAt_.reset();
    auto bound = bindLoopback(port_);
    if (bound && adoptListener(bound->descriptor)) {
        sink_->call(
            [port = bound->port](HookListener& owner) { owner.setStatus(HookListener::Status::listening(port)); });
        return;
    }
    // When the bind worked but the epoll registration failed, the reason is in errno and must be
    // read before the socket is closed below.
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

void HookListenerLoop::acceptConnections() {
    // A bounded batch, so that the other connections and the deadlines get their turn.
    for (int i = 0; i < 64 && accepting_; ++i) {
        // Level-triggered epoll reports the listener again if more than 64 connections are
        // waiting, so stopping after a batch loses none.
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
        // Any other accept error pauses as well, since the listener would stay readable and wake
        // the loop without rest.
        pauseAccepting();
        return;
    }
}

void HookListenerLoop::pauseAccepting() {
    if (accepting_) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listen_, nullptr);
    accepting_ = false;
    resumeAt_ = Clock::now() + limits_.acceptPause;
}

void HookListenerLoop::resumeAccepting() {
    resumeAt_.reset();
    if (reserve_ < 0) reserve_ = openReserve();
    if (listen_ >= 0 && !accepting_) accepting_ = add(listen_, listenTag, EPOLLIN);
    // If the listener cannot be put back into the epoll set, another attempt is scheduled;
    // otherwise it would stay silent for good.
    if (listen_ >= 0 && !accepting_) resumeAt_ = Clock::now() + limits_.acceptPause;
}

// Reads at once, before any epoll registration, because the request has often arrived already;
// such a connection may be answered and gone when read() returns. Then the limit applies: with 512
// allowed, the 513th unfinished connection closes the one at the front of arrivals_, the oldest.
void HookListenerLoop::adopt(int fd) {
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

// Adds the descriptor to the epoll set or changes its events. On failure it closes the connection
// and returns false, after which the reference is no longer valid.
bool HookListenerLoop::await(Connection& c, std::uint32_t events) {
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

void HookListenerLoop::unwatch(Connection& c) {
    if (c.watched) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    c.watched = false;
}

// An empty place means the connection is not in that queue, so unlinking twice does no harm;
// close() relies on this.
void HookListenerLoop::unlink(Queue& queue, std::optional<Queue::iterator>& place) {
    if (place) queue.erase(*place);
    place.reset();
}

void HookListenerLoop::touch(Connection& c, Clock::time_point now) {
    c.lastActivity = now;
    // Splicing moves the node without invalidating its iterator, and keeps active_ ordered from
    // the longest idle to the most recent, as timeout() and expire() expect.
    if (c.byActivity) active_.splice(active_.end(), active_, *c.byActivity);
}

// Replaces this connection's share of the total: with 300 buffered and 100 counted here, a new
// size of 160 gives 360.
void HookListenerLoop::count(Connection& c, std::size_t bytes) {
    buffered_ = buffered_ - c.counted + bytes;
    c.counted = bytes;
}

// Ends the limits on unfinished requests: the connection count, the request deadline and the
// buffer budget. The stall time-out stays, as active_ is not touched.
void HookListenerLoop::leaveReading(Connection& c) {
    unlink(arrivals_, c.byArrival);
    unlink(started_, c.byFirstByte);
    count(c, 0);
}

void HookListenerLoop::read(Connection& c) {
    for (;;) {
        const auto got = ::recv(c.fd, scratch_.data(), scratch_.size(), MSG_DONTWAIT);
        if (got > 0) {
            const auto now = Clock::now();
            if (!c.byFirstByte) {
                c.firstByte = now;
                c.byFirstByte = started_.insert(started_.end(), c.id);
            }
            c.buffer.append(scratch_.data(), static_cast<std::size_t>(got));
            // A read that did not fill the scratch space probably emptied the socket, so flush()
            // can skip its final reads.
            c.drained = static_cast<std::size_t>(got) < scratch_.size();
            touch(c, now);
            if (auto request = complete(c)) {
                leaveReading(c);
                handle(c, std::move(*request));
                return;
            }
            // Checked after complete(), so a request whose last read takes the buffer over the
            // limit is still served.
            if (c.buffer.size() > HookListener::bufferLimit) return close(c);
            // Capacity, not size, is counted, because that is the memory the string really
            // occupies.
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

// Returns false when the given connection was itself closed, so its id is copied first and the
// caller must stop using it. Bodies being parsed count towards the total but are not in arrivals_
// and cannot be closed here, hence the check for an empty list. On a tie the older connection
// goes.
bool HookListenerLoop::keepWithinBudget(const Connection& connection) {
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

std::optional<HTTPRequest> HookListenerLoop::complete(Connection& c) {
    if (c.unusable) return std::nullopt;
    if (!c.expected) {
        // Steps back three bytes because the four-byte header end may be split between reads: if
        // 10 bytes end in "\r\n\r", the next search starts at 7 and finds it once "\n" arrives.
        const std::size_t from = c.scanned > 3 ? c.scanned - 3 : 0;
        if (c.buffer.find("\r\n\r\n", from) == std::string::npos) {
            c.scanned = c.buffer.size();
            return std::nullopt;
        }
        c.expected = HTTPRequest::expectedLength(c.buffer);
        if (!c.expected) {
            // Remembered so that later bytes are not examined again. The connection never
            // completes, and ends by the buffer limit, a time-out or the peer closing.
            c.unusable = true;
            return std::nullopt;
        }
    }
    if (c.buffer.size() < *c.expected) return std::nullopt;
    return HTTPRequest::parse(c.buffer);
}

// A body of 32,767 bytes is handled right here, one of 32,768 goes to the parser thread.
void HookListenerLoop::handle(Connection& c, HTTPRequest request) {
    if (request.body.size() < HookListener::offloadedBody) {
        respond(c, LocalAPI::handle(request, origin_));
        return;
    }
    // While parsing, the connection has no stall time-out, and it leaves the epoll set because
    // level-triggered events would keep waking the loop with nobody reading.
    unlink(active_, c.byActivity);
    unwatch(c);
    c.phase = Phase::handling;
    std::string().swap(c.buffer);
    count(c, request.body.capacity());  // still unfinished: it stays in the budget
    ++jobs_;
    if (!parser_) parser_ = std::make_unique<SerialQueue>(parserLabel);
    parser_->post([this, id = c.id, request = std::move(request)] { parse(id, request); });
}

void HookListenerLoop::parse(std::uint64_t connection, const HTTPRequest& request) {
    // Runs on the parser thread and touches no connection; the id is enough to find it again. The
    // outcome travels in a shared pointer because std::function needs a copyable callable, and a
    // plain lambda could not move from its own capture.
    auto outcome = std::make_shared<LocalAPI::Outcome>(LocalAPI::handle(request, origin_));
    post([this, connection, outcome] { handled(connection, std::move(*outcome)); });
}

void HookListenerLoop::handled(std::uint64_t id, LocalAPI::Outcome outcome) {
    // Counted down even when the connection is gone, or run() would never end after a stop.
    --jobs_;
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    count(it->second, 0);
    respond(it->second, std::move(outcome));
}

void HookListenerLoop::respond(Connection& c, LocalAPI::Outcome outcome) {
    const auto* permission = outcome.delivery ? std::get_if<LocalAPI::Delivery::Permission>(&outcome.delivery->value)
                                              : nullptr;
    std::string lost;
    if (outcome.response) {
        beginAnswer(c, *outcome.response);
    } else if (permission && holds_) {
        // Out of active_, a held connection has no stall time-out and can wait as long as its
        // caller does.
        unlink(active_, c.byActivity);
        c.phase = Phase::held;
        c.heldID = permission->request.id;
        std::string().swap(c.buffer);
        // More bytes may arrive during the wait, so flush() has to empty the socket before
        // closing.
        c.drained = false;
        // A request that cannot be held (the listener stopped, or the connection cannot be
        // watched) is abandoned at once, reported after its delivery.
        if (stopped_) {
            lost = c.heldID;
            close(c);
        } else if (await(c, EPOLLIN | EPOLLRDHUP)) {
            held_[c.heldID] = c.id;
        } else {
            // await() has already destroyed the connection, so the id comes from the outcome and
            // not from c.
            lost = permission->request.id;
        }
    } else {
        beginAnswer(c, LocalAPI::noSuchEndpoint());
    }
    // The answer (or the hold) is under way before the owner hears of the delivery.
    // A permission request waits for its answer: its delivery asks for the owner's thread at
    // once, and takes along what waited before it.
    if (outcome.delivery) {
        sink_->post(
            [delivery = std::move(*outcome.delivery)](HookListener& owner) {
                if (owner.onDelivery_) owner.onDelivery_(delivery);
            },
            permission != nullptr);
    }
    if (!lost.empty()) abandoned(std::move(lost));
}

void HookListenerLoop::abandoned(std::string id) {
    sink_->post(
        [id = std::move(id)](HookListener& owner) {
            if (owner.onAbandoned_) owner.onAbandoned_(id);
        },
        true);
}

// Notices when the caller of a held request goes away. Bytes it sends are thrown away, at most 64
// reads of 1,024 bytes a turn; epoll reports the rest again. End of stream counts as leaving, even
// if the caller only shut down its sending side.
void HookListenerLoop::watch(Connection& c) {
    char scratch[HookListener::heldReadLimit];
    for (int reads = 0; reads < 64; ++reads) {
        const auto got = ::recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // Copied because close() destroys the connection that owns the string.
        std::string id = c.heldID;
        held_.erase(id);
        close(c);
        abandoned(std::move(id));
        return;
    }
}

void HookListenerLoop::beginAnswer(Connection& c, const LocalAPI::Response& response) {
    // An answer the peer does not read is closed like a stalled request.
    if (!c.byActivity) c.byActivity = active_.insert(active_.end(), c.id);
    c.phase = Phase::answering;
    c.buffer = response.httpText();
    c.sent = 0;
    touch(c, Clock::now());
    flush(c);
}

void HookListenerLoop::flush(Connection& c) {
    while (c.sent < c.buffer.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE. A partial
        // send advances c.sent, and the next EPOLLOUT event continues from there.
        const auto n = ::send(c.fd, c.buffer.data() + c.sent, c.buffer.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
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
        // Limited to 16 reads, so a peer that keeps sending cannot hold up the loop.
        for (int reads = 0; reads < 16 && ::recv(c.fd, scratch_.data(), scratch_.size(), MSG_DONTWAIT) > 0; ++reads) {
        }
    }
    close(c);
}

// Every list entry and the counted bytes must go before the connection is erased, or timeout() and
// expire() would look up an id that no longer exists. An entry in held_ is left to the caller. The
// descriptor is copied because erasing destroys c.
void HookListenerLoop::close(Connection& c) {
    unlink(active_, c.byActivity);
    leaveReading(c);
    const int fd = c.fd;
    connections_.erase(c.id);
    ::close(fd);  // which also takes it out of the epoll set
}

}  // namespace pirok
