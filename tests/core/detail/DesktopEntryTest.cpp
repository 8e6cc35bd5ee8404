/*
 * Checks how desktop entry text is parsed and how an index of such entries answers which one an
 * executable, an id, a file or a window class belongs to. The parsing tests work on strings, while
 * the index tests build entries field by field with `entry` and pass them to `index`. That helper
 * supplies a program lookup backed by the fixed `programs` map, so the expected matches do not
 * depend on what is installed on the machine running the tests. The order of the entries given to
 * an index matters, because several cases turn on which of two candidates wins.
 */
#include "core/detail/DesktopEntry.h"

#include <gtest/gtest.h>

#include <map>

using namespace pirok;

namespace {

// The file path is derived from the id, so `byFile` can be tested without a separate argument, and
// two entries with the same id also share a path. `application` is set because an entry without it
// is no host; hidden, noDisplay and terminal keep their defaults until a test changes them.
DesktopEntry entry(std::string id, std::string exec, std::string name = "App", std::string wmClass = "") {
    DesktopEntry e;
    e.id = id;
    e.file = "/share/applications/" + id;
    e.name = std::move(name);
    e.exec = std::move(exec);
    e.startupWMClass = std::move(wmClass);
    e.application = true;
    return e;
}

// Programs as a PATH search would find them; links already resolved.
const std::map<std::string, std::string> programs{
    {"xterm", "/usr/bin/xterm"},
    {"code", "/usr/share/code/bin/code"},  // /usr/bin/code links here
    {"/usr/share/code/code", "/usr/share/code/code"},
    {"/opt/Editor/editor", "/opt/Editor/editor"},
    {"/opt/Editor/tools/helper", "/opt/Editor/tools/helper"},
    {"python3", "/usr/bin/python3.11"},
    {"/home/ann/.local/bin/tool", "/home/ann/.local/bin/tool"},
    {"pirok", "/usr/local/bin/pirok"},  // a launcher that execs a program of libexec/pirok
};

// The second argument replaces the PATH search and the third lists the folders that count as
// shared for this user. With /home/ann/.local/bin in that list, tool.desktop does not claim every
// other program in the same folder.
DesktopIndex index(std::vector<DesktopEntry> entries) {
    return DesktopIndex(std::move(entries),
                        [](const std::string& program) -> std::optional<std::string> {
                            // A program missing from the map yields nullopt, as a failed PATH
                            // search would. The explicit std::optional is needed because nullopt
                            // and a plain string have no common type in a conditional expression.
                            const auto found = programs.find(program);
                            return found == programs.end() ? std::nullopt : std::optional(found->second);
                        },
                        {"/usr/bin", "/bin", "/home/ann", "/home/ann/.local", "/home/ann/.local/bin"});
}

}  // namespace

TEST(DesktopEntry, ReadsTheDesktopEntryGroup) {
    // The raw string passes `\s` to the parser as two characters, which it must turn into a space.
    // The quotes around the Exec path must survive parsing, since splitting the command line is
    // left to `DesktopEntry::program`.
    const auto e = DesktopEntry::parse(R"(# a comment
[Desktop Entry]
Type=Application
Name=X\sTerm
Name[de]=Ignored
Name=Second name is ignored
Exec = "/opt/My App/run" --flag %U
StartupWMClass=XTerm
NoDisplay=false
Terminal=true

[Desktop Action new]
Name=Not this one
Hidden=true
)",
                                       "xterm.desktop", "/share/applications/xterm.desktop");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, "xterm.desktop");
    EXPECT_EQ(e->name, "X Term");
    EXPECT_EQ(e->exec, "\"/opt/My App/run\" --flag %U");
    EXPECT_EQ(e->startupWMClass, "XTerm");
    EXPECT_TRUE(e->application);
    EXPECT_FALSE(e->noDisplay);
    EXPECT_FALSE(e->hidden);  // from another group
    EXPECT_TRUE(e->terminal);
    EXPECT_FALSE(e->isHost());  // runs inside a terminal

    // Without a [Desktop Entry] group there is no entry at all, whereas a link does parse and
    // merely fails to be a host.
    EXPECT_FALSE(DesktopEntry::parse("[Other]\nName=x\n", "x.desktop", "/x"));
    const auto link = DesktopEntry::parse("[Desktop Entry]\nType=Link\nName=Site\n", "site.desktop", "/x");
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->isHost());
    // The lines end in CRLF: a carriage return left on the value would make the type differ from
    // "Application", and `isHost` would be false. With no Name, the display name is the id without
    // its .desktop suffix.
    const auto unnamed = DesktopEntry::parse("[Desktop Entry]\r\nType=Application\r\n", "org.example.Tool.desktop",
                                             "/x");
    ASSERT_TRUE(unnamed);
    EXPECT_TRUE(unnamed->isHost());
    EXPECT_EQ(unnamed->displayName(), "org.example.Tool");
}

