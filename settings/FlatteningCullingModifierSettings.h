#pragma once

#include "settings/RecordRows.h"
#include "settings/tables/FlatteningCullingModifierRows.h"

// The scene-graph flattening, mesh culling and modifier records, from
// settings/tables/FlatteningCullingModifierRows.h.

namespace qvnx::settings {

QVN_TABLE_FLATTENING_CULLING_MODIFIER(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
