#pragma once

namespace qvnx {

class Asset;

// Adapts the export copy's materials to the USD networks, in this order: transmission into
// alpha (materials with the same opacity texture, transmission texture and value share one
// combined texture), a UsdPreviewSurface variant for each group that holds an Adobe Standard
// material but none of kind 2, the Adobe Thickness value moved to ThicknessScale, normal
// scales baked into their textures, and the active materials' base colours following their
// opacity textures to the combined ones. Replaced textures keep their UV set and transform.
void prepareUsdMaterials(Asset& asset);

} // namespace qvnx
