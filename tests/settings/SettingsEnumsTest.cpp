#include "settings/SettingsEnums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using namespace qvnx::settings;

namespace {

// -1 can stand for a miss because the values in each table count up from 0, which the round trip
// checks.
template <SettingsEnum E>
std::int32_t valueOf(std::string_view name)
{
    const std::optional<E> value = findEnumValue<E>(name);
    return value ? static_cast<std::int32_t>(*value) : -1;
}

// The number may lie outside the table on purpose. The cast is still well defined, as an enum with
// a fixed underlying type can hold any value of that type.
template <SettingsEnum E>
std::string nameOf(std::int32_t value)
{
    const std::optional<std::string_view> name = findEnumName(static_cast<E>(value));
    return name ? std::string(*name) : std::string("<none>");
}

template <SettingsEnum E>
void expectRoundTrip()
{
    const auto names = enumNames<E>();
    ASSERT_FALSE(names.empty()) << enumTypeName<E>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The tables must be in value order without gaps: entry 0 has value 0, entry 1 has value
        // 1, and so on.
        EXPECT_EQ(static_cast<std::size_t>(names[i].value), i) << enumTypeName<E>();
        // A text that occurred twice in one table would fail here, since the lookup can return
        // only one of the two values.
        EXPECT_EQ(findEnumValue<E>(names[i].name), names[i].value) << names[i].name;
        EXPECT_EQ(findEnumName(names[i].value), names[i].name) << enumTypeName<E>();
    }
    // The first number after the last entry must have no name; with nine entries, 0 to 8, that is
    // 9.
    EXPECT_EQ(findEnumName(static_cast<E>(names.size())), std::nullopt) << enumTypeName<E>();
    EXPECT_EQ(findEnumValue<E>(""), std::nullopt) << enumTypeName<E>();
}

} // namespace

TEST(SettingsEnumsTest, NamesAndValuesPerEnum)
{
    // Shared names mean different values in different enums.
    EXPECT_EQ(nameOf<EFlatteningMode>(4), "auto");
    EXPECT_EQ(nameOf<ESplitMode>(0), "auto");
    EXPECT_EQ(nameOf<ESplitMode>(1), "none");
    EXPECT_EQ(nameOf<EUsdImportProfile>(1), "arkit");
    EXPECT_EQ(nameOf<EUsdProfile>(0), "arkit");
    EXPECT_EQ(nameOf<EFbxExportUnits>(8), "yard");
    EXPECT_EQ(nameOf<EFbxExportUnits>(9), "<none>");
    EXPECT_EQ(nameOf<EAnimationSimplificationMode>(0), "conservative");

    EXPECT_EQ(valueOf<EKtxUastcQuality>("high+compressed"), 4);
    EXPECT_EQ(valueOf<ETextureFormat>("ktx-basis-uastc"), 6);
    // The basic enum lacks png8 and the ktx formats. png8 has the number 3 in the full enum, so
    // without it webp moves from 4 to 3.
    EXPECT_EQ(valueOf<ETextureFormatBasic>("ktx-basis-uastc"), -1);
    EXPECT_EQ(valueOf<ETextureFormatBasic>("png8"), -1);
    EXPECT_EQ(valueOf<ETextureFormat>("webp"), 4);
    EXPECT_EQ(valueOf<ETextureFormatBasic>("webp"), 3);
    EXPECT_EQ(valueOf<EUsdImportProfile>("generic"), 0);
    EXPECT_EQ(valueOf<EUsdProfile>("generic"), 1);
    EXPECT_EQ(valueOf<EDecimationMethod>("edgeLength"), 1);

    // Names are compared byte for byte: no case folding, no trimming.
    EXPECT_EQ(valueOf<EDecimationMethod>("Quadric"), -1);
    EXPECT_EQ(valueOf<EFbxExportUnits>(" m"), -1);
    EXPECT_EQ(valueOf<EFbxExportUnits>("m"), 3);
    EXPECT_EQ(valueOf<EMaterialMergingMethod>(""), -1);
    EXPECT_EQ(valueOf<ESplitMode>("Auto"), -1);

    EXPECT_EQ(enumTypeName<ETextureFormatBasic>(), "ETextureFormatBasic");
    EXPECT_EQ(enumNames<EShadingMode>().size(), 18u);
    EXPECT_EQ(enumNames<EMaterialMergingMethod>().size(), 1u);
}

TEST(SettingsEnumsTest, EnumeratorsFollowTheNamingRule)
{
    // An enumerator is k plus the text's parts, each with a capital: "ktx-basis-etc1s" becomes
    // kKtxBasisEtc1s and "high+compressed" becomes kHighCompressed. These checks run at compile
    // time.
    static_assert(static_cast<int>(ETextureFormat::kKtxBasisEtc1s) == 5);
    static_assert(static_cast<int>(EKtxUastcQuality::kHighCompressed) == 4);
    static_assert(static_cast<int>(EFbxExportUnits::kM) == 3);
    static_assert(static_cast<int>(ETextureFormat::kPng8) == 3);
    static_assert(static_cast<int>(EFlatteningMode::kAuto) == 4);
    static_assert(std::is_same_v<std::underlying_type_t<EVisibilityQuality>, std::int32_t>);
    EXPECT_EQ(findEnumName(ETextureFormat::kKtxBasisUastc), "ktx-basis-uastc");
}

TEST(SettingsEnumsTest, EveryPairRoundTrips)
{
    // The walk below skips an enum that isn't in the list without any sign, so the count is fixed
    // here and has to be raised with each new enum.
    static_assert(std::tuple_size_v<SettingsEnumTypes> == 27);
    // The lambda takes no argument from which E could be deduced, so forEachSettingsEnum has to
    // name the type when calling it.
    forEachSettingsEnum([]<class E>() { expectRoundTrip<E>(); });
}
