/*
 * Tests the validator from the outside: small schemas and documents go in as JSON text, and the
 * resulting messages are compared by location, wording and order. errorsOf compiles and validates
 * in one step and accepts reduces that to yes or no, while where and whereAll turn messages into
 * short lines that can be listed as expected values. The later tests cover exact number
 * comparison, schemas that must be refused when the validator is built, and the sharing of one
 * validator between equal texts.
 */
#include "config/SchemaValidator.h"

#include "config/json/Json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qvnio::json::parse;
using qvnx::settings::SchemaError;
using qvnx::settings::SchemaValidator;
using qvnx::settings::ValidationMessage;

std::vector<ValidationMessage> errorsOf(const char* schema, const char* document)
{
    return SchemaValidator(parse(schema)).validate(parse(document));
}

bool accepts(const char* schema, const char* document) { return errorsOf(schema, document).empty(); }

// keyword, keyword location and instance location of one message.
std::string where(const ValidationMessage& m)
{
    // The quotes keep the empty location of the root visible: a missing key there reads "required
    // #/required ''".
    return m.keyword + " " + m.absoluteKeywordLocation + " '" + m.instanceLocation + "'";
}

std::vector<std::string> whereAll(const std::vector<ValidationMessage>& messages)
{
    std::vector<std::string> out;
    for (const auto& m : messages)
        out.push_back(where(m));
    return out;
}

// Keys with a slash and a tilde force the escapes of JSON Pointer, ~1 and ~0. The entry is reached
// through a reference, so its messages must name the place under $defs and not the one under
// items.
constexpr const char* kEntrySchema = R"({
  "properties": {
    "export": {"type": "array", "items": {"$ref": "#/$defs/entry"}, "minItems": 1},
    "a/b": {"type": "integer"},
    "t~x": {"type": "integer"}
  },
  "additionalProperties": false, "required": ["export", "mode"], "type": "object",
  "$defs": {
    "entry": {"properties": {"fileName": {"type": "string", "pattern": "^[a-z]*$"},
                             "scale": {"type": "number", "minimum": 1, "maximum": 2}},
              "additionalProperties": false, "type": "object"}
  }
})";

TEST(SchemaValidatorTest, ReportsEveryErrorWithItsLocationsInDocumentOrder)
{
    const auto errors = errorsOf(kEntrySchema, R"({
        "zzz": 1,
        "export": [{"fileName": "ok"}, {"scale": 3, "fileName": "A-b", "q": 0}],
        "a/b": "x", "t~x": 1.5, "aaa": 2})");
    // Missing keys come first, then the members by sorted key, not by their place in the text: zzz
    // is written first and reported last, and in the second entry fileName and q come before
    // scale. The first entry is valid and adds nothing.
    const std::vector<std::string> expected = {
        "required #/required ''",
        "type #/properties/a~1b/type '/a~1b'",
        "additionalProperties #/additionalProperties '/aaa'",
        "pattern #/$defs/entry/properties/fileName/pattern '/export/1/fileName'",
        "additionalProperties #/$defs/entry/additionalProperties '/export/1/q'",
        "maximum #/$defs/entry/properties/scale/maximum '/export/1/scale'",
        "type #/properties/t~0x/type '/t~0x'",
        "additionalProperties #/additionalProperties '/zzz'",
    };
    EXPECT_EQ(whereAll(errors), expected);
    // One error per missing key and per unknown key.
    EXPECT_EQ(errors[0].message, "Required property \"mode\" is missing");
    EXPECT_EQ(errors[2].message, "Property \"aaa\" is not allowed here");
}

TEST(SchemaValidatorTest, MessagesNameTheValueAndTheRule)
{
    // Each schema has one rule and its document breaks it, so exactly one message is due.
    struct Case {
        const char* schema;
        const char* document;
        const char* message;
    } cases[] = {
        {R"({"type": "integer"})", "1.5", "Expected integer, found number"},
        {R"({"type": ["string", "null"]})", "true", "Expected one of string, null; found boolean"},
        {R"({"enum": ["generic", "arkit"]})", "\"ARKIT\"",
         "\"ARKIT\" is not one of the allowed values [\"generic\",\"arkit\"]"},
        {R"({"minimum": 2.2250738585072014e-308})", "0", "0 is less than the minimum 2.2250738585072014e-308"},
        {R"({"maximum": 100})", "100.5", "100.5 is greater than the maximum 100"},
        {R"({"pattern": "^[a-z]*$"})", "\"a-b\"", "\"a-b\" does not match the pattern \"^[a-z]*$\""},
        {R"({"minItems": 1})", "[]", "Expected at least 1 item, found 0"},
        {R"({"maxItems": 4})", "[1, 2, 3, 4, 5]", "Expected at most 4 items, found 5"},
        {"false", "1", "No value is allowed here"},
    };
    for (const Case& c : cases) {
        const auto errors = errorsOf(c.schema, c.document);
        ASSERT_EQ(errors.size(), 1u) << c.schema;
        EXPECT_EQ(errors[0].message, c.message);
        EXPECT_TRUE(errors[0].nested.empty());
    }
    // A huge value is cut in the message.
    const std::string longText = "\"" + std::string(500, 'x') + "-\"";
    const auto errors = SchemaValidator(parse(R"({"pattern": "^x*$"})")).validate(parse(longText));
    ASSERT_EQ(errors.size(), 1u);
    // The text has 501 characters, so quoting it whole would go past the limit.
    EXPECT_LT(errors[0].message.size(), 200u);
}

