/*
 * Points descriptor 2 at a file in a temporary folder until restore() puts the saved duplicate
 * back, so writes that bypass stdio are caught too.
 */
#include "support/StandardErrorCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace pirok::testing {

StandardErrorCapture::StandardErrorCapture() : file_(dir_ / "stderr") {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StandardErrorCapture::~StandardErrorCapture() { restore(); }

std::string StandardErrorCapture::text() {
    restore();
    return readFile(file_);
}

std::string StandardErrorCapture::sofar() const {
    std::fflush(stderr);
    return readFile(file_);
}

void StandardErrorCapture::restore() {
    // A second call finds -1 and does nothing: text() and then the destructor restore once.
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
}

// Matches may overlap: "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace pirok::testing
