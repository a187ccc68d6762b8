/*
 * Reads small fixture records from JSON text and checks the rules of record binding: which keys
 * must be present, what a missing, null or mistyped value does, and which error comes out first.
 * The fixture structs and their QVN_RECORD_BINDING lines supply the keys, the order and the schema
 * facts that the tests rely on. Most checks go through read, which parses and converts a text, or
 * expectConvError, which also compares the error code and the exact message. The last test calls
 * the member readers directly on a parsed object.
 */
#include "BindingTestSupport.h"

#include "config/JsonTraits.h"
#include "config/RecordBinding.h"
#include "config/json/Json.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

// Small records of the shapes the settings records have: leaves of every kind, optional
// members (one present after construction), a two-way choice of wrappers, a record with a
// mandatory key declared last, arrays of numbers and of records.
namespace qvnx::settings {

// Counts default constructions of SFixtureLeaves; copies do not run that constructor. Other tests
// in the same process raise it too, so a test that checks it must first set it to 0.
int fixtureConstructions = 0;

// Built-in values such as count 7 and flag true differ from the zero default that a read leaves
// behind, so the tests can tell an untouched member from one that was read. Changing a value here
// changes what several tests expect.
struct SFixtureLeaves : SettingBase {
    SFixtureLeaves() { ++fixtureConstructions; }

    SettingBool flag{true};
    SettingInt count{7};
    SettingDouble ratio{0.5};
    SettingString label{"x"};
    SettingEnum<ESplitMode> mode{ESplitMode::kNone};
    SettingArray<double> color{{1.0, 1.0}, {1.0, 1.0}};
    std::optional<SettingDouble> threshold;
    std::optional<SettingInt> preset{SettingInt{3}};
    std::optional<bool> empty_;
};

struct SFixtureGltf : SettingBase {
    SFixtureLeaves gltf;
};
struct SFixtureGlb : SettingBase {
    SFixtureLeaves glb;
};
// The order of the alternatives sets the index the tests compare: 0 for gltf, 1 for glb. Swapping
// them would also change which one wins when both keys are given.
struct SFixtureFormat : SettingChoice<SFixtureGltf, SFixtureGlb> {};

// Here count is declared before format, but format is bound as required, so the two are read in
// the opposite order. The test on the first bad member depends on this.
struct SFixtureEntry : SettingBase {
    SettingInt count{1};
    SFixtureFormat format;
};

// The members _3dEdit and export_ cannot carry their JSON names, since an identifier may not start
// with a digit and export is a keyword. The binding gives the real keys as strings.
struct SFixtureRoot : SettingBase {
    SFixtureLeaves _3dEdit;
    std::optional<SFixtureFormat> modifier;
    SettingArray<SFixtureEntry> export_;
};

// The order of this list fixes each member's position for std::get (flag 0, count 1, ratio 2) and
// the order in which optional keys are read. A new entry also changes the member count of 9 that
// is asserted below.
QVN_RECORD_BINDING(SFixtureLeaves, member("flag", &R::flag),
                   member("count", &R::count, schema("fixture:count").advanced()),
                   member("ratio", &R::ratio, schema().range(0.0, 1.0).defaultsTo("0.5")), member("label", &R::label),
                   member("mode", &R::mode), member("color", &R::color), member("threshold", &R::threshold),
                   member("preset", &R::preset), member("_empty_", &R::empty_));
QVN_RECORD_BINDING(SFixtureGltf, required("gltf", &R::gltf));
QVN_RECORD_BINDING(SFixtureGlb, required("glb", &R::glb));
QVN_RECORD_BINDING(SFixtureEntry, member("count", &R::count), required("format", &R::format));
QVN_RECORD_BINDING(SFixtureRoot, member("3dEdit", &R::_3dEdit), member("modifier", &R::modifier),
                   required("export", &R::export_));

} // namespace qvnx::settings

using namespace qvnx::settings;
using bindingtest::expectConvError;
using bindingtest::kUnable;
using bindingtest::read;
using qvnio::json::ConvErrc;
using qvnio::json::parse;

