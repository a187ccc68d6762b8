#include "formats/usd/UsdPointInstancer.h"

#include "asset/Asset.h"
#include "asset/SceneFlattening.h"
#include "core/Limits.h"
#include "core/Log.h"
#include "formats/usd/UsdImportState.h"
#include "formats/usd/UsdPrimTable.h"
#include "formats/usd/lib/stage/Attribute.h"
#include "formats/usd/lib/stage/Relationship.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qvnx {

namespace {

using qvnusd::TimeCode;

// The per-instance arrays of one instancer, read at one time. An optional array left empty
// is not authored.
struct InstancerArrays {
    std::vector<std::int32_t> protoIndices;
    std::vector<Eigen::Vector3d> positions;
    std::vector<Eigen::Quaterniond> orientations;
    std::vector<Eigen::Vector3d> scales;
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> invisibleIds;
};

// A three-component array in single, double or half precision; false when the attribute holds
// a value of another type.
bool readVectors(const qvnusd::Attribute& attribute, TimeCode time, std::vector<Eigen::Vector3d>& out)
{
    qvnusd::Value value;
    if (!attribute.isValid() || !attribute.get(value, time) || value.empty())
        return true;
    const auto take = [&out](const auto& vectors, auto component) {
        out.reserve(vectors.size());
        for (const auto& v : vectors)
            out.emplace_back(component(v[0]), component(v[1]), component(v[2]));
        return true;
    };
    const auto widen = [](auto c) { return static_cast<double>(c); };
    if (const auto* floats = value.get<std::vector<qvnusd::Float3>>())
        return take(*floats, widen);
    if (const auto* doubles = value.get<std::vector<qvnusd::Double3>>())
        return take(*doubles, widen);
    if (const auto* halves = value.get<std::vector<qvnusd::Half3>>())
        return take(*halves, [](qvnusd::Half h) { return static_cast<double>(h.toFloat()); });
    return false;
}

// Orientations as half, single or double quaternions; false for a value of another type.
bool readQuaternions(const qvnusd::Attribute& attribute, TimeCode time, std::vector<Eigen::Quaterniond>& out)
{
    qvnusd::Value value;
    if (!attribute.isValid() || !attribute.get(value, time) || value.empty())
        return true;
    const auto take = [&out](const auto& quaternions, auto component) {
        out.reserve(quaternions.size());
        for (const auto& q : quaternions)
            out.emplace_back(component(q.real), component(q.imaginary[0]), component(q.imaginary[1]),
                             component(q.imaginary[2]));
        return true;
    };
    const auto widen = [](auto c) { return static_cast<double>(c); };
    if (const auto* halves = value.get<std::vector<qvnusd::Quath>>())
        return take(*halves, [](qvnusd::Half h) { return static_cast<double>(h.toFloat()); });
    if (const auto* floats = value.get<std::vector<qvnusd::Quatf>>())
        return take(*floats, widen);
    if (const auto* doubles = value.get<std::vector<qvnusd::Quatd>>())
        return take(*doubles, widen);
    return false;
}

// Instance ids as 64-bit or 32-bit integers; false for a value of another type.
bool readIds(const qvnusd::Attribute& attribute, TimeCode time, std::vector<std::int64_t>& out)
{
    qvnusd::Value value;
    if (!attribute.isValid() || !attribute.get(value, time) || value.empty())
        return true;
    if (const auto* wide = value.get<std::vector<std::int64_t>>()) {
        out = *wide;
        return true;
    }
    if (const auto* narrow = value.get<std::vector<std::int32_t>>()) {
        out.assign(narrow->begin(), narrow->end());
        return true;
    }
    return false;
}

// Reads the arrays; the problem names what does not add up, empty when everything does.
std::string readInstancerArrays(const qvnusd::Prim& prim, TimeCode time, InstancerArrays& arrays)
{
    qvnusd::Value value;
    const qvnusd::Attribute protoIndices = prim.attribute("protoIndices");
    if (protoIndices.isValid() && protoIndices.get(value, time) && !value.empty()) {
        if (const auto* indices = value.get<std::vector<std::int32_t>>())
            arrays.protoIndices = *indices;
        else
            return "its protoIndices hold " + value.typeName() + ", not int[]";
    }
    if (!readVectors(prim.attribute("positions"), time, arrays.positions))
        return "its positions are no point3f[]";
    // The single-precision orientations, where a file has them, stand in for the half ones.
    const qvnusd::Attribute singleOrientations = prim.attribute("orientationsf");
    const bool hasSingle = singleOrientations.isValid() && singleOrientations.hasAuthoredValue();
    if (!readQuaternions(hasSingle ? singleOrientations : prim.attribute("orientations"), time, arrays.orientations))
        return "its orientations are no quaternions";
    if (!readVectors(prim.attribute("scales"), time, arrays.scales))
        return "its scales are no float3[]";
    if (!readIds(prim.attribute("ids"), time, arrays.ids) ||
        !readIds(prim.attribute("invisibleIds"), time, arrays.invisibleIds))
        return "its ids are no int64[]";

    const std::size_t count = arrays.protoIndices.size();
    const auto sameCount = [count](std::size_t size, const char* name) -> std::string {
        if (size == 0 || size == count)
            return {};
        return "its " + std::string(name) + " hold " + std::to_string(size) + " values for " + std::to_string(count) +
               " instances";
    };
    if (arrays.positions.size() != count)
        return "its positions hold " + std::to_string(arrays.positions.size()) + " values for " +
               std::to_string(count) + " instances";
    for (const std::string& problem : {sameCount(arrays.orientations.size(), "orientations"),
                                       sameCount(arrays.scales.size(), "scales"), sameCount(arrays.ids.size(), "ids")})
        if (!problem.empty())
            return problem;
    return {};
}

// The placement of instance i in the instancer's space, acting on the prototype's own
// transform: scale first, then the rotation, then the position.
Eigen::Matrix4d instanceMatrix(const InstancerArrays& arrays, std::size_t i)
{
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    if (!arrays.orientations.empty()) {
        const Eigen::Quaterniond& q = arrays.orientations[i];
        // A zero quaternion is no rotation at all: it leaves the instance unturned.
        if (q.squaredNorm() > 0.0)
            matrix.block<3, 3>(0, 0) = q.normalized().toRotationMatrix();
    }
    if (!arrays.scales.empty())
        matrix.block<3, 3>(0, 0) = matrix.block<3, 3>(0, 0) * arrays.scales[i].asDiagonal();
    matrix.block<3, 1>(0, 3) = arrays.positions[i];
    return matrix;
}

// Gives every node of a copied subtree a fresh id, as each copy is a node of its own.
void renumberNodes(Node& root)
{
    std::vector<Node*> pending{&root};
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        node->id = Node().id;
        for (Node& child : node->children)
            pending.push_back(&child);
    }
}

