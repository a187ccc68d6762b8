/*
 * Checks how arrays stored with different element types are read as doubles or 32-bit integers,
 * both as a whole and one element at a time.
 */
#include "tests/formats/fbx/sdk/FbxTestSupport.h"

#include <cmath>

namespace fbx_sdk_test {
namespace {

using qvnfbx::Value;

TEST(FbxElementValues, ArrayAccessIsCheckedAndTolerantOfTheStoredType)
{
    // One unsuitable element is enough to refuse the 32-bit copy: {1.5, 2.0} fails because of 1.5,
    // although 2.0 would fit.
    const struct {
        const char* what;
        Value value;
        std::vector<double> doubles; // empty: no array
        bool int32;                  // copyAsInt32 succeeds
    } cases[] = {
        {"double array", std::vector<double>{1.0, -2.0, 3.0}, {1.0, -2.0, 3.0}, true},
        {"double array with a fraction", std::vector<double>{1.5, 2.0}, {1.5, 2.0}, false},
        {"float array", std::vector<float>{0.5f, 4.0f}, {0.5, 4.0}, false},
        {"int64 array as other writers store indices", std::vector<std::int64_t>{0, 1, -3}, {0, 1, -3}, true},
        {"int64 beyond int32",
         std::vector<std::int64_t>{std::int64_t{1} << 40},
         {double(std::int64_t{1} << 40)},
         false},
        {"int32 array", std::vector<std::int32_t>{7, -1}, {7, -1}, true},
        {"bool array", qvnfbx::BoolArray{{1, 0}}, {1, 0}, true},
        {"byte array", qvnfbx::ByteArray{{200, 3}}, {200, 3}, true},
        {"NaN", std::vector<double>{std::nan("")}, {std::nan("")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> doubles;
        ASSERT_TRUE(qvnfbx::copyAsDoubles(c.value, doubles));
        ASSERT_EQ(doubles.size(), c.doubles.size());
        for (std::size_t i = 0; i < doubles.size(); ++i) {
            if (std::isnan(c.doubles[i]))
                EXPECT_TRUE(std::isnan(doubles[i]));
            else
                EXPECT_EQ(doubles[i], c.doubles[i]);
        }
        // The 99 shows that a refused copy empties the output and that a successful one replaces
        // what was there.
        std::vector<std::int32_t> ints{99};
        EXPECT_EQ(qvnfbx::copyAsInt32(c.value, ints), c.int32);
        if (c.int32)
            EXPECT_EQ(ints.size(), c.doubles.size());
        else
            EXPECT_TRUE(ints.empty());
        EXPECT_EQ(qvnfbx::numberAt(c.value, c.doubles.size()), std::nullopt) << "one past the end";
        // The largest possible index must be refused too; a check that adds 1 to it would wrap
        // round to 0.
        EXPECT_EQ(qvnfbx::integerAt(c.value, std::size_t(-1)), std::nullopt);
        // NaN is not equal to itself, so its value cannot be compared this way.
        if (!std::isnan(c.doubles[0])) {
            EXPECT_EQ(qvnfbx::numberAt(c.value, 0), c.doubles[0]);
        }
    }
    // Single values do not count as arrays of one element.
    for (const Value& scalar :
         {Value(std::int32_t{3}), Value(2.0), Value(std::string("3")), Value(qvnfbx::RawBytes{{1}})}) {
        std::vector<double> doubles;
        EXPECT_FALSE(qvnfbx::copyAsDoubles(scalar, doubles));
        EXPECT_EQ(qvnfbx::numberAt(scalar, 0), std::nullopt);
    }
    // One element read as an integer is cut towards zero, where copyAsInt32 would refuse the
    // fraction.
    EXPECT_EQ(qvnfbx::integerAt(std::vector<double>{-2.75}, 0), -2);
}

} // namespace
} // namespace fbx_sdk_test
