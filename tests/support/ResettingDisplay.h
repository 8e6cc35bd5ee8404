#pragma once
// An X display in front of a real X server that behaves as a server resetting when its last
// client leaves does at its worst: the first connection made after the last client has gone
// meets the reset and is lost (closed before the server's greeting). A real server's reset lasts
// a moment, so a client meets it only now and then; here it is held open until that connection
// comes, which makes the race certain. Every other connection is passed through to the server,
// descriptors sent with its messages (shared memory) included.
#include <atomic>
#include <string>
#include <thread>

namespace pirok::testing {

class ResettingDisplay {
public:
    enum class Losing {
        // The first connection after the last client left (a reset met once).
        afterLastClient,
        // Every connection after the first one (a server gone for good once checked).
        allButTheFirst,
    };

    // In front of the server at `display` (":N"), on a display number of its own.
    explicit ResettingDisplay(const std::string& display, Losing losing = Losing::afterLastClient);
    ~ResettingDisplay();
    ResettingDisplay(const ResettingDisplay&) = delete;
    ResettingDisplay& operator=(const ResettingDisplay&) = delete;

    // ":M"; empty when no display number could be taken.
    const std::string& display() const { return display_; }
    // The connections accepted so far, and those of them that were lost.
    int accepted() const { return accepted_; }
    int lost() const { return lost_; }

private:
    void serve();

    std::string server_;
    Losing losing_;
    std::string display_;
    std::string socketPath_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<int> accepted_{0};
    std::atomic<int> lost_{0};
    std::thread thread_;
};

}  // namespace pirok::testing
