#pragma once
// A loopback port held the way any program's outgoing connection may hold it: as the local port
// of an established connection, with nothing listening on it. A listener cannot bind the port
// until the connection is released.
#include "support/TinyServer.h"

#include <cstdint>

namespace pirok::testing {

class HeldPort {
public:
    // Connects from 127.0.0.1 on a port of the system's choosing to a server of its own.
    HeldPort();
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    std::uint16_t port() const { return port_; }
    // Ends the connection with a reset, so that no TIME_WAIT keeps the port afterwards.
    void release();

private:
    TinyServer peer_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace pirok::testing
