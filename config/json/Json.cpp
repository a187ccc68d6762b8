#include "config/json/Json.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qvnio::json {

namespace {

// A reference token of a JSON pointer: "~" written "~0", "/" written "~1".
std::string pointerToken(const std::string& key)
{
    std::string token;
    token.reserve(key.size());
    for (char c : key) {
        if (c == '~')
            token += "~0";
        else if (c == '/')
            token += "~1";
        else
            token += c;
    }
    return token;
}

// Builds the document from the library's event parser. Doing it ourselves gives the
// nesting limit (checked before a container is opened) and the refusal of a repeated key
// with its location, which the library's own document builder lacks (it keeps the last).
class DocumentBuilder {
public:
    using string_t = Value::string_t;

    bool null() { return addScalar(Value(nullptr)); }
    bool boolean(bool v) { return addScalar(Value(v)); }
    bool number_integer(Value::number_integer_t v) { return addScalar(Value(v)); }
    bool number_unsigned(Value::number_unsigned_t v) { return addScalar(Value(v)); }
    bool number_float(Value::number_float_t v, const string_t&) { return addScalar(Value(v)); }
    bool string(string_t& v) { return addScalar(Value(std::move(v))); }
    bool binary(Value::binary_t&) { return fail("Binary values are not JSON text."); }

    bool start_object(std::size_t) { return open(Value::value_t::object); }
    bool start_array(std::size_t) { return open(Value::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k)
    {
        auto* object = open_.back().value->get_ptr<Value::object_t*>();
        if (object->find(k) != object->end())
            return fail("Duplicate key \"" + k + "\" at '" + open_.back().pointer + "/" + pointerToken(k) + "'.");
        pendingKey_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) { return fail(ex.what()); }

    Value takeRoot() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    // An open container and its JSON pointer ("" for the root).
    struct OpenContainer {
        Value* value;
        std::string pointer;
    };

    bool fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    // Places a new value: at the root, at the end of the open array, or under the
    // pending key of the open object. Gives the value's place and its JSON pointer.
    OpenContainer place(Value&& value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
            return {&root_, ""};
        }
        const OpenContainer& parent = open_.back();
        if (auto* array = parent.value->get_ptr<Value::array_t*>()) {
            const std::string pointer = parent.pointer + "/" + std::to_string(array->size());
            array->push_back(std::move(value));
            return {&array->back(), pointer};
        }
        auto* object = parent.value->get_ptr<Value::object_t*>();
        const std::string pointer = parent.pointer + "/" + pointerToken(pendingKey_);
        auto inserted = object->emplace(std::move(pendingKey_), std::move(value));
        pendingKey_.clear();
        return {&inserted.first->second, pointer};
    }

    bool addScalar(Value&& value)
    {
        place(std::move(value));
        return true;
    }

    bool open(Value::value_t type)
    {
        if (open_.size() >= kMaxNestingDepth)
            return fail("JSON text nested deeper than " + std::to_string(kMaxNestingDepth) + " levels.");
        open_.push_back(place(Value(type)));
        return true;
    }

    bool close()
    {
        open_.pop_back();
        return true;
    }

    Value root_;
    // The open containers, innermost last. Elements of an enclosing array are never
    // added while an inner container is open, so these pointers stay valid.
    std::vector<OpenContainer> open_;
    string_t pendingKey_;
    std::string error_;
};

} // namespace

Value parse(std::string_view text)
{
    DocumentBuilder builder;
    const bool ok = Value::sax_parse(text.begin(), text.end(), &builder, Value::input_format_t::json, /*strict=*/true,
                                     /*ignore_comments=*/true);
    if (!ok)
        throw ParseError(builder.error().empty() ? "Invalid JSON text." : builder.error());
    return builder.takeRoot();
}

bool isEmpty(const Value& value)
{
    if (const auto* object = value.get_ptr<const Value::object_t*>())
        return object->size() == 0;
    if (const auto* array = value.get_ptr<const Value::array_t*>())
        return array->size() == 0;
    if (const auto* string = value.get_ptr<const Value::string_t*>())
        return string->size() == 0;
    return false;
}

JsonType jsonType(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::null: return JsonType::Null;
    case Value::value_t::boolean: return JsonType::Bool;
    case Value::value_t::number_integer: return JsonType::Signed;
    case Value::value_t::number_unsigned: return JsonType::Unsigned;
    case Value::value_t::number_float: return JsonType::Double;
    case Value::value_t::string: return JsonType::String;
    case Value::value_t::array: return JsonType::Array;
    case Value::value_t::object: return JsonType::Object;
    case Value::value_t::binary:
    case Value::value_t::discarded: break;
    }
    throw std::logic_error("A binary or discarded JSON value has no JSON type.");
}

namespace {

// Decodes one reference token (~0 and ~1); nullopt for any other use of '~'.
std::optional<std::string> decodeToken(std::string_view token)
{
    std::string out;
    out.reserve(token.size());
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '~') {
            out.push_back(token[i]);
            continue;
        }
        if (i + 1 == token.size())
            return std::nullopt;
        const char next = token[++i];
        if (next == '0')
            out.push_back('~');
        else if (next == '1')
            out.push_back('/');
        else
            return std::nullopt;
    }
    return out;
}

// An array index: "0" or digits without a leading zero, below size.
std::optional<std::size_t> arrayIndex(std::string_view token, std::size_t size)
{
    if (token.empty() || (token.size() > 1 && token[0] == '0'))
        return std::nullopt;
    std::size_t index = 0;
    for (char c : token) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // index stays below size (far below SIZE_MAX / 10), so this cannot overflow.
        index = index * 10 + static_cast<std::size_t>(c - '0');
        if (index >= size)
            return std::nullopt;
    }
    return index;
}

} // namespace

const Value* resolvePointer(const Value& root, std::string_view pointer)
{
    const Value* current = &root;
    while (!pointer.empty()) {
        if (pointer.front() != '/')
            return nullptr;
        pointer.remove_prefix(1);
        const std::size_t end = pointer.find('/');
        const std::string_view raw = pointer.substr(0, end);
        pointer.remove_prefix(end == std::string_view::npos ? pointer.size() : end);

        if (const auto* object = current->get_ptr<const Value::object_t*>()) {
            const auto token = decodeToken(raw);
            if (!token)
                return nullptr;
            const auto found = object->find(*token);
            if (found == object->end())
                return nullptr;
            current = &found->second;
        } else if (const auto* array = current->get_ptr<const Value::array_t*>()) {
            const auto index = arrayIndex(raw, array->size());
            if (!index)
                return nullptr;
            current = &(*array)[*index];
        } else {
            return nullptr;
        }
    }
    return current;
}

} // namespace qvnio::json