std::uint64_t countNodes(const Node& root)
{
    std::uint64_t count = 0;
    std::vector<const Node*> pending{&root};
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        ++count;
        for (const Node& child : node->children)
            pending.push_back(&child);
    }
    return count;
}

// A prototype converted once: the node its instances copy, and what one copy costs.
struct Prototype {
    std::optional<Node> node;
    FlattenedSize copy;
};

// The prototype's subtree as one node, with the bytes of its nodes and of the mesh copies
// that a full flattening of one instance makes.
qvn::Result convertPrototype(UsdImportState& state, UsdPrimTable& primIndex, const qvnusd::Prim& prim, Asset& asset,
                             Prototype& prototype)
{
    if (!prim.isValid() || !prim.isActive())
        return {};
    const std::size_t entry = primIndex.entryOf(prim);
    Node node;
    bool kept = false;
    const qvn::Result converted = convertUsdPrim(state, primIndex, entry, asset, node, kept);
    if (!converted.ok() || !kept)
        return converted;
    Node holder;
    holder.children.push_back(std::move(node));
    prototype.copy = subtreeFlatteningSize(asset, {&holder});
    prototype.copy.bytes += countNodes(holder.children.front()) * sizeof(Node);
    prototype.node = std::move(holder.children.front());
    return {};
}

