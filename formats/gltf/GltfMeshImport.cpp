/*
 * Appends the triangle primitives of a glTF mesh to one shared Mesh. loadMeshPrimitives first
 * gathers the union of attributes over the listed primitives, then lets a PrimitiveReader append
 * each usable primitive in turn. A primitive that lacks an attribute of the union gets default
 * values for it, so the per-vertex lists stay parallel to the positions and one index range can
 * serve them all. A MeshSnapshot taken before each primitive undoes its additions when reading
 * fails. Unsupported primitives are skipped with a warning, while damaged data ends the call with
 * false.
 */
#include "formats/gltf/GltfMeshImport.h"

#include "asset/Mesh.h"
#include "core/Limits.h"
#include "core/Log.h"
#include "core/ReadLosses.h"
#include "formats/gltf/GltfAccessors.h"
#include "formats/gltf/TinyGltf.h"
#include "settings/RootSettings.h"

#include <array>
#include <set>
#include <string>

namespace qvnx::gltf {

namespace {

// Sets TEXCOORD_0 to TEXCOORD_15 are read; a name with a higher number is left out and ends up in
// the warning of warnUnreadAttributes.
constexpr int kMaxUvSets = 16;

// The values also fix the reading order within a target, because the kinds are kept in an ordered
// set: position, then normal, then tangent.
enum MorphKind { kMorphPosition = 0, kMorphNormal = 1, kMorphTangent = 2 };

// What the primitives of one call contribute, as a union.
struct AttributeFlags {
    bool normals = false;
    bool colors = false;
    // Takes effect only together with normals: readNormalsAndTangents returns before it gets to
    // the tangents when no primitive has normals.
    bool tangents = false;
    bool joints = false;
    bool weights = false;
    // Destination UV sets, ascending.
    std::set<int> uvSets;
    // Per morph target the delta kinds that some primitive has.
    std::vector<std::set<int>> morphKinds;
};

// Returns the accessor index stored under the name, or -1 when the name is absent. The stored
// index itself is not checked here; accessorAt does that.
int findAttribute(const std::map<std::string, int>& attributes, const std::string& name)
{
    const auto found = attributes.find(name);
    return found == attributes.end() ? -1 : found->second;
}

std::string uvAttributeName(int set) { return "TEXCOORD_" + std::to_string(set); }

// Bounds-checked lookup: null for -1 as well as for an index past the end, so the result of
// findAttribute can be passed in directly.
const tinygltf::Accessor* accessorAt(const tinygltf::Model& document, int index)
{
    // The sign is tested first because a negative index cast to size_t would become a huge number.
    if (index < 0 || static_cast<std::size_t>(index) >= document.accessors.size())
        return nullptr;
    return &document.accessors[static_cast<std::size_t>(index)];
}

// Returns false, like reportError, so that a failing step can report and leave in a single return
// statement.
bool reportMissing(int accessor)
{
    qvn::lossStream() << "Cannot load glTF model: accessor " << accessor << " does not exist." << std::endl;
    return false;
}

bool reportError(const char* message)
{
    qvn::lossStream() << "Cannot load glTF model: " << message << std::endl;
    return false;
}

// The sizes of every list of a mesh, to undo a primitive that fails half-way.
class MeshSnapshot {
public:
    // Sizes are enough to undo a primitive because reading only appends to these lists. Take the
    // snapshot after the morph targets have been sized and before anything of the primitive is
    // read. Material assignment is not recorded; PrimitiveReader::read leaves it until nothing can
    // fail any more.
    explicit MeshSnapshot(const Mesh& mesh)
        : positions_(mesh.positions->size()), positionIndices_(mesh.positionIndices.size()),
          normals_(mesh.normals.size()), normalIndices_(mesh.normalIndices.size()), colors_(mesh.colors.size()),
          tangents_(mesh.tangents.size()), bitangents_(mesh.bitangents.size()),
          tangentIndices_(mesh.tangentIndices.size()), joints_(mesh.joints.size()), weights_(mesh.weights.size()),
          uvSetCount_(mesh.uvSets.size())
    {
        for (std::size_t i = 0; i < mesh.uvSets.size(); ++i) {
            uvSets_.push_back(mesh.uvSets[i].size());
            // There may be fewer index sets than UV sets; a missing one is recorded as empty,
            // which keeps both size lists equally long for restore.
            uvIndexSets_.push_back(i < mesh.uvIndexSets.size() ? mesh.uvIndexSets[i].size() : 0);
        }
        for (const MorphTarget& target : mesh.morphTargets)
            morphs_.push_back({target.positionDeltas.size(), target.normalDeltas.size(), target.tangentDeltas.size()});
    }

