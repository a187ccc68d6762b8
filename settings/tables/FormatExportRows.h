/*
 * Builds the rows of five export formats largely from shared row macros, so one edit can reach
 * several formats. The tangent row comes from GltfExportRows.h, and the texture rows come from
 * lists that are handed a row maker together with X. In the table, SDefaultMaterial_2 and its
 * schema node stand before the PLY and CTM records, whose rows name both.
 */
#pragma once

#include "settings/tables/GltfExportRows.h"
#include "settings/tables/RowFormat.h"
#include "settings/tables/TextureExportRows.h"

// FBX, OBJ, PLY, CTM and STL export settings. Row format: RowFormat.h.

#define QVN_TABLE_FORMAT_EXPORT(RECORD, CHOICE, FACTS)                                        \
    RECORD(S3dsMaxPhysicalMaterial)                                                           \
    RECORD(SFbxExport)                                                                        \
    RECORD(SMtl)                                                                              \
    RECORD(SObjExport)                                                                        \
    RECORD(SDefaultMaterial_2)                                                                \
    FACTS(exportDefaultMaterialNode, schema("exportDefaultMaterial").inDefs("__ref_210__"))   \
    RECORD(SPlyExport)                                                                        \
    RECORD(SCtmExport)                                                                        \
    RECORD(SStlExport)

// Used by the FBX and the PLY record; a change of the default or the settingid here changes both
// formats.
#define QVN_PREFER_BINARY_FORMAT_ROW(X)                                                       \
    X(PLAIN, preferBinaryFormat, "preferBinaryFormat", SettingBool, (true),                   \
      schema("export:preferBinaryFormat").expert())

// The texture list is walked twice, once with the format maker and once with the resolution maker,
// so a texture added to the list gets both members. The resulting order is compression, formats,
// resolutions, which differs from SMtl and SPbrMaterial, where resolutions come first and
// compression last.
#define QVN_ROWS_S3dsMaxPhysicalMaterial(X)                                                   \
    QVN_TEXTURE_COMPRESSION_ROW(X)                                                            \
    QVN_FBX_PHY_MAT_TEXTURES(QVN_TEXTURE_FORMAT_MEMBER_ROW, X)                                \
    QVN_FBX_PHY_MAT_TEXTURES(QVN_TEXTURE_RESOLUTION_MEMBER_ROW, X)

// The first member has a leading underscore because a C++ identifier cannot start with a digit;
// the key in the configuration stays "3dsMaxPhysicalMaterial", so the two spellings must not be
// unified. Tangents are excluded unless the shared row is set to false, and unitConversion is on
// by default, so setting only "units" leaves the conversion enabled.
#define QVN_ROWS_SFbxExport(X)                                                                \
    X(PLAIN, _3dsMaxPhysicalMaterial, "3dsMaxPhysicalMaterial", S3dsMaxPhysicalMaterial, (),  \
      schema("fbxPhysicalMaterial"))                                                          \
    X(PLAIN, units, "units", SettingEnum<EFbxExportUnits>, (EFbxExportUnits::kM), schema("export:fbxUnits")) \
    X(PLAIN, unitConversion, "unitConversion", SettingBool, (true),                           \
      schema("export:fbxUnitsConversion").advanced())                                         \
    X(PLAIN, axisSystem, "axisSystem", SettingEnum<EFbxAxisSystem>, (EFbxAxisSystem::kOriginal), \
      schema("export:fbxAxisSystem").advanced())                                              \
    QVN_EXCLUDE_TANGENTS_ROW(X)                                                               \
    X(PLAIN, flipNormalmapY, "flipNormalmapY", SettingBool, (false),                          \
      schema("fbxExportFlipNormalY").expert())                                                \
    QVN_PREFER_BINARY_FORMAT_ROW(X)

// The material library writer applies a maximum resolution only when it is greater than 0.
#define QVN_ROWS_SMtl(X)                                                                      \
    QVN_OBJ_MTL_TEXTURES(QVN_TEXTURE_RESOLUTION_MEMBER_ROW, X)                                \
    QVN_OBJ_MTL_TEXTURES(QVN_TEXTURE_FORMAT_MEMBER_ROW, X)                                    \
    QVN_TEXTURE_COMPRESSION_ROW(X)                                                            \
    X(PLAIN, displacementToNormalMapAlpha, "displacementToNormalMapAlpha", SettingBool, (false), \
      schema("export:displacementToNormalMapAlpha").advanced())

// OBJ holds one UV set per vertex: the index of the set to export.
#define QVN_ROWS_SObjExport(X)                                                                \
    X(PLAIN, mtl, "mtl", SMtl, (), schema("objExportMtl"))                                    \
    X(PLAIN, preferredUVChannel, "preferredUVChannel", SettingInt, (0),                       \
      schema("objExportPreferredUVChannel").min(0))

// The key is "maxTexResolution" here, not "maxTextureResolution".
#define QVN_ROWS_SDefaultMaterial_2(X)                                                        \
    X(PLAIN, textureFormat, "textureFormat", STextureFormat, (), schema("defaultMatTextureFormat")) \
    X(PLAIN, maxTexResolution, "maxTexResolution", SMaxTexResolution, (),                     \
      schema("defaultMatMaxTextureResolution"))                                               \
    X(PLAIN, textureCompression, "textureCompression", STextureCompression_1, (),             \
      schema("defaultMatTexCompression"))

// Shared by PLY and CTM. The facts are the node exportDefaultMaterialNode, which the table files
// under "__ref_210__", so both formats use one schema definition and an edit to it shows in both.
#define QVN_DEFAULT_MATERIAL_2_ROW(X)                                                         \
    X(PLAIN, defaultMaterial, "defaultMaterial", SDefaultMaterial_2, (),                      \
      nodes::exportDefaultMaterialNode)

// Made of shared rows only. {"ply": {}} therefore prefers the binary form, and {"ply":
// {"preferBinaryFormat": false}} turns that preference off.
#define QVN_ROWS_SPlyExport(X) QVN_DEFAULT_MATERIAL_2_ROW(X) QVN_PREFER_BINARY_FORMAT_ROW(X)
// Has the same default material as PLY but no preferBinaryFormat row, so that key is not part of
// the CTM settings.
#define QVN_ROWS_SCtmExport(X) QVN_DEFAULT_MATERIAL_2_ROW(X)

// The schema allows no key under "stl".
#define QVN_ROWS_SStlExport(X) QVN_EMPTY_PLACEHOLDER_ROW(X)
