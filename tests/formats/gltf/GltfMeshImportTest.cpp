// Primitives into one mesh: shared vertices, per-triangle materials, attribute defaults,
// skipped and failing primitives.

#include "formats/gltf/GltfMeshImport.h"

#include "asset/Mesh.h"
#include "tests/formats/gltf/GltfModelBuilder.h"
#include "tests/formats/gltf/GltfTestSupport.h"

#include <functional>

namespace gltf_test {
namespace {

// Merges hand-built tinygltf primitives into one qvnx::Mesh through loadMeshPrimitives and checks
// the resulting lists, warnings and errors. A test fills builder and primitives, calls load(),
// then reads mesh and, where needed, runs expectAligned() over its per-corner lists. Primitives
// refer to accessors by number, so they are meaningful just with the builder that made them. Tests
// that loop over a case table therefore renew the builder, primitives and mesh before each load.
// The last test instead sends a whole JSON document through importText and looks at the fixture's
// asset.
class GltfMeshImportTest : public GltfTest {
protected:
    // Loads every primitive of the builder's list with these material ids.
    bool load(const std::vector<std::int32_t>& materials, const std::set<std::int32_t>& secondUv = {})
    {
        std::vector<std::size_t> indices;
        for (std::size_t i = 0; i < primitives.size(); ++i)
            indices.push_back(i);
        // The resize makes the list match the primitives: load({}) gives them all the id -1, and
        // surplus ids would be cut off.
        std::vector<std::int32_t> ids = materials;
        ids.resize(primitives.size(), -1);
        return qvnx::gltf::loadMeshPrimitives(builder.model, primitives, mesh, indices, ids, secondUv);
    }

    // Every per-corner list as long as the position indices.
    void expectAligned() const
    {
        // A corner is found at the same position in every index list, so a list that is in use
        // needs exactly one entry per position index. Attributes without values are passed over
        // because a mesh may lack them.
        const std::size_t corners = mesh.positionIndices.size();
        if (!mesh.normals.empty()) {
            EXPECT_EQ(mesh.normalIndices.size(), corners);
        }
        if (!mesh.tangents.empty()) {
            EXPECT_EQ(mesh.tangentIndices.size(), corners);
        }
        // The same i is used on uvSets, so this relies on uvSets being at least as long as
        // uvIndexSets.
        for (std::size_t i = 0; i < mesh.uvIndexSets.size(); ++i) {
            if (!mesh.uvSets[i].empty()) {
                EXPECT_EQ(mesh.uvIndexSets[i].size(), corners) << "UV set " << i;
            }
        }
        // Materials are stored per triangle and positions per corner, hence the factor 3. An empty
        // list is valid and means that materialIndex covers the whole mesh.
        if (!mesh.triangleMaterials.empty()) {
            EXPECT_EQ(mesh.triangleMaterials.size() * 3, corners);
        }
    }

