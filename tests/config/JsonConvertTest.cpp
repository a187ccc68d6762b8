/*
 * Pins how JSON values convert to bool, 32-bit integer, double and string, including the odd
 * corners and the exact error texts. Each test parses a short JSON text, passes it to one
 * conversion function and compares the result; failures go through expectRuntimeError(), which
 * checks type and message together. The conversions differ in strictness, so a rule that holds for
 * one must not be assumed for another.
 */
#include "config/json/Convert.h"
#include "config/json/Writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>

using namespace qvnio::json;

namespace {

// Runs fn, which must throw exactly JsonRuntimeError<Base> with the given text.
template <class Base, class Fn>
void expectRuntimeError(Fn fn, const std::string& text, const std::string& label)
{
    // Each Base gives a separate exception type, so an error built on another standard class lands
    // in the second handler and is reported with its type name.
    try {
        fn();
        ADD_FAILURE() << label << ": no error";
    } catch (const JsonRuntimeError<Base>& error) {
        EXPECT_EQ(std::string(error.what()), text) << label;
    } catch (const std::exception& error) {
        ADD_FAILURE() << label << ": wrong type " << typeid(error).name() << " " << error.what();
    }
}

// Also the result of asInt32() for a double that is out of range or not a number.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

} // namespace

TEST(JsonConvertTest, Bool)
{
    EXPECT_TRUE(asBool(parse("1")));
    EXPECT_FALSE(asBool(parse("0")));
    EXPECT_TRUE(asBool(parse("-3")));
    EXPECT_TRUE(asBool(parse("true")));
    EXPECT_FALSE(asBool(parse("false")));
    // The number kind counts, not the value: 1 converts but 1.0 does not.
    for (const char* text : {"1.0", "null", "\"true\"", "[]", "{}"})
        expectRuntimeError<std::domain_error>([&] { asBool(parse(text)); }, "Not a bool", text);
}

TEST(JsonConvertTest, Int32)
{
    struct Case {
        Value value;
        std::int32_t expected;
    };
    // Integers keep their low 32 bits, so 4294967297, which is 2^32 + 1, gives 1. Doubles are cut
    // towards zero first and then give kMin if they do not fit: 2147483647.9 becomes 2147483647,
    // but 2147483648.0 becomes kMin. NaN and infinity are built directly because JSON has no text
    // for them.
    const Case cases[] = {
        {parse("2.9"), 2},
        {parse("-2.9"), -2},
        {parse("true"), 1},
        {parse("false"), 0},
        {parse("4294967297"), 1},
        {parse("4294967295"), -1},
        {parse("-4294967297"), -1},
        {parse("1e10"), kMin},
        {parse("-1e10"), kMin},
        {parse("2147483647.9"), 2147483647},
        {parse("-2147483648.9"), kMin},
        {parse("2147483648.0"), kMin},
        {Value(std::numeric_limits<double>::quiet_NaN()), kMin},
        {Value(std::numeric_limits<double>::infinity()), kMin},
        {parse("\"12\""), 12},
        {parse("\"-2147483648\""), kMin},
        {parse("\"2147483647\""), 2147483647},
        {parse("\"-007\""), -7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asInt32(c.value), c.expected) << toCompactString(c.value);
}

TEST(JsonConvertTest, Int32Errors)
{
    struct Case {
        const char* json;
        const char* text;
    };
    // Text is read more strictly than numbers: the string "1.5" is refused although the number 2.9
    // is cut to 2, and a string that is too large raises an error where an integer would wrap.
    const Case runtimeCases[] = {
        {"\"\"", "Invalid number"},
        {"\"-\"", "Invalid number"},
        {"\"1x\"", "Invalid digit"},
        {"\" 42\"", "Invalid digit"},
        {"\"+5\"", "Invalid digit"},
        {"\"1.5\"", "Invalid digit"},
        {"\"99999999999\"", "Integer overflow"},
        {"\"2147483648\"", "Integer overflow"},
        {"\"-2147483649\"", "Integer overflow"},
    };
    for (const Case& c : runtimeCases)
        expectRuntimeError<std::runtime_error>([&] { asInt32(parse(c.json)); }, c.text, c.json);
    for (const char* json : {"null", "[]", "{}"})
        expectRuntimeError<std::domain_error>([&] { asInt32(parse(json)); }, "Not an integer", json);
}

TEST(JsonConvertTest, Double)
{
    EXPECT_EQ(asDouble(parse("3")), 3.0);
    EXPECT_EQ(asDouble(parse("-3")), -3.0);
    EXPECT_EQ(asDouble(parse("0.25")), 0.25);
    // Unlike asInt32(), this accepts leading blanks and ignores what follows the number, so an
    // error needs a string that does not start with one.
    EXPECT_EQ(asDouble(parse("\"2.5abc\"")), 2.5);
    EXPECT_EQ(asDouble(parse("\"0.5\"")), 0.5);
    EXPECT_EQ(asDouble(parse("\" 1e3\"")), 1000.0);
    expectRuntimeError<std::invalid_argument>([] { asDouble(parse("\"abc\"")); }, "Convert string to double failed",
                                              "abc");
    expectRuntimeError<std::invalid_argument>([] { asDouble(parse("\"\"")); }, "Convert string to double failed",
                                              "empty");
    // true is refused here, although asInt32() turns it into 1.
    for (const char* json : {"true", "null", "[]", "{}"})
        expectRuntimeError<std::invalid_argument>([&] { asDouble(parse(json)); }, "Not a double", json);
}

TEST(JsonConvertTest, String)
{
    EXPECT_EQ(asString(parse("\"a/b\"")), "a/b");
    EXPECT_EQ(asString(parse("12")), "12");
    EXPECT_EQ(asString(parse("null")), "null");
    EXPECT_EQ(asString(parse("-1.5")), "-1.5");
    EXPECT_EQ(asString(parse("true")), "true");
    // Values that are not strings give their compact JSON text, with the keys sorted and 2.0
    // keeping its fraction.
    EXPECT_EQ(asString(parse("{\"b\": [1, 2.0], \"a\": \"x\"}")), R"({"a":"x","b":[1,2.0]})");
}

TEST(JsonConvertTest, ConversionErrorTexts)
{
    EXPECT_STREQ(convCategory().name(), "jsoncons/convert");

    const ConvError failed(ConvErrc::conversionFailed, "Not a qvnx::settings::SExport");
    // The text is the given detail, a colon and the message of the code; without a detail the
    // message stands alone.
    EXPECT_STREQ(failed.what(), "Not a qvnx::settings::SExport: Unable to convert into the provided type");
    EXPECT_EQ(failed.code(), ConvErrc::conversionFailed);
    // Error categories are compared by address, so there has to be one shared object.
    EXPECT_EQ(&failed.code().category(), &convCategory());
    EXPECT_EQ(failed.code().value(), 1);

    EXPECT_STREQ(ConvError(ConvErrc::conversionFailed).what(), "Unable to convert into the provided type");
    EXPECT_STREQ(ConvError(ConvErrc::notVariant).what(), "Cannot convert to std::variant");
    EXPECT_STREQ(ConvError(ConvErrc::notVector).what(), "Cannot convert to vector");
}
