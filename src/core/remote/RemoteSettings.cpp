#include "core/remote/RemoteSettings.h"

#include "core/endpoint/LocalAPI.h"
#include "core/settings/HookSettings.h"
#include "core/settings/SettingsEdit.h"
#include "core/settings/StatusLineRelay.h"
#include "core/text/Text.h"

#include <algorithm>

namespace pirok::RemoteSettings {

using SettingsFile::Settings;

namespace {

// The first part of both scripts. Afterwards `f` is the file under the home folder, `t` the
// file it resolves to through at most 40 links (a relative link taken from its own folder),
// and `sum` prints the cksum line of `t`, or "absent", and fails for anything that exists but
// is no readable regular file. Where readlink is missing or fails, a link's target is what
// `ls -ld` prints after the first " -> ". Ends without a line feed.
std::string prelude(std::string_view path) {
    return "f=\"$HOME\"/" + singleQuoted(path) +
           "\n"
           "[ -d \"${f%/*}\" ] || exit 10\n"
           "link() {\n"
           "  readlink \"$1\" 2>/dev/null && return 0\n"
           "  l=$(ls -ld \"$1\") || return 1\n"
           "  printf '%s\\n' \"${l#* -> }\"\n"
           "}\n"
           "t=$f\n"
           "i=0\n"
           "while [ -h \"$t\" ]; do\n"
           "  i=$((i + 1))\n"
           "  [ \"$i\" -le 40 ] || exit 11\n"
           "  l=$(link \"$t\") || exit 11\n"
           "  case $l in\n"
           "    /*) t=$l ;;\n"
           "    *) t=${t%/*}/$l ;;\n"
           "  esac\n"
           "done\n"
           "if [ \"$i\" -gt 0 ] && [ ! -e \"$t\" ]; then exit 11; fi\n"
           "sum() {\n"
           "  if [ -e \"$t\" ]; then\n"
           "    [ -f \"$t\" ] && [ -r \"$t\" ] || return 1\n"
           "    cksum < \"$t\"\n"
           "  else\n"
           "    echo absent\n"
           "  fi\n"
           "}";
}

// The first place at or after `from` where `marker` begins a line of the output: at its very
// start or right after a line feed. npos when there is none.
std::size_t lineStart(std::string_view output, std::string_view marker, std::size_t from = 0) {
    for (;;) {
        const auto at = output.find(marker, from);
        if (at == std::string_view::npos || at == 0 || output[at - 1] == '\n') return at;
        from = at + 1;
    }
}

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string replacingInvalid(std::string_view text) {
    if (text::isValidUTF8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = text::decodeAt(text, offset);
        text::appendUTF8(out, decoded.codePoint);
        offset += decoded.size;
    }
    return out;
}

std::string jsonText(const nlohmann::json& value) { return SettingsFile::encode(value).value_or(""); }

}  // namespace

std::string Change::path() const {
    if (const auto* hooks = std::get_if<Hooks>(&value)) return settingsPath(hooks->source);
    return settingsPath(AgentSource::claude);
}

std::string_view Failure::rawValue() const {
    if (const auto* file = std::get_if<SettingsFile::Failure>(&value)) return pirok::rawValue(*file);
    return isUnreachable() ? "unreachable" : "unstartable";
}

std::vector<std::string> arguments(const std::string& target) {
    return {"-T",
            "-o",
            "BatchMode=yes",
            "-o",
            "ConnectTimeout=10",
            "-o",
            "ServerAliveInterval=15",
            "-o",
            "ServerAliveCountMax=3",
            "-o",
            "ControlMaster=no",
            "-o",
            "ControlPath=none",
            "-o",
            "ClearAllForwardings=yes",
            "-o",
            "RemoteCommand=none",
            "-o",
            "StdinNull=no",
            "-o",
            "ForkAfterAuthentication=no",
            "--",
            target,
            "sh -s"};
}

std::optional<Failure> failure(ExitCode exitCode) {
    if (exitCode == 0) return std::nullopt;
    for (const auto& [code, failure] : exitCodes) {
        if (code == exitCode) return Failure::file(failure);
    }
    return Failure::unreachable();
}

std::optional<ExitCode> code(SettingsFile::Failure failure) {
    for (const auto& [code, known] : exitCodes) {
        if (known == failure) return code;
    }
    return std::nullopt;
}

namespace {

void appendQuoted(std::string& out, std::string_view text) {
    std::string replaced;
    if (!text::isValidUTF8(text)) text = replaced = replacingInvalid(text);
    out.reserve(out.size() + text.size() + 2 +
                3 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\'')));
    out += '\'';
    std::size_t start = 0;
    for (auto quote = text.find('\''); quote != std::string_view::npos; quote = text.find('\'', start)) {
        out.append(text.substr(start, quote - start));
        out += "'\\''";
        start = quote + 1;
    }
    out.append(text.substr(start));
    out += '\'';
}

}  // namespace

