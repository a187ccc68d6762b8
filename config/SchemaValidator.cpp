/*
 * Checks JSON documents against a schema in two stages. Compiler turns the schema tree into a flat
 * vector of nodes that refer to each other by index, following references and throwing SchemaError
 * where a keyword it reads is malformed; Checker then walks document and nodes together and
 * collects messages instead of stopping at the first. Nodes point into the schema value, so both
 * are kept together and the schema must be in its final place before compiling starts. The search
 * for "oneOf" cycles has to come after compiling and before the first check. Validators made from
 * text are cached and shared.
 */
#include "config/SchemaValidator.h"

#include "config/SchemaPattern.h"
#include "config/json/Writer.h"

#include <cmath>
#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <utility>

namespace qvnx::settings {

using qvnio::json::JsonType;
using qvnio::json::Value;

namespace {

// ---------------------------------------------------------------------------------
// Values

// Appends "/" and a JSON pointer token for key ('~' as ~0, '/' as ~1).
void appendToken(std::string& pointer, std::string_view key)
{
    // The key "a/b~c" is appended as "/a~1b~0c". Working character by character keeps the '~' of a
    // fresh escape from being escaped again.
    pointer += '/';
    for (char c : key) {
        if (c == '~')
            pointer += "~0";
        else if (c == '/')
            pointer += "~1";
        else
            pointer += c;
    }
}

bool isNumber(JsonType type)
{
    return type == JsonType::Signed || type == JsonType::Unsigned || type == JsonType::Double;
}

bool isIntegral(const Value& value)
{
    switch (qvnio::json::jsonType(value)) {
    case JsonType::Signed:
    case JsonType::Unsigned: return true;
    case JsonType::Double: {
        // 3.0 counts as integral and 3.5 does not. Infinity needs its own test, because it equals
        // its own truncation.
        const double d = value.get_ref<const Value::number_float_t&>();
        return std::isfinite(d) && std::trunc(d) == d;
    }
    default: return false;
    }
}

// 2^63 and 2^64 as doubles (both exact).
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// Compares without converting the integer to double, which would round large values.
std::partial_ordering compareDoubleSigned(double d, std::int64_t i)
{
    if (std::isnan(d))
        return std::partial_ordering::unordered;
    // The range tests must come before the cast below, since converting a double outside the range
    // of int64 is undefined behaviour.
    if (d >= kTwoPow63)
        return std::partial_ordering::greater;
    // -2^63 itself passes on, being the smallest int64.
    if (d < -kTwoPow63)
        return std::partial_ordering::less;
    // Inside [-2^63, 2^63) the whole part converts to int64 exactly; the fraction then
    // decides a tie.
    const double whole = std::trunc(d);
    const auto w = static_cast<std::int64_t>(whole);
    // Different whole parts settle the order: -2.5 against -3 compares -2 with -3 and gives
    // greater.
    if (w != i)
        return w <=> i;
    // With equal whole parts the fraction decides: 2.5 against 2 is greater, -2.5 against -2 is
    // less.
    return d <=> whole;
}

std::partial_ordering compareDoubleUnsigned(double d, std::uint64_t u)
{
    if (std::isnan(d))
        return std::partial_ordering::unordered;
    // -0.0 is not below 0.0, so it goes on and compares equal to 0, while -0.5 is less than every
    // unsigned value.
    if (d < 0.0)
        return std::partial_ordering::less;
    // As in the signed case, this keeps the cast below within range.
    if (d >= kTwoPow64)
        return std::partial_ordering::greater;
    const double whole = std::trunc(d);
    const auto w = static_cast<std::uint64_t>(whole);
    if (w != u)
        return w <=> u;
    return d <=> whole;
}

// Swaps less and greater and leaves equivalent and unordered as they are, so mixed comparisons
// need writing for one operand order only.
std::partial_ordering reverse(std::partial_ordering order) { return 0 <=> order; }

// Exact comparison of two JSON numbers, whatever mix of int64, uint64 and double they
// are: 9007199254740993 is greater than 9007199254740992.0, which a comparison in
// doubles would call equal.
std::partial_ordering compareNumbers(const Value& a, const Value& b)
{
    // Both values must be numbers; a type that is neither double nor signed is read as unsigned.
    const JsonType ta = qvnio::json::jsonType(a);
    const JsonType tb = qvnio::json::jsonType(b);
    if (ta == JsonType::Double) {
        const double d = a.get_ref<const Value::number_float_t&>();
        if (tb == JsonType::Double)
            return d <=> b.get_ref<const Value::number_float_t&>();
        if (tb == JsonType::Signed)
            return compareDoubleSigned(d, b.get_ref<const Value::number_integer_t&>());
        return compareDoubleUnsigned(d, b.get_ref<const Value::number_unsigned_t&>());
    }
    // With the operands swapped the call ends in the double branch above, so the recursion is one
    // level deep.
    if (tb == JsonType::Double)
        return reverse(compareNumbers(b, a));
    if (ta == JsonType::Signed && tb == JsonType::Signed)
        return a.get_ref<const Value::number_integer_t&>() <=> b.get_ref<const Value::number_integer_t&>();
    if (ta == JsonType::Unsigned && tb == JsonType::Unsigned)
        return a.get_ref<const Value::number_unsigned_t&>() <=> b.get_ref<const Value::number_unsigned_t&>();
    if (ta == JsonType::Signed) {
        const std::int64_t s = a.get_ref<const Value::number_integer_t&>();
        // A negative number is below every unsigned one. It must be sorted out before the cast,
        // which would turn -1 into 18446744073709551615.
        if (s < 0)
            return std::partial_ordering::less;
        return static_cast<std::uint64_t>(s) <=> b.get_ref<const Value::number_unsigned_t&>();
    }
    // What remains is unsigned against signed; swapped, it is handled by the branch above.
    return reverse(compareNumbers(b, a));
}

// JSON equality as the schema rules define it: numbers by value (1 equals 1.0), strings
// byte for byte, arrays element by element, objects member by member.
bool jsonEqual(const Value& a, const Value& b)
{
    const JsonType ta = qvnio::json::jsonType(a);
    const JsonType tb = qvnio::json::jsonType(b);
    // Comes before the test for equal types, because 1 and 1.0 are stored as different types. NaN
    // is unordered and so equals nothing, not even itself.
    if (isNumber(ta) && isNumber(tb))
        return compareNumbers(a, b) == std::partial_ordering::equivalent;
    if (ta != tb)
        return false;
    switch (ta) {
    case JsonType::Null: return true;
    case JsonType::Bool: return a.get_ref<const Value::boolean_t&>() == b.get_ref<const Value::boolean_t&>();
    case JsonType::String: return a.get_ref<const Value::string_t&>() == b.get_ref<const Value::string_t&>();
    case JsonType::Array: {
        const auto& x = a.get_ref<const Value::array_t&>();
        const auto& y = b.get_ref<const Value::array_t&>();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!jsonEqual(x[i], y[i]))
                return false;
        return true;
    }
    case JsonType::Object: {
        const auto& x = a.get_ref<const Value::object_t&>();
        const auto& y = b.get_ref<const Value::object_t&>();
        if (x.size() != y.size())
            return false;
        // Objects keep their keys sorted, so equal objects list the same keys at the same steps.
        // The size test above keeps j from running past its end.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !jsonEqual(i->second, j->second))
                return false;
        return true;
    }
    default: return false;
    }
}

// A value as it appears in a message: its compact JSON text, cut after 80 bytes (at a
// character boundary) so that a huge value does not flood the log.
std::string shownValue(const Value& value)
{
    constexpr std::size_t kLongest = 80;
    std::string text = qvnio::json::toCompactString(value);
    if (text.size() <= kLongest)
        return text;
    std::size_t cut = kLongest;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a three-byte character fills bytes
    // 79 to 81, the cut moves from 80 back to 79 and the whole character is dropped. Reading
    // text[cut] is in range because the text is longer than 80 bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text + "...";
}

// Schema and document strings in messages get JSON quotes and escapes this way, and the same
// length limit.
std::string quotedText(std::string_view text) { return shownValue(Value(std::string(text))); }

// ---------------------------------------------------------------------------------
// Compiled form

enum TypeBit : unsigned {
    // One bit per type name, so that a "type" list can be joined into a single mask in
    // Node::types.
    kNullBit = 1u << 0,
    kBooleanBit = 1u << 1,
    kIntegerBit = 1u << 2,
    kNumberBit = 1u << 3,
    kStringBit = 1u << 4,
    kArrayBit = 1u << 5,
    kObjectBit = 1u << 6,
};

struct TypeName {
    const char* name;
    TypeBit bit;
};

// Names are compared exactly, including case; one that is not in this table makes the schema
// invalid.
constexpr TypeName kTypeNames[] = {
    {"null", kNullBit},     {"boolean", kBooleanBit}, {"integer", kIntegerBit}, {"number", kNumberBit},
    {"string", kStringBit}, {"array", kArrayBit},     {"object", kObjectBit},
};

// The name of a value's type in messages; a double is a "number" even when it has no
// fraction.
const char* instanceTypeName(const Value& value)
{
    switch (qvnio::json::jsonType(value)) {
    case JsonType::Null: return "null";
    case JsonType::Bool: return "boolean";
    case JsonType::Signed:
    case JsonType::Unsigned: return "integer";
    case JsonType::Double: return "number";
    case JsonType::String: return "string";
    case JsonType::Array: return "array";
    case JsonType::Object: return "object";
    }
    return "value";
}

bool hasType(unsigned types, const Value& value)
{
    switch (qvnio::json::jsonType(value)) {
    case JsonType::Null: return types & kNullBit;
    case JsonType::Bool: return types & kBooleanBit;
    case JsonType::Signed:
    // An integer satisfies "number" as well as "integer".
    case JsonType::Unsigned: return types & (kIntegerBit | kNumberBit);
    // A double satisfies "integer" when it has no fraction: 2.0 passes, 2.5 does not.
    case JsonType::Double: return (types & kNumberBit) || ((types & kIntegerBit) && isIntegral(value));
    case JsonType::String: return types & kStringBit;
    case JsonType::Array: return types & kArrayBit;
    case JsonType::Object: return types & kObjectBit;
    }
    return false;
}

// What happens to an object key that "properties" does not list: it passes, it is reported, or its
// value is checked against a schema of its own.
enum class Extra { Allowed, Refused, Schema };

// One compiled schema node. Children are indexes into the node vector, with -1 for none: unlike
// pointers, indexes survive the growth of the vector, and they let a schema refer to itself. A
// default-constructed node accepts every value.
struct Node {
    std::string location; // "#" + pointer of this schema node
    // Set for the schema false, which accepts nothing.
    bool refuseAll = false;
    unsigned types = 0; // no "type" keyword when 0
    // The allowed types as the message names them, with the punctuation before "found":
    // "integer," or "one of integer, string;".
    std::string typeText;
    // This pointer and the two bounds refer into the schema value itself, which must therefore
    // outlive the node and stay unchanged.
    const Value* enumValues = nullptr;
    const Value* minimum = nullptr;
    const Value* maximum = nullptr;
    std::optional<SchemaPattern> pattern;
    std::string patternText;
    int items = -1;
    std::optional<std::uint64_t> minItems;
    std::optional<std::uint64_t> maxItems;
    std::map<std::string, int, std::less<>> properties;
    Extra extra = Extra::Allowed;
    // Holds a node index only when extra is Extra::Schema.
    int extraSchema = -1;
    std::vector<std::string> required;
    std::vector<int> oneOf;
};

// Works on a schema and a node vector owned by the caller; both must outlive it. Each schema place
// is compiled once and found again by its pointer.
class Compiler {
public:
    Compiler(const Value& root, std::vector<Node>& nodes) : root_(root), nodes_(nodes) {}

