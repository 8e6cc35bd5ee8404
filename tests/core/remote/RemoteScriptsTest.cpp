// The remote settings scripts run for real, without ssh: each as `HOME=<temp> <shell> -s` under
// dash, bash, bash in POSIX mode and busybox sh. Cases that depend on permission bits run as
// the user nobody when the tests run as root (root ignores the bits).
#include "core/remote/RemoteSettings.h"

#include "core/settings/HookSettings.h"
#include "core/settings/StatusLineRelay.h"
#include "RemotePrinters.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace pirok;
using nlohmann::json;
using RemoteSettings::Action;
using RemoteSettings::Change;
using RemoteSettings::Failure;
using RemoteSettings::Snapshot;
using RemoteSettings::Write;
using FileFailure = SettingsFile::Failure;
namespace fs = std::filesystem;
using pirok::testing::readFile;
using pirok::testing::TempDir;

namespace {

// The setpriv arguments in run() spell out the same number, so the two must change together.
constexpr uid_t nobody = 65534;
// The scripts get this marker and the parsers look for it, so both sides must be given the same
// value. A fixed one lets a test print it itself.
const std::string nonce = "7D1E0C44-93B2-4F6A-B0C8-2E5A91D3F7A0";
const std::string claudePath = ".claude/settings.json";

// One shell under test. The first element of argv is also the program to start, and -s makes the
// shell read its script from standard input.
struct Shell {
    std::string name;
    std::vector<std::string> argv;
};

// gtest accepts only letters, digits and underscores in these names, so a Shell's name must keep
// to them.
std::string shellName(const ::testing::TestParamInfo<Shell>& info) { return info.param.name; }
[[maybe_unused]] void PrintTo(const Shell& shell, std::ostream* os) { *os << shell.name; }

struct Ran {
    // Stays -1 until a run fills it in, so an unused value does not look like success.
    int status = -1;
    std::string out;
    std::string err;
};

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    // lstat measures a link itself and not its target. The mask drops the file type and keeps the
    // permission bits, and 0 stands for nothing there.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Gives each test a fresh home folder and the steps of an installation against it. run() starts
// the shell, while read() and write() build a script, run it and hand the output to the
// RemoteSettings parsers or to written(). Tests shape a run through path, asNobody and beforeExec,
// which run() picks up at each call.
class Scripts : public ::testing::TestWithParam<Shell> {
protected:
    // Declared before home, claude and file, which are initialized from it in order of
    // declaration. Moving it below them would build the paths from an object that does not exist
    // yet.
    TempDir root;
    fs::path home = root / "home";
    fs::path claude = home / ".claude";
    fs::path file = claude / "settings.json";
    std::string path = "/usr/bin:/bin";
    bool asNobody = false;
    // Called with the new process's id before the shell starts. The temporary names contain that
    // id, so a test can occupy one in time.
    std::function<void(pid_t)> beforeExec;

    void SetUp() override {
        fs::create_directories(claude);
        ::chmod(root.path().c_str(), 0711);  // nobody may pass through to the home folder
    }

    void TearDown() override {
        // Nothing a run made for itself is left behind, whatever happened.
        for (const auto& folder : {home, claude}) {
            // A test may have removed a folder, and iterating over a missing one would throw.
            if (!fs::is_directory(folder)) continue;
            ::chmod(folder.c_str(), 0755);
            for (const auto& entry : fs::directory_iterator(folder)) {
                const auto name = entry.path().filename().string();
                // A name ending in .tmp means that a script did not clean up, unless the test put
                // it there. This check runs after each test, so tests that provoke failures need
                // no check of their own.
                if (name.ends_with(".tmp") && !obstacles.contains(name)) ADD_FAILURE() << "left behind: " << name;
            }
        }
    }

    std::set<std::string> obstacles;  // temporary names a test itself put in the way

    // Runs as nobody where the tests run as root; as the user itself otherwise.
    void runAsNobody() {
        asNobody = true;
        // Without root the permission bits already apply to the user, and changing owners would
        // not be allowed.
        if (::geteuid() != 0) return;
        // Covers what exists at this moment. A file created afterwards by root has to be given
        // away separately. lchown changes a link itself, not its target.
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            (void)::lchown(entry.path().c_str(), nobody, nobody);
        }
        (void)::chown(home.c_str(), nobody, nobody);
    }

