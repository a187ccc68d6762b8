#pragma once

// The FBX writer: the export copy of an asset as an FBX file, binary with the textures
// embedded or ASCII with the texture files beside it. The node tree carries local
// translation, rotation and scaling; every asset mesh becomes one geometry with normals,
// tangents, binormals, UV sets and material indices; every material group becomes one
// 3ds Max Physical material with its texture maps. Skins, animations, cameras, lights and
// vertex colours are not written.

#include "core/TempFolder.h"
#include "formats/fbx/sdk/FbxBuilders.h"
#include "image/texturefiles/TextureEncodings.h"
#include "material/AttributeSlot.h"
#include "material/Texture.h"

#include <Eigen/Geometry>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qvnmat {
class SlotMaterial;
}

namespace qvnx {

class Asset;
class Mesh;
class Node;

namespace settings {
struct SExport;
struct SFbxExport;
} // namespace settings

// Writes the asset (changed in place: flat textures become values, normal maps may be
// flipped, the root transform is scaled and moved) to path; texture files of an ASCII file
// go to outputFolder. False after the reason was written to the error stream.
bool writeFbx(Asset& asset, const std::string& path, const std::string& outputFolder,
              const settings::SExport& exportEntry);

// The state of one FBX export, shared by the texture, mesh, material and node writers.
struct FbxExportContext {
    Asset* asset = nullptr;
    qvnfbx::Manager* manager = nullptr;
    qvnfbx::Scene* scene = nullptr;
    std::string outputFolder;
    // One geometry per asset mesh and one material per material group, in the asset's order.
    std::vector<qvnfbx::Mesh*> meshes;
    std::vector<qvnfbx::Material*> materials;
    // The texture objects of each textured slot of each material, by texture property name. A
    // slot whose instance an earlier slot of its material has has none.
    std::map<std::pair<const qvnmat::SlotMaterial*, qvnmat::AttributeSlot>, std::map<std::string, qvnfbx::Texture*>>
        textures;
    // Binary exports only: where the texture files wait to be embedded; its files go with it.
    std::shared_ptr<qvnio::utils::TempFolder> temporaryFolder;
    image::TextureExportOptions encoderOptions;
};

// The active slot material of every material group, in group order; an empty glTF material
// stands in for a group without one, so that material indices keep their meaning.
std::vector<std::shared_ptr<qvnmat::SlotMaterial>> exportedMaterials(const Asset& asset);

// Texture files and texture objects of every material group's active slot material.
void exportFbxTextures(Asset& asset, FbxExportContext& context, const settings::SFbxExport& fbxExportSettings);
// One geometry, appended to the context's meshes.
void exportFbxMesh(const Mesh& mesh, FbxExportContext& context);
// One 3ds Max Physical material, appended to the context's materials.
void exportFbxMaterial(const qvnmat::SlotMaterial& material, FbxExportContext& context);
// The node's transform, mesh and materials on fbxNode, and the subtree of its children below it.
void exportFbxNode(qvnfbx::Node& fbxNode, const Node& node, FbxExportContext& context);

// The alpha the material's values give its surface: its opacity value, else its base colour's
// alpha, else 1.
double materialAlpha(const qvnmat::SlotMaterial& material);
// The alpha cutoff of a masked material, within [0, 1] (0.5 for one that is not a number);
// below 0 for a material that is not masked.
double maskCutoff(const qvnmat::SlotMaterial& material);

// The node's name, or "__node__" + its id for an unnamed node.
std::string fbxNodeName(const Node& node);
// "uv_" + the index in decimal.
std::string uvSetName(int index);
// Euler angles in degrees, applied about X, then Y, then Z, of a rotation quaternion.
qvnfbx::Vector3 fbxEulerAngles(const Eigen::Quaterniond& rotation);
// The path with "_cutout" between its stem and its extension.
std::string cutoutFileName(const std::string& path);

// A file texture of the path with the instance's transform (rotation in degrees) and UV set,
// which the material connects directly: every texture object written names a file, since a
// reader looks for the file of each.
qvnfbx::Texture* createFbxFileTexture(qvnfbx::Scene& scene, const std::string& name, const std::string& path,
                                      const qvnmat::TextureTransform& transform, std::int32_t uvSet);

} // namespace qvnx
