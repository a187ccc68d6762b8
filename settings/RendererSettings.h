#pragma once

#include "settings/RecordRows.h"
#include "settings/tables/RendererRows.h"

// The rendering configuration records (SRenderer, its output choice and the image and
// turntable records), from settings/tables/RendererRows.h.

namespace qvnx::settings {

QVN_TABLE_RENDERER(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
