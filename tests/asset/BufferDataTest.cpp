/*
 * Checks makeBufferData and the typed buffers it returns. The factory picks the storage from the
 * component type, refuses an element count the source bytes cannot cover, and copies the values as
 * they are. The normalized flag takes effect only when an element is read as doubles, while the
 * bytes and the min/max stay raw. Types are given as glTF numbers: 0 to 6 for SCALAR to MAT4, and
 * the component codes from 5120 to 5126.
 */
#include "asset/BufferData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using qvnx::BufferData;
using qvnx::makeBufferData;

namespace {

// The span only views the vector, which must stay alive for as long as the span is used.
template <class T>
std::span<const std::byte> bytesOf(const std::vector<T>& values)
{
    return std::as_bytes(std::span<const T>(values));
}

// There is room for one double only, so this helper is for buffers with one component per element.
double elementValue(const BufferData& buffer, std::size_t index)
{
    double out = 0.0;
    buffer.getElement(index, &out);
    return out;
}

} // namespace

TEST(BufferDataTest, UnsupportedComponentTypeGivesNoBuffer)
{
    // The 16 bytes would be enough for four 32-bit values, so the null result comes from the
    // component type and not from the size.
    const std::vector<std::int32_t> source{1, 2, 3, 4};
    EXPECT_EQ(makeBufferData(0, 5124, false, 4, bytesOf(source)), nullptr);
    EXPECT_EQ(makeBufferData(0, 0, false, 4, bytesOf(source)), nullptr);
}

TEST(BufferDataTest, ZeroCountGivesEmptyBufferOfTheAccessorType)
{
    const std::vector<float> source{1.0f, 2.0f, 3.0f};
    // The count decides, not the source: the 12 bytes on offer are ignored.
    const auto buffer = makeBufferData(2, 5126, false, 0, bytesOf(source));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->elementCount(), 0u);
    EXPECT_EQ(buffer->byteSize(), 0u);
    EXPECT_EQ(buffer->componentCount(), 3);
    EXPECT_STREQ(buffer->accessorTypeName(), "VEC3");
    EXPECT_EQ(buffer->componentType(), 5126);
}

TEST(BufferDataTest, CountBeyondTheSourceGivesNoBuffer)
{
    const std::vector<float> source(5, 1.0f);
    // Two VEC3 elements need six floats.
    EXPECT_EQ(makeBufferData(2, 5126, false, 2, bytesOf(source)), nullptr);
    EXPECT_EQ(makeBufferData(0, 5121, false, 1, {}), nullptr);
    // A count so large that count * components * size overflows.
    EXPECT_EQ(makeBufferData(6, 5126, false, SIZE_MAX / 8, bytesOf(source)), nullptr);
    // One VEC3 takes 12 of the 20 bytes, and the surplus is no error.
    const auto fits = makeBufferData(2, 5126, false, 1, bytesOf(source));
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(fits->elementCount(), 1u);
}

TEST(BufferDataTest, CopiesTheSourceValues)
{
    const std::vector<std::uint16_t> source{7, 65535, 3, 9};
    const auto buffer = makeBufferData(1, 5123, true, 2, bytesOf(source));
    ASSERT_NE(buffer, nullptr);
    // Two VEC2 elements of 2-byte components take 2 * 2 * 2 = 8 bytes.
    EXPECT_EQ(buffer->byteSize(), 8u);
    // Although the buffer is normalized, the stored bytes equal the source, with no conversion on
    // the way in.
    EXPECT_EQ(std::memcmp(buffer->data(), source.data(), 8), 0);
    EXPECT_TRUE(buffer->isNormalized());
    EXPECT_EQ(buffer->accessorType(), 1);
}

TEST(BufferDataTest, AccessorTypeNamesAndComponents)
{
    struct Case {
        int type;
        const char* name;
        int components;
    };
    // Types outside 0 to 6 fall back to SCALAR with one component instead of failing.
    const Case cases[] = {{0, "SCALAR", 1}, {1, "VEC2", 2},  {2, "VEC3", 3},   {3, "VEC4", 4},   {4, "MAT2", 4},
                          {5, "MAT3", 9},   {6, "MAT4", 16}, {9, "SCALAR", 1}, {-1, "SCALAR", 1}};
    for (const Case& c : cases) {
        // With a count of 0 an empty source is accepted, so no case needs data of its own.
        const auto buffer = makeBufferData(c.type, 5121, false, 0, {});
        ASSERT_NE(buffer, nullptr);
        EXPECT_STREQ(buffer->accessorTypeName(), c.name) << c.type;
        EXPECT_EQ(buffer->componentCount(), c.components) << c.type;
        EXPECT_EQ(qvnx::getNumComponents(c.type), c.components) << c.type;
    }
}

