// The launcher `pirok`, a copy of the built one in a tree of its own: it becomes the program of
// libexec/pirok beside it (a build tree) before the installed one, and says where it looked
// when neither is there or the one found cannot be run.
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace t = pirok::testing;

namespace {

// The script prints its label and then its arguments, so the output tells which copy ran and what
// reached it: the label beside with --capture 0.1 prints "beside --capture 0.1".
void writeProgram(const fs::path& path, const std::string& says, fs::perms perms) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path);
        out << "#!/bin/sh\necho " << says << " \"$@\"\n";
    }
    // A file made by the stream has no execute bit, so the mode is set here, after the stream has
    // closed.
    fs::permissions(path, perms);
}

}  // namespace

TEST(Launcher, RunsTheProgramBesideItBeforeTheInstalledOneAndTellsWhyItCannot) {
    // The second mode lacks the execute bit: the file is there and its owner can read it, but
    // running it is refused, even for root.
    const fs::perms runnable = fs::perms::owner_all, unreadable = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* program;              // under libexec/pirok
        std::optional<fs::perms> beside;  // none: not there
        std::optional<fs::perms> installed;
        int status;
        const char* out;
    };
    // The statuses follow the shell: 127 for not found, 126 for found but not runnable. A program
    // beside that cannot be run gives 126 even with a runnable installed one, so the launcher must
    // not fall through to the second place.
    const Case cases[] = {
        {"both there", {}, "pirok", runnable, runnable, 0, "beside\n"},
        {"both there, a capture",
         {"--capture", "0.1"},
         "pirok-report",
         runnable,
         runnable,
         0,
         "beside --capture 0.1\n"},
        {"installed only", {}, "pirok", std::nullopt, runnable, 0, "installed\n"},
        {"neither", {}, "pirok", std::nullopt, std::nullopt, 127, ""},
        {"beside, not executable", {}, "pirok", unreadable, runnable, 126, ""},
        {"installed, not executable", {}, "pirok", std::nullopt, unreadable, 126, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t::TempDir dir;
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        const fs::path launcher = bin / "pirok";
        fs::copy_file(PIROK_BINARY, launcher);
        fs::permissions(launcher, runnable);
        // Symbolic links in the temporary path are resolved and the folders are joined as plain
        // text, because the messages are searched for these exact spellings.
        const std::string folder = fs::canonical(bin).string() + "/";
        const fs::path besideFolder = folder + "libexec/pirok/", installedFolder = folder + PIROK_LIBEXEC_FROM_BIN;
        if (c.beside) writeProgram(besideFolder / c.program, "beside", *c.beside);
        if (c.installed) writeProgram(installedFolder / c.program, "installed", *c.installed);
        // This name has no folder and PATH does not list the copy's bin, so neither can lead the
        // launcher to its own place.
        std::vector<std::string> argv{"pirok"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto run = t::runProcess(launcher.string(), argv, "",
                                       {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        if (c.status == 127) {
            // Both places it looked in, as the launcher sees them.
            EXPECT_NE(run.err.find(besideFolder.string()), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(installedFolder.string()), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.program), std::string::npos) << run.err;
        }
        if (c.status == 126) {
            // A file beside wins even when it cannot be run, so its path is the one the message
            // has to name.
            const fs::path tried = (c.beside ? besideFolder : installedFolder) / c.program;
            EXPECT_NE(run.err.find(tried.string()), std::string::npos) << run.err;
        }
    }
}
