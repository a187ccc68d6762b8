#pragma once

#include "settings/tables/ProcessingTables.h"
#include "settings/tables/RendererRows.h"
#include "settings/tables/SystemRows.h"

// Every settings table of the three documents: processing, rendering, system.
#define QVN_SETTINGS_TABLES(RECORD, CHOICE, FACTS)                                            \
    QVN_PROCESSING_TABLES(RECORD, CHOICE, FACTS)                                              \
    QVN_TABLE_RENDERER(RECORD, CHOICE, FACTS)                                                 \
    QVN_TABLE_SYSTEM(RECORD, CHOICE, FACTS)