std::string singleQuoted(std::string_view text) {
    std::string out;
    appendQuoted(out, text);
    return out;
}

std::string readScript(std::string_view path, std::string_view nonce) {
    return "n=" + singleQuoted(nonce) + "\n" + prelude(path) +
           "\n"
           "s=$(sum) || exit 11\n"
           "printf '\\n%s %s\\n' \"$n\" \"$s\"\n"
           "if [ -e \"$t\" ]; then cat \"$t\" || exit 11; fi\n"
           "exit 0\n";
}

std::expected<Snapshot, Failure> snapshot(ExitCode exitCode, std::string_view output, std::string_view nonce) {
    if (auto failed = failure(exitCode)) return std::unexpected(*failed);
    // The nonce line counts only where it begins a line and is ended by a line feed; login
    // output before it cannot begin a line with a fresh nonce.
    const std::string marker = std::string(nonce) + " ";
    std::size_t at = lineStart(output, marker);
    while (at != std::string_view::npos && output.find('\n', at + marker.size()) == std::string_view::npos) {
        at = lineStart(output, marker, at + 1);
    }
    if (at == std::string_view::npos) return std::unexpected(Failure::file(SettingsFile::Failure::unreadable));
    const auto sumStart = at + marker.size();
    const auto lineEnd = output.find('\n', sumStart);
    Snapshot result;
    result.checksum = replacingInvalid(output.substr(sumStart, lineEnd - sumStart));
    if (result.checksum != "absent") result.bytes = std::string(output.substr(lineEnd + 1));
    return result;
}

std::expected<std::optional<Write>, Failure> plan(const Change& change, Action action,
                                                  const std::optional<std::string>& original) {
    const auto settings = SettingsFile::parse(original);
    if (!settings) return std::unexpected(Failure::file(settings.error()));
    const bool relay = std::holds_alternative<Change::StatusLine>(change.value);
    SettingsFile::Edit edit;
    if (const auto* hooks = std::get_if<Change::Hooks>(&change.value)) {
        edit = action == Action::install ? HookSettings::planInstall(*settings, hooks->source)
                                         : HookSettings::planRemove(*settings, hooks->source);
    } else {
        edit = action == Action::install ? StatusLineRelay::planInstall(*settings)
                                         : StatusLineRelay::planRemove(*settings);
    }
    if (!edit) return std::unexpected(Failure::file(edit.error()));
    if (!*edit) return std::nullopt;
    auto contents = SettingsFile::encode(**edit);
    if (!contents) return std::unexpected(Failure::file(contents.error()));
    Write write{std::move(*contents), std::nullopt};
    if (relay && action == Action::install) {
        auto backup = StatusLineRelay::backupContents(*settings);
        if (!backup) return std::unexpected(Failure::file(backup.error()));
        write.backup = std::move(*backup);
    }
    return write;
}

