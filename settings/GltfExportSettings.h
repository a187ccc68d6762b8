#pragma once

#include "settings/RecordRows.h"
#include "settings/TextureExportSettings.h"
#include "settings/tables/GltfExportRows.h"

// The glTF, GLB and VRM export records (SGltfExport, SPbrMaterial, SDraco), from
// settings/tables/GltfExportRows.h.

namespace qvnx::settings {

QVN_TABLE_GLTF_EXPORT(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

} // namespace qvnx::settings
