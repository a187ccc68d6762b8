#pragma once

#include "formats/usd/UsdImportState.h"
#include "formats/usd/lib/stage/Attribute.h"
#include "formats/usd/lib/stage/Prim.h"
#include "material/AttributeSlot.h"
#include "material/SkippedTexture.h"
#include "material/Texture.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvnx::image {
class TextureImportContext;
}

namespace qvnx {

class Asset;
class Mesh;
struct UsdFaceInfo;

// What the texture-node chain behind one connected shader input says.
struct UsdTextureInfo {
    // The texture-coordinate primvar a primvar reader named; empty when none did.
    std::string primvarName;
    bool hasTransform = false;
    std::array<float, 2> scale{1.0F, 1.0F};
    // The accumulated translation, converted to the texture offset once a transform is read.
    std::array<float, 2> offset{0.0F, 0.0F};
    float rotation = 0.0F; // radians
    std::array<float, 4> colorScale{1.0F, 1.0F, 1.0F, 1.0F};
    std::int32_t wrapS = qvnmat::TextureSampler::kRepeat;
    std::int32_t wrapT = qvnmat::TextureSampler::kRepeat;
};

// The texture of one connected shader input, with what its chain says about using it.
struct UsdInputTexture {
    std::shared_ptr<qvnmat::Texture> texture;
    // The file of a texture left out because it is missing or cannot be decoded (else empty).
    std::string lostFile;
    qvnmat::TextureFileProblem lostFileProblem = qvnmat::TextureFileProblem::Missing;
    qvnmat::TextureTransform transform;
    std::array<float, 4> colorScale{1.0F, 1.0F, 1.0F, 1.0F};
    // The source output the input is connected to ("rgb", "r", "a").
    std::string outputName;
    std::string primvarName;
};

// Whether a prim is a shader (of any id).
bool isUsdShader(const qvnusd::Prim& prim);

// Turns the accumulated translation, rotation and scale of a texture transform node into
// the offset of the asset's texture transform: the ARKit convention when arkit is set, the
// generic one otherwise. Rotation and scale stay as they are.
void convertUsdTextureOffset(UsdTextureInfo& info, bool arkit);

// Follows a shader input's connection to its texture nodes and loads the image they name
// through the import's texture context. An input whose chain names no readable image gives
// no texture; an unreadable image is recorded in the context.
UsdInputTexture readUsdInputTexture(const qvnusd::Attribute& input, image::TextureImportContext& context);

// Warns once the import is done about a texture node whose file no material input asked for (a
// connection that names no input, a shader of no known kind): its texture is left out.
void warnUnreadUsdTexture(const qvnusd::Prim& shader, const image::TextureImportContext& context);

// Reads a material prim into a new material group of the asset and records it in the
// state's materialRecords; false when the prim holds no recognised surface shader (no group
// is added then).
bool convertUsdMaterial(UsdImportState& state, const qvnusd::Prim& material, Asset& asset);

// Records the binding of a mesh that is about to be appended to the asset (its index is the
// asset's current mesh count) in the state's meshBindings.
void recordUsdMeshBinding(UsdImportState& state, const qvnusd::Prim& meshPrim, const Asset& asset, const Mesh& mesh,
                          const std::map<std::string, std::int32_t>& uvSets, const UsdFaceInfo& faceInfo,
                          bool doubleSided);

// The material group a mesh binding uses of a material: the material's own group when it
// fits the mesh's double-sidedness and UV sets, else a fitting variant group made earlier,
// else a new variant group appended to the asset.
std::int32_t resolveUsdMaterialGroup(UsdImportState& state, Asset& asset, const UsdMeshBinding& binding,
                                     const UsdMaterialRecord& record);

// The material bound to a prim for all purposes, else for preview, else for full; invalid
// when none is.
qvnusd::Prim computeUsdBoundMaterial(const qvnusd::Prim& prim);

// Gives every mesh with a recorded binding its material index, or its per-triangle material
// indices, in ascending mesh index.
void resolveUsdMeshBindings(UsdImportState& state, Asset& asset);

} // namespace qvnx
