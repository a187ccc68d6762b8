#pragma once

#include "config/json/Json.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qvnx::settings {

// One error found while a document was checked against a schema.
struct ValidationMessage {
    // The schema keyword that failed ("type", "required", "oneOf", ...; "false" for the
    // schema `false`).
    std::string keyword;
    // "#" followed by the JSON pointer of the failing keyword inside the schema. Inside a
    // referenced definition the pointer names the definition, not the "$ref" that led
    // there: "#/$defs/gltfExport/properties/draco/type".
    std::string absoluteKeywordLocation;
    // JSON pointer of the failing value inside the document (~0 for '~', ~1 for '/');
    // empty for the document itself.
    std::string instanceLocation;
    std::string message;
    // For a failed "oneOf": the errors of its alternatives, in alternative order.
    std::vector<ValidationMessage> nested;
};

// A schema that cannot be used: a keyword with a value of the wrong shape, a pattern
// that is no regular expression, or a "$ref" that names nothing in the schema.
class SchemaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A compiled JSON Schema (draft 07) of the subset the configuration schemas use:
// "type" (one name or a list; "integer" also takes a double without fraction),
// "enum", "minimum" and "maximum" (inclusive, compared exactly across 64-bit integers
// and doubles), "pattern" (ECMAScript, searched anywhere in the string), "items" (one
// schema for every element), "minItems", "maxItems", "properties",
// "additionalProperties" (false, true or a schema), "required", "oneOf", "$ref" to a
// JSON pointer into the same document ("#/$defs/name"), and the schemas true and false.
// Every other keyword is an annotation and is ignored; so are the siblings of "$ref".
class SchemaValidator {
public:
    // Compiles the schema, which the validator keeps. Throws SchemaError.
    explicit SchemaValidator(qvnio::json::Value schema);
    ~SchemaValidator();
    SchemaValidator(SchemaValidator&&) noexcept;
    SchemaValidator& operator=(SchemaValidator&&) noexcept;

    // The validator of a schema text, parsed and compiled on the first request for that
    // text and kept for the rest of the run. Throws qvnio::json::ParseError or
    // SchemaError (nothing is kept then).
    static std::shared_ptr<const SchemaValidator> forText(std::string_view schemaText);

    // The schema as given, for looking things up next to the messages.
    const qvnio::json::Value& schema() const;

    // Every error of the document: each value's own keywords ("type", "enum", "minimum",
    // "maximum", "pattern", "minItems", "maxItems", "required", "oneOf") before its
    // elements and members, which follow in document order. Empty when it is valid.
    std::vector<ValidationMessage> validate(const qvnio::json::Value& document) const;

    // The same errors, handed to report one after the other.
    void validate(const qvnio::json::Value& document,
                  const std::function<void(const ValidationMessage&)>& report) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace qvnx::settings
