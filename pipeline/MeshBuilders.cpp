/*
 * Flattens the mesh instances below a node into one result, either a merged mesh or a ray-casting
 * scene. buildFromInstances collects the instances, adds up what they will contribute, lets the
 * builder reserve that much and then hands it the meshes one by one with their world matrices. The
 * attribute flags ride along as an opaque tag on each instance and decide which attributes are
 * computed, counted and appended. Counting must mirror appending, so a change to
 * appendTransformedMesh usually needs one in addBuilderCounts. Source meshes are not read-only
 * here: requested normals and tangents they lack are generated on them.
 */
#include "pipeline/MeshBuilders.h"

#include "asset/Transform.h"
#include "raytrace/EmbreeScenes.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>

namespace qvnx {

namespace {

// Matrices this close to the identity take the copying path, which leaves the source values bit
// for bit as they are instead of sending them through a multiplication.
constexpr double kIdentityTolerance = 1e-12;

// Makes room for extra more elements. Growing geometrically keeps a run of appends without
// a prior reserve linear; after the walk's reserve this never reallocates.
template <class T>
void reserveForAppend(qvn::HandleVector<T>& vector, std::size_t extra)
{
    const std::size_t needed = vector.size() + extra;
    // With 6 elements, capacity 8 and 3 more to come, 9 are needed and 16 are reserved.
    if (needed > vector.capacity())
        vector.reserve(std::max(needed, 2 * vector.capacity()));
}

// The count is additional to what the vector already holds, so a target that is not empty gets
// room for both.
template <class T>
void reserveCapacity(qvn::HandleVector<T>& vector, std::uint64_t count)
{
    vector.reserve(vector.size() + static_cast<std::size_t>(count));
}

// The number of whole elements in a flat value array, which is also the index the next appended
// element will have: 12 position values give 4.
std::uint32_t elementCount(std::size_t values, std::size_t componentCount)
{
    return static_cast<std::uint32_t>(values / componentCount);
}

// A set counts as lacking unless both its values and its indices are there. The two range tests
// come first because they guard the element accesses after them.
bool lacksUvSet(const Mesh& mesh, std::size_t set)
{
    return set >= mesh.getNumUvSets() || set >= mesh.uvIndexSets.size() || mesh.uvSets[set].empty() ||
           mesh.uvIndexSets[set].empty();
}

// Missing normals, and missing tangents of a mesh that has a UV set, are computed on the
// source mesh itself when the flags ask for them.
void ensureRequestedFrames(Mesh& source, const InstanceAttributeFlags& flags)
{
    if (flags.normals && source.normals.empty())
        source.ensureNormals();
    if (flags.tangents && source.tangents.empty() && source.getNumUvSets() > 0)
        source.generateTangents(0);
}

// Appends one value tuple (count times componentCount values) repeated for each element.
void appendRepeated(qvn::DoubleVector& target, std::size_t count, std::initializer_list<double> tuple)
{
    reserveForAppend(target, count * tuple.size());
    for (std::size_t i = 0; i < count; ++i)
        for (const double value : tuple)
            target.pushBack(value);
}

// Appends, once per source corner, the index of one new element, and that element itself:
// the stand-in of an attribute the source lacks.
void appendSharedElement(qvn::UIntVector& targetIndices, qvn::DoubleVector& targetValues, std::size_t cornerCount,
                         std::size_t componentCount, std::initializer_list<double> element)
{
    // The index must be taken before the element is appended. With 9 values of 3 components in the
    // target it is 3, and the new element then fills values 9 to 11.
    const std::uint32_t index = elementCount(targetValues.size(), componentCount);
    reserveForAppend(targetIndices, cornerCount);
    for (std::size_t i = 0; i < cornerCount; ++i)
        targetIndices.pushBack(index);
    appendRepeated(targetValues, 1, element);
}

// Either transforms the source triples or, for the identity, copies them.
void appendVectors(const qvn::DoubleVector& source, qvn::DoubleVector& target, const Eigen::Matrix4d& m, double w,
                   bool normalise, bool identity)
{
    // The identity path also skips normalisation, so source directions that are not of unit length
    // keep their length.
    if (identity) {
        reserveForAppend(target, source.size());
        target.append(source);
    } else {
        transformVectors(source, target, m, w, normalise);
    }
}

// A material that the map does not mention, or any material when there is no map, keeps its
// number.
std::int32_t remapped(std::int32_t material, const MaterialRemap* remap)
{
    if (remap) {
        const auto found = remap->find(material);
        if (found != remap->end())
            return found->second;
    }
    return material;
}

void appendTriangleMaterials(const Mesh& source, Mesh& target, const MaterialRemap* remap)
{
    const std::size_t triangleCount = source.positionIndices.size() / 3;
    // A mesh without per-triangle materials spreads its single material over its triangles. An
    // unset index of -1 becomes 0 before the lookup, so a remap of material 0 applies to it too.
    if (source.triangleMaterials.empty()) {
        const std::int32_t material = remapped(std::max(source.materialIndex, 0), remap);
        reserveForAppend(target.triangleMaterials, triangleCount);
        for (std::size_t t = 0; t < triangleCount; ++t)
            target.triangleMaterials.pushBack(static_cast<std::uint32_t>(material));
        return;
    }
    reserveForAppend(target.triangleMaterials, source.triangleMaterials.size());
    for (const std::uint32_t material : source.triangleMaterials)
        target.triangleMaterials.pushBack(
            static_cast<std::uint32_t>(remapped(static_cast<std::int32_t>(material), remap)));
}

// Narrows a 64-bit count for the scene and throws instead of wrapping around. The largest 32-bit
// value itself is rejected as well.
std::uint32_t checkedSceneSize(std::uint64_t count)
{
    if (count >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("The world triangles exceed the size of one ray-casting scene.");
    return static_cast<std::uint32_t>(count);
}

// The summary of the set's meshes that decides what a merge carries.
InstanceAttributeFlags mergeFlags(const std::vector<std::shared_ptr<Mesh>>& meshes,
                                  const std::set<std::int32_t>& meshSet)
{
    // One mesh with an attribute is enough for the whole merge to carry it, and the UV set count
    // is the largest found. Meshes without the attribute are filled in while appending, so that
    // the merged arrays stay consistent.
    InstanceAttributeFlags flags;
    const auto visit = [&](const Mesh& mesh) {
        flags.normals = flags.normals || !mesh.normals.empty();
        flags.colors = flags.colors || !mesh.colors.empty();
        flags.quality = flags.quality || !mesh.quality.empty();
        flags.tangents = flags.tangents || !mesh.tangents.empty();
        flags.uvSetCount = std::max<std::uint64_t>(flags.uvSetCount, mesh.getNumUvSets());
    };
    // An empty set stands for all meshes, not for none.
    if (meshSet.empty()) {
        for (const auto& mesh : meshes)
            if (mesh)
                visit(*mesh);
        return flags;
    }
    // Indices outside the mesh list and empty slots are passed over.
    for (const std::int32_t index : meshSet)
        if (index >= 0 && static_cast<std::size_t>(index) < meshes.size() && meshes[index])
            visit(*meshes[index]);
    return flags;
}

std::int32_t lastMaterialIndex(const std::vector<std::shared_ptr<Mesh>>& meshes, const std::set<std::int32_t>& meshSet)
{
    // The highest listed mesh index with a material wins, whatever the order of the instances in
    // the node tree. Materials 4, 7 and -1 give 7; if no listed mesh has one, the result is -1.
    std::int32_t material = -1;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        const bool listed = meshSet.empty() || meshSet.count(static_cast<std::int32_t>(i)) != 0;
        if (listed && meshes[i] && meshes[i]->materialIndex != -1)
            material = meshes[i]->materialIndex;
    }
    return material;
}

} // namespace

InstanceTag toInstanceTag(const InstanceAttributeFlags& flags)
{
    // The tag is zeroed first, so any bytes beyond the flags have a fixed value. The byte copy
    // requires the flags to stay trivially copyable and no larger than the tag.
    InstanceTag tag{};
    std::memcpy(tag.data(), &flags, sizeof flags);
    return tag;
}

// The inverse of toInstanceTag; both must copy the same bytes from the start of the tag.
InstanceAttributeFlags fromInstanceTag(const InstanceTag& tag)
{
    InstanceAttributeFlags flags;
    std::memcpy(&flags, tag.data(), sizeof flags);
    return flags;
}

// Adds what appendTransformedMesh will append for this source under the same flags. Generated
// normals and tangents must already exist, because their sizes are read from the mesh.
void addBuilderCounts(const Mesh& source, const InstanceAttributeFlags& flags, BuilderCounts& counts)
{
    const std::uint64_t positionValues = source.positions ? source.positions->size() : 0;
    const std::uint64_t vertexCount = positionValues / 3;
    const std::uint64_t cornerCount = source.positionIndices.size();
    counts.positionValues += positionValues;
    counts.positionIndices += cornerCount;

    // The lists only ever grow, since instances counted earlier may have asked for more UV sets
    // than this one.
    counts.uvValues.resize(std::max<std::size_t>(counts.uvValues.size(), flags.uvSetCount), 0);
    counts.uvIndices.resize(std::max<std::size_t>(counts.uvIndices.size(), flags.uvSetCount), 0);
    for (std::size_t set = 0; set < flags.uvSetCount; ++set) {
        const bool lacking = lacksUvSet(source, set);
        // A lacking set costs one shared UV pair, hence 2 values, but still one index per corner.
        counts.uvValues[set] += lacking ? 2 : source.uvSets[set].size();
        counts.uvIndices[set] += lacking ? cornerCount : source.uvIndexSets[set].size();
    }
    if (flags.normals) {
        counts.normalValues += source.normals.size();
        counts.normalIndices += source.normalIndices.size();
    }
    if (flags.tangents) {
        // Without tangents, one shared tangent and one shared bitangent of 3 values each are
        // counted, with an index for each corner.
        const bool lacking = source.tangents.empty();
        counts.tangentIndices += lacking ? cornerCount : source.tangentIndices.size();
        counts.tangentValues += lacking ? 3 : source.tangents.size();
        counts.bitangentValues += lacking ? 3 : source.bitangents.size();
    }
    // Colors and quality have no index list of their own and follow the vertices. A source without
    // them is therefore filled per vertex: 10 vertices need 40 color values and 10 quality values.
    if (flags.colors)
        counts.colorValues += source.colors.empty() ? 4 * vertexCount : source.colors.size();
    if (flags.quality)
        counts.qualityValues += source.quality.empty() ? vertexCount : source.quality.size();
}

// ---- QVNMeshBuilder ----

void QVNMeshBuilder::addMesh(Mesh& source, bool keepMaterials, const Eigen::Matrix4d& world,
                             const InstanceAttributeFlags& flags, const MaterialRemap* remap)
{
    // Triangles are appended in source order, and a mirroring matrix reorders corners only within
    // a triangle, so the materials appended next line up with them.
    appendTransformedMesh(source, *target, world, flags);
    if (keepMaterials)
        appendTriangleMaterials(source, *target, remap);
}

void QVNMeshBuilder::reserve(const BuilderCounts& counts)
{
    Mesh& mesh = *target;
    reserveCapacity(mesh.ownPositions(), counts.positionValues);
    reserveCapacity(mesh.positionIndices, counts.positionIndices);
    // Only UV sets that the target already has get room, which is why buildMergedMesh adds the
    // sets before the walk starts.
    for (std::size_t set = 0; set < mesh.getNumUvSets() && set < mesh.uvIndexSets.size(); ++set) {
        if (set < counts.uvValues.size())
            reserveCapacity(mesh.uvSets[set], counts.uvValues[set]);
        if (set < counts.uvIndices.size())
            reserveCapacity(mesh.uvIndexSets[set], counts.uvIndices[set]);
    }
    reserveCapacity(mesh.normals, counts.normalValues);
    reserveCapacity(mesh.normalIndices, counts.normalIndices);
    reserveCapacity(mesh.tangentIndices, counts.tangentIndices);
    reserveCapacity(mesh.tangents, counts.tangentValues);
    reserveCapacity(mesh.bitangents, counts.bitangentValues);
    reserveCapacity(mesh.colors, counts.colorValues);
    reserveCapacity(mesh.quality, counts.qualityValues);
}

// ---- RTMeshBuilder ----

void RTMeshBuilder::reserve(const BuilderCounts& counts)
{
    // The scene comes into being here, so reserve has to run before addMesh and finish, which both
    // use the handle. The walk calls it even when it found no instances.
    handle = qvn::raytrace::createEmbreeScene();
    qvn::raytrace::initEmbreeScene(handle, checkedSceneSize(counts.positionValues / 3),
                                   checkedSceneSize(counts.positionIndices / 3));
}

// The scene takes positions and triangles only; materials, remaps and attribute flags are ignored.
void RTMeshBuilder::addMesh(Mesh& source, bool, const Eigen::Matrix4d& world, const InstanceAttributeFlags&,
                            const MaterialRemap*)
{
    if (source.positionIndices.size() < 3 || !source.positions)
        return;
    // The corner indices below are passed on without an offset, unlike in appendIndices, because
    // they count from the first vertex of this mesh.
    qvn::raytrace::beginEmbreeMesh(handle);
    vertexBatch.clear();
    triangleBatch.clear();
    vertexBatch.reserve(3 * kBatchSize);
    triangleBatch.reserve(3 * kBatchSize);

    const qvn::DoubleVector& positions = *source.positions;
    const std::size_t vertexCount = positions.size() / 3;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        // The fourth component of 1 lets the translation take effect. The result is not divided by
        // its own fourth component, so the matrix is expected to be affine.
        const Eigen::Vector4d p =
            world * Eigen::Vector4d(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2], 1.0);
        // Positions are narrowed to float and travel as the raw bits of those floats in 32-bit
        // words.
        for (int k = 0; k < 3; ++k)
            vertexBatch.pushBack(std::bit_cast<std::uint32_t>(static_cast<float>(p[k])));
        // Vertices enter in whole triples and the limit is a multiple of 3, so the equality is met
        // exactly and no vertex is split between batches.
        if (vertexBatch.size() == 3 * kBatchSize) {
            qvn::raytrace::addEmbreeVertexWords(handle, vertexBatch);
            vertexBatch.clear();
        }
    }
    // Hands over the last, partly filled batch; without this the final vertices of most meshes
    // would be lost.
    if (!vertexBatch.empty())
        qvn::raytrace::addEmbreeVertexWords(handle, vertexBatch);

    // Drops an incomplete triangle at the end: 11 indices give 9.
    const std::size_t cornerCount = source.positionIndices.size() / 3 * 3;
    for (std::size_t c = 0; c < cornerCount; ++c) {
        triangleBatch.pushBack(source.positionIndices[c]);
        if (triangleBatch.size() == 3 * kBatchSize) {
            qvn::raytrace::addEmbreeTriangles(handle, triangleBatch);
            triangleBatch.clear();
        }
    }
    if (!triangleBatch.empty())
        qvn::raytrace::addEmbreeTriangles(handle, triangleBatch);
}