TEST(BindingRulesTest, DescriptorsDescribeTheRecord)
{
    // The descriptors are constant expressions, so a wrong one stops the build instead of failing
    // at run time.
    static_assert(RecordBinding<SFixtureRoot>::className == "SFixtureRoot");
    static_assert(memberCount<SFixtureLeaves>() == 9);
    static_assert(memberKindOf<SettingEnum<ESplitMode>>() == MemberKind::kLeaf);
    static_assert(memberKindOf<SettingArray<double>>() == MemberKind::kArray);
    static_assert(memberKindOf<SFixtureLeaves>() == MemberKind::kRecord);
    static_assert(memberKindOf<SFixtureFormat>() == MemberKind::kChoice);
    static_assert(memberKindOf<std::optional<SettingDouble>>() == MemberKind::kOptionalLeaf);
    static_assert(memberKindOf<std::optional<SFixtureLeaves>>() == MemberKind::kOptionalRecord);
    static_assert(memberKindOf<std::optional<SFixtureFormat>>() == MemberKind::kOptionalChoice);
    static_assert(memberKindOf<std::optional<bool>>() == MemberKind::kOptionalBool);

    constexpr const auto& count = std::get<1>(RecordBinding<SFixtureLeaves>::members);
    static_assert(count.key == "count" && !count.mandatory);
    static_assert(count.facts.level == SchemaLevel::kAdvanced && count.facts.settingId == "fixture:count");
    constexpr const SchemaFacts& ratio = std::get<2>(RecordBinding<SFixtureLeaves>::members).facts;
    // The binding of ratio names no level, so it falls back to basic, whereas count asks for
    // advanced.
    static_assert(ratio.level == SchemaLevel::kBasic && ratio.minimum == 0.0 && ratio.maximum == 1.0);
    static_assert(ratio.schemaDefault == "0.5" && !ratio.minItems && ratio.items == nullptr);
    constexpr const auto& format = std::get<1>(RecordBinding<SFixtureEntry>::members);
    static_assert(format.mandatory && format.kind == MemberKind::kChoice);
    static_assert(std::get<0>(RecordBinding<SFixtureRoot>::members).key == "3dEdit");
}

TEST(BindingRulesTest, ReadLeavesTakeTheReadState)
{
    // Some values are not of the member's own type: the number 12 becomes the label "12", and the
    // integer -2 becomes the ratio -2.0.
    const SFixtureLeaves leaves = read<SFixtureLeaves>(
        R"({"flag": true, "count": 7, "ratio": -2, "label": 12, "mode": "byOpacity", "color": [1, 2.5]})");
    // A key given its built-in default still ends up read: explicitly set, zero default.
    EXPECT_TRUE(leaves.flag.value);
    EXPECT_FALSE(leaves.flag.defaultValue);
    EXPECT_TRUE(leaves.flag.explicitlySet);
    EXPECT_FALSE(leaves.flag.writeDefault);
    EXPECT_EQ(leaves.count.value, 7);
    EXPECT_EQ(leaves.count.defaultValue, 0);
    EXPECT_TRUE(leaves.count.explicitlySet);
    // A read leaf gets the widest limits of its type.
    EXPECT_EQ(leaves.count.minimum, SettingInt::kMinimum);
    EXPECT_EQ(leaves.count.maximum, SettingInt::kMaximum);
    // The schema range of ratio is 0 to 1, yet -2 comes through unchanged: the range describes the
    // setting and does not limit the reader.
    EXPECT_EQ(leaves.ratio.value, -2.0);
    EXPECT_EQ(leaves.ratio.minimum, SettingDouble::kMinimum);
    EXPECT_EQ(leaves.label.value, "12");
    EXPECT_EQ(leaves.mode.value, ESplitMode::kByOpacity);
    // The built-in default was kNone. Reading replaces the default along with the value, so kAuto
    // stands here.
    EXPECT_EQ(leaves.mode.defaultValue, ESplitMode::kAuto);
    EXPECT_EQ(leaves.color.value, (std::vector<double>{1.0, 2.5}));
    EXPECT_TRUE(leaves.color.defaultValue.empty());
    EXPECT_TRUE(leaves.color.explicitlySet);
    EXPECT_FALSE(leaves.color.writeDefault);
    EXPECT_TRUE(leaves.name.empty());
    // Reading leaves marks those leaves only; the record that holds them stays unmarked.
    EXPECT_FALSE(leaves.explicitlySet);

    // Keys left out keep the built-in defaults; unknown keys are passed over.
    const SFixtureLeaves defaults = read<SFixtureLeaves>(R"({"unknown": [1, {"x": null}], "Flag": 3})");
    EXPECT_EQ(defaults.count.value, 7);
    EXPECT_TRUE(defaults.count.writeDefault);
    EXPECT_FALSE(defaults.count.explicitlySet);
    EXPECT_EQ(defaults.label.value, "x");
    EXPECT_EQ(defaults.color.value, (std::vector<double>{1.0, 1.0}));
    // Keys are compared with case, so "Flag" counts as unknown and flag keeps its built-in true.
    EXPECT_TRUE(defaults.flag.value);
    EXPECT_FALSE(defaults.flag.explicitlySet);
}

