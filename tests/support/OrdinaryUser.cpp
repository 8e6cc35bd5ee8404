/*
 * Gives the listed trees to nobody, then lowers only the effective ids, so that the destructor can
 * still take root back.
 */
#include "support/OrdinaryUser.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace pirok::testing {

OrdinaryUser::OrdinaryUser(const std::vector<std::filesystem::path>& owned) {
    if (::geteuid() == 0) become(owned);
}

void OrdinaryUser::become(const std::vector<std::filesystem::path>& owned) {
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    for (const auto& folder : owned) {
        ASSERT_EQ(::lchown(folder.c_str(), uid, gid), 0) << folder;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
        }
    }
    // The group has to go first: once the effective user is no longer root, the kernel refuses a
    // switch to a foreign group.
    ASSERT_EQ(::setegid(gid), 0);
    ASSERT_EQ(::seteuid(uid), 0);
    switched_ = true;
}

OrdinaryUser::~OrdinaryUser() {
    if (!switched_) return;
    EXPECT_EQ(::seteuid(0), 0);
    EXPECT_EQ(::setegid(0), 0);
}

}  // namespace pirok::testing
