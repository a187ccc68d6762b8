/*
 * Turns the processor row table into struct definitions; a record or choice held by value must
 * already be complete where the table expands.
 */
#pragma once

#include "settings/EditSettings.h"
#include "settings/ExportEntrySettings.h"
#include "settings/FlatteningCullingModifierSettings.h"
#include "settings/ImportSettings.h"
#include "settings/OptimizeSettings.h"
#include "settings/RecordRows.h"
#include "settings/tables/ProcessorRows.h"

// The processing root (SProcessor), from settings/tables/ProcessorRows.h.

namespace qvnx::settings {

QVN_TABLE_PROCESSOR(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