TEST(BindingRulesTest, OptionalMembers)
{
    const SFixtureLeaves nulls = read<SFixtureLeaves>(R"({"threshold": null, "preset": null, "_empty_": null})");
    EXPECT_FALSE(nulls.threshold.has_value());
    EXPECT_FALSE(nulls.preset.has_value()); // present after construction, removed by null
    EXPECT_FALSE(nulls.empty_.has_value());

    // Optional members convert as well: the string "12" becomes the integer 12, and the number 1
    // becomes true.
    const SFixtureLeaves values = read<SFixtureLeaves>(R"({"threshold": 0.5, "preset": "12", "_empty_": 1})");
    ASSERT_TRUE(values.threshold.has_value());
    EXPECT_EQ(values.threshold->value, 0.5);
    EXPECT_EQ(values.threshold->defaultValue, 0.0);
    EXPECT_TRUE(values.threshold->explicitlySet);
    ASSERT_TRUE(values.preset.has_value());
    EXPECT_EQ(values.preset->value, 12);
    EXPECT_EQ(values.preset->defaultValue, 0);
    EXPECT_EQ(values.empty_, std::optional<bool>(true));

    // A key left out leaves the optional as construction made it.
    const SFixtureLeaves untouched = read<SFixtureLeaves>("{}");
    EXPECT_FALSE(untouched.threshold.has_value());
    ASSERT_TRUE(untouched.preset.has_value());
    EXPECT_EQ(untouched.preset->value, 3);
    EXPECT_TRUE(untouched.preset->writeDefault);

    // Optional records and choices: null absent, an object present and read.
    const SFixtureRoot root = read<SFixtureRoot>(R"({"export": [], "modifier": {"glb": {}}})");
    ASSERT_TRUE(root.modifier.has_value());
    EXPECT_EQ(root.modifier->index(), 1);
    EXPECT_FALSE(read<SFixtureRoot>(R"({"export": [], "modifier": null})").modifier.has_value());
    // Only null means absent. A string is refused even when it spells the key of an alternative.
    expectConvError([] { read<SFixtureRoot>(R"({"export": [], "modifier": "glb"})"); }, ConvErrc::notVariant,
                    "Cannot convert to std::variant");
}

TEST(BindingRulesTest, RecordRule)
{
    fixtureConstructions = 0;
    const std::string notRoot = "Not a qvnx::settings::SFixtureRoot" + kUnable;
    // None of these texts is an object with the exact key "export": some are not objects, and the
    // others lack the key or spell it "Export". They share one message because the mandatory key
    // is tested before any member is read.
    for (const char* text : {"{}", "{\"3dEdit\": {}}", "null", "5", "[]", "\"export\"", "{\"Export\": []}"})
        expectConvError([&] { read<SFixtureRoot>(text); }, ConvErrc::conversionFailed, notRoot, text);
    // A root contains an SFixtureLeaves, so building even one root would raise the counter.
    EXPECT_EQ(fixtureConstructions, 0) << "a refused record constructs nothing";

    // The test looks for the mandatory key and not at its value: 5 passes here, although reading
    // the same text fails further down because 5 is not a vector.
    EXPECT_TRUE(JsonTraits<SFixtureRoot>::is(parse(R"({"export": 5})")));
    EXPECT_FALSE(JsonTraits<SFixtureRoot>::is(parse("[]")));

    // A record member given {} is rebuilt from its defaults; a number is refused with its name.
    const SFixtureRoot root = read<SFixtureRoot>(R"({"export": [], "3dEdit": {}})");
    EXPECT_EQ(root._3dEdit.count.value, 7);
    EXPECT_TRUE(root.export_.explicitlySet);
    EXPECT_TRUE(root.export_.value.empty());
    expectConvError([] { read<SFixtureRoot>(R"({"export": [], "3dEdit": 1})"); }, ConvErrc::conversionFailed,
                    "Not a qvnx::settings::SFixtureLeaves" + kUnable);

    // Errors deep inside propagate unchanged.
    expectConvError([] { read<SFixtureRoot>(R"({"export": [{}]})"); }, ConvErrc::conversionFailed,
                    "Not a qvnx::settings::SFixtureEntry" + kUnable);
    expectConvError([] { read<SFixtureRoot>(R"({"export": 5})"); }, ConvErrc::notVector, "Cannot convert to vector");
    expectConvError([] { read<SFixtureRoot>(R"({"export": [], "3dEdit": {"mode": "Auto"}})"); },
                    ConvErrc::conversionFailed, "Not a qvnx::settings::ESplitMode" + kUnable);
}