    // Compiles the schema found at pointer (a JSON pointer into the root) and gives its
    // index; a "$ref" is followed first, so the node is known by the place it names.
    int compile(const Value& schema, std::string pointer)
    {
        const Value* current = &schema;
        std::set<std::string> visited;
        // A reference may lead to another reference, so this goes on until a node without "$ref"
        // is reached. Keywords standing beside "$ref" are not read.
        while (const Value* ref = member(*current, "$ref")) {
            // The places passed on the way are remembered, so a chain such as a to b to a is
            // reported instead of being followed forever.
            if (!visited.insert(pointer).second)
                fail(pointer, "\"$ref\" leads back to itself");
            const auto* text = ref->get_ptr<const Value::string_t*>();
            if (!text)
                fail(pointer, "\"$ref\" is not a string");
            if (text->empty() || text->front() != '#')
                fail(pointer, "\"$ref\" " + quotedText(*text) + " does not point into this schema");
            // Dropping the '#' leaves a JSON pointer: "#/$defs/x" becomes "/$defs/x", and "#"
            // alone becomes the empty pointer, which names the root.
            const std::string target = text->substr(1);
            current = qvnio::json::resolvePointer(root_, target);
            if (!current)
                fail(pointer, "\"$ref\" " + quotedText(*text) + " names nothing in this schema");
            // From here on the target's place is used for messages and for the lookup below, so
            // several references to one definition share one node.
            pointer = target;
        }

        if (const auto found = compiled_.find(pointer); found != compiled_.end())
            return found->second;
        // The index is registered before the node is filled. A recursive schema that comes back to
        // this place while its children are compiled finds the index above and stops there,
        // although the node is still an empty placeholder.
        const int index = static_cast<int>(nodes_.size());
        nodes_.emplace_back();
        compiled_.emplace(pointer, index);
        // Filling compiles the children, which may add nodes; build aside, then store.
        Node node = fill(*current, pointer);
        nodes_[static_cast<std::size_t>(index)] = std::move(node);
        return index;
    }

