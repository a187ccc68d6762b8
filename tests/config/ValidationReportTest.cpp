/*
 * Checks what is printed and returned when schema validation messages are reported. The first
 * tests hand single paths or handmade messages to the lookup and print functions. The later ones
 * go through report(), which runs SchemaValidator with a ValidationErrorReporter and returns its
 * count. They share one schema, and the fixture redirects the error stream into a string, so
 * expected lines are compared as exact text, order included.
 */
#include "config/ValidationReport.h"

#include "config/SchemaValidator.h"
#include "config/json/Json.h"
#include "core/Log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using qvnio::json::parse;
using qvnx::settings::findSchemaErrorText;
using qvnx::settings::printNestedValidationMessages;
using qvnx::settings::printValidationMessage;
using qvnx::settings::SchemaValidator;
using qvnx::settings::ValidationErrorReporter;
using qvnx::settings::ValidationMessage;

class ValidationReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the redirection, so settings left by another test, such as
        // verbosity 0, do not carry over and the stream set next stays in force.
        qvn::resetLogState();
        qvn::setErrorStream(err);
    }
    // The stream set in SetUp is a member of the fixture, so the log must let go of it before the
    // fixture is destroyed.
    void TearDown() override { qvn::resetLogState(); }

    // Validates through the reporter as the loaders do; gives the error count.
    int report(const qvnio::json::Value& schema, const char* document)
    {
        // The reporter adds to this variable while validating, so it starts at zero and is
        // declared first to outlive the reporter.
        int count = 0;
        const ValidationErrorReporter reporter(count, schema);
        SchemaValidator(schema).validate(parse(document), reporter);
        return count;
    }

    std::ostringstream err;
};

// "error" as a string is a message text; "error" as an object (a property named
// "error", as under the system schema's streams) is not.
constexpr const char* kSchema = R"({
  "properties": {
    "export": {},
    "streams": {"properties": {"error": {"type": "string"}, "info": {"type": "string"}},
                "additionalProperties": false, "type": "object"},
    "size": {"properties": {"value": {"type": "integer", "minimum": 1}},
             "error": "Give the size as a whole number of at least 1.", "type": "object"},
    "format": {"oneOf": [
        {"properties": {"glb": {"type": "object"}}, "additionalProperties": false},
        {"properties": {"stl": {"type": "object"}}, "additionalProperties": false,
         "error": "Use stl with an object."}], "type": "object"},
    "mode": {"oneOf": [{"type": "string"}, {"type": "integer"}]}
  },
  "additionalProperties": false, "required": ["export"], "type": "object"
})";

TEST_F(ValidationReportTest, FindSchemaErrorTextWalksTowardsTheRoot)
{
    const auto schema = parse(kSchema);
    const std::string custom = "Give the size as a whole number of at least 1.";
    // Neither "minimum" nor "value" holds a text, so the walk goes up to "size" and finds it
    // there.
    EXPECT_EQ(findSchemaErrorText(schema, "#/properties/size/properties/value/minimum"), custom);
    EXPECT_EQ(findSchemaErrorText(schema, "#/properties/size/type"), custom);
    EXPECT_EQ(findSchemaErrorText(schema, "/properties/size/type"), custom);
    // The walk passes the "properties" object of streams, whose "error" entry is an object and so
    // is skipped.
    EXPECT_EQ(findSchemaErrorText(schema, "#/properties/streams/properties/info/type"), "");
    EXPECT_EQ(findSchemaErrorText(schema, "#/properties/streams/properties/error/type"), "");
    EXPECT_EQ(findSchemaErrorText(schema, "#/required"), "");
    EXPECT_EQ(findSchemaErrorText(schema, "#"), "");
    EXPECT_EQ(findSchemaErrorText(schema, ""), "");
    EXPECT_EQ(findSchemaErrorText(schema, "#/no/such/place"), "");
    EXPECT_EQ(findSchemaErrorText(parse(R"({"error": "root text"})"), "#/required"), "root text");
}

TEST_F(ValidationReportTest, PrintsOneAtLinePerMessage)
{
    const auto schema = parse(kSchema);
    EXPECT_FALSE(printValidationMessage({"required", "#/required", "", "Missing export", {}}, schema));
    EXPECT_TRUE(printValidationMessage(
        {"minimum", "#/properties/size/properties/value/minimum", "/size/value", "0 is too small", {}}, schema));
    EXPECT_EQ(err.str(), "ERROR: At '/': Missing export\n"
                         "ERROR: At '/size/value': Give the size as a whole number of at least 1.\n");
}

TEST_F(ValidationReportTest, NestedMessagesComeDepthFirstAndOnlyTheFirstLevelCounts)
{
    const auto schema = parse(kSchema);
    // The schema path picks the text and the document path is only printed, so this message shows
    // the text of "size" at '/a/b'.
    const ValidationMessage inner{"type", "#/properties/size/type", "/a/b", "inner", {}};
    const ValidationMessage middle{"oneOf", "#/x", "/a", "middle", {inner}};
    const ValidationMessage last{"type", "#/y", "/c", "last", {}};
    EXPECT_FALSE(printNestedValidationMessages({}, schema));
    // The custom text of the second level does not count.
    EXPECT_FALSE(printNestedValidationMessages({middle, last}, schema));
    EXPECT_EQ(err.str(), "ERROR: At '/a': middle\n"
                         "ERROR: At '/a/b': Give the size as a whole number of at least 1.\n"
                         "ERROR: At '/c': last\n");
}

TEST_F(ValidationReportTest, ReporterCountsEachErrorAndPrintsNestedLinesFirst)
{
    const auto schema = parse(kSchema);
    EXPECT_EQ(report(schema, "{}"), 1);
    EXPECT_EQ(err.str(), "ERROR: At '/': Required property \"export\" is missing\n");

    err.str("");
    // Two errors give four lines: null fails both alternatives of "mode", whose two nested lines
    // do not count, and "streams" adds one.
    EXPECT_EQ(report(schema, R"({"export": 1, "mode": null, "streams": {"error": 3}})"), 2);
    EXPECT_EQ(err.str(), "ERROR: At '/mode': Expected string, found null\n"
                         "ERROR: At '/mode': Expected integer, found null\n"
                         "ERROR: At '/mode': The value matches none of the 2 alternatives\n"
                         "ERROR: At '/streams/error': Expected string, found integer\n");

    // A nested message with a schema text replaces the choice's own line.
    err.str("");
    // The first alternative has no text of its own and prints the plain message. The second has
    // one, so the "matches none" line is dropped, yet the count stays 1.
    EXPECT_EQ(report(schema, R"({"export": 1, "format": {"x": 1}})"), 1);
    EXPECT_EQ(err.str(), "ERROR: At '/format/x': Property \"x\" is not allowed here\n"
                         "ERROR: At '/format/x': Use stl with an object.\n");
}

TEST_F(ValidationReportTest, VerbosityZeroPrintsNothingButStillCounts)
{
    qvn::setVerbosity(0);
    // The missing "export" and the 0 below the minimum of 1 make two errors.
    EXPECT_EQ(report(parse(kSchema), R"({"size": {"value": 0}})"), 2);
    EXPECT_EQ(err.str(), "");
}

} // namespace