TEST(BindingRulesTest, FirstBadMemberInBindingOrderNamesTheError)
{
    // Declaration order: "flag" before "mode".
    try {
        // Both values are bad, and "mode" stands first in the text. Getting the bool error shows
        // that the binding order decides, not the order of keys in the JSON.
        read<SFixtureLeaves>(R"({"mode": "x", "flag": 1.0})");
        ADD_FAILURE() << "no error";
    } catch (const std::domain_error& error) {
        EXPECT_STREQ(error.what(), "Not a bool");
    }
    // Mandatory keys come first: "format" (declared last) is read before "count".
    expectConvError([] { read<SFixtureEntry>(R"({"count": null, "format": {}})"); }, ConvErrc::notVariant,
                    "Cannot convert to std::variant");
    try {
        // With a valid format, reading gets as far as count, and its null is now the error that
        // comes out.
        read<SFixtureEntry>(R"({"count": null, "format": {"gltf": {}}})");
        ADD_FAILURE() << "no error";
    } catch (const std::domain_error& error) {
        EXPECT_STREQ(error.what(), "Not an integer");
    }
}

TEST(BindingRulesTest, ChoiceRule)
{
    // The key must match exactly and sit directly in an object, so "GLB" and a "gltf" inside an
    // array select nothing.
    for (const char* text : {"{}", "null", "\"5\"", "5", "[{\"gltf\": {}}]", R"({"GLB": {}})", R"({"other": 1})"})
        expectConvError([&] { read<SFixtureFormat>(text); }, ConvErrc::notVariant, "Cannot convert to std::variant",
                        text);

    // The lower index wins when several alternative keys are present.
    const SFixtureFormat both = read<SFixtureFormat>(R"({"glb": {"count": 2}, "gltf": {"count": 1}})");
    ASSERT_EQ(both.index(), 0);
    EXPECT_EQ(both.get<0>().gltf.count.value, 1);

    const SFixtureFormat glb = read<SFixtureFormat>(R"({"glb": {"count": 2}, "extra": 0})");
    ASSERT_EQ(glb.index(), 1);
    EXPECT_EQ(glb.get<1>().glb.count.value, 2);
    // The key "ratio" is absent inside "glb", so the built-in 0.5 survives next to the count that
    // was read.
    EXPECT_EQ(glb.get<1>().glb.ratio.value, 0.5);
    // The choice itself stays unmarked, although a leaf inside it was read.
    EXPECT_FALSE(glb.explicitlySet);
    EXPECT_FALSE(glb.writeDefault);

    // The alternative's value is read by the wrapper's member rule.
    expectConvError([] { read<SFixtureFormat>(R"({"glb": 3})"); }, ConvErrc::conversionFailed,
                    "Not a qvnx::settings::SFixtureLeaves" + kUnable);

    // Wrapper tests look at the key only.
    EXPECT_TRUE(JsonTraits<SFixtureGlb>::is(parse(R"({"glb": null})")));
    EXPECT_FALSE(JsonTraits<SFixtureGlb>::is(parse("{}")));
    EXPECT_FALSE(JsonTraits<SFixtureGlb>::is(parse("\"glb\"")));
    expectConvError([] { read<SFixtureGlb>(R"({"gltf": {}})"); }, ConvErrc::conversionFailed,
                    "Not a qvnx::settings::SFixtureGlb" + kUnable);
}

TEST(BindingRulesTest, MemberReaders)
{
    const auto object = parse(R"({"threshold": "0.25", "format": {"glb": {}}, "ratio": 1})");

    SFixtureLeaves leaves;
    // The string "0.25" is accepted as a number, and the optional, empty until now, is filled.
    readOptionalDoubleMember(object, "threshold", leaves.threshold);
    ASSERT_TRUE(leaves.threshold.has_value());
    EXPECT_EQ(leaves.threshold->value, 0.25);

    // A key the object does not hold leaves the member alone.
    readMember(object, "missing", leaves.count);
    EXPECT_EQ(leaves.count.value, 7);
    EXPECT_TRUE(leaves.count.writeDefault);

    readMember(object, "ratio", leaves.ratio);
    EXPECT_EQ(leaves.ratio.value, 1.0);
    EXPECT_TRUE(leaves.ratio.explicitlySet);

    SFixtureEntry entry;
    // The name is set beforehand to show that reading replaces the whole choice, name included,
    // and not just its active alternative.
    entry.format.name = "scratch";
    readChoiceMember(object, "format", entry.format);
    EXPECT_EQ(entry.format.index(), 1);
    EXPECT_TRUE(entry.format.name.empty()) << "the member takes the read choice's own name";
}
