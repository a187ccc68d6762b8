// Mesh data preparation: triangle order and primitive ranges, index types, and the repair of
// the vertex words.

#include "formats/gltf/GltfExportMeshData.h"
#include "formats/gltf/GltfWriteMeshes.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace gltfwrite_test {
namespace {

using qvnx::gltf::PrimitiveRange;

struct Prepared {
    std::uint64_t stride = 0;
    std::vector<std::uint32_t> stream;
    std::vector<std::uint64_t> indices;
    std::vector<PrimitiveRange> ranges;
    qvnx::gltf::VertexAttributeList list;

    float word(std::uint64_t vertex, std::uint64_t offset) const
    {
        return std::bit_cast<float>(stream[vertex * stride + offset]);
    }
};

Prepared prepare(const std::shared_ptr<qvnx::Mesh>& mesh)
{
    Prepared out;
    const bool alpha = qvnx::gltf::colorsHaveAlpha(*mesh);
    out.list = qvnx::gltf::buildVertexAttributeList(*mesh, alpha, 0);
    out.stride = qvnx::gltf::prepareMeshData(mesh, out.list, alpha, out.stream, out.indices, out.ranges);
    return out;
}

// The word offset of an entry inside a vertex record.
std::uint64_t offsetOf(const qvnx::gltf::VertexAttributeList& list, const std::string& dataKey)
{
    std::uint64_t offset = 0;
    for (const auto& entry : list) {
        if (entry.dataKey == dataKey)
            return offset;
        offset += entry.words;
    }
    ADD_FAILURE() << "no entry " << dataKey;
    return 0;
}

// The mesh vertex (by its x coordinate) behind every local index of a range.
std::multiset<float> triangleCornersOf(const Prepared& p, const PrimitiveRange& range)
{
    std::multiset<float> corners;
    for (std::uint64_t i = 0; i < range.indexCount; ++i)
        corners.insert(p.word(range.firstVertex + p.indices[range.firstIndex + i], 0));
    return corners;
}

TEST(GltfMeshPreparation, RangesFollowTheMaterialsInAscendingOrder)
{
    // Four triangles with materials 3, 1, 3, 1; vertex x equals its number; vertex 9 unused.
    std::vector<double> positions;
    for (int v = 0; v < 10; ++v)
        positions.insert(positions.end(), {static_cast<double>(v), 0.0, 0.0});
    auto mesh = makeMesh(positions, {0, 1, 2, 3, 4, 5, 6, 7, 8, 3, 4, 5});
    mesh->triangleMaterials.vector() = {3, 1, 3, 1};
    const Prepared p = prepare(mesh);

    ASSERT_EQ(p.ranges.size(), 2u);
    EXPECT_EQ(p.ranges[0].material, 1);
    EXPECT_EQ(p.ranges[1].material, 3);
    EXPECT_EQ(p.ranges[0].firstIndex, 0u);
    EXPECT_EQ(p.ranges[0].indexCount, 6u);
    EXPECT_EQ(p.ranges[1].firstIndex, 6u);
    EXPECT_EQ(p.ranges[1].indexCount, 6u);
    EXPECT_EQ(p.ranges[0].index, 0u);
    EXPECT_EQ(p.ranges[1].index, 1u);
    // Triangles 1 and 3 (vertices 3, 4, 5 twice) form the first range, 0 and 2 the second;
    // the order inside a material is free.
    EXPECT_EQ(triangleCornersOf(p, p.ranges[0]), (std::multiset<float>{3, 3, 4, 4, 5, 5}));
    EXPECT_EQ(triangleCornersOf(p, p.ranges[1]), (std::multiset<float>{0, 1, 2, 6, 7, 8}));
    // Local vertices: the first range uses 3 distinct vertices, the second 6; vertex 9 is
    // dropped.
    EXPECT_EQ(p.ranges[0].vertexCount, 3u);
    EXPECT_EQ(p.ranges[1].firstVertex, 3u);
    EXPECT_EQ(p.ranges[1].vertexCount, 6u);
    EXPECT_EQ(p.stream.size(), 9 * p.stride);
}

TEST(GltfMeshPreparation, SharedVertexIsWrittenInBothRangesAndLocalIndicesFollowFirstUse)
{
    // Triangles of materials 0 and 1 share vertices 1 and 2; without per-triangle materials
    // the mesh material is the one range's material.
    auto mesh = makeMesh({0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0}, {2, 1, 0, 1, 2, 3});
    mesh->triangleMaterials.vector() = {0, 1};
    const Prepared shared = prepare(mesh);
    ASSERT_EQ(shared.ranges.size(), 2u);
    EXPECT_EQ(shared.ranges[0].vertexCount, 3u);
    EXPECT_EQ(shared.ranges[1].firstVertex, 3u);
    EXPECT_EQ(shared.ranges[1].vertexCount, 3u);
    EXPECT_EQ(shared.indices, (std::vector<std::uint64_t>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(shared.word(0, 0), 2.0f);
    EXPECT_EQ(shared.word(3, 0), 1.0f);

    auto single = makeMesh({0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0}, {3, 1, 2});
    single->materialIndex = -1;
    const Prepared one = prepare(single);
    ASSERT_EQ(one.ranges.size(), 1u);
    EXPECT_EQ(one.ranges[0].material, -1);
    EXPECT_EQ(one.ranges[0].vertexCount, 3u);
    EXPECT_EQ(one.indices, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(one.word(0, 0), 3.0f);
}

TEST(GltfMeshPreparation, IndexTypeFollowsTheMeshVertexCountForEveryRange)
{
    for (const std::uint32_t vertices : {65535u, 65536u}) {
        std::vector<double> positions(3 * static_cast<std::size_t>(vertices), 0.0);
        auto mesh = makeMesh(positions, {0, 1, 2, 3, 4, 5});
        mesh->triangleMaterials.vector() = {0, 1};
        const Prepared p = prepare(mesh);
        ASSERT_EQ(p.ranges.size(), 2u);
        const std::uint64_t expected = vertices < 65536 ? 5123 : 5125;
        for (const PrimitiveRange& range : p.ranges)
            EXPECT_EQ(range.indexComponentType, expected) << vertices << " vertices";
    }
}

// The planar block of a mesh: the same ranges and local indices as the interleaved
// preparation (little-endian, 2 or 4 bytes by the index type, zero padding to 4 bytes),
// then the same vertex words entry after entry.
TEST(GltfMeshPreparation, PlanarBlockHoldsTheInterleavedIndicesAndWords)
{
    const std::vector<double> fourVertices{0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    std::vector<double> wideVertices(3 * 65536, 0.0);
    for (std::size_t v = 0; v < 65536; ++v)
        wideVertices[3 * v] = static_cast<double>(v);
    const struct Case {
        const char* name;
        std::vector<double> positions;
        std::vector<std::uint32_t> indices;
        std::vector<std::uint32_t> materials;
    } cases[] = {
        {"one material, odd index count", fourVertices, {3, 1, 2}, {}},
        {"shared vertices across ranges", fourVertices, {2, 1, 0, 1, 2, 3, 0, 3, 2}, {1, 0, 1}},
        {"wide indices", wideVertices, {65535, 7, 3, 3, 7, 0}, {}},
        {"wide indices, two ranges", wideVertices, {65535, 7, 3, 3, 7, 65535, 9, 8, 7}, {2, 1, 2}},
    };
    for (const Case& c : cases) {
        auto mesh = makeMesh(c.positions, c.indices);
        mesh->triangleMaterials.vector() = c.materials;
        const Prepared p = prepare(mesh);
        qvnx::gltf::DataBlock block;
        qvnx::gltf::PlanarMeshLayout layout;
        ASSERT_EQ(qvnx::gltf::preparePlanarMeshBlock(mesh, p.list, false, block, layout), p.stride) << c.name;
        ASSERT_EQ(layout.ranges.size(), p.ranges.size()) << c.name;
        for (std::size_t r = 0; r < p.ranges.size(); ++r) {
            EXPECT_EQ(layout.ranges[r].firstIndex, p.ranges[r].firstIndex) << c.name;
            EXPECT_EQ(layout.ranges[r].indexCount, p.ranges[r].indexCount) << c.name;
            EXPECT_EQ(layout.ranges[r].firstVertex, p.ranges[r].firstVertex) << c.name;
            EXPECT_EQ(layout.ranges[r].vertexCount, p.ranges[r].vertexCount) << c.name;
        }
        const std::uint64_t indexSize = p.ranges.front().indexComponentType == 5125 ? 4 : 2;
        ASSERT_EQ(layout.indexBytes, indexSize * p.indices.size()) << c.name;
        EXPECT_EQ(layout.padding, (layout.indexBytes % 4 == 0) ? 0u : 2u) << c.name;
        std::vector<std::uint64_t> blockIndices;
        for (std::uint64_t i = 0; i < p.indices.size(); ++i) {
            std::uint64_t value = 0;
            for (std::uint64_t b = 0; b < indexSize; ++b)
                value |= static_cast<std::uint64_t>(block[i * indexSize + b]) << (8 * b);
            blockIndices.push_back(value);
        }
        EXPECT_EQ(blockIndices, p.indices) << c.name;
        for (std::uint64_t b = layout.indexBytes; b < layout.indexBytes + layout.padding; ++b)
            EXPECT_EQ(block[b], 0u) << c.name;
        // Vertex words: entry after entry, each for every vertex.
        ASSERT_EQ(layout.vertexCount * p.stride, p.stream.size()) << c.name;
        ASSERT_EQ(block.size(), layout.indexBytes + layout.padding + 4 * p.stream.size()) << c.name;
        const std::uint8_t* words = block.data() + layout.indexBytes + layout.padding;
        std::uint64_t entryOffset = 0;
        for (const auto& entry : p.list) {
            for (std::uint64_t v = 0; v < layout.vertexCount; ++v)
                for (std::uint64_t w = 0; w < entry.words; ++w) {
                    std::uint32_t word = 0;
                    std::memcpy(&word, words + 4 * (entryOffset * layout.vertexCount + v * entry.words + w), 4);
                    EXPECT_EQ(word, p.stream[v * p.stride + entryOffset + w]) << c.name << " vertex " << v;
                }
            entryOffset += entry.words;
        }
    }
}

TEST(GltfMeshPreparation, IndexPastTheVerticesFailsThePreparation)
{
    auto mesh = makeMesh({0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 2});
    mesh->positionIndices.vector() = {0, 1, 7};
    EXPECT_EQ(prepare(mesh).stride, 0u);
}

TEST(GltfMeshPreparation, NormalDirectionsAreRepaired)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float longer = std::sqrt(1.0000005f);
    struct Case {
        float in[3];
        float out[3];
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}},           {{0, 0.0005f, 0}, {1, 0.0005f, 0}}, {{nan, 0, 2}, {0, 0, 1}},
        {{longer, 0, 0}, {longer, 0, 0}}, {{3, 0, 4}, {0.6f, 0, 0.8f}},
    };
    for (const Case& c : cases) {
        float x = c.in[0], y = c.in[1], z = c.in[2];
        qvnx::gltf::normalizeDirection(x, y, z);
        EXPECT_FLOAT_EQ(x, c.out[0]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
        EXPECT_FLOAT_EQ(y, c.out[1]);
        EXPECT_FLOAT_EQ(z, c.out[2]);
    }
    float x = longer, y = 0, z = 0;
    qvnx::gltf::normalizeDirection(x, y, z);
    EXPECT_EQ(x, longer); // kept bit for bit, not renormalised
}

TEST(GltfMeshPreparation, TangentHandedness)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> cases[] = {{0.0f, -1.0f},  {0.3f, 1.0f}, {nan, 1.0f},
                                             {-1.0f, -1.0f}, {1.0f, 1.0f}, {-0.2f, -1.0f}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(qvnx::gltf::tangentHandedness(in), out) << in;
}

TEST(GltfMeshPreparation, VertexWordsOfUvJointsColoursAndTargets)
{
    auto mesh = makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    addUvSet(*mesh, {0.25, 0.25, 0, 0, 1, std::numeric_limits<double>::infinity()});
    mesh->colors.vector() = {0.2, 0.4, 0.6, 1, 0.2, 0.4, 0.6, 1, 0.2, 0.4, 0.6, 1};
    mesh->joints.vector() = {70000, 1, 65535, 65536, 0, 0, 0, 0, 0, 0, 0, 0};
    mesh->weights.vector() = {0.5, 0.5, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    qvnx::MorphTarget target;
    target.positionDeltas.vector() = {std::nan(""), 2, 3, 0, 0, 0, 0, 0, 0};
    mesh->morphTargets.push_back(target);

    const Prepared p = prepare(mesh);
    // position 3 + UV 2 + normal 3 + colour 3 (no alpha) + joints 2 + weights 4 + target 3.
    EXPECT_EQ(p.stride, 20u);
    const std::uint64_t uv = offsetOf(p.list, "texcoords_0");
    EXPECT_EQ(p.word(0, uv), 0.25f);
    EXPECT_EQ(p.word(0, uv + 1), 0.75f);
    EXPECT_EQ(p.word(2, uv + 1), 0.0f); // 1 - infinity is not finite
    const std::uint64_t color = offsetOf(p.list, "vcolors");
    EXPECT_EQ(offsetOf(p.list, "joints"), color + 3);
    EXPECT_FLOAT_EQ(p.word(0, color), 0.2f);
    EXPECT_FLOAT_EQ(p.word(0, color + 2), 0.6f);
    const std::uint64_t joints = offsetOf(p.list, "joints");
    EXPECT_EQ(p.stream[joints], 4464u | (1u << 16));
    EXPECT_EQ(p.stream[joints + 1], 65535u | (0u << 16));
    const std::uint64_t delta = offsetOf(p.list, "mt_positions_0");
    EXPECT_EQ(p.word(0, delta), 0.0f);
    EXPECT_EQ(p.word(0, delta + 1), 2.0f);
}

TEST(GltfMeshPreparation, ColourAlphaDecidesTheColourWidth)
{
    const double nan = std::nan("");
    const struct {
        std::vector<double> alphas;
        bool alpha;
    } cases[] = {
        {{1, 1, 1}, false}, {{0, 0, 0}, false}, {{1, 0.5, 1}, true}, {{0, 1, 0}, true}, {{1, nan, 1}, true},
    };
    for (const auto& c : cases) {
        auto mesh = makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
        for (const double a : c.alphas)
            mesh->colors.vector().insert(mesh->colors.vector().end(), {0.2, 0.4, 0.6, a});
        EXPECT_EQ(qvnx::gltf::colorsHaveAlpha(*mesh), c.alpha) << c.alphas[0] << " " << c.alphas[1];
        const auto list = qvnx::gltf::buildVertexAttributeList(*mesh, c.alpha, 0);
        EXPECT_EQ(list.back().accessorType, c.alpha ? "VEC4" : "VEC3");
        EXPECT_EQ(list.back().words, c.alpha ? 4u : 3u);
    }
}

TEST(GltfMeshPreparation, TangentsNeedAUvSetAndComeWithTheirWords)
{
    auto mesh = makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    mesh->tangents.vector() = {2, 0, 0, 2, 0, 0, 2, 0, 0};
    mesh->bitangents.vector() = {0, 1, 0, 0, 1, 0, 0, 1, 0};
    mesh->tangentIndices.vector() = {0, 1, 2};
    auto names = [](const qvnx::gltf::VertexAttributeList& list) {
        std::vector<std::string> out;
        for (const auto& entry : list)
            out.push_back(entry.gltfName);
        return out;
    };
    EXPECT_EQ(names(qvnx::gltf::buildVertexAttributeList(*mesh, false, 0)),
              (std::vector<std::string>{"POSITION", "NORMAL"}));

    addUvSet(*mesh, {0, 0, 1, 0, 0, 1});
    const Prepared p = prepare(mesh);
    ASSERT_EQ(names(p.list), (std::vector<std::string>{"POSITION", "TEXCOORD_0", "NORMAL", "TANGENT"}));
    const std::uint64_t tangent = offsetOf(p.list, "tangents");
    EXPECT_EQ(p.word(0, tangent), 1.0f); // normalised
    EXPECT_EQ(p.word(0, tangent + 3), 1.0f);
    // View numbers follow the index view.
    for (std::size_t i = 0; i < p.list.size(); ++i)
        EXPECT_EQ(p.list[i].bufferView, static_cast<std::int64_t>(i + 1));
}

} // namespace
} // namespace gltfwrite_test
