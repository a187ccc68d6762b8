#pragma once

#include "settings/RecordRows.h"
#include "settings/tables/ImportRows.h"

#include <limits>

// The import records (SImport with its general, USD, CAD and discard records), from
// settings/tables/ImportRows.h.

namespace qvnx::settings {

QVN_TABLE_IMPORT(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