    // Refuses a schema in which a "oneOf" leads back to itself for the same value,
    // which would otherwise make validation loop forever.
    void checkOneOfCycles() const
    {
        std::vector<int> state(nodes_.size(), 0); // 0 new, 1 on the path, 2 done
        // Starts from every node, since a cycle need not be reachable through "oneOf" from the
        // root. Only "oneOf" links are followed: "items" and "properties" step down into a part of
        // the value, so recursion through them ends with the document.
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            visitOneOf(static_cast<int>(i), state);
    }

private:
    // Gives null both for a missing key and for a schema that is no object, so boolean schemas
    // pass through the "$ref" loop untouched.
    static const Value* member(const Value& schema, std::string_view key)
    {
        const auto* object = schema.get_ptr<const Value::object_t*>();
        if (!object)
            return nullptr;
        const auto found = object->find(std::string(key));
        return found == object->end() ? nullptr : &found->second;
    }

    // As this does not return, callers can use a pointer or type they have just tested without a
    // further branch.
    [[noreturn]] static void fail(const std::string& pointer, const std::string& what)
    {
        throw SchemaError("Invalid schema at '#" + pointer + "': " + what + ".");
    }

    static std::uint64_t count(const Value& value, const std::string& pointer, const char* keyword)
    {
        switch (qvnio::json::jsonType(value)) {
        case JsonType::Unsigned: return value.get_ref<const Value::number_unsigned_t&>();
        case JsonType::Signed:
            if (value.get_ref<const Value::number_integer_t&>() >= 0)
                return static_cast<std::uint64_t>(value.get_ref<const Value::number_integer_t&>());
            break;
        case JsonType::Double:
            // Accepts counts written as whole doubles, such as 3.0, and leaves out fractions,
            // infinities and negative numbers.
            if (isIntegral(value) && value.get_ref<const Value::number_float_t&>() >= 0.0) {
                const double d = value.get_ref<const Value::number_float_t&>();
                // A count of 2^64 or more does not fit the result, so it becomes the largest
                // uint64 instead of an undefined cast.
                return d >= kTwoPow64 ? UINT64_MAX : static_cast<std::uint64_t>(d);
            }
            break;
        default: break;
        }
        fail(pointer, std::string("\"") + keyword + "\" is not a non-negative integer");
    }

