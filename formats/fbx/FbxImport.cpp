#include "formats/fbx/FbxImport.h"

#include "core/Log.h"
#include "formats/fbx/FbxCommon.h"
#include "formats/fbx/FbxImportContext.h"
#include "formats/fbx/sdk/FbxImporter.h"
#include "formats/fbx/sdk/FbxSceneCheck.h"
#include "formats/fbx/sdk/FbxTriangulate.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace qvnx {

void logFbxAxisSystem(const qvnfbx::AxisSystem& axes)
{
    std::ostream& out = qvn::logInfo(4);
    out << "FBX scene axis system: ";
    if (axes.upAxis == 1)
        out << "X up";
    else if (axes.upAxis == 2)
        out << "Y up";
    else if (axes.upAxis == 3)
        out << "Z up";
    out << (axes.leftHanded ? ", left handed" : ", right handed") << std::endl;
}

void logFbxSystemUnit(const qvnfbx::SystemUnit& unit)
{
    static const std::pair<const char*, qvnfbx::SystemUnit> kNamedUnits[] = {
        {"mm", qvnfbx::SystemUnit::mm()},     {"dm", qvnfbx::SystemUnit::dm()},
        {"cm", qvnfbx::SystemUnit::cm()},     {"m", qvnfbx::SystemUnit::m()},
        {"km", qvnfbx::SystemUnit::km()},     {"inch", qvnfbx::SystemUnit::inch()},
        {"foot", qvnfbx::SystemUnit::foot()}, {"mile", qvnfbx::SystemUnit::mile()},
        {"yard", qvnfbx::SystemUnit::yard()},
    };
    const char* name = "unknown";
    for (const auto& [unitName, named] : kNamedUnits) {
        if (unit == named) {
            name = unitName;
            break;
        }
    }
    qvn::logInfo(4) << "FBX scene system unit: " << name << std::endl;
}

Eigen::Matrix4d toMatrix4d(const qvnfbx::Matrix& matrix)
{
    Eigen::Matrix4d result;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const double value = matrix.at(c, r);
            if (!std::isfinite(value))
                return Eigen::Matrix4d::Identity();
            result(r, c) = value;
        }
    }
    return result;
}

