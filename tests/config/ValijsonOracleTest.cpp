/*
 * Runs pairs of schema and document through our validator and valijson. The table test asks for
 * two things per row: that both validators agree, and that their verdict is the one written in the
 * row, since agreement alone would also hold if both were wrong in the same way. The last test
 * leaves the table and asks each validator separately, because it covers a document on which they
 * are expected to differ.
 */
#include "tests/config/ValijsonOracle.h"

#include <gtest/gtest.h>

namespace {

// One row of the table, filled by position, so the order of the members must match the order in
// the rows: schema text, document text, expected verdict. Both texts are parsed anew for each row,
// which keeps the rows independent of each other and of their order.
struct VerdictCase {
    // Points at a string literal or at the shared kMiniConfig, both of which live for the whole
    // program, so the row owns nothing and needs no cleanup.
    const char* schema;
    // This is JSON text, not a plain value, so a JSON string carries its own quotes: "\"7\"" is
    // the string 7 and is refused by a "number" node, while "7" is the number and is accepted.
    const char* document;
    // Compared directly with our verdict only. It binds valijson as well, because the comparison
    // inside expectSameVerdict fails whenever the two verdicts differ.
    bool accepted;
};

// A miniature of the configuration schemas: annotations on every node, a required
// export list of records, a choice of one-key alternatives, shared definitions reached
// by "$ref" (one through another reference), bounds and a file-name pattern.
constexpr const char* kMiniConfig = R"({
  "title": "Mini", "version": "7.0",
  "properties": {
    "export": {"type": "array", "level": "basic", "settingid": "exportArray",
               "items": {"$ref": "#/$defs/entry"}, "minItems": 1, "uniqueValues": true},
    "edit": {"properties": {
               "scale": {"type": "number", "level": "basic", "settingid": "s",
                         "minimum": 2.2250738585072014e-308,
                         "maximum": 1.7976931348623157e+308, "default": 1.0},
               "color": {"type": "array", "level": "basic", "settingid": "c",
                         "items": {"type": "number", "minimum": 0, "maximum": 1},
                         "minItems": 4, "maxItems": 4, "default": [1.0, 1.0, 1.0, 1.0]},
               "mode": {"enum": ["none", "angle", "area"], "level": "basic", "settingid": "m",
                        "default": "none"}},
             "additionalProperties": false, "type": "object", "level": "basic",
             "settingid": "edit"}
  },
  "additionalProperties": false, "required": ["export"], "type": "object",
  "level": "basic", "settingid": "root",
  "$defs": {
    "entry": {"properties": {
                "fileName": {"type": "string", "level": "basic", "settingid": "f",
                             "pattern": "^[a-zA-Z0-9_]*$"},
                "format": {"oneOf": [
                    {"additionalProperties": false,
                     "properties": {"glb": {"$ref": "#/$defs/glbAlias"}}, "settingid": "x_glb"},
                    {"additionalProperties": false,
                     "properties": {"stl": {"properties": {}, "additionalProperties": false,
                                            "type": "object", "level": "basic",
                                            "settingid": "stl"}}, "settingid": "x_stl"},
                    {"additionalProperties": false,
                     "properties": {"faces": {"type": "integer", "level": "basic",
                                              "settingid": "v", "minimum": 0,
                                              "maximum": 2147483647}}, "settingid": "x_faces"}],
                  "type": "object", "level": "basic", "settingid": "x"}},
              "additionalProperties": false, "required": ["format"], "type": "object",
              "level": "basic", "settingid": "entry"},
    "glbAlias": {"$ref": "#/$defs/glb"},
    "glb": {"properties": {"draco": {"type": "boolean", "level": "basic", "settingid": "d",
                                     "default": false}},
            "additionalProperties": false, "type": "object", "level": "basic", "settingid": "g"}
  }
})";

