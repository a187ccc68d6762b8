/*
 * Describes the USD writer's settings as macro rows, from the two material records up to
 * SUsdExport, which holds both as members. The material records are assembled from the row macros
 * of the texture tables: the same model macro that produces the rows of a format or resolution
 * record is called here with a member row macro and so yields the member of that record's type.
 * SUsdExport comes last in the table because it contains the other two.
 */
#pragma once

#include "settings/tables/GltfExportRows.h"
#include "settings/tables/RowFormat.h"
#include "settings/tables/TextureExportRows.h"

// USD export settings: the USD writer's record with the texture settings of its two material
// networks. Row format: RowFormat.h.

#define QVN_TABLE_USD_EXPORT(RECORD, CHOICE, FACTS)                                           \
    RECORD(SUsdPreviewSurface)                                                                \
    RECORD(SAdobeStandardMaterial)                                                            \
    RECORD(SUsdExport)

// The texture members come in the order compression, format, resolution here.
#define QVN_ROWS_SUsdPreviewSurface(X)                                                        \
    QVN_TEXTURE_COMPRESSION_ROW(X)                                                            \
    QVN_USD_USP_TEXTURES(QVN_TEXTURE_FORMAT_MEMBER_ROW, X)                                    \
    QVN_USD_USP_TEXTURES(QVN_TEXTURE_RESOLUTION_MEMBER_ROW, X)

// Differs from SUsdPreviewSurface only in the model macro, which brings in the usdAsm records and
// settingids such as "texFormat_usdAsm". The compression member is the same row in both, but each
// record has its own copy of the values, so the two networks can be compressed differently.
#define QVN_ROWS_SAdobeStandardMaterial(X)                                                    \
    QVN_TEXTURE_COMPRESSION_ROW(X)                                                            \
    QVN_USD_ASM_TEXTURES(QVN_TEXTURE_FORMAT_MEMBER_ROW, X)                                    \
    QVN_USD_ASM_TEXTURES(QVN_TEXTURE_RESOLUTION_MEMBER_ROW, X)

// The material record's settingid is spelled as the schema spells it.
#define QVN_ROWS_SUsdExport(X)                                                                \
    X(PLAIN, usdPreviewSurface, "usdPreviewSurface", SUsdPreviewSurface, (),                  \
      schema("usdPreviewSurface"))                                                            \
    X(PLAIN, adobeStandardMaterial, "adobeStandardMaterial", SAdobeStandardMaterial, (),      \
      schema("adobeStandardMateiral"))                                                        \
    X(PLAIN, usdProfile, "usdProfile", SettingEnum<EUsdProfile>, (EUsdProfile::kArkit),       \
      schema("export:usdProfile"))                                                            \
    X(PLAIN, usdUnits, "usdUnits", SettingEnum<EUsdUnits>, (EUsdUnits::kCm), schema("export:usdUnits")) \
    QVN_EXCLUDE_TANGENTS_ROW(X)                                                               \
    X(PLAIN, forceDoubleSidedMeshes, "forceDoubleSidedMeshes", SettingBool, (false),          \
      schema("usd:forceDoubleSidedMeshes").advanced())
