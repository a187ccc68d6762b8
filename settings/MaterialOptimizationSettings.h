#pragma once

#include "settings/BakingSettings.h"
#include "settings/EditSettings.h"
#include "settings/RecordRows.h"
#include "settings/tables/MaterialOptimizationRows.h"

// The material optimisation and regeneration records (SMaterialOptimization,
// SMaterialRegenerator and below), from settings/tables/MaterialOptimizationRows.h.

namespace qvnx::settings {

QVN_TABLE_MATERIAL_OPTIMIZATION(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
