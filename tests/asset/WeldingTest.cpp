#include "asset/Welding.h"

#include "GeometryFixtures.h"
#include "core/ProcessFacts.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

using namespace geometry_fixtures;
using qvn::EdgeRecord;

namespace {

// P0 ... P5 with P3 = P1 and P4 = P2, and the triangles (0, 1, 2) and (3, 5, 4).
const std::vector<double> kSixPoints = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
const std::vector<std::uint32_t> kSixIndices = {0, 1, 2, 3, 5, 4};
const std::vector<double> kWeldedPoints = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
const std::vector<std::uint32_t> kWeldedIndices = {0, 1, 2, 1, 3, 2};

TEST(Welding, CoincidentPositionsMergeIntoTheLowestInEveryForm)
{
    const auto expectWelded = [](auto weld) {
        qvn::DoubleVector positions;
        positions.vector() = kSixPoints;
        qvn::UIntVector indices;
        indices.vector() = kSixIndices;
        weld(positions, indices);
        EXPECT_EQ(positions.vector(), kWeldedPoints);
        EXPECT_EQ(indices.vector(), kWeldedIndices);
    };
    expectWelded([](qvn::DoubleVector& p, qvn::UIntVector& i) { qvn::weldVertices(p, i); });
    expectWelded([](qvn::DoubleVector& p, qvn::UIntVector& i) { qvn::weldPoints(p, i); });
    expectWelded([](qvn::DoubleVector& p, qvn::UIntVector& i) {
        qvn::DoubleVector colours;
        colours.vector().assign(24, 0.5);
        qvn::weldPositionsAndColours(p, colours, i);
        EXPECT_EQ(colours.size(), 16u);
    });
}

TEST(Welding, UvPointsWeldInTwoDimensions)
{
    // The first two of the six points read as UVs: (0, 0), (0, 1), (0, 0).
    qvn::DoubleVector uvs = doubles({0, 0, 0, 1, 0, 0});
    qvn::UIntVector indices = uints({2, 1, 0});
    qvn::weldPoints(uvs, indices, 2);
    EXPECT_EQ(uvs.vector(), (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(indices.vector(), (std::vector<std::uint32_t>{0, 1, 0}));
}

TEST(Welding, ColoursKeepCoincidentPositionsApart)
{
    qvn::DoubleVector positions = doubles({0, 0, 0, 0, 0, 0, 0, 0, 0});
    qvn::DoubleVector colours = doubles({1, 0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1});
    qvn::UIntVector indices = uints({0, 1, 2});
    qvn::weldPositionsAndColours(positions, colours, indices);
    EXPECT_EQ(positions.size(), 6u);
    EXPECT_EQ(colours.vector(), (std::vector<double>{1, 0, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(indices.vector(), (std::vector<std::uint32_t>{0, 1, 0}));
}

TEST(Welding, ElementsThatAreNotFiniteCoincideWithNothing)
{
    qvn::DoubleVector points = doubles({kNaN, 0, 0, kNaN, 0, 0, 1, 1, 1, 1, 1, 1, kInf, 0, 0, kInf, 0, 0});
    qvn::UIntVector indices = uints({0, 1, 2, 3, 4, 5});
    qvn::weldPoints(points, indices);
    EXPECT_EQ(points.size(), 15u);
    EXPECT_EQ(indices.vector(), (std::vector<std::uint32_t>{0, 1, 2, 2, 3, 4}));

    // All of them not finite: nothing merges, nothing breaks.
    qvn::DoubleVector allNaN = doubles({kNaN, kNaN, kNaN, kNaN, kNaN, kNaN});
    qvn::UIntVector pair = uints({0, 1, 1});
    qvn::weldVertices(allNaN, pair);
    EXPECT_EQ(allNaN.size(), 6u);
    EXPECT_EQ(pair.vector(), (std::vector<std::uint32_t>{0, 1, 1}));
}

TEST(Welding, EmptyBuffersStayAsTheyAre)
{
    qvn::DoubleVector empty;
    qvn::UIntVector indices;
    qvn::weldVertices(empty, indices);
    qvn::weldPoints(empty, indices, 2);
    qvn::DoubleVector bitangents;
    qvn::weldFrames(empty, bitangents, indices);
    std::vector<EdgeRecord> edges;
    qvn::findPointsWithinRadius(empty, 1.0, 4, edges);
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(edges.empty());
}

// Three coincident vertices A = 0 < B = 1 < C = 2 (A and B alike, C with another UV), and
// two further vertices 3 and 4 that the triangles share.
struct SeamMesh {
    std::vector<double> positions = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::vector<double> uvs = {0, 0, 0, 0, 0.5, 0.5, 1, 0, 0, 1};
    std::vector<double> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    std::vector<double> values = {10, 11, 12, 13, 14};
    std::vector<std::uint32_t> indices = {0, 3, 4, 1, 3, 4, 2, 3, 4};
};

TEST(Welding, SeamRingsKeepDifferingVerticesApartAndLinked)
{
    SeamMesh mesh;
    std::vector<std::int32_t> rings = {77};
    qvn::weldVertices(mesh.positions, &mesh.uvs, &mesh.normals, &mesh.values, mesh.indices, nullptr, &rings);
    EXPECT_EQ(mesh.positions.size(), 12u);
    EXPECT_EQ(mesh.uvs, (std::vector<double>{0, 0, 0.5, 0.5, 1, 0, 0, 1}));
    EXPECT_EQ(mesh.normals.size(), 12u);
    EXPECT_EQ(mesh.values, (std::vector<double>{10, 12, 13, 14}));
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 2, 3, 0, 2, 3, 1, 2, 3}));
    EXPECT_EQ(rings, (std::vector<std::int32_t>{1, 0, -1, -1}));
}

TEST(Welding, WithoutRingsCoincidentVerticesMergeWhateverTheirAttributes)
{
    SeamMesh mesh;
    qvn::weldVertices(mesh.positions, &mesh.uvs, &mesh.normals, nullptr, mesh.indices, nullptr, nullptr);
    EXPECT_EQ(mesh.positions.size(), 9u);
    EXPECT_EQ(mesh.uvs, (std::vector<double>{0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
}

TEST(Welding, NormalsThatDifferFormRings)
{
    SeamMesh mesh;
    mesh.uvs.clear();
    mesh.normals[8] = -1; // C faces the other way
    std::vector<std::int32_t> rings;
    qvn::weldVertices(mesh.positions, nullptr, &mesh.normals, nullptr, mesh.indices, nullptr, &rings);
    EXPECT_EQ(rings, (std::vector<std::int32_t>{1, 0, -1, -1}));
}

// Vertices 0, 1, 4 and 5 coincide; 0 and 5 are used by group 5, 1 by group 6, 4 by no
// triangle.
struct GroupMesh {
    std::vector<double> positions = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> indices = {0, 2, 3, 1, 2, 3, 5, 2, 3};
    std::vector<std::uint32_t> groups = {5, 6, 5};
};

TEST(Welding, TriangleGroupsAndUnusedVerticesNeverMerge)
{
    {
        GroupMesh mesh;
        qvn::weldVertices(mesh.positions, nullptr, nullptr, nullptr, mesh.indices, &mesh.groups, nullptr);
        EXPECT_EQ(mesh.positions.size(), 15u);
        EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 2, 3, 1, 2, 3, 0, 2, 3}));
    }
    {
        GroupMesh mesh;
        std::vector<std::int32_t> rings;
        qvn::weldVertices(mesh.positions, nullptr, nullptr, nullptr, mesh.indices, &mesh.groups, &rings);
        EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 2, 3, 1, 2, 3, 0, 2, 3}));
        EXPECT_EQ(rings, (std::vector<std::int32_t>{1, 0, -1, -1, -1}));
    }
    {
        // The plain weld with groups: vertex 4 (no triangle) and 1 (group 6) stay.
        GroupMesh mesh;
        qvn::weldPoints(mesh.positions, mesh.indices, 3, &mesh.groups);
        EXPECT_EQ(mesh.positions.size(), 15u);
        EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 2, 3, 1, 2, 3, 0, 2, 3}));
    }
}

