/*
 * Lets gtest print Failure and Snapshot readably: the overloads sit in the types' own namespace,
 * where lookup finds them, and bytes appear as a count.
 */
#pragma once
// Readable remote-settings values in test failures.
#include "core/remote/RemoteSettings.h"

#include "support/SettingsPrinters.h"

#include <ostream>

namespace pirok::RemoteSettings {
inline void PrintTo(const Failure& f, std::ostream* os) { *os << f.rawValue(); }
inline void PrintTo(const Snapshot& s, std::ostream* os) {
    *os << "{checksum " << s.checksum << ", " << (s.bytes ? std::to_string(s.bytes->size()) + " bytes" : "no file")
        << "}";
}
}  // namespace pirok::RemoteSettings
