#pragma once
// A tiny HTTP/1.1 listener on 127.0.0.1 and a free port for tests: every request it receives
// is answered with 200 and an empty JSON object, and queued for the test to inspect.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pirok::testing {

class HttpCapture {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    HttpCapture();
    ~HttpCapture();
    HttpCapture(const HttpCapture&) = delete;
    HttpCapture& operator=(const HttpCapture&) = delete;

    std::uint16_t port() const { return port_; }
    // The next request, waiting at most `limit` for it.
    std::optional<Request> next(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    void serve();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Request> requests_;
    std::thread thread_;
};

}  // namespace pirok::testing
