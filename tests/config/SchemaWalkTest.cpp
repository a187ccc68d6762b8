/*
 * Checks that the generated schemas and the C++ settings records say the same. RecordSchemaWalk
 * goes through a record type and its schema node side by side and collects each mismatch as a text
 * with its place; walkRoot starts it for one root record and returns the list. visitNodes is a
 * second walk that knows nothing of the records: it calls a visitor for the schema's nodes, which
 * later tests use for general rules and for the full set of required lists. An empty list of
 * problems means agreement.
 */
#include "RecordWalk.h"

#include "config/SchemaTexts.h"
#include "config/SettingsBindings.h"
#include "config/json/Convert.h"
#include "config/json/Json.h"
#include "config/json/Writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The generated schemas walked beside the records they describe: defaults, enum lists, key
// sets, and the rules every node follows.

namespace {

using namespace qvnx::settings;
using qvnio::json::Value;
using recordwalk::Problems;

// Walks a record type and its schema node together and collects what does not fit.
class RecordSchemaWalk {
public:
    explicit RecordSchemaWalk(const Value& schema) : schema_(schema) {}

    // Compares in both directions: a bound member without a node is reported as missing, and the
    // final comparison of key sets also finds nodes without a member. Problems are collected
    // rather than asserted, so one run shows them together.
    template <BoundRecord R>
    void record(const Value& given, const std::string& place)
    {
        const Value& node = resolve(given);
        // An absent additionalProperties counts as true, as in JSON Schema, and so fails.
        expect(node.value("additionalProperties", true) == false, place, "allows other keys");
        expect(node.value("type", std::string()) == "object", place, "is no object node");
        const R builtIn;
        std::set<std::string> keys;
        forEachMember<R>([&](const auto& descriptor) {
            using Member = typename std::remove_cvref_t<decltype(descriptor)>::MemberType;
            // Members of type std::optional<bool> are left out of keys as well, so a schema that
            // lists one fails the comparison of key sets below.
            if constexpr (!std::is_same_v<Member, std::optional<bool>>) {
                const std::string key(descriptor.key);
                keys.insert(key);
                const Value* child = node["properties"].contains(key) ? &node["properties"][key] : nullptr;
                if (!child)
                    problems.push_back(place + "/" + key + ": missing");
                else
                    member(builtIn.*descriptor.pointer, *child, place + "/" + key);
            }
        });
        std::set<std::string> listed;
        for (const auto& [key, value] : node["properties"].items())
            listed.insert(key);
        expect(listed == keys, place, "lists other properties than the record has");
    }

    Problems problems;

private:
    const Value& resolve(const Value& node) const
    {
        // Follows one reference with the "#" cut off: "#/$defs/x" is looked up as "/$defs/x".
        if (!node.contains("$ref"))
            return node;
        return *qvnio::json::resolvePointer(schema_, node["$ref"].get_ref<const std::string&>().substr(1));
    }

    void expect(bool holds, const std::string& place, const char* problem)
    {
        if (!holds)
            problems.push_back(place + ": " + problem);
    }

    // Picks the comparison by the member's type at compile time. Optional comes first because it
    // wraps one of the other kinds. Choices and records are resolved on the way, while leaf and
    // array nodes are read as they stand, so the schema has to write these in place.
    template <class M>
    void member(const M& builtIn, const Value& node, const std::string& place)
    {
        if constexpr (recordwalk::isOptional<M>) {
            using Inner = typename M::value_type;
            // An optional has no built-in value: a leaf gets null and skips the comparison of
            // defaults, while other kinds are compared with a default-constructed Inner.
            if constexpr (LeafSetting<Inner>)
                leaf<Inner>(nullptr, node, place);
            else
                member(Inner{}, node, place);
        } else if constexpr (LeafSetting<M>) {
            leaf(&builtIn, node, place);
        } else if constexpr (ArraySetting<M>) {
            expect(node["type"] == "array", place, "is no array node");
            if constexpr (std::is_same_v<typename M::Element, double>) {
                // writeDefault decides whether the schema has to state the list or must not have
                // one.
                if (builtIn.writeDefault) {
                    std::vector<double> listed;
                    for (const Value& element : node["default"])
                        listed.push_back(qvnio::json::asDouble(element));
                    expect(listed == builtIn.defaultValue, place, "default list differs from the built-in one");
                } else {
                    expect(!node.contains("default"), place, "has a default list but none is built in");
                }
            } else {
                record<typename M::Element>(node["items"], place + "/items");
            }
        } else if constexpr (ChoiceSetting<M>) {
            choice<M>(resolve(node), place, std::make_index_sequence<M::kAlternativeCount>{});
        } else {
            record<M>(node, place);
        }
    }

