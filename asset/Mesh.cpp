/*
 * Governs how meshes are copied and how a position buffer that several meshes may hold gets
 * written. A plain copy receives its own buffer, while copyMeshSharingPositions hands over the
 * same one; both take the remaining members through one helper. Writers go through ownPositions or
 * rewritePositions, which detach a shared buffer so that other holders keep their values.
 */
#include "asset/Mesh.h"

#include "asset/PositionSharing.h"

#include <atomic>
#include <cstring>

namespace qvnx {

namespace {

// Every stored member and flattenGroup but the positions; the working members emptied.
void copyAllButPositions(Mesh& target, const Mesh& other)
{
    // Both kinds of copy depend on this list: a stored member added to Mesh but not here would be
    // silently lost.
    target.primitiveKind = other.primitiveKind;
    target.materialIndex = other.materialIndex;
    target.name = other.name;
    target.flattenGroup = other.flattenGroup;
    target.positionIndices = other.positionIndices;
    target.normals = other.normals;
    target.normalIndices = other.normalIndices;
    target.colors = other.colors;
    target.quality = other.quality;
    target.tangents = other.tangents;
    target.bitangents = other.bitangents;
    target.tangentIndices = other.tangentIndices;
    target.triangleMaterials = other.triangleMaterials;
    target.faceNormals = other.faceNormals;
    target.triangleAreas = other.triangleAreas;
    target.joints = other.joints;
    target.weights = other.weights;
    target.morphTargets = other.morphTargets;
    target.morphWeights = other.morphWeights;
    target.polygonIds = other.polygonIds;
    target.uvSets = other.uvSets;
    target.uvIndexSets = other.uvIndexSets;
    // Working data of running operations stays behind.
    target.removedIndices.clear();
    // Matters when assigning into a mesh already in use, whose old working data would not match
    // the new buffers.
    target.removedPositions.clear();
    target.stagedJoints.clear();
    target.edgeSamplePoints.clear();
    target.edgeSampleNormals.clear();
}

} // namespace

Mesh::Mesh() : positions(std::make_shared<qvn::DoubleVector>()) {}

Mesh::Mesh(const Mesh& other) : Mesh() { *this = other; }

Mesh& Mesh::operator=(const Mesh& other)
{
    // Without this test, self-assignment would empty the mesh's own working members.
    if (this == &other)
        return *this;
    // Never the other mesh's buffer, even when it is shared.
    positions = std::make_shared<qvn::DoubleVector>(other.positions ? *other.positions : qvn::DoubleVector());
    copyAllButPositions(*this, other);
    return *this;
}

std::shared_ptr<Mesh> copyMeshSharingPositions(const Mesh& other)
{
    auto copy = std::make_shared<Mesh>();
    copyAllButPositions(*copy, other);
    // Without a source buffer, the copy keeps the empty one its constructor made, so positions is
    // not null.
    if (other.positions)
        copy->positions = other.positions;
    return copy;
}

Mesh::~Mesh() = default;

qvn::DoubleVector& Mesh::ownPositions()
{
    if (!positions)
        positions = std::make_shared<qvn::DoubleVector>();
    else if (positions.use_count() > 1)
        positions = std::make_shared<qvn::DoubleVector>(*positions);
    return *positions;
}

// A shared buffer is rewritten in a private copy, which replaces it only if the bytes differ; a
// rewrite that changes nothing therefore keeps the sharing.
void rewritePositions(Mesh& mesh, const std::function<void(qvn::DoubleVector&)>& rewrite)
{
    std::shared_ptr<qvn::DoubleVector>& positions = mesh.positions;
    if (!positions || positions.use_count() == 1) {
        // A count of one read while other meshes on other threads drop their references:
        // their last reads of the buffer happen before this mesh writes it.
        std::atomic_thread_fence(std::memory_order_acquire);
        rewrite(mesh.ownPositions());
        return;
    }
    auto own = std::make_shared<qvn::DoubleVector>(*positions);
    rewrite(*own);
    const std::vector<double>& before = positions->vector();
    const std::vector<double>& after = own->vector();
    // The comparison is bitwise: 0.0 turned into -0.0 counts as a change, an identical NaN does
    // not.
    const bool unchanged = before.size() == after.size() &&
                           (before.empty() || std::memcmp(before.data(), after.data(), 8 * before.size()) == 0);
    if (!unchanged)
        positions = std::move(own);
}

} // namespace qvnx
