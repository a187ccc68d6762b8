#include "formats/gltf/GltfExportMeshData.h"

#include "asset/Mesh.h"
#include "core/HugePages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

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

namespace {

// The three words of a direction, made unit length in single precision.
void writeUnitDirection(const double* d, std::uint32_t* out)
{
    float x = static_cast<float>(d[0]), y = static_cast<float>(d[1]), z = static_cast<float>(d[2]);
    normalizeDirection(x, y, z);
    out[0] = wordOf(x);
    out[1] = wordOf(y);
    out[2] = wordOf(z);
}

// Writes the words of one vertex for one entry (2 to 4 of them) and returns their count.
int writeEntryWords(const EntrySource& entry, std::uint64_t v, std::uint32_t* out)
{
    switch (entry.kind) {
    case SourceKind::Position:
    case SourceKind::Delta: {
        const double* p = entry.values + 3 * v;
        for (int k = 0; k < 3; ++k)
            out[k] = wordOf(finiteOrZero(static_cast<float>(p[k])));
        return 3;
    }
    case SourceKind::Uv: {
        const double* uv = entry.values + 2 * v;
        out[0] = wordOf(finiteOrZero(static_cast<float>(uv[0])));
        out[1] = wordOf(finiteOrZero(static_cast<float>(1.0 - uv[1])));
        return 2;
    }
    case SourceKind::Normal: writeUnitDirection(entry.values + 3 * v, out); return 3;
    case SourceKind::Tangent: {
        const double* t = entry.values + 4 * v;
        writeUnitDirection(t, out);
        out[3] = wordOf(tangentHandedness(static_cast<float>(t[3])));
        return 4;
    }
    case SourceKind::Color3:
    case SourceKind::Color4:
    case SourceKind::Weights: {
        // Colours and weights pass unrepaired.
        const double* c = entry.values + 4 * v;
        const int count = entry.kind == SourceKind::Color3 ? 3 : 4;
        for (int k = 0; k < count; ++k)
            out[k] = wordOf(static_cast<float>(c[k]));
        return count;
    }
    case SourceKind::Joints: {
        // JOINTS_0 holds unsigned shorts: each joint keeps its low 16 bits.
        const std::uint32_t* j = entry.joints + 4 * v;
        out[0] = (j[0] & 0xffffu) | ((j[1] & 0xffffu) << 16);
        out[1] = (j[2] & 0xffffu) | ((j[3] & 0xffffu) << 16);
        return 2;
    }
    }
    return 0;
}

// Below this many elements a pass runs on the calling thread: starting the threads would
// cost more than it saves.
constexpr std::int64_t kParallelElements = 32768;

} // namespace

void interleaveVertexData(const VertexSources& sources, bool colorsHaveAlpha, const VertexAttributeList& list,
                          std::vector<std::uint32_t>& stream)
{
    if (!sources.positions)
        return;
    const std::uint64_t vertices = sources.positions->size() / 3;
    const std::vector<EntrySource> entries = resolveSources(sources, colorsHaveAlpha, list);
    const std::uint64_t stride = strideOf(list);
    const std::size_t start = stream.size();
    stream.resize(start + stride * vertices);
    std::uint32_t* const out = stream.data() + start;
    const auto count = static_cast<std::int64_t>(vertices);
#pragma omp parallel for schedule(static) if (count >= kParallelElements)
    for (std::int64_t v = 0; v < count; ++v) {
        std::uint32_t* record = out + static_cast<std::uint64_t>(v) * stride;
        for (const EntrySource& entry : entries)
            record += writeEntryWords(entry, static_cast<std::uint64_t>(v), record);
    }
}

void writePlanarVertexData(const VertexSources& sources, bool colorsHaveAlpha, const VertexAttributeList& list,
                           const std::vector<std::uint32_t>& vertexOrder, std::uint8_t* out)
{
    const std::vector<EntrySource> entries = resolveSources(sources, colorsHaveAlpha, list);
    const auto count = static_cast<std::int64_t>(vertexOrder.size());
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const EntrySource& entry = entries[e];
        const std::uint64_t bytes = 4 * list[e].words;
#pragma omp parallel for schedule(static) if (count >= kParallelElements)
        for (std::int64_t v = 0; v < count; ++v) {
            std::uint32_t words[4] = {};
            writeEntryWords(entry, vertexOrder[static_cast<std::size_t>(v)], words);
            std::memcpy(out + static_cast<std::uint64_t>(v) * bytes, words, bytes);
        }
        out += bytes * vertexOrder.size();
    }
}

