#pragma once

#include "formats/usd/UsdMaterialImport.h"
#include "formats/usd/lib/stage/Stage.h"
#include "image/texturefiles/TextureImportContext.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvnx {

class Asset;
class UsdPrimTable;

// The working state of one importUsd call, made once the stage is open.
struct UsdImportState {
    // Meshes are read at the start time code, animated transforms at the start time code
    // cut to a whole number.
    double startTimeCode = 0.0;
    double endTimeCode = 0.0;
    // The end time code is greater than the start.
    bool hasTimeRange = false;
    // The image and texture registry of the import; its base directory is the input folder.
    image::TextureImportContext textureContext;
    // Which prim purposes are imported; prims of the default purpose always are.
    bool useRender = false;
    bool useProxy = false;
    bool useGuide = false;
    // Material prim path to the variant groups made of that material for other meshes.
    std::map<std::string, std::set<std::int32_t>> materialVariants;
    // Mesh index to its recorded material binding.
    std::map<std::size_t, UsdMeshBinding> meshBindings;
    // Material prim path to the record of the group made for it.
    std::map<std::string, UsdMaterialRecord> materialRecords;
    // Mesh prim path (inside the prototype for an instance proxy) to its mesh index, so
    // that every instance of a prototype shares one mesh.
    std::map<std::string, std::int32_t> meshByPath;
    // The point instancers whose prototypes are being converted, outermost first, and the
    // bytes the instances placed so far take (their nodes and the mesh copies a flattening
    // makes of them).
    std::vector<std::string> activeInstancers;
    std::uint64_t instancedBytes = 0;

    explicit UsdImportState(const std::string& inputFolder) : textureContext(inputFolder) {}
};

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
