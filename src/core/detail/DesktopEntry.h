#pragma once
// Desktop entries (".desktop" files): what names an installed application on a Linux desktop,
// and the index that finds the entry an executable or a window belongs to.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

struct DesktopEntry {
    std::string id;    // the desktop-file id, such as "debian-xterm.desktop"
    std::string file;  // where the file lies
    std::string name;  // Name
    std::string exec;  // Exec, as written
    std::string startupWMClass;
    bool application = false;  // Type=Application
    bool noDisplay = false;
    bool hidden = false;
    bool terminal = false;

    // The keys of the file's "[Desktop Entry]" group; none when it has no such group.
    static std::optional<DesktopEntry> parse(std::string_view text, std::string id, std::string file);
    // The program an Exec line starts: its first argument, after unquoting; behind "env" the
    // first argument that is not a variable assignment. None for an empty line.
    static std::optional<std::string> program(std::string_view exec);
    // The id of a file at a path relative to an "applications" folder: "/" becomes "-".
    static std::string idFor(std::string_view relative);

    // An application that is shown to the user as one: not hidden, not kept out of menus and
    // not run inside a terminal.
    bool isHost() const { return application && !hidden && !noDisplay && !terminal; }
    // Name, else the id without ".desktop".
    std::string displayName() const;
};

class DesktopIndex {
public:
    // The absolute, link-free path of an entry's program, when it can be found.
    using Resolve = std::function<std::optional<std::string>(const std::string& program)>;

    DesktopIndex() = default;
    // Entries in order of precedence: of two with the same id the first counts. Folders in
    // `shared` (the PATH folders, the system's bin and lib folders, the home) hold many
    // programs and are never taken for one application's install folder.
    DesktopIndex(std::vector<DesktopEntry> entries, const Resolve& resolve, const std::vector<std::string>& shared);

    const std::vector<DesktopEntry>& entries() const { return entries_; }
    const DesktopEntry* byID(std::string_view id) const;
    const DesktopEntry* byFile(std::string_view file) const;

    // The entry an executable belongs to: the one whose program is that executable, whose
    // install folder (the program's folder, or the folder above a "bin") holds it, or, for a
    // program PREFIX/bin/NAME, whose helper folder PREFIX/libexec/NAME holds it. Of several,
    // an entry shown as an application before others, then the outermost folder, then the id.
    const DesktopEntry* outermost(std::string_view executable) const;
    // The entry a window's WM_CLASS names through StartupWMClass: the class or the instance,
    // exactly, else ignoring ASCII case.
    const DesktopEntry* forWindowClass(std::string_view instance, std::string_view windowClass) const;

    // The system folders that are never an install folder, besides the given ones.
    static bool isSharedFolder(const std::string& folder, const std::vector<std::string>& shared);

private:
    struct Program {
        std::size_t entry;
        std::string path;           // the resolved program
        std::string installFolder;  // empty when the program lies in a shared folder
        // For a program in a bin folder, PREFIX/libexec/NAME: the programs it runs in its own
        // place (execs) lie there, even when PREFIX is shared (/usr/local/bin/pirok starts
        // /usr/local/libexec/pirok/pirok). Empty otherwise.
        std::string helperFolder;
    };
    std::vector<DesktopEntry> entries_;
    std::vector<Program> programs_;
};

}  // namespace pirok