    Ran run(const std::string& script) {
        std::vector<std::string> argv = GetParam().argv;
        std::string program = argv.front();
        // setpriv is put in front of the shell and drops to nobody before executing it. Clearing
        // the groups removes root's supplementary ones, which could still grant access, and "--"
        // keeps the shell's own -s from being read as an option of setpriv.
        if (asNobody && ::geteuid() == 0) {
            argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
            program = "/usr/bin/setpriv";
        }
        // The script goes to standard input. HOME points to the temporary home, so the relative
        // paths in the scripts land there. The programs to start are named by absolute path, so a
        // narrowed PATH affects what the script finds and not whether its shell starts.
        const auto result = pirok::testing::runProcess(
            program, argv, script, {{"HOME", home.string()}, {"PATH", path}, {"LC_ALL", "C"}}, beforeExec);
        return {result.status, result.out, result.err};
    }

    std::expected<Snapshot, Failure> read(const std::string& relative = claudePath) {
        const auto ran = run(RemoteSettings::readScript(relative, nonce));
        return RemoteSettings::snapshot(ran.status, ran.out, nonce);
    }

    // The bytes the read script gives, "(absent)" for no file, "(<failure>)" when it fails.
    std::string bytes(const std::string& relative = claudePath) {
        const auto snapshot = read(relative);
        // The parentheses keep a failure apart from file contents in one string, so a test can
        // compare both cases with a single EXPECT_EQ.
        if (!snapshot) return "(" + std::string(snapshot.error().rawValue()) + ")";
        return snapshot->bytes.value_or("(absent)");
    }

    std::string checksum(const std::string& relative = claudePath) {
        auto snapshot = read(relative);
        // ASSERT_TRUE needs a function returning void, so this records the failure and returns an
        // empty string for a failed read.
        EXPECT_TRUE(snapshot.has_value());
        return snapshot ? snapshot->checksum : "";
    }

    // Without an expected checksum the file is read first, so the write sees no foreign change.
    // Passing one plays the part of an earlier read, and is also needed where reading fails, since
    // checksum() would record that as a test failure.
    Ran write(const Write& w, const std::optional<std::string>& expected = std::nullopt,
              const std::string& relative = claudePath) {
        const std::string sum = expected ? *expected : checksum(relative);
        return run(RemoteSettings::writeScript(relative, sum, w, nonce));
    }

    // std::nullopt means that the run reported success.
    std::optional<Failure> written(const Ran& ran) { return RemoteSettings::writeFailure(ran.status, ran.out, nonce); }

    // What the installer does for one change: read, plan, and write when something changes.
    std::expected<SettingsFile::Outcome, Failure> apply(const Change& change, Action action) {
        const auto snapshot = read(change.path());
        if (!snapshot) return std::unexpected(snapshot.error());
        const auto planned = RemoteSettings::plan(change, action, snapshot->bytes);
        if (!planned) return std::unexpected(planned.error());
        // The plan has two layers: an error, or an optional write. An empty optional means that
        // the settings are already as wanted, so no write script runs.
        if (!*planned) return SettingsFile::Outcome::unchanged;
        // The checksum comes from the snapshot that was planned on. If the file changes in
        // between, the script refuses instead of overwriting the newer contents.
        const auto ran = run(RemoteSettings::writeScript(change.path(), snapshot->checksum, **planned, nonce));
        if (auto failed = written(ran)) return std::unexpected(*failed);
        return SettingsFile::Outcome::written;
    }

    // A folder on PATH holding the named programs only.
    void pathWith(std::initializer_list<const char*> programs) {
        const auto bin = root / "bin";
        fs::create_directories(bin);
        // Creating a link that already exists throws, so this works once in a test for a given
        // program, and copyThen() uses it too.
        for (const char* name : programs) fs::create_symlink(fs::path("/usr/bin") / name, bin / name);
        path = bin.string();
    }

    // PATH with a cp that, after copying into a temporary file, runs the shell command.
    void copyThen(const std::string& command) {
        // cp is missing from this list on purpose. If it were linked here, the stream below would
        // write through the link into the real program.
        pathWith({"cksum", "mv", "rm", "cat", "ls", "readlink"});
        const auto cp = root / "bin" / "cp";
        // The wrapper calls the real cp by absolute path, so it does not call itself. The command
        // runs only after a successful copy whose third argument ends in .tmp, so the wrapper
        // relies on the script passing the target in third place. The command is pasted in as
        // shell code.
        std::ofstream(cp) << "#!/bin/sh\n/usr/bin/cp \"$@\" && case $3 in *.tmp) " << command << ";; esac\n";
        ::chmod(cp.c_str(), 0755);
    }

