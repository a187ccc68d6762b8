#include "formats/gltf/GltfExportMeshData.h"

#include "asset/Mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace qvnx::gltf {

namespace {

// What one entry of the vertex attribute list reads and how it turns into words.
enum class SourceKind { Position, Uv, Normal, Tangent, Color3, Color4, Joints, Weights, Delta };

struct EntrySource {
    SourceKind kind = SourceKind::Position;
    const double* values = nullptr;
    const std::uint32_t* joints = nullptr;
};

std::uint32_t wordOf(float value) { return std::bit_cast<std::uint32_t>(value); }

float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

const qvn::DoubleVector* deltaListOf(const MorphTarget& target, const std::string& gltfName)
{
    if (gltfName == "POSITION")
        return &target.positionDeltas;
    if (gltfName == "NORMAL")
        return &target.normalDeltas;
    return &target.tangentDeltas;
}

// The value list behind every entry, in list order; empty when a needed list is missing.
std::vector<EntrySource> resolveSources(const VertexSources& sources, bool colorsHaveAlpha,
                                        const VertexAttributeList& list)
{
    std::vector<EntrySource> out;
    out.reserve(list.size());
    std::size_t uvSet = 0;
    for (const VertexAttributeInfo& entry : list) {
        EntrySource source;
        if (entry.kind == "positions") {
            source = {SourceKind::Position, sources.positions ? sources.positions->data() : nullptr, nullptr};
        } else if (entry.kind == "texcoords") {
            const qvn::DoubleVector* set = uvSet < sources.uvSets.size() ? sources.uvSets[uvSet] : nullptr;
            ++uvSet;
            source = {SourceKind::Uv, set ? set->data() : nullptr, nullptr};
        } else if (entry.kind == "normals") {
            source = {SourceKind::Normal, sources.normals ? sources.normals->data() : nullptr, nullptr};
        } else if (entry.kind == "tangents") {
            source = {SourceKind::Tangent, sources.tangents ? sources.tangents->data() : nullptr, nullptr};
        } else if (entry.kind == "colors") {
            source = {colorsHaveAlpha ? SourceKind::Color4 : SourceKind::Color3,
                      sources.colors ? sources.colors->data() : nullptr, nullptr};
        } else if (entry.kind == "joints") {
            source = {SourceKind::Joints, nullptr, sources.joints ? sources.joints->data() : nullptr};
        } else if (entry.kind == "weights") {
            source = {SourceKind::Weights, sources.weights ? sources.weights->data() : nullptr, nullptr};
        } else {
            const qvn::DoubleVector* deltas = nullptr;
            if (sources.morphTargets && entry.targetIndex >= 0 &&
                static_cast<std::size_t>(entry.targetIndex) < sources.morphTargets->size())
                deltas =
                    deltaListOf((*sources.morphTargets)[static_cast<std::size_t>(entry.targetIndex)], entry.gltfName);
            source = {SourceKind::Delta, deltas ? deltas->data() : nullptr, nullptr};
        }
        out.push_back(source);
    }
    return out;
}

bool holds(const qvn::DoubleVector* list, std::uint64_t perVertex, std::uint64_t vertices)
{
    return list && list->size() / perVertex >= vertices;
}

// Every list the attribute list names holds its values for all vertices.
bool sourcesCoverVertices(const VertexSources& sources, const VertexAttributeList& list, std::uint64_t vertices)
{
    std::size_t uvSet = 0;
    for (const VertexAttributeInfo& entry : list) {
        bool ok = true;
        if (entry.kind == "positions")
            ok = holds(sources.positions, 3, vertices);
        else if (entry.kind == "texcoords")
            ok = uvSet < sources.uvSets.size() && holds(sources.uvSets[uvSet++], 2, vertices);
        else if (entry.kind == "normals")
            ok = holds(sources.normals, 3, vertices);
        else if (entry.kind == "tangents")
            ok = holds(sources.tangents, 4, vertices);
        else if (entry.kind == "colors")
            ok = holds(sources.colors, 4, vertices);
        else if (entry.kind == "joints")
            ok = sources.joints && sources.joints->size() / 4 >= vertices;
        else if (entry.kind == "weights")
            ok = holds(sources.weights, 4, vertices);
        else
            ok =
                sources.morphTargets && entry.targetIndex >= 0 &&
                static_cast<std::size_t>(entry.targetIndex) < sources.morphTargets->size() &&
                holds(deltaListOf((*sources.morphTargets)[static_cast<std::size_t>(entry.targetIndex)], entry.gltfName),
                      3, vertices);
        if (!ok)
            return false;
    }
    return true;
}

std::uint64_t strideOf(const VertexAttributeList& list)
{
    std::uint64_t stride = 0;
    for (const VertexAttributeInfo& entry : list)
        stride += entry.words;
    return stride;
}

} // namespace