namespace {

// The range numbering of buildPrimitiveRanges without the copying: for every output vertex
// the mesh vertex it copies (vertexOrder), the range-local index of every corner (when
// localIndices is given) and the ranges. False when an index names no vertex.
template <class Corner, class Index>
bool numberRangeVertices(std::uint64_t vertices, std::span<const Corner> orderedIndices,
                         const std::vector<std::uint64_t>& rangeStarts, const std::vector<std::int64_t>& rangeMaterials,
                         std::vector<std::uint32_t>& vertexOrder, std::vector<Index>* localIndices,
                         std::vector<PrimitiveRange>& ranges)
{
    const std::uint64_t indexType = vertices < 65536 ? kUnsignedShort : kUnsignedInt;
    // Output vertices are numbered in 32 bits, like vertexOrder.
    constexpr std::uint32_t kUnassigned = std::numeric_limits<std::uint32_t>::max();
    if (vertices >= kUnassigned)
        return false;
    std::vector<std::uint32_t> localOf;
    qvn::resizeOnHugePages(localOf, vertices, kUnassigned);
    // The output vertices of the open range start here; their entries are reset when it closes.
    std::size_t rangeFirst = vertexOrder.size();
    std::size_t nextStart = 0;

    PrimitiveRange range;
    range.firstVertex = rangeFirst;
    auto materialOf = [&](std::size_t r) { return r < rangeMaterials.size() ? rangeMaterials[r] : -1; };
    range.material = materialOf(0);
    auto closeRange = [&](std::uint64_t corner) {
        range.vertexCount = vertexOrder.size() - rangeFirst;
        range.indexCount = corner - range.firstIndex;
        range.indexComponentType = indexType;
        range.index = ranges.size();
        ranges.push_back(range);
        for (std::size_t k = rangeFirst; k < vertexOrder.size(); ++k)
            localOf[vertexOrder[k]] = kUnassigned;
        rangeFirst = vertexOrder.size();
    };

    if (localIndices)
        localIndices->reserve(localIndices->size() + orderedIndices.size());
    for (std::uint64_t c = 0; c < orderedIndices.size(); ++c) {
        if (nextStart < rangeStarts.size() && rangeStarts[nextStart] == c / 3) {
            closeRange(c);
            ++nextStart;
            range = PrimitiveRange();
            range.firstVertex = rangeFirst;
            range.firstIndex = c;
            range.material = materialOf(ranges.size());
        }
        const std::uint64_t m = orderedIndices[c];
        if (m >= vertices)
            return false;
        if (localOf[m] == kUnassigned) {
            localOf[m] = static_cast<std::uint32_t>(vertexOrder.size() - rangeFirst);
            vertexOrder.push_back(static_cast<std::uint32_t>(m));
        }
        if (localIndices)
            localIndices->push_back(static_cast<Index>(localOf[m]));
    }
    closeRange(orderedIndices.size());
    return true;
}

// Writes the range-local index of every corner, as numberRangeVertices gives it, in
// indexSize little-endian bytes per corner to out: within a range, a vertex's local index
// is its place among the range's vertices in vertexOrder. The ranges and vertexOrder are
// those numberRangeVertices made from these corners.
template <class Corner>
void writeRangeIndices(std::uint64_t vertices, std::span<const Corner> orderedIndices,
                       const std::vector<PrimitiveRange>& ranges, const std::vector<std::uint32_t>& vertexOrder,
                       std::uint64_t indexSize, std::uint8_t* out)
{
    std::vector<std::uint32_t> localOf;
    qvn::resizeOnHugePages(localOf, vertices);
    for (const PrimitiveRange& range : ranges) {
        for (std::uint64_t k = 0; k < range.vertexCount; ++k)
            localOf[vertexOrder[range.firstVertex + k]] = static_cast<std::uint32_t>(k);
        const auto first = static_cast<std::int64_t>(range.firstIndex);
        const auto end = static_cast<std::int64_t>(range.firstIndex + range.indexCount);
#pragma omp parallel for schedule(static) if (end - first >= kParallelElements)
        for (std::int64_t c = first; c < end; ++c) {
            const std::uint32_t value = localOf[static_cast<std::size_t>(orderedIndices[static_cast<std::size_t>(c)])];
            std::uint8_t* at = out + static_cast<std::uint64_t>(c) * indexSize;
            for (std::uint64_t b = 0; b < indexSize; ++b)
                at[b] = static_cast<std::uint8_t>(value >> (8 * b));
        }
    }
}

} // namespace

