/*
 * Builds an FBX scene in memory from the asset and has the layer's exporter write it. writeFbx
 * sets up the exporter, prepares the materials, and then adds textures, meshes, materials and
 * nodes to the scene through one shared FbxExportContext. Units and axes are converted on the
 * finished scene, just before it is written. The asset is changed on the way, for instance by
 * scaling its root, so it is not fit for another export afterwards.
 */
#include "formats/fbx/FbxExport.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "formats/fbx/FbxCommon.h"
#include "formats/fbx/sdk/FbxExporter.h"
#include "formats/fbx/sdk/FbxImporter.h"
#include "image/ChannelOps.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "settings/ExportEntrySettings.h"

#include <map>
#include <ostream>
#include <vector>

namespace qvnx {

namespace {

using qvnmat::AttributeSlot;
using settings::EFbxAxisSystem;
using settings::EFbxExportUnits;

// The file unit of a units setting.
qvnfbx::SystemUnit systemUnitOf(EFbxExportUnits units)
{
    switch (units) {
    case EFbxExportUnits::kMm: return qvnfbx::SystemUnit::mm();
    case EFbxExportUnits::kDm: return qvnfbx::SystemUnit::dm();
    case EFbxExportUnits::kCm: return qvnfbx::SystemUnit::cm();
    case EFbxExportUnits::kKm: return qvnfbx::SystemUnit::km();
    case EFbxExportUnits::kInch: return qvnfbx::SystemUnit::inch();
    case EFbxExportUnits::kFoot: return qvnfbx::SystemUnit::foot();
    case EFbxExportUnits::kMile: return qvnfbx::SystemUnit::mile();
    case EFbxExportUnits::kYard: return qvnfbx::SystemUnit::yard();
    // Metres share the return below with any value outside the enumeration.
    case EFbxExportUnits::kM: break;
    }
    return qvnfbx::SystemUnit::m();
}

void reportExportFailure(const std::string& status)
{
    qvn::logError(1) << "FBX SDK export failed: '" << status << "'." << std::endl;
}

// The slots whose flat textures become values, in the order they are tried.
constexpr AttributeSlot kFlatTextureSlots[] = {
    qvnmat::Metallic,           qvnmat::Roughness,  qvnmat::Emissive,       qvnmat::TSNormal,     qvnmat::Clearcoat,
    qvnmat::ClearcoatRoughness, qvnmat::SheenColor, qvnmat::SheenRoughness, qvnmat::Transmission, qvnmat::SpecularColor,
};

// Flat textures become values; with flip, every tangent-space normal map gets its green
// channel inverted, an image shared by several textures once.
void prepareMaterials(const std::vector<std::shared_ptr<qvnmat::SlotMaterial>>& materials, bool flip)
{
    // Both maps are keyed by the image's address. The second one also holds a shared pointer,
    // which keeps each original image alive while the textures are moved over to the flipped one.
    std::map<const qvnmat::TextureImage*, std::vector<std::shared_ptr<qvnmat::Texture>>> normalTextures;
    std::map<const qvnmat::TextureImage*, std::shared_ptr<qvnmat::TextureImage>> images;
    for (const std::shared_ptr<qvnmat::SlotMaterial>& material : materials) {
        // Done with or without flip, and before the normal texture is fetched, so the lookup sees
        // the slot as the replacement left it.
        for (const AttributeSlot slot : kFlatTextureSlots)
            material->replaceFlatTextureByValue(slot, 0.0);
        const std::shared_ptr<qvnmat::Texture> normal = material->getTexture(qvnmat::TSNormal);
        if (normal && normal->image) {
            normalTextures[normal->image.get()].push_back(normal);
            images[normal->image.get()] = normal->image;
        }
    }
    if (!flip)
        return;
    // Flipping waits until all textures are collected. An image used by three textures is flipped
    // once and all three get the result; flipping per material would invert a shared texture twice
    // and so undo the change.
    for (auto& [key, textures] : normalTextures) {
        const std::shared_ptr<qvnmat::TextureImage> flipped = image::flipNormalMapGreen(*images[key]);
        // If no flipped image could be made, the textures keep the one they have.
        if (!flipped)
            continue;
        for (const std::shared_ptr<qvnmat::Texture>& texture : textures)
            texture->image = flipped;
    }
}

// The writer of the file: the native binary one, or the first whose description names ASCII
// (-1, the layer's choice, when there is none).
int chooseWriter(bool binary)
{
    if (binary)
        return 0;
    // The search is case-sensitive and finds only a lower-case "ascii" in the description.
    for (int i = 0; i < qvnfbx::writerCount(); ++i) {
        if (qvnfbx::isFbxWriter(i) && qvnfbx::writerDescription(i).find("ascii") != std::string::npos)
            return i;
    }
    return -1;
}

// The first writable 2019 version that the exporter accepts; the default stays otherwise.
void chooseFileVersion(qvnfbx::Exporter& exporter, bool binary)
{
    for (const std::string& version : qvnfbx::Exporter::writableVersions()) {
        if (version.find("2019") == std::string::npos)
            continue;
        // A refused version is not an error; the search goes on with the next entry.
        if (exporter.setFileExportVersion(version)) {
            qvn::logInfo(3) << "FBX " << (binary ? "binary" : "ascii") << " file version " << version << std::endl;
            return;
        }
    }
}

// The root's transform goes on a node of its own below the scene root when it is not the
// identity. So does a root that carries a mesh: the scene root itself is never written as
// a node, and its mesh would be lost.
void exportNodeTree(Asset& asset, FbxExportContext& context)
{
    const Node& root = asset.rootNode;
    qvnfbx::Node* sceneRoot = context.scene->rootNode();
    // Depends on the root as writeFbx leaves it, after scaling and applyRootTransform.
    if (root.hasTransform() || root.mesh >= 0) {
        qvnfbx::Node* node = context.scene->createNode(fbxNodeName(root));
        sceneRoot->addChild(node);
        exportFbxNode(*node, root, context);
    } else {
        exportFbxNode(*sceneRoot, root, context);
    }
}

} // namespace

std::vector<std::shared_ptr<qvnmat::SlotMaterial>> exportedMaterials(const Asset& asset)
{
    std::vector<std::shared_ptr<qvnmat::SlotMaterial>> materials;
    materials.reserve(asset.materialGroups.size());
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(group);
        // A group without an active slot material gets a default one, so the list has one entry
        // per group and entry i always belongs to group i.
        if (!material)
            material = std::make_shared<qvnmat::GLTFMaterial>();
        materials.push_back(std::move(material));
    }
    return materials;
}

