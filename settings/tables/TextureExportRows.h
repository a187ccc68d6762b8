/*
 * Lists the texture export settings as macro rows: a caller passes its own macro X, and a
 * QVN_ROWS_ list calls it for its members with the kind, name, document key, type, default and
 * schema facts. The per-model records are built in layers. A QVN_..._TEXTURES macro hands a
 * model's suffix, its two record names and its list of texture kinds to a MAKE macro, which turns
 * them into the rows of a record or into the member that holds it. Format and resolution records
 * of a model thus share one kind list. Records stand in the table after the records they contain.
 */
#pragma once

#include "settings/tables/RowFormat.h"

// Texture export settings: the JPEG, WebP and KTX2 encoder settings, and per material model
// the texture format and maximum-resolution records, plus the single-value records of the PLY
// and CTM default material. Row format: RowFormat.h.

#define QVN_TABLE_TEXTURE_EXPORT(RECORD, CHOICE, FACTS)                                       \
    RECORD(STexExportJpeg)                                                                    \
    FACTS(texExportJpegNode, schema("TexExportJpeg").inDefs("TexExportJpeg"))                 \
    RECORD(STexExportWebp)                                                                    \
    RECORD(STexExportKtx)                                                                     \
    RECORD(STextureCompression)                                                               \
    FACTS(textureCompressionNode,                                                             \
          schema("TextureCompression").advanced().inDefs("TextureCompression"))               \
    RECORD(STextureCompression_1)                                                             \
    RECORD(SGltfTextureFormats)                                                               \
    RECORD(SGltfTextureResolutions)                                                           \
    RECORD(SUsdUspTextureFormats)                                                             \
    RECORD(SUsdUspTextureResolutions)                                                         \
    RECORD(SUsdAsmTextureFormats)                                                             \
    RECORD(SUsdAsmTextureResolutions)                                                         \
    RECORD(SFbxPhyMatTextureFormats)                                                          \
    RECORD(SFbxPhyMatTextureResolutions)                                                      \
    RECORD(SObjMtlTextureFormats)                                                             \
    RECORD(SObjMtlTextureResolutions)                                                         \
    RECORD(STextureFormat)                                                                    \
    RECORD(SMaxTexResolution)

// The default sits in its own parentheses so that it stays one macro argument whatever it
// contains, even when it is empty as in (). Normal maps have a quality of their own, 95 against 90
// for the other textures.
#define QVN_ROWS_STexExportJpeg(X)                                                            \
    X(PLAIN, quality, "quality", SettingInt, (90), schema("export:jpgQuality").range(1, 100)) \
    X(PLAIN, qualityNormals, "qualityNormals", SettingInt, (95),                              \
      schema("export:jpgQualityNormals").range(1, 100))

// Same range as JPEG, but with separate settingids and its own default of 93, so changing one
// encoder's quality leaves the other's alone.
#define QVN_ROWS_STexExportWebp(X)                                                            \
    X(PLAIN, quality, "quality", SettingInt, (93), schema("export:webpQuality").range(1, 100)) \
    X(PLAIN, qualityNormals, "qualityNormals", SettingInt, (95),                              \
      schema("export:webpQualityNormals").range(1, 100))

// The ranges start at 0 here, not at 1 as for JPEG and WebP. The upper bound of mipmapCount is the
// largest signed 32-bit number, so among such integers the range rules out only the negative ones.
// uastcQuality needs no range because its enum type limits the values.
#define QVN_ROWS_STexExportKtx(X)                                                             \
    X(PLAIN, compressionSpeed, "compressionSpeed", SettingInt, (2),                           \
      schema("export:ktxCompressionSpeed").range(0, 5))                                       \
    X(PLAIN, quality, "quality", SettingInt, (128), schema("export:ktxQuality").range(0, 255)) \
    X(PLAIN, uastcQuality, "uastcQuality", SettingEnum<EKtxUastcQuality>,                     \
      (EKtxUastcQuality::kDefault), schema("ktxUastcQuality"))                                \
    X(PLAIN, mipmapCount, "mipmapCount", SettingInt, (2),                                     \
      schema("export:mipmapCount").range(0, 2147483647))

// Both compression records take this row, so their "jpeg" members share one key and one set of
// facts, the named texExportJpegNode of the table above. WebP and KTX2 occur in one record only
// and state their facts in place.
#define QVN_JPEG_ROW(X) X(PLAIN, jpeg, "jpeg", STexExportJpeg, (), nodes::texExportJpegNode)

