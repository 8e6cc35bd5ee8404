#pragma once
// The last bytes a child process wrote to its standard error, kept so that its end can be
// reported with its last words, and the end-of-stream flag of the reader that fills it. Both
// sit behind one mutex: the reader appends on one thread, the end report reads on another.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace pirok {

class StderrTail {
public:
    static constexpr std::size_t capacity = 2048;

    StderrTail() = default;
    StderrTail(const StderrTail&) = delete;
    StderrTail& operator=(const StderrTail&) = delete;

    // Appends the chunk and keeps only the last `capacity` bytes.
    void append(std::string_view bytes);
    // The kept bytes as UTF-8 text; the cut is by bytes, so a character cut at the front (or any
    // invalid byte) reads as U+FFFD.
    std::string text() const;
    // The kept bytes as they are.
    std::string bytes() const;

    // Sets the end-of-stream flag. True only for the call that found it unset, so exactly one
    // caller performs the one-time end action.
    bool markFinished();
    bool finished() const;

private:
    mutable std::mutex lock_;
    std::string data_;
    bool finished_ = false;
};

}  // namespace pirok
