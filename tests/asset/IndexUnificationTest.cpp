/*
 * Checks how separate index buffers per attribute, such as positions and UVs, are merged into one.
 * Each corner's indices form a tuple, equal tuples share a vertex, and vertices are numbered in
 * ascending tuple order; unifyIndices then rebuilds the value buffers in that numbering.
 * Validation failures must leave all outputs alone, and the output may overlap an input. The
 * random tests compare with a separate output buffer or with an ordered map of tuples. The last
 * test covers a related step, joining the UV indices of several charts.
 */
#include "asset/IndexUnification.h"
#include "asset/ChartConcatenation.h"

#include "GeometryFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace geometry_fixtures;

namespace {

// Entry j of indices, values and strides together describes attribute j, so the three must stay
// equally long and in the same order.
struct AttributeSet {
    std::vector<qvn::UIntVector> indices;
    std::vector<qvn::DoubleVector> values;
    qvn::UIntVector strides;

    // The pointers refer into this set's own vectors: adding an attribute or destroying the set
    // leaves them dangling.
    std::vector<const qvn::UIntVector*> indexPointers() const
    {
        std::vector<const qvn::UIntVector*> out;
        for (const auto& buffer : indices)
            out.push_back(&buffer);
        return out;
    }
    // Not const, unlike indexPointers(), because unifyIndices rewrites the values in place.
    std::vector<qvn::DoubleVector*> valuePointers()
    {
        std::vector<qvn::DoubleVector*> out;
        for (auto& buffer : values)
            out.push_back(&buffer);
        return out;
    }
};

// Positions (stride 3) and UVs (stride 2), each value encoding its element number.
AttributeSet positionsAndUvs(std::initializer_list<std::uint32_t> positionIndices,
                             std::initializer_list<std::uint32_t> uvIndices)
{
    AttributeSet set;
    set.indices = {uints(positionIndices), uints(uvIndices)};
    // Three positions and two UV points, so valid indices run to 2 and to 1. Position 1 is (1,
    // 1.1, 1.2) and UV 1 is (11, 11.5), which shows in a result where each value came from.
    set.values = {doubles({0, 0.1, 0.2, 1, 1.1, 1.2, 2, 2.1, 2.2}), doubles({10, 10.5, 11, 11.5})};
    set.strides = uints({3, 2});
    return set;
}

TEST(IndexUnification, NumbersTuplesInAscendingOrderAndShrinksValues)
{
    struct Case {
        const char* name;
        AttributeSet set;
        std::vector<std::uint32_t> unified;
        std::vector<double> positions;
        std::vector<double> uvs;
    };
    // In the third case the corners are (1, 0), (0, 1), (1, 0), (0, 1). The smaller tuple (0, 1)
    // becomes vertex 0, giving 1, 0, 1, 0, and UV 1 is therefore written before UV 0. Position 2
    // is used by no corner and disappears.
    const std::vector<Case> cases = {
        {"distinct tuples",
         positionsAndUvs({0, 1, 2}, {0, 1, 1}),
         {0, 1, 2},
         {0, 0.1, 0.2, 1, 1.1, 1.2, 2, 2.1, 2.2},
         {10, 10.5, 11, 11.5, 11, 11.5}},
        {"repeated tuples",
         positionsAndUvs({0, 1, 0}, {0, 1, 0}),
         {0, 1, 0},
         {0, 0.1, 0.2, 1, 1.1, 1.2},
         {10, 10.5, 11, 11.5}},
        // The first attribute decides the order before the second.
        {"order by first attribute",
         positionsAndUvs({1, 0, 1, 0}, {0, 1, 0, 1}),
         {1, 0, 1, 0},
         {0, 0.1, 0.2, 1, 1.1, 1.2},
         {11, 11.5, 10, 10.5}},
        {"order by second attribute",
         positionsAndUvs({2, 2, 2}, {1, 0, 1}),
         {1, 0, 1},
         {2, 2.1, 2.2, 2, 2.1, 2.2},
         {10, 10.5, 11, 11.5}},
    };
    // Taken by value because unifyIndices rewrites the value buffers of the set.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t count = 99;
        // Counting has to come before unifying: afterwards the value buffers are in the new
        // numbering and the old indices no longer fit them.
        ASSERT_TRUE(qvn::countUnifiedVertices(c.set.indexPointers(), c.set.valuePointers(), c.set.strides, count).ok());
        EXPECT_EQ(count, c.positions.size() / 3);

        const auto before = c.set.indices[0].vector();
        // Longer than the corner count and filled with stale numbers, so the call must replace the
        // content and not append to it.
        qvn::UIntVector unified = uints({5, 5, 5, 5, 5, 5, 5});
        ASSERT_TRUE(qvn::unifyIndices(c.set.indexPointers(), c.set.valuePointers(), c.set.strides, unified).ok());
        EXPECT_EQ(unified.vector(), c.unified);
        EXPECT_EQ(c.set.values[0].vector(), c.positions);
        EXPECT_EQ(c.set.values[1].vector(), c.uvs);
        EXPECT_EQ(c.set.indices[0].vector(), before); // the index buffers stay as they were
    }
}