    // Repeats the naming used by the write script: process 123 gives
    // ".settings.json.pirok.123.tmp". If the script's pattern changes, this must follow, or the
    // obstacles below would miss their place.
    std::string temporaryName(pid_t pid, const std::string& name = "settings.json") const {
        return "." + name + ".pirok." + std::to_string(pid) + ".tmp";
    }
};

// The first field is the new contents and the second the status-line backup, which std::nullopt
// leaves out.
const Write small{"{\n  \"a\": 1\n}", std::nullopt};
const Failure noDirectory = Failure::file(FileFailure::noDirectory);
const Failure unreadable = Failure::file(FileFailure::unreadable);
const Failure changed = Failure::file(FileFailure::changedUnderneath);
const Failure unwritable = Failure::file(FileFailure::unwritable);

}  // namespace

// Each TEST_P below runs once for each shell with a fixture of its own. busybox needs "sh" as its
// first argument to act as a shell.
INSTANTIATE_TEST_SUITE_P(Shells, Scripts,
                         ::testing::Values(Shell{"dash", {"/usr/bin/dash", "-s"}},
                                           Shell{"bash", {"/usr/bin/bash", "-s"}},
                                           Shell{"bashPosix", {"/usr/bin/bash", "--posix", "-s"}},
                                           Shell{"busybox", {"/usr/bin/busybox", "sh", "-s"}}),
                         shellName);

TEST_P(Scripts, ReadsAFileOrItsAbsenceAndWritesIt) {
    // The word "absent" takes the place of a checksum when there is no file.
    EXPECT_EQ(read(), (Snapshot{std::nullopt, "absent"}));
    // Handing over "absent" tells the script that no file may be there when it writes.
    const auto ran = write(small, "absent");
    EXPECT_EQ(written(ran), std::nullopt) << ran.err;
    EXPECT_EQ(readFile(file), small.contents);
    auto snapshot = read();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->bytes, small.contents);
    EXPECT_NE(snapshot->checksum, "absent");
    EXPECT_FALSE(fs::exists(claude / "settings.json.pirok.bak"));  // nothing to back up

    // An empty file has a checksum and no bytes.
    std::ofstream(file, std::ios::trunc).flush();
    snapshot = read();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->bytes, "");
    EXPECT_NE(snapshot->checksum, "absent");
}

TEST_P(Scripts, AMissingFolderIsNoDirectory) {
    EXPECT_EQ(read(".codex/hooks.json"), std::unexpected(noDirectory));
    EXPECT_EQ(written(write(small, "absent", ".codex/hooks.json")), noDirectory);
    // The write must not create the agent's folder, since a missing one means that the agent is
    // not in use.
    EXPECT_FALSE(fs::exists(home / ".codex"));
}

TEST_P(Scripts, LinksAreFollowed) {
    // Relative and absolute links, 40 in a chain followed, the 41st refused.
    fs::create_directories(root / "dotfiles");
    const auto real = root / "dotfiles" / "claude.json";
    std::ofstream(real) << "{}";
    // A relative target counts from the folder holding the link: from home this leads to
    // root/dotfiles, while "../rel" inside .claude leads back to home.
    fs::create_symlink("../dotfiles/claude.json", root / "home" / "rel");
    fs::create_symlink(real, claude / "abs");
    fs::create_symlink("../rel", claude / "settings.json");  // settings.json -> ../rel -> dotfiles
    EXPECT_EQ(bytes(), "{}");
    EXPECT_EQ(bytes(".claude/abs"), "{}");

    std::string previous = "abs";
    // abs is the first link, chain1 the second, and so on, so chain39 makes 40 links on the way to
    // the real file.
    for (int i = 1; i < 40; ++i) {
        const std::string name = "chain" + std::to_string(i);
        fs::create_symlink(previous, claude / name);
        previous = name;
    }
    EXPECT_EQ(bytes(".claude/chain39"), "{}");  // 40 links
    fs::create_symlink("chain39", claude / "chain40");
    EXPECT_EQ(read(".claude/chain40"), std::unexpected(unreadable));  // 41 links
    // "absent" is passed because the file at the end cannot be read for a checksum.
    EXPECT_EQ(written(write(small, "absent", ".claude/chain40")), unreadable);

    // The write replaces the file at the end of the links, which stay links.
    EXPECT_EQ(written(write(small)), std::nullopt);
    EXPECT_EQ(readFile(real), small.contents);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_TRUE(fs::is_symlink(home / "rel"));
    EXPECT_EQ(readFile(claude / "settings.json.pirok.bak"), "{}");  // beside the path as named
    // Neither a temporary file nor a backup remains beside the real file.
    EXPECT_EQ(pirok::testing::names(root / "dotfiles"), (std::set<std::string>{"claude.json"}));
}