    void visitOneOf(int index, std::vector<int>& state) const
    {
        auto& mark = state[static_cast<std::size_t>(index)];
        // A finished node may be met again through another path, so two "oneOf" lists can share an
        // alternative without being taken for a cycle.
        if (mark == 2)
            return;
        // Meeting a node that is still on the current path closes a loop: checking it would come
        // back to it with the same value.
        if (mark == 1)
            throw SchemaError("Invalid schema at '" + nodes_[static_cast<std::size_t>(index)].location +
                              "': \"oneOf\" leads back to this schema for the same value.");
        mark = 1;
        for (int alternative : nodes_[static_cast<std::size_t>(index)].oneOf)
            visitOneOf(alternative, state);
        // Set after the alternatives are visited; marking the node done earlier would hide a loop
        // that returns to it.
        mark = 2;
    }

    Node fill(const Value& schema, const std::string& pointer)
    {
        Node node;
        node.location = "#" + pointer;
        if (const auto* flag = schema.get_ptr<const Value::boolean_t*>()) {
            // The schema true leaves the node in its default state, which accepts everything.
            node.refuseAll = !*flag;
            return node;
        }
        if (!schema.is_object())
            fail(pointer, "a schema must be an object or a boolean");

        if (const Value* type = member(schema, "type")) {
            auto addType = [&](const Value& name) {
                // A name that is no string gives null here, matches no known type and ends in the
                // failure below.
                const auto* text = name.get_ptr<const Value::string_t*>();
                for (const TypeName& known : kTypeNames)
                    if (text && *text == known.name) {
                        node.types |= known.bit;
                        node.typeText += node.typeText.empty() ? "" : ", ";
                        node.typeText += known.name;
                        return;
                    }
                fail(pointer, "\"type\" holds " + shownValue(name) + ", which is no type name");
            };
            if (const auto* list = type->get_ptr<const Value::array_t*>()) {
                if (list->empty())
                    fail(pointer, "\"type\" is an empty list");
                for (const Value& name : *list)
                    addType(name);
                // A list of one name reads like a plain name, "integer,". Two give "one of
                // integer, string;", so the message runs "Expected one of integer, string; found
                // null".
                if (list->size() > 1)
                    node.typeText = "one of " + node.typeText + ";";
                else
                    node.typeText += ',';
            } else {
                addType(*type);
                node.typeText += ',';
            }
        }
        if (const Value* values = member(schema, "enum")) {
            if (!values->is_array())
                fail(pointer, "\"enum\" is not an array");
            node.enumValues = values;
        }
        // Both keywords share the type check; their second letter, 'i' or 'a', tells which field
        // the bound goes to.
        for (const char* keyword : {"minimum", "maximum"}) {
            const Value* bound = member(schema, keyword);
            if (!bound)
                continue;
            if (!isNumber(qvnio::json::jsonType(*bound)))
                fail(pointer, std::string("\"") + keyword + "\" is not a number");
            (keyword[1] == 'i' ? node.minimum : node.maximum) = bound;
        }
        if (const Value* pattern = member(schema, "pattern")) {
            const auto* text = pattern->get_ptr<const Value::string_t*>();
            if (!text)
                fail(pointer, "\"pattern\" is not a string");
            // Turns the library's exception into a SchemaError that names the place in the schema.
            try {
                node.pattern.emplace(*text);
            } catch (const std::regex_error& error) {
                fail(pointer, "\"pattern\" " + quotedText(*text) + " is no regular expression (" + error.what() + ")");
            }
            node.patternText = *text;
        }
        if (const Value* items = member(schema, "items")) {
            if (items->is_array())
                fail(pointer, "\"items\" as a list of schemas is not supported");
            node.items = compile(*items, pointer + "/items");
        }
        if (const Value* bound = member(schema, "minItems"))
            node.minItems = count(*bound, pointer, "minItems");
        if (const Value* bound = member(schema, "maxItems"))
            node.maxItems = count(*bound, pointer, "maxItems");
        if (const Value* properties = member(schema, "properties")) {
            const auto* object = properties->get_ptr<const Value::object_t*>();
            if (!object)
                fail(pointer, "\"properties\" is not an object");
            // The child's pointer is built with escapes, as a reference to the same place would
            // spell it: the key "a/b" ends in "/properties/a~1b". Both ways then lead to one node.
            for (const auto& [key, child] : *object) {
                std::string childPointer = pointer + "/properties";
                appendToken(childPointer, key);
                node.properties.emplace(key, compile(child, std::move(childPointer)));
            }
        }
        // Without this keyword the node keeps Extra::Allowed.
        if (const Value* extra = member(schema, "additionalProperties")) {
            if (const auto* flag = extra->get_ptr<const Value::boolean_t*>()) {
                node.extra = *flag ? Extra::Allowed : Extra::Refused;
            } else {
                node.extra = Extra::Schema;
                node.extraSchema = compile(*extra, pointer + "/additionalProperties");
            }
        }
        if (const Value* required = member(schema, "required")) {
            const auto* list = required->get_ptr<const Value::array_t*>();
            if (!list)
                fail(pointer, "\"required\" is not an array");
            // Required keys need not be listed in "properties"; Checker looks them up in the value
            // itself.
            for (const Value& key : *list) {
                const auto* text = key.get_ptr<const Value::string_t*>();
                if (!text)
                    fail(pointer, "\"required\" holds " + shownValue(key) + ", which is no key");
                node.required.push_back(*text);
            }
        }
        if (const Value* oneOf = member(schema, "oneOf")) {
            const auto* list = oneOf->get_ptr<const Value::array_t*>();
            // An empty list is refused here, since no value could match exactly one of its
            // alternatives.
            if (!list || list->empty())
                fail(pointer, "\"oneOf\" is not a non-empty array");
            for (std::size_t i = 0; i < list->size(); ++i)
                node.oneOf.push_back(compile((*list)[i], pointer + "/oneOf/" + std::to_string(i)));
        }
        return node;
    }

