/*
 * Pins the text that the JSON writer produces: number spelling, escapes, the compact form and the
 * pretty form with its layout options. Most checks also parse the result, because text that looks
 * right but reads back as another value would be a defect too. The string functions and the stream
 * functions are compared with the same expected text, so the two ways of writing cannot drift
 * apart. Stream failures and unusable line ends have to surface as exceptions.
 */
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
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

using namespace qvnio::json;

namespace {

// A file that cannot be opened gives an empty string and no error, so callers have to check for
// that.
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
    // True selects the buffer that takes all bytes and fails at the flush; false the one that
    // refuses them at once.
    explicit FailingBuffer(bool failOnFlushOnly) : failOnFlushOnly_(failOnFlushOnly) {}

protected:
    int_type overflow(int_type c) override { return failOnFlushOnly_ ? c : traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return failOnFlushOnly_ ? n : 0; }
    // When bytes are refused, the flush itself succeeds, so each mode tests one way of failing.
    int sync() override { return failOnFlushOnly_ ? -1 : 0; }

private:
    bool failOnFlushOnly_;
};

// The lines of a text, each followed by `newLine`.
std::string joinedLines(const std::vector<const char*>& lines, const std::string& newLine)
{
    // The last line gets a line end as well, as the pretty writer ends its text with one.
    std::string text;
    for (const char* line : lines)
        text.append(line).append(newLine);
    return text;
}

} // namespace