// The first of a repeated key counts however it is written around its "=", after any number of
// other keys, translated ones among them.
TEST(DesktopEntry, TheFirstOfARepeatedKeyCounts) {
    std::string text = "[Desktop Entry]\n Type = Link \nNoDisplay=true\nName[fr]=Un\nName=One\n";
    // Each round adds two keys not seen before, so a hundred lines separate the first Type,
    // NoDisplay and Name from their repeats.
    for (int i = 0; i < 50; ++i) text += "Comment[l" + std::to_string(i) + "]=c\nX-Key" + std::to_string(i) + "=v\n";
    text +=
        "Type=Application\nNoDisplay=false\nName = Two\nExec=first\nExec=second\nHidden=true\nHidden=false\n"
        "Terminal\t=\ttrue\nTerminal=false\nStartupWMClass=A\nStartupWMClass=B\n";
    const auto e = DesktopEntry::parse(text, "x.desktop", "/x");
    ASSERT_TRUE(e);
    // Type=Link came first, so the later Type=Application must not turn this into an application.
    EXPECT_FALSE(e->application);
    EXPECT_TRUE(e->noDisplay);
    EXPECT_EQ(e->name, "One");
    EXPECT_EQ(e->exec, "first");
    EXPECT_TRUE(e->hidden);
    EXPECT_TRUE(e->terminal);
    EXPECT_EQ(e->startupWMClass, "A");
}

