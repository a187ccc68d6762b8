#pragma once

#include "formats/usd/UsdImportState.h"
#include "formats/usd/lib/stage/Stage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvnx {

class Asset;
class UsdPrimTable;

// Reads a USDZ package: its uncompressed entries are unpacked into a temporary folder that
// the asset keeps, and the first layer among them is imported.
bool importUsdz(const std::string& path, Asset& asset);

// Reads a USD layer file (text or crate) with everything it composes into the asset. On
// false the cause is on the error stream and the asset may hold part of the scene.
bool importUsd(const std::string& path, Asset& asset);

// With the system setting restrictToSubfolders, whether every layer and asset file the
// stage's root layer depends on lies inside the root layer's folder; true when the setting
// is off.
bool checkUsdDependencies(const qvnusd::Stage& stage);

// The folder the subfolder restriction keeps a stage in: the folder of its root layer (of
// the package that holds it), or the layer path itself when that is no file.
std::string usdRestrictionBase(const qvnusd::Layer& rootLayer);
// Whether the restriction lets a layer file of the stage be opened.
bool isUsdLayerAllowed(const std::string& base, const std::string& layerPath);

// Converts the indexed prims into the asset's node tree, meshes, cameras and materials.
// Fails where a point instancer is refused.
qvn::Result convertUsdScene(UsdImportState& state, UsdPrimTable& primIndex, Asset& asset);

// Sets useRender, useProxy and useGuide from a purpose setting: its comma-separated pieces,
// not trimmed, each naming one purpose exactly.
void selectUsdPurposes(const std::string& purposeSetting, UsdImportState& state);

// Brings the imported asset to metres: the root scale, material distances and cameras by
// the stage's metres per unit (not finite or not positive counts as unauthored: 0.01).
void applyUsdStageUnits(double metersPerUnit, Asset& asset);

} // namespace qvnx
