/*
 * Turns a JSON schema into labelled documents with known verdicts and checks that both validators
 * reach them. MutationWalk goes down the schema tree and builds a chain of wrap functions on the
 * way, so that a value made at a leaf can be put back into a complete document. minimal supplies
 * valid surroundings, which leaves the mutated place as the one cause of a rejection. The test
 * then gives the documents of the three generated schemas to the oracle and compares its answer
 * with the recorded verdict.
 */
#include "ValijsonOracle.h"

#include "config/SchemaTexts.h"
#include "config/json/Json.h"
#include "config/json/Writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// Our validator and valijson agree on documents made from the processing schema itself: per
// leaf a valid value, one below its minimum, one above its maximum, one of the wrong type and,
// for enums, a name in other case; per object one unknown key.

namespace {

using qvnio::json::Value;
using namespace qvnx::settings;

struct Mutation {
    std::string label;
    Value document;
    bool valid;
};

// Builds each mutation as a whole document: the smallest valid document around the place,
// with the mutated value at the place.
class MutationWalk {
public:
    explicit MutationWalk(const Value& schema) : schema_(schema) {}

    // Starts with a wrap that returns its value unchanged, since at the root the value is the
    // document. The list is moved out, so one object serves for one run.
    std::vector<Mutation> run()
    {
        walk(
            schema_, [](Value value) { return value; }, "");
        return std::move(mutations_);
    }

private:
    using Wrap = std::function<Value(Value)>;

    // Follows one reference: "#/$defs/x" loses its "#" and becomes the pointer "/$defs/x". If
    // nothing is found there, the test is marked as failed and the walk goes on with the
    // unresolved node.
    const Value& resolve(const Value& node) const
    {
        if (node.contains("$ref")) {
            const std::string reference = node["$ref"].get_ref<const std::string&>();
            const Value* target = qvnio::json::resolvePointer(schema_, reference.substr(1));
            EXPECT_NE(target, nullptr) << reference;
            return target ? *target : node;
        }
        return node;
    }

    // The smallest value the node accepts.
    Value minimal(const Value& given) const
    {
        const Value& node = resolve(given);
        // oneOf and enum are looked at before type: a choice that also says "type": "object" would
        // otherwise yield {}, without the key that picks an alternative.
        if (node.contains("oneOf")) {
            const Value& first = node["oneOf"][0]["properties"];
            Value object = Value::object();
            object[first.begin().key()] = minimal(first.begin().value());
            return object;
        }
        if (node.contains("enum"))
            return node["enum"][0];
        const std::string type = node.value("type", std::string());
        if (type == "object") {
            Value object = Value::object();
            if (node.contains("required"))
                for (const Value& key : node["required"])
                    object[key.get_ref<const std::string&>()] =
                        minimal(node["properties"][key.get_ref<const std::string&>()]);
            return object;
        }
        if (type == "array") {
            Value array = Value::array();
            for (int count = 0; count < node.value("minItems", 0); ++count)
                array.push_back(minimal(node["items"]));
            return array;
        }
        if (type == "integer" || type == "number")
            return node.contains("minimum") ? node["minimum"] : Value(0);
        if (type == "boolean")
            return false;
        // This is also the valid text for strings with a pattern, so a pattern has to accept the
        // empty string, as ^[a-z]*$ does.
        return "";
    }

    void add(const std::string& label, const Wrap& wrap, Value value, bool valid)
    {
        mutations_.push_back({label, wrap(std::move(value)), valid});
    }

