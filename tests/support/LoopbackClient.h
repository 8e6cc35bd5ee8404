#pragma once
// A plain blocking TCP client for 127.0.0.1, for tests that talk to the endpoint byte by byte.
#include <cstdint>
#include <string>
#include <string_view>

namespace pirok::testing {

class LoopbackClient {
public:
    // Connects at once; every read gives up after `timeoutMs` without bytes.
    explicit LoopbackClient(std::uint16_t port, int timeoutMs = 5000);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // False once the peer has closed or reset the connection.
    bool send(std::string_view bytes);
    // Stops sending (the peer sees the end of the request stream).
    void finishSending();

    enum class End { closed, reset, timedOut };
    struct Reply {
        std::string bytes;
        End end = End::closed;
    };
    // Everything until the peer closes, resets or stays silent for the timeout.
    Reply readToEnd();
    void close();

private:
    int fd_ = -1;
};

// Connects, sends the bytes, reads to the end.
LoopbackClient::Reply roundTrip(std::uint16_t port, std::string_view request);

}  // namespace pirok::testing
