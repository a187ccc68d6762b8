#pragma once

#include "settings/FormatExportSettings.h"
#include "settings/GltfExportSettings.h"
#include "settings/RecordRows.h"
#include "settings/UsdExportSettings.h"
#include "settings/tables/ExportEntryRows.h"

#include <string>

// The export entry (SExport), its discard record and the format choice with its twelve
// wrappers, from settings/tables/ExportEntryRows.h.

namespace qvnx::settings {

QVN_TABLE_EXPORT_ENTRY(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)

// The extension (without dot) of the entry's output file: "gltf", "glb", "vrm", "usd",
// "usda", "usdc", "usdz", "fbx", "obj", "ply", "ctm", "stl" for the format alternatives 0 to
// 11; the empty text when the format holds no alternative.
std::string exportFileExtension(const SExport& entry);

} // namespace qvnx::settings
