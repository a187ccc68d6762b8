#pragma once

#include "settings/BakingSettings.h"
#include "settings/RecordRows.h"
#include "settings/tables/EditRows.h"

// The 3D edit records (S3dEdit and below: normals, model edit, material edit and replacer),
// from settings/tables/EditRows.h.

namespace qvnx::settings {

QVN_TABLE_EDIT(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
