#include "simplify/MeshPreparation.h"

#include "asset/Adjacency.h"
#include "asset/Welding.h"

#include <algorithm>
#include <utility>

namespace qvn {

namespace {

// One mesh (or one part of it) while it is cleaned.
struct MeshPart {
    std::vector<std::uint32_t> indices;
    std::vector<double> positions;
    std::vector<std::uint32_t> ids;
    std::vector<double> weights;
    std::vector<double> uvs;
    std::vector<double> normals;
    bool hasIds = false;
    bool hasWeights = false;
    bool hasUvs = false;
    bool hasNormals = false;
    std::vector<std::int32_t> twinOf;
    TriangleBits faceBits;

    std::size_t vertexCount() const { return positions.size() / 3; }
    std::vector<PerVertexArray> perVertexArrays()
    {
        std::vector<PerVertexArray> arrays;
        if (hasWeights)
            arrays.push_back({&weights, 1});
        if (hasUvs)
            arrays.push_back({&uvs, 2});
        if (hasNormals)
            arrays.push_back({&normals, 3});
        return arrays;
    }
};

bool anyTwin(const std::vector<std::int32_t>& twinOf)
{
    return std::any_of(twinOf.begin(), twinOf.end(), [](std::int32_t t) { return t >= 0; });
}

// An attribute array that does not have one entry per vertex cannot be carried through the
// merge; it is brought to the vertex count (cut, or padded with zeros) so that it stays
// aligned with the positions.
void fitToVertices(std::vector<double>& values, std::size_t width, std::size_t vertexCount)
{
    values.resize(width * vertexCount, 0.0);
}

void cleanPart(MeshPart& part, bool merge, bool groupByIds, bool positionsAfterMerge)
{
    std::vector<std::uint32_t>* ids = part.hasIds ? &part.ids : nullptr;
    dropDegenerateTriangles(part.indices, ids, &part.positions, nullptr);
    compactUnreferencedVertices(part.positions, part.indices, ids, part.perVertexArrays(), nullptr, nullptr);
    if (!merge)
        return;

    const std::vector<std::uint32_t>* groups = groupByIds && part.hasIds ? &part.ids : nullptr;
    // Coincident vertices that must stay apart (other ids, other attributes) form rings.
    const bool rings = groups != nullptr || part.hasUvs || part.hasNormals;
    weldVertices(part.positions, part.hasUvs ? &part.uvs : nullptr, part.hasNormals ? &part.normals : nullptr,
                 part.hasWeights ? &part.weights : nullptr, part.indices, groups, rings ? &part.twinOf : nullptr);
    if (!anyTwin(part.twinOf))
        part.twinOf.clear();

    part.faceBits = TriangleBits(part.indices.size() / 3);
    markDuplicateTriangles(part.indices, &part.faceBits);
    dropDegenerateTriangles(part.indices, ids, positionsAfterMerge ? &part.positions : nullptr, &part.faceBits);
    compactUnreferencedVertices(part.positions, part.indices, ids, part.perVertexArrays(),
                                part.twinOf.empty() ? nullptr : &part.twinOf, &part.faceBits);
    if (!anyTwin(part.twinOf))
        part.twinOf.clear();
}

// An end offset as a usable bound: not before the previous end, not past the array, and a
// whole number of elements of `width` values.
std::size_t usableEnd(std::uint32_t end, std::size_t previous, std::size_t size, std::size_t width)
{
    std::size_t e = std::min<std::size_t>(end, size);
    e -= e % width;
    return std::max(e, previous);
}

template <class T>
void appendRange(std::vector<T>& out, const std::vector<T>& in, std::size_t first, std::size_t last)
{
    out.insert(out.end(), in.begin() + std::ptrdiff_t(first), in.begin() + std::ptrdiff_t(last));
}

// The slice of a per-vertex attribute array that belongs to part i (from its previous end
// to its own end, or one entry per vertex without ends), brought to the part's vertex
// count. Returns the end used.
std::size_t sliceAttribute(const std::vector<double>& values, const std::vector<std::uint32_t>* ends, std::size_t part,
                           std::size_t width, std::size_t start, std::size_t partVertices, std::vector<double>& slice)
{
    const std::size_t end = ends != nullptr && part < ends->size()
                                ? usableEnd((*ends)[part], start, values.size(), width)
                                : start + width * partVertices;
    appendRange(slice, values, std::min(start, values.size()), std::min(end, values.size()));
    fitToVertices(slice, width, partVertices);
    return end;
}

void prepareWholeMesh(const PreparationArrays& arrays, bool merge, bool groupByIds)
{
    MeshPart part;
    part.indices.swap(*arrays.indices);
    part.positions.swap(*arrays.positions);
    const std::size_t vertexCount = part.vertexCount();
    if (arrays.triangleIds) {
        part.ids.swap(*arrays.triangleIds);
        part.hasIds = true;
    }
    if (arrays.vertexWeights) {
        part.weights.swap(*arrays.vertexWeights);
        part.hasWeights = true;
    }
    if (arrays.uvs) {
        part.uvs.swap(*arrays.uvs);
        fitToVertices(part.uvs, 2, vertexCount);
        part.hasUvs = true;
    }
    if (arrays.normals) {
        part.normals.swap(*arrays.normals);
        fitToVertices(part.normals, 3, vertexCount);
        part.hasNormals = true;
    }

    cleanPart(part, merge, groupByIds, false);

    part.indices.swap(*arrays.indices);
    part.positions.swap(*arrays.positions);
    if (arrays.triangleIds)
        part.ids.swap(*arrays.triangleIds);
    if (arrays.vertexWeights)
        part.weights.swap(*arrays.vertexWeights);
    if (arrays.uvs)
        part.uvs.swap(*arrays.uvs);
    if (arrays.normals)
        part.normals.swap(*arrays.normals);
    if (arrays.twinOf)
        arrays.twinOf->swap(part.twinOf);
    if (merge && arrays.doubleSidedFaces)
        *arrays.doubleSidedFaces = std::move(part.faceBits);
}

void prepareParts(const PreparationArrays& arrays, bool merge, bool groupByIds)
{
    const std::vector<std::uint32_t>& indices = *arrays.indices;
    const std::vector<double>& positions = *arrays.positions;
    std::vector<std::uint32_t>& indexEnds = *arrays.meshIndexEnds;
    std::vector<std::uint32_t>& positionEnds = *arrays.meshPositionEnds;

    MeshPart out;
    out.hasIds = arrays.triangleIds != nullptr;
    out.hasWeights = arrays.vertexWeights != nullptr;
    out.hasUvs = arrays.uvs != nullptr;
    out.hasNormals = arrays.normals != nullptr;
    bool twinsFound = false;

    const std::size_t partCount = std::min(indexEnds.size(), positionEnds.size());
    std::size_t indexStart = 0, positionStart = 0, uvStart = 0, normalStart = 0;
    for (std::size_t i = 0; i < partCount; ++i) {
        const std::size_t indexEnd = usableEnd(indexEnds[i], indexStart, indices.size(), 3);
        const std::size_t positionEnd = usableEnd(positionEnds[i], positionStart, positions.size(), 3);
        const std::size_t firstVertex = positionStart / 3;
        const std::size_t partVertices = (positionEnd - positionStart) / 3;

        MeshPart part;
        part.indices.reserve(indexEnd - indexStart);
        // Indices below the part's first vertex wrap to large values and go with their faces
        // as out of range.
        for (std::size_t c = indexStart; c < indexEnd; ++c)
            part.indices.push_back(std::uint32_t(indices[c] - std::uint32_t(firstVertex)));
        appendRange(part.positions, positions, positionStart, positionEnd);
        if (out.hasIds) {
            part.hasIds = true;
            appendRange(part.ids, *arrays.triangleIds, indexStart / 3, indexEnd / 3);
        }
        if (out.hasWeights) {
            part.hasWeights = true;
            appendRange(part.weights, *arrays.vertexWeights, firstVertex, firstVertex + partVertices);
        }
        std::size_t uvEnd = uvStart;
        if (out.hasUvs) {
            part.hasUvs = true;
            uvEnd = sliceAttribute(*arrays.uvs, arrays.meshUvEnds, i, 2, uvStart, partVertices, part.uvs);
        }
        std::size_t normalEnd = normalStart;
        if (out.hasNormals) {
            part.hasNormals = true;
            normalEnd =
                sliceAttribute(*arrays.normals, arrays.meshNormalEnds, i, 3, normalStart, partVertices, part.normals);
        }

        cleanPart(part, merge, groupByIds, true);

        const std::uint32_t base = std::uint32_t(out.vertexCount());
        for (std::uint32_t index : part.indices)
            out.indices.push_back(index + base);
        appendRange(out.positions, part.positions, 0, part.positions.size());
        if (out.hasIds)
            appendRange(out.ids, part.ids, 0, part.ids.size());
        if (out.hasWeights)
            appendRange(out.weights, part.weights, 0, part.weights.size());
        if (out.hasUvs)
            appendRange(out.uvs, part.uvs, 0, part.uvs.size());
        if (out.hasNormals)
            appendRange(out.normals, part.normals, 0, part.normals.size());
        if (merge) {
            for (std::size_t f = 0; f < part.faceBits.size(); ++f)
                out.faceBits.pushBack(part.faceBits.test(f));
        }
        // Ring entries refer to the part's own vertices; shift them by the entries already
        // written (one per vertex).
        if (part.twinOf.empty()) {
            out.twinOf.insert(out.twinOf.end(), part.vertexCount(), kNoTwin);
        } else {
            twinsFound = true;
            for (std::int32_t next : part.twinOf)
                out.twinOf.push_back(next >= 0 ? next + std::int32_t(base) : kNoTwin);
        }

        indexEnds[i] = std::uint32_t(out.indices.size());
        positionEnds[i] = std::uint32_t(out.positions.size());
        if (out.hasUvs && arrays.meshUvEnds && i < arrays.meshUvEnds->size())
            (*arrays.meshUvEnds)[i] = std::uint32_t(out.uvs.size());
        if (out.hasNormals && arrays.meshNormalEnds && i < arrays.meshNormalEnds->size())
            (*arrays.meshNormalEnds)[i] = std::uint32_t(out.normals.size());

        indexStart = indexEnd;
        positionStart = positionEnd;
        uvStart = std::max(uvStart, uvEnd);
        normalStart = std::max(normalStart, normalEnd);
    }
    // Ends beyond the position ends (which runDecimator does not allow) close at the end.
    for (std::size_t i = partCount; i < indexEnds.size(); ++i)
        indexEnds[i] = std::uint32_t(out.indices.size());
    for (std::size_t i = partCount; i < positionEnds.size(); ++i)
        positionEnds[i] = std::uint32_t(out.positions.size());

    arrays.indices->swap(out.indices);
    arrays.positions->swap(out.positions);
    if (out.hasIds)
        arrays.triangleIds->swap(out.ids);
    if (out.hasWeights)
        arrays.vertexWeights->swap(out.weights);
    if (out.hasUvs)
        arrays.uvs->swap(out.uvs);
    if (out.hasNormals)
        arrays.normals->swap(out.normals);
    if (arrays.twinOf) {
        if (twinsFound)
            arrays.twinOf->swap(out.twinOf);
        else
            arrays.twinOf->clear();
    }
    if (merge && arrays.doubleSidedFaces)
        *arrays.doubleSidedFaces = std::move(out.faceBits);
}

} // namespace

void compactUnreferencedVertices(std::vector<double>& positions, std::vector<std::uint32_t>& indices,
                                 std::vector<std::uint32_t>* triangleIds, const std::vector<PerVertexArray>& perVertex,
                                 std::vector<std::int32_t>* twinOf, TriangleBits* faceBits)
{
    const std::size_t vertexCount = positions.size() / 3;
    const std::size_t faceCount = indices.size() / 3;
    const bool idsMove = triangleIds != nullptr && triangleIds->size() == faceCount;
    const bool bitsMove = faceBits != nullptr && faceBits->size() == faceCount;

    const bool outOfRange =
        std::any_of(indices.begin(), indices.end(), [&](std::uint32_t i) { return i >= vertexCount; });
    if (outOfRange) {
        std::size_t kept = 0;
        TriangleBits keptBits;
        for (std::size_t f = 0; f < faceCount; ++f) {
            const std::uint32_t* face = indices.data() + 3 * f;
            if (face[0] >= vertexCount || face[1] >= vertexCount || face[2] >= vertexCount)
                continue;
            std::copy(face, face + 3, indices.data() + 3 * kept);
            if (idsMove)
                (*triangleIds)[kept] = (*triangleIds)[f];
            if (bitsMove)
                keptBits.pushBack(faceBits->test(f));
            ++kept;
        }
        indices.resize(3 * kept);
        if (idsMove)
            triangleIds->resize(kept);
        if (bitsMove)
            *faceBits = std::move(keptBits);
    }

    std::vector<std::uint32_t> newIndex(vertexCount, kNoIndex);
    for (std::uint32_t i : indices)
        newIndex[i] = 0;
    std::uint32_t next = 0;
    for (std::uint32_t& n : newIndex) {
        if (n != kNoIndex)
            n = next++;
    }
    if (next == vertexCount)
        return;

    auto compact = [&](std::vector<double>& values, std::size_t width) {
        if (values.size() != width * vertexCount)
            return;
        std::size_t written = 0;
        for (std::size_t v = 0; v < vertexCount; ++v) {
            if (newIndex[v] == kNoIndex)
                continue;
            std::copy(values.begin() + std::ptrdiff_t(width * v), values.begin() + std::ptrdiff_t(width * (v + 1)),
                      values.begin() + std::ptrdiff_t(width * written));
            ++written;
        }
        values.resize(width * written);
    };
    compact(positions, 3);
    for (const PerVertexArray& array : perVertex) {
        if (array.values)
            compact(*array.values, array.width);
    }
    if (twinOf != nullptr && twinOf->size() == vertexCount) {
        // A vertex that goes leaves its ring: each kept member links to the next kept one.
        std::vector<std::int32_t> rings;
        rings.reserve(next);
        for (std::size_t v = 0; v < vertexCount; ++v) {
            if (newIndex[v] == kNoIndex)
                continue;
            std::int32_t member = (*twinOf)[v];
            for (std::size_t hops = 0; member >= 0 && std::size_t(member) != v &&
                                       newIndex[std::size_t(member)] == kNoIndex && hops < vertexCount;
                 ++hops)
                member = (*twinOf)[std::size_t(member)];
            const bool alone = member < 0 || std::size_t(member) == v || newIndex[std::size_t(member)] == kNoIndex;
            rings.push_back(alone ? kNoTwin : std::int32_t(newIndex[std::size_t(member)]));
        }
        twinOf->swap(rings);
    }
    for (std::uint32_t& i : indices)
        i = newIndex[i];
}

void prepareMeshArrays(const PreparationArrays& arrays, bool merge, bool groupByIds)
{
    // A trailing partial face has no meaning and would be read past its end.
    arrays.indices->resize(arrays.indices->size() - arrays.indices->size() % 3);
    if (arrays.meshIndexEnds != nullptr && arrays.meshPositionEnds != nullptr)
        prepareParts(arrays, merge, groupByIds);
    else
        prepareWholeMesh(arrays, merge, groupByIds);
}

} // namespace qvn
