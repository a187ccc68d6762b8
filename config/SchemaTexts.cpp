/*
 * Generates the JSON schema texts by walking the compile-time record bindings from a root record
 * downwards. Member nodes are built as finished text from the inside out: a nested record is
 * written completely before its parent adds it under a key. SchemaWriter carries the state of one
 * document, namely the shared definitions met so far; they are filled while the root's properties
 * are written and so can be put out only after them. The public functions differ in root record,
 * title and setting id, and hand out a pointer into a string that lives until the program ends.
 */
#include "config/SchemaTexts.h"

#include "config/SettingsBindings.h"
#include "config/json/Convert.h"
#include "config/json/Json.h"
#include "config/json/Writer.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qvnx::settings {

namespace {

using qvnio::json::Value;

// A JSON object written member by member in the order given (the document objects sort
// their keys, the schema's member orders are fixed).
class ObjectText {
public:
    // Only the key is quoted here; valueText must already be valid JSON text. Adding ("a", "1")
    // and then ("b", "2") leaves {"a": 1, "b": 2 with the brace still open until close().
    ObjectText& add(std::string_view key, std::string_view valueText)
    {
        text_ += first_ ? "{" : ", ";
        first_ = false;
        text_ += quoted(key);
        text_ += ": ";
        text_ += valueText;
        return *this;
    }
    // Moves the text out, so it must be the last call on the object. An object without members has
    // no opening brace yet, hence the separate "{}".
    std::string close() { return first_ ? std::string("{}") : std::move(text_) + "}"; }

