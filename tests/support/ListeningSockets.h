#pragma once
// The TCP sockets a process listens on, as the kernel reports them in /proc: each one's local
// address and port, IPv4 and IPv6 alike, so that a test can see what a listener is bound to.
#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace pirok::testing {

struct ListeningSocket {
    std::string address;  // as inet_ntop writes it: "127.0.0.1", "0.0.0.0", "::"
    std::uint16_t port = 0;
    bool operator==(const ListeningSocket&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ListeningSocket& s) {
    return out << s.address << " port " << s.port;
}

// The listening TCP sockets among the process's open descriptors, in the process's own network
// namespace; empty when the process cannot be read.
std::vector<ListeningSocket> listeningSockets(pid_t pid);

}  // namespace pirok::testing