TEST(IndexUnification, InvalidSetsFailWithCodeOneAndChangeNothing)
{
    struct Case {
        const char* name;
        AttributeSet set;
        bool dropSecondValues = false;
    };
    // An index must be below its attribute's element count, which is 3 for positions and 2 for
    // UVs, and all index buffers must have the same length.
    std::vector<Case> cases = {
        {"index equal to element count", positionsAndUvs({0, 1, 3}, {0, 1, 1})},
        {"uv index equal to element count", positionsAndUvs({0, 1, 2}, {0, 2, 1})},
        {"shorter index buffer", positionsAndUvs({0, 1, 2}, {0, 1})},
        {"missing buffer", positionsAndUvs({0, 1, 2}, {0, 1, 1}), true},
        {"index 4294967295", positionsAndUvs({0, 1, 4294967295u}, {0, 1, 1})},
    };
    // With stride 0 no element count can be formed from the value buffer, so the set has to be
    // refused.
    AttributeSet zeroStride = positionsAndUvs({0, 1, 2}, {0, 1, 1});
    zeroStride.strides = uints({3, 0});
    cases.push_back({"stride 0", zeroStride});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto values = c.set.valuePointers();
        // Nulling the pointer and not the buffer keeps the values available for the comparison
        // afterwards.
        if (c.dropSecondValues)
            values[1] = nullptr;
        const auto positionsBefore = c.set.values[0].vector();
        const auto uvsBefore = c.set.values[1].vector();

        const qvn::Result valid = qvn::validateIndexBuffers(c.set.indexPointers(), values, c.set.strides);
        EXPECT_EQ(valid.code(), 1);
        EXPECT_EQ(valid.messageText(), "");

        // Recognisable content in the output, here and in count below, shows that a refused call
        // writes nothing to it.
        qvn::UIntVector unified = uints({7, 8});
        const qvn::Result unify = qvn::unifyIndices(c.set.indexPointers(), values, c.set.strides, unified);
        EXPECT_EQ(unify.code(), 1);
        EXPECT_EQ(unify.messageText(), "");
        EXPECT_EQ(unified.vector(), (std::vector<std::uint32_t>{7, 8}));
        EXPECT_EQ(c.set.values[0].vector(), positionsBefore);
        EXPECT_EQ(c.set.values[1].vector(), uvsBefore);

        std::uint64_t count = 42;
        EXPECT_EQ(qvn::countUnifiedVertices(c.set.indexPointers(), values, c.set.strides, count).code(), 1);
        EXPECT_EQ(count, 42u);
    }
}

TEST(IndexUnification, NoAttributesIsSuccess)
{
    qvn::UIntVector unified = uints({1});
    EXPECT_TRUE(qvn::validateIndexBuffers({}, {}, qvn::UIntVector()).ok());
    EXPECT_TRUE(qvn::unifyIndices({}, {}, qvn::UIntVector(), unified).ok());
    // Starts away from 0 so that the check proves the count was written, in contrast to the
    // failing sets, where it is left alone.
    std::uint64_t count = 5;
    EXPECT_TRUE(qvn::countUnifiedVertices({}, {}, qvn::UIntVector(), count).ok());
    EXPECT_EQ(count, 0u);
}

