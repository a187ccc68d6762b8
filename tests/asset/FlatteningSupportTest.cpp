/*
 * Checks the helpers that prepare a scene for flattening: sorting entries by their property keys,
 * recording which material group a mesh or part of a mesh ended up with, splitting dotted property
 * names, and swapping textures. Entries pass from appendFlatteningEntry to a sort, and
 * mapPropertyKeysAndSort first brings their key lists to one length. FlatteningRecord holds three
 * maps, by mesh, by sub-mesh and by key list, and the tests follow how add, erase and moveEntries
 * change them. Groups and textures are compared by identity.
 */
#include "asset/FlatteningSupport.h"
#include "asset/Asset.h"
#include "asset/MaterialGrouping.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "material/MaterialMerging.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qvnx;
using Keys = std::vector<std::uint64_t>;

// The value -1 takes when converted to a 64-bit unsigned index; moveEntries files a whole-mesh
// group under it.
constexpr std::uint64_t kWholeMesh = std::numeric_limits<std::uint64_t>::max();

// Each entry's id is its position in the input, which lets the tests read the original order after
// a sort.
std::vector<FlatteningEntry> entriesWithKeys(const std::vector<Keys>& keys)
{
    std::vector<FlatteningEntry> entries;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A fresh list per entry, because appendFlatteningEntry takes the sub-indices over and
        // needs a modifiable one.
        Keys none;
        appendFlatteningEntry(entries, i, none, keys[i]);
    }
    return entries;
}

std::vector<Keys> keysOf(const std::vector<FlatteningEntry>& entries)
{
    std::vector<Keys> keys;
    for (const auto& entry : entries)
        keys.push_back(entry.keys);
    return keys;
}

std::shared_ptr<qvnmat::MaterialGroup> newGroup() { return qvnmat::createNamedMaterial(qvnmat::GLTFKind); }

TEST(FlatteningSupport, SortsByTheLastKeyFirstAndKeepsEqualListsInOrder)
{
    // The last key weighs most: {2, 1} comes before {1, 2} because 1 < 2 in the last place, and
    // the first key then puts {1, 1} before {2, 1}.
    auto entries = entriesWithKeys({{1, 2}, {2, 1}, {1, 1}});
    sortByPropertyKeys(entries);
    EXPECT_EQ(keysOf(entries), (std::vector<Keys>{{1, 1}, {2, 1}, {1, 2}}));

    // The three equal lists {3, 1} must come out as ids 0, 2, 3, so the sort has to be stable.
    auto equal = entriesWithKeys({{3, 1}, {0, 0}, {3, 1}, {3, 1}});
    sortByPropertyKeys(equal);
    ASSERT_EQ(equal.size(), 4u);
    EXPECT_EQ(equal[0].id, 1u);
    EXPECT_EQ(equal[1].id, 0u);
    EXPECT_EQ(equal[2].id, 2u);
    EXPECT_EQ(equal[3].id, 3u);

    // Only the keys every entry has take part; more than 32 entries sort the same way.
    auto uneven = entriesWithKeys({{2, 9}, {1}});
    // The shorter list has one key, so just the first keys are compared: 1 before 2, and the 9
    // plays no part.
    sortByPropertyKeys(uneven);
    EXPECT_EQ(uneven[0].id, 1u);
    std::vector<Keys> many;
    // Forty entries share six possible key pairs, so there are many ties to test stability with.
    for (std::uint64_t i = 0; i < 40; ++i)
        many.push_back({(39 - i) % 3, i % 2});
    auto large = entriesWithKeys(many);
    sortByPropertyKeys(large);
    for (std::size_t i = 1; i < large.size(); ++i) {
        const Keys& a = large[i - 1].keys;
        const Keys& b = large[i].keys;
        // Neighbours must rise by second key, then first key, then id; the id part fails if equal
        // entries change places.
        EXPECT_TRUE(a[1] < b[1] || (a[1] == b[1] && (a[0] < b[0] || (a[0] == b[0] && large[i - 1].id < large[i].id))));
    }
    std::vector<FlatteningEntry> none;
    sortByPropertyKeys(none);
    EXPECT_TRUE(none.empty());
}

