/*
 * Pins what the parser accepts, how it classifies numbers and how it reports errors, along with
 * two helpers that work on parsed values, isEmpty() and resolvePointer(). Comments are allowed
 * beyond plain JSON, while repeated keys and deep nesting are refused. Every refusal is a
 * ParseError, so callers have one type to catch.
 */
#include "config/json/Json.h"

#include <gtest/gtest.h>

#include <string>

using qvnio::json::isEmpty;
using qvnio::json::JsonType;
using qvnio::json::jsonType;
using qvnio::json::parse;
using qvnio::json::ParseError;
using qvnio::json::resolvePointer;
using qvnio::json::Value;

namespace {

// A depth of 3 gives "[[[]]]".
std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

} // namespace

TEST(JsonParseTest, CommentsAcceptedTrailingTextRefused)
{
    const Value value = parse("// leading\n{ /* inside */ \"a\": 1 // after\n} /* end */\n");
    ASSERT_EQ(jsonType(value), JsonType::Object);
    EXPECT_EQ(jsonType(value["a"]), JsonType::Unsigned);

    // Among these, "[01]" has a leading zero and 1e400 is too large for a double; it is refused
    // rather than turned into infinity.
    for (const char* bad : {"{\"a\":1} x", "{\"a\":1} {}", "[1] 2", "", "   ", "{\"a\":1", "/* open", "{\"a\":1,}",
                            "[01]", "nan", "1e400"}) {
        EXPECT_THROW(parse(bad), ParseError) << bad;
    }
}

TEST(JsonParseTest, ErrorTextCarriesPosition)
{
    try {
        parse("{\n  \"a\": 1\n} x");
        FAIL() << "no error";
    } catch (const ParseError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("line 3"), std::string::npos) << text;
        EXPECT_NE(text.find("column"), std::string::npos) << text;
    }
}

TEST(JsonParseTest, NumberKinds)
{
    struct Case {
        const char* text;
        JsonType type;
    };
    // The spelling decides the kind: a point or an exponent makes a double, a minus sign a signed
    // integer, even for -0. The unsigned example is 2^64 - 1, the largest that fits.
    const Case cases[] = {
        {"10", JsonType::Unsigned}, {"0", JsonType::Unsigned},     {"18446744073709551615", JsonType::Unsigned},
        {"-10", JsonType::Signed},  {"-0", JsonType::Signed},      {"10.0", JsonType::Double},
        {"1e2", JsonType::Double},  {"-2.5E-3", JsonType::Double}, {"true", JsonType::Bool},
        {"null", JsonType::Null},   {"\"x\"", JsonType::String},   {"[]", JsonType::Array},
        {"{}", JsonType::Object},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonType(parse(c.text)), c.type) << c.text;

    // get_ptr() points at the stored number without converting it, so this checks the stored form
    // too.
    EXPECT_EQ(*parse("-10").get_ptr<const Value::number_integer_t*>(), -10);
    EXPECT_EQ(*parse("10.0").get_ptr<const Value::number_float_t*>(), 10.0);
}

// A repeated key in any object is an error that names the key and where it is.
TEST(JsonParseTest, DuplicateKeyIsRefusedWithItsLocation)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // The location is a JSON pointer, in which "~" is written "~0" and "/" is written "~1", so the
    // key "b/c~" appears as "b~1c~0". Array positions count from 0.
    const Case cases[] = {
        {R"({"export":[],"export":[]})", R"(Duplicate key "export" at '/export'.)"},
        {R"({"export":[{"fileName":"a"},{"fileName":"b","fileName":"c"}]})",
         R"(Duplicate key "fileName" at '/export/1/fileName'.)"},
        {R"({"a":{"b/c~":1,"b/c~":{"x":[[3]]}}})", R"(Duplicate key "b/c~" at '/a/b~1c~0'.)"},
        {R"([{"k":1}, {"k":2, "k":3}])", R"(Duplicate key "k" at '/1/k'.)"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ParseError& error) {
            EXPECT_STREQ(error.what(), c.message) << c.text;
        }
    }
    // The same key in two different objects is fine.
    const Value value = parse(R"({"a":{"k":1},"b":{"k":2},"k":[{"k":3}]})");
    EXPECT_EQ(*value["b"]["k"].get_ptr<const Value::number_unsigned_t*>(), 2u);
}

TEST(JsonParseTest, NestingLimit)
{
    // The limit itself is still allowed; one level more is not.
    EXPECT_NO_THROW(parse(nestedArrays(qvnio::json::kMaxNestingDepth)));
    EXPECT_THROW(parse(nestedArrays(qvnio::json::kMaxNestingDepth + 1)), ParseError);
    EXPECT_THROW(parse(nestedArrays(2000)), ParseError);

    // Objects count towards the depth in the same way as arrays.
    std::string objects;
    for (int i = 0; i < 2000; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(2000, '}');
    EXPECT_THROW(parse(objects), ParseError);
}

TEST(JsonParseTest, IsEmpty)
{
    for (const char* text : {"{}", "[]", "\"\""})
        EXPECT_TRUE(isEmpty(parse(text))) << text;
    // Null, zero and false are values, not empty ones, and a member with an empty key still makes
    // an object non-empty.
    for (const char* text : {"null", "0", "false", "0.0", "\" \"", "[null]", "{\"\":0}"})
        EXPECT_FALSE(isEmpty(parse(text))) << text;
}

TEST(JsonParseTest, ResolvePointer)
{
    const Value root = parse(R"({"a":{"b/c":[10,{"~k":true}]},"":5,"$defs":{"x":{}}})");
    // The result points into the document, here at the root itself, so it must not be used after
    // the document is gone.
    EXPECT_EQ(resolvePointer(root, ""), &root);
    // "/" is not the root but the member whose key is the empty string.
    EXPECT_EQ(jsonType(*resolvePointer(root, "/")), JsonType::Unsigned);
    EXPECT_EQ(jsonType(*resolvePointer(root, "/$defs/x")), JsonType::Object);
    EXPECT_EQ(jsonType(*resolvePointer(root, "/a/b~1c/0")), JsonType::Unsigned);
    EXPECT_EQ(jsonType(*resolvePointer(root, "/a/b~1c/1/~0k")), JsonType::Bool);

    // A pointer that leads nowhere gives nullptr, not an exception. That covers a missing leading
    // slash, an index with a leading zero, a bad escape such as "~2", a step below a number, and
    // an index too large for 64 bits.
    for (const char* missing : {"a", "/z", "/a/b~1c/2", "/a/b~1c/01", "/a/b~1c/-", "/a/b~1c/x", "/a/b~2c", "/a/b~",
                                "/a/b~1c/0/more", "/a/b~1c/99999999999999999999"}) {
        EXPECT_EQ(resolvePointer(root, missing), nullptr) << missing;
    }
}