    // Cuts every list back to its recorded size. UV sets that the failed primitive created are
    // dropped whole, while morph targets keep their number and lose only the added deltas.
    void restore(Mesh& mesh) const
    {
        mesh.positions->resize(positions_);
        mesh.positionIndices.resize(positionIndices_);
        mesh.normals.resize(normals_);
        mesh.normalIndices.resize(normalIndices_);
        mesh.colors.resize(colors_);
        mesh.tangents.resize(tangents_);
        mesh.bitangents.resize(bitangents_);
        mesh.tangentIndices.resize(tangentIndices_);
        mesh.joints.resize(joints_);
        mesh.weights.resize(weights_);
        mesh.uvSets.resize(uvSetCount_);
        mesh.uvIndexSets.resize(uvSetCount_);
        for (std::size_t i = 0; i < uvSetCount_; ++i) {
            mesh.uvSets[i].resize(uvSets_[i]);
            mesh.uvIndexSets[i].resize(uvIndexSets_[i]);
        }
        for (std::size_t t = 0; t < morphs_.size() && t < mesh.morphTargets.size(); ++t) {
            mesh.morphTargets[t].positionDeltas.resize(morphs_[t][0]);
            mesh.morphTargets[t].normalDeltas.resize(morphs_[t][1]);
            mesh.morphTargets[t].tangentDeltas.resize(morphs_[t][2]);
        }
    }

private:
    std::size_t positions_, positionIndices_, normals_, normalIndices_, colors_, tangents_, bitangents_,
        tangentIndices_, joints_, weights_, uvSetCount_;
    std::vector<std::size_t> uvSets_, uvIndexSets_;
    std::vector<std::array<std::size_t, 3>> morphs_;
};

// Mode -1 is what a tinygltf primitive holds when no mode was set. It counts as a plain triangle
// list, since read expands only strips and fans.
bool isTriangleMode(int mode)
{
    return mode == TINYGLTF_MODE_TRIANGLES || mode == TINYGLTF_MODE_TRIANGLE_STRIP ||
           mode == TINYGLTF_MODE_TRIANGLE_FAN || mode == -1;
}

// Turns the strip or fan indices from `start` on into a triangle list with glTF's winding:
// strip triangle i is (v[i], v[i+1], v[i+2]) for even i and (v[i], v[i+2], v[i+1]) for odd i;
// fan triangle i is (v[i+1], v[i+2], v[0]). Triangles with a repeated vertex, the zero-area
// joints that link strips, are left out. False when the list would pass the memory budget.
bool expandStripOrFan(qvn::UIntVector& indices, std::size_t start, int mode)
{
    const std::size_t count = indices.size() - start;
    // The copy is needed because the list is cut back to `start` and refilled in place. For a
    // strip 0, 1, 2, 3 the result is (0, 1, 2) and (1, 3, 2); for a fan of the same indices it is
    // (1, 2, 0) and (2, 3, 0).
    const std::vector<std::uint32_t> source(indices.begin() + start, indices.end());
    // Fewer than three indices give no triangle; without the test the unsigned subtraction would
    // wrap around.
    const std::size_t triangles = count >= 3 ? count - 2 : 0;
    // Computed in 64 bits and before anything is changed, so a refusal leaves the list as it was.
    // It counts repeated-vertex triangles too, which makes it an upper bound for the final size.
    if ((start + 3 * std::uint64_t(triangles)) * sizeof(std::uint32_t) > qvn::limits::kMaxAllocationBytes)
        return false;
    indices.resize(start);
    indices.reserve(start + 3 * triangles);
    for (std::size_t i = 0; i < triangles; ++i) {
        std::uint32_t a, b, c;
        if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
            a = source[i + 1];
            b = source[i + 2];
            c = source[0];
        } else {
            a = source[i];
            // Odd triangles of a strip run the other way round, so their last two vertices are
            // swapped to keep all faces on the same side.
            b = source[i % 2 == 0 ? i + 1 : i + 2];
            c = source[i % 2 == 0 ? i + 2 : i + 1];
        }
        if (a == b || b == c || a == c)
            continue;
        indices.pushBack(a);
        indices.pushBack(b);
        indices.pushBack(c);
    }
    return true;
}

// Whether the reader takes an attribute of this name: the glTF semantics it reads. A name that
// starts with "_" belongs to an application and is left alone by design.
bool readsAttribute(const std::string& name)
{
    static const std::set<std::string> kRead = {"POSITION", "NORMAL", "TANGENT", "COLOR_0", "JOINTS_0", "WEIGHTS_0"};
    // An empty name also counts as read, which keeps it out of the warning.
    if (kRead.count(name) != 0 || name.empty() || name.front() == '_')
        return true;
    for (int set = 0; set < kMaxUvSets; ++set)
        if (name == uvAttributeName(set))
            return true;
    return false;
}

// Names, once per mesh, every attribute of its primitives that the reader leaves out (a damaged
// name, a second colour or joint set).
void warnUnreadAttributes(const std::vector<tinygltf::Primitive>& primitives,
                          const std::vector<std::size_t>& primitiveIndices, const std::string& meshName)
{
    // Names already reported; insert tells whether a name is new, so an attribute shared by many
    // primitives is named once.
    std::set<std::string> told;
    for (const std::size_t index : primitiveIndices)
        for (const auto& [name, accessor] : primitives[index].attributes)
            if (!readsAttribute(name) && told.insert(name).second)
                warningStream(2) << "Skipping attribute '" << name << "' of "
                                 << (meshName.empty() ? std::string("an unnamed mesh") : "mesh '" + meshName + "'")
                                 << ": the reader reads no attribute of that name." << std::endl;
}

// Builds the union that decides which lists every primitive of the call must fill. It looks at all
// listed primitives, including those that loadMeshPrimitives skips later, so a skipped one can
// still cause a list of default values. With discardMorphTargets the morph kinds stay empty, and
// then neither targets are created nor deltas read.
AttributeFlags collectFlags(const std::vector<tinygltf::Primitive>& primitives,
                            const std::vector<std::size_t>& primitiveIndices,
                            const std::vector<std::int32_t>& materialIds,
                            const std::set<std::int32_t>& secondUvMaterials, bool discardMorphTargets)
{
    AttributeFlags flags;
    bool secondUvFirst = false;
    for (std::size_t i = 0; i < primitiveIndices.size(); ++i) {
        const tinygltf::Primitive& primitive = primitives[primitiveIndices[i]];
        const auto& attributes = primitive.attributes;
        flags.normals |= attributes.count("NORMAL") != 0;
        flags.colors |= attributes.count("COLOR_0") != 0;
        flags.tangents |= attributes.count("TANGENT") != 0;
        flags.joints |= attributes.count("JOINTS_0") != 0;
        flags.weights |= attributes.count("WEIGHTS_0") != 0;
        for (int set = 0; set < kMaxUvSets; ++set)
            if (attributes.count(uvAttributeName(set)))
                flags.uvSets.insert(set);
        if (i < materialIds.size() && secondUvMaterials.count(materialIds[i]))
            secondUvFirst = true;
        if (discardMorphTargets)
            continue;
        // The list grows to the largest target count seen. With primitives of 2 and 5 targets it
        // ends at 5, and the first primitive gets zero deltas for the last three.
        if (flags.morphKinds.size() < primitive.targets.size())
            flags.morphKinds.resize(primitive.targets.size());
        for (std::size_t t = 0; t < primitive.targets.size(); ++t) {
            const auto& target = primitive.targets[t];
            if (target.count("POSITION"))
                flags.morphKinds[t].insert(kMorphPosition);
            if (target.count("NORMAL"))
                flags.morphKinds[t].insert(kMorphNormal);
            if (target.count("TANGENT"))
                flags.morphKinds[t].insert(kMorphTangent);
        }
    }
    // Primitives whose material samples only the second UV set write it into set 0.
    if (secondUvFirst && flags.uvSets.count(1))
        flags.uvSets.insert(0);
    return flags;
}

// Appends one primitive to the mesh. It holds references only, so the document, the primitive, the
// mesh and the flags must outlive it. One reader serves one primitive, and all readers of a call
// must share the same flags, or the attribute lists would stop being parallel to the positions.
class PrimitiveReader {
public:
    PrimitiveReader(const tinygltf::Model& document, const tinygltf::Primitive& primitive, Mesh& mesh,
                    const AttributeFlags& flags, bool secondUvFirst)
        : document_(document), primitive_(primitive), mesh_(mesh), flags_(flags), secondUvFirst_(secondUvFirst)
    {
    }

