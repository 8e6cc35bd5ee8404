/*
 * Checks how attached files and folders are described and placed relative to a chat's working
 * folder. An item is a path brought to one normal form plus a flag for directories; its kind, its
 * label, the proposed folder and the shortened attachment path all follow from those. No test
 * creates anything on disk, so the paths need not exist. Most tests are tables, with the input
 * printed on failure.
 */
#include "core/chat/ChatFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

using namespace pirok;
using Item = ChatFolder::Item;
using Kind = ChatFolder::Kind;

namespace {

// The flag comes from the caller, not from the path: "/a//b/" with its trailing slash can still be
// a file.
Item file(const std::string& path) { return Item(path, false); }
Item dir(const std::string& path) { return Item(path, true); }

const std::string home = "/home/me";

}  // namespace

TEST(ChatFolder, ItemsHoldTheNormalForm) {
    struct Case {
        const char* given;
        const char* stored;
        const char* name;
    };
    // Repeated slashes, "." parts and a trailing slash go, but ".." stays: after a symbolic link,
    // dropping it as text could name a different file.
    const Case cases[] = {
        {"/home/me/a.pdf", "/home/me/a.pdf", "a.pdf"},
        {"/home//me/./docs/", "/home/me/docs", "docs"},
        {"home/me/x", "/home/me/x", "x"},                 // relative: from the root
        {"/home/me/../you/x", "/home/me/../you/x", "x"},  // ".." is not resolved
        {"", "/", "/"},
        {"/", "/", "/"},
        {"//./", "/", "/"},
        {"/a/..", "/a/..", ".."},
    };
    for (const auto& c : cases) {
        const Item item = file(c.given);
        EXPECT_EQ(item.path, c.stored) << c.given;
        EXPECT_EQ(item.name(), c.name) << c.given;
    }
    // Equal and hashed by path and flag.
    EXPECT_EQ(file("/a//b/"), file("/a/b"));
    EXPECT_NE(file("/a/b"), dir("/a/b"));
    // The first two are equal once normalized, so three insertions leave two items.
    std::unordered_set<Item, ChatFolder::ItemHash> set{file("/a/b"), file("/a//b"), dir("/a/b")};
    EXPECT_EQ(set.size(), 2u);
    const ChatFolder::ItemHash hash;
    EXPECT_EQ(hash(file("/a//b")), hash(file("/a/b")));
    EXPECT_NE(hash(file("/a/b")), hash(dir("/a/b")));  // the flag counts too
}

TEST(ChatFolder, KindsAndLabels) {
    struct Case {
        Item item;
        Kind kind;
        std::optional<std::string> label;
    };
    // The label is the last extension in upper case, letters outside ASCII included, so
    // "notes.tar.gz" gives "GZ". The kind ignores case as well. Folders have no label.
    const Case cases[] = {
        {file("/d/report.pdf"), Kind::pdf, "PDF"},
        {file("/d/REPORT.PDF"), Kind::pdf, "PDF"},
        {file("/d/photo.JpEg"), Kind::image, "JPEG"},
        {file("/d/shot.heic"), Kind::image, "HEIC"},
        {file("/d/scan.tiff"), Kind::image, "TIFF"},
        {file("/d/notes.tar.gz"), Kind::other, "GZ"},
        {file("/d/Makefile"), Kind::other, std::nullopt},
        {file("/d/.bashrc"), Kind::other, std::nullopt},  // its only dot comes first
        {file("/d/.config.png"), Kind::image, "PNG"},
        {file("/d/trailing."), Kind::other, std::nullopt},  // an empty extension
        {file("/d/r\u00e9sum\u00e9.\u00fcml"), Kind::other, "\u00dcML"},
        {dir("/d/book.pdf"), Kind::folder, std::nullopt},  // a folder, whatever its name
        {dir("/"), Kind::folder, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatFolder::kind(c.item), c.kind) << c.item.path;
        EXPECT_EQ(ChatFolder::label(c.item), c.label) << c.item.path;
    }
    // The raw names convert in both directions.
    EXPECT_EQ(rawValue(Kind::pdf), "pdf");
    EXPECT_EQ(fromRaw<Kind>("folder"), Kind::folder);
    // The table above tries only some image extensions; the count notices one added or dropped
    // elsewhere.
    EXPECT_EQ(ChatFolder::imageExtensions().size(), 10u);
}

