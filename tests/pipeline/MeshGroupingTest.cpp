/*
 * Groups the meshes of small scenes by the keys that property handlers give their materials, then
 * checks the groups, the merged materials and the printed output. A GroupingCase holds the scene
 * and the call's arguments, and the fixture's group functions turn it into one call of
 * groupMeshesByMaterialKeys. The call returns lists of mesh indices and also fills the asset's
 * flatteningRecord, where the later tests look up the merged materials. Handlers collect classes
 * while they classify, so each grouping call gets a new list. Log text is read from the scope,
 * while the group table goes to standard output.
 */
#include "MeshBuildersSupport.h"

#include "material/MaterialMerging.h"
#include "material/Texture.h"
#include "pipeline/MeshGrouping.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using meshbuild_test::addBlendMaterial;
using meshbuild_test::addInstancedMesh;
using meshbuild_test::addMaterial;
using meshbuild_test::addPlainMaterial;
using meshbuild_test::bareTriangle;
using meshbuild_test::captureStdout;
using meshbuild_test::PipelineScope;
using meshbuild_test::twoMaterialMesh;
using qvnx::ops::FlattenMode;
using qvnx::ops::MeshGroups;

// A material that differs from a plain one in a single property; only the first of the four
// components carries the number.
std::int32_t addIorMaterial(qvnx::Asset& asset, double ior)
{
    return addMaterial(asset, [ior](qvnmat::SlotMaterial& m) { m.setValue(qvnmat::IOR, {ior, 0, 0, 0}); });
}

std::int32_t addDoubleSidedMaterial(qvnx::Asset& asset)
{
    return addMaterial(asset, [](qvnmat::SlotMaterial& m) { m.setDoubleSided(true); });
}

// A textured material (BaseColor) for the tiled-UV checks.
std::int32_t addTexturedMaterial(qvnx::Asset& asset)
{
    return addMaterial(asset, [](qvnmat::SlotMaterial& m) {
        m.setTexture(qvnmat::BaseColor, qvnmat::makeTexture(4, 4, qvnmat::RGBA8));
    });
}

// A triangle with UV set 0 spanning `extent` in u and v.
std::shared_ptr<qvnx::Mesh> triangleWithUvs(std::int32_t material, double extent)
{
    auto mesh = bareTriangle(material);
    mesh->addUvSet();
    // The UVs run from 0 to `extent` on both axes, so 4.0 covers four repeats of the texture and
    // 1.0 exactly one.
    mesh->uvSets[0].vector() = {0, 0, extent, 0, 0, extent};
    mesh->uvIndexSets[0].vector() = {0, 1, 2};
    return mesh;
}

qvnx::ops::CompactSettings settingsKeepingTiledUvs()
{
    qvnx::ops::CompactSettings settings;
    // The grouping call has a separateTiledUvs argument too, and the cases show that the split
    // needs both: with that argument set but this field left at its default, tiled and untiled
    // meshes share a group.
    settings.keepTiledUVs = true;
    // Lies between the two extents in use: 4.0 counts as tiled, 1.0 does not.
    settings.tilingThreshold = 1.5;
    return settings;
}

qvnx::ops::CompactSettings defaultCompactSettings() { return {}; }

// One scene, the grouping call's arguments and the groups it must give.
struct GroupingCase {
    const char* name;
    std::function<void(qvnx::Asset&)> build;
    FlattenMode mode;
    // A factory and not a list, so that each call starts with handlers that have classified
    // nothing. It may be null, which gives an empty list, as in full mode.
    std::function<qvnx::PropertyHandlerList()> handlers;
    // Inner lists hold mesh indices. Both the order of the groups and the order inside them are
    // compared.
    MeshGroups expected;
    bool separateTiledUvs = false;
    // The highest mesh index to include; -1 sets no limit.
    std::int32_t limit = -1;
    std::function<qvnx::ops::CompactSettings()> settings = defaultCompactSettings;
};

