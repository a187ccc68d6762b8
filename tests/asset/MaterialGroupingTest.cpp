/*
 * Checks how materials are sorted into classes and how triangles are then pulled out by key.
 * Materials with equal properties share a class and yield one merged group, entries with equal
 * neighbouring keys form runs, and a triangle subset is copied out with its elements renumbered.
 * Outputs are often preloaded with junk, so that a call which appended instead of replacing would
 * fail.
 */
#include "asset/MaterialGrouping.h"
#include "asset/Asset.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

using namespace qvnx;

// The value goes into the active slot, with the index in the first of four components, so later
// comparisons must match all four.
std::shared_ptr<qvnmat::MaterialGroup> groupWith(bool doubleSided, double ior)
{
    auto group = qvnmat::createNamedMaterial(qvnmat::GLTFKind);
    auto material = qvnmat::activeSlotMaterial(group);
    material->setDoubleSided(doubleSided);
    material->setValue(qvnmat::IOR, qvnmat::MaterialValue(ior, 0.0, 0.0, 0.0));
    return group;
}

TEST(MaterialGrouping, AlikeMaterialsShareAClassAndAMergedGroup)
{
    Asset asset;
    asset.materialKind = qvnmat::AdobeStandardKind;
    // Materials 0 and 2 are alike; 1 differs from them only in being single-sided.
    asset.materialGroups = {groupWith(true, 1.5), groupWith(false, 1.5), groupWith(true, 1.5)};

    std::vector<std::vector<std::int64_t>> classes = {{99}};
    std::vector<std::shared_ptr<qvnmat::MaterialGroup>> merged;
    const auto& result = asset.groupMaterialsByProperties({0, 1, 2}, classes, merged);
    EXPECT_EQ(&result, &classes);
    // The double-sided key of the first material is 0, so its class sorts first.
    EXPECT_EQ(classes, (std::vector<std::vector<std::int64_t>>{{0, 2}, {1}}));
    ASSERT_EQ(merged.size(), 2u);
    for (std::size_t i = 0; i < merged.size(); ++i) {
        ASSERT_NE(merged[i], nullptr) << i;
        const auto material = qvnmat::activeSlotMaterial(merged[i]);
        // The sources are glTF, so the merged material has been converted to the asset's kind and
        // must still carry its properties.
        EXPECT_EQ(material->kind(), qvnmat::AdobeStandardKind);
        EXPECT_EQ(*material->getValue(qvnmat::IOR), qvnmat::MaterialValue(1.5, 0.0, 0.0, 0.0));
    }
    // Entry i of merged belongs to class i: merged[0] stands for materials 0 and 2.
    EXPECT_TRUE(qvnmat::activeSlotMaterial(merged[0])->isDoubleSided());
    EXPECT_FALSE(qvnmat::activeSlotMaterial(merged[1])->isDoubleSided());

    classes = {{99}};
    merged.clear();
    asset.groupMaterialsByProperties({}, classes, merged);
    EXPECT_TRUE(classes.empty());
    EXPECT_TRUE(merged.empty());
}

TEST(MaterialGrouping, RunsOfEqualKeys)
{
    std::vector<FlatteningEntry> entries(4);
    const std::vector<std::vector<std::uint64_t>> keys = {{1}, {1}, {2}, {1}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].id = 10 + i;
        entries[i].keys = keys[i];
    }
    // Only neighbours are compared, so 13 does not rejoin 10 and 11 despite its equal key.
    EXPECT_EQ(groupRunsByKeys(entries), (std::vector<std::vector<std::uint64_t>>{{10, 11}, {12}, {13}}));
    // A longer list is a different list.
    entries[1].keys = {1, 0};
    EXPECT_EQ(groupRunsByKeys(entries).size(), 4u);
    EXPECT_TRUE(groupRunsByKeys(std::vector<MaterialClassEntry>{}).empty());
}

TEST(MaterialGrouping, ExtractTriangleSubsetNumbersElementsByFirstUse)
{
    qvn::UIntVector source;
    source.vector() = {5, 6, 7, 1, 2, 3, 7, 8, 5};
    qvn::DoubleVector values;
    for (int i = 0; i < 9; ++i) {
        // Element i holds 10i and 10i + 1, so 50, 51 in the output must come from element 5.
        values.pushBack(10.0 * i);
        values.pushBack(10.0 * i + 1);
    }
    qvn::UIntVector outIndices;
    qvn::DoubleVector outValues;
    std::map<std::uint32_t, std::uint32_t> remap = {{100, 100}};
    // Key 0 picks triangles (5, 6, 7) and (7, 8, 5): 5, 6, 7 become 0, 1, 2, then 7 is reused, 8
    // becomes 3 and 5 is reused.
    extractTriangleSubset({0, 1, 0}, 0, source, outIndices, values, 2, outValues, remap);
    EXPECT_EQ(outIndices.vector(), (std::vector<std::uint32_t>{0, 1, 2, 2, 3, 0}));
    EXPECT_EQ(outValues.vector(), (std::vector<double>{50, 51, 60, 61, 70, 71, 80, 81}));
    EXPECT_EQ(remap, (std::map<std::uint32_t, std::uint32_t>{{5, 0}, {6, 1}, {7, 2}, {8, 3}}));

    // Keys beyond the index buffer's triangles are not read.
    qvn::UIntVector moreIndices;
    qvn::DoubleVector moreValues;
    extractTriangleSubset({1, 1, 1, 1}, 1, source, moreIndices, values, 2, moreValues, remap);
    EXPECT_EQ(moreIndices.size(), 9u);

    qvn::UIntVector empty;
    std::map<std::uint32_t, std::uint32_t> untouched = {{1, 2}};
    // With no source indices the call leaves its outputs as they were, including the six indices
    // from the first call.
    extractTriangleSubset({0}, 0, empty, outIndices, values, 2, outValues, untouched);
    EXPECT_EQ(untouched, (std::map<std::uint32_t, std::uint32_t>{{1, 2}}));
    EXPECT_EQ(outIndices.size(), 6u);
}

} // namespace
