/*
 * Describes the baking records as macro lists that produce no code until a user supplies the
 * macros to apply. QVN_TABLE_BAKING gives the order of the records and extra schema nodes;
 * QVN_ROWS_ followed by a record's name gives that record's leaves, each as one call of X with
 * kind, member, key, type, parenthesized default and schema description. Rows that several records
 * share sit in helper macros that take the same X. In the table a nested record comes before the
 * record that holds it, so an expansion that defines types meets the inner one first.
 */
#pragma once

#include "settings/tables/RowFormat.h"

// Texture baking, UV atlas and drop-texture settings: how a new UV atlas is generated and how
// the materials are baked onto it, the reduced variant of both for a second UV set, and the
// per-slot thresholds for dropping textures. Row format: RowFormat.h.

#define QVN_TABLE_BAKING(RECORD, CHOICE, FACTS)                                               \
    RECORD(SNormalMap)                                                                        \
    RECORD(SAoBaker)                                                                          \
    RECORD(SAoBaker2ndUV)                                                                     \
    RECORD(SBakingResolution)                                                                 \
    RECORD(SBakingResolution2ndUV)                                                            \
    RECORD(STextureBaker)                                                                     \
    RECORD(STextureBaker2ndUV)                                                                \
    RECORD(SAtlasGenerator)                                                                   \
    FACTS(atlasGenerator2ndUVNode,                                                            \
          schema("atlasGenerator2ndUV").inDefs("__ref_165__"))                                \
    RECORD(SAtlasGenerator2ndUV)                                                              \
    FACTS(dropTexturesKeepMatNode, schema("dropTexturesKeepMat").inDefs("__ref_162__"))       \
    RECORD(SDropTextures)

// The texture channels that have a baking resolution and a drop threshold, in schema order:
// MAKE(X, key) for each.
#define QVN_BAKED_CHANNELS(MAKE, X)                                                           \
    MAKE(X, baseColor) MAKE(X, opacity) MAKE(X, normal) MAKE(X, metallic)                     \
    MAKE(X, roughness) MAKE(X, emissive) MAKE(X, occlusion) MAKE(X, displacement)             \
    MAKE(X, clearcoat) MAKE(X, clearcoatColor) MAKE(X, clearcoatRoughness)                    \
    MAKE(X, clearcoatSpecularLevel) MAKE(X, clearcoatNormal) MAKE(X, transmission)            \
    MAKE(X, thickness) MAKE(X, attenuationColor) MAKE(X, scatteringColor)                     \
    MAKE(X, scatteringDistanceScale) MAKE(X, sheenColor) MAKE(X, sheenRoughness)              \
    MAKE(X, sheenOpacity) MAKE(X, specularColor) MAKE(X, specularValue) MAKE(X, anisotropy)   \
    MAKE(X, anisotropyAngle) MAKE(X, iridescence) MAKE(X, iridescenceThickness)

// The default is in parentheses so that it passes through X as one argument, even when it is empty
// or contains a comma. The key and the schema name are separate strings and may differ:
// tangentSpace is described by "baking:tangentSpaceNormals", so renaming one leaves the other as
// it was. Notes can't be put between the rows with two slashes, because the backslashes join the
// lines before comments are removed and the rest of the macro would vanish.
#define QVN_ROWS_SNormalMap(X)                                                                \
    X(PLAIN, mode, "mode", SettingEnum<ENormalMapBakingMode>, (ENormalMapBakingMode::kAlways), \
      schema("NormalMapBakingMode"))                                                          \
    X(PLAIN, recomputeNormals, "recomputeNormals", SettingBool, (true),                       \
      schema("baking:recomputeNormals").advanced())                                           \
    X(PLAIN, skipNormalsRoughnessThreshold, "skipNormalsRoughnessThreshold", SettingDouble,   \
      (0.0), schema("baking:skipNormalsRoughnessThreshold").advanced().range(0, 1))           \
    X(PLAIN, normalMapScale, "normalMapScale", SettingDouble, (1.0),                          \
      schema("baking:normalMapScale").expert().positive())                                    \
    X(PLAIN, tangentSpace, "tangentSpace", SettingBool, (true),                               \
      schema("baking:tangentSpaceNormals").expert())                                          \
    X(PLAIN, filter, "filter", SettingBool, (true), schema("baking:filterNormalMap").hidden())

