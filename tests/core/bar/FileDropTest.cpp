/*
 * Builds a small tree on disk, passes paths into it to FileDrop::item one by one, and checks the
 * path, directory flag and ChatFolder kind that come back. A path that is itself a working link is
 * replaced by its target; the others keep their spelling apart from a trailing slash. A final call
 * to FileDrop::items passes several paths together.
 */
#include "core/bar/FileDrop.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace pirok;
namespace fs = std::filesystem;

// Dropped paths over a real tree: links to files and folders, dot-files, "..", missing paths, a FIFO.
TEST(FileDrop, ItemsOfARealTree) {
    pirok::testing::TempDir tmp;
    // The temporary directory may itself lie behind a link. Resolved targets would then start with
    // another prefix than the expected strings built from this root.
    const fs::path root = fs::canonical(tmp.path());
    tmp.write("project/src/main.c", "int main;");
    tmp.write("project/paper.PDF", "%PDF");
    tmp.write("project/.env", "A=1");
    fs::create_symlink(root / "project/src", root / "to-src");
    fs::create_symlink(root / "project/paper.PDF", root / "to-paper");
    // A relative target counts from the folder holding the link, not from the working directory of
    // the process.
    fs::create_symlink("project/src", root / "relative-to-src");
    fs::create_symlink(root / "gone", root / "dangling");
    fs::create_symlink(root / "to-src", root / "link-to-link");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

    struct Case {
        fs::path dropped;
        std::string path;
        bool isDirectory;
        ChatFolder::Kind kind;
    };
    const std::string r = root.string();
    // In "to-src/../paper.PDF" the system follows the link before "..", which leads to
    // project/paper.PDF. Shortening the text would give paper.PDF under the root, which does not
    // exist. "missing/file.png" is an image although there is no file to read.
    const Case cases[] = {
        {root / "project/src/main.c", r + "/project/src/main.c", false, ChatFolder::Kind::other},
        {root / "project/src/", r + "/project/src", true, ChatFolder::Kind::folder},
        {root / "to-src", r + "/project/src", true, ChatFolder::Kind::folder},  // the folder behind the link
        {root / "relative-to-src", r + "/project/src", true, ChatFolder::Kind::folder},
        {root / "link-to-link", r + "/project/src", true, ChatFolder::Kind::folder},
        {root / "to-paper", r + "/project/paper.PDF", false, ChatFolder::Kind::pdf},
        {root / "project/.env", r + "/project/.env", false, ChatFolder::Kind::other},
        {root / "project/src/../paper.PDF", r + "/project/src/../paper.PDF", false, ChatFolder::Kind::pdf},
        {root / "project/src/..", r + "/project/src/..", true, ChatFolder::Kind::folder},
        {root / "to-src/../paper.PDF", r + "/to-src/../paper.PDF", false, ChatFolder::Kind::pdf},
        {root / "missing/file.png", r + "/missing/file.png", false, ChatFolder::Kind::image},
        {root / "dangling", r + "/dangling", false, ChatFolder::Kind::other},
        {root / "pipe", r + "/pipe", false, ChatFolder::Kind::other},
    };
    for (const auto& c : cases) {
        const auto item = FileDrop::item(c.dropped.string());
        EXPECT_EQ(item.path, c.path) << c.dropped;
        EXPECT_EQ(item.isDirectory, c.isDirectory) << c.dropped;
        EXPECT_EQ(ChatFolder::kind(item), c.kind) << c.dropped;
    }

    // Order kept, nothing merged.
    const auto items = FileDrop::items(
        {(root / "to-src").string(), (root / "project/src").string(), (root / "pipe").string()});
    ASSERT_EQ(items.size(), 3u);
    // The link resolves to the folder dropped next to it, so the two items are equal, yet both
    // stay.
    EXPECT_EQ(items[0], items[1]);
    EXPECT_EQ(items[2].name(), "pipe");
}
