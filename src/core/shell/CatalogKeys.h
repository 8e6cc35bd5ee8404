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
    std::string_view("source."), std::string_view("remote.failure."),
    // bar, detail, mascot, chat engine
    std::string_view("time."), std::string_view("row."), std::string_view("summary."),
    std::string_view("usage."), std::string_view("card."), std::string_view("chat.folder."),
};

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
    // chat window
    Known{"chat.suggestion.capabilities", ""},
    Known{"chat.suggestion.memory", ""},
    Known{"chat.suggestion.disk", ""},
    Known{"chat.suggestion.organize", ""},
    Known{"chat.suggestion.contents", ""},
    Known{"chat.suggestion.summarize", ""},
    Known{"chat.suggestion.tables", ""},
    Known{"chat.suggestion.explain", ""},
    Known{"chat.suggestion.text", ""},
    Known{"chat.suggestion.compareTwo", ""},
    Known{"chat.suggestion.compare", ""},
    Known{"chat.notDone", ""},
    Known{"chat.notDone.auto", ""},
    Known{"chat.notDone.retry", ""},
    Known{"chat.tool.running", ""},
    Known{"chat.tool.failed", ""},
    Known{"chat.tool.done", ""},
    Known{"chat.permission.title", ""},
    Known{"chat.permission.tool", "tool"},
    Known{"chat.permission.folder", "folder"},
    Known{"chat.permission.allow", ""},
    Known{"chat.permission.deny", ""},
    Known{"chat.permission.always", ""},
    Known{"chat.permission.access", ""},
    Known{"chat.permission.allowed", ""},
    Known{"chat.permission.allowedAlways", ""},
    Known{"chat.permission.denied", ""},
    Known{"chat.permission.expired", ""},
    Known{"chat.code.copy", ""},
    Known{"chat.code.copied", ""},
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
};

}  // namespace pirok::catalogKeys
