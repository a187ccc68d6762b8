#pragma once

#include "settings/tables/EditRows.h"
#include "settings/tables/ExportEntryRows.h"
#include "settings/tables/FlatteningCullingModifierRows.h"
#include "settings/tables/ImportRows.h"
#include "settings/tables/OptimizeRows.h"
#include "settings/tables/RowFormat.h"

// The processing root (the root of a processing document). Row format: RowFormat.h.

#define QVN_TABLE_PROCESSOR(RECORD, CHOICE, FACTS)                                            \
    FACTS(exportEntryNode, schema("fileExport"))                                              \
    RECORD(SProcessor)

// The export list is built bare (empty, neither flag set) and is the one mandatory key, read
// first. The four optional branches are configured only when present.
#define QVN_ROWS_SProcessor(X)                                                                \
    X(PLAIN, import, "import", SImport, (), schema("import"))                                 \
    X(OPTIONAL, sceneGraphFlattening, "sceneGraphFlattening", SSceneGraphFlattening, (),      \
      schema("sceneGraphFlattening"))                                                         \
    X(PLAIN, _3dEdit, "3dEdit", S3dEdit, (), schema("3dEdit"))                                \
    X(OPTIONAL, meshCulling, "meshCulling", SMeshCulling, (), schema("meshCulling"))          \
    X(OPTIONAL, optimize, "optimize", SOptimize, (), schema("optimize"))                      \
    X(OPTIONAL, modifier, "modifier", SModifier, (), schema("outcomeModifier"))               \
    X(REQUIRED, export_, "export", SettingArray<SExport>, (),                                 \
      schema("exportArray").withItems(&nodes::exportEntryNode).fewestItems(1))
