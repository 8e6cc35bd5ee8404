#include "app/HookListener.h"

#include "core/endpoint/HTTPRequest.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <expected>
#include <list>
#include <system_error>
#include <unordered_map>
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

// The system's message for an error code followed by the code: "Address already in use (98)".
std::string describe(int code) { return std::generic_category().message(code) + " (" + std::to_string(code) + ")"; }

struct Bound {
    int descriptor = -1;
    std::uint16_t port = 0;
};

// A listening TCP socket on 127.0.0.1. Local address reuse is allowed so that connections of
// an earlier instance lingering in TIME_WAIT do not block the port; port sharing
// (SO_REUSEPORT) is never asked for, so a second instance on a live port fails.
std::expected<Bound, std::string> bindLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(describe(errno));
    auto fail = [fd]() {
        const int code = errno;
        ::close(fd);
        return std::unexpected(describe(code));
    };
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) return fail();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) return fail();
    if (::listen(fd, SOMAXCONN) < 0) return fail();
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) return fail();
    return Bound{fd, ntohs(address.sin_port)};
}

}  // namespace

// Accepts on the bound socket and hands each new descriptor to the worker as it stands.
class HookAcceptor final : public QTcpServer {
public:
    HookAcceptor(std::function<void(int)> adopt, QObject* parent) : QTcpServer(parent), adopt_(std::move(adopt)) {}

protected:
    void incomingConnection(qintptr descriptor) override { adopt_(static_cast<int>(descriptor)); }

private:
    std::function<void(int)> adopt_;
};

// Everything that touches sockets; lives on the listener's thread, which is its serial queue:
// the connections, their buffers and the held map are only ever touched there. The accepted
// connections are plain descriptors in one epoll set that the thread's event loop watches
// through a single notifier, so a connection costs the loop nothing while it is quiet and
// hundreds of held permission requests do not slow down the hook posts.
class HookListenerWorker final : public QObject {
public:
    explicit HookListenerWorker(HookListener* owner)
        : owner_(owner),
          origin_(owner->origin_),
          holds_(static_cast<bool>(owner->onAbandoned_)),
          stallTimeout_(owner->stallTimeout_) {}

    ~HookListenerWorker() override {
        for (const auto& entry : connections_) ::close(entry.first);
        if (epoll_ >= 0) ::close(epoll_);
    }

    bool listen(int descriptor, QString* failure) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) {
            *failure = QString::fromStdString(describe(errno));
            return false;
        }
        events_ = new QSocketNotifier(epoll_, QSocketNotifier::Read, this);
        connect(events_, &QSocketNotifier::activated, this, &HookListenerWorker::serve);
        server_ = new HookAcceptor([this](int fd) { adopt(fd); }, this);
        // Out of descriptors, the server pauses accepting for good; it tries again shortly, so
        // that a flood of connections cannot leave the endpoint deaf while it reads listening.
        connect(server_, &QTcpServer::acceptError, this, [this] {
            QTimer::singleShot(200, this, [this] {
                if (server_) server_->resumeAccepting();
            });
        });
        if (!server_->setSocketDescriptor(descriptor)) {
            *failure = server_->errorString();
            delete server_;
            server_ = nullptr;
            return false;
        }
        stallTimer_ = new QTimer(this);
        stallTimer_->setSingleShot(true);
        stallTimer_->setTimerType(Qt::PreciseTimer);
        connect(stallTimer_, &QTimer::timeout, this, &HookListenerWorker::closeStalled);
        return true;
    }

    void answer(const std::string& id, const LocalAPI::Response& response) {
        auto it = held_.find(id);
        if (it == held_.end()) return;
        Connection& c = connections_.at(it->second);
        held_.erase(it);
        beginAnswer(c, response);
        armStallTimer();  // an answer the peer does not read is closed like a stalled request
    }

    // Closes everything and hands the object back to `home`; returns the ids that were held.
    std::vector<std::string> shutdown(QThread* home) {
        std::vector<std::string> ids;
        ids.reserve(held_.size());
        for (const auto& entry : held_) ids.push_back(entry.first);
        held_.clear();
        delete stallTimer_;
        stallTimer_ = nullptr;
        delete events_;
        events_ = nullptr;
        if (server_) {
            server_->close();
            delete server_;
            server_ = nullptr;
        }
        for (const auto& entry : connections_) ::close(entry.first);
        connections_.clear();
        stalling_.clear();
        moveToThread(home);
        return ids;
    }

