/*
 * Checks privateFiles against the real file system: prepareFolder on paths in different states,
 * and createFile for naming, mode, content and failure. prepareFolder answers nullopt when the
 * folder can be used and otherwise a message that begins with the folder's path; createFile
 * answers the new file's path or an error text. The tests work inside a fresh TempDir. Where one
 * changes process-wide state (the umask, the file size limit, a signal's handling), it puts it
 * back before checking the result, so a failed check there cannot carry it into later tests.
 */
#include "app/platform/PrivateFiles.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

using namespace pirok;
using pirok::testing::modeOf;
using pirok::testing::readFile;
using pirok::testing::TempDir;
namespace fs = std::filesystem;

TEST(PrivateFiles, AFolderIsMadeOursOrRefusedWithItsReason) {
    struct Case {
        std::string name;
        // Brings the folder's path into the state to test; dir is the temporary root, for cases
        // that need a second place such as a link's target.
        std::function<void(const fs::path& folder, const fs::path& dir)> make;
        std::optional<std::string> refusal;  // after the folder's path
    };
    const Case cases[] = {
        {"missing, with its parent", [](const fs::path&, const fs::path&) {}, std::nullopt},
        {"ours already",
         [](const fs::path& f, const fs::path&) {
             // The umask can take bits from what create_directories makes, so the mode is set by
             // chmod afterwards.
             fs::create_directories(f);
             ::chmod(f.c_str(), 0700);
         },
         std::nullopt},
        {"open to the group",
         [](const fs::path& f, const fs::path&) {
             fs::create_directories(f);
             ::chmod(f.c_str(), 0750);
         },
         " is open to other users (mode 0750)"},
        {"a link to a folder of ours",
         [](const fs::path& f, const fs::path& dir) {
             fs::create_directories(dir / "real");
             ::chmod((dir / "real").c_str(), 0700);
             fs::create_directories(f.parent_path());
             fs::create_directory_symlink(dir / "real", f);
         },
         " is a symbolic link, not a folder of ours"},
        {"a dangling link",
         [](const fs::path& f, const fs::path& dir) {
             fs::create_directories(f.parent_path());
             // The target is never made. The same refusal as for a live link shows that the link
             // itself is looked at, not what it leads to.
             fs::create_directory_symlink(dir / "nowhere", f);
         },
         " is a symbolic link, not a folder of ours"},
        {"a file",
         [](const fs::path& f, const fs::path&) {
             fs::create_directories(f.parent_path());
             std::ofstream(f) << "x";
         },
         " is not a folder"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (::geteuid() == 0) {  // only root can give a folder away
        all.push_back({"another user's",
                       [](const fs::path& f, const fs::path&) {
                           // The mode is the accepted 0700, so the owner is the only ground left
                           // for refusal.
                           fs::create_directories(f);
                           ::chmod(f.c_str(), 0700);
                           (void)::chown(f.c_str(), 65534, 65534);
                       },
                       " belongs to another user"});
    }
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Neither level exists yet, so the case that makes nothing also covers creating the
        // parent.
        const auto folder = dir / "run" / "pirok-chats";
        c.make(folder, dir.path());
        const auto refused = privateFiles::prepareFolder(folder);
        if (c.refusal) {
            EXPECT_EQ(refused, folder.string() + *c.refusal);
        } else {
            EXPECT_EQ(refused, std::nullopt);
            EXPECT_EQ(modeOf(folder), 0700);
        }
    }
}

TEST(PrivateFiles, AFolderMadeUnderAStrictMaskIsStill0700) {
    TempDir dir;
    // This mask turns a requested 0700 into 0500, so the expected mode is reached only if it is
    // set again after the folder is made.
    const mode_t mask = ::umask(0277);
    const auto refused = privateFiles::prepareFolder(dir / "strict");
    ::umask(mask);
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_EQ(modeOf(dir / "strict"), 0700);
}

TEST(PrivateFiles, FilesAreNewPrivateAndNamedUnguessably) {
    TempDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        fs::path seen;
        // With an empty mask nothing is stripped, so the 0600 below must come from createFile
        // itself.
        const mode_t mask = ::umask(0);
        // The callback gets the final path before the content exists, which lets a file mention
        // its own name.
        const auto made = privateFiles::createFile(dir.path(), "turn-", ".json", [&](const fs::path& path) {
            seen = path;
            return "{\"token\":\"" + path.filename().string() + "\"}";
        });
        ::umask(mask);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(*made, seen);
        EXPECT_EQ(made->parent_path(), dir.path());
        const auto name = made->filename().string();
        EXPECT_TRUE(name.starts_with("turn-") && name.ends_with(".json")) << name;
        // Ten fixed characters and twelve drawn ones: 22 in all.
        EXPECT_EQ(name.size(), std::string("turn-.json").size() + 12);
        EXPECT_EQ(modeOf(*made), 0600);
        EXPECT_EQ(readFile(*made), "{\"token\":\"" + name + "\"}");
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    // Each of the twelve characters is drawn: none is the same in every name.
    for (std::size_t i = 0; i < 12; ++i) {
        std::set<char> seen;
        for (const auto& name : names) seen.insert(name[std::string("turn-").size() + i]);
        EXPECT_GT(seen.size(), 1u) << "character " << i << " is always " << *seen.begin();
    }

    // The parent folder is not created on demand, and the error shows the name's pattern with X
    // for the drawn characters.
    const auto missing = privateFiles::createFile(dir / "gone", "turn-", ".json", [](const fs::path&) { return ""; });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              (dir / "gone" / "turn-XXXXXXXXXXXX.json").string() + " cannot be made (No such file or directory)");
}

// A file that cannot be written whole is not left behind: half a settings file with a token in
// it would outlive the turn that never started.
TEST(PrivateFiles, AFileThatCannotBeWrittenWholeIsRemoved) {
    TempDir dir;
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto quiet = ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    rlimit small = before;
    // Only the soft limit is lowered, since a process without privileges may raise that again up
    // to the hard one. The 4096 bytes of content then cannot fit into 16.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto made = privateFiles::createFile(dir.path(), "turn-", ".json",
                                               [](const fs::path&) { return std::string(4096, 't'); });
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, quiet);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().ends_with(" cannot be written (File too large)")) << made.error();
    EXPECT_TRUE(pirok::testing::names(dir.path()).empty());
}
