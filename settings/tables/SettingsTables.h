#pragma once

#include "settings/tables/ProcessingTables.h"
#include "settings/tables/RendererRows.h"
#include "settings/tables/SystemRows.h"

// The tables of the rendering and system documents, which are read but never written.
#define QVN_READ_ONLY_TABLES(RECORD, CHOICE, FACTS)                                           \
    QVN_TABLE_RENDERER(RECORD, CHOICE, FACTS)                                                 \
    QVN_TABLE_SYSTEM(RECORD, CHOICE, FACTS)

// Every settings table of the three documents: processing, rendering, system.
#define QVN_SETTINGS_TABLES(RECORD, CHOICE, FACTS)                                            \
    QVN_PROCESSING_TABLES(RECORD, CHOICE, FACTS)                                              \
    QVN_READ_ONLY_TABLES(RECORD, CHOICE, FACTS)
