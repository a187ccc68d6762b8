/*
 * Describes one record tree that serves three output formats: the "gltf", "glb" and "vrm" entries
 * all hold SGltfExport, so a default changed here changes all three. SDraco and SPbrMaterial come
 * first in the table because the rows of SGltfExport name them. The tangent row is a macro of its
 * own since the FBX record uses it too, which is why FormatExportRows.h includes these rows. The
 * material rows come partly from the texture lists, expanded once for resolutions and once for
 * formats, and partly from switches that are off by default.
 */
#pragma once

#include "settings/tables/RowFormat.h"
#include "settings/tables/TextureExportRows.h"

// glTF, GLB and VRM export settings: the glTF writer's record with its material and Draco
// records. Row format: RowFormat.h.

#define QVN_TABLE_GLTF_EXPORT(RECORD, CHOICE, FACTS)                                          \
    RECORD(SDraco)                                                                            \
    RECORD(SPbrMaterial)                                                                      \
    RECORD(SGltfExport)

// The writers without tangents let renderers compute them.
#define QVN_EXCLUDE_TANGENTS_ROW(X)                                                           \
    X(PLAIN, excludeTangents, "excludeTangents", SettingBool, (true),                         \
      schema("export:excludeTangents").advanced())

// Applied as quantisation bits with "dracoLossy" only; bone weights in both Draco modes.
#define QVN_ROWS_SDraco(X)                                                                    \
    X(PLAIN, positionQuantization, "positionQuantization", SettingInt, (14),                  \
      schema("geoCompression:positionQuantization").range(1, 32))                             \
    X(PLAIN, normalQuantization, "normalQuantization", SettingInt, (10),                      \
      schema("geoCompression:normalQuantization").range(1, 32))                               \
    X(PLAIN, uvQuantization, "uvQuantization", SettingInt, (12),                              \
      schema("geoCompression:uvQuantization").range(1, 32))                                   \
    X(PLAIN, boneWeightsQuantization, "boneWeightsQuantization", SettingInt, (12),            \
      schema("geoCompression:boneWeightQuantization").range(1, 32))

// The texture members come in the order resolution, format, compression here.
#define QVN_ROWS_SPbrMaterial(X)                                                              \
    QVN_GLTF_TEXTURES(QVN_TEXTURE_RESOLUTION_MEMBER_ROW, X)                                   \
    QVN_GLTF_TEXTURES(QVN_TEXTURE_FORMAT_MEMBER_ROW, X)                                       \
    QVN_TEXTURE_COMPRESSION_ROW(X)                                                            \
    X(PLAIN, separateOcclusionMap, "separateOcclusionMap", SettingBool, (false),              \
      schema("export:forceSeparateOcclusionMap"))                                             \
    X(PLAIN, excludePbrExtensions, "excludePbrExtensions", SettingBool, (false),              \
      schema("excludePbrMaterialExtensions").advanced())                                      \
    X(PLAIN, forceDoubleSidedMaterials, "forceDoubleSidedMaterials", SettingBool, (false),    \
      schema("export:forceDoubleSidedMaterials").advanced())                                  \
    X(PLAIN, forceUnlitMaterials, "forceUnlitMaterials", SettingBool, (false),                \
      schema("export:unlitMaterials").advanced())                                             \
    X(PLAIN, convertMetalRoughness, "convertMetalRoughness", SettingBool, (false),            \
      schema("export:convertToMetalRough").expert())

// The draco record is PLAIN, so its numbers are there whether or not compression is chosen;
// geometryCompression alone decides if they matter. Its default is kNone, so {"glb": {"draco":
// {"positionQuantization": 11}}} changes nothing in the output by itself: "geometryCompression"
// must also be "dracoLossy" before the 11 takes the place of the default 14. An empty record gives
// no geometry compression and no tangents; to keep tangents, excludeTangents has to be set to
// false.
#define QVN_ROWS_SGltfExport(X)                                                               \
    X(PLAIN, pbrMaterial, "pbrMaterial", SPbrMaterial, (), schema("pbrMaterial"))             \
    X(PLAIN, geometryCompression, "geometryCompression", SettingEnum<EGeometryCompression>,   \
      (EGeometryCompression::kNone), schema("geometryCompressionMethod"))                     \
    QVN_EXCLUDE_TANGENTS_ROW(X)                                                               \
    X(PLAIN, draco, "draco", SDraco, (), schema("draco").expert())