    // Hands the children of a node a new wrap that first builds this level and then calls the
    // outer one. For a member b of an object a, the inner wrap makes {"b": value} and the outer
    // one {"a": {"b": value}}. The closures copy the outer wrap, so they do not depend on the
    // caller's stack frame.
    void walk(const Value& given, const Wrap& wrap, const std::string& place)
    {
        const Value& node = resolve(given);
        if (node.contains("oneOf")) {
            for (const Value& alternative : node["oneOf"]) {
                const std::string key = alternative["properties"].begin().key();
                walk(
                    alternative["properties"][key],
                    [wrap, key](Value value) {
                        Value object = Value::object();
                        object[key] = std::move(value);
                        return wrap(std::move(object));
                    },
                    place + "/" + key);
            }
            return;
        }
        const std::string type = node.value("type", std::string());
        if (type == "object") {
            Value withUnknown = minimal(node);
            withUnknown["unknownKey"] = 1;
            add(place + " unknown key", wrap, std::move(withUnknown), false);
            for (const auto& [key, member] : node["properties"].items()) {
                const Value* object = &node;
                const std::string name = key;
                walk(
                    member,
                    [this, wrap, object, name](Value value) {
                        // The required siblings are put in before the mutated value; without them
                        // the document would be refused for a missing key instead.
                        Value filled = minimal(*object);
                        filled[name] = std::move(value);
                        return wrap(std::move(filled));
                    },
                    place + "/" + key);
            }
            return;
        }
        if (type == "array") {
            const int fewest = node.value("minItems", 0);
            const Value* array = &node;
            walk(
                node["items"],
                [this, wrap, array, fewest](Value value) {
                    Value elements = Value::array();
                    elements.push_back(std::move(value));
                    // The mutated value is the first element, so counting starts at 1: with
                    // minItems 3, two minimal elements follow.
                    for (int count = 1; count < fewest; ++count)
                        elements.push_back(minimal((*array)["items"]));
                    return wrap(std::move(elements));
                },
                place + "/0");
            if (node.contains("maxItems")) {
                Value tooMany = Value::array();
                // Counts up to and including maxItems, which gives one element too many: 5 for a
                // maximum of 4.
                for (int count = 0; count <= node["maxItems"].get<int>(); ++count)
                    tooMany.push_back(minimal(node["items"]));
                add(place + " too many", wrap, std::move(tooMany), false);
            }
            return;
        }
        walkLeaf(node, wrap, place, type);
    }

    void walkLeaf(const Value& node, const Wrap& wrap, const std::string& place, const std::string& type)
    {
        add(place + " valid", wrap, minimal(node), true);
        if (node.contains("enum")) {
            std::string name = node["enum"][0].get<std::string>();
            std::string other = name;
            for (char& c : other)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // A name without lower-case letters stays the same and would be valid, so it gets no
            // such mutation.
            if (other != name)
                add(place + " other case", wrap, other, false);
            add(place + " wrong type", wrap, 0, false);
            return;
        }
        if (type == "integer") {
            // Integer nodes must state both bounds. Read as 64-bit values, 32-bit bounds can be
            // passed by one without overflow: 2147483647 gives 2147483648.
            const std::int64_t minimum = node["minimum"].get<std::int64_t>();
            const std::int64_t maximum = node["maximum"].get<std::int64_t>();
            add(place + " below", wrap, minimum - 1, false);
            add(place + " above", wrap, maximum + 1, false);
            // Half above the minimum stays within the bounds if they differ, so just the fraction
            // is wrong; a minimum of 0 gives 0.5.
            add(place + " fraction", wrap, minimum + 0.5, false);
            add(place + " wrong type", wrap, "1", false);
        } else if (type == "number") {
            if (node.contains("minimum")) {
                const double minimum = node["minimum"].get<double>();
                // A tiny positive minimum means "greater than 0", and 0 itself is the value to
                // refuse; taking 1 away would test -1 instead.
                add(place + " below", wrap, minimum > 0 && minimum < 1e-300 ? 0.0 : minimum - 1.0, false);
            }
            // The largest double plus 0.5 rounds back to itself and would be accepted, so that
            // maximum gets no value above it.
            if (node.contains("maximum") && node["maximum"].get<double>() < std::numeric_limits<double>::max())
                add(place + " above", wrap, node["maximum"].get<double>() + 0.5, false);
            add(place + " wrong type", wrap, "1", false);
        } else if (type == "string") {
            if (node.contains("pattern"))
                add(place + " against the pattern", wrap, "a-b", false);
            add(place + " wrong type", wrap, 1, false);
        } else if (type == "boolean") {
            add(place + " wrong type", wrap, "true", false);
        }
    }

    // References start at the root, so the whole schema is kept, by reference: it must outlive the
    // walk, and the closures point into it as well.
    const Value& schema_;
    std::vector<Mutation> mutations_;
};

TEST(SchemaCorpusTest, ValijsonAgreesOnMutationsOfEverySchema)
{
    for (const char* text : {processingSchemaText(), renderingSchemaText(), systemSchemaText()}) {
        const Value schema = qvnio::json::parse(text);
        const oracle::SchemaOracle oracle(schema);
        const std::vector<Mutation> mutations = MutationWalk(schema).run();
        EXPECT_GT(mutations.size(), 10u);
        for (const Mutation& mutation : mutations) {
            // The oracle compares the validators with each other; the check after it compares
            // their answer with the verdict built into the mutation, which catches an error that
            // both share.
            const bool accepted = oracle.expectSameVerdict(mutation.document, mutation.label);
            EXPECT_EQ(accepted, mutation.valid)
                << mutation.label << " " << qvnio::json::toCompactString(mutation.document);
        }
        RecordProperty(schema["settingid"].get<std::string>(), static_cast<int>(mutations.size()));
    }
}

} // namespace