bool buildPrimitiveRanges(const std::vector<std::uint32_t>& input, std::uint64_t stride,
                          const std::vector<std::uint64_t>& orderedIndices,
                          const std::vector<std::uint64_t>& rangeStarts,
                          const std::vector<std::int64_t>& rangeMaterials, std::vector<std::uint32_t>& output,
                          std::vector<std::uint64_t>& localIndices, std::vector<PrimitiveRange>& ranges)
{
    if (input.empty() || orderedIndices.empty() || stride == 0)
        return true;
    const std::uint64_t vertices = input.size() / stride;
    std::vector<std::uint32_t> vertexOrder;
    std::vector<PrimitiveRange> numbered;
    if (!numberRangeVertices(vertices, std::span<const std::uint64_t>(orderedIndices), rangeStarts, rangeMaterials,
                             vertexOrder, &localIndices, numbered))
        return false;
    const std::size_t earlierRanges = ranges.size();
    for (PrimitiveRange& range : numbered) {
        range.index += earlierRanges;
        ranges.push_back(range);
    }
    output.reserve(output.size() + vertexOrder.size() * stride);
    for (const std::uint32_t m : vertexOrder)
        output.insert(output.end(), input.begin() + static_cast<std::ptrdiff_t>(m * stride),
                      input.begin() + static_cast<std::ptrdiff_t>((m + 1) * stride));
    return true;
}

namespace {

// The triangle order of a mesh and its range boundaries: by material (ascending, triangles
// of one material in mesh order) when the mesh has per-triangle materials. ordered stays
// empty for a single-material mesh, whose corners keep their order. False when the
// per-triangle materials do not cover every triangle.
bool orderTrianglesByMaterial(const Mesh& mesh, std::vector<std::uint64_t>& ordered, std::vector<std::uint64_t>& starts,
                              std::vector<std::int64_t>& materials)
{
    const qvn::UIntVector& corners = mesh.positionIndices;
    if (mesh.triangleMaterials.empty()) {
        materials.push_back(mesh.materialIndex);
        return true;
    }
    const std::uint64_t triangles = corners.size() / 3;
    if (mesh.triangleMaterials.size() < triangles)
        return false;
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
    return true;
}

// The per-vertex lists of a mesh; packed tangents are built into tangents, which must
// outlive the sources.
VertexSources gatherVertexSources(const Mesh& mesh, qvn::DoubleVector& tangents)
{
    VertexSources sources;
    sources.positions = mesh.positions.get();
    for (std::size_t i = 0; i < mesh.getNumUvSets(); ++i)
        sources.uvSets.push_back(mesh.getUvSet(i));
    sources.normals = &mesh.normals;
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
    return sources;
}

} // namespace

namespace {

// What both mesh layouts read from a mesh: its corners ordered by material with the range
// starts, the vertex attribute sources (tangents converted into `tangents`, which the sources
// point into, so the record is filled in place and not moved) and the vertex stride.
struct MeshWriteInputs {
    std::vector<std::uint64_t> ordered;
    std::vector<std::uint64_t> starts;
    std::vector<std::int64_t> materials;
    qvn::DoubleVector tangents;
    VertexSources sources;
    std::uint64_t vertices = 0;
    std::uint64_t stride = 0;
};

// False when the mesh cannot be written with the attribute list.
bool gatherMeshWriteInputs(const Mesh& mesh, const VertexAttributeList& list, MeshWriteInputs& in)
{
    if (!orderTrianglesByMaterial(mesh, in.ordered, in.starts, in.materials))
        return false;
    in.sources = gatherVertexSources(mesh, in.tangents);
    in.vertices = mesh.positions->size() / 3;
    in.stride = strideOf(list);
    return in.stride != 0 && sourcesCoverVertices(in.sources, list, in.vertices);
}

} // namespace

