/*
 * Trims a byte stream to its newest bytes as chunks arrive, and hands out copies, so that no
 * reader holds the lock while it works on the text.
 */
#include "app/platform/StderrTail.h"

#include "core/text/Text.h"

namespace pirok {

void StderrTail::append(std::string_view bytes) {
    std::lock_guard guard(lock_);
    if (bytes.size() >= capacity) {
        data_.assign(bytes.substr(bytes.size() - capacity));
        return;
    }
    const std::size_t total = data_.size() + bytes.size();
    // With 2000 bytes kept and 100 arriving, the oldest 52 go first.
    if (total > capacity) data_.erase(0, total - capacity);
    data_.append(bytes);
}

std::string StderrTail::text() const { return text::replacingInvalidUTF8(bytes()); }

std::string StderrTail::bytes() const {
    std::lock_guard guard(lock_);
    return data_;
}

bool StderrTail::markFinished() {
    std::lock_guard guard(lock_);
    const bool first = !finished_;
    finished_ = true;
    return first;
}

bool StderrTail::finished() const {
    std::lock_guard guard(lock_);
    return finished_;
}

}  // namespace pirok
