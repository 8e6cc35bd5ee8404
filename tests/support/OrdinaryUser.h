#pragma once
// While the value lives, a test run by the superuser runs as an ordinary user (nobody) who owns
// the given folders, so that the checks of what a user may not do (a read-only folder, a file
// that cannot be removed) hold under root too. Without root nothing changes. The whole process,
// every thread of it, changes user; the test's own files outside the folders stay root's.
#include <filesystem>
#include <vector>

namespace pirok::testing {

class OrdinaryUser {
public:
    explicit OrdinaryUser(const std::vector<std::filesystem::path>& owned);
    ~OrdinaryUser();
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

private:
    void become(const std::vector<std::filesystem::path>& owned);
    bool switched_ = false;
};

}  // namespace pirok::testing