// Neither alternative requires its key; it just forbids others. So {} fits both, and an object
// with both keys fits none.
constexpr const char* kChoiceSchema = R"({
  "properties": {"format": {"$ref": "#/$defs/format"}},
  "$defs": {"format": {"oneOf": [
      {"additionalProperties": false, "properties": {"glb": {"properties": {"draco": {"type": "boolean"}},
                                                             "additionalProperties": false}}},
      {"additionalProperties": false, "properties": {"stl": {"additionalProperties": false}}}],
    "type": "object"}}
})";

TEST(SchemaValidatorTest, OneOfFailureNestsTheErrorsOfEveryAlternative)
{
    const auto none = errorsOf(kChoiceSchema, R"({"format": {"glb": {"draco": 1}, "x": 0}})");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(where(none[0]), "oneOf #/$defs/format/oneOf '/format'");
    EXPECT_EQ(none[0].message, "The value matches none of the 2 alternatives");
    // Messages are grouped by alternative, and the number after oneOf says which. The first one
    // allows glb but refuses the number for draco and the key x; the second allows neither glb nor
    // x.
    const std::vector<std::string> nested = {
        "type #/$defs/format/oneOf/0/properties/glb/properties/draco/type '/format/glb/draco'",
        "additionalProperties #/$defs/format/oneOf/0/additionalProperties '/format/x'",
        "additionalProperties #/$defs/format/oneOf/1/additionalProperties '/format/glb'",
        "additionalProperties #/$defs/format/oneOf/1/additionalProperties '/format/x'",
    };
    EXPECT_EQ(whereAll(none[0].nested), nested);

    // An empty object matches both alternatives: the error stands alone.
    const auto both = errorsOf(kChoiceSchema, R"({"format": {}})");
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].message, "The value matches 2 of the 2 alternatives; exactly one must match");
    EXPECT_TRUE(both[0].nested.empty());

    EXPECT_TRUE(accepts(kChoiceSchema, R"({"format": {"stl": {}}})"));
    // Two keys match no alternative.
    EXPECT_FALSE(accepts(kChoiceSchema, R"({"format": {"stl": {}, "glb": {}}})"));
}

TEST(SchemaValidatorTest, IntegerTypeTakesEveryWholeNumber)
{
    const char* schema = R"({"type": "integer"})";
    // What counts is the value, not the spelling: 2.0 and 1e300 have no fraction.
    // 18446744073709551615 is the largest unsigned 64-bit number and does not fit a signed one.
    for (const char* whole : {"0", "-9223372036854775808", "18446744073709551615", "2.0", "-0.0", "1e300"})
        EXPECT_TRUE(accepts(schema, whole)) << whole;
    for (const char* other : {"1.5", "-1e-300", "\"1\"", "true", "null", "[1]"})
        EXPECT_FALSE(accepts(schema, other)) << other;
    EXPECT_TRUE(accepts(R"({"type": "number"})", "18446744073709551615"));
    EXPECT_FALSE(accepts(R"({"type": "number"})", "false"));
}