// Kept apart from addMesh so that a caller of the walk can hold the commit back through
// callFinish.
void RTMeshBuilder::finish() { qvn::raytrace::commitEmbreeScene(handle); }

// ---- the walk ----

void buildFromInstances(const Node& node, const Eigen::Matrix4d& start,
                        const std::vector<std::shared_ptr<Mesh>>& meshes, IMeshBuilder& builder,
                        const std::set<std::int32_t>& meshSet, std::int32_t materialFilter, bool keepMaterials,
                        const NodeMaterialRemaps* remaps, std::map<std::int32_t, Eigen::Matrix4d>* matrices,
                        std::vector<TriangleOwner>* owners, const InstanceAttributeFlags& flags, bool callFinish)
{
    // The flags are packed once and given to the collection, then read back from each instance, so
    // both loops below work from the tag and not from the parameter.
    const InstanceTag tag = toInstanceTag(flags);
    std::vector<MeshInstance> found;
    if (meshSet.size() == 1)
        node.collectInstancesOfMesh(start, meshes, found, *meshSet.begin(), materialFilter, 0, tag);
    else
        node.collectMeshInstances(start, meshes, found, meshSet, materialFilter, 0, tag);

    std::vector<MeshInstance> instances;
    instances.reserve(found.size());
    // From here on each instance has a valid index and a mesh, which the loops below rely on when
    // they dereference without checking.
    for (MeshInstance& instance : found)
        if (instance.meshIndex >= 0 && static_cast<std::size_t>(instance.meshIndex) < meshes.size() &&
            meshes[instance.meshIndex])
            instances.push_back(std::move(instance));

    // The map has one entry per mesh, so for a mesh placed several times the matrix of its last
    // instance remains.
    if (matrices)
        for (const MeshInstance& instance : instances)
            (*matrices)[instance.meshIndex] = instance.world;

    BuilderCounts counts;
    std::uint64_t triangleCount = 0;
    for (const MeshInstance& instance : instances) {
        Mesh& mesh = *meshes[instance.meshIndex];
        const InstanceAttributeFlags instanceFlags = fromInstanceTag(instance.tag);
        // This must precede the counting, which would otherwise see empty normals and tangents and
        // reserve too little.
        ensureRequestedFrames(mesh, instanceFlags);
        addBuilderCounts(mesh, instanceFlags, counts);
        triangleCount += mesh.positionIndices.size() / 3;
    }
    builder.reserve(counts);

    if (owners)
        owners->reserve(owners->size() + triangleCount);
    for (const MeshInstance& instance : instances) {
        Mesh& mesh = *meshes[instance.meshIndex];
        const MaterialRemap* remap = nullptr;
        if (remaps) {
            // Remaps are looked up by node, so two nodes that share a mesh can give it different
            // materials. A node without an entry leaves the materials as they are.
            const auto entry = remaps->find(instance.nodeId);
            if (entry != remaps->end())
                remap = &entry->second;
        }
        builder.addMesh(mesh, keepMaterials, instance.world, fromInstanceTag(instance.tag), remap);
        // Owners pair the mesh index with the triangle's number inside that mesh, in the order the
        // instances are added. Mesh 5 with 2 triangles followed by mesh 1 with 1 gives (5,0),
        // (5,1), (1,0). A mesh placed twice is listed twice.
        if (owners) {
            const std::size_t meshTriangles = mesh.positionIndices.size() / 3;
            for (std::size_t t = 0; t < meshTriangles; ++t)
                owners->emplace_back(instance.meshIndex, static_cast<std::int32_t>(t));
        }
    }
    if (callFinish)
        builder.finish();
}