    // Uses the JSON writer, so quotes and backslashes, which are common in patterns, come out
    // escaped.
    static std::string quoted(std::string_view text) { return qvnio::json::toCompactString(Value(std::string(text))); }

private:
    std::string text_;
    bool first_ = true;
};

// The elements must be finished JSON texts; an empty list gives "[]".
std::string listText(const std::vector<std::string>& elements)
{
    std::string text = "[";
    for (std::size_t index = 0; index < elements.size(); ++index)
        text += (index ? ", " : "") + elements[index];
    return text + "]";
}

// The names carry their JSON quotes, because ObjectText::add takes value text as it stands.
std::string_view levelName(SchemaLevel level)
{
    switch (level) {
    case SchemaLevel::kAdvanced: return "\"advanced\"";
    case SchemaLevel::kExpert: return "\"expert\"";
    case SchemaLevel::kHidden: return "\"hidden\"";
    case SchemaLevel::kBasic: break;
    }
    return "\"basic\"";
}

// "level" and, where the node has one, "settingid".
void addPlace(ObjectText& node, const SchemaFacts& facts)
{
    node.add("level", levelName(facts.level));
    // An empty id means that the node has none, so the key is left out instead of being written as
    // "".
    if (!facts.settingId.empty())
        node.add("settingid", ObjectText::quoted(facts.settingId));
}

enum class NumberKind { kInteger, kNumber };

std::string numberText(double value, NumberKind kind)
{
    // Bounds and built-in defaults travel as doubles. An integer node must show them without a
    // decimal point, so 2147483647.0 becomes 2147483647; a fraction would be cut off.
    if (kind == NumberKind::kInteger)
        return std::to_string(static_cast<std::int64_t>(value));
    return qvnio::json::formatNumber(value);
}

// A "default" given as JSON text in the rows, in the shape of the node's kind.
std::string defaultText(std::string_view jsonText, std::optional<NumberKind> kind)
{
    // Parsing first means that a default which is not valid JSON text cannot be copied unnoticed
    // into the schema.
    const Value value = qvnio::json::parse(jsonText);
    // Numbers of a number node are written in the form of its kind. A default that is no number,
    // and those of strings, booleans and enums, which pass no kind, fall through to the compact
    // text.
    if (kind && value.is_number())
        return *kind == NumberKind::kInteger ? std::to_string(qvnio::json::asInt32(value))
                                             : qvnio::json::formatNumber(qvnio::json::asDouble(value));
    return qvnio::json::toCompactString(value);
}

// Bounds of a number node. An integer node fills a 32-bit setting, so it always states that
// range where the row leaves a side open; a number node with a lower bound states the
// largest double as its upper one.
void addBounds(ObjectText& node, const SchemaFacts& facts, NumberKind kind)
{
    std::optional<double> minimum = facts.minimum;
    std::optional<double> maximum = facts.maximum;
    if (kind == NumberKind::kInteger) {
        // Both 32-bit limits are exact as doubles. A row with just min(0) therefore gives
        // "minimum" 0 and "maximum" 2147483647.
        minimum = minimum.value_or(std::numeric_limits<std::int32_t>::min());
        maximum = maximum.value_or(std::numeric_limits<std::int32_t>::max());
    } else if (minimum && !maximum) {
        // Applies for instance to positive(), which sets a minimum alone. A number node with only
        // a maximum gets no "minimum", and one without bounds gets neither key.
        maximum = std::numeric_limits<double>::max();
    }
    if (minimum)
        node.add("minimum", numberText(*minimum, kind));
    if (maximum)
        node.add("maximum", numberText(*maximum, kind));
}

// The node of one number, built-in default or none.
std::string numberNode(const SchemaFacts& facts, NumberKind kind, std::optional<double> builtIn)
{
    ObjectText node;
    node.add("type", kind == NumberKind::kInteger ? "\"integer\"" : "\"number\"");
    addPlace(node, facts);
    addBounds(node, facts, kind);
    // The row's default wins over the setting's built-in one. With neither, as for the elements of
    // a number array without a row default, the key is left out.
    if (!facts.schemaDefault.empty())
        node.add("default", defaultText(facts.schemaDefault, kind));
    else if (builtIn)
        node.add("default", numberText(*builtIn, kind));
    return node.close();
}

// Lets memberNode recognise std::optional at compile time; other types fall to this primary
// template.
template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

// Writes the three documents. Nodes kept in "$defs" are written once, when first met, and
// listed in the order in which they are finished (a definition after those it refers to).
class SchemaWriter {
public:
    template <BoundRecord Root>
    std::string document(std::string_view title, std::string_view settingId)
    {
        ObjectText root;
        root.add("title", ObjectText::quoted(title));
        root.add("version", "\"7.0\"");
        // Must run before definitions_ is read below, since writing the properties is what
        // collects the definitions.
        addRecordBody<Root>(root);
        root.add("type", "\"object\"");
        root.add("level", "\"basic\"");
        root.add("settingid", ObjectText::quoted(settingId));
        if (!definitions_.empty()) {
            ObjectText defs;
            // The vector keeps the order in which definitions were finished, which a sorted map
            // would lose.
            for (const auto& [name, text] : definitions_)
                defs.add(name, text);
            root.add("$defs", defs.close());
        }
        return root.close();
    }

private:
    // The node of a member: M is its C++ type, builtIn its default-constructed value.
    template <class M>
    std::string memberNode(const M& builtIn, const SchemaFacts& facts)
    {
        // Optionals are unwrapped first, so that their inner type is sorted by the tests that
        // follow. Only records and choices go through placed(); a defsName on a leaf or an array
        // has no effect.
        if constexpr (isOptional<M>)
            return optionalNode<typename M::value_type>(facts);
        else if constexpr (LeafSetting<M>)
            return leafNode<M>(&builtIn, facts);
        else if constexpr (ArraySetting<M>)
            return arrayNode(builtIn, facts);
        else if constexpr (ChoiceSetting<M>)
            return placed(facts, [&] { return choiceNode<M>(facts); });
        else
            return placed(facts, [&] { return recordNode<M>(facts); });
    }

    // An optional member has the node of its inner kind; its leaves have no built-in value,
    // only the rows' "default".
    template <class T>
    std::string optionalNode(const SchemaFacts& facts)
    {
        // A null pointer tells leafNode that there is no built-in default. The other kinds need an
        // object to walk, so a default-constructed one is made, and its inner members do show
        // their built-in defaults.
        if constexpr (LeafSetting<T>)
            return leafNode<T>(nullptr, facts);
        else
            return memberNode(T{}, facts);
    }