std::uint64_t prepareMeshData(const std::shared_ptr<Mesh>& meshPointer, const VertexAttributeList& list,
                              bool colorsHaveAlpha, std::vector<std::uint32_t>& stream,
                              std::vector<std::uint64_t>& indices, std::vector<PrimitiveRange>& ranges)
{
    if (!meshPointer || !meshPointer->positions)
        return 0;
    const Mesh& mesh = *meshPointer;
    MeshWriteInputs in;
    if (!gatherMeshWriteInputs(mesh, list, in))
        return 0;
    if (mesh.triangleMaterials.empty())
        in.ordered.assign(mesh.positionIndices.begin(), mesh.positionIndices.end());
    std::vector<std::uint32_t> interleaved;
    interleaveVertexData(in.sources, colorsHaveAlpha, list, interleaved);
    if (!buildPrimitiveRanges(interleaved, in.stride, in.ordered, in.starts, in.materials, stream, indices, ranges))
        return 0;
    return in.stride;
}

std::uint64_t preparePlanarMeshBlock(const std::shared_ptr<Mesh>& meshPointer, const VertexAttributeList& list,
                                     bool colorsHaveAlpha, DataBlock& block, PlanarMeshLayout& layout,
                                     const std::function<void()>& indicesWritten)
{
    layout = PlanarMeshLayout();
    if (!meshPointer || !meshPointer->positions)
        return 0;
    const Mesh& mesh = *meshPointer;
    MeshWriteInputs in;
    if (!gatherMeshWriteInputs(mesh, list, in))
        return 0;
    std::vector<std::uint64_t>& ordered = in.ordered;
    const std::vector<std::uint64_t>& starts = in.starts;
    const std::vector<std::int64_t>& materials = in.materials;
    const VertexSources& sources = in.sources;
    const std::uint64_t vertices = in.vertices;
    const std::uint64_t stride = in.stride;

    std::vector<std::uint32_t> vertexOrder;
    // A single-material mesh is numbered straight from its corners, without a copy.
    const bool byMaterial = !mesh.triangleMaterials.empty();
    const std::span<const std::uint32_t> corners(mesh.positionIndices.data(), mesh.positionIndices.size());
    const std::span<const std::uint64_t> orderedCorners(ordered);
    const std::uint64_t cornerCount = byMaterial ? orderedCorners.size() : corners.size();
    // The local indices go straight into the block, once its size is known from the numbering.
    std::vector<std::uint32_t>* const noLocalIndices = nullptr;
    if (vertices != 0 && cornerCount != 0) {
        const bool numbered = byMaterial ? numberRangeVertices(vertices, orderedCorners, starts, materials, vertexOrder,
                                                               noLocalIndices, layout.ranges)
                                         : numberRangeVertices(vertices, corners, starts, materials, vertexOrder,
                                                               noLocalIndices, layout.ranges);
        if (!numbered)
            return 0;
    }
    layout.vertexCount = vertexOrder.size();

    // The block: indices, zero padding to 4 bytes, every entry's words for all vertices.
    const bool wide = !layout.ranges.empty() && layout.ranges.front().indexComponentType == kUnsignedInt;
    const std::uint64_t indexSize = wide ? 4 : 2;
    const std::uint64_t indexCount = layout.ranges.empty() ? 0 : cornerCount;
    layout.indexBytes = indexSize * indexCount;
    layout.padding = (!wide && indexCount % 2 == 1) ? 2 : 0;
    // Every byte is written below: the indices cover every corner, the vertex words every
    // entry of every vertex; so the block's pages become resident as they are written.
    block.clear();
    const std::uint64_t blockBytes = layout.indexBytes + layout.padding + 4 * stride * layout.vertexCount;
    if (block.capacity() < blockBytes) {
        DataBlock().swap(block);
        block.reserve(blockBytes);
        qvn::requestHugePages(block.data(), block.capacity());
    }
    block.resize(blockBytes);
    std::fill_n(block.data() + layout.indexBytes, layout.padding, std::uint8_t(0));
    if (indexCount != 0) {
        if (byMaterial)
            writeRangeIndices(vertices, orderedCorners, layout.ranges, vertexOrder, indexSize, block.data());
        else
            writeRangeIndices(vertices, corners, layout.ranges, vertexOrder, indexSize, block.data());
    }
    ordered = std::vector<std::uint64_t>();
    if (indicesWritten)
        indicesWritten();
    writePlanarVertexData(sources, colorsHaveAlpha, list, vertexOrder,
                          block.data() + layout.indexBytes + layout.padding);
    return stride;
}

} // namespace qvnx::gltf