// A new keyword in the validator needs rows here, with at least one accepted and one refused
// document, as a keyword that is ignored shows up only in a document it should refuse. Rows must
// stay clear of the cases in which valijson is known to judge differently, such as 2.0 on an
// "integer" node.
TEST(ValijsonOracleTest, BothValidatorsGiveTheSameVerdictOnEveryKeyword)
{
    // Some rows rest on fine points. A keyword for one type ignores values of other types, so the
    // string "1000" passes a maximum of 100. With "number" and "integer" as alternatives, 3
    // matches both and is refused, while 3.5 matches one and is accepted. 4294967296 is 2^32,
    // which would become 0 if cut to 32 bits and then slip under the maximum of 2147483647. With
    // "$ref" to "#", the inner object is checked against the whole schema again, so "other" is
    // refused one level down. "uniqueValues" is a mere annotation, so [1, 1] passes.
    const VerdictCase cases[] = {
        // type: every name, and a list of names
        {R"({"type": "null"})", "null", true},
        {R"({"type": "null"})", "0", false},
        {R"({"type": "boolean"})", "false", true},
        {R"({"type": "boolean"})", "0", false},
        {R"({"type": "integer"})", "-5", true},
        {R"({"type": "integer"})", "9223372036854775807", true},
        {R"({"type": "integer"})", "1.5", false},
        {R"({"type": "integer"})", "\"1\"", false},
        {R"({"type": "integer"})", "true", false},
        {R"({"type": "number"})", "1.5", true},
        {R"({"type": "number"})", "7", true},
        {R"({"type": "number"})", "\"7\"", false},
        {R"({"type": "string"})", "\"\"", true},
        {R"({"type": "string"})", "null", false},
        {R"({"type": "array"})", "[]", true},
        {R"({"type": "array"})", "{}", false},
        {R"({"type": "object"})", "{}", true},
        {R"({"type": "object"})", "[]", false},
        {R"({"type": ["string", "null"]})", "null", true},
        {R"({"type": ["string", "null"]})", "3", false},
        // enum: exact, case-sensitive
        {R"({"enum": ["generic", "arkit"]})", "\"arkit\"", true},
        {R"({"enum": ["generic", "arkit"]})", "\"ARKIT\"", false},
        {R"({"enum": ["generic", "arkit"]})", "\"arkit \"", false},
        {R"({"enum": ["generic", "arkit"]})", "1", false},
        // minimum and maximum: inclusive, only for numbers
        {R"({"minimum": 0, "maximum": 100})", "0", true},
        {R"({"minimum": 0, "maximum": 100})", "100", true},
        {R"({"minimum": 0, "maximum": 100})", "100.0", true},
        {R"({"minimum": 0, "maximum": 100})", "100.5", false},
        {R"({"minimum": 0, "maximum": 100})", "-1", false},
        {R"({"minimum": 0, "maximum": 100})", "-0.5", false},
        {R"({"minimum": 0, "maximum": 100})", "\"1000\"", true},
        {R"({"minimum": 2.2250738585072014e-308})", "0", false},
        {R"({"minimum": 2.2250738585072014e-308})", "1e-300", true},
        {R"({"minimum": 0.1})", "0.05", false},
        {R"({"type": "integer", "maximum": 2147483647})", "2147483647", true},
        {R"({"type": "integer", "maximum": 2147483647})", "2147483648", false},
        {R"({"type": "integer", "maximum": 2147483647})", "4294967296", false},
        // pattern: searched, not anchored unless the pattern is
        {R"({"pattern": "^[a-zA-Z0-9_]*$"})", "\"out_1\"", true},
        {R"({"pattern": "^[a-zA-Z0-9_]*$"})", "\"\"", true},
        {R"({"pattern": "^[a-zA-Z0-9_]*$"})", "\"a-b\"", false},
        {R"({"pattern": "b+"})", "\"abbc\"", true},
        {R"({"pattern": "b+"})", "\"ac\"", false},
        {R"({"pattern": "b+"})", "12", true},
        // items, minItems, maxItems
        {R"({"items": {"type": "number"}})", "[1, 2.5]", true},
        {R"({"items": {"type": "number"}})", "[1, \"2\"]", false},
        {R"({"items": {"type": "number"}})", "{}", true},
        {R"({"minItems": 1})", "[]", false},
        {R"({"minItems": 1})", "[0]", true},
        {R"({"maxItems": 2})", "[0, 1]", true},
        {R"({"maxItems": 2})", "[0, 1, 2]", false},
        {R"({"minItems": 1})", "\"\"", true},
        // properties, additionalProperties, required
        {R"({"properties": {"a": {"type": "integer"}}})", R"({"a": 1, "b": 2})", true},
        {R"({"properties": {"a": {"type": "integer"}}})", R"({"a": "1"})", false},
        {R"({"properties": {"a": {}}, "additionalProperties": false})", R"({"a": 1})", true},
        {R"({"properties": {"a": {}}, "additionalProperties": false})", R"({"a": 1, "b": 2})", false},
        {R"({"properties": {"a": {}}, "additionalProperties": true})", R"({"b": 2})", true},
        {R"({"additionalProperties": {"type": "string"}})", R"({"b": "x"})", true},
        {R"({"additionalProperties": {"type": "string"}})", R"({"b": 2})", false},
        {R"({"properties": {"a/b": {"type": "string"}}})", R"({"a/b": 2})", false},
        {R"({"required": ["a", "b"]})", R"({"a": 1, "b": null})", true},
        {R"({"required": ["a", "b"]})", R"({"a": 1})", false},
        {R"({"required": ["a"]})", "[]", true},
        // oneOf: exactly one alternative
        {R"({"oneOf": [{"type": "string"}, {"type": "integer"}]})", "3", true},
        {R"({"oneOf": [{"type": "string"}, {"type": "integer"}]})", "null", false},
        {R"({"oneOf": [{"type": "number"}, {"type": "integer"}]})", "3", false},
        {R"({"oneOf": [{"type": "number"}, {"type": "integer"}]})", "3.5", true},
        // $ref into "$defs", through a chain, and to the root
        {R"({"$defs": {"a": {"type": "string"}}, "properties": {"x": {"$ref": "#/$defs/a"}}})", R"({"x": "s"})", true},
        {R"({"$defs": {"a": {"type": "string"}}, "properties": {"x": {"$ref": "#/$defs/a"}}})", R"({"x": 1})", false},
        {R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"minimum": 3}},
             "items": {"$ref": "#/$defs/a"}})",
         "[3, 4]", true},
        {R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"minimum": 3}},
             "items": {"$ref": "#/$defs/a"}})",
         "[3, 2]", false},
        {R"({"properties": {"next": {"$ref": "#"}}, "additionalProperties": false})", R"({"next": {"next": {}}})",
         true},
        {R"({"properties": {"next": {"$ref": "#"}}, "additionalProperties": false})", R"({"next": {"other": {}}})",
         false},
        // boolean schemas and ignored annotations
        {R"({"properties": {"a": false, "b": true}})", R"({"b": [1]})", true},
        {R"({"properties": {"a": false, "b": true}})", R"({"a": 0})", false},
        {R"({"title": "t", "level": "basic", "settingid": "s", "default": 5, "uniqueValues": true})", "[1, 1]", true},
        // the miniature configuration schema
        {kMiniConfig, R"({"export": [{"format": {"glb": {}}}]})", true},
        {kMiniConfig, R"({"export": [{"format": {"glb": {"draco": true}}, "fileName": "out_1"},
                                     {"format": {"glb": {"draco": true}}, "fileName": "out_1"}]})",
         true},
        {kMiniConfig, R"({"export": [{"format": {"stl": {}}}], "edit": {"scale": 1e-300,
                         "color": [0, 0.5, 1, 1], "mode": "angle"}})",
         true},
        {kMiniConfig, "{}", false},
        {kMiniConfig, R"({"export": []})", false},
        {kMiniConfig, R"({"export": [{}]})", false},
        {kMiniConfig, R"({"export": [{"format": {}}]})", false},
        {kMiniConfig, R"({"export": [{"format": {"glb": {}, "stl": {}}}]})", false},
        {kMiniConfig, R"({"export": [{"format": {"glb": {"draco": 1}}}]})", false},
        {kMiniConfig, R"({"export": [{"format": {"glb": {"extra": 1}}}]})", false},
        {kMiniConfig, R"({"export": [{"format": {"faces": 4294967296}}]})", false},
        {kMiniConfig, R"({"export": [{"format": {"faces": 40}}]})", true},
        {kMiniConfig, R"({"export": [{"format": {"stl": {}}, "fileName": "a-b"}]})", false},
        {kMiniConfig, R"({"export": [{"format": {"stl": {}}}], "edit": {"scale": 0}})", false},
        {kMiniConfig, R"({"export": [{"format": {"stl": {}}}], "edit": {"color": [0, 0, 0]}})", false},
        {kMiniConfig, R"({"export": [{"format": {"stl": {}}}], "edit": {"color": [0, 0, 0, 2]}})", false},
        {kMiniConfig, R"({"export": [{"format": {"stl": {}}}], "edit": {"mode": "Angle"}})", false},
        {kMiniConfig, R"({"export": [{"format": {"stl": {}}}], "other": 1})", false},
    };
    // The checks in the loop are non-fatal, so one failing row does not hide the rows after it.
    for (const VerdictCase& c : cases) {
        // The schema is cut to 60 characters to keep failure messages short, and substr simply
        // gives the whole text when it is shorter. Rows using kMiniConfig all share the same
        // beginning, so there the document part tells them apart. The string is a named local
        // because expectSameVerdict takes only a view of it.
        const std::string label = std::string(c.schema).substr(0, 60) + " / " + c.document;
        // A row can fail in two ways. If valijson alone is off, only the comparison inside the
        // call fails, as the returned verdict is ours and still matches the row. If both agree but
        // the row says otherwise, only this check fails. If ours alone is off, both fail, and the
        // label links the two messages.
        EXPECT_EQ(oracle::expectSameVerdict(c.schema, c.document, label), c.accepted) << label;
    }
}

} // namespace