std::string writeScript(std::string_view path, std::string_view expected, const Write& write, std::string_view nonce) {
    std::string script;
    script.reserve(write.contents.size() + (write.backup ? write.backup->size() : 0) + 4096);
    script += "n=" + singleQuoted(nonce) + "\n";
    script += "e=" + singleQuoted(expected) + "\n";
    script += "c=";
    appendQuoted(script, write.contents);
    script += "\n";
    script += prelude(path);
    // Files are created exclusively: nothing that is already at a name (a file, a link, a fifo)
    // is ever written through or removed, and the exit trap removes only what this run made.
    // A failed redirection on `:` ends a POSIX shell itself before any `|| exit` runs, so the
    // creation runs in a subshell.
    script +=
        "\n"
        "s=$(sum) || exit 11\n"
        "[ \"$s\" = \"$e\" ] || exit 12\n"
        "tmp=\n"
        "btmp=\n"
        "part=\n"
        "trap 'rm -f ${tmp:+\"$tmp\"} ${btmp:+\"$btmp\"} ${part:+\"$part\"}' EXIT\n"
        "trap 'exit 13' HUP INT TERM\n"
        "new() {\n"
        "  if [ -e \"$1\" ] || [ -h \"$1\" ]; then return 1; fi\n"
        "  ( set -C; : > \"$1\" )\n"
        "}\n"
        "x=${t%/*}/.${t##*/}.pirok.$$.tmp\n"
        "if [ -e \"$t\" ]; then\n"
        "  if [ ! -e \"$f.pirok.bak\" ] && [ ! -h \"$f.pirok.bak\" ]; then\n"
        "    new \"$f.pirok.bak\" || exit 13\n"
        "    part=$f.pirok.bak\n"
        "    cp -p \"$t\" \"$part\" || exit 13\n"
        "    part=\n"
        "  fi\n"
        "  new \"$x\" || exit 13\n"
        "  tmp=$x\n"
        "  cp -p \"$t\" \"$tmp\" || exit 13\n"
        "else\n"
        "  new \"$x\" || exit 13\n"
        "  tmp=$x\n"
        "fi\n"
        "printf '%s' \"$c\" >| \"$tmp\" || exit 13\n"
        "s=$(sum) || exit 11\n"
        "[ \"$s\" = \"$e\" ] || exit 12\n";
    if (write.backup) {
        script += "b=";
        appendQuoted(script, *write.backup);
        script +=
            "\n"
            "bak=$f.statusline.pirok.bak\n"
            "if [ -d \"$bak\" ]; then exit 13; fi\n"
            "x=${f%/*}/.${f##*/}.statusline.pirok.$$.tmp\n"
            "(umask 077 && new \"$x\") || exit 13\n"
            "btmp=$x\n"
            "if [ -e \"$t\" ]; then cp -p \"$t\" \"$btmp\" || exit 13; fi\n"
            "printf '%s' \"$b\" >| \"$btmp\" || exit 13\n"
            "mv -f \"$btmp\" \"$bak\" || exit 13\n"
            "btmp=\n";
    }
    script +=
        "mv -f \"$tmp\" \"$t\" || exit 13\n"
        "tmp=\n"
        "printf '\\n%s ok\\n' \"$n\"\n"
        "exit 0\n";
    return script;
}

std::optional<Failure> writeFailure(ExitCode exitCode, std::string_view output, std::string_view nonce) {
    if (auto failed = failure(exitCode)) return failed;
    const std::string line = std::string(nonce) + " ok";
    for (auto at = lineStart(output, line); at != std::string_view::npos; at = lineStart(output, line, at + 1)) {
        const auto end = at + line.size();
        if (end == output.size() || output[end] == '\n') return std::nullopt;
    }
    return Failure::unreachable();
}

Manual manual() {
    const Settings empty = Settings::object();
    return Manual{
        jsonText(HookSettings::installing(empty, AgentSource::claude)),
        jsonText(HookSettings::installing(empty, AgentSource::codex)),
        jsonText(StatusLineRelay::installing(empty).value_or(empty)),
        StatusLineRelay::command(std::string(Manual::placeholder), LocalAPI::defaultPort),
        "127.0.0.1:" + std::to_string(LocalAPI::defaultPort),
    };
}

}  // namespace pirok::RemoteSettings
