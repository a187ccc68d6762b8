#include "config/ConfigDocuments.h"

#include "core/Files.h"

#include <cstdint>

namespace qvnx::settings {

using qvnio::json::Value;

qvn::Result readConfigFiles(const std::vector<std::string>& names, std::vector<std::string>& texts)
{
    for (const std::string& name : names) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        // An empty file is a valid read here: its text is empty, and the parser says
        // what is wrong with it.
        if (!readWholeFile(name, bytes, error) && error != "empty file")
            return qvn::Result::failure("Could not open configuration file: " + name);
        texts.emplace_back(bytes.begin(), bytes.end());
    }
    return {};
}

namespace {

// Lays over onto target in place; the rules are mergeJson's.
void mergeInto(Value& target, const Value& over)
{
    if (qvnio::json::isEmpty(target)) {
        target = over;
        return;
    }
    if (qvnio::json::isEmpty(over) || qvnio::json::jsonType(target) != qvnio::json::jsonType(over))
        return;
    if (auto* object = target.get_ptr<Value::object_t*>()) {
        for (const auto& [key, value] : over.get_ref<const Value::object_t&>()) {
            const auto found = object->find(key);
            if (found == object->end())
                object->emplace(key, value);
            else if (key != "export" && value.is_array())
                found->second = value;
            else
                mergeInto(found->second, value);
        }
    } else if (auto* array = target.get_ptr<Value::array_t*>()) {
        const auto& more = over.get_ref<const Value::array_t&>();
        array->insert(array->end(), more.begin(), more.end());
    } else {
        target = over;
    }
}

} // namespace

Value mergeJson(const Value& base, const Value& over)
{
    Value merged = base;
    mergeInto(merged, over);
    return merged;
}

} // namespace qvnx::settings