// The empty defaults give no values for the nested records; those come from the nested rows, for
// example 90 for jpeg.quality.
#define QVN_ROWS_STextureCompression(X)                                                       \
    QVN_JPEG_ROW(X)                                                                           \
    X(PLAIN, webp, "webp", STexExportWebp, (), schema("TexExportWebp"))                       \
    X(PLAIN, ktx, "ktx", STexExportKtx, (), schema("TexExportKtx"))

// The JPEG-only settings of the PLY and CTM default material.
#define QVN_ROWS_STextureCompression_1(X) QVN_JPEG_ROW(X)

// "textureCompression" of every material record that refers to "TextureCompression".
#define QVN_TEXTURE_COMPRESSION_ROW(X)                                                        \
    X(PLAIN, textureCompression, "textureCompression", STextureCompression, (),               \
      nodes::textureCompressionNode)

// The material models' texture kinds, after "default", in member order: MAKE(X, suffix, key).
#define QVN_GLTF_TEXTURE_KINDS(MAKE, X, suffix)                                               \
    MAKE(X, suffix, baseColor) MAKE(X, suffix, metallicRoughness) MAKE(X, suffix, occlusion)  \
    MAKE(X, suffix, emissive) MAKE(X, suffix, normal) MAKE(X, suffix, clearcoat)              \
    MAKE(X, suffix, clearcoatRoughness) MAKE(X, suffix, clearcoatNormal)                      \
    MAKE(X, suffix, transmission) MAKE(X, suffix, sheenColor) MAKE(X, suffix, sheenRoughness) \
    MAKE(X, suffix, specular) MAKE(X, suffix, specularColor) MAKE(X, suffix, thickness)       \
    MAKE(X, suffix, iridescence) MAKE(X, suffix, iridescenceThickness)                        \
    MAKE(X, suffix, diffuse) MAKE(X, suffix, specularGlossiness)

// A kind's name is used three times: as the member name, as the document key and inside the
// settingid. Renaming one therefore changes what documents must contain. For example, roughness
// gives the key "roughness" and the settingids "texFormat_roughness_usdUsp" and
// "texRes_roughness_usdUsp".
#define QVN_USD_USP_TEXTURE_KINDS(MAKE, X, suffix)                                            \
    MAKE(X, suffix, diffuseColor) MAKE(X, suffix, opacity) MAKE(X, suffix, metallic)          \
    MAKE(X, suffix, roughness) MAKE(X, suffix, emissiveColor) MAKE(X, suffix, normal)         \
    MAKE(X, suffix, occlusion) MAKE(X, suffix, clearcoat) MAKE(X, suffix, clearcoatRoughness) \
    MAKE(X, suffix, displacement)

// The calls follow each other without commas because each expands to a complete row. These 25
// kinds make 26 rows in each of the model's two records, counting "default".
#define QVN_USD_ASM_TEXTURE_KINDS(MAKE, X, suffix)                                            \
    MAKE(X, suffix, baseColor) MAKE(X, suffix, opacity) MAKE(X, suffix, roughness)            \
    MAKE(X, suffix, metallic) MAKE(X, suffix, specularLevel) MAKE(X, suffix, specularEdgeColor) \
    MAKE(X, suffix, normal) MAKE(X, suffix, height) MAKE(X, suffix, anisotropyLevel)          \
    MAKE(X, suffix, anisotropyAngle) MAKE(X, suffix, emissive) MAKE(X, suffix, sheenOpacity)  \
    MAKE(X, suffix, sheenColor) MAKE(X, suffix, sheenRoughness) MAKE(X, suffix, translucency) \
    MAKE(X, suffix, absorptionColor) MAKE(X, suffix, scatteringColor)                         \
    MAKE(X, suffix, scatteringDistanceScale) MAKE(X, suffix, coatOpacity)                     \
    MAKE(X, suffix, coatColor) MAKE(X, suffix, coatRoughness) MAKE(X, suffix, coatSpecularLevel) \
    MAKE(X, suffix, coatNormal) MAKE(X, suffix, ambientOcclusion) MAKE(X, suffix, volumeThickness)

