#pragma once

// The material replacer of the import post-processing (formats/FormatServices.h): the
// configured materialReplacer applied to the freshly read asset.

#include "formats/FormatServices.h"

namespace qvnx {

class ImportMaterialEdits : public IImportMaterialEdits {
public:
    // Fills a replacer record from its defaults and the settings and applies it: plain
    // materials, box-projected UVs and the checker texture as asked, or, for the
    // dropTextures alternative, the flat-texture removal with its thresholds.
    void replaceMaterials(Asset& asset, const settings::SMaterialReplacer& replacer, qvn::Metrics& metrics) override;
};

// Installs ImportMaterialEdits; main calls it before the first command.
void installImportMaterialEdits();

} // namespace qvnx
