#pragma once
// The one HTTP/1.1 request a connection to the loopback endpoint carries, read from the bytes
// received so far. Reading keeps no state between calls: the listener reads the whole buffer
// again after every receive, and an incomplete or unusable buffer simply gives nothing yet.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pirok {

struct HTTPRequest {
    std::string method;                          // first token of the request line, as sent
    std::string target;                          // second token, as sent (path and query, not decoded)
    std::string body;                            // exactly Content-Length bytes after the head (raw bytes)
    std::optional<std::string> taskID;           // last X-Pirok-Task; none when empty
    std::optional<std::string> pid;              // last X-Pirok-Pid; none when empty; kept as text
    std::optional<std::string> origin;           // last Origin, also when empty
    std::optional<std::string> host;             // last Host, also when empty
    std::optional<std::string> permissionToken;  // last X-Pirok-Permission; none when empty

    // The request at the start of `bytes`, or none while it is incomplete or cannot be used.
    // Bytes after the request are ignored. The head is read as ISO Latin-1; texts are UTF-8.
    static std::optional<HTTPRequest> parse(std::string_view bytes);

    // Once the head has arrived and its request line is usable, the number of bytes the whole
    // request takes (head, blank line and body); none before that. parse() gives a request
    // exactly when the buffer holds at least this many bytes, so a reader may wait for them
    // instead of reading the same head again after every receive.
    static std::optional<std::size_t> expectedLength(std::string_view bytes);

    // A Content-Length value: optional sign, decimal digits, within the 64-bit range; anything
    // else, and any negative value, is 0.
    static std::uint64_t contentLength(std::string_view value);

    bool operator==(const HTTPRequest&) const = default;
};

}  // namespace pirok
