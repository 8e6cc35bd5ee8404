#pragma once
// What the process writes to its standard error (the "Pirok: …" log lines among it) while the
// value lives.
#include "support/TempDir.h"

#include <filesystem>
#include <string>

namespace pirok::testing {

class StandardErrorCapture {
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Ends the capture and gives what was written.
    std::string text();

private:
    void restore();
    TempDir dir_;
    std::filesystem::path file_;
    int saved_ = -1;
};

// How often `part` occurs in `text`, overlaps counted.
std::size_t occurrences(const std::string& text, const std::string& part);

}  // namespace pirok::testing
