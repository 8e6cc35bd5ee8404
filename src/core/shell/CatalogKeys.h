#pragma once
// Every catalogue key the application looks up, with the placeholders its text may use. The
// English table (resources/en.lproj/Pirok.strings) holds a text for each; a test checks both
// that and that every key literal in the sources is listed here. Add a key here and to the
// English table together.
#include <array>
#include <string_view>

namespace pirok::catalogKeys {

struct Known {
    std::string_view key;
    std::string_view placeholders;  // names separated by blanks; empty when the text has none
};

// Keys built at run time: a prefix followed by a raw enumeration value.
inline constexpr std::string_view sourcePrefix = "source.";             // AgentSource raw values
inline constexpr std::string_view remoteFailurePrefix = "remote.failure.";  // tunnel failure raw values

// The groups of dotted prefixes whose literals in the sources must be known keys.
inline constexpr std::array groups{
    std::string_view("menu."), std::string_view("hotkey."), std::string_view("status."),
    std::string_view("source."), std::string_view("remote."),
    // bar, detail, mascot, chat engine
    std::string_view("time."), std::string_view("row."), std::string_view("summary."),
    std::string_view("usage."), std::string_view("card."), std::string_view("chat.folder."),
};

// Texts in the sources that share a group's prefix but name a setting, not a catalogue key.
inline constexpr std::array settingsKeys{std::string_view("remote.machines")};

inline constexpr std::array known{
    // status menu
    Known{"menu.edge", ""},
    Known{"menu.edge.right", ""},
    Known{"menu.edge.left", ""},
    Known{"menu.hotkey", "shortcut"},
    Known{"menu.hotkey.change", ""},
    Known{"menu.hotkey.on", ""},
    Known{"menu.hotkey.off", ""},
    Known{"menu.hotkey.failure", "status"},
    Known{"menu.force", ""},
    Known{"menu.force.follow", ""},
    Known{"menu.hooks.install", "source"},
    Known{"menu.hooks.update", "source"},
    Known{"menu.hooks.remove", "source"},
    Known{"menu.hooks.hint.claude", ""},
    Known{"menu.hooks.hint.codex", ""},
    Known{"menu.hooks.hint.remove", ""},
    Known{"menu.hooks.error.unreadable", ""},
    Known{"menu.hooks.error.malformed", ""},
    Known{"menu.hooks.error.noDirectory", ""},
    Known{"menu.hooks.error.changedUnderneath", ""},
    Known{"menu.hooks.error.unwritable", ""},
    Known{"menu.usage.install", ""},
    Known{"menu.usage.remove", ""},
    Known{"menu.usage.modified", ""},
    Known{"menu.usage.hint", ""},
    Known{"menu.remote", ""},
    Known{"menu.remote.failure", "machine failure"},
    Known{"menu.memory", ""},
    Known{"menu.memory.empty", ""},
    Known{"menu.memory.show", ""},
    Known{"menu.memory.clear", ""},
    Known{"menu.memory.confirm", ""},
    Known{"menu.memory.confirm.detail", ""},
    Known{"menu.memory.cancel", ""},
    Known{"menu.memory.do", ""},
    Known{"menu.quit", ""},
    // phase names
    Known{"status.idle", ""},
    Known{"status.working", ""},
    Known{"status.waiting", ""},
    Known{"status.review", ""},
    Known{"status.failed", ""},
    // agent names ("source." + raw value)
    Known{"source.claude", ""},
    Known{"source.codex", ""},
    // tunnel failures ("remote.failure." + raw value)
    Known{"remote.failure.authentication", ""},
    Known{"remote.failure.portBusy", ""},
    Known{"remote.failure.hostKey", ""},
    Known{"remote.failure.hostName", ""},
    Known{"remote.failure.unreachable", ""},
    Known{"remote.failure.other", ""},
    // bar, detail, mascot, chat engine
    Known{"time.justNow", ""},
    Known{"time.minutes", "count"},
    Known{"time.hours", "count"},
    Known{"time.days", "count"},
    Known{"status.waiting.approval", ""},
    Known{"status.waiting.answer", ""},
    Known{"status.line", "status time"},
    Known{"row.silent", ""},
    Known{"row.unreachable", ""},
    Known{"summary.sessions.one", ""},
    Known{"summary.sessions", "count"},
    Known{"summary.working", "count"},
    Known{"summary.line", "sessions working"},
    Known{"usage.unit.minutes", "count"},
    Known{"usage.unit.hours", "count"},
    Known{"usage.unit.days", "count"},
    Known{"usage.pair", "first second"},
    Known{"usage.percent", "value"},
    Known{"usage.ago", "time"},
    Known{"usage.resets", "time"},
    Known{"card.task", ""},
    Known{"card.tools.one", ""},
    Known{"card.tools", "count"},
    Known{"card.go", ""},
    Known{"card.return", ""},
    Known{"card.closed", "app"},
    Known{"card.notFound", ""},
    Known{"chat.folder.workspace", ""},
    // shortcut recorder
    Known{"hotkey.recorder.prompt", ""},
    Known{"hotkey.recorder.current", "shortcut"},
    Known{"hotkey.recorder.hint", ""},
    Known{"hotkey.recorder.needsModifier", ""},
    Known{"hotkey.recorder.appShortcut", "shortcut"},
    Known{"hotkey.recorder.system", "shortcut use"},
    // the system's own shortcuts
    Known{"hotkey.system.screenshot", ""},
    Known{"hotkey.system.missionControl", ""},
    Known{"hotkey.system.desktop", ""},
    Known{"hotkey.system.inputSource", ""},
    Known{"hotkey.system.spotlight", ""},
    Known{"hotkey.system.finderSearch", ""},
    Known{"hotkey.system.spaces", ""},
    Known{"hotkey.system.other", ""},
    // remote runtime
    Known{"remote.add.unavailable", ""},
    // machines window
    Known{"remote.failure.authentication.advice", "target"},
    Known{"remote.failure.portBusy.advice", "target"},
    Known{"remote.failure.hostKey.advice", "target"},
    Known{"remote.failure.hostName.advice", "target"},
    Known{"remote.failure.unreachable.advice", "target"},
    Known{"remote.failure.other.advice", "target"},
    Known{"remote.state.stopped", ""},
    Known{"remote.state.connecting", ""},
    Known{"remote.state.connected", ""},
    Known{"remote.state.connected.sessions", "sessions"},
    Known{"remote.state.waiting", "failure retry"},
    Known{"remote.retry.soon", ""},
    Known{"remote.retry", "time"},
    Known{"remote.window.title", ""},
    Known{"remote.empty.title", ""},
    Known{"remote.empty.body", ""},
    Known{"remote.empty.requirement", ""},
    Known{"remote.environment", ""},
    Known{"remote.add.placeholder", ""},
    Known{"remote.add", ""},
    Known{"remote.add.empty", ""},
    Known{"remote.add.option", ""},
    Known{"remote.add.invalidCharacter", ""},
    Known{"remote.add.duplicate", "name"},
    Known{"remote.setup", ""},
    Known{"remote.setup.automatic", ""},
    Known{"remote.setup.manual", ""},
    Known{"remote.auto.body", ""},
    Known{"remote.auto.hooks.install", ""},
    Known{"remote.auto.hooks.remove", ""},
    Known{"remote.auto.usage.install", ""},
    Known{"remote.auto.usage.remove", ""},
    Known{"remote.auto.busy", "name"},
    Known{"remote.change.usage", ""},
    Known{"remote.result.part", "change result"},
    Known{"remote.result.installed", ""},
    Known{"remote.result.removed", ""},
    Known{"remote.result.current", ""},
    Known{"remote.result.absent", ""},
    Known{"remote.result.unreadable", ""},
    Known{"remote.result.malformed", ""},
    Known{"remote.result.noDirectory", ""},
    Known{"remote.result.changedUnderneath", ""},
    Known{"remote.result.unwritable", ""},
    Known{"remote.result.unreachable", ""},
    Known{"remote.manual.body", ""},
    Known{"remote.manual.claude", ""},
    Known{"remote.manual.codex", ""},
    Known{"remote.manual.statusLine", ""},
    Known{"remote.manual.wrapping", "placeholder"},
    Known{"remote.manual.remove", "marker"},
    Known{"remote.manual.surface", ""},
    Known{"remote.copy", ""},
    Known{"remote.copied", ""},
    Known{"remote.remove", ""},
    Known{"remote.remove.confirm", "name"},
    Known{"remote.remove.cancel", ""},
    Known{"remote.remove.do", ""},
};

}  // namespace pirok::catalogKeys