    // Indices come first, then positions, then the remaining attributes, whose index lists are
    // copies of the finished position indices. On false the mesh may hold part of the primitive,
    // and the caller has to roll it back.
    bool read(std::int32_t material)
    {
        // Start of this primitive's indices; everything before it belongs to earlier primitives
        // and must not be touched.
        const std::size_t s = mesh_.positionIndices.size();
        // Positions are stored as flat x, y, z values, so 12 values already present mean that the
        // new vertices start at number 4.
        const std::uint64_t vertexOffset = mesh_.positions->size() / 3;
        const int positionAccessor = findAttribute(primitive_.attributes, "POSITION");
        const tinygltf::Accessor* positions = accessorAt(document_, positionAccessor);
        if (!positions)
            return reportMissing(positionAccessor);
        if (vertexOffset + positions->count > std::uint64_t{0xFFFFFFFF})
            return reportError("the mesh has more vertices than 32-bit indices can address.");
        const std::uint32_t base = static_cast<std::uint32_t>(vertexOffset);

        if (!readIndices(base, positions->count))
            return false;
        // Must happen before the count is tested and before any index range is copied, as the
        // expansion changes both the number and the order of the indices.
        if ((primitive_.mode == TINYGLTF_MODE_TRIANGLE_STRIP || primitive_.mode == TINYGLTF_MODE_TRIANGLE_FAN) &&
            !expandStripOrFan(mesh_.positionIndices, s, primitive_.mode))
            return reportError("the primitive is larger than the memory budget.");
        const std::size_t k = mesh_.positionIndices.size() - s;
        if (k % 3 != 0)
            return reportError("the index count of a triangle primitive is not a multiple of 3.");

        if (positions->type != TINYGLTF_TYPE_VEC3)
            return reportError("positions must be of type VEC3.");
        const std::uint64_t c = positions->count;
        if (!readAccessorToDoubles(document_, positionAccessor, 3, *mesh_.positions))
            return false;
        // Indices already include the base: with base 100 and 4 vertices, 100 to 103 are accepted.
        // Testing against the base first keeps the subtraction from wrapping. The check also
        // covers the normal, tangent and UV index lists, which are copied from this range
        // afterwards.
        for (std::size_t i = s; i < s + k; ++i) {
            const std::uint32_t index = mesh_.positionIndices[i];
            if (index < base || index - base >= c)
                return reportError("vertex index out of range.");
        }

        if (!readNormalsAndTangents(s, k, c) || !readUvSets(s, k, c) || !readColors(c) || !readJoints(c) ||
            !readWeights(c) || !readMorphTargets(c))
            return false;
        // Comes last because the snapshot cannot undo it. Both arguments are triangle counts:
        // those before this primitive and those it added.
        assignMaterial(material, s / 3, k / 3);
        return true;
    }

private:
    int attribute(const char* name) const { return findAttribute(primitive_.attributes, name); }

