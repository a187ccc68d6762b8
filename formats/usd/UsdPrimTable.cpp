#include "formats/usd/UsdPrimTable.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "formats/usd/UsdImportState.h"
#include "formats/usd/UsdMaterialImport.h"
#include "formats/usd/UsdMeshImport.h"
#include "formats/usd/UsdPointInstancer.h"
#include "formats/usd/lib/schema/Geom.h"
#include "formats/usd/lib/schema/Xformable.h"
#include "formats/usd/lib/stage/Attribute.h"

#include <cmath>
#include <set>
#include <string_view>
#include <utility>

namespace qvnx {

namespace {

// The prim types that can carry a transform; every one of them is imageable too.
const std::set<std::string_view> kXformableTypes = {
    "Xform",         "Mesh",       "Camera",    "Points",        "BasisCurves",   "NurbsCurves",
    "HermiteCurves", "NurbsPatch", "TetMesh",   "Cube",          "Sphere",        "Cylinder",
    "Cylinder_1",    "Capsule",    "Capsule_1", "Cone",          "Plane",         "PointInstancer",
    "Volume",        "SkelRoot",   "Skeleton",  "DistantLight",  "DomeLight",     "DomeLight_1",
    "SphereLight",   "RectLight",  "DiskLight", "CylinderLight", "GeometryLight", "PortalLight",
};

bool isXformable(const qvnusd::Prim& prim) { return kXformableTypes.count(prim.typeName().str()) != 0; }

// Imageable prims have a purpose; a Scope is imageable without a transform.
bool isImageable(const qvnusd::Prim& prim) { return isXformable(prim) || prim.typeName().str() == "Scope"; }

bool isMaterial(const qvnusd::Prim& prim) { return prim.typeName().str() == "Material"; }

bool isPointInstancer(const qvnusd::Prim& prim) { return prim.typeName().str() == "PointInstancer"; }

// Whether the prim's computed purpose is one the state imports; the default purpose is.
bool purposeIsImported(const UsdImportState& state, const qvnusd::Prim& prim, const qvnusd::Token& computedPurpose)
{
    if (!isImageable(prim))
        return true;
    const std::string& purpose = computedPurpose.str();
    if (purpose == "render")
        return state.useRender;
    if (purpose == "proxy")
        return state.useProxy;
    if (purpose == "guide")
        return state.useGuide;
    return true;
}

// A lens value as a number authored in any floating-point precision; false when none is.
bool readAuthoredNumber(const qvnusd::Attribute& attribute, double& out)
{
    qvnusd::Value value;
    if (!attribute.isValid() || !attribute.hasAuthoredValue() || !attribute.get(value))
        return false;
    if (const float* f = value.get<float>())
        out = *f;
    else if (const double* d = value.get<double>())
        out = *d;
    else if (const qvnusd::Half* h = value.get<qvnusd::Half>())
        out = h->toFloat();
    else
        return false;
    return true;
}

void readClippingRange(const qvnusd::Attribute& attribute, Camera& camera)
{
    qvnusd::Value value;
    if (!attribute.isValid() || !attribute.hasAuthoredValue() || !attribute.get(value))
        return;
    if (const qvnusd::Float2* f = value.get<qvnusd::Float2>()) {
        camera.znear = (*f)[0];
        camera.zfar = (*f)[1];
    } else if (const qvnusd::Double2* d = value.get<qvnusd::Double2>()) {
        camera.znear = (*d)[0];
        camera.zfar = (*d)[1];
    }
}

// A camera of the asset for a Camera prim; false (the prim is dropped) when its projection
// is not authored.
bool convertCamera(const qvnusd::Prim& prim, Node& node, Asset& asset)
{
    const qvnusd::Attribute projection = prim.attribute("projection");
    if (!projection.isValid() || !projection.hasAuthoredValue())
        return false;
    Camera camera;
    camera.type = qvnusd::tokenOr(projection, "perspective").str() == "perspective" ? 0 : 1;
    const std::pair<const char*, double Camera::*> lensValues[] = {
        {"focalLength", &Camera::focalLength},
        {"horizontalAperture", &Camera::horizontalAperture},
        {"horizontalApertureOffset", &Camera::horizontalApertureOffset},
        {"verticalAperture", &Camera::verticalAperture},
        {"verticalApertureOffset", &Camera::verticalApertureOffset},
        {"focusDistance", &Camera::focusDistance},
        {"fStop", &Camera::fStop},
    };
    for (const auto& [name, member] : lensValues)
        readAuthoredNumber(prim.attribute(name), camera.*member);
    readClippingRange(prim.attribute("clippingRange"), camera);
    camera.name = node.name;
    asset.cameras.push_back(std::move(camera));
    node.camera = static_cast<std::int32_t>(asset.cameras.size() - 1);
    return true;
}

// The mesh of a Mesh prim, shared by every instance of its prototype.
void convertMeshPrim(UsdImportState& state, const qvnusd::Prim& prim, Node& node, Asset& asset)
{
    const std::string key = prim.isInstanceProxy() ? prim.prototypePath().text() : prim.path().text();
    if (const auto known = state.meshByPath.find(key); known != state.meshByPath.end()) {
        node.mesh = known->second;
        return;
    }
    auto mesh = std::make_shared<Mesh>();
    mesh->materialIndex = 0;
    mesh->name = prim.name();
    UsdFaceInfo faceInfo;
    std::map<std::string, std::int32_t> uvSets;
    bool doubleSided = false;
    if (const qvn::Result read = importUsdMesh(prim, *mesh, uvSets, faceInfo, doubleSided, state.startTimeCode);
        !read.ok()) {
        // Damaged faces leave this prim without a mesh; the rest of the stage is read.
        qvn::logWarning(1) << "Skipping mesh '" << prim.path().text() << "': " << read.messageText() << "."
                           << std::endl;
        return;
    }
    const auto index = static_cast<std::int32_t>(asset.meshes.size());
    recordUsdMeshBinding(state, prim, asset, *mesh, uvSets, faceInfo, doubleSided);
    asset.meshes.push_back(std::move(mesh));
    state.meshByPath.emplace(key, index);
    node.mesh = index;
}

// One child prim to convert, with the node its own node is appended to and the computed
// purpose of its parent prim (so that no prim walks its ancestors for its own).
struct PendingPrim {
    std::size_t entry;
    Node* parent;
    qvnusd::Token parentPurpose;
};

// Makes the node of a child prim, reading what its type carries; false when the prim is
// dropped with its subtree. convertChildren tells whether its children become nodes.
bool makeNodeOfPrim(UsdImportState& state, const qvnusd::Prim& prim, const qvnusd::Token& purpose, Asset& asset,
                    Node& node, bool& convertChildren)
{
    convertChildren = true;
    if (!purposeIsImported(state, prim, purpose))
        return false;
    node.name = prim.name();
    const std::string& type = prim.typeName().str();
    if (type == "Mesh") {
        convertMeshPrim(state, prim, node, asset);
    } else if (type == "Camera") {
        if (!convertCamera(prim, node, asset))
            return false;
    } else if (isMaterial(prim)) {
        convertUsdMaterial(state, prim, asset);
        convertChildren = false;
    } else if (isPointInstancer(prim)) {
        // Its children are prototypes, drawn where the instances place them.
        convertChildren = false;
    }
    return true;
}

} // namespace

UsdPrimTable::UsdPrimTable(std::shared_ptr<qvnusd::Stage> openedStage)
    : stage(std::move(openedStage)), rootLayer(stage->rootLayer())
{
    addPrim(stage->pseudoRoot());
    addChildren(0);
}

std::size_t UsdPrimTable::addPrim(const qvnusd::Prim& prim)
{
    const std::size_t index = entries.size();
    entries.push_back(UsdPrimEntry{index, prim, {}});
    if (!entryByPath_.empty())
        entryByPath_.emplace(prim.path(), index);
    return index;
}

std::size_t UsdPrimTable::entryOf(const qvnusd::Prim& prim)
{
    if (entryByPath_.empty())
        for (const UsdPrimEntry& entry : entries)
            entryByPath_.emplace(entry.prim.path(), entry.index);
    if (const auto known = entryByPath_.find(prim.path()); known != entryByPath_.end())
        return known->second;
    const std::size_t entry = addPrim(prim);
    addChildren(entry);
    return entry;
}

void UsdPrimTable::addChildren(std::size_t entry)
{
    // Depth-first pre-order without recursion, so that a deep namespace cannot exhaust the
    // call stack: the children of an entry are visited last to first off the stack.
    std::vector<std::pair<std::size_t, qvnusd::Prim>> pending;
    const auto pushChildren = [&](std::size_t parent) {
        std::vector<qvnusd::Prim> children = entries[parent].prim.children();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (it->isValid() && it->isActive())
                pending.emplace_back(parent, std::move(*it));
    };
    pushChildren(entry);
    while (!pending.empty()) {
        auto [parent, prim] = std::move(pending.back());
        pending.pop_back();
        const std::size_t child = addPrim(prim);
        entries[parent].children.push_back(child);
        pushChildren(child);
    }
}

void readUsdLocalTransform(const UsdImportState& state, const UsdPrimEntry& entry, Node& node)
{
    const qvnusd::Prim& prim = entry.prim;
    if (!prim.isValid() || !isXformable(prim))
        return;
    qvnusd::TimeCode time = qvnusd::TimeCode::defaultTime();
    if (state.hasTimeRange && qvnusd::transformMightBeTimeVarying(prim))
        time = qvnusd::TimeCode(std::trunc(state.startTimeCode));
    bool resetsXformStack = false;
    const qvnusd::Matrix4d local = qvnusd::localTransformation(prim, time, resetsXformStack);
    // Row-vector matrices stored row by row hold the same sixteen values, in the same order,
    // as the column-vector matrix stored by columns.
    Eigen::Matrix4d matrix;
    for (int i = 0; i < 16; ++i)
        matrix.data()[i] = local.m[static_cast<std::size_t>(i)];
    node.setMatrix(matrix);
}

qvn::Result convertUsdChildren(UsdImportState& state, UsdPrimTable& primIndex, std::size_t entry, Asset& asset,
                               Node& node)
{
    std::vector<PendingPrim> pending;
    const auto startEntry = [&](std::size_t at, Node& target, const qvnusd::Token& purpose) {
        const UsdPrimEntry& indexed = primIndex.entries[at];
        readUsdLocalTransform(state, indexed, target);
        // Every kept child is appended before its siblings' subtrees grow, and the room is
        // made first, so the parent pointers on the stack stay valid.
        target.children.reserve(indexed.children.size());
        for (auto it = indexed.children.rbegin(); it != indexed.children.rend(); ++it)
            pending.push_back({*it, &target, purpose});
    };
    const qvnusd::Prim& start = primIndex.entries[entry].prim;
    startEntry(entry, node, start.isPseudoRoot() ? qvnusd::Token("default") : qvnusd::computePurpose(start));
    while (!pending.empty()) {
        const PendingPrim work = std::move(pending.back());
        pending.pop_back();
        const qvnusd::Prim& prim = primIndex.entries[work.entry].prim;
        const qvnusd::Token purpose = qvnusd::computePurpose(prim, work.parentPurpose);
        Node child;
        bool convertChildren = true;
        if (!makeNodeOfPrim(state, prim, purpose, asset, child, convertChildren))
            continue;
        work.parent->children.push_back(std::move(child));
        Node& appended = work.parent->children.back();
        if (isPointInstancer(prim)) {
            // The instances go below the appended node alone, so the parents on the stack
            // stay where they are.
            if (const qvn::Result placed = convertUsdPointInstancer(state, primIndex, work.entry, asset, appended);
                !placed.ok())
                return placed;
        } else if (convertChildren) {
            startEntry(work.entry, appended, purpose);
        }
    }
    return {};
}

qvn::Result convertUsdPrim(UsdImportState& state, UsdPrimTable& primIndex, std::size_t entry, Asset& asset, Node& node,
                           bool& kept)
{
    const qvnusd::Prim prim = primIndex.entries[entry].prim;
    bool convertChildren = true;
    kept = makeNodeOfPrim(state, prim, qvnusd::computePurpose(prim), asset, node, convertChildren);
    if (!kept)
        return {};
    if (isPointInstancer(prim))
        return convertUsdPointInstancer(state, primIndex, entry, asset, node);
    if (convertChildren)
        return convertUsdChildren(state, primIndex, entry, asset, node);
    readUsdLocalTransform(state, primIndex.entries[entry], node);
    return {};
}

} // namespace qvnx