TEST(FlatteningSupport, MappingBringsKeyListsToTheHandlerCount)
{
    // Two handlers mean two keys per entry. {5, 7, 1} loses its third key and {4} gains a second
    // one; the second key comes out as 0 in both, and the result is sorted, so {4, 0} is first.
    PropertyHandlerList handlers;
    handlers.push_back(std::make_unique<IORHandler>());
    handlers.push_back(std::make_unique<SeparateMeshHandler>());
    auto entries = entriesWithKeys({{5, 7, 1}, {4}});
    mapPropertyKeysAndSort(entries, handlers);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].keys, (Keys{4, 0}));
    EXPECT_EQ(entries[1].keys, (Keys{5, 0}));
}

TEST(FlatteningSupport, AppendTakesOverTheSubIndicesAndCopiesTheKeys)
{
    auto entries = entriesWithKeys({{1}, {2}});
    // Not const, since the append leaves this list empty, while the keys are passed as const and
    // keep their content.
    Keys subIndices = {3, 4};
    const Keys keys = {9, 8};
    appendFlatteningEntry(entries, 42, subIndices, keys);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].keys, Keys{1});
    EXPECT_EQ(entries[1].keys, Keys{2});
    EXPECT_EQ(entries[2].id, 42u);
    EXPECT_EQ(entries[2].subIndices, (Keys{3, 4}));
    EXPECT_EQ(entries[2].keys, keys);
    EXPECT_TRUE(subIndices.empty());
    EXPECT_EQ(keys, (Keys{9, 8}));
}

TEST(FlatteningSupport, RecordAddAndErase)
{
    FlatteningRecord record;
    const auto whole = newGroup();
    const auto part = newGroup();
    // An empty sub-index list files the group under the mesh as a whole; otherwise it is filed
    // once per sub-index. An empty key list adds nothing to groupByKeyList, which therefore has
    // one entry after both calls.
    record.add(1, {}, whole, {});
    record.add(2, {0, 3}, part, {7, 7});
    EXPECT_EQ(record.groupByMesh.at(1), whole);
    EXPECT_TRUE(record.groupByKeyList.size() == 1 && record.groupByKeyList.at({7, 7}) == part);
    EXPECT_EQ(record.groupBySubMesh.at(2).at(0), part);
    EXPECT_EQ(record.groupBySubMesh.at(2).at(3), part);
    // Adding the same mesh again replaces its group instead of keeping the first.
    record.add(1, {}, part, {1});
    EXPECT_EQ(record.groupByMesh.at(1), part);
    EXPECT_EQ(record.groupByKeyList.at({1}), part);

    // Erasing with sub-indices removes just those listed, so 0 survives; an empty list erases the
    // whole-mesh entry instead.
    record.erase(2, {3});
    EXPECT_EQ(record.groupBySubMesh.at(2).count(3), 0u);
    EXPECT_EQ(record.groupBySubMesh.at(2).count(0), 1u);
    record.erase(1, {});
    EXPECT_EQ(record.groupByMesh.count(1), 0u);
    // A mesh without sub-index entries gets an empty map.
    record.erase(5, {1});
    EXPECT_TRUE(record.groupBySubMesh.at(5).empty());
}

TEST(FlatteningSupport, MoveEntries)
{
    FlatteningRecord record;
    const auto two = newGroup();
    const auto three = newGroup();
    const auto whole = newGroup();
    record.add(1, {2}, two, {});
    record.add(1, {3}, three, {});
    record.add(1, {}, whole, {});
    // A null group stands for an entry that exists but has nothing to move.
    record.groupBySubMesh[1][4] = nullptr;

    // Sub-index 2 moves and leaves its source. The null entry 4 and the absent 9 must not create
    // entries at the target.
    record.moveEntries(1, 6, {2, 4, 9});
    EXPECT_EQ(record.groupBySubMesh.at(6).at(2), two);
    EXPECT_EQ(record.groupBySubMesh.at(1).count(2), 0u);
    EXPECT_EQ(record.groupBySubMesh.at(1).at(3), three);
    EXPECT_EQ(record.groupBySubMesh.at(6).count(4), 0u);
    EXPECT_EQ(record.groupBySubMesh.at(6).count(9), 0u);

    // With -1 the whole-mesh group is copied, not moved: mesh 1 keeps it, and mesh 6 gets it in
    // the sub-mesh map under kWholeMesh, not in groupByMesh.
    record.moveEntries(1, 6, {-1});
    EXPECT_EQ(record.groupBySubMesh.at(6).at(kWholeMesh), whole);
    EXPECT_EQ(record.groupByMesh.at(1), whole);
    EXPECT_EQ(record.groupByMesh.count(6), 0u);
}