// Kind names belong to their model: this one has metalness and coatRough where others have
// metallic and clearcoatRoughness. Names that do recur, such as baseColor, stay distinct as
// settingids through the suffix: "texFormat_baseColor_fbxPhyMat" against
// "texFormat_baseColor_gltf".
#define QVN_FBX_PHY_MAT_TEXTURE_KINDS(MAKE, X, suffix)                                        \
    MAKE(X, suffix, baseColor) MAKE(X, suffix, cutout) MAKE(X, suffix, metalness)             \
    MAKE(X, suffix, roughness) MAKE(X, suffix, emitColor) MAKE(X, suffix, bump)               \
    MAKE(X, suffix, coat) MAKE(X, suffix, coatRough) MAKE(X, suffix, sheenColor)              \
    MAKE(X, suffix, sheenRough) MAKE(X, suffix, transparency) MAKE(X, suffix, reflColor)      \
    MAKE(X, suffix, diffRough)

// One list holds the kinds of both ways to describe a surface, baseColor with metallic and
// roughness as well as diffuse with specular and glossiness, so a document can set either group.
#define QVN_OBJ_MTL_TEXTURE_KINDS(MAKE, X, suffix)                                            \
    MAKE(X, suffix, baseColor) MAKE(X, suffix, metallic) MAKE(X, suffix, roughness)           \
    MAKE(X, suffix, occlusion) MAKE(X, suffix, emissive) MAKE(X, suffix, normal)              \
    MAKE(X, suffix, displacement) MAKE(X, suffix, diffuse) MAKE(X, suffix, specular)          \
    MAKE(X, suffix, glossiness)

// One material model each: MAKE(X, suffix, format record, resolution record, kinds).
#define QVN_GLTF_TEXTURES(MAKE, X)                                                            \
    MAKE(X, gltf, SGltfTextureFormats, SGltfTextureResolutions, QVN_GLTF_TEXTURE_KINDS)
// The kind list is passed by its bare name. A function-like macro expands only when a parenthesis
// follows, so nothing happens until MAKE's body writes KINDS(...). The MAKE argument itself works
// the same way.
#define QVN_USD_USP_TEXTURES(MAKE, X)                                                         \
    MAKE(X, usdUsp, SUsdUspTextureFormats, SUsdUspTextureResolutions, QVN_USD_USP_TEXTURE_KINDS)
// The suffix travels down as a plain token and becomes text only in the row macros. It must not be
// the name of a defined macro, or the replacement would end up in the settingids.
#define QVN_USD_ASM_TEXTURES(MAKE, X)                                                         \
    MAKE(X, usdAsm, SUsdAsmTextureFormats, SUsdAsmTextureResolutions, QVN_USD_ASM_TEXTURE_KINDS)
// The two record names must be the ones listed in the table, since the member rows use them as
// types.
#define QVN_FBX_PHY_MAT_TEXTURES(MAKE, X)                                                     \
    MAKE(X, fbxPhyMat, SFbxPhyMatTextureFormats, SFbxPhyMatTextureResolutions,                \
         QVN_FBX_PHY_MAT_TEXTURE_KINDS)
// A new model needs the same set of pieces: a kind list, a macro like this one, two RECORD entries
// and two QVN_ROWS_ definitions.
#define QVN_OBJ_MTL_TEXTURES(MAKE, X)                                                         \
    MAKE(X, objMtl, SObjMtlTextureFormats, SObjMtlTextureResolutions, QVN_OBJ_MTL_TEXTURE_KINDS)

