#pragma once

#include "config/SchemaValidator.h"
#include "config/json/Json.h"

#include <string>
#include <string_view>
#include <vector>

namespace qvnx::settings {

// The text a schema supplies for errors at a place: walking from the node that holds
// the failing keyword towards the schema's root, the first object with a string member
// "error" gives it. Empty when there is none. A member "error" of another type is a
// property named "error", not a message, and is passed over.
std::string findSchemaErrorText(const qvnio::json::Value& schema, std::string_view absoluteKeywordLocation);

// Writes one line to errorStream(1): "At '" + the instance location ("/" for the
// document itself) + "': " + the schema's text for the place, or else the message.
// Gives true when the schema's text was used.
bool printValidationMessage(const ValidationMessage& message, const qvnio::json::Value& schema);

// Prints each message of the list and, after it, its own nested messages, depth first; a
// line equal to one printed before in the same call is left out.
// Gives true when a message of the list itself (not a deeper one) used a schema text.
bool printNestedValidationMessages(const std::vector<ValidationMessage>& messages, const qvnio::json::Value& schema);

// The validator's report callback: counts every reported error once and prints it, its
// nested messages first and its own line last. The own line is left out when a nested
// message on the first level was printed with a schema text; a line equal to one printed
// before for the same reported error is left out too.
class ValidationErrorReporter {
public:
    // Both must outlive the reporter.
    ValidationErrorReporter(int& errorCount, const qvnio::json::Value& schema)
        : errorCount_(&errorCount), schema_(&schema)
    {
    }

    void operator()(const ValidationMessage& message) const;

private:
    int* errorCount_;
    const qvnio::json::Value* schema_;
};

} // namespace qvnx::settings