// ---- appending ----

void appendIndices(const qvn::UIntVector& source, qvn::UIntVector& target, std::uint32_t offset, bool flip)
{
    reserveForAppend(target, source.size());
    const std::size_t n = source.size();
    const std::uint32_t* in = source.data();
    if (!flip) {
        for (std::size_t i = 0; i < n; ++i)
            target.pushBack(in[i] + offset);
        return;
    }
    // Exchanging the second and third corner reverses the winding and keeps the first corner in
    // place. With offset 10, the triangle 0, 1, 2 becomes 10, 12, 11. Indices left over after the
    // last whole triangle are copied in order.
    const std::size_t whole = n / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3) {
        target.pushBack(in[i] + offset);
        target.pushBack(in[i + 2] + offset);
        target.pushBack(in[i + 1] + offset);
    }
    for (std::size_t i = whole; i < n; ++i)
        target.pushBack(in[i] + offset);
}

void transformVectors(const qvn::DoubleVector& source, qvn::DoubleVector& target, const Eigen::Matrix4d& m, double w,
                      bool normalise)
{
    reserveForAppend(target, source.size());
    const std::size_t n = source.size() / 3;
    const double* in = source.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double x = in[3 * i];
        const double y = in[3 * i + 1];
        const double z = in[3 * i + 2];
        double out[3];
        // The value w scales the translation column: 1 for points, 0 for directions. Under a shift
        // of 5 along x, (1, 2, 3) becomes (6, 2, 3) as a point and stays (1, 2, 3) as a direction.
        for (int r = 0; r < 3; ++r)
            out[r] = m(r, 0) * x + m(r, 1) * y + m(r, 2) * z + m(r, 3) * w;
        if (normalise) {
            const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
            // A vector of length zero stays zero instead of turning into NaN.
            if (length > 0.0)
                for (double& c : out)
                    c /= length;
        }
        target.pushBack(out[0]);
        target.pushBack(out[1]);
        target.pushBack(out[2]);
    }
}