void normalizeDirection(float& x, float& y, float& z)
{
    x = finiteOrZero(x);
    y = finiteOrZero(y);
    z = finiteOrZero(z);
    const float s = x * x + y * y + z * z;
    if (static_cast<double>(s) < 1e-6) {
        x = 1.0f;
        return;
    }
    if (static_cast<double>(s) >= 0.999999 && static_cast<double>(s) <= 1.000001)
        return;
    const float inverse = 1.0f / std::sqrt(s);
    x *= inverse;
    y *= inverse;
    z *= inverse;
}

float tangentHandedness(float w)
{
    if (w == 1.0f || w == -1.0f)
        return w;
    if (!std::isfinite(w))
        return 1.0f;
    return std::abs(w + 1.0f) > std::abs(w - 1.0f) ? 1.0f : -1.0f;
}

void interleaveVertexData(const VertexSources& sources, bool colorsHaveAlpha, const VertexAttributeList& list,
                          std::vector<std::uint32_t>& stream)
{
    if (!sources.positions)
        return;
    const std::uint64_t vertices = sources.positions->size() / 3;
    const std::vector<EntrySource> entries = resolveSources(sources, colorsHaveAlpha, list);
    stream.reserve(stream.size() + strideOf(list) * vertices);
    for (std::uint64_t v = 0; v < vertices; ++v) {
        for (const EntrySource& entry : entries) {
            switch (entry.kind) {
            case SourceKind::Position:
            case SourceKind::Delta: {
                const double* p = entry.values + 3 * v;
                for (int k = 0; k < 3; ++k)
                    stream.push_back(wordOf(finiteOrZero(static_cast<float>(p[k]))));
                break;
            }
            case SourceKind::Uv: {
                const double* uv = entry.values + 2 * v;
                stream.push_back(wordOf(finiteOrZero(static_cast<float>(uv[0]))));
                stream.push_back(wordOf(finiteOrZero(static_cast<float>(1.0 - uv[1]))));
                break;
            }
            case SourceKind::Normal: {
                const double* n = entry.values + 3 * v;
                float x = static_cast<float>(n[0]), y = static_cast<float>(n[1]), z = static_cast<float>(n[2]);
                normalizeDirection(x, y, z);
                stream.insert(stream.end(), {wordOf(x), wordOf(y), wordOf(z)});
                break;
            }
            case SourceKind::Tangent: {
                const double* t = entry.values + 4 * v;
                float x = static_cast<float>(t[0]), y = static_cast<float>(t[1]), z = static_cast<float>(t[2]);
                normalizeDirection(x, y, z);
                const float w = tangentHandedness(static_cast<float>(t[3]));
                stream.insert(stream.end(), {wordOf(x), wordOf(y), wordOf(z), wordOf(w)});
                break;
            }
            case SourceKind::Color3:
            case SourceKind::Color4:
            case SourceKind::Weights: {
                // Colours and weights pass unrepaired.
                const double* c = entry.values + 4 * v;
                const int count = entry.kind == SourceKind::Color3 ? 3 : 4;
                for (int k = 0; k < count; ++k)
                    stream.push_back(wordOf(static_cast<float>(c[k])));
                break;
            }
            case SourceKind::Joints: {
                // JOINTS_0 holds unsigned shorts: each joint keeps its low 16 bits.
                const std::uint32_t* j = entry.joints + 4 * v;
                stream.push_back((j[0] & 0xffffu) | ((j[1] & 0xffffu) << 16));
                stream.push_back((j[2] & 0xffffu) | ((j[3] & 0xffffu) << 16));
                break;
            }
            }
        }
    }
}