TEST_P(Scripts, WithoutReadlinkTheLinkIsReadFromLs) {
    // readlink is left off the list, so the target has to come from the listing that ls prints.
    pathWith({"cksum", "cp", "mv", "rm", "cat", "ls"});
    std::ofstream(claude / "real.json") << "[1]";
    fs::create_symlink("real.json", file);
    EXPECT_EQ(bytes(), "[1]");
    EXPECT_EQ(written(write(small)), std::nullopt);
    EXPECT_EQ(readFile(claude / "real.json"), small.contents);
    EXPECT_TRUE(fs::is_symlink(file));
}

TEST_P(Scripts, WhatIsNoReadableFileIsUnreadable) {
    fs::create_symlink("nowhere.json", file);  // dangling
    EXPECT_EQ(read(), std::unexpected(unreadable));
    EXPECT_EQ(written(write(small, "absent")), unreadable);
    // The write must not follow the dangling link and create its target.
    EXPECT_FALSE(fs::exists(claude / "nowhere.json"));
    fs::remove(file);
    fs::create_directory(file);  // a folder at the file
    EXPECT_EQ(read(), std::unexpected(unreadable));
    EXPECT_EQ(written(write(small, "absent")), unreadable);
}

TEST_P(Scripts, PermissionsAsNobody) {
    runAsNobody();
    std::ofstream(file) << "{\"secret\":1}";
    // The file was made after runAsNobody(), so it still belongs to root when the tests run as
    // root.
    if (::geteuid() == 0) (void)::chown(file.c_str(), nobody, nobody);
    ::chmod(file.c_str(), 0200);  // not readable
    EXPECT_EQ(read(), std::unexpected(unreadable));
    EXPECT_EQ(written(write(small, "absent")), unreadable);

    ::chmod(file.c_str(), 0600);
    // Taken while the file is readable, so that the next write fails because of the folder alone.
    const std::string sum = checksum();
    ::chmod(claude.c_str(), 0555);  // a read-only folder holding the file
    // Replacing a file by renaming needs write permission on the folder. The file's own mode 0600
    // does not help here.
    EXPECT_EQ(written(write(small, sum)), unwritable);
    EXPECT_EQ(readFile(file), "{\"secret\":1}");
    ::chmod(claude.c_str(), 0755);
    fs::remove(file);
    ::chmod(claude.c_str(), 0555);
    EXPECT_EQ(written(write(small, "absent")), unwritable);  // and without a file
    EXPECT_FALSE(fs::exists(file));
    ::chmod(claude.c_str(), 0755);
}

TEST_P(Scripts, AChangeSinceTheReadIsRefused) {
    std::ofstream(file) << "{}";
    const std::string sum = checksum();
    std::ofstream(file) << "{\"other\":true}";
    // The script compares the checksum of the file as it is now with the one passed in. The three
    // cases are different contents, a file where none was expected, and no file where one was.
    EXPECT_EQ(written(write(small, sum)), changed);
    EXPECT_EQ(readFile(file), "{\"other\":true}");
    EXPECT_EQ(written(write(small, "absent")), changed);  // it appeared
    fs::remove(file);
    EXPECT_EQ(written(write(small, sum)), changed);  // it went away
    EXPECT_FALSE(fs::exists(file));
}

TEST_P(Scripts, AChangeWhileTheTemporaryFileIsWrittenIsRefused) {
    // A cp that also edits the settings file, between the script's two comparisons.
    std::ofstream(file) << "{}";
    // The checksum of the untouched file, so the first comparison passes and the refusal can only
    // come from the later one.
    const std::string sum = checksum();
    copyThen("printf x >> \"$HOME/.claude/settings.json\"");
    EXPECT_EQ(written(write(small, sum)), changed);
    // The foreign edit survives: the old contents plus the x that the wrapper appended.
    EXPECT_EQ(readFile(file), "{}x");
}