bool writeFbx(Asset& asset, const std::string& path, const std::string& outputFolder,
              const settings::SExport& exportEntry)
{
    const settings::SFbx* format = exportEntry.format.getIf<settings::SFbx>();
    if (!format) {
        qvn::logError(1) << "Missing format specific settings" << std::endl;
        return false;
    }
    const settings::SFbxExport& fbxSettings = format->fbx;
    const bool binary = fbxSettings.preferBinaryFormat.value;

    FbxExportContext context;
    const settings::STextureCompression& compression = fbxSettings._3dsMaxPhysicalMaterial.textureCompression;
    // The options are given the addresses of the WebP and KTX settings inside exportEntry, which
    // outlives the context.
    context.encoderOptions = image::TextureExportOptions(image::toTextureCopyPolicy(exportEntry.reencodeTextures.value),
                                                         exportEntry.preserveTextureFilenames.value, compression.jpeg,
                                                         &compression.webp, &compression.ktx);
    context.asset = &asset;
    context.outputFolder = outputFolder;

    qvnfbx::Manager manager;
    context.manager = &manager;
    qvnfbx::IOSettings* ioSettings = manager.createIOSettings("IOSRoot");
    manager.setIOSettings(ioSettings);
    qvnfbx::Exporter exporter;
    int major = 0, minor = 0, revision = 0;
    qvnfbx::Importer::layerVersion(major, minor, revision);
    qvn::logInfo(3) << "FBX SDK Version: " << major << "." << minor << "." << revision << std::endl;

    // Only the binary form embeds its textures. The temporary folder for them is kept in the
    // context, which lives until writeFbx returns, so it is still there when exportScene runs.
    if (binary) {
        ioSettings->setBool(qvnfbx::kEmbeddedSetting, true);
        context.temporaryFolder = qvnio::utils::TempFolder::create();
        if (!context.temporaryFolder) {
            qvn::logError(1) << "Could not create a temporary folder for the FBX textures." << std::endl;
            return false;
        }
    }
    if (!exporter.initialize(path, chooseWriter(binary), ioSettings)) {
        reportExportFailure(exporter.statusText());
        return false;
    }
    chooseFileVersion(exporter, binary);

    context.scene = manager.createScene("scene");
    // Metres are the starting point for both ways of handling units below.
    context.scene->globalSettings.systemUnit = qvnfbx::SystemUnit::m();
    context.scene->globalSettings.axisSystem = qvnfbx::AxisSystem();

    // The list is made once and used twice. A second call would create new default materials for
    // groups without one, and they would not be those prepared here.
    const std::vector<std::shared_ptr<qvnmat::SlotMaterial>> materials = exportedMaterials(asset);
    // Has to precede the texture export, so that replaced flat textures and flipped normal maps
    // are taken into account there.
    prepareMaterials(materials, fbxSettings.flipNormalmapY.value);
    exportFbxTextures(asset, context, fbxSettings);
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes)
        exportFbxMesh(*mesh, context);
    for (const std::shared_ptr<qvnmat::SlotMaterial>& material : materials)
        exportFbxMaterial(*material, context);

    const EFbxExportUnits units = fbxSettings.units.value;
    const qvnfbx::SystemUnit targetUnit = systemUnitOf(units);
    // Without unit conversion the numbers themselves are scaled: for millimetres the factor is 100
    // / 0.1 = 1000, so a length of 2 becomes 2000. The scene's unit setting stays at metres in
    // this case.
    if (!fbxSettings.unitConversion.value && units != EFbxExportUnits::kM)
        asset.scaleRoot(qvnfbx::SystemUnit::m().centimetres() / targetUnit.centimetres());
    // Comes after the scaling, so that the factor is part of the root transform, and before
    // exportNodeTree, which checks whether the root still has one. With animated top-level nodes
    // the transform stays on the root and gets a node of its own.
    if (!asset.hasAnimatedTopLevelNodes())
        asset.applyRootTransform(false);
    exportNodeTree(asset, context);

    // Converts the scene as a whole, so the node tree has to be complete by now.
    if (fbxSettings.unitConversion.value)
        qvnfbx::SystemUnit::convertScene(*context.scene, targetUnit, qvnfbx::ConversionOptions{});
    const EFbxAxisSystem axes = fbxSettings.axisSystem.value;
    // The index is the setting's value minus one, so value 1 selects predefined system 0; the
    // order of the enumeration has to match that of the predefined systems.
    if (axes != EFbxAxisSystem::kOriginal)
        qvnfbx::AxisSystem::convertScene(*context.scene, qvnfbx::AxisSystem::predefined(static_cast<int>(axes) - 1));
    // Logged after the conversion and therefore shows the axes that are written.
    logFbxAxisSystem(context.scene->globalSettings.axisSystem);

    if (!exporter.exportScene(*context.scene)) {
        reportExportFailure(exporter.statusText());
        return false;
    }
    return true;
}

} // namespace qvnx