bool buildPrimitiveRanges(const std::vector<std::uint32_t>& input, std::uint64_t stride,
                          const std::vector<std::uint64_t>& orderedIndices,
                          const std::vector<std::uint64_t>& rangeStarts,
                          const std::vector<std::int64_t>& rangeMaterials, std::vector<std::uint32_t>& output,
                          std::vector<std::uint64_t>& localIndices, std::vector<PrimitiveRange>& ranges)
{
    if (input.empty() || orderedIndices.empty() || stride == 0)
        return true;
    const std::uint64_t vertices = input.size() / stride;
    const std::uint64_t indexType = vertices < 65536 ? kUnsignedShort : kUnsignedInt;
    constexpr std::uint64_t kUnassigned = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> localOf(vertices, kUnassigned);
    // The mesh vertices the open range has numbered, so that only their entries are reset.
    std::vector<std::uint64_t> assigned;
    std::uint64_t emitted = 0;
    std::size_t nextStart = 0;

    PrimitiveRange range;
    auto materialOf = [&](std::size_t r) { return r < rangeMaterials.size() ? rangeMaterials[r] : -1; };
    range.material = materialOf(0);
    auto closeRange = [&](std::uint64_t corner) {
        range.vertexCount = assigned.size();
        range.indexCount = corner - range.firstIndex;
        range.indexComponentType = indexType;
        range.index = ranges.size();
        ranges.push_back(range);
        for (const std::uint64_t m : assigned)
            localOf[m] = kUnassigned;
        assigned.clear();
    };

    output.reserve(output.size() + input.size());
    localIndices.reserve(localIndices.size() + orderedIndices.size());
    for (std::uint64_t c = 0; c < orderedIndices.size(); ++c) {
        if (nextStart < rangeStarts.size() && rangeStarts[nextStart] == c / 3) {
            closeRange(c);
            ++nextStart;
            range = PrimitiveRange();
            range.firstVertex = emitted;
            range.firstIndex = c;
            range.material = materialOf(ranges.size());
        }
        const std::uint64_t m = orderedIndices[c];
        if (m >= vertices)
            return false;
        if (localOf[m] == kUnassigned) {
            localOf[m] = assigned.size();
            assigned.push_back(m);
            output.insert(output.end(), input.begin() + static_cast<std::ptrdiff_t>(m * stride),
                          input.begin() + static_cast<std::ptrdiff_t>((m + 1) * stride));
            ++emitted;
        }
        localIndices.push_back(localOf[m]);
    }
    closeRange(orderedIndices.size());
    return true;
}

std::uint64_t prepareMeshData(const std::shared_ptr<Mesh>& meshPointer, const VertexAttributeList& list,
                              bool colorsHaveAlpha, std::vector<std::uint32_t>& stream,
                              std::vector<std::uint64_t>& indices, std::vector<PrimitiveRange>& ranges)
{
    if (!meshPointer || !meshPointer->positions)
        return 0;
    const Mesh& mesh = *meshPointer;
    const qvn::UIntVector& corners = mesh.positionIndices;

    // Range boundaries and triangle order.
    std::vector<std::uint64_t> ordered;
    std::vector<std::uint64_t> starts;
    std::vector<std::int64_t> materials;
    if (mesh.triangleMaterials.empty()) {
        ordered.assign(corners.begin(), corners.end());
        materials.push_back(mesh.materialIndex);
    } else {
        const std::uint64_t triangles = corners.size() / 3;
        if (mesh.triangleMaterials.size() < triangles)
            return 0;
        // Material in the high half, triangle number in the low half: one sort of plain keys.
        std::vector<std::uint64_t> keys(triangles);
        for (std::uint64_t t = 0; t < triangles; ++t)
            keys[t] = (static_cast<std::uint64_t>(mesh.triangleMaterials[t]) << 32) | t;
        std::sort(keys.begin(), keys.end());
        ordered.reserve(3 * triangles);
        for (std::uint64_t p = 0; p < triangles; ++p) {
            const std::uint64_t t = keys[p] & 0xffffffffu;
            const std::uint32_t material = static_cast<std::uint32_t>(keys[p] >> 32);
            if (p == 0 || material != static_cast<std::uint32_t>(keys[p - 1] >> 32)) {
                if (p != 0)
                    starts.push_back(p);
                materials.push_back(static_cast<std::int64_t>(material));
            }
            ordered.insert(ordered.end(), {corners[3 * t], corners[3 * t + 1], corners[3 * t + 2]});
        }
    }

    // The per-vertex lists.
    VertexSources sources;
    sources.positions = mesh.positions.get();
    for (std::size_t i = 0; i < mesh.getNumUvSets(); ++i)
        sources.uvSets.push_back(mesh.getUvSet(i));
    sources.normals = &mesh.normals;
    qvn::DoubleVector tangents;
    if (mesh.getNumUvSets() > 0 && !mesh.tangents.empty())
        mesh.getPackedTangents(tangents);
    if (!tangents.empty())
        sources.tangents = &tangents;
    if (!mesh.colors.empty())
        sources.colors = &mesh.colors;
    if (!mesh.joints.empty() && !mesh.weights.empty()) {
        sources.joints = &mesh.joints;
        sources.weights = &mesh.weights;
    }
    sources.morphTargets = &mesh.morphTargets;

    const std::uint64_t vertices = mesh.positions->size() / 3;
    const std::uint64_t stride = strideOf(list);
    if (stride == 0 || !sourcesCoverVertices(sources, list, vertices))
        return 0;
    std::vector<std::uint32_t> interleaved;
    interleaveVertexData(sources, colorsHaveAlpha, list, interleaved);
    if (!buildPrimitiveRanges(interleaved, stride, ordered, starts, materials, stream, indices, ranges))
        return 0;
    return stride;
}

} // namespace qvnx::gltf
