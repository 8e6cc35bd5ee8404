// The application's fonts when their configuration was loaded ahead on a thread of its own.
#include "app/bar/BarFonts.h"

#include <QFontDatabase>

#include <gtest/gtest.h>

namespace pirok {
namespace {

TEST(BarFonts, PreparedAheadTheyAreTheFacesTheDatabaseNames) {
    // A second preparation, or one after the first use, changes nothing.
    BarFonts::prepare();
    BarFonts::prepare();
    const BarFonts& shared = BarFonts::shared();
    BarFonts::prepare();
    const BarFonts chosen(QFontDatabase::families());
    EXPECT_EQ(shared.textFamily(), chosen.textFamily());
    EXPECT_EQ(shared.roundedFamily(), chosen.roundedFamily());
    EXPECT_TRUE(QFontDatabase::families().contains(shared.textFamily())) << shared.textFamily().toStdString();
    EXPECT_EQ(&BarFonts::shared(), &shared);
}

}  // namespace
}  // namespace pirok