    // Appends indices that count from the start of the whole mesh, not of the primitive. Without
    // an index accessor, 3 vertices at base 10 yield 10, 11, 12. An index accessor that exists but
    // is empty is an error.
    bool readIndices(std::uint32_t base, std::uint64_t positionCount)
    {
        const int indices = primitive_.indices;
        if (indices < 0) {
            // Unindexed: every vertex in order.
            if (positionCount > std::uint64_t{0xFFFFFFFF} - base)
                return reportError("vertex index out of range.");
            // The test covers the whole list, earlier primitives included, because that is what
            // the reserve below has to allocate.
            if ((mesh_.positionIndices.size() + positionCount) * sizeof(std::uint32_t) >
                qvn::limits::kMaxAllocationBytes)
                return reportError("the primitive is larger than the memory budget.");
            mesh_.positionIndices.reserve(mesh_.positionIndices.size() + static_cast<std::size_t>(positionCount));
            for (std::uint64_t i = 0; i < positionCount; ++i)
                mesh_.positionIndices.pushBack(static_cast<std::uint32_t>(base + i));
            return true;
        }
        const tinygltf::Accessor* accessor = accessorAt(document_, indices);
        if (!accessor)
            return reportMissing(indices);
        if (accessor->count == 0)
            return reportError("empty meshes and such without indices (e.g., point clouds) not supported.");
        if (accessor->type != TINYGLTF_TYPE_SCALAR)
            return reportError("Primitive indices are not of type SCALAR.");
        return readIndexAccessor(document_, indices, base, mesh_.positionIndices);
    }