TEST(IndexUnification, UnifiedBufferMayBeOneOfTheIndexBuffers)
{
    // The new numbers equal the old position indices here, so this checks that the call succeeds
    // and leaves the right numbers, while the larger sets below would show input that is
    // overwritten too early.
    AttributeSet set = positionsAndUvs({1, 0, 1, 0}, {0, 1, 0, 1});
    ASSERT_TRUE(qvn::unifyIndices(set.indexPointers(), set.valuePointers(), set.strides, set.indices[0]).ok());
    EXPECT_EQ(set.indices[0].vector(), (std::vector<std::uint32_t>{1, 0, 1, 0}));

    // Written over any of the index buffers (the first one listed twice, as positions and
    // the colours that follow them), the numbers and values are those of a separate
    // output, whether the first index decides the tuples (unused elements dropped) or they
    // are sorted.
    std::mt19937 random(5);
    for (const bool firstDecides : {true, false}) {
        AttributeSet source;
        std::vector<std::uint32_t> first, second;
        for (std::size_t c = 0; c < 300; ++c) {
            // Even elements from 0 to 78 out of 80, so at least half of the elements are dropped.
            first.push_back(std::uint32_t(random() % 40) * 2); // odd elements unused
            // As a remainder of the first index, the second adds no new tuples: each first index
            // has a single partner. Drawn independently from 0 to 2, it can split one first index
            // into up to three tuples.
            second.push_back(firstDecides ? first.back() % 7 : std::uint32_t(random() % 3));
        }
        source.indices = {qvn::UIntVector(), qvn::UIntVector(), qvn::UIntVector()};
        source.indices[0].vector() = first;
        source.indices[1].vector() = first;
        source.indices[2].vector() = second;
        // The counts fit the indices above: up to 78 in the first two attributes, and up to 6 in
        // the third.
        for (const std::size_t elements : {80u, 80u, 7u}) {
            source.values.emplace_back();
            // The thousands give the buffer and the rest the place in it, so element 5 of the
            // second buffer starts at 2010 and a mix-up between attributes shows.
            for (std::size_t e = 0; e < 2 * elements; ++e)
                source.values.back().pushBack(double(source.values.size()) * 1000 + double(e));
        }
        source.strides = uints({2, 2, 2});
        AttributeSet separate = source;
        qvn::UIntVector expected;
        ASSERT_TRUE(
            qvn::unifyIndices(separate.indexPointers(), separate.valuePointers(), separate.strides, expected).ok());
        for (const std::size_t output : {0u, 2u}) {
            SCOPED_TRACE(output);
            AttributeSet overwritten = source;
            std::vector<const qvn::UIntVector*> indexPointers = overwritten.indexPointers();
            // The same buffer listed twice: with output 0, writing the result overwrites the
            // indices of two attributes at once.
            indexPointers[1] = indexPointers[0];
            ASSERT_TRUE(qvn::unifyIndices(indexPointers, overwritten.valuePointers(), overwritten.strides,
                                          overwritten.indices[output])
                            .ok());
            EXPECT_EQ(overwritten.indices[output].vector(), expected.vector());
            for (std::size_t j = 0; j < 3; ++j)
                EXPECT_EQ(overwritten.values[j].vector(), separate.values[j].vector()) << j;
        }
    }
}

