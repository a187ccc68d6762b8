/*
 * Holds preprocessor lists only: nothing is declared until QVN_TABLE_EDIT is expanded with RECORD,
 * CHOICE and FACTS macros and a row or alternative list with an X or ALT macro. The table names
 * inner types and shared nodes ahead of the types whose rows refer to them, from
 * checkerTextureNode up to S3dEdit, so an expansion that declares one type per entry depends on
 * that order. In this table a record ending in _1 wraps one required key, and a choice picks one
 * such wrapper. A renamed type must change in the table, in its list's macro name and in the rows
 * that use it.
 */
#pragma once

#include "settings/tables/BakingRows.h"
#include "settings/tables/RowFormat.h"

// 3D edit settings ("3dEdit"): vertex normals, scaling and centring, and the material edit
// with its replacer (a default material or the same materials with textures dropped). Row
// format: RowFormat.h.

#define QVN_TABLE_EDIT(RECORD, CHOICE, FACTS)                                                 \
    FACTS(checkerTextureNode, schema("checkerTexture").inDefs("__ref_29__"))                  \
    RECORD(SAddCheckerTexture)                                                                \
    RECORD(SCubeUnwrap)                                                                       \
    RECORD(SUvAtlasGenerator)                                                                 \
    RECORD(SCubeUnwrap_1)                                                                     \
    RECORD(SUvAtlasGenerator_1)                                                               \
    CHOICE(SGenerateUVs)                                                                      \
    FACTS(baseColorChannelNode, schema("baseColorChannel").range(0, 1).defaultsTo("1"))       \
    RECORD(SDefaultMaterial)                                                                  \
    RECORD(SDefaultMaterial_1)                                                                \
    RECORD(SDropTextures_1)                                                                   \
    CHOICE(SMaterialReplacer)                                                                 \
    RECORD(SMaterialEdit)                                                                     \
    RECORD(SMeshNormals)                                                                      \
    RECORD(SModelEdit)                                                                        \
    RECORD(S3dEdit)

// A marker record: its presence asks for a checker-board texture. The schema allows no key
// in it.
#define QVN_ROWS_SAddCheckerTexture(X) QVN_EMPTY_PLACEHOLDER_ROW(X)

// Shared by both UV generator records, so key, type and schema node cannot drift apart between
// them. The row is OPTIONAL because the record holds no setting: only its presence carries
// information. {"addCheckerTexture": {}} asks for the texture, while leaving the key out does not.
#define QVN_ADD_CHECKER_TEXTURE_ROW(X)                                                        \
    X(OPTIONAL, addCheckerTexture, "addCheckerTexture", SAddCheckerTexture, (),               \
      nodes::checkerTextureNode)

// The scale must be greater than 0, so 0 is out of range; without the key it is 1.0.
#define QVN_ROWS_SCubeUnwrap(X)                                                               \
    QVN_ADD_CHECKER_TEXTURE_ROW(X)                                                            \
    X(PLAIN, scale, "scale", SettingDouble, (1.0), schema("cubeUnwrapScale").positive())

// The default material's generator: the generator leaves without the atlas factor.
#define QVN_ROWS_SUvAtlasGenerator(X)                                                         \
    QVN_ADD_CHECKER_TEXTURE_ROW(X)                                                            \
    QVN_UV_ATLAS_ROWS(X)

// One-key wrapper that makes the generator selectable by name. The key is REQUIRED, since it is
// what tells this alternative from the other one; the record under it may be empty, so
// {"cubeUnwrap": {}} means scale 1.0 and no checker texture.
#define QVN_ROWS_SCubeUnwrap_1(X)                                                             \
    X(REQUIRED, cubeUnwrap, "cubeUnwrap", SCubeUnwrap, (), schema("cubeUnwrap"))
// Counterpart of SCubeUnwrap_1 for the atlas generator. Its settingid is specific to the default
// material, so it stays apart from other uses of the atlas rows.
#define QVN_ROWS_SUvAtlasGenerator_1(X)                                                       \
    X(REQUIRED, uvAtlasGenerator, "uvAtlasGenerator", SUvAtlasGenerator, (),                  \
      schema("uvAtlasGeneratorDefaultMtl"))

// A further generator needs its own one-key wrapper, a RECORD entry ahead of CHOICE(SGenerateUVs)
// in the table, and a line here with an id that no other alternative uses.
#define QVN_ALTERNATIVES_SGenerateUVs(ALT)                                                    \
    ALT(SCubeUnwrap_1, "generateUVsDefaultMtl_cubeUnwrap")                                    \
    ALT(SUvAtlasGenerator_1, "generateUVsDefaultMtl_uvAtlasGenerator")

