/*
 * Checks the conversion between settings enums and their JSON names in both directions. The
 * helpers take the enum as a template argument and use plain integers for its values, which pins
 * the numbers as well as the names. Hand-picked cases cover single values and refusals, and a last
 * test walks the name table of each enum that forEachSettingsEnum() visits.
 */
#include "BindingTestSupport.h"

#include "config/EnumWriter.h"
#include "config/JsonTraits.h"
#include "config/json/Json.h"
#include "config/json/Writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace qvnx::settings;
using bindingtest::expectConvError;
using bindingtest::kUnable;
using qvnio::json::ConvErrc;
using qvnio::json::parse;
using qvnio::json::Value;

namespace {

template <WritableEnum E>
std::string written(std::int32_t value)
{
    // The cast also lets through integers that no enumerator has, which is how the refusal of bad
    // values is tested.
    return qvnio::json::toCompactString(enumToJson(SettingEnum<E>(static_cast<E>(value))));
}

template <SettingsEnum E>
std::int32_t readValue(const char* json)
{
    return static_cast<std::int32_t>(JsonTraits<E>::as(parse(json)));
}

template <SettingsEnum E>
void expectRefused(const char* json)
{
    // Reading errors name the enum type, unlike writing errors, which say "Not an enum" for
    // whichever type it is.
    const std::string what = "Not a qvnx::settings::" + std::string(enumTypeName<E>()) + kUnable;
    expectConvError([&] { JsonTraits<E>::as(parse(json)); }, ConvErrc::conversionFailed, what, json);
    // The leaf reader refuses the same way.
    expectConvError([&] { JsonTraits<SettingEnum<E>>::as(parse(json)); }, ConvErrc::conversionFailed, what, json);
}

// Every pair goes out through the writer (where the enum has one) and back through the reader.
template <SettingsEnum E>
void expectPairsRoundTrip()
{
    for (const EnumEntry<E>& entry : enumNames<E>()) {
        const Value name(std::string(entry.name));
        EXPECT_EQ(JsonTraits<E>::as(name), entry.value) << entry.name;
        // enumToJson() is used just for enums that meet WritableEnum; the others are checked in
        // the reading direction alone.
        if constexpr (WritableEnum<E>) {
            EXPECT_EQ(enumToJson(SettingEnum<E>(entry.value)), name) << entry.name;
        }
    }
}

} // namespace

TEST(EnumJsonTest, Writing)
{
    EXPECT_EQ(written<EFlatteningMode>(4), "\"auto\"");
    EXPECT_EQ(written<ESplitMode>(0), "\"auto\"");
    EXPECT_EQ(written<EUsdImportProfile>(1), "\"arkit\"");
    EXPECT_EQ(written<EUsdProfile>(0), "\"arkit\"");
    EXPECT_EQ(written<EFbxExportUnits>(8), "\"yard\"");
    EXPECT_EQ(written<EAtlasingMode>(0), "\"single\"");
    // The values lie on both sides of the valid range: 8 is still "yard", 9 is refused.
    for (std::int32_t bad : {9, -1, 1000})
        expectConvError([&] { written<EFbxExportUnits>(bad); }, ConvErrc::conversionFailed, "Not an enum" + kUnable,
                        std::to_string(bad));

    Value object = Value::object();
    writeEnum(object, "mode", SettingEnum<ESplitMode>(ESplitMode::kByMaterial));
    EXPECT_EQ(qvnio::json::toCompactString(object), R"({"mode":"byMaterial"})");

    // Checked at compile time: giving one of these three enums a writer stops the build here.
    static_assert(!WritableEnum<ERenderBackground> && !WritableEnum<EShadingMode> && !WritableEnum<ETonemapper>);
    static_assert(WritableEnum<ETextureFormat>);
}

TEST(EnumJsonTest, Reading)
{
    EXPECT_EQ(readValue<EKtxUastcQuality>("\"high+compressed\""), 4);
    EXPECT_EQ(readValue<ETextureFormat>("\"ktx-basis-uastc\""), 6);
    // The same name can have different numbers in different enums: "webp" is 4 here and 3 in the
    // basic format enum, so values must not be carried from one to the other by number.
    EXPECT_EQ(readValue<ETextureFormat>("\"webp\""), 4);
    EXPECT_EQ(readValue<ETextureFormatBasic>("\"webp\""), 3);
    EXPECT_EQ(readValue<EUsdImportProfile>("\"generic\""), 0);
    EXPECT_EQ(readValue<EUsdProfile>("\"generic\""), 1);
    EXPECT_EQ(readValue<EFbxExportUnits>("\"m\""), 3);

    // A name known to ETextureFormat is still refused by the basic enum. Further down, " m" shows
    // that blanks are not trimmed, and a number, null and an array that they are not taken for
    // names.
    expectRefused<ETextureFormatBasic>("\"ktx-basis-uastc\"");
    expectRefused<EDecimationMethod>("\"Quadric\"");
    expectRefused<EFbxExportUnits>("\" m\"");
    expectRefused<EMaterialMergingMethod>("\"\"");
    expectRefused<EVisibilityQuality>("1");
    expectRefused<ESplitMode>("null");
    expectRefused<EFlatteningMode>("[\"auto\"]");

    const SettingEnum<EKtxUastcQuality> leaf = JsonTraits<SettingEnum<EKtxUastcQuality>>::as(parse("\"balanced\""));
    EXPECT_EQ(leaf.value, EKtxUastcQuality::kBalanced);
    // Reading sets the value and marks it as explicitly set, but leaves the default untouched.
    EXPECT_EQ(leaf.defaultValue, EKtxUastcQuality::kDefault);
    EXPECT_TRUE(leaf.explicitlySet);
    EXPECT_FALSE(leaf.writeDefault);
}

TEST(EnumJsonTest, EveryPairRoundTrips)
{
    forEachSettingsEnum([]<class E>() { expectPairsRoundTrip<E>(); });
}
