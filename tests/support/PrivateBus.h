#pragma once
// A dbus-daemon of the test's own, standing in for the system bus: it listens on a socket in a
// temporary folder, lets every connection own any name and send anything, and ends with the
// value.
#include "support/TempDir.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace pirok::testing {

class PrivateBus {
public:
    // Why no private bus can run here (no dbus-daemon); none when one can.
    static std::optional<std::string> unavailable();

    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty once the daemon listens; else why it does not.
    const std::string& problem() const { return problem_; }
    // The address to connect to, "unix:path=…".
    std::string address() const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string problem_;
};

}  // namespace pirok::testing