    ModelBuilder builder;
    std::vector<tinygltf::Primitive> primitives;
    qvnx::Mesh mesh;
};

// The mesh has two ways to hold materials. One id shared by all primitives goes to materialIndex
// and the per-triangle list stays empty; differing ids set materialIndex to -1 and fill the list.
TEST_F(GltfMeshImportTest, MaterialIdsPerTriangle)
{
    struct Case {
        // A fan of n vertices yields n - 2 triangles, so {5, 6} gives 3 + 4 = 7 entries in
        // perTriangle.
        std::vector<int> fans; // vertices per primitive
        std::vector<std::int32_t> materials;
        std::int32_t meshMaterial;
        std::vector<std::uint32_t> perTriangle;
    };
    const Case cases[] = {
        {{5, 6}, {2, 5}, -1, {2, 2, 2, 5, 5, 5, 5}},
        {{5, 6}, {2, 2}, 2, {}},
        {{3, 3, 3}, {2, 2, 7}, -1, {2, 2, 7}},
    };
    for (const Case& entry : cases) {
        // All three are renewed together: primitives left from the last case would name accessors
        // of a builder that is gone, and an old mesh would add its triangles to the counts.
        builder = ModelBuilder();
        primitives.clear();
        mesh = qvnx::Mesh();
        for (int vertices : entry.fans)
            primitives.push_back(builder.fan(vertices));
        ASSERT_TRUE(load(entry.materials));
        EXPECT_EQ(mesh.materialIndex, entry.meshMaterial);
        EXPECT_EQ(mesh.triangleMaterials.vector(), entry.perTriangle);
    }
}

// The vertices of later primitives are appended to the shared list, so their indices must be
// shifted by the number of vertices already there. The second primitive has no index accessor,
// which also covers indices that the loader has to generate.
TEST_F(GltfMeshImportTest, IndicesAddressOneVertexList)
{
    primitives.push_back(builder.fan(4));
    // 18 floats are six vertices. With the fan's four that makes 10 vertices, or 30 coordinates,
    // and the generated indices 0 to 5 become 4 to 9.
    std::vector<float> points(18, 0.5f);
    primitives.push_back(ModelBuilder::primitive(builder.positions(points)));
    ASSERT_TRUE(load({}));
    EXPECT_EQ(mesh.positions->size(), 30u);
    const auto& indices = mesh.positionIndices.vector();
    ASSERT_EQ(indices.size(), 12u);
    EXPECT_EQ(std::vector<std::uint32_t>(indices.begin() + 6, indices.end()),
              (std::vector<std::uint32_t>{4, 5, 6, 7, 8, 9}));
}

// The first primitive has UVs, colours and normals and the second has none, so the loader must
// fill the second one's share with defaults to keep the vertex lists equally long.
TEST_F(GltfMeshImportTest, AttributeValuesAndDefaults)
{
    tinygltf::Primitive first = builder.fan(3);
    first.attributes["TEXCOORD_0"] =
        builder.data(std::vector<float>{0.25f, 0.1f, 0, 0, 1, 1}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
    // Three normalised bytes per vertex: 128 must arrive as 128/255, and the alpha that the file
    // lacks must be added as 1.
    first.attributes["COLOR_0"] = builder.data(std::vector<std::uint8_t>{255, 128, 0, 0, 0, 0, 0, 0, 0},
                                               TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC3, true);
    first.attributes["NORMAL"] =
        builder.data(std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0, 0}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    primitives.push_back(first);
    primitives.push_back(builder.fan(3)); // no normals, colours or UVs
    ASSERT_TRUE(load({}));

    ASSERT_EQ(mesh.uvSets.size(), 1u);
    EXPECT_DOUBLE_EQ(mesh.uvSets[0][0], 0.25);
    // The loader stores 1 - v. The expected value starts from 0.1f because the file holds a float,
    // whose widened value differs from the double 0.1.
    EXPECT_DOUBLE_EQ(mesh.uvSets[0][1], 1.0 - double(0.1f));
    // Defaults are not flipped.
    EXPECT_EQ(mesh.uvSets[0][7], 0.0);
    // Colours take four values per vertex, so the first three bytes fill entries 0 to 2, the added
    // alpha is entry 3, and the second primitive's white default starts at 3 * 4 = 12.
    EXPECT_EQ(mesh.colors[0], 1.0);
    EXPECT_DOUBLE_EQ(mesh.colors[1], 128.0 / 255.0);
    EXPECT_EQ(mesh.colors[2], 0.0);
    EXPECT_EQ(mesh.colors[3], 1.0);
    EXPECT_EQ(std::vector<double>(mesh.colors.begin() + 12, mesh.colors.begin() + 16),
              (std::vector<double>{1, 1, 1, 1}));
    // Normals take three values per vertex, so entry 9 begins the second primitive's first vertex,
    // whose default points along +Z.
    EXPECT_EQ(std::vector<double>(mesh.normals.begin() + 9, mesh.normals.begin() + 12), (std::vector<double>{0, 0, 1}));
    expectAligned();
}

// Skipping is not a failure: load() still succeeds and the remaining primitives are imported. The
// log is compared as a whole, so a repeated warning would break the test as surely as a missing
// one.
TEST_F(GltfMeshImportTest, SkippedPrimitivesWarnOncePerKind)
{
    tinygltf::Primitive lines = builder.fan(3);
    lines.mode = TINYGLTF_MODE_LINE_STRIP;
    tinygltf::Primitive points = builder.fan(3);
    points.mode = TINYGLTF_MODE_POINTS;
    tinygltf::Primitive noPosition = builder.fan(3);
    noPosition.attributes.erase("POSITION");
    tinygltf::Primitive badIndices = builder.fan(3);
    badIndices.indices = 99;
    // Lines and points count as one kind, and the primitive without positions appears twice, so
    // five skipped primitives must produce three warnings. The sound fan at the end supplies the
    // three indices checked below.
    primitives = {lines, points, noPosition, noPosition, badIndices, builder.fan(3)};
    ASSERT_TRUE(load({}));
    EXPECT_EQ(log.warn.str(),
              "WARNING: Encountered unsupported GLTF primitive type (non triangle data). Skipping primitive.\n"
              "WARNING: Encountered GLTF primitive without POSITION attribute. Skipping primitive.\n"
              "WARNING: GLTF parser encountered invalid index accessor ID. Skipping primitive.\n");
    EXPECT_EQ(mesh.positionIndices.size(), 3u);
}

// Every second strip triangle has its last two corners swapped to keep the winding: 0 1 2 3 gives
// (0, 1, 2) and (1, 3, 2). A fan triangle is written with the shared first vertex last.
TEST_F(GltfMeshImportTest, StripsAndFansBecomeTriangleLists)
{
    struct Case {
        const char* name;
        int mode;
        std::vector<std::uint16_t> indices; // empty: unindexed over four vertices
        std::vector<std::uint32_t> triangles;
    };
    // In the joined strips, triangles 1 and 2 repeat index 2 and are dropped, yet they still count
    // for the parity: triangle 3 is odd and comes out as (2, 4, 3), not (2, 3, 4).
    const Case cases[] = {
        {"strip", TINYGLTF_MODE_TRIANGLE_STRIP, {0, 1, 2, 3, 4}, {0, 1, 2, 1, 3, 2, 2, 3, 4}},
        // Repeated indices join two strips; their zero-area triangles are left out.
        {"joined strips", TINYGLTF_MODE_TRIANGLE_STRIP, {0, 1, 2, 2, 3, 4, 5}, {0, 1, 2, 2, 4, 3, 3, 4, 5}},
        {"unindexed strip", TINYGLTF_MODE_TRIANGLE_STRIP, {}, {0, 1, 2, 1, 3, 2}},
        {"fan", TINYGLTF_MODE_TRIANGLE_FAN, {0, 1, 2, 3}, {1, 2, 0, 2, 3, 0}},
        {"unindexed fan", TINYGLTF_MODE_TRIANGLE_FAN, {}, {1, 2, 0, 2, 3, 0}},
        {"strip of two", TINYGLTF_MODE_TRIANGLE_STRIP, {0, 1}, {}},
    };
    for (const Case& entry : cases) {
        builder = ModelBuilder();
        mesh = qvnx::Mesh();
        // Six vertices cover the highest index used in the table, which is 5.
        const std::size_t vertices = entry.indices.empty() ? 4 : 6;
        std::vector<float> points;
        for (std::size_t i = 0; i < vertices; ++i)
            points.insert(points.end(), {float(i), float(i % 2), 0.0f});
        // A triangle list before it: the strip's indices are offset by its three vertices.
        primitives = {builder.fan(3),
                      ModelBuilder::primitive(builder.positions(points),
                                              entry.indices.empty() ? -1 : builder.indices(entry.indices))};
        primitives[1].mode = entry.mode;
        ASSERT_TRUE(load({})) << entry.name;
        std::vector<std::uint32_t> expected = {0, 1, 2};
        for (std::uint32_t index : entry.triangles)
            expected.push_back(index + 3);
        EXPECT_EQ(mesh.positionIndices.vector(), expected) << entry.name;
        // The warning log is not cleared between cases, so it has to stay empty throughout, even
        // for the strip that is too short to form a triangle.
        EXPECT_TRUE(log.warn.str().empty()) << entry.name;
        expectAligned();
    }
}

// Target lists span all vertices of the merged mesh: two fans of three vertices give 6 * 3 = 18
// deltas. Normal deltas that no primitive supplies for a target stay empty instead of being filled
// with zeros.
TEST_F(GltfMeshImportTest, MorphTargets)
{
    tinygltf::Primitive primitive = builder.fan(3);
    const int deltas = builder.positions({0, 0, 1, 0, 0, 1, 0, 0, 1});
    primitive.targets = {{{"POSITION", deltas}, {"NORMAL", deltas}}, {{"POSITION", deltas}}};
    primitives.push_back(primitive);
    primitives.push_back(builder.fan(3)); // no targets: zero deltas
    ASSERT_TRUE(load({}));
    ASSERT_EQ(mesh.morphTargets.size(), 2u);
    EXPECT_EQ(mesh.morphTargets[0].positionDeltas.size(), 18u);
    EXPECT_EQ(mesh.morphTargets[0].normalDeltas.size(), 18u);
    EXPECT_EQ(mesh.morphTargets[1].positionDeltas.size(), 18u);
    EXPECT_TRUE(mesh.morphTargets[1].normalDeltas.empty());
    // Entry 17 is the z of the last vertex, which belongs to the primitive without targets. The
    // supplied deltas have z = 1, so a 0 here shows that they were not repeated.
    EXPECT_EQ(mesh.morphTargets[1].positionDeltas[17], 0.0);

    // With morph targets discarded, the same primitive must load without them. A fresh mesh is
    // used because the first one already holds targets.
    discard().morphTargets.value = true;
    qvnx::Mesh discarded;
    ASSERT_TRUE(qvnx::gltf::loadMeshPrimitives(builder.model, primitives, discarded, {0}, {-1}, {}));
    EXPECT_TRUE(discarded.morphTargets.empty());
}

// A primitive must be checked completely before any of it is appended. The spoiled one sits
// between two good ones: the first must remain intact, and the third must not be added after the
// failure.
TEST_F(GltfMeshImportTest, AFailingPrimitiveLeavesTheMeshAsItWas)
{
    struct Case {
        const char* name;
        std::string error;
        // Runs after the case has renewed the builder, since the lambdas add their accessors to
        // the fixture's current one. The short normals case expects accessor number 5, so its
        // message depends on what is built before this call.
        std::function<void(tinygltf::Primitive&)> spoil;
    };
    const Case cases[] = {
        {"positions of two components", "positions must be of type VEC3.",
         [this](tinygltf::Primitive& p) {
             p.attributes["POSITION"] =
                 builder.data(std::vector<float>{0, 0, 1, 1, 2, 2}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
         }},
        {"index past the vertices", "vertex index out of range.",
         [this](tinygltf::Primitive& p) {
             p.indices = builder.indices({0, 1, 7});
         }},
        {"index count", "the index count of a triangle primitive is not a multiple of 3.",
         [this](tinygltf::Primitive& p) {
             p.indices = builder.indices({0, 1});
         }},
        {"short normals", "accessor 5 has 1 elements where the primitive has 3 vertices.",
         [this](tinygltf::Primitive& p) {
             p.attributes["NORMAL"] =
                 builder.data(std::vector<float>{0, 0, 1}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
         }},
        {"scalar tangent", "tangents must be of type VEC4.",
         [this](tinygltf::Primitive& p) {
             // Valid normals accompany the tangents, so the tangent type is the one thing wrong
             // with this primitive.
             p.attributes["NORMAL"] = builder.data(std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1},
                                                   TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
             p.attributes["TANGENT"] =
                 builder.data(std::vector<float>{1, 1, 1}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR);
         }},
        {"empty indices", "empty meshes and such without indices (e.g., point clouds) not supported.",
         [this](tinygltf::Primitive& p) {
             p.indices = builder.accessor(-1, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 0, TINYGLTF_TYPE_SCALAR);
         }},
    };
    for (const Case& entry : cases) {
        builder = ModelBuilder();
        mesh = qvnx::Mesh();
        log.err.str("");
        tinygltf::Primitive first = builder.fan(4);
        first.attributes["TEXCOORD_0"] =
            builder.data(std::vector<float>(8, 0.5f), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
        tinygltf::Primitive second = builder.fan(3);
        entry.spoil(second);
        primitives = {first, second, builder.fan(3)};
        EXPECT_FALSE(load({1, 2, 3})) << entry.name;
        EXPECT_EQ(log.err.str(), "ERROR: Cannot load glTF model: " + entry.error + "\n") << entry.name;
        // These are the first fan's own sizes: 4 vertices give 12 coordinates and 8 UV values, and
        // 2 triangles give 6 indices. The material stays 1 because ids 2 and 3 belong to
        // primitives that were not added.
        EXPECT_EQ(mesh.positions->size(), 12u) << entry.name;
        EXPECT_EQ(mesh.positionIndices.size(), 6u) << entry.name;
        EXPECT_EQ(mesh.uvSets.at(0).size(), 8u) << entry.name;
        EXPECT_EQ(mesh.materialIndex, 1) << entry.name;
        EXPECT_TRUE(mesh.normals.empty() || mesh.normals.size() == 12u) << entry.name;
        expectAligned();
    }
}

TEST_F(GltfMeshImportTest, SecondUvSetFirst)
{
    // Primitive 0 uses a material that samples only the second set: its TEXCOORD_1 goes to set
    // 0, set 1 gets defaults. Primitive 1 keeps its sets.
    tinygltf::Primitive flagged = builder.fan(3);
    // All zeros on purpose: flipped, they would put 1 into v, so the 0 expected in set 1 proves
    // that defaults were used and not this attribute.
    flagged.attributes["TEXCOORD_0"] =
        builder.data(std::vector<float>(6, 0.0f), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
    flagged.attributes["TEXCOORD_1"] = builder.data(std::vector<float>{0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f},
                                                    TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
    tinygltf::Primitive plain = builder.fan(3);
    plain.attributes["TEXCOORD_1"] =
        builder.data(std::vector<float>(6, 1.0f), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
    primitives = {flagged, plain};
    // The second argument lists material ids, not primitive numbers: 4 is the material of the
    // flagged primitive.
    ASSERT_TRUE(load({4, 5}, {4}));
    ASSERT_EQ(mesh.uvSets.size(), 2u);
    EXPECT_EQ(mesh.uvSets[0].size(), 12u);
    EXPECT_EQ(mesh.uvSets[1].size(), 12u);
    EXPECT_EQ(mesh.uvSets[0][0], 0.5);
    // The file's v of 0.25 is stored as 1 - 0.25 = 0.75, so the flip also applies to a set that
    // has been moved.
    EXPECT_EQ(mesh.uvSets[0][1], 0.75);
    EXPECT_EQ(mesh.uvSets[1][1], 0.0); // default, not flipped
    EXPECT_EQ(mesh.uvSets[1][7], 0.0); // the plain primitive's TEXCOORD_1, flipped
    EXPECT_EQ(mesh.uvSets[0][6], 0.0); // the plain primitive has no TEXCOORD_0
    expectAligned();
}

} // namespace
} // namespace gltf_test

namespace {

// Meshes that each read one large accessor: every copy alone is allowed, their sum is not,
// and the import fails before it allocates any of them.
TEST_F(GltfMeshImportTest, CopiesOfOneLargeAccessorShareOneBudget)
{
    using gltf_test::json;
    // Two copies take 3.36 GB and fit under the limit of 4294967296 bytes; the third brings the
    // sum to 5.04 GB. The limit is therefore crossed by the total alone.
    const std::uint64_t count = 70'000'000; // 1.68 GB of doubles per copy
    // The accessor names no buffer view, which glTF allows and reads as zeros, so the document can
    // claim this size without carrying any data.
    json doc = {{"asset", {{"version", "2.0"}}},
                {"accessors", json::array({{{"componentType", 5126}, {"count", count}, {"type", "VEC3"}}})},
                {"materials", json::array({json::object(), json::object(), json::object()})}};
    for (int m = 0; m < 3; ++m) {
        doc["meshes"].push_back({{"primitives", json::array({{{"attributes", {{"POSITION", 0}}}, {"material", m}}})}});
        doc["nodes"].push_back({{"mesh", m}});
    }
    doc["scenes"] = json::array({{{"nodes", {0, 1, 2}}}});
    doc["scene"] = 0;
    const qvn::Result result = importText(doc.dump());
    ASSERT_FALSE(result.ok());
    // Copies * elements * 3 components * 8 bytes per double. The product is formed in 64 bits
    // because count is a std::uint64_t; in 32 bits it would overflow.
    EXPECT_EQ(result.messageText(), "Cannot load glTF: the accessor data would take " +
                                        std::to_string(3 * count * 3 * 8) +
                                        " bytes of memory, more than the limit of 4294967296 bytes.");
    EXPECT_TRUE(asset.meshes.empty());
}

} // namespace