    const Value& root_;
    std::vector<Node>& nodes_;
    std::map<std::string, int> compiled_; // schema pointer -> node
};

// ---------------------------------------------------------------------------------
// Validation

class Checker {
public:
    explicit Checker(const std::vector<Node>& nodes) : nodes_(nodes) {}

    // Checks value against node; `location` is the value's pointer in the document and
    // is restored on return.
    void check(int index, const Value& value, std::string& location, std::vector<ValidationMessage>& out) const
    {
        const Node& node = nodes_[static_cast<std::size_t>(index)];
        // The schema false has no other keywords, so there is nothing left to test after this
        // message.
        if (node.refuseAll) {
            add(out, "false", node.location, location, "No value is allowed here");
            return;
        }
        const JsonType type = qvnio::json::jsonType(value);

        // A wrong type does not end the check. The keywords below test the value's type themselves
        // where it matters, so they do not misread it.
        if (node.types != 0 && !hasType(node.types, value))
            add(out, "type", node.location + "/type", location,
                "Expected " + node.typeText + " found " + instanceTypeName(value));

        // Uses JSON equality, so the value 1.0 is found in an "enum" that lists 1.
        if (node.enumValues) {
            bool found = false;
            for (const Value& allowed : node.enumValues->get_ref<const Value::array_t&>())
                if (jsonEqual(value, allowed)) {
                    found = true;
                    break;
                }
            if (!found)
                add(out, "enum", node.location + "/enum", location,
                    shownValue(value) + " is not one of the allowed values " + shownValue(*node.enumValues));
        }

        if (isNumber(type)) {
            if (node.minimum) {
                const auto order = compareNumbers(value, *node.minimum);
                // Written as a negation so that an unordered result, which NaN gives, fails too;
                // order < 0 would let it pass.
                if (!(order >= 0))
                    add(out, "minimum", node.location + "/minimum", location,
                        shownValue(value) + " is less than the minimum " + shownValue(*node.minimum));
            }
            if (node.maximum) {
                const auto order = compareNumbers(value, *node.maximum);
                // Negated for the same reason as the minimum; a value equal to the bound is
                // accepted.
                if (!(order <= 0))
                    add(out, "maximum", node.location + "/maximum", location,
                        shownValue(value) + " is greater than the maximum " + shownValue(*node.maximum));
            }
        }

        if (node.pattern && type == JsonType::String && !node.pattern->matches(value.get_ref<const Value::string_t&>()))
            add(out, "pattern", node.location + "/pattern", location,
                shownValue(value) + " does not match the pattern " + quotedText(node.patternText));

        if (type == JsonType::Array) {
            const std::uint64_t size = value.get_ref<const Value::array_t&>().size();
            // Both limits are inclusive: with "minItems" 2 an array of two passes and an array of
            // one is reported.
            if (node.minItems && size < *node.minItems)
                add(out, "minItems", node.location + "/minItems", location,
                    "Expected at least " + itemCount(*node.minItems) + ", found " + std::to_string(size));
            if (node.maxItems && size > *node.maxItems)
                add(out, "maxItems", node.location + "/maxItems", location,
                    "Expected at most " + itemCount(*node.maxItems) + ", found " + std::to_string(size));
        }

        const auto* object = value.get_ptr<const Value::object_t*>();
        // A missing key has no place in the document, so the message carries the location of the
        // object that lacks it.
        if (object)
            for (const std::string& key : node.required)
                if (object->find(key) == object->end())
                    add(out, "required", node.location + "/required", location,
                        "Required property " + quotedText(key) + " is missing");

        if (!node.oneOf.empty())
            checkOneOf(node, value, location, out);

        if (type == JsonType::Array && node.items >= 0) {
            const auto& elements = value.get_ref<const Value::array_t&>();
            for (std::size_t i = 0; i < elements.size(); ++i) {
                // One string is shared by the whole descent: the element's index is appended for
                // the nested check and cut off afterwards. Without the cut the next element would
                // be reported below this one.
                const std::size_t mark = location.size();
                location += '/';
                location += std::to_string(i);
                check(node.items, elements[i], location, out);
                location.resize(mark);
            }
        }

        if (object) {
            for (const auto& [key, member] : *object) {
                const std::size_t mark = location.size();
                appendToken(location, key);
                // A listed property is checked by its own schema alone; the rule for extra keys
                // applies just to those without one.
                if (const auto found = node.properties.find(key); found != node.properties.end())
                    check(found->second, member, location, out);
                else if (node.extra == Extra::Schema)
                    check(node.extraSchema, member, location, out);
                else if (node.extra == Extra::Refused)
                    add(out, "additionalProperties", node.location + "/additionalProperties", location,
                        "Property " + quotedText(key) + " is not allowed here");
                location.resize(mark);
            }
        }
    }

private:
    static std::string itemCount(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " item" : " items"); }