    template <ChoiceSetting C, std::size_t... I>
    void choice(const Value& node, const std::string& place, std::index_sequence<I...>)
    {
        const Value& alternatives = node["oneOf"];
        if (alternatives.size() != C::kAlternativeCount) {
            problems.push_back(place + ": other alternatives than the choice has");
            return;
        }
        (alternative<typename C::template Alternative<I>>(alternatives[I], place), ...);
    }

    // Treats an alternative as a record with one member and takes its first binding. The key
    // stands in braces in the place, as in #/a{b}, to set it apart from an ordinary property.
    template <BoundRecord W>
    void alternative(const Value& node, const std::string& place)
    {
        const W builtIn;
        const auto& descriptor = std::get<0>(RecordBinding<W>::members);
        const std::string key(descriptor.key);
        if (!node["properties"].contains(key) || node["properties"].size() != 1) {
            problems.push_back(place + "{" + key + "}: alternative does not hold exactly its key");
            return;
        }
        member(builtIn.*descriptor.pointer, node["properties"][key], place + "{" + key + "}");
    }

    // A leaf's "default" is its built-in one; optional leaves (builtIn null) have the rows'.
    template <LeafSetting S>
    void leaf(const S* builtIn, const Value& node, const std::string& place)
    {
        // Runs before the test for null, so optional enums are checked too. The lists must agree
        // in order as well as in content.
        if constexpr (isSettingEnum<S>) {
            std::vector<std::string> names;
            for (const auto& entry : enumNames<typename S::Enum>())
                names.emplace_back(entry.name);
            std::vector<std::string> listed;
            for (const Value& name : node["enum"])
                listed.push_back(name.get<std::string>());
            expect(listed == names, place, "enum list not in value order");
        }
        if (!builtIn)
            return;
        if constexpr (std::is_same_v<S, SettingString>) {
            // An empty built-in text is expressed by leaving default out, so stating even "" is a
            // problem.
            if (builtIn->defaultValue.empty()) {
                expect(!node.contains("default"), place, "states a default for the empty text");
                return;
            }
        }
        if (!node.contains("default")) {
            problems.push_back(place + ": no default");
            return;
        }
        const Value& stated = node["default"];
        bool same = false;
        // The JSON type is tested before the conversion and is part of the rule: 1.0 as the
        // default of an integer setting fails, although its value would fit. An enum setting holds
        // a value, which is turned into its name for the comparison.
        if constexpr (std::is_same_v<S, SettingBool>)
            same = stated.is_boolean() && qvnio::json::asBool(stated) == builtIn->defaultValue;
        else if constexpr (std::is_same_v<S, SettingInt>)
            same = stated.is_number_integer() && qvnio::json::asInt32(stated) == builtIn->defaultValue;
        else if constexpr (std::is_same_v<S, SettingDouble>)
            same = stated.is_number() && qvnio::json::asDouble(stated) == builtIn->defaultValue;
        else if constexpr (std::is_same_v<S, SettingString>)
            same = stated == builtIn->defaultValue;
        else
            same = stated == std::string(*findEnumName(builtIn->defaultValue));
        expect(same, place, "default differs from the built-in one");
    }