// Uses the cofactor matrix, which is the inverse transpose times the determinant. It needs no
// division and so exists for singular matrices too; the missing scale does not matter because the
// normals are normalised afterwards. Scaling x by 2 gives the diagonal 1, 2, 2, which turns the
// normal (1, 1, 0) towards (1, 2, 0).
Eigen::Matrix4d normalMatrix(const Eigen::Matrix4d& m)
{
    const Eigen::Matrix3d a = m.topLeftCorner<3, 3>();
    Eigen::Matrix3d cofactor;
    cofactor.col(0) = a.col(1).cross(a.col(2));
    cofactor.col(1) = a.col(2).cross(a.col(0));
    cofactor.col(2) = a.col(0).cross(a.col(1));
    // With a negative determinant the cofactors point opposite to the inverse transpose. Mirroring
    // x gives the diagonal 1, -1, -1, and the sign change makes it -1, 1, 1, so a normal along x
    // is mirrored as well.
    if (m.determinant() < 0.0)
        cofactor = -cofactor;
    Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
    result.topLeftCorner<3, 3>() = cofactor;
    return result;
}

void appendTransformedMesh(Mesh& source, Mesh& target, const Eigen::Matrix4d& m, const InstanceAttributeFlags& flags)
{
    const bool identity = isIdentityMatrix(m, kIdentityTolerance);
    // A negative determinant mirrors the mesh and would turn its triangles inside out. The same
    // flip goes to each index list copied from the source, so that position, normal, tangent and
    // UV of a corner stay together.
    const bool flip = !identity && m.determinant() < 0.0;
    // Repeats the step of buildFromInstances for callers that append directly; attributes that are
    // already there are left alone.
    ensureRequestedFrames(source, flags);

    static const qvn::DoubleVector kNoPositions;
    const qvn::DoubleVector& sourcePositions = source.positions ? *source.positions : kNoPositions;
    const std::size_t sourceVertices = sourcePositions.size() / 3;
    const std::size_t cornerCount = source.positionIndices.size();

    qvn::DoubleVector& targetPositions = target.ownPositions();
    // The offset is the vertex count before this mesh's positions arrive, so indices go first and
    // values second. The other attributes keep the same order.
    appendIndices(source.positionIndices, target.positionIndices, elementCount(targetPositions.size(), 3), flip);
    appendVectors(sourcePositions, targetPositions, m, 1.0, false, identity);

    if (flags.normals) {
        appendIndices(source.normalIndices, target.normalIndices, elementCount(target.normals.size(), 3), flip);
        // Normals need their own matrix to stay perpendicular under uneven scaling, while tangents
        // lie in the surface and use the plain one.
        appendVectors(source.normals, target.normals, identity ? m : normalMatrix(m), 0.0, true, identity);
    }

    if (flags.tangents) {
        if (source.tangents.empty()) {
            appendSharedElement(target.tangentIndices, target.tangents, cornerCount, 3, {1.0, 0.0, 0.0});
            appendRepeated(target.bitangents, 1, {0.0, 1.0, 0.0});
        } else {
            appendIndices(source.tangentIndices, target.tangentIndices, elementCount(target.tangents.size(), 3), flip);
            appendVectors(source.tangents, target.tangents, m, 0.0, true, identity);
            appendVectors(source.bitangents, target.bitangents, m, 0.0, true, identity);
        }
    }

    if (flags.colors) {
        // One opaque white entry per vertex, not a shared one: colors are found through the
        // position index, and a gap would shift the colors of the meshes appended later.
        if (source.colors.empty())
            appendRepeated(target.colors, sourceVertices, {1.0, 1.0, 1.0, 1.0});
        else
            target.colors.append(source.colors);
    }
    if (flags.quality) {
        if (source.quality.empty())
            appendRepeated(target.quality, sourceVertices, {1.0});
        else
            target.quality.append(source.quality);
    }

    for (std::size_t set = 0; set < flags.uvSetCount; ++set) {
        qvn::DoubleVector& targetUvs = target.getOrAddUvSet(set);
        qvn::UIntVector& targetIndices = target.getOrAddUvIndexSet(set);
        if (lacksUvSet(source, set)) {
            appendSharedElement(targetIndices, targetUvs, cornerCount, 2, {0.0, 0.0});
            continue;
        }
        // UV values are independent of the world matrix and are copied unchanged; only their
        // indices follow the flip.
        appendIndices(source.uvIndexSets[set], targetIndices, elementCount(targetUvs.size(), 2), flip);
        reserveForAppend(targetUvs, source.uvSets[set].size());
        targetUvs.append(source.uvSets[set]);
    }
}

