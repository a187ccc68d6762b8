/*
 * Turns validator errors into report lines, preferring a text that the schema supplies over the
 * validator's own message. The callback and the two print functions each build a short-lived
 * ReportLines, so duplicate lines are remembered for one call only. Nested messages are walked
 * depth first, and a flag saying whether a schema text was used travels back up to decide if the
 * outer line is still needed.
 */
#include "config/ValidationReport.h"

#include "core/Log.h"

#include <ostream>
#include <set>

namespace qvnx::settings {

using qvnio::json::Value;

std::string findSchemaErrorText(const Value& schema, std::string_view absoluteKeywordLocation)
{
    std::string_view path = absoluteKeywordLocation;
    if (!path.empty() && path.front() == '#')
        path.remove_prefix(1);
    for (;;) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string_view::npos)
            return {};
        // The last token is cut before the first lookup, so the keyword itself is never tried:
        // "#/properties/a/type" looks at "/properties/a", then "/properties", then "" (the root).
        // A path that does not resolve only moves the walk on to the shorter one.
        path = path.substr(0, slash);
        const Value* node = qvnio::json::resolvePointer(schema, path);
        if (const auto* object = node ? node->get_ptr<const Value::object_t*>() : nullptr) {
            const auto found = object->find("error");
            if (found != object->end())
                if (const auto* text = found->second.get_ptr<const Value::string_t*>())
                    return *text;
        }
    }
}

namespace {

// The lines of one report: each distinct line is written once. Two alternatives of a choice
// often fail on the same key for the same reason (a misspelt key that neither alternative
// declares), and the second line would say nothing new.
class ReportLines {
public:
    explicit ReportLines(const Value& schema) : schema_(schema) {}

    bool print(const ValidationMessage& message)
    {
        const std::string custom = findSchemaErrorText(schema_, message.absoluteKeywordLocation);
        std::string_view location = message.instanceLocation;
        if (location.empty())
            location = "/";
        std::string line = "At '";
        line.append(location).append("': ").append(custom.empty() ? message.message : custom);
        if (printed_.insert(line).second)
            errorStream(1) << line << std::endl;
        // A suppressed duplicate still reports its schema text, so the result does not depend on
        // what was printed earlier.
        return !custom.empty();
    }

    bool printNested(const std::vector<ValidationMessage>& messages)
    {
        bool custom = false;
        for (const ValidationMessage& message : messages) {
            if (print(message))
                custom = true;
            // The deeper result is dropped on purpose: only this level's messages may make the
            // caller leave out its own line.
            printNested(message.nested);
        }
        return custom;
    }

private:
    const Value& schema_;
    std::set<std::string> printed_;
};

} // namespace

bool printValidationMessage(const ValidationMessage& message, const Value& schema)
{
    return ReportLines(schema).print(message);
}

bool printNestedValidationMessages(const std::vector<ValidationMessage>& messages, const Value& schema)
{
    return ReportLines(schema).printNested(messages);
}

void ValidationErrorReporter::operator()(const ValidationMessage& message) const
{
    ++*errorCount_;
    ReportLines lines(*schema_);
    // An empty nested list gives false, so an error without details prints itself.
    if (!lines.printNested(message.nested))
        lines.print(message);
}

} // namespace qvnx::settings