    // References are resolved from the root, so the whole schema is kept; it must outlive the
    // walk.
    const Value& schema_;
};

template <BoundRecord Root>
Problems walkRoot(const char* text)
{
    const Value schema = qvnio::json::parse(text);
    RecordSchemaWalk walk(schema);
    walk.record<Root>(schema, "#");
    return walk.problems;
}

// Calls visit(node, pointer, isAlternative) for every object node of the schema.
template <class Visit>
void visitNodes(const Value& node, const std::string& pointer, bool isAlternative, Visit& visit)
{
    if (!node.is_object())
        return;
    visit(node, pointer, isAlternative);
    // Just these four keywords are followed, so a default or an enum is not mistaken for a node.
    // References are not followed: a shared definition is visited once, under $defs, and a schema
    // that refers to itself cannot cause an endless walk.
    for (const auto& [key, value] : node.items()) {
        if (key == "properties" || key == "$defs") {
            // Names go into the pointer without escapes, so it can be looked up as a JSON pointer
            // as long as no name has a slash or a tilde.
            for (const auto& [name, child] : value.items())
                visitNodes(child, pointer + "/" + key + "/" + name, false, visit);
        } else if (key == "items") {
            visitNodes(value, pointer + "/items", false, visit);
        } else if (key == "oneOf") {
            for (std::size_t index = 0; index < value.size(); ++index)
                visitNodes(value[index], pointer + "/oneOf/" + std::to_string(index), true, visit);
        }
    }
}

TEST(SchemaWalkTest, NodesFollowTheRecords)
{
    EXPECT_EQ(walkRoot<SProcessor>(processingSchemaText()), Problems{});
    EXPECT_EQ(walkRoot<SRenderer>(renderingSchemaText()), Problems{});
    EXPECT_EQ(walkRoot<SSystem>(systemSchemaText()), Problems{});
}

TEST(SchemaWalkTest, EveryNodeFollowsTheAnnotationRules)
{
    for (const char* text : {processingSchemaText(), renderingSchemaText(), systemSchemaText()}) {
        const Value schema = qvnio::json::parse(text);
        Problems problems;
        int positives = 0;
        auto visit = [&](const Value& node, const std::string& pointer, bool isAlternative) {
            const auto problem = [&](const char* what) { problems.push_back(pointer + ": " + what); };
            // The other rules are left to the target, which is visited in its own place; here the
            // node must be the reference and nothing else.
            if (node.contains("$ref")) {
                if (node.size() != 1)
                    problem("a reference with siblings");
                return;
            }
            // An alternative has exactly these three members and so no level, which is why it
            // returns before the rules below.
            if (isAlternative) {
                if (node.size() != 3 || node["additionalProperties"] != false || node["properties"].size() != 1 ||
                    !node.contains("settingid"))
                    problem("an alternative is not additionalProperties, one property and settingid");
                return;
            }
            if (!node.contains("level"))
                problem("no level");
            // Only the element nodes of the camera vectors have no settingid.
            const bool cameraItem = pointer.ends_with("/items") && pointer.find("/camera") != std::string::npos;
            // Equal truth values are the error in both directions: an element of a camera vector
            // that has an id, and any other node that has none.
            if (node.contains("settingid") == cameraItem)
                problem(cameraItem ? "a camera element with a settingid" : "no settingid");
            if (node.contains("properties") && node["additionalProperties"] != false)
                problem("a record node allowing other keys");
            if (node.contains("minimum") && node["type"] == "number") {
                const double minimum = node["minimum"].get<double>();
                // A minimum this small is the way to say "greater than 0" with an inclusive bound.
                // It must be 2.2250738585072014e-308; other tiny values such as 5e-324 or 1e-305
                // are reported.
                if (minimum > 0 && minimum < 1e-300) {
                    ++positives;
                    if (minimum != std::numeric_limits<double>::min())
                        problem("greater than 0 is not the smallest normal double");
                    if (node["maximum"].get<double>() <= 0)
                        problem("no maximum");
                }
            }
            // The contains tests come first, because the reads after them need both keys. Reading
            // 64 bits lets a bound such as 2147483648 be seen as too large instead of wrapping.
            if (node.value("type", std::string()) == "integer" &&
                (!node.contains("minimum") || !node.contains("maximum") ||
                 node["minimum"].get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
                 node["maximum"].get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()))
                problem("an integer node without 32-bit bounds");
            // An alternative carries its choice's id and its key; only the material edit's
            // replacer shares the ids of the other material replacer.
            if (node.contains("oneOf")) {
                const std::string id = node["settingid"].get<std::string>();
                for (const Value& alternative : node["oneOf"]) {
                    const std::string key = alternative["properties"].begin().key();
                    // A key k gives the id followed by _k, but materialReplacer_k where the id is
                    // materialEdit_materialReplacer.
                    const std::string expected =
                        (id == "materialEdit_materialReplacer" ? std::string("materialReplacer") : id) + "_" + key;
                    if (alternative["settingid"] != expected)
                        problems.push_back(pointer + ": alternative " + key + " is not " + expected);
                }
            }
        };
        visitNodes(schema, "#", false, visit);
        EXPECT_EQ(problems, Problems{});
        if (text == processingSchemaText()) {
            // Shows that the rule for tiny minimums met real nodes and did not pass for want of
            // them.
            EXPECT_GE(positives, 8);
        }
    }
}

TEST(SchemaWalkTest, TheTenRequiredLists)
{
    const Value schema = qvnio::json::parse(processingSchemaText());
    std::map<std::string, std::string> lists;
    auto visit = [&](const Value& node, const std::string& pointer, bool) {
        // The compact text keeps the order inside a list, so a reordered list differs too.
        if (node.contains("required"))
            lists[pointer] = qvnio::json::toCompactString(node["required"]);
    };
    // Starts from an empty pointer instead of "#", so the map's keys are plain JSON pointers and
    // the root has the key "".
    visitNodes(schema, "", false, visit);
    const std::string decimator = "/properties/optimize/properties/3dModelOptimizationMethod/oneOf/0/properties/"
                                  "meshAndMaterialOptimization/oneOf/";
    const std::map<std::string, std::string> expected = {
        {"", R"(["export"])"},
        {"/properties/meshCulling/properties/smallFeatureCulling", R"(["sizeThreshold"])"},
        {decimator + "0/properties/remesher", R"(["materialMerger","target"])"},
        {decimator + "0/properties/remesher/properties/materialMerger", R"(["materialRegenerator"])"},
        {decimator + "1/properties/decimator", R"(["materialOptimization"])"},
        {"/$defs/__ref_170__/oneOf/0/properties/materialMerger", R"(["materialRegenerator"])"},
        {"/$defs/__ref_153__/oneOf/0/properties/uvAtlasGenerator", R"(["textureBaker"])"},
        {"/properties/modifier/oneOf/0/properties/filesize", R"(["maxMegabytesOnDisk"])"},
        {"/properties/modifier/oneOf/1/properties/screensize", R"(["pixelTarget"])"},
        {"/properties/export/items", R"(["format"])"},
    };
    // Comparing whole maps also rejects a required list at a place that is not expected.
    EXPECT_EQ(lists, expected);
}

TEST(SchemaWalkTest, WrappingIntegersStateTheLargestInt32)
{
    const Value schema = qvnio::json::parse(processingSchemaText());
    const std::string decimator = "/properties/optimize/properties/3dModelOptimizationMethod/oneOf/0/properties/"
                                  "meshAndMaterialOptimization/oneOf/";
    for (const std::string& pointer : std::vector<std::string>{
             "/properties/sceneGraphFlattening/properties/preservedSceneDepth",
             "/properties/export/items/properties/format/oneOf/8/properties/obj/properties/preferredUVChannel",
             decimator + "0/properties/remesher/properties/target/properties/faces/oneOf/1/properties/value",
             decimator + "1/properties/decimator/properties/target/properties/faces/oneOf/1/properties/value",
             "/$defs/__ref_153__/oneOf/0/properties/uvAtlasGenerator/properties/maxPrimitivesPerChart",
         }) {
        // A path that no longer exists gives null, and the assertion keeps the lines below from
        // reading through it.
        const Value* node = qvnio::json::resolvePointer(schema, pointer);
        ASSERT_NE(node, nullptr) << pointer;
        EXPECT_EQ((*node)["type"], "integer") << pointer;
        EXPECT_EQ((*node)["maximum"], 2147483647) << pointer;
    }
    const Value system = qvnio::json::parse(systemSchemaText());
    // maxConcurrentThreads spans the whole 32-bit range, negative numbers included.
    EXPECT_EQ(system["properties"]["maxConcurrentThreads"]["minimum"], -2147483648LL);
    EXPECT_EQ(system["properties"]["maxConcurrentThreads"]["maximum"], 2147483647);
}

} // namespace
