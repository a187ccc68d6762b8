#include "config/json/Writer.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>

using namespace qvnio::json;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A stream buffer that refuses every byte, or accepts bytes and fails only when flushed.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(bool failOnFlushOnly) : failOnFlushOnly_(failOnFlushOnly) {}

protected:
    int_type overflow(int_type c) override { return failOnFlushOnly_ ? c : traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return failOnFlushOnly_ ? n : 0; }
    int sync() override { return failOnFlushOnly_ ? -1 : 0; }

private:
    bool failOnFlushOnly_;
};

} // namespace

TEST(JsonWriterTest, NumberShapes)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {16384.0, "16384.0"},
        {0.4, "0.4"},
        {-0.5, "-0.5"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00001, "1e-5"},
        {-0.00001, "-1e-5"},
        {1.5e-7, "1.5e-7"},
        {123.456, "123.456"},
        {1e16, "10000000000000000.0"},
        {1.25e16, "12500000000000000.0"},
        {99999999999999984.0, "99999999999999980.0"}, // largest below 1e17: shortest digits, zero-padded
        {1e17, "1e+17"},
        {-1.5e20, "-1.5e+20"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatNumber(c.value), c.text) << c.text;
        if (std::isfinite(c.value)) {
            const double back = *parse(c.text).get_ptr<const Value::number_float_t*>();
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(c.value)) << c.text;
        }
    }

    EXPECT_EQ(toCompactString(Value(std::int64_t{-5})), "-5");
    EXPECT_EQ(toCompactString(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(toCompactString(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(JsonWriterTest, RandomDoublesRoundTrip)
{
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
    int checked = 0;
    for (int i = 0; checked < 10000; ++i) {
        // Alternate arbitrary bit patterns (every exponent) with values of ordinary size.
        const double value = (i % 2 == 0) ? std::bit_cast<double>(random()) : ordinary(random);
        if (!std::isfinite(value))
            continue;
        ++checked;
        const std::string text = formatNumber(value);
        const Value back = parse(text);
        ASSERT_EQ(jsonType(back), JsonType::Double) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*back.get_ptr<const Value::number_float_t*>()),
                  std::bit_cast<std::uint64_t>(value))
            << text;
    }
}

TEST(JsonWriterTest, PrettyLayoutMatchesGoldenFile)
{
    // Keys given out of order: objects are written in ascending byte order.
    const Value value = parse(R"({
        "scalars": ["a", false, 0.00001, 0.0],
        "object": {"unsigned": 18446744073709551615, "text": "tab\tquote\"", "signed": -5,
                   "scale": [1.0, 1.0, 1.0, 1.0], "flag": true},
        "mixed": [1, [2.5, null], []],
        "export": [{"format": {"glb": {}}, "fileName": "out/model"}, {}],
        "empty": [],
        "3dEdit": {}
    })");
    const std::string golden = readFile(std::string(qvntest::testDataDir()) + "/config/pretty-layout.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(toPrettyString(value), golden);

    // The golden text reads back to the same document.
    EXPECT_EQ(toPrettyString(parse(golden)), golden);

    std::ostringstream out;
    writePretty(out, value);
    EXPECT_EQ(out.str(), golden);
}

TEST(JsonWriterTest, PrettyScalarsAndEmptyRoots)
{
    EXPECT_EQ(toPrettyString(parse("{}")), "{}\n");
    EXPECT_EQ(toPrettyString(parse("[]")), "[]\n");
    EXPECT_EQ(toPrettyString(parse("2")), "2\n");
    EXPECT_EQ(toPrettyString(parse("[[]]")), "[\n    []\n]\n");
}

TEST(JsonWriterTest, CompactTextAndEscapes)
{
    const Value value =
        parse(R"({"b":[1,-2,0.5,{}],"a":{"x":null,"y":[]},"s":"q\"b\\s\b\f\n\r\t\u0001\u001f/é\u007f"})");
    EXPECT_EQ(toCompactString(value), "{\"a\":{\"x\":null,\"y\":[]},\"b\":[1,-2,0.5,{}],"
                                      "\"s\":\"q\\\"b\\\\s\\b\\f\\n\\r\\t\\u0001\\u001F/\xC3\xA9\x7F\"}");
    EXPECT_EQ(toCompactString(parse(toCompactString(value))), toCompactString(value));

    std::ostringstream out;
    writeCompact(out, value);
    EXPECT_EQ(out.str(), toCompactString(value));
}

TEST(JsonWriterTest, FailingStreamRaisesSerializationError)
{
    const Value value = parse(R"({"a":[1,2,3]})");
    for (bool failOnFlushOnly : {false, true}) {
        FailingBuffer buffer(failOnFlushOnly);
        std::ostream pretty(&buffer);
        EXPECT_THROW(writePretty(pretty, value), SerializationError) << failOnFlushOnly;
        std::ostream compact(&buffer);
        EXPECT_THROW(writeCompact(compact, value), SerializationError) << failOnFlushOnly;
    }
}