    // The returned reference is valid until the next message is added to the same list, because
    // growth may move the elements.
    static ValidationMessage& add(std::vector<ValidationMessage>& out, const char* keyword, std::string keywordLocation,
                                  const std::string& location, std::string message)
    {
        out.push_back({keyword, std::move(keywordLocation), location, std::move(message), {}});
        return out.back();
    }

    void checkOneOf(const Node& node, const Value& value, std::string& location,
                    std::vector<ValidationMessage>& out) const
    {
        // Failures of the alternatives are kept apart from out, since a failing alternative is no
        // error as long as exactly one other matches.
        std::vector<ValidationMessage> failures;
        std::size_t matches = 0;
        for (int alternative : node.oneOf) {
            const std::size_t before = failures.size();
            check(alternative, value, location, failures);
            // An alternative matches when its check added nothing. The loop does not stop at the
            // first match, because a second one makes the value invalid.
            if (failures.size() == before)
                ++matches;
        }
        if (matches == 1)
            return;
        const std::string total = std::to_string(node.oneOf.size());
        ValidationMessage& message = add(out, "oneOf", node.location + "/oneOf", location,
                                         matches == 0 ? "The value matches none of the " + total + " alternatives"
                                                      : "The value matches " + std::to_string(matches) + " of the " +
                                                            total + " alternatives; exactly one must match");
        // The collected failures explain why nothing matched. When several alternatives match they
        // would concern just the others, so they are dropped.
        if (matches == 0)
            message.nested = std::move(failures);
    }

