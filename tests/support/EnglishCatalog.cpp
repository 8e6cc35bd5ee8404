/*
 * Parses the English strings file on the first call and hands every later caller the same
 * catalogue.
 */
#include "support/EnglishCatalog.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pirok::testing {

const Catalog& englishCatalog() {
    static const Catalog catalog = [] {
        const auto file = std::filesystem::path(PIROK_SOURCE_DIR) / "resources/en.lproj/Pirok.strings";
        auto table = Catalog::parseTable(readFile(file));
        EXPECT_TRUE(table) << file;
        Catalog::Tables tables;
        // A table that failed to parse leaves the catalogue without "en" for later callers too.
        if (table) tables.emplace("en", std::move(*table));
        return Catalog(std::move(tables));
    }();
    return catalog;
}

}  // namespace pirok::testing
