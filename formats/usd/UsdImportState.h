#pragma once

// The working state of one USD import, which the scene walk, the prim table, the point
// instancers and the material import share.

#include "image/texturefiles/TextureImportContext.h"
#include "material/AttributeSlot.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qvnx {

// The material binding of one imported mesh: one material for the whole mesh, or one per
// geometry subset with the subset of every triangle.
struct UsdMeshBinding {
    // The material bound to the whole mesh; empty for a subset binding.
    std::string materialPath;
    // The materials of the subsets that have one, in subset order.
    std::vector<std::string> subsetMaterials;
    // Per triangle, an index into subsetMaterials; empty for a whole-mesh binding.
    std::vector<std::int32_t> triangleMaterial;
    // The mesh's texture-coordinate primvar names with their UV set index.
    std::map<std::string, std::int32_t> uvSets;
    bool doubleSided = false;
};

// One material prim that became a material group.
struct UsdMaterialRecord {
    std::int64_t groupIndex = -1;
    std::string materialPath;
    // For every textured slot whose texture read a texture-coordinate primvar, its name.
    std::map<qvnmat::AttributeSlot, std::string> texturePrimvars;
    // The texture files left out of this material, each told once.
    std::set<std::string> skippedTextureFiles;
};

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

} // namespace qvnx
