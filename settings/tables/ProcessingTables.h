#pragma once

#include "settings/tables/BakingRows.h"
#include "settings/tables/EditRows.h"
#include "settings/tables/ExportEntryRows.h"
#include "settings/tables/FlatteningCullingModifierRows.h"
#include "settings/tables/FormatExportRows.h"
#include "settings/tables/GltfExportRows.h"
#include "settings/tables/ImportRows.h"
#include "settings/tables/MaterialOptimizationRows.h"
#include "settings/tables/OptimizeRows.h"
#include "settings/tables/ProcessorRows.h"
#include "settings/tables/RowFormat.h"
#include "settings/tables/TextureExportRows.h"
#include "settings/tables/UsdExportRows.h"

// Every table of the processing records, the root last, in the order in which the records
// depend on each other (a record after the records it holds).
#define QVN_PROCESSING_TABLES(RECORD, CHOICE, FACTS)                                          \
    QVN_TABLE_BAKING(RECORD, CHOICE, FACTS)                                                   \
    QVN_TABLE_EDIT(RECORD, CHOICE, FACTS)                                                     \
    QVN_TABLE_MATERIAL_OPTIMIZATION(RECORD, CHOICE, FACTS)                                    \
    QVN_TABLE_OPTIMIZE(RECORD, CHOICE, FACTS)                                                 \
    QVN_TABLE_FLATTENING_CULLING_MODIFIER(RECORD, CHOICE, FACTS)                              \
    QVN_TABLE_TEXTURE_EXPORT(RECORD, CHOICE, FACTS)                                           \
    QVN_TABLE_GLTF_EXPORT(RECORD, CHOICE, FACTS)                                              \
    QVN_TABLE_USD_EXPORT(RECORD, CHOICE, FACTS)                                               \
    QVN_TABLE_FORMAT_EXPORT(RECORD, CHOICE, FACTS)                                            \
    QVN_TABLE_IMPORT(RECORD, CHOICE, FACTS)                                                   \
    QVN_TABLE_EXPORT_ENTRY(RECORD, CHOICE, FACTS)                                             \
    QVN_TABLE_PROCESSOR(RECORD, CHOICE, FACTS)