TEST_P(Scripts, ATerminatedRunLeavesNoTemporaryFile) {
    // The script's shell is told to end while it copies into its temporary file.
    std::ofstream(file) << "{}";
    const std::string sum = checksum();
    // Inside the wrapper $PPID is the shell running the script, so the signal reaches it in the
    // middle of its work. TearDown() then looks for a leftover temporary file.
    copyThen("kill -TERM $PPID");
    EXPECT_EQ(written(write(small, sum)), unwritable);
    EXPECT_EQ(readFile(file), "{}");
}

TEST_P(Scripts, TheOneTimeBackupIsMadeOnceAndNeverOverwritten) {
    std::ofstream(file) << "first";
    ::chmod(file.c_str(), 0640);
    EXPECT_EQ(written(write(small)), std::nullopt);
    const auto backup = claude / "settings.json.pirok.bak";
    EXPECT_EQ(readFile(backup), "first");
    EXPECT_EQ(modeOf(backup), 0640u);
    EXPECT_EQ(modeOf(file), 0640u);  // the mode is kept
    // The second write finds a backup already there, so "first", the contents from before the
    // first write, must survive it.
    EXPECT_EQ(written(write(Write{"second", std::nullopt})), std::nullopt);
    EXPECT_EQ(readFile(backup), "first");
    EXPECT_EQ(readFile(file), "second");

    // Anything at the backup's name, a dangling link too, is left as it is.
    fs::remove(backup);
    // A dangling link does not exist for a test that follows links, so a plain existence check
    // would miss that the name is taken.
    fs::create_symlink("elsewhere", backup);
    EXPECT_EQ(written(write(Write{"third", std::nullopt})), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(backup));
    EXPECT_FALSE(fs::exists(claude / "elsewhere"));
    EXPECT_EQ(readFile(file), "third");
}

TEST_P(Scripts, TheStatusLineBackupIsReplacedAtEachInstall) {
    const auto backup = claude / "settings.json.statusline.pirok.bak";
    // Without a settings file the backup is private.
    EXPECT_EQ(written(write(Write{"{}", "null"}, "absent")), std::nullopt);
    EXPECT_EQ(readFile(backup), "null");
    EXPECT_EQ(modeOf(backup), 0600u);
    // With one it takes the file's mode, and each install replaces it.
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(written(write(Write{"{\"x\":1}", "{\n  \"command\": \"a\"\n}"})), std::nullopt);
    EXPECT_EQ(readFile(backup), "{\n  \"command\": \"a\"\n}");
    EXPECT_EQ(modeOf(backup), 0644u);
    EXPECT_EQ(readFile(file), "{\"x\":1}");
    // A link to a file at the backup's name is replaced by the backup, not written through.
    fs::remove(backup);
    std::ofstream(root / "target") << "keep";
    fs::create_symlink(root / "target", backup);
    // The link has to be replaced itself. Copying onto it would overwrite root/target, which the
    // last line rules out.
    EXPECT_EQ(written(write(Write{"{}", "\"b\""})), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(backup));
    EXPECT_EQ(readFile(backup), "\"b\"");
    EXPECT_EQ(readFile(root / "target"), "keep");
}

TEST_P(Scripts, AFolderAtTheStatusLineBackupIsUnwritable) {
    const auto backup = claude / "settings.json.statusline.pirok.bak";
    fs::create_directories(root / "folder");
    // The settings file is written anew in each round, and the backup's name is cleared before the
    // next kind of folder is put there.
    for (bool viaLink : {false, true}) {
        SCOPED_TRACE(viaLink ? "a link to a folder" : "a folder");
        fs::remove_all(backup);
        if (viaLink) {
            fs::create_symlink(root / "folder", backup);
        } else {
            fs::create_directory(backup);
        }
        std::ofstream(file) << "{}";
        EXPECT_EQ(written(write(Write{"{\"new\":1}", "null"})), unwritable);
        // A backup that cannot be put in place leaves the settings untouched, so the old status
        // line is not lost without a copy.
        EXPECT_EQ(readFile(file), "{}");
        // mv given a link to a folder moves the file into that folder, so an empty folder shows
        // that this did not happen.
        EXPECT_TRUE(fs::is_empty(root / "folder"));
        // is_directory follows links, so this holds for both rounds.
        EXPECT_TRUE(fs::is_directory(backup));
    }
}