TEST(ChatFolder, KindOfAList) {
    // A list has a kind only when its items share one; a mixed or empty list has none.
    EXPECT_EQ(ChatFolder::kind(std::vector<Item>{file("/a.pdf"), file("/b/c.PDF")}), Kind::pdf);
    EXPECT_EQ(ChatFolder::kind(std::vector<Item>{file("/a.pdf"), dir("/b")}), std::nullopt);
    EXPECT_EQ(ChatFolder::kind(std::vector<Item>{}), std::nullopt);
    EXPECT_EQ(ChatFolder::kind(std::vector<Item>{dir("/a"), dir("/b")}), Kind::folder);
}

TEST(ChatFolder, TheProposedWorkingFolder) {
    struct Case {
        std::vector<Item> items;
        std::optional<std::string> folder;
    };
    // A single folder proposes itself. Otherwise each item counts by its parent, and the deepest
    // folder common to those parents is proposed, unless it is home or above it. For src/app/a.c
    // and src/lib/b.c the parents are src/app and src/lib, which share /home/me/src. As ".." is an
    // ordinary component here, p/../q and p share p.
    const Case cases[] = {
        {{}, std::nullopt},
        {{dir("/home/me/src/app")}, "/home/me/src/app"},  // one folder below home
        {{dir("/home/me")}, std::nullopt},                // home itself
        {{dir("/home/me/")}, std::nullopt},
        {{dir("/home")}, std::nullopt},  // above home
        {{dir("/")}, std::nullopt},
        {{dir("/srv/data")}, "/srv/data"},               // elsewhere on the disk
        {{file("/home/me/a.txt")}, std::nullopt},        // a file right in home
        {{file("/home/me/src/a.txt")}, "/home/me/src"},  // a deeper file: its own folder
        {{file("/home/me/src/app/a.c"), file("/home/me/src/lib/b.c")}, "/home/me/src"},
        {{file("/home/me/src/a.c"), file("/home/me/docs/b.md")}, std::nullopt},  // they share only home
        {{file("/home/me/src/a.c"), dir("/home/me/src/app")}, "/home/me/src"},   // a folder counts by its parent
        {{dir("/home/me/src/app"), dir("/home/me/src/app")}, "/home/me/src"},
        {{file("/srv/x/a"), file("/opt/y/b")}, std::nullopt},  // nothing shared: "/", above home
        {{file("/home/me/p/../q/a.c"), file("/home/me/p/b.c")}, "/home/me/p"},
        {{file("/home/mee/src/a.c")}, "/home/mee/src"},  // components compare whole
    };
    for (const auto& c : cases) {
        std::string names;
        // Names the items in a failure message, with a slash after each folder.
        for (const auto& i : c.items) names += i.path + (i.isDirectory ? "/ " : " ");
        EXPECT_EQ(ChatFolder::folder(c.items, home), c.folder) << names;
    }
    // The root is refused even when home does not exist, since it lies above any absolute path.
    EXPECT_EQ(ChatFolder::folder({file("/srv/x/a"), file("/opt/y/b")}, "/nonexistent/home"), std::nullopt);
    // The trailing slash on home must not hide that the folder is home itself.
    EXPECT_EQ(ChatFolder::folder({dir("/srv/data")}, "/srv/data/"), std::nullopt);
}

TEST(ChatFolder, AttachmentPathsAgainstTheChatFolder) {
    struct Case {
        const char* attachment;
        const char* folder;
        const char* expected;
    };
    // A path inside the folder becomes relative, the folder itself becomes "./", and anything
    // outside keeps its full normalized path. The match is by whole components, so "srcs" is not
    // inside "src". With ".." unresolved, "/home/me/../x" still begins with /home/me and becomes
    // "../x".
    const Case cases[] = {
        {"/home/me/src", "/home/me/src", "./"},
        {"/home/me/src/", "/home/me/src", "./"},
        {"/home/me/src/app/main.c", "/home/me/src", "app/main.c"},
        {"/home/me/src/app/main.c", "/home/me/src/", "app/main.c"},  // a trailing slash is the same folder
        {"/home/me/srcs/x", "/home/me/src", "/home/me/srcs/x"},      // a sibling sharing a prefix
        {"/etc/hosts", "/home/me/src", "/etc/hosts"},
        {"/etc/hosts", "/", "etc/hosts"},
        {"/", "/", "./"},
        {"//home/./me//a", "/home/me", "a"},
        {"/home/me/../x", "/home/me", "../x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatFolder::attachmentPath(c.attachment, c.folder), c.expected) << c.attachment << " in " << c.folder;
    }
}