    template <LeafSetting S>
    std::string leafNode(const S* builtIn, const SchemaFacts& facts)
    {
        // Numbers have their own node builder because of their bounds; strings, booleans and enums
        // share the code below.
        if constexpr (std::is_same_v<S, SettingInt>) {
            return numberNode(facts, NumberKind::kInteger,
                              builtIn ? std::optional<double>(builtIn->defaultValue) : std::nullopt);
        } else if constexpr (std::is_same_v<S, SettingDouble>) {
            return numberNode(facts, NumberKind::kNumber,
                              builtIn ? std::optional<double>(builtIn->defaultValue) : std::nullopt);
        } else {
            ObjectText node;
            // Stays empty when there is no built-in default to write, which the last test of this
            // branch relies on.
            std::string builtInText;
            if constexpr (std::is_same_v<S, SettingBool>) {
                node.add("type", "\"boolean\"");
                if (builtIn)
                    builtInText = builtIn->defaultValue ? "true" : "false";
            } else if constexpr (std::is_same_v<S, SettingString>) {
                node.add("type", "\"string\"");
                // An empty built-in string counts as no default, so no "default": "" is written.
                if (builtIn && !builtIn->defaultValue.empty())
                    builtInText = ObjectText::quoted(builtIn->defaultValue);
            } else {
                // An enum node has no "type" key; the list of names, in the order of enumNames,
                // already limits the value to these strings.
                std::vector<std::string> names;
                for (const auto& entry : enumNames<typename S::Enum>())
                    names.push_back(ObjectText::quoted(entry.name));
                node.add("enum", listText(names));
                // A default value without a name leaves builtInText empty, and the node then has
                // no built-in default.
                if (builtIn)
                    if (const auto name = findEnumName(builtIn->defaultValue))
                        builtInText = ObjectText::quoted(*name);
            }
            addPlace(node, facts);
            if (!facts.pattern.empty())
                node.add("pattern", ObjectText::quoted(facts.pattern));
            if (!facts.schemaDefault.empty())
                node.add("default", defaultText(facts.schemaDefault, std::nullopt));
            else if (!builtInText.empty())
                node.add("default", builtInText);
            return node.close();
        }
    }

    template <class T>
    std::string arrayNode(const SettingArray<T>& builtIn, const SchemaFacts& facts)
    {
        ObjectText node;
        node.add("type", "\"array\"");
        addPlace(node, facts);
        if constexpr (std::is_same_v<T, double>) {
            // Without element facts the element node is a plain {"type": "number", "level":
            // "basic"}, with neither bounds nor default.
            node.add("items",
                     numberNode(facts.items ? *facts.items : SchemaFacts{}, NumberKind::kNumber, std::nullopt));
            addItemCounts(node, facts);
            // The default of a number array comes from the setting itself, and the flag decides
            // whether it is shown. An empty default with the flag set is written as "[]".
            if (builtIn.writeDefault) {
                std::vector<std::string> values;
                for (const double value : builtIn.defaultValue)
                    values.push_back(qvnio::json::formatNumber(value));
                node.add("default", listText(values));
            }
        } else {
            // The export list: entries are records; equal entries are allowed.
            node.add("items", memberNode(T{}, facts.items ? *facts.items : SchemaFacts{}));
            addItemCounts(node, facts);
            // An annotation: the validator's compiler does not look for this key.
            node.add("uniqueValues", "true");
        }
        return node.close();
    }

    static void addItemCounts(ObjectText& node, const SchemaFacts& facts)
    {
        if (facts.minItems)
            node.add("minItems", std::to_string(*facts.minItems));
        if (facts.maxItems)
            node.add("maxItems", std::to_string(*facts.maxItems));
    }

    // A record or choice node in place, or, for one kept in "$defs", a reference to it.
    template <class MakeNode>
    std::string placed(const SchemaFacts& facts, MakeNode makeNode)
    {
        // Without a definition name the node is written in full wherever it is used.
        if (facts.defsName.empty())
            return makeNode();
        // The name is marked before its node is made, so a record that contains itself meets its
        // own name and writes a reference instead of recursing without end. The text is stored
        // afterwards: if A contains B, B is finished and listed before A. Level and setting id
        // inside the definition come from the member that met it first; later members share them.
        if (!started_.contains(facts.defsName)) {
            started_.insert(facts.defsName);
            std::string text = makeNode();
            definitions_.emplace_back(std::string(facts.defsName), std::move(text));
        }
        return ObjectText().add("$ref", ObjectText::quoted("#/$defs/" + std::string(facts.defsName))).close();
    }

