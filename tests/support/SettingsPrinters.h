#pragma once
// Readable names of the settings edits' outcomes, failures and states in test failures.
#include "core/settings/HookSettings.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/StatusLineRelay.h"

#include <ostream>

namespace pirok::SettingsFile {
inline void PrintTo(Failure f, std::ostream* os) { *os << rawValue(f); }
inline void PrintTo(Outcome o, std::ostream* os) { *os << rawValue(o); }
}  // namespace pirok::SettingsFile
namespace pirok::HookSettings {
inline void PrintTo(State s, std::ostream* os) { *os << rawValue(s); }
}  // namespace pirok::HookSettings
namespace pirok::StatusLineRelay {
inline void PrintTo(State s, std::ostream* os) { *os << rawValue(s); }
}  // namespace pirok::StatusLineRelay