    const std::vector<Node>& nodes_;
};

} // namespace

// Owns the schema together with the nodes that point into it. Living on the heap, it keeps its
// address when the validator is moved, so these pointers stay valid.
struct SchemaValidator::Compiled {
    Value schema;
    std::vector<Node> nodes;
    int root = 0;
};

SchemaValidator::SchemaValidator(Value schema) : compiled_(std::make_unique<Compiled>())
{
    // The schema must be moved in before compiling; pointers taken into the parameter's own value
    // could not be relied on after the move.
    compiled_->schema = std::move(schema);
    Compiler compiler(compiled_->schema, compiled_->nodes);
    compiled_->root = compiler.compile(compiled_->schema, "");
    // Needs the complete node list. A schema that fails here throws out of the constructor, so no
    // validator with such a cycle exists.
    compiler.checkOneOfCycles();
}

// Defaulted here, where Compiled is a complete type, as destroying it requires. A validator that
// has been moved from has no compiled schema left and must not be used for checking.
SchemaValidator::~SchemaValidator() = default;
SchemaValidator::SchemaValidator(SchemaValidator&&) noexcept = default;
SchemaValidator& SchemaValidator::operator=(SchemaValidator&&) noexcept = default;

std::shared_ptr<const SchemaValidator> SchemaValidator::forText(std::string_view schemaText)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const SchemaValidator>, std::less<>> cache;
    // Held during parsing and compiling too, so threads asking for the same text at once get one
    // validator, and requests for other texts wait meanwhile.
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto found = cache.find(schemaText); found != cache.end())
        return found->second;
    auto validator = std::make_shared<const SchemaValidator>(qvnio::json::parse(schemaText));
    // Reached only when parsing and compiling succeeded; after an exception nothing is cached and
    // the next call tries again. Entries stay for the rest of the run.
    cache.emplace(std::string(schemaText), validator);
    return validator;
}

const Value& SchemaValidator::schema() const { return compiled_->schema; }

std::vector<ValidationMessage> SchemaValidator::validate(const Value& document) const
{
    // An empty list means that the document is valid. List and location belong to this call, and
    // the compiled nodes are only read.
    std::vector<ValidationMessage> errors;
    // Starts empty, which is the JSON pointer of the whole document.
    std::string location;
    Checker(compiled_->nodes).check(compiled_->root, document, location, errors);
    return errors;
}

void SchemaValidator::validate(const Value& document, const std::function<void(const ValidationMessage&)>& report) const
{
    // The whole document is checked before the first report. Failures inside a "oneOf" message are
    // not reported separately; the callback finds them in its nested list.
    for (const ValidationMessage& error : validate(document))
        report(error);
}

} // namespace qvnx::settings