TEST(Welding, DefaultFramesMapToTheFirstOne)
{
    qvn::DoubleVector tangents = doubles({0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0});
    qvn::DoubleVector bitangents = doubles({1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0});
    qvn::UIntVector indices = uints({4, 3, 2, 1, 0});
    qvn::weldFrames(tangents, bitangents, indices);
    EXPECT_EQ(tangents.vector(), (std::vector<double>{0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(bitangents.vector(), (std::vector<double>{1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(indices.vector(), (std::vector<std::uint32_t>{1, 1, 0, 1, 0}));
}

// A grid of 600 vertices with every corner split into a position of its own, one of them
// spoiled: the weld finds all the others again through a tree of several levels.
TEST(Welding, SplitGridWeldsBackToItsVertices)
{
    std::vector<double> grid;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x)
            grid.insert(grid.end(), {double(x), double(y), double((x * 7 + y * 3) % 5)});
    }
    std::vector<std::uint32_t> original;
    for (std::uint32_t y = 0; y + 1 < 20; ++y) {
        for (std::uint32_t x = 0; x + 1 < 30; ++x) {
            const std::uint32_t v = y * 30 + x;
            original.insert(original.end(), {v, v + 1, v + 31, v, v + 31, v + 30});
        }
    }
    std::vector<double> split;
    std::vector<std::uint32_t> indices;
    for (std::uint32_t c = 0; c < original.size(); ++c) {
        split.insert(split.end(), grid.begin() + 3 * original[c], grid.begin() + 3 * original[c] + 3);
        indices.push_back(c);
    }
    const std::uint32_t spoiled = 100;
    split[3 * spoiled + 1] = kNaN;

    qvn::weldVertices(split, nullptr, nullptr, nullptr, indices, nullptr, nullptr);
    EXPECT_EQ(split.size(), 3 * (600u + 1u));
    for (std::uint32_t c = 0; c < original.size(); ++c) {
        if (c == spoiled)
            continue;
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(split[3 * indices[c] + k], grid[3 * original[c] + k]) << "corner " << c;
    }
    EXPECT_TRUE(std::isnan(split[3 * indices[spoiled] + 1]));
}

TEST(PointsWithinRadius, LimitCountsSkippedNeighbours)
{
    // p2 coincides with p0; p1 is 0.5 away from both; p3 is far; p4 is not a number.
    const std::vector<double> points = {0, 0, 0, 0.5, 0, 0, 0, 0, 0, 3, 0, 0, kNaN, 0, 0};
    struct Case {
        const char* name;
        double radius;
        std::size_t maxNeighbours;
        std::vector<EdgeRecord> edges;
    };
    const std::vector<Case> cases = {
        {"three neighbours", 1.0, 3, {{0, 0, 1, -1}, {0, 1, 2, -1}}},
        {"lower and coincident points use up the limit", 1.0, 2, {}},
        {"one neighbour is always the point itself or its twin", 10.0, 1, {}},
        {"radius 0 finds only coincident points", 0.0, 8, {}},
        {"large radius", 10.0, 8, {{0, 0, 1, -1}, {0, 0, 3, -1}, {0, 1, 2, -1}, {0, 1, 3, -1}, {0, 2, 3, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EdgeRecord> edges;
        qvn::findPointsWithinRadius(points, c.radius, c.maxNeighbours, edges);
        EXPECT_EQ(edges, c.edges);
    }
    qvn::DoubleVector handle;
    handle.vector() = points;
    std::vector<EdgeRecord> edges = {{1, 2, 3, 4}};
    qvn::findPointsWithinRadius(handle, 1.0, 3, edges);
    EXPECT_EQ(edges.size(), 3u); // appended after the record already there
}

} // namespace

namespace {

// The buffers of one weld, in and out: positions (or tangents), a second per-element
// buffer (normals, colours or bitangents, `secondWidth` doubles each) and the indices.
struct WeldBuffers {
    std::vector<double> first;
    std::vector<double> second;
    std::vector<std::uint32_t> indices;
    std::vector<std::int32_t> rings;
};

// Points that test where coinciding is equality: 0 and -0, repeats, values that are not
// finite, huge values and two values 2^-510 apart just at the smallest separated magnitude.
std::vector<double> equalityRegimePoints()
{
    const double edge = std::ldexp(1.0, -458);
    return {
        0, 0,    0,    -0.0, 0,    -0.0, 1, 2,     3, 1, 2,      3, kNaN, 0,    0, kNaN, 0,
        0, kInf, 1,    1,    kInf, 1,    1, 1e300, 0, 0, -1e300, 0, 0,    edge, 5, 5,    edge + std::ldexp(1.0, -510),
        5, 5,    edge, 5,    5,    1,    2, 3};
}

} // namespace

// Where no coordinate is tiny the weld groups equal elements by hashing; an element with a
// tiny coordinate sends the whole buffer through the KD-tree. One isolated tiny element
// appended at the end must leave the weld of the others exactly as it was, in every form.
TEST(Welding, HashedAndTreeWeldsAgree)
{
    const std::vector<double> points = equalityRegimePoints();
    const std::size_t count = points.size() / 3;
    const std::vector<double> isolated = {1e-300, 7, 7};
    const struct {
        const char* label;
        std::size_t secondWidth;
        std::function<void(WeldBuffers&)> weld;
    } forms[] = {
        {"points", 0, [](WeldBuffers& b) { qvn::weldPoints(b.first, b.indices, 3); }},
        {"points by group", 0,
         [](WeldBuffers& b) {
             const std::vector<std::uint32_t> groups(b.indices.size() / 3, 4);
             qvn::weldPoints(b.first, b.indices, 3, &groups);
         }},
        {"plain vertices", 0,
         [](WeldBuffers& b) { qvn::weldVertices(b.first, nullptr, nullptr, nullptr, b.indices, nullptr, nullptr); }},
        {"vertices by group", 0,
         [](WeldBuffers& b) {
             // Two groups taking turns, so that coincident vertices of both kinds meet.
             std::vector<std::uint32_t> groups(b.indices.size() / 3);
             for (std::size_t t = 0; t < groups.size(); ++t)
                 groups[t] = std::uint32_t(t % 2);
             qvn::weldVertices(b.first, nullptr, nullptr, nullptr, b.indices, &groups, nullptr);
         }},
        {"vertices with normal rings", 3,
         [](WeldBuffers& b) { qvn::weldVertices(b.first, nullptr, &b.second, nullptr, b.indices, nullptr, &b.rings); }},
        {"coloured positions", 4,
         [](WeldBuffers& b) {
             qvn::DoubleVector first, second;
             qvn::UIntVector indices;
             first.vector() = b.first, second.vector() = b.second, indices.vector() = b.indices;
             qvn::weldPositionsAndColours(first, second, indices);
             b.first = first.vector(), b.second = second.vector(), b.indices = indices.vector();
         }},
        {"frames", 3,
         [](WeldBuffers& b) {
             qvn::DoubleVector first, second;
             qvn::UIntVector indices;
             first.vector() = b.first, second.vector() = b.second, indices.vector() = b.indices;
             qvn::weldFrames(first, second, indices);
             b.first = first.vector(), b.second = second.vector(), b.indices = indices.vector();
         }},
    };
    for (const auto& form : forms) {
        WeldBuffers hashed;
        hashed.first = points;
        for (std::size_t e = 0; e < count; ++e) {
            hashed.indices.push_back(std::uint32_t((5 * e) % count));
            // Equal for every other pair of elements, so that some pairs stay apart.
            for (std::size_t d = 0; d < form.secondWidth; ++d)
                hashed.second.push_back(d == 0 ? double(e / 4) : 0.0);
        }
        hashed.indices.resize(hashed.indices.size() / 3 * 3);
        WeldBuffers tree = hashed;
        tree.first.insert(tree.first.end(), isolated.begin(), isolated.end());
        tree.second.resize(tree.second.size() + form.secondWidth, 9.0);
        tree.indices.insert(tree.indices.end(), {std::uint32_t(count), std::uint32_t(count), std::uint32_t(count)});

        form.weld(hashed);
        form.weld(tree);
        ASSERT_EQ(tree.first.size(), hashed.first.size() + 3) << form.label;
        for (std::size_t i = 0; i < hashed.first.size(); ++i) {
            // Bit patterns, so that NaN compares and 0 stays apart from -0.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(tree.first[i]), std::bit_cast<std::uint64_t>(hashed.first[i]))
                << form.label << " value " << i;
        }
        EXPECT_EQ(std::vector<double>(tree.second.begin(), tree.second.begin() + std::ptrdiff_t(hashed.second.size())),
                  hashed.second)
            << form.label;
        EXPECT_EQ(std::vector<std::uint32_t>(tree.indices.begin(), tree.indices.end() - 3), hashed.indices)
            << form.label;
        if (!hashed.rings.empty()) {
            EXPECT_EQ(std::vector<std::int32_t>(tree.rings.begin(), tree.rings.end() - 1), hashed.rings) << form.label;
        }
        // The weld did merge something, and kept the two values 2^-510 apart apart.
        EXPECT_LT(hashed.first.size(), points.size()) << form.label;
    }
}

TEST(Welding, TinyCoordinatesStillCoincideWithinTheDistance)
{
    // 1e-160 from 0 is within the coincidence distance (its square is below the smallest
    // normal double); 1e-150 is not.
    qvn::DoubleVector points = doubles({0, 0, 0, 1e-160, 0, 0, 1e-150, 0, 0});
    qvn::UIntVector indices = uints({0, 1, 2});
    qvn::weldPoints(points, indices);
    EXPECT_EQ(points.vector(), (std::vector<double>{0, 0, 0, 1e-150, 0, 0}));
    EXPECT_EQ(indices.vector(), (std::vector<std::uint32_t>{0, 0, 1}));
}

namespace {

// The weld where coinciding is equality as it was before the hash insertion went group by
// group: one table over all elements, inserted one at a time in element order, each element
// merging into the first equal one (0 equal to -0, an element that is not finite merging with
// nothing, and with keys only elements of one key merging); the survivors compacted in order.
void oneTableWeld(std::vector<double>& values, std::vector<std::uint32_t>& indices, std::size_t dimension,
                  const std::vector<std::int64_t>* keys)
{
    const std::size_t count = values.size() / dimension;
    auto finite = [&](std::size_t e) {
        for (std::size_t d = 0; d < dimension; ++d) {
            if (!std::isfinite(values[e * dimension + d]))
                return false;
        }
        return true;
    };
    auto same = [&](std::size_t a, std::size_t b) {
        if (keys && (*keys)[a] != (*keys)[b])
            return false;
        for (std::size_t d = 0; d < dimension; ++d) {
            if (values[a * dimension + d] != values[b * dimension + d])
                return false;
        }
        return true;
    };
    auto hashOf = [&](std::size_t e) {
        std::uint64_t h = keys ? std::uint64_t((*keys)[e]) * 0x9e3779b97f4a7c15ull : 1;
        for (std::size_t d = 0; d < dimension; ++d) {
            const double x = values[e * dimension + d];
            h = (h ^ (x == 0.0 ? 0 : std::bit_cast<std::uint64_t>(x))) * 0xff51afd7ed558ccdull;
            h ^= h >> 29;
        }
        return h;
    };
    std::size_t slots = 16;
    while (slots < 2 * count)
        slots *= 2;
    std::vector<std::uint32_t> table(slots, qvn::kNoIndex);
    std::vector<std::uint32_t> first(count, qvn::kNoIndex);
    for (std::size_t e = 0; e < count; ++e) {
        if (!finite(e)) {
            first[e] = std::uint32_t(e);
            continue;
        }
        std::size_t slot = std::size_t(hashOf(e)) & (slots - 1);
        while (table[slot] != qvn::kNoIndex && !same(table[slot], e))
            slot = (slot + 1) & (slots - 1);
        if (table[slot] == qvn::kNoIndex)
            table[slot] = std::uint32_t(e);
        first[e] = table[slot];
    }
    std::vector<std::uint32_t> number(count);
    std::vector<double> kept;
    std::uint32_t next = 0;
    for (std::size_t e = 0; e < count; ++e) {
        if (first[e] == e) {
            number[e] = next++;
            kept.insert(kept.end(), values.begin() + std::ptrdiff_t(e * dimension),
                        values.begin() + std::ptrdiff_t((e + 1) * dimension));
        } else {
            number[e] = number[first[e]];
        }
    }
    values.swap(kept);
    for (std::uint32_t& index : indices)
        index = number[index];
}

} // namespace

// Buffers large enough for the hash insertion to go in many groups, on one and on eight
// threads: the same representatives in the same order and the same indices as one table
// inserted in element order. The elements repeat a pool of points (some repeats far apart,
// some next to each other), with 0 and -0, values that are not finite and, by group, the
// same point in different groups.
TEST(Welding, GroupedHashInsertionKeepsTheFirstOfEveryClass)
{
    const std::size_t count = 150000;
    std::uint32_t state = 2024;
    auto random = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const double specials[] = {0.0, -0.0, kNaN, kInf, -kInf, 1e300, 0.5};
    std::vector<double> pool;
    for (std::size_t p = 0; p < 40000; ++p) {
        for (int d = 0; d < 3; ++d)
            pool.push_back(random() % 16 == 0 ? specials[random() % 7] : double(random() % 2000) * 0.25);
    }
    std::vector<double> points;
    for (std::size_t e = 0; e < count; ++e) {
        const std::size_t p = random() % 8 == 0 && e > 0 ? (e - 1) % 40000 : random() % 40000;
        points.insert(points.end(), pool.begin() + std::ptrdiff_t(3 * p), pool.begin() + std::ptrdiff_t(3 * p + 3));
    }
    std::vector<std::uint32_t> indices;
    for (std::size_t c = 0; c < 3 * count; ++c)
        indices.push_back(std::uint32_t(random() % count));
    std::vector<std::uint32_t> triangleGroups;
    for (std::size_t t = 0; t < count; ++t)
        triangleGroups.push_back(std::uint32_t(random() % 3));

    for (const bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "by triangle group" : "plain");
        std::vector<double> expectedPoints = points;
        std::vector<std::uint32_t> expectedIndices = indices;
        std::vector<std::int64_t> keys(count, -1);
        for (std::size_t c = 0; c < indices.size(); ++c)
            keys[indices[c]] = triangleGroups[c / 3];
        oneTableWeld(expectedPoints, expectedIndices, 3, grouped ? &keys : nullptr);
        ASSERT_LT(expectedPoints.size(), points.size() * 3 / 4); // many merges
        for (const int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            const int previous = omp_get_max_threads();
            qvn::setThreadCount(threads);
            std::vector<double> welded = points;
            std::vector<std::uint32_t> weldedIndices = indices;
            qvn::weldPoints(welded, weldedIndices, 3, grouped ? &triangleGroups : nullptr);
            qvn::setThreadCount(previous);
            ASSERT_EQ(welded.size(), expectedPoints.size());
            bool sameBits = true;
            for (std::size_t i = 0; i < welded.size(); ++i)
                sameBits = sameBits &&
                           std::bit_cast<std::uint64_t>(welded[i]) == std::bit_cast<std::uint64_t>(expectedPoints[i]);
            EXPECT_TRUE(sameBits);
            EXPECT_EQ(weldedIndices, expectedIndices);
        }
    }
}
