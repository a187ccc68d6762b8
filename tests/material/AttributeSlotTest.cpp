/*
 * Compares the slot and pixel type lookup functions with expected tables written out as literals.
 * The loops walk rows or a range of numbers and name the failing entry through SCOPED_TRACE.
 * Numbers outside the tables are included, so the fallback answers are pinned too. The tests share
 * no state and can run in any order.
 */
#include "material/AttributeSlot.h"
#include "material/PixelType.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <set>

using namespace qvnmat;

namespace {

AttributeSlot slotOf(int n) { return static_cast<AttributeSlot>(n); }

} // namespace

TEST(AttributeSlotTest, ComponentCountsAndColourFlags)
{
    // Each colour slot is also in this set. Slots 6, 7, 14, 18 and 44 have three components
    // without being colours.
    const std::set<int> threeComponents = {0, 5, 6, 7, 13, 14, 18, 21, 25, 30, 42, 44, 47};
    const std::set<int> colourSlots = {0, 5, 13, 21, 25, 30, 42, 47};
    for (int n = -2; n <= 60; ++n) {
        SCOPED_TRACE(n);
        int expected = 1;
        // Slot 51 still has one component, 52 has none, and negative numbers are treated like
        // those past the end.
        if (n < 0 || n >= 52)
            expected = 0;
        else if (threeComponents.count(n))
            expected = 3;
        EXPECT_EQ(baseComponentCount(slotOf(n)), expected);
        EXPECT_EQ(isColorSlot(slotOf(n)), colourSlots.count(n) == 1);
    }
    // Three components without being colours.
    EXPECT_EQ(baseComponentCount(Specular), 3);
    EXPECT_FALSE(isColorSlot(Specular));
    EXPECT_EQ(baseComponentCount(ScatteringDistanceScale), 3);
    EXPECT_FALSE(isColorSlot(ScatteringDistanceScale));
    EXPECT_EQ(baseComponentCount(Opacity), 1);
}

TEST(AttributeSlotTest, DefaultColumns)
{
    const MaterialValue ones = MaterialValue::all(1.0);
    const MaterialValue zero{};
    const MaterialValue flatNormal{0.5, 0.5, 1.0, 1.0};
    struct Row {
        AttributeSlot slot;
        MaterialValue base, gltf, adobe;
    };
    // Columns are slot, base, glTF, Adobe. Rows whose columns differ, such as NormalScale with 0,
    // 1, 1, show a lookup that reads the wrong column.
    const Row rows[] = {
        {BaseColor, ones, ones, {0.5, 0.5, 0.5, 1.0}},
        {Metallic, ones, ones, zero},
        {Roughness, ones, ones, MaterialValue::all(0.3)},
        {Emissive, zero, zero, ones},
        {TSNormal, ones, flatNormal, flatNormal},
        {NormalScale, zero, ones, ones},
        {Displacement, zero, zero, MaterialValue::all(0.5)},
        {IOR, {1.5, 0, 0, 0}, {1.5, 0, 0, 0}, MaterialValue::all(1.5)},
        {IridescenceIOR, {1.3, 0, 0, 0}, {1.3, 0, 0, 0}, zero},
        {IridescenceThicknessMin, {100, 0, 0, 0}, {100, 0, 0, 0}, zero},
        {IridescenceThicknessMax, {400, 0, 0, 0}, {400, 0, 0, 0}, zero},
        {CoatIOR, zero, zero, MaterialValue::all(1.6)},
        {DoubleSided, zero, zero, zero},
        {SlotEnd, zero, zero, zero},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.slot));
        EXPECT_EQ(baseDefaultValue(row.slot), row.base);
        EXPECT_EQ(gltfDefaultValue(row.slot), row.gltf);
        EXPECT_EQ(adobeDefaultValue(row.slot), row.adobe);
    }
}

TEST(AttributeSlotTest, AttenuationDistanceIsLargestFiniteDouble)
{
    const MaterialValue value = gltfDefaultValue(AttenuationDistance);
    EXPECT_EQ(value[0], DBL_MAX);
    EXPECT_NE(value[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(baseDefaultValue(AttenuationDistance), MaterialValue{});
}

TEST(AttributeSlotTest, GltfFactorWhenTextured)
{
    // The plain default of Emissive is zero, which would blank a texture it multiplies, so the
    // textured factor is one. Transmission stays at zero even then.
    EXPECT_EQ(gltfDefaultFactorWhenTextured(Emissive), MaterialValue::all(1.0));
    EXPECT_EQ(gltfDefaultFactorWhenTextured(ClearcoatNormal), MaterialValue::all(1.0));
    EXPECT_EQ(gltfDefaultFactorWhenTextured(Metallic), gltfDefaultValue(Metallic));
    EXPECT_EQ(gltfDefaultFactorWhenTextured(Transmission), MaterialValue{});
}

TEST(PixelTypeTest, Table)
{
    struct Row {
        int type, channels, bytes, mask;
    };
    // The mask has one low bit per channel, so three channels give 7. Types 12 and -1 lie outside
    // the table: no channels and no bytes, but the full mask 15.
    const Row rows[] = {
        {0, 1, 1, 1}, {1, 1, 2, 1},  {2, 1, 4, 1},  {3, 2, 2, 3},   {4, 2, 4, 3},    {5, 2, 8, 3},   {6, 3, 3, 7},
        {7, 3, 6, 7}, {8, 3, 12, 7}, {9, 4, 4, 15}, {10, 4, 8, 15}, {11, 4, 16, 15}, {12, 0, 0, 15}, {-1, 0, 0, 15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(channelCountOf(row.type), row.channels);
        EXPECT_EQ(bytesPerPixelOf(row.type), row.bytes);
        EXPECT_EQ(channelMaskOf(row.type), row.mask);
    }
}
