#pragma once
// The application's own English string table, read from the source tree, as a catalogue.
#include "core/shell/Catalog.h"

namespace pirok::testing {

// Read once; an unreadable table fails the test that asks for it.
const Catalog& englishCatalog();

}  // namespace pirok::testing
