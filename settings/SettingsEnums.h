/*
 * Ties numeric enums to their spellings at compile time, through one EnumTraits specialization per
 * enum. The lookups share a path: enumNames turns the trait's array into a span, then findEnumName
 * or findEnumValue scans it and answers with an empty optional when no row matches.
 * SettingsEnumTypes is a separate, hand-kept list; forEachSettingsEnum walks it, and
 * SettingsEnums.cpp uses that walk to check each listed table while compiling. A new enum
 * therefore needs its declaration, a specialization, an entry in the tuple and a higher count in
 * the static_assert there.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

// The settings enums. In memory a value is a number, in every configuration document it is a
// name; each enum's values are the positions of its names, and `enumNames<E>` gives the pairs.
// Enumerators are "k" followed by the name with its first letter upper-cased and each '-' or
// '+' dropped with the next letter upper-cased ("ktx-basis-etc1s" is kKtxBasisEtc1s).

namespace qvnx::settings {

// The enumerators carry no explicit numbers, so their order here fixes the values: kConservative
// is 0, kExtreme is 2. Inserting one in the middle renumbers those behind it, and the row in the
// table has to go to the same position.
enum class EAnimationSimplificationMode : std::int32_t { kConservative, kAggressive, kExtreme };
enum class EAtlasingMode : std::int32_t {
    kSingle,
    kSeparateAlpha,
    kSeparateNormals,
    kSeparateAlphaNormals,
    kSeparateMaterials
};
enum class ECadTessellationResolution : std::int32_t { kCoarse, kMedium, kFine };
enum class EDecimationMethod : std::int32_t { kQuadric, kEdgeLength };
enum class EFbxAxisSystem : std::int32_t {
    kOriginal,
    kMayaZUp,
    kMayaYUp,
    kMax,
    kMotionbuilder,
    kOpengl,
    kDirectx,
    kLightwave
};
// The order does not follow size: kDm is 1 and stands before kCm, which is 2. Sorting the list
// would change the numbers.
enum class EFbxExportUnits : std::int32_t { kMm, kDm, kCm, kM, kKm, kInch, kFoot, kMile, kYard };
// Shares four names with ESplitMode but not all their numbers: kNone is 0 here and 1 there, kAuto
// is 4 here and 0 there, while kByOpacity and kByMaterial are 2 and 3 in both. Convert between the
// two by name, not by cast.
enum class EFlatteningMode : std::int32_t { kNone, kFull, kByOpacity, kByMaterial, kAuto };
enum class EGeometryCompression : std::int32_t { kNone, kDraco, kDracoLossy };
enum class EKtxUastcQuality : std::int32_t { kDefault, kHigh, kBalanced, kCompressed, kHighCompressed };
// One value is the least an enum here can have, since isPositional rejects an empty table.
enum class EMaterialMergingMethod : std::int32_t { kAuto };
enum class ENormalComputationMethod : std::int32_t { kAngle, kArea };
enum class ENormalMapBakingMode : std::int32_t { kAlways, kIfInInput, kNever };
enum class EPowerOfTwoResolution : std::int32_t { kNone, kCeil, kFloor, kRound };
enum class ERemeshingMethod : std::int32_t { kVoxelization, kShrinkwrap };
enum class ERenderBackground : std::int32_t { kTransparent, kWhite, kBlack, kGradientGray, kVignette, kIbl };
enum class EShadingMode : std::int32_t {
    kPbr,
    kWireframe,
    kFlat,
    kDiffuse,
    kNormals,
    kEmissive,
    kOpacity,
    kMetallic,
    kRoughness,
    kClearcoat,
    kClearcoatRoughness,
    kSpecular,
    kSpecularColor,
    kSheenColor,
    kSheenRoughness,
    kOcclusion,
    kTransmission,
    kThickness
};
enum class ESplitMode : std::int32_t { kAuto, kNone, kByOpacity, kByMaterial };
enum class ETextureFormat : std::int32_t { kAuto, kJpg, kPng, kPng8, kWebp, kKtxBasisEtc1s, kKtxBasisUastc };
// A subset of ETextureFormat with its own numbering: without kPng8 in between, kWebp is 3 here and
// 4 there. A cast from one to the other would turn kWebp of this enum into kPng8.
enum class ETextureFormatBasic : std::int32_t { kAuto, kJpg, kPng, kWebp };
enum class ETextureReencodeMode : std::int32_t { kAuto, kNever, kCopyLossy, kAlways };
enum class ETonemapper : std::int32_t { kNone, kPbrNeutral };
enum class EUnwrappingMethod : std::int32_t {
    kIsometric,
    kForwardBijective,
    kFixedBoundary,
    kFastConformal,
    kConformal
};
// Numbered the other way round from EUsdProfile: kGeneric is 0 and kArkit 1 here, kArkit 0 and
// kGeneric 1 there. A cast between the two would swap the profiles.
enum class EUsdImportProfile : std::int32_t { kGeneric, kArkit };
enum class EUsdProfile : std::int32_t { kArkit, kGeneric, kOmniverse };
// kCm and kM are 0 and 1 here but 2 and 3 in EFbxExportUnits, so a unit has to cross between the
// two enums by its name.
enum class EUsdUnits : std::int32_t { kCm, kM, kOriginal };
enum class EVisibilityDiffusion : std::int32_t { kNone, kConservative };
// kExtreme is 3 here and 2 in EAnimationSimplificationMode; equal names do not imply equal numbers
// across enums.
enum class EVisibilityQuality : std::int32_t { kDefault, kFast, kThorough, kExtreme };

// One (value, name) pair of an enum's table.
template <class E>
struct EnumEntry {
    // Has to equal the index of the entry in its table; isPositional compares the two for each
    // enum in SettingsEnumTypes.
    E value;
    // Views a string literal in the tables below, so it stays valid for the whole run and a caller
    // may keep it without copying the characters.
    std::string_view name;
};

// Per enum: its type name (used in reading errors) and its table in value order.
template <class E>
struct EnumTraits;

// The pattern of the specializations below: `using enum` brings the enumerators into the struct's
// scope, so the rows can say kConservative without the enum's name in front. It also keeps equal
// enumerator names of different enums apart, because each set is visible in its own struct.
template <>
struct EnumTraits<EAnimationSimplificationMode> {
    using enum EAnimationSimplificationMode;
    // Written out by hand. The compile-time check reads the names table and not this string, so
    // renaming the enum means changing it here too.
    static constexpr std::string_view typeName = "EAnimationSimplificationMode";
    // The array takes its length from its rows. Swapping the last two rows would put value 2 at
    // index 1 and stop the build. The check walks the rows, not the enumerators, so an enumerator
    // added at the end without a row still compiles, and findEnumName then returns nothing for it.
    static constexpr EnumEntry<EAnimationSimplificationMode> names[] = {
        {kConservative, "conservative"},
        {kAggressive, "aggressive"},
        {kExtreme, "extreme"},
    };
};

template <>
struct EnumTraits<EAtlasingMode> {
    using enum EAtlasingMode;
    static constexpr std::string_view typeName = "EAtlasingMode";
    static constexpr EnumEntry<EAtlasingMode> names[] = {
        {kSingle, "single"},
        {kSeparateAlpha, "separateAlpha"},
        {kSeparateNormals, "separateNormals"},
        {kSeparateAlphaNormals, "separateAlphaNormals"},
        {kSeparateMaterials, "separateMaterials"},
    };
};

template <>
struct EnumTraits<ECadTessellationResolution> {
    using enum ECadTessellationResolution;
    static constexpr std::string_view typeName = "ECadTessellationResolution";
    static constexpr EnumEntry<ECadTessellationResolution> names[] = {
        {kCoarse, "coarse"},
        {kMedium, "medium"},
        {kFine, "fine"},
    };
};

template <>
struct EnumTraits<EDecimationMethod> {
    using enum EDecimationMethod;
    static constexpr std::string_view typeName = "EDecimationMethod";
    static constexpr EnumEntry<EDecimationMethod> names[] = {
        {kQuadric, "quadric"},
        {kEdgeLength, "edgeLength"},
    };
};

template <>
struct EnumTraits<EFbxAxisSystem> {
    using enum EFbxAxisSystem;
    static constexpr std::string_view typeName = "EFbxAxisSystem";
    // Read the rows from left to right, then down: kMax closes the first line at index 3 and
    // kMotionbuilder opens the second at index 4.
    static constexpr EnumEntry<EFbxAxisSystem> names[] = {
        {kOriginal, "original"},           {kMayaZUp, "mayaZUp"}, {kMayaYUp, "mayaYUp"}, {kMax, "max"},
        {kMotionbuilder, "motionbuilder"}, {kOpengl, "opengl"},   {kDirectx, "directx"}, {kLightwave, "lightwave"},
    };
};

template <>
struct EnumTraits<EFbxExportUnits> {
    using enum EFbxExportUnits;
    static constexpr std::string_view typeName = "EFbxExportUnits";
    // The first line holds values 0 to 4, the second 5 to 8. The name "m" is a whole entry and is
    // not confused with "mm" or "mile", because findEnumValue compares complete names.
    static constexpr EnumEntry<EFbxExportUnits> names[] = {
        {kMm, "mm"},     {kDm, "dm"},     {kCm, "cm"},     {kM, "m"},       {kKm, "km"},
        {kInch, "inch"}, {kFoot, "foot"}, {kMile, "mile"}, {kYard, "yard"},
    };
};

template <>
struct EnumTraits<EFlatteningMode> {
    using enum EFlatteningMode;
    static constexpr std::string_view typeName = "EFlatteningMode";
    static constexpr EnumEntry<EFlatteningMode> names[] = {
        {kNone, "none"}, {kFull, "full"}, {kByOpacity, "byOpacity"}, {kByMaterial, "byMaterial"}, {kAuto, "auto"},
    };
};

template <>
struct EnumTraits<EGeometryCompression> {
    using enum EGeometryCompression;
    static constexpr std::string_view typeName = "EGeometryCompression";
    static constexpr EnumEntry<EGeometryCompression> names[] = {
        {kNone, "none"},
        {kDraco, "draco"},
        {kDracoLossy, "dracoLossy"},
    };
};

template <>
struct EnumTraits<EKtxUastcQuality> {
    using enum EKtxUastcQuality;
    static constexpr std::string_view typeName = "EKtxUastcQuality";
    // The last name holds a '+', which an identifier can't: the sign is dropped and the next
    // letter raised, giving kHighCompressed. Documents have to use "high+compressed";
    // "highCompressed" matches no row.
    static constexpr EnumEntry<EKtxUastcQuality> names[] = {
        {kDefault, "default"},
        {kHigh, "high"},
        {kBalanced, "balanced"},
        {kCompressed, "compressed"},
        {kHighCompressed, "high+compressed"},
    };
};

template <>
struct EnumTraits<EMaterialMergingMethod> {
    using enum EMaterialMergingMethod;
    static constexpr std::string_view typeName = "EMaterialMergingMethod";
    static constexpr EnumEntry<EMaterialMergingMethod> names[] = {
        {kAuto, "auto"},
    };
};

template <>
struct EnumTraits<ENormalComputationMethod> {
    using enum ENormalComputationMethod;
    static constexpr std::string_view typeName = "ENormalComputationMethod";
    static constexpr EnumEntry<ENormalComputationMethod> names[] = {
        {kAngle, "angle"},
        {kArea, "area"},
    };
};

template <>
struct EnumTraits<ENormalMapBakingMode> {
    using enum ENormalMapBakingMode;
    static constexpr std::string_view typeName = "ENormalMapBakingMode";
    static constexpr EnumEntry<ENormalMapBakingMode> names[] = {
        {kAlways, "always"},
        {kIfInInput, "ifInInput"},
        {kNever, "never"},
    };
};

template <>
struct EnumTraits<EPowerOfTwoResolution> {
    using enum EPowerOfTwoResolution;
    static constexpr std::string_view typeName = "EPowerOfTwoResolution";
    static constexpr EnumEntry<EPowerOfTwoResolution> names[] = {
        {kNone, "none"},
        {kCeil, "ceil"},
        {kFloor, "floor"},
        {kRound, "round"},
    };
};

template <>
struct EnumTraits<ERemeshingMethod> {
    using enum ERemeshingMethod;
    static constexpr std::string_view typeName = "ERemeshingMethod";
    static constexpr EnumEntry<ERemeshingMethod> names[] = {
        {kVoxelization, "voxelization"},
        {kShrinkwrap, "shrinkwrap"},
    };
};

template <>
struct EnumTraits<ERenderBackground> {
    using enum ERenderBackground;
    static constexpr std::string_view typeName = "ERenderBackground";
    // Three entries to a line, so kGradientGray at the start of the second line is index 3 and
    // kIbl is 5.
    static constexpr EnumEntry<ERenderBackground> names[] = {
        {kTransparent, "transparent"},   {kWhite, "white"},       {kBlack, "black"},
        {kGradientGray, "gradientGray"}, {kVignette, "vignette"}, {kIbl, "ibl"},
    };
};

template <>
struct EnumTraits<EShadingMode> {
    using enum EShadingMode;
    static constexpr std::string_view typeName = "EShadingMode";
    // Several names begin with another one, such as "clearcoat" at 9 and "clearcoatRoughness" at
    // 10. Their order does not affect the lookup, since a prefix is not a match.
    static constexpr EnumEntry<EShadingMode> names[] = {
        {kPbr, "pbr"},
        {kWireframe, "wireframe"},
        {kFlat, "flat"},
        {kDiffuse, "diffuse"},
        {kNormals, "normals"},
        {kEmissive, "emissive"},
        {kOpacity, "opacity"},
        {kMetallic, "metallic"},
        {kRoughness, "roughness"},
        {kClearcoat, "clearcoat"},
        {kClearcoatRoughness, "clearcoatRoughness"},
        {kSpecular, "specular"},
        {kSpecularColor, "specularColor"},
        {kSheenColor, "sheenColor"},
        {kSheenRoughness, "sheenRoughness"},
        {kOcclusion, "occlusion"},
        {kTransmission, "transmission"},
        {kThickness, "thickness"},
    };
};

template <>
struct EnumTraits<ESplitMode> {
    using enum ESplitMode;
    static constexpr std::string_view typeName = "ESplitMode";
    static constexpr EnumEntry<ESplitMode> names[] = {
        {kAuto, "auto"},
        {kNone, "none"},
        {kByOpacity, "byOpacity"},
        {kByMaterial, "byMaterial"},
    };
};

template <>
struct EnumTraits<ETextureFormat> {
    using enum ETextureFormat;
    static constexpr std::string_view typeName = "ETextureFormat";
    // For "ktx-basis-uastc" the scan passes six rows and returns the seventh, value 6. The hyphens
    // belong to the name, so "ktxBasisUastc" finds nothing.
    static constexpr EnumEntry<ETextureFormat> names[] = {
        {kAuto, "auto"},
        {kJpg, "jpg"},
        {kPng, "png"},
        {kPng8, "png8"},
        {kWebp, "webp"},
        {kKtxBasisEtc1s, "ktx-basis-etc1s"},
        {kKtxBasisUastc, "ktx-basis-uastc"},
    };
};

template <>
struct EnumTraits<ETextureFormatBasic> {
    using enum ETextureFormatBasic;
    static constexpr std::string_view typeName = "ETextureFormatBasic";
    static constexpr EnumEntry<ETextureFormatBasic> names[] = {
        {kAuto, "auto"},
        {kJpg, "jpg"},
        {kPng, "png"},
        {kWebp, "webp"},
    };
};

template <>
struct EnumTraits<ETextureReencodeMode> {
    using enum ETextureReencodeMode;
    static constexpr std::string_view typeName = "ETextureReencodeMode";
    static constexpr EnumEntry<ETextureReencodeMode> names[] = {
        {kAuto, "auto"},
        {kNever, "never"},
        {kCopyLossy, "copyLossy"},
        {kAlways, "always"},
    };
};

template <>
struct EnumTraits<ETonemapper> {
    using enum ETonemapper;
    static constexpr std::string_view typeName = "ETonemapper";
    static constexpr EnumEntry<ETonemapper> names[] = {
        {kNone, "none"},
        {kPbrNeutral, "pbrNeutral"},
    };
};

template <>
struct EnumTraits<EUnwrappingMethod> {
    using enum EUnwrappingMethod;
    static constexpr std::string_view typeName = "EUnwrappingMethod";
    static constexpr EnumEntry<EUnwrappingMethod> names[] = {
        {kIsometric, "isometric"},         {kForwardBijective, "forwardBijective"},
        {kFixedBoundary, "fixedBoundary"}, {kFastConformal, "fastConformal"},
        {kConformal, "conformal"},
    };
};

template <>
struct EnumTraits<EUsdImportProfile> {
    using enum EUsdImportProfile;
    static constexpr std::string_view typeName = "EUsdImportProfile";
    static constexpr EnumEntry<EUsdImportProfile> names[] = {
        {kGeneric, "generic"},
        {kArkit, "arkit"},
    };
};

template <>
struct EnumTraits<EUsdProfile> {
    using enum EUsdProfile;
    static constexpr std::string_view typeName = "EUsdProfile";
    static constexpr EnumEntry<EUsdProfile> names[] = {
        {kArkit, "arkit"},
        {kGeneric, "generic"},
        {kOmniverse, "omniverse"},
    };
};

template <>
struct EnumTraits<EUsdUnits> {
    using enum EUsdUnits;
    static constexpr std::string_view typeName = "EUsdUnits";
    static constexpr EnumEntry<EUsdUnits> names[] = {
        {kCm, "cm"},
        {kM, "m"},
        {kOriginal, "original"},
    };
};

template <>
struct EnumTraits<EVisibilityDiffusion> {
    using enum EVisibilityDiffusion;
    static constexpr std::string_view typeName = "EVisibilityDiffusion";
    static constexpr EnumEntry<EVisibilityDiffusion> names[] = {
        {kNone, "none"},
        {kConservative, "conservative"},
    };
};

template <>
struct EnumTraits<EVisibilityQuality> {
    using enum EVisibilityQuality;
    static constexpr std::string_view typeName = "EVisibilityQuality";
    static constexpr EnumEntry<EVisibilityQuality> names[] = {
        {kDefault, "default"},
        {kFast, "fast"},
        {kThorough, "thorough"},
        {kExtreme, "extreme"},
    };
};

// For an enum without a specialization EnumTraits<E> is an incomplete type, which makes the
// requirement false instead of breaking the build inside it; the functions below then reject the
// enum at the call. The concept does not look at SettingsEnumTypes: an enum with traits that is
// left out of the tuple satisfies it, yet its table is not checked by the static_assert.
template <class E>
concept SettingsEnum = std::is_enum_v<E> && requires
{
    EnumTraits<E>::typeName;
    EnumTraits<E>::names;
};

// Every settings enum, for code that has to visit all of them.
using SettingsEnumTypes =
    std::tuple<EAnimationSimplificationMode, EAtlasingMode, ECadTessellationResolution, EDecimationMethod,
               EFbxAxisSystem, EFbxExportUnits, EFlatteningMode, EGeometryCompression, EKtxUastcQuality,
               EMaterialMergingMethod, ENormalComputationMethod, ENormalMapBakingMode, EPowerOfTwoResolution,
               ERemeshingMethod, ERenderBackground, EShadingMode, ESplitMode, ETextureFormat, ETextureFormatBasic,
               ETextureReencodeMode, ETonemapper, EUnwrappingMethod, EUsdImportProfile, EUsdProfile, EUsdUnits,
               EVisibilityDiffusion, EVisibilityQuality>;

// Calls f.template operator()<E>() for every settings enum E, in the order of SettingsEnumTypes:
//   forEachSettingsEnum([]<class E>() { ... });
template <class F>
constexpr void forEachSettingsEnum(F&& f)
{
    // The null pointer exists to let the lambda deduce the tuple's element types as the pack E; it
    // is never dereferenced and no tuple is built. The fold over the comma operator runs the calls
    // from left to right and drops their results, so a visitor has to report through captured
    // state, as allPositional does with its flag. f is called as an lvalue and not forwarded,
    // because the same object serves each call.
    [&]<class... E>(std::tuple<E...>*) { (f.template operator()<E>(), ...); }(static_cast<SettingsEnumTypes*>(nullptr));
}

// The (value, name) pairs of E in ascending value order. The tables are constants, so they
// exist before first use and may be read from any thread.
template <SettingsEnum E>
constexpr std::span<const EnumEntry<E>> enumNames()
{
    // The array converts to a span of run-time extent, which gives tables of different lengths one
    // return type per enum. The span refers to static storage and does not dangle.
    return EnumTraits<E>::names;
}

// "EFlatteningMode" for EFlatteningMode.
template <SettingsEnum E>
constexpr std::string_view enumTypeName()
{
    return EnumTraits<E>::typeName;
}

// The name of the first pair whose value is `value`; none for a value outside the table.
template <SettingsEnum E>
constexpr std::optional<std::string_view> findEnumName(E value)
{
    // Compares values instead of using `value` as an index. An enum with a fixed underlying type
    // can hold any 32-bit number, so a cast such as static_cast<ETonemapper>(5) is possible; the
    // scan runs past both rows and ends with no match, where an index would read outside the
    // array.
    for (const EnumEntry<E>& entry : enumNames<E>())
        if (entry.value == value)
            return entry.name;
    // No substitute name is chosen here; the caller has to test the optional before using it.
    return std::nullopt;
}

// The value whose name equals `name` byte for byte (case matters, nothing is trimmed).
template <SettingsEnum E>
constexpr std::optional<E> findEnumValue(std::string_view name)
{
    // At most one row can match, because isPositional refuses a name that appears twice. For
    // EShadingMode "flat" returns kFlat, while "Flat" and "flat " reach the end of the loop.
    for (const EnumEntry<E>& entry : enumNames<E>())
        if (entry.name == name)
            return entry.value;
    // Also the result for an empty name, as no checked table contains one.
    return std::nullopt;
}

} // namespace qvnx::settings
