#pragma once
// What the process writes to its standard error while the value lives (the log lines, among
// them), kept in a file of its own.
#include "support/TempDir.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace pirok::testing {

class StandardErrorCapture {
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Everything so far; the capture ends here.
    std::string text();
    // Everything so far, the capture going on.
    std::string sofar() const;

private:
    void restore();
    TempDir dir_;
    std::filesystem::path file_;
    int saved_ = -1;
};

// How often the part occurs in the text.
std::size_t occurrences(const std::string& text, const std::string& part);

}  // namespace pirok::testing