TEST_P(Scripts, AnythingAtATemporaryNameIsLeftAlone) {
    struct Obstacle {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // Kinds that a careless write would overwrite, write through, block on or move into. Each is
    // placed once at the settings file's temporary name and once at that of the status-line
    // backup.
    const Obstacle kinds[] = {
        {"file", [](const fs::path& p) { std::ofstream(p) << "mine"; }},
        {"link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
        {"dangling link", [](const fs::path& p) { fs::create_symlink("gone", p); }},
        {"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& kind : kinds) {
        for (bool statusLineBackup : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (statusLineBackup ? " at the status-line backup's" : ""));
            std::ofstream(file, std::ios::trunc) << "{}";
            // Read before beforeExec is set, because checksum() runs a process too and would set
            // up an obstacle under its id.
            const std::string sum = checksum();
            fs::path obstacle;
            fs::file_type type{};
            // Fills in obstacle and type for the checks after the run. The name can be worked out
            // only once the process id is known.
            beforeExec = [&](pid_t pid) {
                obstacle = claude /
                           (statusLineBackup ? temporaryName(pid, "settings.json.statusline") : temporaryName(pid));
                // Tells TearDown() that this .tmp name belongs to the test.
                obstacles.insert(obstacle.filename().string());
                kind.make(obstacle);
                // symlink_status reports a link as a link, so the later comparison notices if it
                // was replaced by what it pointed to.
                type = fs::symlink_status(obstacle).type();
            };
            const Write w{"{\"new\":1}", statusLineBackup ? std::optional<std::string>("null") : std::nullopt};
            EXPECT_EQ(written(write(w, sum)), unwritable);
            // The hook refers to variables of this round, so it is cleared before they go out of
            // scope.
            beforeExec = nullptr;
            EXPECT_EQ(readFile(file), "{}");
            EXPECT_EQ(fs::symlink_status(obstacle).type(), type);
            // Only a regular file is read back: opening the fifo would wait for a writer.
            if (type == fs::file_type::regular) {
                EXPECT_EQ(readFile(obstacle), "mine");
            }
            fs::remove_all(obstacle);
            // Clears a one-time backup that the run may have made, so each round starts from the
            // same state.
            fs::remove(claude / "settings.json.pirok.bak");
        }
    }
}

TEST_P(Scripts, EveryCharacterArrivesAsQuoted) {
    // Holds what a shell treats specially: both kinds of quotes, a variable, backticks, a
    // backslash and a line feed, plus a two-byte UTF-8 letter. It has no slash, so it can also be
    // part of a file name.
    const std::string odd = "we'ird $HOME `id` \\ \"q\"\nline \xc3\xa9";
    const std::string relative = ".claude/" + odd + ".json";
    const std::string contents = "{\"text\": \"it's $PATH \\\\ `x` '\\n\"}\n\n" + odd;
    // Begins with a single quote, which would end a quoted word and let the substitution run if
    // quoting failed.
    const std::string backup = "'$(echo no)'\\\n" + odd;
    EXPECT_EQ(read(relative), (Snapshot{std::nullopt, "absent"}));
    EXPECT_EQ(written(write(Write{contents, backup}, "absent", relative)), std::nullopt);
    EXPECT_EQ(readFile(home / relative), contents);
    EXPECT_EQ(readFile(home / (relative + ".statusline.pirok.bak")), backup);
    EXPECT_EQ(bytes(relative), contents);
    // Invalid UTF-8 arrives as the replacement character, as it was quoted.
    EXPECT_EQ(written(write(Write{"a\xff"
                                  "b",
                                  "c\xc3"},
                            std::nullopt, relative)),
              std::nullopt);
    // The single byte FF becomes the three bytes EF BF BD. The literals are split because b would
    // otherwise be read as another digit of the hex escape.
    EXPECT_EQ(readFile(home / relative),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(readFile(home / (relative + ".statusline.pirok.bak")), "c\xef\xbf\xbd");
    // The one-time backup dates from the second write, as the first found no file to save.
    EXPECT_EQ(readFile(home / (relative + ".pirok.bak")), contents);
}

TEST_P(Scripts, TheFileArrivesByteForByte) {
    std::string all;
    for (int i = 1; i < 256; ++i) all += static_cast<char>(i);  // every byte but NUL
    // Shell command substitution drops trailing line feeds, so these would go missing if the
    // contents passed through one.
    all += "\n\n";
    std::ofstream(file, std::ios::binary) << all;
    EXPECT_EQ(bytes(), all);
}

TEST_P(Scripts, LoginOutputBeforeTheMarkerIsSkipped) {
    std::ofstream(file) << "{\"a\":1}\n";
    // The nonce appears here in the middle of a line with numbers behind it, which must not pass
    // for the marker. The last text has no line feed, so whatever the script prints first follows
    // directly on the same line.
    const std::string login = "printf 'Welcome\\nmotd %s 1 2\\n' '" + nonce + "'; printf 'no line feed at the end'\n";
    auto ran = run(login + RemoteSettings::readScript(claudePath, nonce));
    EXPECT_EQ(RemoteSettings::snapshot(ran.status, ran.out, nonce)->bytes, "{\"a\":1}\n");
    const std::string sum = checksum();
    ran = run(login + RemoteSettings::writeScript(claudePath, sum, small, nonce));
    EXPECT_EQ(written(ran), std::nullopt) << ran.out;
    EXPECT_EQ(readFile(file), small.contents);
    // A run cut short ends with status 0 from its last command but never says ok.
    const auto script = RemoteSettings::writeScript(claudePath, checksum(), Write{"cut", std::nullopt}, nonce);
    // Cuts the script just before the line that takes the checksum, as if the connection had ended
    // while the script was being sent.
    ran = run(script.substr(0, script.find("\ns=$(sum)")) + "\n");
    EXPECT_EQ(ran.status, 0);
    // Status 0 alone does not count as success: without the final ok the run is reported as
    // unreachable.
    EXPECT_EQ(written(ran), Failure::unreachable());
    EXPECT_EQ(readFile(file), small.contents);
}

TEST_P(Scripts, RoundTripsForBothAgentsAndTheRelay) {
    // Has a foreign hook, an unrelated key and a status-line command with both kinds of quotes,
    // which must come back unchanged after installing and removing.
    const json original = {
        {"hooks", {{"Stop", {{{"hooks", {{{"type", "command"}, {"command", "say done"}}}}}}}}},
        {"model", "opus"},
        {"statusLine", {{"type", "command"}, {"command", "~/bin/line.sh \"$1\" 'x'"}}},
    };
    // Written with the program's own encoder, so that the result can later be compared byte for
    // byte and not only as JSON.
    const std::string originalBytes = *SettingsFile::encode(original);
    std::ofstream(file) << originalBytes;
    fs::create_directories(home / ".codex");
    const auto codex = home / ".codex" / "hooks.json";
    std::ofstream(codex) << originalBytes;

    // The first two changes touch the same file, one after the other, so the second is planned on
    // the result of the first.
    const Change changes[] = {Change::hooks(AgentSource::claude), Change::statusLine(),
                              Change::hooks(AgentSource::codex)};
    for (const auto& change : changes) EXPECT_EQ(apply(change, Action::install), SettingsFile::Outcome::written);
    // A second installation finds nothing to do, so repeating it neither adds hooks twice nor
    // wraps the relay around itself.
    for (const auto& change : changes) EXPECT_EQ(apply(change, Action::install), SettingsFile::Outcome::unchanged);
    const auto claudeSettings = json::parse(bytes());
    EXPECT_EQ(HookSettings::state(claudeSettings, AgentSource::claude), HookSettings::State::current);
    EXPECT_EQ(StatusLineRelay::state(claudeSettings), StatusLineRelay::State::current);
    EXPECT_EQ(HookSettings::state(json::parse(bytes(".codex/hooks.json")), AgentSource::codex),
              HookSettings::State::current);
    // Keeps the user's original status line, taken before the relay was put around it.
    EXPECT_EQ(readFile(claude / "settings.json.statusline.pirok.bak"), *SettingsFile::encode(original["statusLine"]));

    // Removed in the order of installation, not in reverse, so taking out one change must not
    // depend on the other being there.
    for (const auto& change : changes) EXPECT_EQ(apply(change, Action::remove), SettingsFile::Outcome::written);
    EXPECT_EQ(readFile(file), originalBytes);
    EXPECT_EQ(readFile(codex), originalBytes);
    // Still the very first contents, although the file was written four times in between.
    EXPECT_EQ(readFile(claude / "settings.json.pirok.bak"), originalBytes);
    for (const auto& change : changes) EXPECT_EQ(apply(change, Action::remove), SettingsFile::Outcome::unchanged);
}