// SAoBaker and SAoBaker2ndUV differ only in the node that holds them.
#define QVN_AO_BAKER_ROWS(X)                                                                  \
    X(PLAIN, strength, "strength", SettingDouble, (0.5), schema("ao:strength").range(0.1, 1)) \
    X(PLAIN, replaceOriginal, "replaceOriginal", SettingBool, (true),                         \
      schema("ao:replaceOriginal").advanced())                                                \
    X(PLAIN, filterRadius, "filterRadius", SettingDouble, (3.0),                              \
      schema("ao:filterRadius").expert().range(0, 16))                                        \
    X(PLAIN, textureSamples, "textureSamples", SettingInt, (48),                              \
      schema("ao:textureSamples").expert().range(8, 64))                                      \
    X(PLAIN, useDistance, "useDistance", SettingBool, (false), schema("ao:useDistance").hidden())

// Both records expand the same rows, so a changed default or range reaches the two of them, and
// they share the "ao:" schema names. A leaf meant for one record belongs here, after the shared
// call.
#define QVN_ROWS_SAoBaker(X) QVN_AO_BAKER_ROWS(X)
#define QVN_ROWS_SAoBaker2ndUV(X) QVN_AO_BAKER_ROWS(X)

// Makes one channel's row from its bare name. For baseColor the member is baseColor, #key gives
// the document key "baseColor", and the neighbouring literals "bakingRes_" and "baseColor" join
// into the schema name "bakingRes_baseColor". The initializer is empty; 2048 appears in the schema
// part alone, as text, and has to be kept in step by hand with the 2048 of default_ below.
#define QVN_BAKING_RESOLUTION_ROW(X, key)                                                     \
    X(OPTIONAL, key, #key, SettingInt, (),                                                    \
      schema("bakingRes_" #key).advanced().range(0, 16384).defaultsTo("2048"))

// The row for "default" is written out because `default` is a C++ keyword: the member needs the
// underscore while the document key does not. The 27 channels follow it, making 28 rows.
// QVN_BAKED_CHANNELS receives the name of the row macro and calls it once per channel, handing X
// along because the row macro has no other way to reach it.
#define QVN_ROWS_SBakingResolution(X)                                                         \
    X(PLAIN, default_, "default", SettingInt, (2048), schema("bakingRes_default").range(0, 16384)) \
    QVN_BAKED_CHANNELS(QVN_BAKING_RESOLUTION_ROW, X)

// Has the one resolution and no rows per channel. Default and range equal those of
// SBakingResolution, but the numbers are repeated, not shared, so a new limit has to be entered in
// both places.
#define QVN_ROWS_SBakingResolution2ndUV(X)                                                    \
    X(PLAIN, default_, "default", SettingInt, (2048),                                         \
      schema("defaultBakingRes2ndUV").range(0, 16384))

// Leaves both texture bakers have, in the groups in which they stand.
#define QVN_BAKER_SAMPLING_ROWS(X)                                                            \
    X(PLAIN, sampleCount, "sampleCount", SettingInt, (4), schema("baking:sampleCount").range(1, 16)) \
    X(PLAIN, texMapAutoScaling, "texMapAutoScaling", SettingBool, (true),                     \
      schema("baking:fixedAtlasResolutionInverted"))                                          \
    X(PLAIN, bakeCombinedScene, "bakeCombinedScene", SettingBool, (false),                    \
      schema("baking:bakeCombinedScene").advanced())
// Separate from the sampling rows because STextureBaker puts topologicalHolesToAlpha between the
// two groups; merging them would change the order of its leaves. The default radius of 32 is also
// the upper end of its range, so raising the default means raising the range as well.
#define QVN_BAKER_RESAMPLING_ROWS(X)                                                          \
    X(PLAIN, powerOfTwoResolution, "powerOfTwoResolution", SettingEnum<EPowerOfTwoResolution>, \
      (EPowerOfTwoResolution::kCeil), schema("compact:powerOfTwoTextures").expert())          \
    X(PLAIN, inpaintingRadius, "inpaintingRadius", SettingDouble, (32.0),                     \
      schema("inpainting:radius").expert().range(0, 32))
// A group of a single row, since blendAlphaLayers stands before it in STextureBaker but not in
// STextureBaker2ndUV. The default 0.0 is the lower end of the range.
#define QVN_BAKER_CAGE_ROW(X)                                                                 \
    X(PLAIN, maxCageDistance, "maxCageDistance", SettingDouble, (0.0),                        \
      schema("baking:maxCageDistance").hidden().range(0, 1))

// Expands to eleven rows: three nested records, then the shared groups with this record's own two
// leaves between them. The nested records have empty defaults, so their starting values come from
// their own rows, for instance 2048 from SBakingResolution. The ambient occlusion record is
// OPTIONAL, whereas the other two are PLAIN.
#define QVN_ROWS_STextureBaker(X)                                                             \
    X(PLAIN, normalMap, "normalMap", SNormalMap, (), schema("bakingNormalMap"))               \
    X(OPTIONAL, aoBaker, "aoBaker", SAoBaker, (), schema("bakingAo"))                         \
    X(PLAIN, bakingResolution, "bakingResolution", SBakingResolution, (),                     \
      schema("bakingResolutions"))                                                            \
    QVN_BAKER_SAMPLING_ROWS(X)                                                                \
    X(PLAIN, topologicalHolesToAlpha, "topologicalHolesToAlpha", SettingBool, (false),        \
      schema("baking:topologicalHolesToAlpha").advanced())                                    \
    QVN_BAKER_RESAMPLING_ROWS(X)                                                              \
    X(PLAIN, blendAlphaLayers, "blendAlphaLayers", SettingBool, (true),                       \
      schema("baking:blendAlphaLayers").hidden())                                             \
    QVN_BAKER_CAGE_ROW(X)

// The reduced form has eight rows: no normalMap, topologicalHolesToAlpha or blendAlphaLayers, and
// the shared groups follow each other directly. The resolution comes before the AO baker here, the
// reverse of STextureBaker. A row added to a shared group appears in both bakers.
#define QVN_ROWS_STextureBaker2ndUV(X)                                                        \
    X(PLAIN, bakingResolution2ndUV, "bakingResolution2ndUV", SBakingResolution2ndUV, (),      \
      schema("bakingResolution2ndUV"))                                                        \
    X(OPTIONAL, aoBaker2ndUV, "aoBaker2ndUV", SAoBaker2ndUV, (), schema("aoBaker2ndUV"))      \
    QVN_BAKER_SAMPLING_ROWS(X)                                                                \
    QVN_BAKER_RESAMPLING_ROWS(X)                                                              \
    QVN_BAKER_CAGE_ROW(X)

// The unwrapping and packing leaves of every UV atlas generator (SUvAtlasGenerator of the
// default material, SAtlasGenerator, SAtlasGenerator2ndUV).
#define QVN_UV_ATLAS_ROWS(X)                                                                  \
    X(PLAIN, method, "method", SettingEnum<EUnwrappingMethod>, (EUnwrappingMethod::kIsometric), \
      schema("unwrappingMethod").expert())                                                    \
    X(PLAIN, segmentationCutAngle, "segmentationCutAngle", SettingDouble, (88.0),             \
      schema("segmentation:cutAngleDeg").advanced().range(0, 180))                            \
    X(PLAIN, segmentationChartAngle, "segmentationChartAngle", SettingDouble, (130.0),        \
      schema("segmentation:chartAngleDeg").advanced().range(0, 180))                          \
    X(PLAIN, maxAngleError, "maxAngleError", SettingDouble, (114.0),                          \
      schema("unwrapping:maxAngleErrorDeg").expert().range(0, 16384))                         \
    X(PLAIN, maxPrimitivesPerChart, "maxPrimitivesPerChart", SettingInt, (10000),             \
      schema("segmentation:maxPrimitivesPerChart").expert().min(1))                           \
    X(PLAIN, cutOverlappingPieces, "cutOverlappingPieces", SettingBool, (true),               \
      schema("unwrapping:cutOverlappingPieces").advanced())                                   \
    X(PLAIN, atlasMode, "atlasMode", SettingEnum<EAtlasingMode>, (EAtlasingMode::kSeparateAlpha), \
      schema("atlasingMode"))                                                                 \
    X(PLAIN, allowRectangularAtlases, "allowRectangularAtlases", SettingBool, (false),        \
      schema("compact:allowRectangularPOTTextures").advanced())                               \
    X(PLAIN, packingResolution, "packingResolution", SettingInt, (1024),                      \
      schema("packing:resolution").range(0, 16384))                                           \
    X(PLAIN, packingPixelDistance, "packingPixelDistance", SettingInt, (2),                   \
      schema("packing:pixel_distance").advanced().range(1, 16384))

// The generators that bake add the atlas factor.
#define QVN_BAKING_ATLAS_ROWS(X)                                                              \
    QVN_UV_ATLAS_ROWS(X)                                                                      \
    X(PLAIN, atlasFactor, "atlasFactor", SettingInt, (1), schema("compact:atlasingFactor").range(0, 16))

// Twelve rows: the baker, the ten unwrapping and packing leaves, and atlasFactor. A leaf for the
// two baking generators goes into QVN_BAKING_ATLAS_ROWS; placed in QVN_UV_ATLAS_ROWS it would also
// reach the default material's SUvAtlasGenerator. The baker is REQUIRED here, so it has no default
// to fall back on in this row.
#define QVN_ROWS_SAtlasGenerator(X)                                                           \
    X(REQUIRED, textureBaker, "textureBaker", STextureBaker, (), schema("textureBaker"))      \
    QVN_BAKING_ATLAS_ROWS(X)

// Same atlas leaves and defaults as SAtlasGenerator, but the baker is PLAIN instead of REQUIRED,
// and its member, key and type carry the 2ndUV suffix. Copying a row from one generator to the
// other has to respect that difference in kind.
#define QVN_ROWS_SAtlasGenerator2ndUV(X)                                                      \
    X(PLAIN, textureBaker2ndUV, "textureBaker2ndUV", STextureBaker2ndUV, (),                  \
      schema("textureBaker2ndUV"))                                                            \
    QVN_BAKING_ATLAS_ROWS(X)

// Works like QVN_BAKING_RESOLUTION_ROW, with a fraction from 0 to 1 in place of a pixel count: for
// normal it yields the key "normal" and the schema name "dropTextures:normal". The schema default
// is the text "0", and the member's initializer is empty.
#define QVN_DROP_TEXTURES_ROW(X, key)                                                         \
    X(OPTIONAL, key, #key, SettingDouble, (),                                                 \
      schema("dropTextures:" #key).advanced().range(0, 1).defaultsTo("0"))

// Here default_ is OPTIONAL with an empty initializer like the channels, unlike the PLAIN 2048 in
// SBakingResolution. Both records walk QVN_BAKED_CHANNELS, so adding a channel there adds a
// resolution and a threshold together, under the same key and in the same position.
#define QVN_ROWS_SDropTextures(X)                                                             \
    X(OPTIONAL, default_, "default", SettingDouble, (),                                       \
      schema("dropTextures:default").range(0, 1).defaultsTo("0"))                             \
    QVN_BAKED_CHANNELS(QVN_DROP_TEXTURES_ROW, X)