// ---- the two entries ----

std::shared_ptr<Mesh> buildMergedMesh(Asset& asset, const Node& node, const std::set<std::int32_t>& meshSet,
                                      bool applyNodeTransform, bool keepTriangleMaterials,
                                      const NodeMaterialRemaps* remaps)
{
    auto merged = std::make_shared<Mesh>();
    QVNMeshBuilder builder(merged);
    const InstanceAttributeFlags flags = mergeFlags(asset.meshes, meshSet);
    const std::int32_t singleMaterial = lastMaterialIndex(asset.meshes, meshSet);
    // The sets must exist before the walk, because the builder reserves room only in those it
    // finds.
    for (std::uint64_t set = 0; set < flags.uvSetCount; ++set)
        merged->addUvSet();

    const Eigen::Matrix4d start = applyNodeTransform ? node.getLocalMatrix() : Eigen::Matrix4d::Identity();
    buildFromInstances(node, start, asset.meshes, builder, meshSet, -1, keepTriangleMaterials, remaps, nullptr, nullptr,
                       flags, true);
    // The merged mesh then has one material for all its triangles, or -1 if no merged mesh had
    // any.
    if (!keepTriangleMaterials) {
        merged->materialIndex = singleMaterial;
        merged->triangleMaterials.clear();
    }
    return merged;
}

std::uint32_t collectWorldTriangles(Asset& asset, const std::vector<std::int32_t>& meshes,
                                    std::vector<TriangleOwner>* owners,
                                    std::map<std::int32_t, Eigen::Matrix4d>* matrices, bool callFinish)
{
    // The set removes duplicates and sorts, so neither repeats nor the order of the list affect
    // the scene.
    std::set<std::int32_t> meshSet(meshes.begin(), meshes.end());
    // An empty list selects all meshes of the asset, spelled out here index by index.
    if (meshes.empty())
        for (std::size_t i = 0; i < asset.meshes.size(); ++i)
            meshSet.insert(static_cast<std::int32_t>(i));
    RTMeshBuilder builder;
    buildFromInstances(asset.rootNode, Eigen::Matrix4d::Identity(), asset.meshes, builder, meshSet, -1, false, nullptr,
                       matrices, owners, InstanceAttributeFlags{}, callFinish);
    // The caller gets the bare handle. If callFinish was false the scene is still uncommitted, and
    // committing it is left to the caller.
    return builder.handle;
}

} // namespace qvnx