qvn::Result placeInstances(UsdImportState& state, UsdPrimTable& primIndex, const qvnusd::Prim& prim, Asset& asset,
                           Node& node)
{
    const std::string path = prim.path().text();
    const auto skip = [&path](const std::string& why) {
        qvn::logWarning(1) << "Skipping the instances of USD PointInstancer '" << path << "': " << why << "."
                           << std::endl;
        return qvn::Result();
    };
    InstancerArrays arrays;
    if (const std::string problem = readInstancerArrays(prim, TimeCode(state.startTimeCode), arrays); !problem.empty())
        return skip(problem);
    const std::vector<qvnusd::Path> targets = prim.relationship("prototypes").targets();
    for (const std::int32_t index : arrays.protoIndices)
        if (index < 0 || static_cast<std::size_t>(index) >= targets.size())
            return skip("prototype index " + std::to_string(index) + " names none of its " +
                        std::to_string(targets.size()) + " prototypes");
    std::vector<qvnusd::Prim> prototypePrims;
    for (const qvnusd::Path& target : targets) {
        const qvnusd::Prim prototype = primIndex.stage->primAtPath(target);
        if (!prototype.isValid())
            return skip("its prototype '" + target.text() + "' is no prim of the stage");
        if (qvnusd::hasPathPrefix(prim.path(), prototype.path()))
            return qvn::Result(qvn::Result::kInvalidInput, "USD PointInstancer '" + path + "' has its own ancestor '" +
                                                               target.text() + "' as a prototype.");
        prototypePrims.push_back(prototype);
    }

    const std::unordered_set<std::int64_t> invisible(arrays.invisibleIds.begin(), arrays.invisibleIds.end());
    const std::size_t count = arrays.protoIndices.size();
    std::vector<bool> visible(count, true);
    std::vector<std::uint64_t> instancesOf(targets.size(), 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t id = arrays.ids.empty() ? static_cast<std::int64_t>(i) : arrays.ids[i];
        visible[i] = invisible.count(id) == 0;
        instancesOf[static_cast<std::size_t>(arrays.protoIndices[i])] += visible[i] ? 1 : 0;
    }

    // Each prototype that some visible instance uses is converted once; the instances are
    // counted against the budget before the first copy is made.
    std::vector<Prototype> prototypes(targets.size());
    FlattenedSize placed;
    std::uint64_t instances = 0;
    for (std::size_t k = 0; k < targets.size(); ++k) {
        if (instancesOf[k] == 0)
            continue;
        const qvn::Result converted = convertPrototype(state, primIndex, prototypePrims[k], asset, prototypes[k]);
        if (!converted.ok())
            return converted;
        placed.bytes += instancesOf[k] * prototypes[k].copy.bytes;
        placed.triangles += instancesOf[k] * prototypes[k].copy.triangles;
        instances += instancesOf[k];
    }
    state.instancedBytes += placed.bytes;
    if (state.instancedBytes > qvn::limits::kMaxFlattenedBytes)
        return qvn::Result(qvn::Result::kInvalidInput,
                           "USD PointInstancer '" + path + "' places " + std::to_string(instances) + " instances of " +
                               std::to_string(placed.triangles) + " triangles in all; with the instances before it " +
                               "they would take " + std::to_string(state.instancedBytes) +
                               " bytes, more than the limit of " + std::to_string(qvn::limits::kMaxFlattenedBytes) +
                               " bytes.");

    node.children.reserve(static_cast<std::size_t>(instances));
    for (std::size_t i = 0; i < count; ++i) {
        const Prototype& prototype = prototypes[static_cast<std::size_t>(arrays.protoIndices[i])];
        if (!visible[i] || !prototype.node)
            continue;
        node.children.push_back(*prototype.node);
        Node& instance = node.children.back();
        renumberNodes(instance);
        instance.name = prototype.node->name + "_" + std::to_string(i);
        instance.setMatrix(instanceMatrix(arrays, i) * prototype.node->getLocalMatrix());
    }
    return {};
}

} // namespace

qvn::Result convertUsdPointInstancer(UsdImportState& state, UsdPrimTable& primIndex, std::size_t entry, Asset& asset,
                                     Node& node)
{
    const UsdPrimEntry& indexed = primIndex.entries[entry];
    readUsdLocalTransform(state, indexed, node);
    const qvnusd::Prim prim = indexed.prim;
    const std::string path = prim.path().text();
    if (std::find(state.activeInstancers.begin(), state.activeInstancers.end(), path) != state.activeInstancers.end())
        return qvn::Result(qvn::Result::kInvalidInput,
                           "USD PointInstancer '" + path + "' lies inside one of its own prototypes.");
    if (state.activeInstancers.size() >= static_cast<std::size_t>(kMaxUsdInstancerNesting))
        return qvn::Result(qvn::Result::kInvalidInput, "USD PointInstancer '" + path + "' lies inside the prototypes " +
                                                           "of more than " + std::to_string(kMaxUsdInstancerNesting) +
                                                           " other instancers.");
    state.activeInstancers.push_back(path);
    const qvn::Result placed = placeInstances(state, primIndex, prim, asset, node);
    state.activeInstancers.pop_back();
    return placed;
}

} // namespace qvnx
