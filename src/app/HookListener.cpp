#include "app/HookListener.h"

#include "core/HTTPRequest.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// Everything that touches sockets; lives on the listener's thread, which is its serial queue:
// the connections, their buffers and the held map are only ever touched there.
class HookListenerWorker final : public QObject {
public:
    explicit HookListenerWorker(HookListener* owner)
        : owner_(owner),
          origin_(owner->origin_),
          holds_(static_cast<bool>(owner->onAbandoned_)),
          stallTimeout_(owner->stallTimeout_) {}

    bool listen(int descriptor, QString* failure) {
        server_ = new QTcpServer(this);
        server_->setMaxPendingConnections(4096);
        connect(server_, &QTcpServer::newConnection, this, &HookListenerWorker::accept);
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
        QTcpSocket* socket = it->second;
        held_.erase(it);
        send(socket, response);
    }

    // Closes everything and hands the object back to `home`; returns the ids that were held.
    std::vector<std::string> shutdown(QThread* home) {
        if (stallTimer_) stallTimer_->stop();
        std::vector<std::string> ids;
        ids.reserve(held_.size());
        for (const auto& entry : held_) ids.push_back(entry.first);
        held_.clear();
        connections_.clear();
        reading_.clear();
        if (server_) {
            server_->close();
            for (QTcpSocket* socket : server_->findChildren<QTcpSocket*>()) {
                socket->disconnect(this);
                socket->abort();
            }
            delete server_;  // its sockets with it
            server_ = nullptr;
        }
        delete stallTimer_;
        stallTimer_ = nullptr;
        moveToThread(home);
        return ids;
    }

private:
    using Clock = std::chrono::steady_clock;

    enum class Phase { reading, held };

    struct Connection {
        Phase phase = Phase::reading;
        std::string buffer;
        std::size_t scanned = 0;               // bytes searched for the end of the head
        std::optional<std::size_t> expected;   // the whole request's length, once the head is in
        bool unusable = false;                 // the head is in but can never make a request
        std::string heldID;
        Clock::time_point lastByte;
        std::list<QTcpSocket*>::iterator queued;  // place in reading_ while reading
    };

    void accept() {
        const auto now = Clock::now();
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            socket->setReadBufferSize(static_cast<qint64>(HookListener::readLimit));
            Connection& c = connections_[socket];
            c.lastByte = now;
            c.queued = reading_.insert(reading_.end(), socket);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readable(socket); });
            connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { gone(socket); });
            connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { gone(socket); });
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            if (socket->bytesAvailable() > 0) readable(socket);
        }
        armStallTimer();
    }

    void readable(QTcpSocket* socket) {
        auto it = connections_.find(socket);
        if (it == connections_.end() || it->second.phase == Phase::held) {
            // Answered or held: what arrives now is discarded.
            socket->readAll();
            return;
        }
        Connection& c = it->second;
        while (socket->bytesAvailable() > 0) {
            const auto wanted = std::min<qint64>(socket->bytesAvailable(), HookListener::readLimit);
            const std::size_t old = c.buffer.size();
            c.buffer.resize(old + static_cast<std::size_t>(wanted));
            const qint64 got = socket->read(c.buffer.data() + old, wanted);
            c.buffer.resize(old + static_cast<std::size_t>(std::max<qint64>(got, 0)));
            if (got <= 0) break;
            c.lastByte = Clock::now();
            reading_.splice(reading_.end(), reading_, c.queued);
            if (auto request = complete(c)) {
                respond(socket, c, *request);
                return;
            }
            if (c.buffer.size() > HookListener::bufferLimit) {
                drop(socket);
                return;
            }
        }
        armStallTimer();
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

    void respond(QTcpSocket* socket, Connection& c, const HTTPRequest& request) {
        LocalAPI::Outcome outcome = LocalAPI::handle(request, origin_);
        const auto* permission =
            outcome.delivery ? std::get_if<LocalAPI::Delivery::Permission>(&outcome.delivery->value) : nullptr;
        if (outcome.response) {
            send(socket, *outcome.response);
        } else if (permission && holds_) {
            reading_.erase(c.queued);
            c.phase = Phase::held;
            c.heldID = permission->request.id;
            std::string().swap(c.buffer);
            held_[c.heldID] = socket;
            socket->setReadBufferSize(static_cast<qint64>(HookListener::heldReadLimit));
        } else {
            send(socket, LocalAPI::noSuchEndpoint());
        }
        // The answer (or the hold) is under way before the owner hears of the delivery.
        if (outcome.delivery) {
            owner_->post([owner = owner_, delivery = std::move(*outcome.delivery)] { owner->onDelivery_(delivery); });
        }
    }

    void send(QTcpSocket* socket, const LocalAPI::Response& response) {
        forget(socket);
        const std::string text = response.httpText();
        socket->write(text.data(), static_cast<qint64>(text.size()));
        socket->disconnectFromHost();  // once written; then it is deleted
    }

    // Closed without an answer.
    void drop(QTcpSocket* socket) {
        forget(socket);
        socket->abort();
        socket->deleteLater();
    }

    void forget(QTcpSocket* socket) {
        auto it = connections_.find(socket);
        if (it == connections_.end()) return;
        if (it->second.phase == Phase::reading) reading_.erase(it->second.queued);
        connections_.erase(it);
    }

    // The peer finished or the connection failed.
    void gone(QTcpSocket* socket) {
        auto it = connections_.find(socket);
        if (it == connections_.end()) return;
        if (it->second.phase == Phase::reading && socket->bytesAvailable() > 0) {
            readable(socket);
            it = connections_.find(socket);
            if (it == connections_.end()) return;
        }
        if (it->second.phase == Phase::held) {
            const std::string id = it->second.heldID;
            held_.erase(id);
            forget(socket);
            socket->abort();
            socket->deleteLater();
            owner_->post([owner = owner_, id] {
                if (owner->onAbandoned_) owner->onAbandoned_(id);
            });
            return;
        }
        drop(socket);
    }

    void armStallTimer() {
        if (!stallTimer_ || stallTimer_->isActive() || reading_.empty()) return;
        const auto deadline = connections_.at(reading_.front()).lastByte + stallTimeout_;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        stallTimer_->start(std::max(wait, std::chrono::milliseconds(0)));
    }

    // Requests still incomplete a whole stall timeout after their last byte are closed.
    void closeStalled() {
        const auto now = Clock::now();
        while (!reading_.empty()) {
            QTcpSocket* socket = reading_.front();
            if (connections_.at(socket).lastByte + stallTimeout_ > now) break;
            drop(socket);
        }
        armStallTimer();
    }

    HookListener* const owner_;
    const LocalAPI::Origin origin_;
    const bool holds_;
    const std::chrono::milliseconds stallTimeout_;

    QTcpServer* server_ = nullptr;
    QTimer* stallTimer_ = nullptr;
    std::unordered_map<QTcpSocket*, Connection> connections_;
    std::list<QTcpSocket*> reading_;  // connections still reading, least recently active first
    std::unordered_map<std::string, QTcpSocket*> held_;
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

HookListener::PortChoice HookListener::resolvePort(const std::map<std::string, std::string>& environment) {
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
