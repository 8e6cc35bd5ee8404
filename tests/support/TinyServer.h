#pragma once
// A one-thread TCP server on 127.0.0.1 with a port of the system's choosing, for tests that
// need a peer: it accepts connections one after another and hands each to a handler.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace pirok::testing {

class TinyServer {
public:
    // The handler gets the connected socket; the server closes it when the handler returns.
    using Handler = std::function<void(int fd)>;
    explicit TinyServer(Handler handler);
    ~TinyServer();
    TinyServer(const TinyServer&) = delete;
    TinyServer& operator=(const TinyServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Reads from the socket until the request head ("\r\n\r\n") and `bodyBytes` more arrived,
    // or the peer closed.
    static std::string readRequest(int fd, std::size_t bodyBytes = 0);
    static void writeAll(int fd, const std::string& bytes);

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    Handler handler_;
    std::thread thread_;
};

// A port that nothing listens on right now (bound, then released).
std::uint16_t freePort();

}  // namespace pirok::testing
