#pragma once

#include "settings/RecordRows.h"
#include "settings/TextureExportSettings.h"
#include "settings/tables/FormatExportRows.h"

// The FBX, OBJ, PLY, CTM and STL export records, from settings/tables/FormatExportRows.h.

namespace qvnx::settings {

QVN_TABLE_FORMAT_EXPORT(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
