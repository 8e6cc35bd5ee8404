/*
 * Makes temporary folders and reads, writes and compares the files in them. Each TempDir enters
 * its path in a record shared by the process: a folder made while a test runs is listed as live,
 * and the destructor moves it to the removed list. An environment registered with GoogleTest goes
 * through both lists after the last test and turns leftovers into failures. A mutex guards the
 * record, so folders may come and go on several threads.
 */
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace pirok::testing {

namespace {

// The folders whose TempDir has gone, and those whose TempDir made in a test still lives.
// (Never destroyed: TempDirs of the program's own main may go after the statics.)
struct Made {
    std::mutex mutex;
    std::vector<std::filesystem::path> removed;
    std::set<std::filesystem::path> liveFromTests;
};
Made& made() {
    static auto* m = new Made;
    return *m;
}

// After the last test: the folders of the TempDirs that went are gone from the disk, and no
// TempDir made in a test is still alive (one would be removed only at exit, if at all).
class TempDirsAreGone : public ::testing::Environment {
public:
    void TearDown() override {
        std::lock_guard lock(made().mutex);
        for (const auto& path : made().liveFromTests) {
            ADD_FAILURE() << "a temporary folder made in a test outlives the tests: " << path.string();
        }
        for (const auto& path : made().removed) {
            std::error_code ec;
            // The link itself is looked at, so a dangling one still counts as left behind, and so
            // does a path that cannot be inspected.
            if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
                ADD_FAILURE() << "a temporary folder was left on the disk: " << path.string();
            }
        }
    }
};
// Registered during static initialisation, before main can run the tests; GoogleTest owns the
// object and deletes it.
[[maybe_unused]] const auto* const tempDirsAreGone = ::testing::AddGlobalTestEnvironment(new TempDirsAreGone);

// Null between tests and in suite-wide set-up, so folders made there are not held to the live
// check.
bool inATest() { return ::testing::UnitTest::GetInstance()->current_test_info() != nullptr; }

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pirok-test-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, which is why the pattern is a mutable local.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (inATest()) {
        std::lock_guard lock(made().mutex);
        made().liveFromTests.insert(path_);
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken the owner's rights away from the folder, and remove_all could then not
    // list or empty it. Errors are dropped because a destructor must not throw; the check after
    // the last test reports what stayed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
    std::lock_guard lock(made().mutex);
    made().removed.push_back(path_);
    made().liveFromTests.erase(path_);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const {
    const auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    return target;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool setModificationDate(const std::filesystem::path& path, double secondsSince1970) {
    struct timespec times[2];
    // floor, not truncation, keeps the nanoseconds non-negative before 1970: -0.25 becomes second
    // -1 plus 750000000 ns.
    const double whole = std::floor(secondsSince1970);
    times[0].tv_sec = static_cast<time_t>(whole);
    times[0].tv_nsec = static_cast<long>(std::llround((secondsSince1970 - whole) * 1e9));
    // Rounding can reach a full second, which utimensat rejects: 0.9999999999 gives 1000000000 ns
    // and is carried to second 1, 0 ns.
    if (times[0].tv_nsec >= 1000000000L) {
        times[0].tv_sec += 1;
        times[0].tv_nsec -= 1000000000L;
    }
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::set<std::string> names(const std::filesystem::path& folder) {
    std::set<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        result.insert(entry.path().filename().string());
    return result;
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    // The mask drops the file type and keeps setuid, setgid and sticky beside the nine permission
    // bits.
    return st.st_mode & 07777;
}

FileIdentity identity(const std::filesystem::path& path) {
    struct stat st {};
    // Follows links, unlike modeOf. A failure is recorded without ending the test, and the
    // identity returned is all zeros.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mtim};
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

}  // namespace pirok::testing
