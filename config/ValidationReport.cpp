#include "config/ValidationReport.h"

#include "core/Log.h"

#include <ostream>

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

bool printValidationMessage(const ValidationMessage& message, const Value& schema)
{
    const std::string custom = findSchemaErrorText(schema, message.absoluteKeywordLocation);
    std::string_view location = message.instanceLocation;
    if (location.empty())
        location = "/";
    errorStream(1) << "At '" << location << "': " << (custom.empty() ? message.message : custom) << std::endl;
    return !custom.empty();
}

bool printNestedValidationMessages(const std::vector<ValidationMessage>& messages, const Value& schema)
{
    bool custom = false;
    for (const ValidationMessage& message : messages) {
        if (printValidationMessage(message, schema))
            custom = true;
        printNestedValidationMessages(message.nested, schema);
    }
    return custom;
}

void ValidationErrorReporter::operator()(const ValidationMessage& message) const
{
    ++*errorCount_;
    if (!printNestedValidationMessages(message.nested, *schema_))
        printValidationMessage(message, *schema_);
}

} // namespace qvnx::settings