class MeshGrouping : public ::testing::Test {
protected:
    MeshGroups group(const GroupingCase& c) { return groupIn(asset, c); }
    // Static and given its asset, so the table of cases can use a new scene per case while other
    // tests use the fixture's asset through group().
    static MeshGroups groupIn(qvnx::Asset& asset, const GroupingCase& c)
    {
        // Calling an empty std::function throws, so a null factory has to be tested first. The
        // list is a local because the handlers must live until the grouping call returns.
        qvnx::PropertyHandlerList handlers = c.handlers ? c.handlers() : qvnx::PropertyHandlerList();
        return qvnx::ops::groupMeshesByMaterialKeys(asset, c.settings(), asset.rootNode, c.mode, handlers,
                                                    c.separateTiledUvs, c.limit);
    }

    // Starts at verbosity 4, the level at which the conflict message is expected.
    PipelineScope scope{4};
    qvnx::Asset asset;
};

TEST_F(MeshGrouping, GroupsFollowTheHandlerKeys)
{
    // A mesh appears once for each distinct key list among its materials, so the same index can
    // stand in two groups: the IOR case expects {0} twice for its only mesh.
    const std::vector<GroupingCase> cases{
        {"identical opaque materials share a group, a double-sided one does not",
         [](qvnx::Asset& a) {
             // Two separate materials with equal properties: meshes 0 and 1 meet through equal
             // keys, not through a common material index.
             addInstancedMesh(a, bareTriangle(addPlainMaterial(a)));
             addInstancedMesh(a, bareTriangle(addPlainMaterial(a)));
             addInstancedMesh(a, bareTriangle(addDoubleSidedMaterial(a)));
         },
         FlattenMode::ByOpacity, qvnx::makePropertyHandlers, MeshGroups{{0, 1}, {2}}},
        {"every classification of a BLEND material is a key of its own",
         [](qvnx::Asset& a) {
             // Both meshes use the very same material and still end up apart, because the key is
             // new for each classification and not for each material.
             const std::int32_t blend = addBlendMaterial(a);
             addInstancedMesh(a, bareTriangle(blend));
             addInstancedMesh(a, bareTriangle(blend));
         },
         FlattenMode::ByOpacity, qvnx::makePropertyHandlers, MeshGroups{{0}, {1}}},
        {"materials differing in IOR give one entry each for the mesh",
         [](qvnx::Asset& a) { addInstancedMesh(a, twoMaterialMesh(addIorMaterial(a, 1.5), addIorMaterial(a, 1.3))); },
         FlattenMode::ByOpacity, qvnx::makePropertyHandlers, MeshGroups{{0}, {0}}},
        {"by material: different materials never merge, a shared one does",
         [](qvnx::Asset& a) {
             // Meshes 0 and 2 use this index. Mesh 1 has an equal-looking material under another
             // index, and in this mode that is enough to keep it out.
             const std::int32_t shared = addPlainMaterial(a);
             addInstancedMesh(a, bareTriangle(shared));
             addInstancedMesh(a, bareTriangle(addPlainMaterial(a)));
             addInstancedMesh(a, bareTriangle(shared));
         },
         FlattenMode::ByMaterial, qvnx::ops::makeHandlersByMaterial, MeshGroups{{0, 2}, {1}}},
        {"a tiled mesh and an untiled one of one material: the untiled group first",
         [](qvnx::Asset& a) {
             // Mesh 0 is tiled (4.0 is above 1.5) and mesh 1 is not. The expected {1}, {0} shows
             // the tiled state deciding the order before the mesh index does.
             const std::int32_t textured = addTexturedMaterial(a);
             addInstancedMesh(a, triangleWithUvs(textured, 4.0));
             addInstancedMesh(a, triangleWithUvs(textured, 1.0));
         },
         FlattenMode::ByOpacity, qvnx::makePropertyHandlers, MeshGroups{{1}, {0}}, true, -1, settingsKeepingTiledUvs},
        {"without keepTiledUVs the tiled bit is 0 everywhere",
         [](qvnx::Asset& a) {
             const std::int32_t textured = addTexturedMaterial(a);
             addInstancedMesh(a, triangleWithUvs(textured, 4.0));
             addInstancedMesh(a, triangleWithUvs(textured, 1.0));
         },
         FlattenMode::ByOpacity, qvnx::makePropertyHandlers, MeshGroups{{0, 1}}, true},
        {"meshes without triangles give no groups",
         [](qvnx::Asset& a) {
             // The positions and the material stay; without position indices there is no triangle,
             // and so no entry to group.
             auto empty = bareTriangle(addPlainMaterial(a));
             empty->positionIndices.clear();
             addInstancedMesh(a, empty);
         },
         FlattenMode::ByOpacity, qvnx::makePropertyHandlers, MeshGroups{}},
        {"full mode holds every mesh, triangles or not",
         [](qvnx::Asset& a) {
             // Full mode uses no handlers, so neither the missing triangles nor the double-sided
             // material can separate the two meshes.
             auto empty = bareTriangle(addPlainMaterial(a));
             empty->positionIndices.clear();
             addInstancedMesh(a, empty);
             addInstancedMesh(a, bareTriangle(addDoubleSidedMaterial(a)));
         },
         FlattenMode::Full, nullptr, MeshGroups{{0, 1}}},
        {"the node's own mesh is not grouped, its descendants' are",
         [](qvnx::Asset& a) {
             // Mesh 0 is set on the root directly. The root is the node passed to the grouping,
             // which starts with its children, so only mesh 1 is found.
             a.meshes.push_back(bareTriangle(addPlainMaterial(a)));
             a.rootNode.mesh = 0;
             addInstancedMesh(a, bareTriangle(addDoubleSidedMaterial(a)));
         },
         FlattenMode::ByOpacity, qvnx::makePropertyHandlers, MeshGroups{{1}}},
        {"the mesh-index limit drops the meshes above it",
         [](qvnx::Asset& a) {
             // With the limit 1, meshes 0 and 1 are kept and mesh 2 is left out; the limit itself
             // is included.
             addInstancedMesh(a, bareTriangle(addDoubleSidedMaterial(a)));
             addInstancedMesh(a, bareTriangle(addPlainMaterial(a)));
             addInstancedMesh(a, bareTriangle(addIorMaterial(a, 2.0)));
         },
         FlattenMode::ByOpacity, qvnx::makePropertyHandlers, MeshGroups{{0}, {1}}, false, 1},
    };
    for (const GroupingCase& c : cases) {
        // A new asset per case, so mesh and material indices start at 0 as the expected groups
        // assume.
        qvnx::Asset scene;
        c.build(scene);
        EXPECT_EQ(groupIn(scene, c), c.expected) << c.name;
    }
}

