#pragma once

#include "settings/MaterialOptimizationSettings.h"
#include "settings/RecordRows.h"
#include "settings/tables/OptimizeRows.h"

// The optimize records (SOptimize and below: remesher, decimator, targets, animation), from
// settings/tables/OptimizeRows.h.

namespace qvnx::settings {

QVN_TABLE_OPTIMIZE(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