TEST(SchemaValidatorTest, BoundsCompareExactlyAcrossIntegersAndDoubles)
{
    // Many pairs sit where a careless conversion changes the answer. As a signed 64-bit number
    // 18446744073709551615 becomes -1 and would pass the maximum -1; cut to an integer, -1.5
    // becomes -1 and would pass the minimum -1. 18446744073709551616.0 is 2^64, one more than an
    // unsigned 64-bit number can hold.
    struct Case {
        const char* schema;
        const char* value;
        bool accepted;
    } cases[] = {
        // 2^53 + 1 is not a double; comparing in doubles would accept it.
        {R"({"maximum": 9007199254740992})", "9007199254740993", false},
        {R"({"maximum": 9007199254740992.0})", "9007199254740993", false},
        {R"({"minimum": 9007199254740993})", "9007199254740992.0", false},
        {R"({"maximum": 9223372036854775807})", "9223372036854775808", false},
        {R"({"maximum": 9223372036854775807})", "9223372036854775807", true},
        {R"({"minimum": -9223372036854775808})", "-9223372036854775808.0", true},
        {R"({"minimum": -9223372036854775807})", "-9223372036854775808", false},
        {R"({"maximum": 18446744073709551615})", "18446744073709551616.0", false},
        {R"({"minimum": 18446744073709551615})", "18446744073709551616.0", true},
        {R"({"maximum": 1.7976931348623157e+308})", "18446744073709551615", true},
        {R"({"maximum": 2147483647})", "2147483647.0", true},
        {R"({"maximum": 2147483647})", "2147483647.5", false},
        {R"({"maximum": 2147483647})", "3e9", false},
        {R"({"minimum": -1})", "-1.5", false},
        {R"({"minimum": -2})", "-1.5", true},
        {R"({"minimum": 0})", "-0.0", true},
        {R"({"minimum": 0.5})", "0", false},
        {R"({"maximum": -1})", "18446744073709551615", false},
        {R"({"minimum": 1})", "-5", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accepts(c.schema, c.value), c.accepted) << c.schema << " " << c.value;
}

TEST(SchemaValidatorTest, EnumComparesJsonValues)
{
    const char* schema = R"({"enum": ["arkit", 1, [1, {"a": null}], null]})";
    // Numbers compare by value, so 1.0 equals 1, also inside an array. In the list below, true is
    // not 1 and a member that is 0 does not equal null.
    for (const char* member : {"\"arkit\"", "1", "1.0", "[1.0, {\"a\": null}]", "null"})
        EXPECT_TRUE(accepts(schema, member)) << member;
    for (const char* other : {"\"Arkit\"", "true", "[1]", "[1, {\"a\": 0}]", "{}", "2"})
        EXPECT_FALSE(accepts(schema, other)) << other;
}

TEST(SchemaValidatorTest, PatternHandlesVeryLongStrings)
{
    // A matcher that recurses for each character could run out of stack at this length. The final
    // "-" makes the second text fail at its very end, after the long run has been read.
    const SchemaValidator validator(parse(R"({"pattern": "^[a-zA-Z0-9_]*$"})"));
    const std::string name(100000, 'a');
    EXPECT_TRUE(validator.validate(qvnio::json::Value(name)).empty());
    EXPECT_EQ(validator.validate(qvnio::json::Value(name + "-")).size(), 1u);
}

TEST(SchemaValidatorTest, UnusableSchemasThrow)
{
    // References that lead nowhere or outside come first, then references that loop, then keywords
    // with a wrong value. The loops, through a and b and through oneOf, return to the same node
    // without going down into the document, so a check that followed them would never end.
    const char* schemas[] = {
        R"({"properties": {"a": {"$ref": "#/$defs/missing"}}})",
        R"({"$ref": "other.json#/a"})",
        R"({"$ref": 5})",
        R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}}, "items": {"$ref": "#/$defs/a"}})",
        R"({"$defs": {"a": {"oneOf": [{"$ref": "#/$defs/a"}]}}, "items": {"$ref": "#/$defs/a"}})",
        R"({"type": "float"})",
        R"({"type": []})",
        R"({"pattern": "[a-"})",
        R"({"minimum": "1"})",
        R"({"minItems": -1})",
        R"({"maxItems": 1.5})",
        R"({"required": [1]})",
        R"({"oneOf": []})",
        R"({"items": [{"type": "string"}]})",
        R"({"properties": {"a": 3}})",
    };
    for (const char* schema : schemas)
        EXPECT_THROW(SchemaValidator{parse(schema)}, SchemaError) << schema;

    // The list above starts with the same schema and shows that it throws; here the text of the
    // error is compared. The location is that of the node holding the reference, not of the
    // missing target.
    try {
        SchemaValidator{parse(R"({"properties": {"a": {"$ref": "#/$defs/missing"}}})")};
    } catch (const SchemaError& error) {
        EXPECT_STREQ(error.what(), "Invalid schema at '#/properties/a': \"$ref\" \"#/$defs/missing\" names nothing "
                                   "in this schema.");
    }
    // A count may be a whole double; a schema may refer to itself below a value.
    EXPECT_NO_THROW(SchemaValidator{parse(R"({"minItems": 2.0, "type": "array", "items": {"$ref": "#"}})")});
}

TEST(SchemaValidatorTest, ForTextCompilesEachTextOnce)
{
    const std::string text = R"({"type": "object", "required": ["export"]})";
    const auto first = SchemaValidator::forText(text);
    // This is a separate string with its own buffer, so the match has to be by content and not by
    // address.
    const auto again = SchemaValidator::forText(std::string(text));
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(first->schema(), parse(text));
    EXPECT_EQ(first->validate(parse("{}")).size(), 1u);
    // Text that is not JSON fails as a ParseError; the SchemaError of the tests above is for JSON
    // that makes no usable schema.
    EXPECT_THROW(SchemaValidator::forText("{"), qvnio::json::ParseError);

    std::vector<std::string> seen;
    // required applies to objects alone, so an array is reported for its type and not for the
    // missing key.
    first->validate(parse("[]"), [&](const ValidationMessage& m) { seen.push_back(m.keyword); });
    EXPECT_EQ(seen, std::vector<std::string>{"type"});
}

} // namespace