// A format record: "default", then every kind as an optional setting that falls back to it.
#define QVN_TEXTURE_FORMAT_KIND_ROW(X, suffix, key)                                           \
    X(OPTIONAL, key, #key, SettingEnum<ETextureFormat>, (),                                   \
      schema("texFormat_" #key "_" #suffix).advanced().defaultsTo("\"auto\""))
// The member is called default_ because default is a C++ keyword; the document key has no
// underscore. All four MAKE macros take the same five arguments, though each uses only some, so
// that any of them fits any model. The kinds start out unset, and their schema default is the
// quoted text "auto", matching kAuto here.
#define QVN_TEXTURE_FORMAT_RECORD_ROWS(X, suffix, Formats, Resolutions, KINDS)                \
    X(PLAIN, default_, "default", SettingEnum<ETextureFormat>, (ETextureFormat::kAuto),       \
      schema("texFormat_default_" #suffix))                                                   \
    KINDS(QVN_TEXTURE_FORMAT_KIND_ROW, X, suffix)

// A resolution record, in the same pattern.
#define QVN_TEXTURE_RESOLUTION_KIND_ROW(X, suffix, key)                                       \
    X(OPTIONAL, key, #key, SettingInt, (),                                                    \
      schema("texRes_" #key "_" #suffix).advanced().range(0, 16384).defaultsTo("16384"))
// The limit 16384 appears as the default and upper bound here and again in the kind row, once as
// the text given to defaultsTo. These numbers must be changed together. For gltf this yields
// "texRes_default_gltf" followed by settingids such as "texRes_normal_gltf".
#define QVN_TEXTURE_RESOLUTION_RECORD_ROWS(X, suffix, Formats, Resolutions, KINDS)            \
    X(PLAIN, default_, "default", SettingInt, (16384),                                        \
      schema("texRes_default_" #suffix).range(0, 16384))                                      \
    KINDS(QVN_TEXTURE_RESOLUTION_KIND_ROW, X, suffix)

// The members of a material record that hold its model's two records.
#define QVN_TEXTURE_FORMAT_MEMBER_ROW(X, suffix, Formats, Resolutions, KINDS)                 \
    X(PLAIN, textureFormat, "textureFormat", Formats, (), schema("texFormat_" #suffix))
// Format and resolution members are separate macros so that each material record can choose their
// order. With usdUsp this one declares maxTextureResolution of type SUsdUspTextureResolutions with
// the settingid "texRes_usdUsp".
#define QVN_TEXTURE_RESOLUTION_MEMBER_ROW(X, suffix, Formats, Resolutions, KINDS)             \
    X(PLAIN, maxTextureResolution, "maxTextureResolution", Resolutions, (), schema("texRes_" #suffix))

// The macro name is QVN_ROWS_ followed by the record name from the table, and must stay so for
// each record. This one expands to 19 rows: "default" and the 18 glTF kinds.
#define QVN_ROWS_SGltfTextureFormats(X) QVN_GLTF_TEXTURES(QVN_TEXTURE_FORMAT_RECORD_ROWS, X)
#define QVN_ROWS_SGltfTextureResolutions(X) QVN_GLTF_TEXTURES(QVN_TEXTURE_RESOLUTION_RECORD_ROWS, X)
// Eleven rows, "default" and ten kinds; the resolution record below gets the same keys from the
// same list.
#define QVN_ROWS_SUsdUspTextureFormats(X) QVN_USD_USP_TEXTURES(QVN_TEXTURE_FORMAT_RECORD_ROWS, X)
#define QVN_ROWS_SUsdUspTextureResolutions(X)                                                 \
    QVN_USD_USP_TEXTURES(QVN_TEXTURE_RESOLUTION_RECORD_ROWS, X)
#define QVN_ROWS_SUsdAsmTextureFormats(X) QVN_USD_ASM_TEXTURES(QVN_TEXTURE_FORMAT_RECORD_ROWS, X)
#define QVN_ROWS_SUsdAsmTextureResolutions(X)                                                 \
    QVN_USD_ASM_TEXTURES(QVN_TEXTURE_RESOLUTION_RECORD_ROWS, X)
#define QVN_ROWS_SFbxPhyMatTextureFormats(X)                                                  \
    QVN_FBX_PHY_MAT_TEXTURES(QVN_TEXTURE_FORMAT_RECORD_ROWS, X)
#define QVN_ROWS_SFbxPhyMatTextureResolutions(X)                                              \
    QVN_FBX_PHY_MAT_TEXTURES(QVN_TEXTURE_RESOLUTION_RECORD_ROWS, X)
#define QVN_ROWS_SObjMtlTextureFormats(X) QVN_OBJ_MTL_TEXTURES(QVN_TEXTURE_FORMAT_RECORD_ROWS, X)
#define QVN_ROWS_SObjMtlTextureResolutions(X)                                                 \
    QVN_OBJ_MTL_TEXTURES(QVN_TEXTURE_RESOLUTION_RECORD_ROWS, X)

// The PLY and CTM default material has one format and one resolution for all its textures.
#define QVN_ROWS_STextureFormat(X)                                                            \
    X(PLAIN, default_, "default", SettingEnum<ETextureFormatBasic>, (ETextureFormatBasic::kAuto), \
      schema("defaultMatTexFormat"))
// The bounds and default match the per-model records, but there are no optional rows, as no single
// texture kind can override the value here.
#define QVN_ROWS_SMaxTexResolution(X)                                                         \
    X(PLAIN, default_, "default", SettingInt, (16384), schema("defaultMatTexResolution").range(0, 16384))