    // "properties", "additionalProperties" and "required": the part a record node and a
    // root have in common.
    template <BoundRecord R>
    void addRecordBody(ObjectText& node)
    {
        // A default-constructed record supplies the built-in defaults of its members.
        const R builtIn;
        ObjectText properties;
        forEachMember<R>([&](const auto& descriptor) {
            // The placeholder of records without settings is no part of the documents.
            using Member = typename std::remove_cvref_t<decltype(descriptor)>::MemberType;
            if constexpr (!std::is_same_v<Member, std::optional<bool>>)
                properties.add(descriptor.key, memberNode(builtIn.*descriptor.pointer, descriptor.facts));
        });
        node.add("properties", properties.close());
        node.add("additionalProperties", "false");
        // A record without mandatory keys gets no "required" key at all, rather than an empty
        // list.
        if constexpr (mandatoryKeyCount<R>() > 0) {
            std::vector<std::string> keys;
            for (const std::string_view key : mandatoryKeys<R>())
                keys.push_back(ObjectText::quoted(key));
            node.add("required", listText(keys));
        }
    }

    template <BoundRecord R>
    std::string recordNode(const SchemaFacts& facts)
    {
        ObjectText node;
        // The same body as the root's; the root adds title, version and definitions around it, a
        // nested record its type and place.
        addRecordBody<R>(node);
        node.add("type", "\"object\"");
        addPlace(node, facts);
        return node.close();
    }

    template <ChoiceSetting C>
    std::string choiceNode(const SchemaFacts& facts)
    {
        std::vector<std::string> alternatives;
        // The index picks both the wrapper type and the entry of ChoiceBinding::alternatives, so
        // the two must be in the same order; otherwise an alternative would carry another one's
        // setting id.
        addAlternatives<C>(alternatives, std::make_index_sequence<C::kAlternativeCount>{});
        ObjectText node;
        node.add("oneOf", listText(alternatives));
        node.add("type", "\"object\"");
        addPlace(node, facts);
        return node.close();
    }

    // Each alternative allows exactly its wrapper's key, holding the node of the wrapper's
    // one member.
    template <ChoiceSetting C, std::size_t... I>
    void addAlternatives(std::vector<std::string>& alternatives, std::index_sequence<I...>)
    {
        (alternatives.push_back(
             alternativeNode<typename C::template Alternative<I>>(ChoiceBinding<C>::alternatives[I].settingId)),
         ...);
    }

    template <BoundRecord W>
    std::string alternativeNode(std::string_view settingId)
    {
        // The wrapper's default-constructed member provides the defaults shown inside the
        // alternative.
        const W builtIn;
        const auto& descriptor = std::get<0>(RecordBinding<W>::members);
        ObjectText properties;
        properties.add(descriptor.key, memberNode(builtIn.*descriptor.pointer, descriptor.facts));
        ObjectText node;
        // With no "required" written here, an empty object fits each alternative on its own; where
        // a choice has two or more, "oneOf" then refuses it for matching more than one.
        node.add("additionalProperties", "false");
        node.add("properties", properties.close());
        node.add("settingid", ObjectText::quoted(settingId));
        return node.close();
    }

    // Names whose definition is begun or finished. These are views, so the names in the rows must
    // outlive the writer.
    std::set<std::string_view> started_;
    // Finished definitions as name and JSON text.
    std::vector<std::pair<std::string, std::string>> definitions_;
};

} // namespace

const char* processingSchemaText()
{
    // Initialising a function-local static is thread-safe in C++: concurrent first callers wait
    // for one build. The string is constant, so the pointer stays valid.
    static const std::string text = SchemaWriter().document<SProcessor>("Quorvane 3D Processing Schema", "3dProcessor");
    return text.c_str();
}

const char* renderingSchemaText()
{
    // Uses a writer of its own, so definitions collected for one document do not leak into
    // another.
    static const std::string text = SchemaWriter().document<SRenderer>("Quorvane Image Rendering Schema", "renderer");
    return text.c_str();
}

const char* systemSchemaText()
{
    static const std::string text = SchemaWriter().document<SSystem>("qvnx System Configuration Schema", "system");
    return text.c_str();
}

} // namespace qvnx::settings