namespace {

// The known difference (see ValijsonOracle.h), which also shows the oracle is live.
TEST(ValijsonOracleTest, ValijsonRefusesWholeDoublesOnIntegerNodes)
{
    // The two verdicts are asked for one by one, since expectSameVerdict would add a test failure
    // for 2.0. The schema is compiled once and serves all four checks.
    const oracle::SchemaOracle both(qvnio::json::parse(R"({"type": "integer"})"));
    // The text 2.0 is parsed as a floating-point number, and our validator accepts it because it
    // has no fraction.
    EXPECT_TRUE(both.oursAccepts(qvnio::json::parse("2.0")));
    // The oracle runs valijson with strong types, so the stored type decides and the whole value
    // of 2.0 does not help.
    EXPECT_FALSE(both.valijsonAccepts(qvnio::json::parse("2.0")));
    // A number with a real fraction is refused too, which both validators agree on, as the 1.5 row
    // of the table shows.
    EXPECT_FALSE(both.valijsonAccepts(qvnio::json::parse("2.5")));
    // The same value written without a decimal point is accepted. So the refusal of 2.0 comes from
    // how the number is stored, and valijson is not just refusing everything on this schema.
    EXPECT_TRUE(both.valijsonAccepts(qvnio::json::parse("2")));
}

} // namespace