TEST(JsonWriterTest, NumberShapes)
{
    struct Case {
        double value;
        const char* text;
    };
    // Magnitudes from 0.0001 up to but not including 1e17 are written without an exponent, and
    // with ".0" if they are whole, so that they read back as doubles. Outside that range an
    // exponent is used, with a plus sign when positive and no zero padding. Near 1e17 neighbouring
    // doubles lie 16 apart, so 99999999999999980 still reads back as 99999999999999984.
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
        // The others are written as null, which holds no number to compare.
        if (std::isfinite(c.value)) {
            const double back = *parse(c.text).get_ptr<const Value::number_float_t*>();
            // Comparing bits tells -0.0 from 0.0, which are equal under ==.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(c.value)) << c.text;
        }
    }

    // Integers get no ".0", so the number kind survives writing and reading.
    EXPECT_EQ(toCompactString(Value(std::int64_t{-5})), "-5");
    EXPECT_EQ(toCompactString(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(toCompactString(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(JsonWriterTest, RandomDoublesRoundTrip)
{
    // The fixed seed gives the same sequence of bit patterns in each run, so a failure among them
    // can be repeated.
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
    int checked = 0;
    // `i` counts attempts and picks the source, `checked` counts finite values. Bit patterns that
    // are NaN or infinity are passed over without using up one of the 10000 checks.
    for (int i = 0; checked < 10000; ++i) {
        // Alternate arbitrary bit patterns (every exponent) with values of ordinary size.
        const double value = (i % 2 == 0) ? std::bit_cast<double>(random()) : ordinary(random);
        if (!std::isfinite(value))
            continue;
        ++checked;
        const std::string text = formatNumber(value);
        const Value back = parse(text);
        // Holds for whole numbers as well, since they carry ".0" or an exponent.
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
    // A missing golden file would otherwise show up as a confusing text difference.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(toPrettyString(value), golden);

    // The golden text reads back to the same document.
    EXPECT_EQ(toPrettyString(parse(golden)), golden);

    // The stream function has to give the same bytes as the string function.
    std::ostringstream out;
    writePretty(out, value);
    EXPECT_EQ(out.str(), golden);
}

TEST(JsonWriterTest, PrettyScalarsAndEmptyRoots)
{
    EXPECT_EQ(toPrettyString(parse("{}")), "{}\n");
    EXPECT_EQ(toPrettyString(parse("[]")), "[]\n");
    EXPECT_EQ(toPrettyString(parse("2")), "2\n");
    // An array that holds another array is broken over lines even when the inner one is empty; the
    // empty one itself stays "[]".
    EXPECT_EQ(toPrettyString(parse("[[]]")), "[\n    []\n]\n");
}

TEST(JsonWriterTest, CompactTextAndEscapes)
{
    const Value value =
        parse(R"({"b":[1,-2,0.5,{}],"a":{"x":null,"y":[]},"s":"q\"b\\s\b\f\n\r\t\u0001\u001f/é\u007f"})");
    EXPECT_EQ(toCompactString(value), "{\"a\":{\"x\":null,\"y\":[]},\"b\":[1,-2,0.5,{}],"
                                      "\"s\":\"q\\\"b\\\\s\\b\\f\\n\\r\\t\\u0001\\u001F/\xC3\xA9\x7F\"}");
    // Writing what was read back gives the same text, so the escapes lose nothing.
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
        // The buffer can be shared because the error state belongs to the stream: this new one
        // starts out good.
        std::ostream compact(&buffer);
        EXPECT_THROW(writeCompact(compact, value), SerializationError) << failOnFlushOnly;
    }
}

// Each option alone, and the pairs whose effects meet: the line length limit measures the line
// as written, so indentation, the spaces and the line end it starts after all count.
TEST(JsonWriterTest, PrettyLayoutFollowsTheEncodeOptions)
{
    // `"k": [1, 2, 3, 4]` is a line of 21 characters at indent 4, `[1, 2]` one of 18 at indent 12.
    const Value value = parse(R"({"n": {"m": [[1, 2], {}], "e": []}, "k": [1, 2, 3, 4]})");
    // Each case makes its options when it runs: a table holding the options themselves (a
    // string member among them) makes gcc 12 at -O3 warn, falsely, of an uninitialised string.
    struct Case {
        const char* label;
        EncodeOptions (*options)();
        // Without line ends; joinedLines() adds the one that the case's options ask for.
        std::vector<const char*> lines;
    };
    // The limit does not count the comma after an array: the line for "k" has 22 characters with
    // it and still fits a limit of 21. At 20 that array breaks while the inner one, with 18,
    // stays; at 17 both break. Dropping the comma spaces saves three characters, 21 - 3 = 18, and
    // dropping the colon space saves one. With indent 2 and a limit of 17, "k" needs 19 and
    // breaks, but the deeper line needs 12 and stays whole.
    const Case cases[] = {
        {"defaults",
         [] { return EncodeOptions{}; },
         {"{", "    \"k\": [1, 2, 3, 4],", "    \"n\": {", "        \"e\": [],", "        \"m\": [",
          "            [1, 2],", "            {}", "        ]", "    }", "}"}},
        {"indent 0",
         [] { return EncodeOptions{.indent = 0}; },
         {"{", "\"k\": [1, 2, 3, 4],", "\"n\": {", "\"e\": [],", "\"m\": [", "[1, 2],", "{}", "]", "}", "}"}},
        {"indent 2",
         [] { return EncodeOptions{.indent = 2}; },
         {"{", "  \"k\": [1, 2, 3, 4],", "  \"n\": {", "    \"e\": [],", "    \"m\": [", "      [1, 2],", "      {}",
          "    ]", "  }", "}"}},
        {"no space after colons",
         [] { return EncodeOptions{.spaceAfterColon = false}; },
         {"{", "    \"k\":[1, 2, 3, 4],", "    \"n\":{", "        \"e\":[],", "        \"m\":[", "            [1, 2],",
          "            {}", "        ]", "    }", "}"}},
        {"no space after commas",
         [] { return EncodeOptions{.spaceAfterComma = false}; },
         {"{", "    \"k\": [1,2,3,4],", "    \"n\": {", "        \"e\": [],", "        \"m\": [", "            [1,2],",
          "            {}", "        ]", "    }", "}"}},
        {"CR LF line ends",
         [] { return EncodeOptions{.newLine = "\r\n"}; },
         {"{", "    \"k\": [1, 2, 3, 4],", "    \"n\": {", "        \"e\": [],", "        \"m\": [",
          "            [1, 2],", "            {}", "        ]", "    }", "}"}},
        {"limit exactly the line",
         [] { return EncodeOptions{.lineLengthLimit = 21}; },
         {"{", "    \"k\": [1, 2, 3, 4],", "    \"n\": {", "        \"e\": [],", "        \"m\": [",
          "            [1, 2],", "            {}", "        ]", "    }", "}"}},
        {"limit one short of the outer line",
         [] { return EncodeOptions{.lineLengthLimit = 20}; },
         {"{", "    \"k\": [", "        1,", "        2,", "        3,", "        4", "    ],", "    \"n\": {",
          "        \"e\": [],", "        \"m\": [", "            [1, 2],", "            {}", "        ]", "    }",
          "}"}},
        {"limit breaking the deeper line too",
         [] { return EncodeOptions{.lineLengthLimit = 17}; },
         {"{", "    \"k\": [", "        1,", "        2,", "        3,", "        4", "    ],", "    \"n\": {",
          "        \"e\": [],", "        \"m\": [", "            [", "                1,", "                2",
          "            ],", "            {}", "        ]", "    }", "}"}},
        {"limit 0 breaks every array but the empty one",
         [] { return EncodeOptions{.lineLengthLimit = 0}; },
         {"{", "    \"k\": [", "        1,", "        2,", "        3,", "        4", "    ],", "    \"n\": {",
          "        \"e\": [],", "        \"m\": [", "            [", "                1,", "                2",
          "            ],", "            {}", "        ]", "    }", "}"}},
        {"limit with a smaller indent",
         [] { return EncodeOptions{.indent = 2, .lineLengthLimit = 17}; },
         {"{", "  \"k\": [", "    1,", "    2,", "    3,", "    4", "  ],", "  \"n\": {", "    \"e\": [],",
          "    \"m\": [", "      [1, 2],", "      {}", "    ]", "  }", "}"}},
        {"limit without the comma spaces",
         [] { return EncodeOptions{.spaceAfterComma = false, .lineLengthLimit = 18}; },
         {"{", "    \"k\": [1,2,3,4],", "    \"n\": {", "        \"e\": [],", "        \"m\": [", "            [1,2],",
          "            {}", "        ]", "    }", "}"}},
        {"limit without the colon space",
         [] { return EncodeOptions{.spaceAfterColon = false, .lineLengthLimit = 20}; },
         {"{", "    \"k\":[1, 2, 3, 4],", "    \"n\":{", "        \"e\":[],", "        \"m\":[", "            [1, 2],",
          "            {}", "        ]", "    }", "}"}},
        {"limit counted from after a CR LF",
         [] { return EncodeOptions{.lineLengthLimit = 21, .newLine = "\r\n"}; },
         {"{", "    \"k\": [1, 2, 3, 4],", "    \"n\": {", "        \"e\": [],", "        \"m\": [",
          "            [1, 2],", "            {}", "        ]", "    }", "}"}},
        {"everything off",
         [] {
             // Each option is moved away from its default at once. A lone carriage return is still
             // whitespace in JSON, so this text parses like the others.
             return EncodeOptions{.indent = 0,
                                  .spaceAfterColon = false,
                                  .spaceAfterComma = false,
                                  .lineLengthLimit = 0,
                                  .newLine = "\r"};
         },
         {"{", "\"k\":[", "1,", "2,", "3,", "4", "],", "\"n\":{", "\"e\":[],", "\"m\":[", "[", "1,", "2", "],", "{}",
          "]", "}", "}"}},
    };
    for (const Case& c : cases) {
        const EncodeOptions options = c.options();
        const std::string expected = joinedLines(c.lines, options.newLine);
        EXPECT_EQ(toPrettyString(value, options), expected) << c.label;
        // Parses the hand-written lines, not the output, so a slip in the table is caught as well.
        EXPECT_EQ(parse(expected), value) << c.label;
        std::ostringstream out;
        writePretty(out, value, options);
        EXPECT_EQ(out.str(), expected) << c.label;
    }

    // The default limit is 120: a line of 120 characters keeps its array, one of 121 does not.
    for (std::size_t length : {120u, 121u}) {
        // The parts add up to 9 characters for the indent, key, colon and space, 1 for the bracket
        // and 9 * 12 = 108 for the numbers, 118 in total. "1]" then makes 120 and "12]" makes 121.
        std::string list = "[";
        for (int i = 0; i < 9; ++i)
            list += "1000000000, ";
        list += length == 120 ? "1]" : "12]";
        const std::string line = "    \"k\": " + list;
        ASSERT_EQ(line.size(), length);
        // Looks for the whole line with its line end; if the array was broken, no line contains
        // the full list.
        const bool kept = toPrettyString(parse("{\"k\": " + list + "}")).find(line + "\n") != std::string::npos;
        EXPECT_EQ(kept, length == 120) << length;
    }
}

TEST(JsonWriterTest, LineEndsOtherThanLineBreaksAreRefused)
{
    const Value value = parse(R"({"a": [1, 2]})");
    // One wrong character is enough for a refusal: "\n " and "\n\t" begin with a line break but
    // would add blanks to the indentation of each line.
    for (const char* newLine : {"", " ", "\t", "\n ", "x", "\n\t"}) {
        EncodeOptions options;
        options.newLine = newLine;
        EXPECT_THROW(toPrettyString(value, options), std::invalid_argument) << '"' << newLine << '"';
        std::ostringstream out;
        EXPECT_THROW(writePretty(out, value, options), std::invalid_argument) << '"' << newLine << '"';
        // The line end is checked before any output, so a refused call leaves the stream empty.
        EXPECT_TRUE(out.str().empty()) << '"' << newLine << '"';
    }
    // Two line feeds in a row are allowed: blank lines between the lines do not change what the
    // text means.
    for (const char* newLine : {"\n", "\r\n", "\r", "\n\n"}) {
        EncodeOptions options;
        options.newLine = newLine;
        EXPECT_EQ(parse(toPrettyString(value, options)), value) << '"' << newLine << '"';
    }
}