namespace {

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void reportImportFailure(const std::string& status)
{
    qvn::logError(1) << "FBX SDK import failed: '" << status << "'." << std::endl;
}

void checkSceneIntegrity(const qvnfbx::Scene& scene)
{
    std::vector<std::string> details;
    if (qvnfbx::checkScene(scene, details))
        return;
    qvn::logWarning(1) << "FBX SDK scene integrity check failed." << std::endl;
    for (std::size_t i = 0; i < details.size(); ++i)
        qvn::logInfo(3) << "Detail #" << (i + 1) << ": " << details[i] << std::endl;
}

// Opens the file, reads it into the scene and reports its version, axes and unit.
bool loadFbxScene(qvnfbx::Manager& manager, qvnfbx::Scene& scene, FbxImportContext& context, const std::string& path)
{
    qvnfbx::Importer importer;
    if (!importer.initialize(path, -1, manager.ioSettings())) {
        reportImportFailure(importer.statusText());
        return false;
    }
    if (!importer.isFbx()) {
        qvn::logError(1) << "FBX SDK import failed: file is not an FBX file." << std::endl;
        return false;
    }
    int sdkMajor = 0, sdkMinor = 0, sdkRevision = 0;
    qvnfbx::Importer::layerVersion(sdkMajor, sdkMinor, sdkRevision);
    importer.fileVersion(context.fileMajor, context.fileMinor, context.fileRevision);
    qvn::logInfo(3) << "File FBX version is " << context.fileMajor << "." << context.fileMinor << "."
                    << context.fileRevision << " (SDK: " << sdkMajor << "." << sdkMinor << "." << sdkRevision << ")."
                    << std::endl;
    if (!importer.import(scene)) {
        reportImportFailure(importer.statusText());
        return false;
    }
    context.applicationName = scene.info.applicationName;
    context.applicationVersion = scene.info.applicationVersion;
    logFbxAxisSystem(scene.globalSettings.axisSystem);
    logFbxSystemUnit(scene.globalSettings.systemUnit);
    checkSceneIntegrity(scene);
    for (const std::string& warning : scene.meshReadWarnings)
        qvn::logWarning(1) << warning << std::endl;
    // A connection that cannot be read lost a link of the scene (a mesh to its node, a material
    // to its mesh) whose ends nobody can tell: the import reads on to name every such record,
    // then fails.
    for (const std::string& connection : scene.unreadableConnections) {
        qvn::logError(1) << "Cannot read FBX " << connection << "; the link it holds is lost." << std::endl;
        context.lostData = true;
    }
    return true;
}

// Sets the node's static local transform and returns its global one, which the walk hands to
// the node's children: each global is composed once, from its parent's (given by the caller, or
// evaluated along the chain when the walk starts below the top).
qvnfbx::Matrix setNodeTransform(const qvnfbx::Node& fbxNode, Node& node, const qvnfbx::Matrix* parentGlobal)
{
    const qvnfbx::Matrix parentMatrix = parentGlobal     ? *parentGlobal
                                        : fbxNode.parent ? fbxNode.parent->evaluateGlobalTransform()
                                                         : qvnfbx::Matrix();
    const qvnfbx::Matrix global = fbxNode.evaluateGlobalTransform(parentMatrix);
    // A node of inherit type RrSs takes its parent's scale after its own rotation, which the
    // plain product of parent and child matrices does not do: its matrix is the one that puts
    // it, under its parent's global placement, where the scene's evaluation puts it. Under an
    // unevenly scaled, turned parent that matrix has a shear, which it keeps.
    if (fbxNode.parent && fbxNode.properties.inheritType == qvnfbx::InheritType::RrSs) {
        node.setMatrix(toMatrix4d(global * parentMatrix.inverse()));
        return global;
    }
    const qvnfbx::Matrix local = fbxNode.evaluateLocalTransform();
    qvnfbx::Vector3 translation, scaling;
    qvnfbx::Quaternion rotation;
    local.decompose(translation, rotation, scaling);
    if (fbxNode.parent && fbxNode.properties.inheritType == qvnfbx::InheritType::Rrs)
        scaling = {1, 1, 1};
    node.setMatrix(toMatrix4d(qvnfbx::Matrix::compose(translation, rotation, scaling)));
    return global;
}

bool isNodeAnimated(const qvnfbx::Node& fbxNode, const FbxImportContext& context)
{
    for (const char* property : {"Lcl Rotation", "Lcl Translation", "Lcl Scaling"})
        if (isPropertyAnimated(fbxNode, property, context.animationLayers))
            return true;
    return false;
}

// The channels of the sampled stacks that animate the node target its asset node.
void targetAnimationChannels(const qvnfbx::Node& fbxNode, const Node& node, FbxImportContext& context)
{
    const auto found = context.nodeChannels.find(&fbxNode);
    if (found == context.nodeChannels.end())
        return;
    for (const auto& [stack, channels] : found->second)
        for (const std::size_t channel : channels)
            context.stacks[stack].channels[channel].nodeId = node.id;
}

void reportUnconnectedTextures(const qvnfbx::Node& fbxNode, FbxSceneWalk& walk)
{
    if (walk.pendingTextures.empty())
        return;
    if (fbxNode.attributeType == qvnfbx::AttributeType::Mesh) {
        qvn::logWarning(1) << "Some textures could not be connected to UV maps." << std::endl;
        for (const FbxPendingTexture& pending : walk.pendingTextures)
            qvn::logInfo(3) << " - " << pending.fileName << std::endl;
    }
    walk.pendingTextures.clear();
}

// The node and its subtree. The children are converted with an explicit stack of pending
// work so that a deep chain of nodes does not exhaust the call stack.
void convertNode(const qvnfbx::Node& fbxRoot, Node& root, FbxSceneWalk& walk)
{
    struct Work {
        const qvnfbx::Node* fbxNode;
        Node* node;
        std::size_t parentGlobal; // index into globals, kNoParent at the start of the walk
    };
    constexpr std::size_t kNoParent = std::numeric_limits<std::size_t>::max();
    // The global transform of every node met so far, by the order of meeting.
    std::vector<qvnfbx::Matrix> globals;
    std::vector<Work> stack{{&fbxRoot, &root, kNoParent}};
    while (!stack.empty()) {
        const Work work = stack.back();
        stack.pop_back();
        const qvnfbx::Node& fbxNode = *work.fbxNode;
        Node& node = *work.node;
        node.name = fbxNode.name;
        walk.nodeIds[fbxNode.id] = node.id;

        std::vector<const qvnfbx::Material*> materials;
        for (const qvnfbx::Material* material : fbxNode.materials) {
            if (!material)
                continue;
            materials.push_back(material);
            convertMaterial(*material, walk);
        }
        const qvnfbx::Matrix* parentGlobal = work.parentGlobal == kNoParent ? nullptr : &globals[work.parentGlobal];
        const qvnfbx::Matrix global = setNodeTransform(fbxNode, node, parentGlobal);
        const std::size_t globalIndex = globals.size();
        globals.push_back(global);
        if (isNodeAnimated(fbxNode, *walk.context))
            node.setTransformKind(1);
        if (fbxNode.attributeType == qvnfbx::AttributeType::Mesh && fbxNode.mesh)
            convertMesh(fbxNode, *fbxNode.mesh, node, materials, walk);
        reportUnconnectedTextures(fbxNode, walk);
        targetAnimationChannels(fbxNode, node, *walk.context);

        // Children are all appended before any is visited, so the pointers stay valid.
        node.children.reserve(fbxNode.children.size());
        for (const qvnfbx::Node* child : fbxNode.children) {
            if (child)
                node.children.emplace_back();
        }
        std::size_t next = node.children.size();
        for (auto it = fbxNode.children.rbegin(); it != fbxNode.children.rend(); ++it) {
            if (*it)
                stack.push_back({*it, &node.children[--next], globalIndex});
        }
    }
}

bool convertNodeTree(qvnfbx::Scene& scene, FbxImportContext& context, Asset& asset, const std::string& folder)
{
    const qvnfbx::Node* root = scene.rootNode();
    if (!root)
        return false;
    FbxSceneWalk walk;
    walk.scene = &scene;
    walk.context = &context;
    walk.asset = &asset;
    walk.folder = folder;
    for (const qvnfbx::Node* node : scene.nodes())
        if (node && node->attributeType == qvnfbx::AttributeType::Mesh && node->mesh)
            ++walk.pendingMeshUsers[node->mesh];
    convertNode(*root, asset.rootNode, walk);
    if (walk.sawSkin)
        asset.hasSkinnedAnimations = true;
    if (walk.sawBlendShape)
        asset.hasMorphTargets = true;
    connectSkins(walk);
    return true;
}

void removeFlatNormalMaps(Asset& asset)
{
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        if (!group)
            continue;
        const auto material = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(group->getActiveMaterial());
        if (material && material->removeFlatNormalMaps())
            qvn::logWarning(1) << "Ignoring unsupported bump texture in material '" << material->getName() << "'."
                               << std::endl;
    }
}

} // namespace

