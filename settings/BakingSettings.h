#pragma once

#include "settings/RecordRows.h"
#include "settings/tables/BakingRows.h"

// The texture baking, UV atlas and drop-texture records (SAtlasGenerator, STextureBaker,
// SDropTextures ...), from settings/tables/BakingRows.h.

namespace qvnx::settings {

QVN_TABLE_BAKING(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
