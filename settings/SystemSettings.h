#pragma once

#include "settings/RecordRows.h"
#include "settings/tables/SystemRows.h"

// The system configuration records (SSystem, SStreams), from settings/tables/SystemRows.h.

namespace qvnx::settings {

QVN_TABLE_SYSTEM(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
