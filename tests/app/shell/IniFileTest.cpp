// The Qt-free reader of the defaults file against QSettings itself: what QSettings writes reads
// back byte for byte, and hand-written files read as QSettings reads them.
#include "core/settings/IniFile.h"

#include "app/platform/ProcessEnvironment.h"
#include "app/shell/Defaults.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace pirok;
using pirok::testing::ScopedVariable;
using pirok::testing::TempDir;

namespace {

// QSettings treats only a slash as the start of a group, so this dotted key has none and is kept
// under [General] in an INI file.
constexpr std::string_view key = "remote.machines";

// What QSettings reads under the key of a file: the bytes of a byte array, none for anything else.
std::optional<std::string> qtReads(const std::filesystem::path& file, std::string_view name = key) {
    QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
    const QVariant value = settings.value(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    // A missing key gives an invalid variant, plain text a string and an unquoted comma a list,
    // and each of these becomes none. An empty byte array keeps its type and comes back as an
    // empty string, which is not none.
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    return value.toByteArray().toStdString();
}

}  // namespace

TEST(IniFile, ReadsWhatQSettingsWrites) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    // The literal with zero bytes needs its explicit length, since a string built from a bare
    // pointer would stop at the first one. It is cut into pieces to end each escape in time: \x01
    // and f written together would be read as \x01f.
    const std::vector<std::string> cases{
        R"([{"id":"1","name":"box","target":"me@box"},{"id":"2","name":"a, b; c = d","target":"x"}])",
        everyByte,
        std::string("\0"
                    "0a\0"
                    "7\x01"
                    "f\x7F"
                    "9",
                    10),  // escapes followed by what reads as digits
        "  spaces around  ",
        "\"quoted\" \\ back\\slash",
        "line\nbreak\r\nand\ttab",
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x80\xA6",  // UTF-8 bytes
        "",
        ")",
        "@ByteArray(nested)",
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        TempDir dir;
        const auto file = dir / "Pirok.conf";
        {
            // The block ends this object before the file is read, because its destructor writes
            // out what setValue may still hold in memory.
            QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
            // The neighbours differ in shape, a quoted text, a key in the group chat and a list,
            // so the reader has to pick its entry out from among them.
            settings.setValue("bar.edge", "\"left\"");
            settings.setValue("chat/hotkey", "true");
            settings.setValue(QString::fromUtf8(key.data(), key.size()),
                              QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
            settings.setValue("zzz", QStringList{"a", "b"});
        }
        // QSettings must get its own bytes back before the comparison below means anything. A
        // failure here ends the whole test, not just this case.
        ASSERT_EQ(qtReads(file), bytes);
        EXPECT_EQ(IniFile::byteArray(pirok::testing::readFile(file), key), bytes);
    }
}

TEST(IniFile, ReadsHandWrittenFilesAsQSettingsDoes) {
    // QSettings supplies the expected values, and agreeing on none counts too. For example,
    // @ByteArray(a, b) without quotes splits into a list and gives none, while in quotes it gives
    // the bytes a, b. Backslashes are doubled for C++, so the file holds \101\x42\x43, octal and
    // hex for ABC.
    const std::vector<std::string> files{
        "[General]\nremote.machines=@ByteArray(abc)\n",
        "remote.machines=@ByteArray(before any group)\n",
        "[general]\r\nremote.machines = @ByteArray(crlf and blanks)   \r\n",
        "\xef\xbb\xbf[General]\nremote.machines=@ByteArray(after a BOM)\n",
        "; a comment\n[General]\n; remote.machines=@ByteArray(commented)\nremote.machines=@ByteArray(x)\n",
        "[General]\nremote.machines=@ByteArray(first)\nremote.machines=@ByteArray(last)\n",
        "[General]\nremote.machines=@ByteArray(replaced)\nremote.machines=by a text\n",  // the last line counts
        "[General]\nremote.machines=@ByteArray(kept)\n[other]\nremote.machines=@ByteArray(other group)\n",
        "[other]\nremote.machines=@ByteArray(other group only)\n",
        "[%General]\nremote.machines=@ByteArray(a group named general)\n",
        "[General]\nremote.machines=@ByteArray(a, b)\n",  // a list
        "[General]\nremote.machines=\"@ByteArray(a, b)\"\n",
        "[General]\nremote.machines=@ByteArray(a)\"(b, c)\" \n",
        "[General]\nremote.machines=\"@ByteArray(quoted and \" spaced )\n",
        "[General]\nremote.machines=@ByteArray(semi;colon)\n",
        "[General]\nremote.machines=\"@ByteArray(semi;colon)\"\n",
        "[General]\nremote.machines=@ByteArray(broken \\\n line)\n",
        "[General]\nremote.machines=\"@ByteArray(two\nlines)\"\n",
        "[General]\nremote.machines=@ByteArray(\\101\\x42\\x43\\0\\x\\q\\?\\'end)\n",
        "[General]\nremote.machines=@ByteArray(\\x1234567)\n",  // wider than a character
        "[General]\nremote.machines=@ByteArray(\\x41 )\n",
        "[General]\nremote.machines=@ByteArray(\xC3\xA9\xE2\x82\xAC\xFF)\n",  // Latin-1, beyond, invalid
        "[General]\nremote.machines=@ByteArray(trailing backslash\\",
        "[General]\nremote%2Emachines=@ByteArray(escaped key)\n",
        "[General]\nRemote.Machines=@ByteArray(other case)\n",
        "[General]\nremote.machines=plain text\n",
        "[General]\nremote.machines=@ByteArray(unclosed\n",
        "[General]\nremote.machines\n",
        "[General]\nremote.machines=\n",
        "",
    };
    for (const auto& text : files) {
        SCOPED_TRACE(::testing::PrintToString(text));
        TempDir dir;
        dir.write("Pirok.conf", text);
        EXPECT_EQ(IniFile::byteArray(text, key), qtReads(dir / "Pirok.conf"));
    }
}

// The file is the one the application's defaults use, for each way the environment names it (a
// relative folder from the current one).
TEST(IniFile, UserDefaultsFileIsTheApplications) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {"/config/here", "/home/ann"},    {std::nullopt, "/home/ann"}, {"", "/home/ann/./x/../"}, {std::nullopt, ""},
        {"relative/config", "/home/ann"},
    };
    for (const auto& [config, home] : cases) {
        SCOPED_TRACE(config.value_or("(unset)") + " " + home.value_or("(unset)"));
        // Each guard is built in its branch but lives to the end of the pass, so both variables
        // are in place when the two sides look them up. An absent variable is asked for
        // explicitly, or a value from the surrounding environment would show through.
        std::optional<ScopedVariable> xdg, h;
        if (config) xdg.emplace("XDG_CONFIG_HOME", *config);
        else xdg.emplace("XDG_CONFIG_HOME", std::nullopt);
        if (home) h.emplace("HOME", *home);
        else h.emplace("HOME", std::nullopt);
        const auto defaults = Defaults::standard();
        ASSERT_TRUE(defaults);
        // Both paths are tidied as text, so the folders need not exist: /home/ann/./x/../ becomes
        // /home/ann/. The reader's path is made absolute first, which puts relative/config under
        // the current folder.
        EXPECT_EQ(std::filesystem::path(defaults->fileName().toStdString()).lexically_normal(),
                  std::filesystem::absolute(IniFile::userDefaultsFile(processEnvironment())).lexically_normal());
    }
}
