#include "core/base/Files.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace pirok;
using pirok::testing::modeOf;
using pirok::testing::readFile;
using pirok::testing::TempDir;
namespace fs = std::filesystem;

TEST(Files, AnAtomicWriteReplacesTheFileWholeWithExactlyItsMode) {
    TempDir dir;
    const auto file = dir / "chats.json";
    ASSERT_TRUE(files::writeAtomically(file, "first", 0600));
    EXPECT_EQ(readFile(file), "first");
    EXPECT_EQ(modeOf(file), 0600);

    ::chmod(file.c_str(), 0644);
    const auto old = pirok::testing::identity(file);
    const mode_t mask = ::umask(0077);
    ASSERT_TRUE(files::writeAtomically(file, "second, longer", 0640));
    ::umask(mask);
    EXPECT_EQ(readFile(file), "second, longer");
    EXPECT_EQ(modeOf(file), 0640);  // the mode asked for, whatever the mask
    EXPECT_FALSE(pirok::testing::sameFile(old, pirok::testing::identity(file))) << "a new file, renamed into place";
    EXPECT_EQ(pirok::testing::names(dir.path()), (std::set<std::string>{"chats.json"}));

    // A link at the name is replaced, not written through.
    std::ofstream(dir / "target") << "kept";
    fs::remove(file);
    fs::create_symlink(dir / "target", file);
    ASSERT_TRUE(files::writeAtomically(file, "third", 0600));
    EXPECT_EQ(readFile(dir / "target"), "kept");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(readFile(file), "third");
}

TEST(Files, AFailedAtomicWriteLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    // A folder in the file's place cannot be replaced by a file.
    fs::create_directories(dir / "taken" / "inside");
    const auto written = files::writeAtomically(dir / "taken", "x", 0600);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
    EXPECT_EQ(pirok::testing::names(dir.path()), (std::set<std::string>{"taken"}));

    const auto missing = files::writeAtomically(dir / "no" / "such" / "folder.json", "x", 0600);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// A read gives the whole file, whatever its length: empty, longer than one read of the system,
// or one of /proc that tells no size; a larger one than asked for, a folder or nothing is refused.
TEST(Files, AReadGivesTheWholeFile) {
    TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += std::to_string(i * 7919) + (i % 13 == 0 ? "\n" : " ");
    for (const std::string& bytes : {std::string(), std::string("x"), text}) {
        std::ofstream(dir / "file", std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(files::read(dir / "file"), bytes) << bytes.size();
    }
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string told{std::istreambuf_iterator<char>(cmdline), {}};
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(files::read("/proc/self/cmdline"), told);

    EXPECT_EQ(files::read(dir / "file", text.size()), text);
    EXPECT_EQ(files::read(dir / "file", text.size() - 1).error(), std::errc::file_too_large);
    EXPECT_EQ(files::read(dir.path()).error(), std::errc::is_a_directory);
    EXPECT_EQ(files::read(dir / "none").error(), std::errc::no_such_file_or_directory);
}

// A read with its stamp: the bytes as `read` gives them (a file longer than one read's buffer
// whole), and the stamp of what it opened, the same as `stamp` takes by the path; what cannot be
// read keeps its stamp when it could be opened, and has none when it could not.
TEST(Files, AStampedReadTellsTheStampOfWhatItOpened) {
    TempDir dir;
    dir.write("small", "{\"pid\":1}");
    dir.write("empty", "");
    dir.write("long", std::string(200'000, 'l'));
    dir.write("large", std::string(101, 'x'));
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // must not hold the call
    struct Case {
        const char* name;
        std::optional<std::string> bytes;
        std::errc error;
    };
    for (const Case& c :
         {Case{"small", "{\"pid\":1}", {}}, Case{"empty", "", {}}, Case{"long", std::string(200'000, 'l'), {}},
          Case{"large", std::nullopt, std::errc::file_too_large},
          Case{"folder", std::nullopt, std::errc::is_a_directory},
          Case{"pipe", std::nullopt, std::errc::invalid_argument},
          Case{"missing", std::nullopt, std::errc::no_such_file_or_directory}}) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        const std::uint64_t limit = c.bytes ? 200'000 : 100;
        const auto read = files::readStamped(path, limit);
        EXPECT_EQ(read.stamp, files::stamp(path));
        EXPECT_EQ(read.stamp.has_value(), std::string_view(c.name) != "missing");
        ASSERT_EQ(read.bytes.has_value(), c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(*read.bytes, *c.bytes);
        } else {
            EXPECT_EQ(read.bytes.error(), std::make_error_code(c.error));
        }
        EXPECT_EQ(files::read(path, limit), read.bytes);
    }
}