TEST(FlatteningSupport, SplitAtLastDot)
{
    // Text without a dot succeeds with an empty head. A dot at either end, or empty text, fails,
    // and the tail then holds the whole text.
    const struct {
        const char* text;
        const char* head;
        const char* tail;
        bool ok;
    } cases[] = {
        {"material.isOpaque", "material", "isOpaque", true},
        {"a.b.c", "a.b", "c", true},
        {"abc", "", "abc", true},
        {"abc.", "", "abc.", false},
        {".abc", "", ".abc", false},
        {"", "", "", false},
    };
    for (const auto& c : cases) {
        // Old content shows whether both outputs are written on failure too.
        std::string head = "stale";
        std::string tail = "stale";
        EXPECT_EQ(splitAtLastDot(c.text, head, tail), c.ok) << c.text;
        EXPECT_EQ(head, c.head) << c.text;
        EXPECT_EQ(tail, c.tail) << c.text;
    }
}

TEST(FlatteningSupport, ReplaceTexturesSwapsSlotTexturesOfUsedMaterials)
{
    Asset asset;
    auto material = qvnmat::activeSlotMaterial(asset.materialGroups[0]);
    auto unused = newGroup();
    asset.materialGroups.push_back(unused);
    auto mesh = std::make_shared<Mesh>();
    // Group 0 is the one a mesh refers to, so the group appended above counts as unused.
    mesh->materialIndex = 0;
    asset.meshes.push_back(mesh);

    auto old = qvnmat::makeTexture(1, 1, qvnmat::RGB8);
    auto kept = qvnmat::makeTexture(1, 1, qvnmat::RGB8);
    auto replacement = qvnmat::makeTexture(2, 2, qvnmat::RGB8);
    qvnmat::TextureTransform transform;
    transform.rotation = 0.5;
    material->setTexture(qvnmat::BaseColor, old, 1, transform);
    material->setTexture(qvnmat::Emissive, kept);
    material->setNamedTexture("bump", old);
    const auto sharedInstance = material->getTextureInstance(qvnmat::BaseColor);
    // Both materials now hold the same instance object, so a swap made inside it is seen from
    // either side.
    qvnmat::activeSlotMaterial(unused)->setTextureInstance(qvnmat::BaseColor, sharedInstance);
    qvnmat::activeSlotMaterial(unused)->setTexture(qvnmat::Occlusion, old);

    asset.replaceTextures({});
    EXPECT_EQ(material->getTexture(qvnmat::BaseColor), old);
    // The map is keyed by the old texture's address. The texture is exchanged inside the existing
    // instance, which is why the UV set 1 and the rotation of 0.5 survive; the named texture
    // "bump" is not a slot and keeps the old one.
    asset.replaceTextures({{old.get(), replacement}});
    EXPECT_EQ(material->getTexture(qvnmat::BaseColor), replacement);
    EXPECT_EQ(material->getTextureInstance(qvnmat::BaseColor), sharedInstance);
    EXPECT_EQ(sharedInstance->texCoord, 1);
    EXPECT_EQ(sharedInstance->transform.rotation, 0.5);
    EXPECT_EQ(material->getTexture(qvnmat::Emissive), kept);
    EXPECT_EQ(material->getNamedTexture("bump")->texture, old);
    // The shared instance changed for the unused group too; its own texture did not.
    EXPECT_EQ(qvnmat::activeSlotMaterial(unused)->getTexture(qvnmat::BaseColor), replacement);
    EXPECT_EQ(qvnmat::activeSlotMaterial(unused)->getTexture(qvnmat::Occlusion), old);
}

} // namespace
