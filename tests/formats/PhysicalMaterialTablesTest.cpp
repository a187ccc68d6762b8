/*
 * Checks the sizes of four lookup tables and a few sample entries, so that a lost, added or
 * renumbered entry shows up. A slot number need not equal its key: key 9 gives 7 and key 16 gives
 * 17.
 */
#include "formats/PhysicalMaterialTables.h"

#include <gtest/gtest.h>

TEST(PhysicalMaterialTablesTest, PhysicalMaterialMaps)
{
    EXPECT_EQ(qvnx::physicalMaterialValueProperties.size(), 7u);
    EXPECT_EQ(qvnx::physicalMaterialColorProperties.size(), 5u);
    EXPECT_EQ(qvnx::physicalMaterialMapProperties.size(), 13u);
    EXPECT_EQ(qvnx::physicalMaterialMapSlots.size(), 13u);
    EXPECT_EQ(qvnx::physicalMaterialValueProperties.at(31), "trans_ior");
    EXPECT_EQ(qvnx::physicalMaterialColorProperties.at(25), "refl_color");
    EXPECT_EQ(qvnx::physicalMaterialMapProperties.at(9), "diff_rough_map");
    // Kept as listed.
    EXPECT_EQ(qvnx::physicalMaterialMapSlots.at(9), 7);
    EXPECT_EQ(qvnx::physicalMaterialMapSlots.at(16), 17);
    EXPECT_EQ(qvnx::physicalMaterialMapSlots.at(25), 26);
    EXPECT_EQ(qvnx::physicalMaterialMapSlots.begin()->first, 0);
}