// Read-only values: each output gets the new values where they change (and is marked), is
// left alone where its buffer comes out as it is, and the value buffers never change.
TEST(IndexUnification, IntoOutputsLeavesTheValuesAlone)
{
    struct Case {
        const char* name;
        AttributeSet set;
        // The expected mark per attribute: whether its buffer had to be written anew.
        std::vector<bool> replaced;
    };
    // In the first case the positions come out as 0, 1, 2 unchanged, but UV 1 is needed twice, so
    // just the UVs are replaced. In the second, position 1 is split into (1, 0) and (1, 1). In the
    // third, position 1 drops out and UV 1 is written twice.
    const Case cases[] = {
        {"every position once, in order", positionsAndUvs({0, 1, 2}, {0, 1, 1}), {false, true}},
        {"split positions", positionsAndUvs({0, 1, 1}, {0, 0, 1}), {true, true}},
        {"unused position", positionsAndUvs({0, 2}, {1, 1}), {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttributeSet reference = c.set;
        qvn::UIntVector expected;
        ASSERT_TRUE(
            qvn::unifyIndices(reference.indexPointers(), reference.valuePointers(), reference.strides, expected).ok());
        AttributeSet input = c.set;
        const std::vector<qvn::DoubleVector*> inputPointers = input.valuePointers();
        // A vector of pointers does not convert to a vector of pointers to const, so the list is
        // built again from the range.
        const std::vector<const qvn::DoubleVector*> values(inputPointers.begin(), inputPointers.end());
        // The value -1 marks an untouched output; it must still be there where replaced is false.
        std::vector<qvn::DoubleVector> outputs(2, doubles({-1}));
        std::vector<qvn::DoubleVector*> outputPointers{&outputs[0], &outputs[1]};
        qvn::UIntVector unified;
        std::vector<bool> replaced;
        ASSERT_TRUE(
            qvn::unifyIndicesInto(input.indexPointers(), values, input.strides, outputPointers, unified, replaced)
                .ok());
        EXPECT_EQ(unified.vector(), expected.vector());
        EXPECT_EQ(replaced, c.replaced);
        for (std::size_t j = 0; j < 2; ++j) {
            EXPECT_EQ(input.values[j].vector(), c.set.values[j].vector()) << j;
            // Where a buffer is replaced, its content must equal what the in-place unifyIndices
            // produces for the same set.
            EXPECT_EQ(outputs[j].vector(), replaced[j] ? reference.values[j].vector() : std::vector<double>{-1}) << j;
        }
    }
}

// Random attribute sets against a map of tuples, with enough attributes to use each of
// the packed 64-bit and 128-bit keys and the buffer-by-buffer comparison.
TEST(IndexUnification, AgreesWithATupleMapForEveryKeyWidth)
{
    std::mt19937 random(11);
    // 1000 elements per attribute take 10 bits of a key: 1 and 3 attributes fit 64 bits,
    // 8 fit 128 bits and 14 need the comparison.
    for (std::size_t k : {1u, 3u, 8u, 14u}) {
        // At 10 bits each, the four sizes need 10, 30, 80 and 140 bits, on either side of the
        // limits at 64 and 128.
        SCOPED_TRACE(k);
        const std::size_t corners = 600;
        AttributeSet set;
        for (std::size_t j = 0; j < k; ++j) {
            const std::uint32_t elements = 1000;
            // The first attribute uses multiples of 83 up to 913, the second 0 to 11 and the rest
            // 0 or 1, all below the 1000 elements.
            qvn::UIntVector indices;
            // Few distinct indices in the later attributes so that tuples repeat.
            for (std::size_t c = 0; c < corners; ++c)
                indices.pushBack(std::uint32_t(random() % (j < 2 ? 12 : 2)) * (j == 0 ? 83 : 1));
            set.indices.push_back(indices);
            qvn::DoubleVector values;
            // Each value is its own element number, so a rebuilt buffer can be read back as the
            // original index.
            for (std::uint32_t e = 0; e < elements; ++e)
                values.pushBack(double(e));
            set.values.push_back(values);
            set.strides.pushBack(1);
        }
        // Vectors compare lexicographically, first attribute first, which is the order the
        // vertices must be numbered in; equal tuples fall together on one key.
        std::map<std::vector<std::uint32_t>, std::uint32_t> numbers;
        for (std::size_t c = 0; c < corners; ++c) {
            std::vector<std::uint32_t> tuple;
            for (std::size_t j = 0; j < k; ++j)
                tuple.push_back(set.indices[j][c]);
            numbers.emplace(tuple, 0);
        }
        // Numbers are handed out after all tuples are in, since a smaller tuple found later would
        // shift those behind it.
        std::uint32_t next = 0;
        for (auto& entry : numbers)
            entry.second = next++;

        std::uint64_t count = 0;
        ASSERT_TRUE(qvn::countUnifiedVertices(set.indexPointers(), set.valuePointers(), set.strides, count).ok());
        EXPECT_EQ(count, numbers.size());
        qvn::UIntVector unified;
        ASSERT_TRUE(qvn::unifyIndices(set.indexPointers(), set.valuePointers(), set.strides, unified).ok());
        for (std::size_t c = 0; c < corners; ++c) {
            std::vector<std::uint32_t> tuple;
            for (std::size_t j = 0; j < k; ++j)
                tuple.push_back(set.indices[j][c]);
            ASSERT_EQ(unified[c], numbers[tuple]);
            // The new vertex must hold, for each attribute, the value that the corner's old index
            // pointed to.
            for (std::size_t j = 0; j < k; ++j)
                ASSERT_EQ(set.values[j][unified[c]], double(tuple[j]));
        }
    }
}

TEST(IndexTupleLess, ComparesAttributeByAttribute)
{
    // Read by corner, the tuples are (0, 5), (0, 4), (1, 0) and (0, 5). Corner 1 precedes 0 by the
    // second attribute, 0 precedes 2 by the first although 5 > 0, and 0 and 3 are equal, so
    // neither is less.
    const qvn::UIntVector a = uints({0, 0, 1, 0});
    const qvn::UIntVector b = uints({5, 4, 0, 5});
    const qvn::IndexTupleLess less({&a, &b});
    EXPECT_TRUE(less(1, 0));
    EXPECT_TRUE(less(0, 2));
    EXPECT_FALSE(less(0, 3));
    EXPECT_FALSE(less(3, 0));
    EXPECT_TRUE(less.equivalent(0, 3));
}

qvn::Chart* makeChart(std::initializer_list<std::uint32_t> positions, std::initializer_list<std::uint32_t> uvIndices,
                      std::initializer_list<double> uvs)
{
    auto* chart = new qvn::Chart;
    chart->positionIndices = uints(positions);
    chart->uvIndices = uints(uvIndices);
    chart->uvs = doubles(uvs);
    return chart;
}

TEST(ChartConcatenation, OffsetsEachChartsUvIndicesByThePointsBeforeIt)
{
    qvn::ChartList charts;
    // This chart has three UV points, so the next one's indices 0, 1, 2, 0, 2, 3 become 3, 4, 5,
    // 3, 5, 6. Position indices refer to the common mesh and are not shifted.
    charts.pushBack(makeChart({4, 5, 6}, {0, 1, 2}, {0, 0, 1, 0, 0, 1}));
    charts.pushBack(makeChart({7, 8, 9, 7, 9, 10}, {0, 1, 2, 0, 2, 3}, {0, 0, 1, 0, 1, 1, 0, 1}));

    qvn::UIntVector positions, uvIndices;
    qvn::DoubleVector uvs;
    EXPECT_TRUE(qvn::concatenateCharts(charts, positions, uvIndices, uvs).ok());
    EXPECT_EQ(positions.vector(), (std::vector<std::uint32_t>{4, 5, 6, 7, 8, 9, 7, 9, 10}));
    EXPECT_EQ(uvIndices.vector(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 3, 5, 6}));
    EXPECT_EQ(uvs.size(), 14u);
    // Two numbers per point: 6 is the u of the second chart's first point, right after the three
    // points of the first chart, and 13 is the v of its last point.
    EXPECT_EQ(uvs[6], 0.0);
    EXPECT_EQ(uvs[13], 1.0);

    // Appending to buffers that already hold points counts those points too.
    qvn::UIntVector morePositions = uints({1, 2, 3});
    qvn::UIntVector moreUvIndices = uints({0, 0, 0});
    // One point is already present, so the first chart is shifted by 1 and the second by 1 + 3 =
    // 4; the size grows from 2 to 16.
    qvn::DoubleVector moreUvs = doubles({0.5, 0.5});
    qvn::concatenateCharts(charts, morePositions, moreUvIndices, moreUvs);
    EXPECT_EQ(moreUvIndices.vector(), (std::vector<std::uint32_t>{0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(moreUvs.size(), 16u);
}

} // namespace