private:
    using Clock = std::chrono::steady_clock;

    enum class Phase { reading, held, answering };

    struct Connection {
        int fd = -1;
        Phase phase = Phase::reading;
        std::string buffer;                   // the request so far, then the answer
        std::size_t scanned = 0;              // bytes searched for the end of the head
        std::optional<std::size_t> expected;  // the whole request's length, once the head is in
        bool unusable = false;                // the head is in but can never make a request
        std::size_t sent = 0;                 // bytes of the answer written
        std::string heldID;
        bool watched = false;  // in the epoll set
        bool drained = false;  // the last receive emptied the socket
        Clock::time_point lastActivity;
        std::list<int>::iterator queued;  // place in stalling_ while reading or answering
    };

    // Every receive and send is non-blocking (MSG_DONTWAIT), so the descriptor's own mode
    // does not matter. A connection joins the epoll set only once it has to wait: most
    // requests have fully arrived by the time they are accepted and are answered at once.
    void adopt(int fd) {
        Connection& c = connections_[fd];
        c.fd = fd;
        c.lastActivity = Clock::now();
        c.queued = stalling_.insert(stalling_.end(), fd);
        read(c);
        armStallTimer();
    }

    // Waits for `events` on the connection; closes it when it cannot be watched.
    bool await(Connection& c, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = c.fd;
        if (::epoll_ctl(epoll_, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &event) == 0) {
            c.watched = true;
            return true;
        }
        close(c);
        return false;
    }

    void serve() {
        epoll_event events[64];
        for (;;) {
            const int n = ::epoll_wait(epoll_, events, 64, 0);
            if (n < 0 && errno == EINTR) continue;
            for (int i = 0; i < n; ++i) {
                // A connection closed earlier in this batch has no entry any more; no descriptor
                // is accepted, and so none reused, while the batch runs.
                auto it = connections_.find(events[i].data.fd);
                if (it == connections_.end()) continue;
                Connection& c = it->second;
                switch (c.phase) {
                    case Phase::reading: read(c); break;
                    case Phase::held: watch(c); break;
                    case Phase::answering: flush(c); break;
                }
            }
            if (n < 64) break;
        }
        armStallTimer();
    }

    void touch(Connection& c) {
        c.lastActivity = Clock::now();
        stalling_.splice(stalling_.end(), stalling_, c.queued);
    }

    void read(Connection& c) {
        for (;;) {
            const auto got = ::recv(c.fd, scratch_.data(), scratch_.size(), MSG_DONTWAIT);
            if (got > 0) {
                c.buffer.append(scratch_.data(), static_cast<std::size_t>(got));
                c.drained = static_cast<std::size_t>(got) < scratch_.size();
                touch(c);
                if (auto request = complete(c)) {
                    respond(c, *request);
                    return;
                }
                if (c.buffer.size() > HookListener::bufferLimit) return close(c);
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

    void respond(Connection& c, const HTTPRequest& request) {
        LocalAPI::Outcome outcome = LocalAPI::handle(request, origin_);
        const auto* permission =
            outcome.delivery ? std::get_if<LocalAPI::Delivery::Permission>(&outcome.delivery->value) : nullptr;
        std::string lost;
        if (outcome.response) {
            beginAnswer(c, *outcome.response);
        } else if (permission && holds_) {
            stalling_.erase(c.queued);
            c.phase = Phase::held;
            c.heldID = permission->request.id;
            std::string().swap(c.buffer);
            c.drained = false;
            held_[c.heldID] = c.fd;
            // A connection that cannot be watched is abandoned at once (reported after its delivery).
            if (!c.watched && !await(c, EPOLLIN | EPOLLRDHUP)) {
                lost = permission->request.id;
                held_.erase(lost);
            }
        } else {
            beginAnswer(c, LocalAPI::noSuchEndpoint());
        }
        // The answer (or the hold) is under way before the owner hears of the delivery.
        if (outcome.delivery) {
            owner_->post([owner = owner_, delivery = std::move(*outcome.delivery)] {
                if (owner->onDelivery_) owner->onDelivery_(delivery);
            });
        }
        if (!lost.empty()) {
            owner_->post([owner = owner_, id = std::move(lost)] {
                if (owner->onAbandoned_) owner->onAbandoned_(id);
            });
        }
    }

    // What a held caller sends is discarded; the end of its connection means it went away.
    void watch(Connection& c) {
        char scratch[HookListener::heldReadLimit];
        for (int reads = 0; reads < 64; ++reads) {
            const auto got = ::recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (got > 0) continue;
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            const std::string id = c.heldID;
            held_.erase(id);
            close(c);
            owner_->post([owner = owner_, id] {
                if (owner->onAbandoned_) owner->onAbandoned_(id);
            });
            return;
        }
    }

    void beginAnswer(Connection& c, const LocalAPI::Response& response) {
        if (c.phase == Phase::held) c.queued = stalling_.insert(stalling_.end(), c.fd);
        c.phase = Phase::answering;
        c.buffer = response.httpText();
        c.sent = 0;
        touch(c);
        flush(c);
    }

    // Writes what is left of the answer, then closes; waits for the socket when it is full.
    void flush(Connection& c) {
        while (c.sent < c.buffer.size()) {
            const auto n =
                ::send(c.fd, c.buffer.data() + c.sent, c.buffer.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.sent += static_cast<std::size_t>(n);
                touch(c);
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
        const int fd = c.fd;
        if (c.phase != Phase::held) stalling_.erase(c.queued);
        connections_.erase(fd);
        ::close(fd);  // which also takes it out of the epoll set
    }

    void armStallTimer() {
        if (!stallTimer_ || stallTimer_->isActive() || stalling_.empty()) return;
        const auto deadline = connections_.at(stalling_.front()).lastActivity + stallTimeout_;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        stallTimer_->start(std::max(wait, std::chrono::milliseconds(0)));
    }

    // Connections still reading (or whose answer cannot be written) a whole stall timeout
    // after they last moved are closed without an answer.
    void closeStalled() {
        const auto now = Clock::now();
        while (!stalling_.empty()) {
            Connection& c = connections_.at(stalling_.front());
            if (c.lastActivity + stallTimeout_ > now) break;
            close(c);
        }
        armStallTimer();
    }

    HookListener* const owner_;
    const LocalAPI::Origin origin_;
    const bool holds_;
    const std::chrono::milliseconds stallTimeout_;

    int epoll_ = -1;
    QSocketNotifier* events_ = nullptr;
    HookAcceptor* server_ = nullptr;
    QTimer* stallTimer_ = nullptr;
    std::unordered_map<int, Connection> connections_;  // by descriptor
    std::list<int> stalling_;  // connections reading or answering, least recently active first
    std::unordered_map<std::string, int> held_;
    std::array<char, HookListener::readLimit> scratch_{};
};

HookListener::HookListener(std::uint16_t port, LocalAPI::Origin origin, StatusAction onStatus,
                           AbandonAction onAbandoned, DeliveryAction onDelivery, std::chrono::milliseconds stallTimeout,
                           QObject* parent)
    : PermissionDesk(parent),
      requestedPort_(port),
      origin_(origin),
      onStatus_(std::move(onStatus)),
      onAbandoned_(std::move(onAbandoned)),
      onDelivery_(std::move(onDelivery)),
      stallTimeout_(stallTimeout) {}

HookListener::~HookListener() { stop(); }

HookListener::PortChoice HookListener::resolvePort(const Environment& environment) {
    auto it = environment.find("PIROK_PORT");
    if (it == environment.end() || it->second.empty()) return {LocalAPI::defaultPort, std::nullopt};
    const std::string& text = it->second;
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t value = 0;
    bool readable = !digits.empty();
    for (const char c : digits) {
        if (c < '0' || c > '9' || value > 65535) {
            readable = false;
            break;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (!readable || value < 1 || value > 65535) return {LocalAPI::defaultPort, text};
    return {static_cast<std::uint16_t>(value), std::nullopt};
}

void HookListener::start() {
    if (started_) return;
    started_ = true;
    // A peer that leaves mid-answer must never take the process with it.
    std::signal(SIGPIPE, SIG_IGN);

    auto bound = bindLoopback(requestedPort_);
    if (!bound) {
        setStatus(Status::unavailable(requestedPort_, bound.error()));
        return;
    }
    thread_ = new QThread;
    thread_->setObjectName(QString::fromUtf8(queueLabel.data(), static_cast<qsizetype>(queueLabel.size())));
    auto* worker = new HookListenerWorker(this);
    worker->moveToThread(thread_);
    thread_->start();
    bool listening = false;
    QString failure;
    QMetaObject::invokeMethod(
        worker, [&] { listening = worker->listen(bound->descriptor, &failure); }, Qt::BlockingQueuedConnection);
    if (!listening) {
        ::close(bound->descriptor);
        QMetaObject::invokeMethod(worker, [&] { worker->shutdown(thread()); }, Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        delete worker;
        delete thread_;
        thread_ = nullptr;
        setStatus(Status::unavailable(requestedPort_, failure.toStdString()));
        return;
    }
    {
        std::lock_guard guard(lock_);
        worker_ = worker;
    }
    setStatus(Status::listening(bound->port));
}

void HookListener::stop() {
    HookListenerWorker* worker = nullptr;
    {
        std::lock_guard guard(lock_);
        std::swap(worker, worker_);
    }
    std::vector<std::string> abandoned;
    if (worker) {
        QThread* home = thread();
        QMetaObject::invokeMethod(
            worker, [&] { abandoned = worker->shutdown(home); }, Qt::BlockingQueuedConnection);
    }
    if (thread_) {
        thread_->quit();
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    delete worker;
    setStatus(Status::stopped());
    if (!abandoned.empty() && onAbandoned_) {
        post([this, ids = std::move(abandoned)] {
            for (const auto& id : ids) onAbandoned_(id);
        });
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
    if (!worker_) return;
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, id, response] { worker->answer(id, response); }, Qt::QueuedConnection);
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
    if (changed && onStatus_) post([this, status] { onStatus_(status); });
}

void HookListener::post(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

}  // namespace pirok