TEST_F(MeshGrouping, ConflictingPropertiesAreNamedAtVerbosityFour)
{
    addInstancedMesh(asset, twoMaterialMesh(addIorMaterial(asset, 1.5), addIorMaterial(asset, 1.3)));
    // Only the mode and the handlers matter here: group() does not read the name, the scene
    // builder or the expected groups.
    const GroupingCase c{"", nullptr, FlattenMode::ByOpacity, qvnx::makePropertyHandlers, {}};
    group(c);
    EXPECT_EQ(scope.info.str(), "Conflicting material properties::\n  IOR\n");

    qvn::setVerbosity(3);
    // Setting the text to empty removes the first run's message, which would otherwise still be
    // there for the second comparison.
    scope.info.str("");
    group(c);
    EXPECT_EQ(scope.info.str(), "");
}

TEST_F(MeshGrouping, RegistryHoldsTheMergedMaterialOfEveryEntry)
{
    const std::int32_t blend = addBlendMaterial(asset);
    const std::int32_t ior15 = addIorMaterial(asset, 1.5);
    const std::int32_t ior13 = addIorMaterial(asset, 1.3);
    addInstancedMesh(asset, bareTriangle(blend));
    addInstancedMesh(asset, bareTriangle(addBlendMaterial(asset)));
    addInstancedMesh(asset, twoMaterialMesh(ior15, ior13));
    const GroupingCase c{"", nullptr, FlattenMode::ByOpacity, qvnx::makePropertyHandlers, {}};
    // Two BLEND meshes give a group each, and the two IOR values of mesh 2 give two more.
    EXPECT_EQ(group(c).size(), 4u);

    const qvnx::FlatteningRecord& record = asset.flatteningRecord;
    ASSERT_EQ(record.groupByMesh.count(0), 1u);
    ASSERT_EQ(record.groupByMesh.count(1), 1u);
    // The pointers are compared: grouping keeps the two meshes apart, yet the record gives them
    // one and the same merged material.
    EXPECT_EQ(record.groupByMesh.at(0), record.groupByMesh.at(1)) << "BLEND keys map to one merged material";
    EXPECT_EQ(qvnmat::activeSlotMaterial(record.groupByMesh.at(0))->alphaMode, qvnmat::BLEND);

    EXPECT_EQ(record.groupByMesh.count(2), 0u) << "the conflicting mesh is registered per material";
    ASSERT_EQ(record.groupBySubMesh.count(2), 1u);
    // Here the second key is the source material's index, since one mesh index cannot name both
    // merged materials.
    const auto& perMaterial = record.groupBySubMesh.at(2);
    ASSERT_EQ(perMaterial.size(), 2u);
    for (const auto& [material, expectedIor] : {std::pair{ior15, 1.5}, std::pair{ior13, 1.3}}) {
        const auto& merged = perMaterial.at(static_cast<std::uint64_t>(material));
        EXPECT_EQ((*qvnmat::activeSlotMaterial(merged)->getValue(qvnmat::IOR))[0], expectedIor);
    }

    // Every registered group is filed under its key list, and each key list holds one.
    std::set<const qvnmat::MaterialGroup*> filed;
    for (const auto& [keys, merged] : record.groupByKeyList) {
        // A key list has one key per handler, so lists from different sets of handlers would not
        // match.
        EXPECT_EQ(keys.size(), qvnx::makePropertyHandlers().size());
        filed.insert(merged.get());
    }
    // The set counts each merged material once: one for BLEND and one for each IOR value, although
    // there are four groups.
    EXPECT_EQ(filed.size(), 3u);
    EXPECT_EQ(filed.count(record.groupByMesh.at(0).get()), 1u);
    for (const auto& [material, merged] : perMaterial)
        EXPECT_EQ(filed.count(merged.get()), 1u);
}