bool importFbx(const std::string& path, Asset& asset)
{
    const std::string folder = folderOf(path);
    qvnfbx::Manager manager;
    manager.setIOSettings(manager.createIOSettings("IOSRoot"));
    qvnfbx::Scene* scene = manager.createScene("scene");
    if (!scene) {
        qvn::logError(1) << "Failed to create FBX SDK scene." << std::endl;
        return false;
    }
    FbxImportContext context;
    if (!loadFbxScene(manager, *scene, context, path))
        return false;

    qvnfbx::AxisSystem::convertScene(*scene, qvnfbx::AxisSystem::mayaYUp());
    if (!(scene->globalSettings.systemUnit == qvnfbx::SystemUnit::cm())) {
        qvnfbx::SystemUnit::convertScene(*scene, qvnfbx::SystemUnit::cm());
        qvn::logInfo(4) << "Converting scene to cm.\n";
    } else {
        qvn::logInfo(4) << "Scene was in cm.\n";
    }
    const double toMetres = qvnfbx::SystemUnit::cm().conversionFactorTo(qvnfbx::SystemUnit::m());
    readAnimationStacks(*scene, context);
    qvnfbx::TriangulationReport triangulation;
    qvnfbx::triangulateScene(*scene, &triangulation);
    // Edge-only polygons (two corners, as curve and wire tools write them) and polygons
    // without three distinct corners have no area; they are dropped, not made into
    // zero-area triangles.
    for (const auto& [mesh, dropped] : triangulation.droppedByMesh)
        qvn::logWarning(1) << "Dropped " << dropped << " polygon" << (dropped == 1 ? "" : "s")
                           << " with fewer than three corners from mesh '" << mesh << "'." << std::endl;
    convertNodeTree(*scene, context, asset, folder);
    buildAnimations(context, asset);

    removeFlatNormalMaps(asset);
    asset.removeUnreferencedMaterials(false);
    asset.scaleRoot(toMetres);
    return !context.lostData;
}

} // namespace qvnx