TEST(DesktopEntry, FindsTheProgramOfAnExecLine) {
    struct Case {
        std::string exec;
        std::optional<std::string> program;
    };
    // Quotes group a path with spaces, and a backslash inside them escapes the next quote. A
    // leading env, bare or with its path, is skipped along with its NAME=value words: `env
    // GDK_BACKEND=x11 LANG=C code` leaves `code`. When nothing follows env, there is no program.
    const Case cases[] = {
        {"xterm", "xterm"},
        {"xterm -e %f", "xterm"},
        {"\"/opt/My App/run\" --flag %U", "/opt/My App/run"},
        {"\"/opt/quote\\\"d/run\"", "/opt/quote\"d/run"},
        {"env GDK_BACKEND=x11 LANG=C code --new-window", "code"},
        {"/usr/bin/env A=1 /opt/x/y", "/opt/x/y"},
        {"env", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntry::program(c.exec), c.program) << c.exec;
    // An entry in a subfolder gets an id in which the slash becomes a dash.
    EXPECT_EQ(DesktopEntry::idFor("kde/konsole.desktop"), "kde-konsole.desktop");
}

TEST(DesktopIndex, FindsTheEntryAnExecutableBelongsTo) {
    // Names the same program as editor.desktop but is hidden, so it must not be the answer for
    // /opt/Editor/editor.
    auto hiddenEditor = entry("editor-old.desktop", "/opt/Editor/editor", "Old Editor");
    hiddenEditor.hidden = true;
    // Placed before code.desktop in the list below, so code.desktop can win only because it is
    // shown in menus, not because it comes first.
    auto urlHandler = entry("code-url.desktop", "/usr/share/code/code --open-url %U", "Code URL Handler");
    urlHandler.noDisplay = true;
    auto python = entry("python.desktop", "python3", "Python");
    python.noDisplay = true;
    python.terminal = true;
    const auto idx = index({
        entry("xterm.desktop", "xterm", "XTerm", "XTerm"), urlHandler,
        entry("code.desktop", "/usr/share/code/code --unity-launch %F", "Code", "Code"),
        entry("editor.desktop", "/opt/Editor/editor", "Editor"), hiddenEditor,
        entry("tools.desktop", "/opt/Editor/tools/helper", "Editor Tools"), python,
        entry("tool.desktop", "/home/ann/.local/bin/tool", "Tool"), entry("pirok.desktop", "pirok", "Pirok"),
        entry("xterm.desktop", "xterm", "Shadowed XTerm"),  // a later folder's entry of the same id
    });
    struct Case {
        std::string executable;
        std::optional<std::string> id;
    };
    // An entry matches by its resolved program or by the folder that holds it, unless that folder
    // is shared. /opt/Editor/tools/helper lies in the folders of both editor.desktop and
    // tools.desktop, and the shorter path, /opt/Editor, wins. A program in a shared bin folder
    // also covers libexec/<its name> beside that bin: /usr/local/bin/pirok covers
    // /usr/local/libexec/pirok/, but neither pirokx nor lib/pirok.
    const Case cases[] = {
        {"/usr/bin/xterm", "xterm.desktop"},                     // the program itself
        {"/usr/bin/uxterm", std::nullopt},                       // /usr/bin is no install folder
        {"/usr/share/code/code", "code.desktop"},                // the shown entry before the hidden-from-menus one
        {"/usr/share/code/resources/app/node", "code.desktop"},  // inside the install folder
        {"/opt/Editor/tools/helper", "editor.desktop"},          // the outermost install folder wins
        {"/opt/Editor/editor", "editor.desktop"},
        {"/opt/EditorX/editor", std::nullopt},         // a folder is not a text prefix
        {"/usr/bin/python3.11", "python.desktop"},     // found, though not a host
        {"/home/ann/.local/bin/other", std::nullopt},  // the user's own bin folder is shared
        {"/home/ann/.local/bin/tool", "tool.desktop"},
        {"/home/ann/.local/libexec/tool/tool", "tool.desktop"},  // what the program execs, in a shared prefix
        {"/usr/local/bin/pirok", "pirok.desktop"},
        {"/usr/local/libexec/pirok/pirok", "pirok.desktop"},
        {"/usr/local/libexec/pirok/pirok-report", "pirok.desktop"},
        {"/usr/local/libexec/pirokx/pirok", std::nullopt},
        {"/usr/local/libexec/other", std::nullopt},  // libexec itself is shared
        {"/usr/local/lib/pirok/pirok", std::nullopt},
    };
    for (const auto& c : cases) {
        // A null result means no entry; turning both outcomes into an optional id lets misses
        // stand in the same table as hits.
        const auto* found = idx.outermost(c.executable);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << c.executable;
    }
    ASSERT_TRUE(idx.byID("xterm.desktop"));
    EXPECT_EQ(idx.byID("xterm.desktop")->name, "XTerm");
    // Ten entries went in, two of them with the id xterm.desktop, and nine remain.
    EXPECT_EQ(idx.entries().size(), 9u);
    EXPECT_EQ(idx.byFile("/share/applications/tools.desktop")->id, "tools.desktop");
}

TEST(DesktopIndex, FindsTheEntryAWindowClassNames) {
    auto hidden = entry("gone.desktop", "gone", "Gone", "Gone");
    hidden.hidden = true;
    // Shares its class with code.desktop and precedes it, so the order of the list alone would
    // pick the wrong entry.
    auto handler = entry("handler.desktop", "code", "Handler", "Code");
    handler.noDisplay = true;
    const auto idx = index({
        entry("xterm.desktop", "xterm", "XTerm", "XTerm"),
        handler,
        entry("code.desktop", "code", "Code", "Code"),
        hidden,
    });
    const auto id = [&](std::string_view instance, std::string_view cls) -> std::optional<std::string> {
        const auto* e = idx.forWindowClass(instance, cls);
        return e ? std::optional(e->id) : std::nullopt;
    };
    EXPECT_EQ(id("xterm", "XTerm"), "xterm.desktop");
    EXPECT_EQ(id("code", "Code"), "code.desktop");  // the shown entry first
    EXPECT_EQ(id("code", "code"), "code.desktop");  // ignoring case when nothing matches exactly
    // The hidden entry's class matches exactly, yet it is not returned.
    EXPECT_EQ(id("Gone", "Gone"), std::nullopt);
    EXPECT_EQ(id("", ""), std::nullopt);
}

TEST(DesktopIndex, SharedFolders) {
    // The trailing slash of "/usr/bin/" must not matter, and an architecture's library folder is
    // as shared as /usr/lib itself.
    for (const char* f : {"/", "/usr", "/usr/bin/", "/usr/lib/x86_64-linux-gnu", "/opt", "/usr/local/bin"}) {
        EXPECT_TRUE(DesktopIndex::isSharedFolder(f, {})) << f;
    }
    // One level below a shared folder is already an install folder: /opt is shared, /opt/Editor is
    // not.
    for (const char* f : {"/opt/Editor", "/usr/lib/firefox", "/usr/share/code"}) {
        EXPECT_FALSE(DesktopIndex::isSharedFolder(f, {})) << f;
    }
    // Folders from the caller's list count as well as the built-in ones.
    EXPECT_TRUE(DesktopIndex::isSharedFolder("/home/ann/bin", {"/home/ann/bin"}));
}