TEST_F(MeshGrouping, FullModeKeepsOnlyValuesAllMaterialsShare)
{
    const auto build = [](double emissive, bool attenuation, bool transmission) {
        // Captures by copy, because the returned function runs after build's parameters are gone.
        return [=](qvnmat::SlotMaterial& m) {
            m.setValue(qvnmat::IOR, {1.45, 0, 0, 0});
            m.setValue(qvnmat::EmissiveStrength, {emissive, 0, 0, 0});
            if (attenuation)
                m.setValue(qvnmat::AttenuationDistance, {4, 0, 0, 0});
            if (transmission)
                m.setValue(qvnmat::Transmission, {0.2, 0, 0, 0});
        };
    };
    // Emissive strength is 2, 2 and 3 over the three materials; only the first has attenuation and
    // only the second has transmission.
    addInstancedMesh(asset, bareTriangle(addMaterial(asset, build(2.0, true, false))));
    addInstancedMesh(asset, twoMaterialMesh(addMaterial(asset, build(2.0, false, true)),
                                            addMaterial(asset, build(3.0, false, false))));
    const GroupingCase c{"", nullptr, FlattenMode::Full, nullptr, {}};
    EXPECT_EQ(group(c), (MeshGroups{{0, 1}}));

    const auto& record = asset.flatteningRecord.groupByMesh;
    // The two-material mesh is registered by mesh as well: full mode has one merged material, so
    // nothing needs to be filed per source material.
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record.at(0), record.at(1));
    const auto merged = qvnmat::activeSlotMaterial(record.at(0));
    ASSERT_TRUE(merged->getValue(qvnmat::IOR));
    EXPECT_EQ((*merged->getValue(qvnmat::IOR))[0], 1.45) << "held equally by all";
    EXPECT_FALSE(merged->getValue(qvnmat::EmissiveStrength)) << "held with different values";
    EXPECT_FALSE(merged->getValue(qvnmat::AttenuationDistance)) << "held by one only";
    ASSERT_TRUE(merged->getValue(qvnmat::Transmission));
    // Transmission does not follow the rule for the other values: one material with 0.2 is enough
    // for the merged one to hold it, and it becomes 1 instead of 0.2.
    EXPECT_EQ(*merged->getValue(qvnmat::Transmission), qvnmat::MaterialValue::all(1.0));
}