    // When some primitive of the call has normals, this one must add c of them too, with (0, 0, 1)
    // as the default. Normals are loaded before tangents because loadTangentAttribute is handed
    // the normal list.
    bool readNormalsAndTangents(std::size_t s, std::size_t k, std::uint64_t c)
    {
        if (!flags_.normals)
            return true;
        static constexpr double kUp[3] = {0.0, 0.0, 1.0};
        if (!loadAttribute(document_, attribute("NORMAL"), mesh_.normals, 3, c, kUp))
            return false;
        appendIndexRange(mesh_.normalIndices, mesh_.positionIndices, s, k);
        if (!flags_.tangents)
            return true;
        const int tangent = attribute("TANGENT");
        if (tangent < 0) {
            // Together with the default normal these two form an orthonormal frame.
            static constexpr double kTangent[3] = {1.0, 0.0, 0.0};
            static constexpr double kBitangent[3] = {0.0, 1.0, 0.0};
            if (!loadAttribute(document_, -1, mesh_.tangents, 3, c, kTangent) ||
                !loadAttribute(document_, -1, mesh_.bitangents, 3, c, kBitangent))
                return false;
        } else {
            const tinygltf::Accessor* accessor = accessorAt(document_, tangent);
            if (!accessor)
                return reportMissing(tangent);
            // MAT2 passes as well, since it has four components per element just like VEC4.
            if (accessor->type != TINYGLTF_TYPE_VEC4 && accessor->type != TINYGLTF_TYPE_MAT2)
                return reportError("tangents must be of type VEC4.");
            if (!loadTangentAttribute(document_, tangent, 4, mesh_.normals, mesh_.tangents, mesh_.bitangents))
                return false;
        }
        appendIndexRange(mesh_.tangentIndices, mesh_.positionIndices, s, k);
        return true;
    }

    // Fills every UV set of the union, reading (0, 0) for a set the primitive does not have. For a
    // material that samples only the second set, TEXCOORD_1 goes into set 0 and set 1 receives the
    // default, so the coordinates are not stored twice.
    bool readUvSets(std::size_t s, std::size_t k, std::uint64_t c)
    {
        static constexpr double kOrigin[2] = {0.0, 0.0};
        for (int set : flags_.uvSets) {
            int source = attribute(uvAttributeName(set).c_str());
            if (secondUvFirst_ && set == 0)
                source = attribute("TEXCOORD_1");
            else if (secondUvFirst_ && set == 1)
                source = -1;
            qvn::DoubleVector& uvs = mesh_.getOrAddUvSet(static_cast<std::size_t>(set));
            // Marks where this primitive's values begin. The flip below must start there, or the
            // coordinates of earlier primitives would be flipped a second time.
            const std::size_t before = uvs.size();
            if (!loadAttribute(document_, source, uvs, 2, c, kOrigin))
                return false;
            if (source >= 0) {
                // glTF puts v = 0 at the top of the image.
                for (std::size_t i = before + 1; i < uvs.size(); i += 2)
                    uvs[i] = 1.0 - uvs[i];
            }
            appendIndexRange(mesh_.getOrAddUvIndexSet(static_cast<std::size_t>(set)), mesh_.positionIndices, s, k);
        }
        return true;
    }