TEST(BufferDataTest, ComponentTypesOfTheFamily)
{
    // Eight bytes cover one element of any of these types, the widest being 4 bytes.
    const std::vector<std::byte> source(8);
    for (const int componentType : {5120, 5121, 5122, 5123, 5125, 5126}) {
        const auto buffer = makeBufferData(0, componentType, false, 1, source);
        ASSERT_NE(buffer, nullptr) << componentType;
        EXPECT_EQ(buffer->componentType(), componentType);
    }
    EXPECT_STREQ(qvnx::BufferDataT<std::int8_t>::exportKey(), "qvnx::BufferDataT<int8_t>");
    EXPECT_STREQ(qvnx::BufferDataT<std::uint8_t>::exportKey(), "qvnx::BufferDataT<uint8_t>");
    EXPECT_STREQ(qvnx::BufferDataT<std::int16_t>::exportKey(), "qvnx::BufferDataT<int16_t>");
    EXPECT_STREQ(qvnx::BufferDataT<std::uint16_t>::exportKey(), "qvnx::BufferDataT<uint16_t>");
    EXPECT_STREQ(qvnx::BufferDataT<std::uint32_t>::exportKey(), "qvnx::BufferDataT<uint32_t>");
    EXPECT_STREQ(qvnx::BufferDataT<float>::exportKey(), "qvnx::BufferDataT<float>");
}

TEST(BufferDataTest, NormalizedElementsAreDividedAndSignedOnesClamped)
{
    // -128 / 127 is about -1.008 and is clamped to -1, while 127 / 127 gives exactly 1. In the
    // same way -32768 / 32767 falls just below -1 and is clamped.
    const std::vector<std::int8_t> signedValues{-128, 127};
    const std::vector<std::uint8_t> unsignedValues{255};
    const std::vector<std::int16_t> shortValues{-32768};
    for (const bool normalized : {true, false}) {
        const auto s8 = makeBufferData(0, 5120, normalized, 2, bytesOf(signedValues));
        const auto u8 = makeBufferData(0, 5121, normalized, 1, bytesOf(unsignedValues));
        const auto s16 = makeBufferData(0, 5122, normalized, 1, bytesOf(shortValues));
        EXPECT_DOUBLE_EQ(elementValue(*s8, 0), normalized ? -1.0 : -128.0);
        EXPECT_DOUBLE_EQ(elementValue(*s8, 1), normalized ? 1.0 : 127.0);
        EXPECT_DOUBLE_EQ(elementValue(*u8, 0), normalized ? 1.0 : 255.0);
        EXPECT_DOUBLE_EQ(elementValue(*s16, 0), normalized ? -1.0 : -32768.0);
    }
}

TEST(BufferDataTest, MinMaxIsRawPerComponent)
{
    // As VEC2 elements these are (10, 65535), (0, 7) and (4, 8). Each component is searched on its
    // own, so the minimum (0, 7) and the maximum (10, 65535) need not be the values of one
    // element.
    const std::vector<std::uint16_t> source{10, 65535, 0, 7, 4, 8};
    const auto buffer = makeBufferData(1, 5123, true, 3, bytesOf(source));
    double min[2];
    double max[2];
    buffer->getMinMax(min, max);
    EXPECT_DOUBLE_EQ(min[0], 0.0);
    EXPECT_DOUBLE_EQ(max[0], 10.0);
    EXPECT_DOUBLE_EQ(min[1], 7.0);
    EXPECT_DOUBLE_EQ(max[1], 65535.0);
}

TEST(BufferDataTest, MinMaxOfEmptyBufferWritesNothing)
{
    const auto buffer = makeBufferData(2, 5126, false, 0, {});
    // The preset values show whether anything was written. A caller must initialise its arrays,
    // because an empty buffer leaves them untouched.
    double min[3] = {5, 5, 5};
    double max[3] = {6, 6, 6};
    buffer->getMinMax(min, max);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(min[c], 5.0);
        EXPECT_EQ(max[c], 6.0);
    }
}

TEST(BufferDataTest, AlignedByteSize)
{
    const std::vector<std::uint16_t> three{1, 2, 3};
    const std::vector<std::uint16_t> four{1, 2, 3, 4};
    // Three 2-byte values take 6 bytes, rounded up to 8. Four take 8, already a multiple of 4, so
    // no padding is added, and an empty buffer stays at 0.
    EXPECT_EQ(makeBufferData(0, 5123, false, 3, bytesOf(three))->alignedByteSize(4), 8u);
    EXPECT_EQ(makeBufferData(0, 5123, false, 4, bytesOf(four))->alignedByteSize(4), 8u);
    EXPECT_EQ(makeBufferData(0, 5123, false, 0, {})->alignedByteSize(4), 0u);
}

TEST(BufferDataTest, PartialElementsAreNotCounted)
{
    qvnx::BufferDataT<float> buffer(2, false);
    // Seven floats make two whole VEC3 elements and one left over, a state reached here by filling
    // values directly.
    buffer.values.assign(7, 0.5f);
    EXPECT_EQ(buffer.components, 3);
    EXPECT_EQ(buffer.elementCount(), 2u);
    // The byte size covers all seven floats, 7 * 4 = 28, and not just the 24 bytes of the two
    // whole elements. It therefore cannot be derived from elementCount.
    EXPECT_EQ(buffer.byteSize(), 28u);
}