// The parentheses around the baseColor default are needed: the preprocessor does not treat braces
// as grouping, so the commas of the vector would otherwise split it into extra macro arguments.
// The array takes exactly four numbers, each from 0 to 1: [1, 1, 1] fails on the count and [1, 1,
// 1, 2] on the range. withItems takes the address of baseColorChannelNode, which is why its FACTS
// entry stands before this record in the table.
#define QVN_ROWS_SDefaultMaterial(X)                                                          \
    X(PLAIN, generateUVs, "generateUVs", SGenerateUVs, (), schema("generateUVsDefaultMtl"))   \
    X(PLAIN, baseColor, "baseColor", SettingArray<double>,                                    \
      (std::vector<double>{1.0, 1.0, 1.0, 1.0}),                                              \
      schema("material:defaultBaseColor").withItems(&nodes::baseColorChannelNode).itemCount(4, 4)) \
    X(PLAIN, metallic, "metallic", SettingDouble, (0.0),                                      \
      schema("material:defaultMetallic").range(0, 1))                                         \
    X(PLAIN, roughness, "roughness", SettingDouble, (0.5),                                    \
      schema("material:defaultRoughness").range(0, 1))

// Alternative of SMaterialReplacer. {"defaultMaterial": {}} is complete and gives a base colour of
// four ones, metallic 0 and roughness 0.5.
#define QVN_ROWS_SDefaultMaterial_1(X)                                                        \
    X(REQUIRED, defaultMaterial, "defaultMaterial", SDefaultMaterial, (), schema("defaultMaterial"))
// Written out in place in the schema (not as "$ref"), under its own settingid.
#define QVN_ROWS_SDropTextures_1(X)                                                           \
    X(REQUIRED_OPTIONAL, dropTextures, "dropTextures", SDropTextures, (),                     \
      schema("dropTexturesReplacer"))

// Both places of this choice give its alternatives these ids.
#define QVN_ALTERNATIVES_SMaterialReplacer(ALT)                                               \
    ALT(SDefaultMaterial_1, "materialReplacer_defaultMaterial")                               \
    ALT(SDropTextures_1, "materialReplacer_dropTextures")

// The two thresholds are the only optional leaves of the processing tree; absent, their
// material step does not run (the schema's "default" 1 is not put in their place).
#define QVN_ROWS_SMaterialEdit(X)                                                             \
    X(OPTIONAL, materialReplacer, "materialReplacer", SMaterialReplacer, (),                  \
      schema("materialEdit_materialReplacer"))                                                \
    X(OPTIONAL, alphaBlendToMaskThreshold, "alphaBlendToMaskThreshold", SettingDouble, (),    \
      schema("import:alphaMapBlendToMaskThreshold").advanced().range(0, 1).defaultsTo("1"))   \
    X(OPTIONAL, alphaMapToOpaqueThreshold, "alphaMapToOpaqueThreshold", SettingDouble, (),    \
      schema("import:alphaMapToOpaqueThreshold").advanced().range(0, 1).defaultsTo("1"))

// The angle is in degrees and covers 0 to 180, the full span of an angle between two directions.
// Recomputing is off unless asked for, so changing only the angle or the method does not turn it
// on.
#define QVN_ROWS_SMeshNormals(X)                                                              \
    X(PLAIN, recomputeInputNormals, "recomputeInputNormals", SettingBool, (false),            \
      schema("import:recomputeNormals"))                                                      \
    X(PLAIN, hardAngleThreshold, "hardAngleThreshold", SettingDouble, (60.0),                 \
      schema("general:normalsHardAngleDeg").advanced().range(0, 180))                         \
    X(PLAIN, computationMethod, "computationMethod", SettingEnum<ENormalComputationMethod>,   \
      (ENormalComputationMethod::kArea), schema("normalComputationMethod").expert())

// The defaults are neutral: factor 1.0 and no centring leave the model as it is. The factor must
// be positive, because 0 would collapse the model to a point and a negative one would mirror it.
#define QVN_ROWS_SModelEdit(X)                                                                \
    X(PLAIN, scalingFactor, "scalingFactor", SettingDouble, (1.0),                            \
      schema("modelEdit:scaling").positive())                                                 \
    X(PLAIN, centerModel, "centerModel", SettingBool, (false), schema("modelEdit:center").advanced())

// The first two branches are PLAIN and fall back to their defaults, but materialEdit is OPTIONAL,
// so code reading it must handle its absence. An empty "3dEdit" gives a hard angle of 60, scaling
// 1.0 and no material edit at all.
#define QVN_ROWS_S3dEdit(X)                                                                   \
    X(PLAIN, meshNormals, "meshNormals", SMeshNormals, (), schema("meshNormalSettings"))      \
    X(PLAIN, modelEdit, "modelEdit", SModelEdit, (), schema("modelEdit"))                     \
    X(OPTIONAL, materialEdit, "materialEdit", SMaterialEdit, (), schema("materialEdit"))