    // Colours have no index list of their own; they are stored per vertex in the order of the
    // positions. The same holds for joints and weights.
    bool readColors(std::uint64_t c)
    {
        return !flags_.colors || loadColorAttribute(document_, attribute("COLOR_0"), mesh_.colors, c);
    }

    bool readJoints(std::uint64_t c)
    {
        if (!flags_.joints)
            return true;
        const int joints = attribute("JOINTS_0");
        if (joints < 0) {
            // Four zero joint indices per vertex stand in for the missing attribute, so the joints
            // of later primitives still line up with their vertices.
            mesh_.joints.resize(mesh_.joints.size() + static_cast<std::size_t>(4 * c), 0);
            return true;
        }
        const tinygltf::Accessor* accessor = accessorAt(document_, joints);
        if (!accessor)
            return reportMissing(joints);
        if (tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(accessor->type)) != 4)
            return reportError("found attribute with invalid dimension.");
        // A shorter or longer list would shift the joints of every vertex that follows, so the
        // count must match exactly.
        if (accessor->count != c) {
            qvn::lossStream() << "Cannot load glTF model: accessor " << joints << " has " << accessor->count
                              << " elements where the primitive has " << c << " vertices." << std::endl;
            return false;
        }
        return readAccessorToUInts(document_, joints, 4, mesh_.joints);
    }

    bool readWeights(std::uint64_t c)
    {
        static constexpr double kNone[4] = {0.0, 0.0, 0.0, 0.0};
        return !flags_.weights || loadAttribute(document_, attribute("WEIGHTS_0"), mesh_.weights, 4, c, kNone);
    }

    // Walks the union of targets and kinds instead of the primitive's own, so each delta list
    // grows by c entries whatever the primitive provides. A missing kind has index -1 and is
    // filled with zeros, which leaves the vertex where it is.
    bool readMorphTargets(std::uint64_t c)
    {
        static constexpr double kZero[3] = {0.0, 0.0, 0.0};
        for (std::size_t t = 0; t < flags_.morphKinds.size() && t < mesh_.morphTargets.size(); ++t) {
            MorphTarget& target = mesh_.morphTargets[t];
            // A primitive with fewer targets than the others gets zero deltas.
            const std::map<std::string, int> none;
            const auto& attributes = t < primitive_.targets.size() ? primitive_.targets[t] : none;
            for (int kind : flags_.morphKinds[t]) {
                if (kind == kMorphPosition) {
                    if (!loadAttribute(document_, findAttribute(attributes, "POSITION"), target.positionDeltas, 3, c,
                                       kZero))
                        return false;
                } else if (kind == kMorphTangent) {
                    if (!loadAttribute(document_, findAttribute(attributes, "TANGENT"), target.tangentDeltas, 3, c,
                                       kZero))
                        return false;
                } else {
                    const int normal = findAttribute(attributes, "NORMAL");
                    if (normal >= 0) {
                        const tinygltf::Accessor* accessor = accessorAt(document_, normal);
                        if (!accessor)
                            return reportMissing(normal);
                        if (accessor->type != TINYGLTF_TYPE_VEC3)
                            return reportError("found attribute with invalid dimension.");
                    }
                    if (!loadAttribute(document_, normal, target.normalDeltas, 3, c, kZero))
                        return false;
                }
            }
        }
        return true;
    }

