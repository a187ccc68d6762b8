#pragma once

#include "settings/RecordRows.h"
#include "settings/TextureExportSettings.h"
#include "settings/tables/UsdExportRows.h"

// The USD export records (SUsdExport and its two material records), from
// settings/tables/UsdExportRows.h.

namespace qvnx::settings {

QVN_TABLE_USD_EXPORT(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
