/*
 * Looks up the file format and the maximum resolution for one exported texture type in the USD
 * export settings. Two constant tables, one per material model, link a texture type to the members
 * of the format and resolution records that hold its entries. The getters pass their table and
 * their section's record to shared lookup templates, which return the type's own entry or else the
 * record's default. The resolution of packed metallic-roughness textures in UPSTextureSettings is
 * the exception, as it borrows another type's entry. Nothing is cached, so a getter reads the
 * section as it stands at the call.
 */
#include "formats/usd/UsdMaterialNetworks.h"

#include <optional>

namespace qvnx {

namespace {

using qvnmat::ExportTextureType;
using FormatEntry = std::optional<settings::SettingEnum<settings::ETextureFormat>>;
using ResolutionEntry = std::optional<settings::SettingInt>;

// One export texture type with the members of its format and resolution records; a null
// member means the type takes the record's "default".
template <class Formats, class Resolutions>
struct TextureKeyRow {
    ExportTextureType type;
    // Pointers to members rather than values: the tables stay constant, and the lookups apply them
    // to whichever settings object is passed in.
    FormatEntry Formats::*format;
    ResolutionEntry Resolutions::*resolution;
};

using AsmRow = TextureKeyRow<settings::SUsdAsmTextureFormats, settings::SUsdAsmTextureResolutions>;
using UspRow = TextureKeyRow<settings::SUsdUspTextureFormats, settings::SUsdUspTextureResolutions>;

// The key names the member in both records, so a key that one of them lacks fails to compile.
#define QVN_ASM_ROW(type, key)                                                                                         \
    AsmRow { qvnmat::type, &settings::SUsdAsmTextureFormats::key, &settings::SUsdAsmTextureResolutions::key }

// The Adobe Standard Material section uses one key per type for both records.
constexpr AsmRow kAsmRows[] = {
    QVN_ASM_ROW(ExportBaseColor, baseColor),
    QVN_ASM_ROW(ExportOpacity, opacity),
    QVN_ASM_ROW(ExportMetallic, metallic),
    QVN_ASM_ROW(ExportRoughness, roughness),
    QVN_ASM_ROW(ExportEmissive, emissive),
    QVN_ASM_ROW(ExportNormal, normal),
    QVN_ASM_ROW(ExportOcclusion, ambientOcclusion),
    QVN_ASM_ROW(ExportDisplacement, height),
    QVN_ASM_ROW(ExportClearcoat, coatOpacity),
    QVN_ASM_ROW(ExportClearcoatRoughness, coatRoughness),
    QVN_ASM_ROW(ExportClearcoatNormal, coatNormal),
    QVN_ASM_ROW(ExportTransmission, translucency),
    QVN_ASM_ROW(ExportSheenColor, sheenColor),
    QVN_ASM_ROW(ExportSheenRoughness, sheenRoughness),
    QVN_ASM_ROW(ExportSheenOpacity, sheenOpacity),
    QVN_ASM_ROW(ExportSpecularColor, specularEdgeColor),
    QVN_ASM_ROW(ExportSpecularValue, specularLevel),
    QVN_ASM_ROW(ExportThickness, volumeThickness),
    QVN_ASM_ROW(ExportAttenuationColor, absorptionColor),
    QVN_ASM_ROW(ExportAnisotropy, anisotropyLevel),
    QVN_ASM_ROW(ExportAnisotropyAngle, anisotropyAngle),
    QVN_ASM_ROW(ExportScatteringColor, scatteringColor),
    QVN_ASM_ROW(ExportScatteringDistance, scatteringDistanceScale),
    QVN_ASM_ROW(ExportClearcoatColor, coatColor),
    QVN_ASM_ROW(ExportClearcoatSpecularLevel, coatSpecularLevel),
};

#undef QVN_ASM_ROW

// Same pairing for the other section, whose keys differ: baseColor there is diffuseColor here, and
// height is displacement.
#define QVN_USP_ROW(type, key)                                                                                         \
    UspRow { qvnmat::type, &settings::SUsdUspTextureFormats::key, &settings::SUsdUspTextureResolutions::key }

// The packed types 10 and 11 are not rows: they take the default format and the metallic
// (else roughness) resolution.
constexpr UspRow kUspRows[] = {
    QVN_USP_ROW(ExportBaseColor, diffuseColor), QVN_USP_ROW(ExportOpacity, opacity),
    QVN_USP_ROW(ExportMetallic, metallic),      QVN_USP_ROW(ExportRoughness, roughness),
    QVN_USP_ROW(ExportEmissive, emissiveColor), QVN_USP_ROW(ExportNormal, normal),
    QVN_USP_ROW(ExportOcclusion, occlusion),    QVN_USP_ROW(ExportDisplacement, displacement),
    QVN_USP_ROW(ExportClearcoat, clearcoat),    QVN_USP_ROW(ExportClearcoatRoughness, clearcoatRoughness),
};

#undef QVN_USP_ROW

// Linear search in table order; were a type listed twice, its first row would win.
template <class Row, std::size_t N>
const Row* findRow(const Row (&rows)[N], ExportTextureType type)
{
    for (const Row& row : rows)
        if (row.type == type)
            return &row;
    // A type without a row is a normal case, not an error: both callers answer null with the
    // default.
    return nullptr;
}

// The type's own format entry when its row has one that is configured, else the default.
template <class Row, std::size_t N, class Formats>
settings::ETextureFormat formatOf(const Row (&rows)[N], ExportTextureType type, const Formats& formats)
{
    const Row* row = findRow(rows, type);
    // The row test has to come first, because row is dereferenced to reach the member.
    if (row && formats.*(row->format))
        return (formats.*(row->format))->value;
    return formats.default_.value;
}

// Works as formatOf() does, on the resolution record: with normal set to 1024 and a default of
// 2048, the normal map gets 1024 and a type without an entry gets 2048. The number is passed on as
// configured, with no range check.
template <class Row, std::size_t N, class Resolutions>
int resolutionOf(const Row (&rows)[N], ExportTextureType type, const Resolutions& resolutions)
{
    const Row* row = findRow(rows, type);
    if (row && resolutions.*(row->resolution))
        return (resolutions.*(row->resolution))->value;
    return resolutions.default_.value;
}

bool isPackedMetallicRoughnessType(ExportTextureType type)
{
    return type == qvnmat::ExportMetallicRoughness || type == qvnmat::ExportOcclusionRoughnessMetallic;
}

} // namespace

settings::ETextureFormat ASMTextureSettings::getTextureFormat(ExportTextureType type) const
{
    return formatOf(kAsmRows, type, section_.textureFormat);
}

// The packed types have no row in this table either, but here they simply take the default
// resolution.
int ASMTextureSettings::getMaxTextureResolution(ExportTextureType type) const
{
    return resolutionOf(kAsmRows, type, section_.maxTextureResolution);
}

settings::ETextureFormat UPSTextureSettings::getTextureFormat(ExportTextureType type) const
{
    return formatOf(kUspRows, type, section_.textureFormat);
}

int UPSTextureSettings::getMaxTextureResolution(ExportTextureType type) const
{
    const settings::SUsdUspTextureResolutions& resolutions = section_.maxTextureResolution;
    // Has to precede the table lookup: these types have no row there and would get the default
    // even with metallic or roughness configured.
    if (isPackedMetallicRoughnessType(type)) {
        // Metallic wins whenever it is set, not the larger of the two: metallic 512 with roughness
        // 2048 limits the packed texture to 512.
        if (resolutions.metallic)
            return resolutions.metallic->value;
        if (resolutions.roughness)
            return resolutions.roughness->value;
        return resolutions.default_.value;
    }
    return resolutionOf(kUspRows, type, resolutions);
}

} // namespace qvnx