TEST_F(MeshGrouping, GroupTableIsPrintedAboveInfoLevelThree)
{
    qvnx::PropertyHandlerList handlers = qvnx::makePropertyHandlers();
    const auto plain = std::make_shared<qvnmat::GLTFMaterial>();
    auto doubleSided = std::make_shared<qvnmat::GLTFMaterial>();
    doubleSided->setDoubleSided(true);
    auto refracting = std::make_shared<qvnmat::GLTFMaterial>();
    refracting->setValue(qvnmat::IOR, {1.3, 0, 0, 0});
    for (const auto& m : {std::static_pointer_cast<qvnmat::SlotMaterial>(plain),
                          std::static_pointer_cast<qvnmat::SlotMaterial>(doubleSided),
                          std::static_pointer_cast<qvnmat::SlotMaterial>(refracting)})
        for (const auto& handler : handlers)
            handler->classify(m);

    std::vector<qvnx::ops::MeshGroupEntry> entries(3);
    entries[0] = {5, {}, std::vector<std::uint64_t>(handlers.size(), 0)};
    entries[1] = {6, {}, std::vector<std::uint64_t>(handlers.size(), 0)};
    // Keys are matched to handlers by position, so 0 and 4 rely on the order that
    // makePropertyHandlers returns. Another order would move these numbers to other columns.
    entries[1].keys[0] = 1;
    entries[1].keys[4] = 2;
    // Copied so that both entries have the same keys, as members of one group do; only the id
    // differs.
    entries[2] = entries[1];
    entries[2].id = 7;
    // Groups name entry ids (5, 6, 7), not positions in `entries` (0, 1, 2).
    const MeshGroups groups{{5}, {6, 7}};

    // Only the two properties whose keys differ between the groups get a column. Headings take ten
    // characters: the longer one is cut to "double sid" and "IOR" is padded.
    EXPECT_EQ(captureStdout([&] { qvnx::ops::printMeshGroupTable(entries, groups, handlers); }),
              "====================================\n"
              "\n"
              "            | double sid | IOR        |\n"
              "  group 0   |          0 |          0 |\n"
              "  group 1   |          1 |          2 |\n"
              "\n");
    // The entries still have different keys, but with a single group there is nothing to compare
    // and a sentence replaces the table.
    EXPECT_EQ(captureStdout([&] {
                  qvnx::ops::printMeshGroupTable(entries, {{5, 6, 7}}, handlers);
              }),
              "====================================\n\nThere is a single mesh group\n\n");

    // Through the grouping: only when the configured info level is above 3.
    addInstancedMesh(asset, bareTriangle(addPlainMaterial(asset)));
    const GroupingCase c{"", nullptr, FlattenMode::ByOpacity, qvnx::makePropertyHandlers, {}};
    EXPECT_EQ(captureStdout([&] { group(c); }), "");
    {
        // The second argument raises the info level to 4. The inner block ends this scope before
        // the fixture's own scope is destroyed.
        PipelineScope verbose(4, 4);
        EXPECT_EQ(captureStdout([&] { group(c); }),
                  "====================================\n\nThere is a single mesh group\n\n");
    }
}

} // namespace
