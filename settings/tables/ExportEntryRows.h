#pragma once

#include "settings/tables/FormatExportRows.h"
#include "settings/tables/GltfExportRows.h"
#include "settings/tables/RowFormat.h"
#include "settings/tables/UsdExportRows.h"

// One export entry (an element of "export"): the output format with its settings and the
// options all formats share. Row format: RowFormat.h.

#define QVN_TABLE_EXPORT_ENTRY(RECORD, CHOICE, FACTS)                                         \
    RECORD(SDiscard_1)                                                                        \
    FACTS(gltfExportNode, schema("gltfExport").inDefs("gltfExport"))                          \
    FACTS(usdExportNode, schema("usdExport").inDefs("usdExport"))                             \
    QVN_EXPORT_FORMATS(QVN_EXPORT_FORMAT_ENTRY, RECORD)                                       \
    CHOICE(SExportFormat)                                                                     \
    RECORD(SExport)

// The twelve formats in alternative order: MAKE(X, Wrapper, key, inner record, node facts).
// The key is also the output file's extension. Three wrappers share the glTF record and four
// the USD record; the alternative held, not the inner record, names the format.
#define QVN_EXPORT_FORMATS(MAKE, X)                                                           \
    MAKE(X, SGltf, gltf, SGltfExport, nodes::gltfExportNode)                                  \
    MAKE(X, SGlb, glb, SGltfExport, nodes::gltfExportNode)                                    \
    MAKE(X, SVrm, vrm, SGltfExport, nodes::gltfExportNode)                                    \
    MAKE(X, SUsd, usd, SUsdExport, nodes::usdExportNode)                                      \
    MAKE(X, SUsda, usda, SUsdExport, nodes::usdExportNode)                                    \
    MAKE(X, SUsdc, usdc, SUsdExport, nodes::usdExportNode)                                    \
    MAKE(X, SUsdz, usdz, SUsdExport, nodes::usdExportNode)                                    \
    MAKE(X, SFbx, fbx, SFbxExport, schema("fbxExport"))                                       \
    MAKE(X, SObj, obj, SObjExport, schema("objExport"))                                       \
    MAKE(X, SPly, ply, SPlyExport, schema("plyExport"))                                       \
    MAKE(X, SCtm, ctm, SCtmExport, schema("ctmExport"))                                       \
    MAKE(X, SStl, stl, SStlExport, schema("stlExport"))

#define QVN_EXPORT_FORMAT_ENTRY(RECORD, Wrapper, key, Inner, facts) RECORD(Wrapper)
#define QVN_EXPORT_FORMAT_ALTERNATIVE(ALT, Wrapper, key, Inner, facts)                        \
    ALT(Wrapper, "exportFormat_" #key)
#define QVN_EXPORT_FORMAT_KEY(X, Wrapper, key, Inner, facts) X(#key)

#define QVN_ROWS_SGltf(X) X(REQUIRED, gltf, "gltf", SGltfExport, (), nodes::gltfExportNode)
#define QVN_ROWS_SGlb(X) X(REQUIRED, glb, "glb", SGltfExport, (), nodes::gltfExportNode)
#define QVN_ROWS_SVrm(X) X(REQUIRED, vrm, "vrm", SGltfExport, (), nodes::gltfExportNode)
#define QVN_ROWS_SUsd(X) X(REQUIRED, usd, "usd", SUsdExport, (), nodes::usdExportNode)
#define QVN_ROWS_SUsda(X) X(REQUIRED, usda, "usda", SUsdExport, (), nodes::usdExportNode)
#define QVN_ROWS_SUsdc(X) X(REQUIRED, usdc, "usdc", SUsdExport, (), nodes::usdExportNode)
#define QVN_ROWS_SUsdz(X) X(REQUIRED, usdz, "usdz", SUsdExport, (), nodes::usdExportNode)
#define QVN_ROWS_SFbx(X) X(REQUIRED, fbx, "fbx", SFbxExport, (), schema("fbxExport"))
#define QVN_ROWS_SObj(X) X(REQUIRED, obj, "obj", SObjExport, (), schema("objExport"))
#define QVN_ROWS_SPly(X) X(REQUIRED, ply, "ply", SPlyExport, (), schema("plyExport"))
#define QVN_ROWS_SCtm(X) X(REQUIRED, ctm, "ctm", SCtmExport, (), schema("ctmExport"))
#define QVN_ROWS_SStl(X) X(REQUIRED, stl, "stl", SStlExport, (), schema("stlExport"))

#define QVN_ALTERNATIVES_SExportFormat(ALT) QVN_EXPORT_FORMATS(QVN_EXPORT_FORMAT_ALTERNATIVE, ALT)

#define QVN_ROWS_SDiscard_1(X)                                                                \
    X(PLAIN, unusedUVs, "unusedUVs", SettingBool, (false), schema("export:discardUnusedUVs").expert())

// The two name parts may hold letters, digits and '_' only. "format" is declared last but,
// as the one mandatory key, read first. The prefix and the naming script are carried along
// with the configuration; texture names take theirs from the flat parameter store.
#define QVN_FILE_NAME_PATTERN "^[a-zA-Z0-9_]*$"
#define QVN_ROWS_SExport(X)                                                                   \
    X(PLAIN, fileName, "fileName", SettingString, (""),                                       \
      schema("exportFileName").advanced().matching(QVN_FILE_NAME_PATTERN))                    \
    X(PLAIN, preserveTextureFilenames, "preserveTextureFilenames", SettingBool, (false),      \
      schema("export:preserveTextureFilenames"))                                              \
    X(PLAIN, textureMapFilePrefix, "textureMapFilePrefix", SettingString, (""),               \
      schema("export:textureMapFilePrefix").advanced().matching(QVN_FILE_NAME_PATTERN))       \
    X(PLAIN, reencodeTextures, "reencodeTextures", SettingEnum<ETextureReencodeMode>,         \
      (ETextureReencodeMode::kAuto), schema("textureReencodeMode").expert())                  \
    X(PLAIN, textureNamingScript, "textureNamingScript", SettingString, (""),                 \
      schema("compact:textureNamingScript").hidden())                                         \
    X(PLAIN, optimizeFaceOrder, "optimizeFaceOrder", SettingBool, (true),                     \
      schema("export:optimizeFaceOrder").hidden())                                            \
    X(PLAIN, discard, "discard", SDiscard_1, (), schema("exportDiscard"))                     \
    X(REQUIRED, format, "format", SExportFormat, (), schema("exportFormat"))
