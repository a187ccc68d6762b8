#pragma once

#include "settings/RecordRows.h"
#include "settings/tables/TextureExportRows.h"

// The texture export records (encoder settings, per-model texture formats and maximum
// resolutions), from settings/tables/TextureExportRows.h.

namespace qvnx::settings {

QVN_TABLE_TEXTURE_EXPORT(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