    // Keeps a single material index as long as the primitives agree and switches to one entry per
    // triangle when they differ. After 10 triangles of material 2, a primitive with 4 triangles of
    // material 5 gives ten entries of 2 followed by four of 5.
    void assignMaterial(std::int32_t material, std::size_t trianglesBefore, std::size_t newTriangles)
    {
        // No triangles yet, so one index describes the whole mesh. This also applies when earlier
        // primitives added none.
        if (trianglesBefore == 0) {
            mesh_.materialIndex = material;
            return;
        }
        if (material == mesh_.materialIndex)
            return;
        if (mesh_.triangleMaterials.empty()) {
            // The earlier triangles shared one material, which is written out for each of them
            // before the common index is given up. A material of -1 is stored as the largest
            // 32-bit value.
            mesh_.triangleMaterials.resize(trianglesBefore, static_cast<std::uint32_t>(mesh_.materialIndex));
            mesh_.materialIndex = -1;
        }
        mesh_.triangleMaterials.resize(trianglesBefore + newTriangles, static_cast<std::uint32_t>(material));
    }

    const tinygltf::Model& document_;
    const tinygltf::Primitive& primitive_;
    Mesh& mesh_;
    const AttributeFlags& flags_;
    bool secondUvFirst_;
};

} // namespace

// Entries of primitiveIndices must be valid positions in primitives, as they are used without a
// check. materialIds runs parallel to primitiveIndices, and a primitive past its end gets material
// -1. Returns false at the first primitive that cannot be read; those read before it stay in the
// mesh.
bool loadMeshPrimitives(const tinygltf::Model& document, const std::vector<tinygltf::Primitive>& primitives, Mesh& mesh,
                        const std::vector<std::size_t>& primitiveIndices, const std::vector<std::int32_t>& materialIds,
                        const std::set<std::int32_t>& secondUvMaterials)
{
    const bool discardMorphTargets = settings::processorSettings().import.discard.morphTargets.value;
    warnUnreadAttributes(primitives, primitiveIndices, mesh.name);
    const AttributeFlags flags =
        collectFlags(primitives, primitiveIndices, materialIds, secondUvMaterials, discardMorphTargets);
    // Done before the first snapshot, so that each snapshot records the delta sizes of every
    // target a primitive can write to.
    if (!flags.morphKinds.empty())
        mesh.morphTargets.resize(flags.morphKinds.size());

    bool warnedMode = false;
    bool warnedIndices = false;
    bool warnedPosition = false;
    for (std::size_t i = 0; i < primitiveIndices.size(); ++i) {
        const tinygltf::Primitive& primitive = primitives[primitiveIndices[i]];
        const std::int32_t material = i < materialIds.size() ? materialIds[i] : -1;
        // The three checks from here on skip a primitive without failing the call, and each kind
        // of problem is reported once per call however many primitives have it.
        if (!isTriangleMode(primitive.mode)) {
            if (!warnedMode)
                warningStream(2) << "Encountered unsupported GLTF primitive type (non triangle data). Skipping "
                                    "primitive."
                                 << std::endl;
            warnedMode = true;
            continue;
        }
        // A negative index is let through because it marks an unindexed primitive, for which
        // readIndices numbers the vertices itself.
        if (primitive.indices >= 0 && static_cast<std::size_t>(primitive.indices) >= document.accessors.size()) {
            if (!warnedIndices)
                warningStream(2) << "GLTF parser encountered invalid index accessor ID. Skipping primitive."
                                 << std::endl;
            warnedIndices = true;
            continue;
        }
        // Only a missing POSITION entry is skipped; one that names an accessor that does not exist
        // makes read fail.
        if (!primitive.attributes.count("POSITION")) {
            if (!warnedPosition)
                warningStream(2) << "Encountered GLTF primitive without POSITION attribute. Skipping primitive."
                                 << std::endl;
            warnedPosition = true;
            continue;
        }
        const MeshSnapshot snapshot(mesh);
        PrimitiveReader reader(document, primitive, mesh, flags, secondUvMaterials.count(material) != 0);
        if (!reader.read(material)) {
            snapshot.restore(mesh);
            return false;
        }
    }
    return true;
}

} // namespace qvnx::gltf
