#include "simplify/detail/MeshPreparation.h"

#include "asset/Adjacency.h"
#include "asset/Welding.h"
#include "simplify/detail/ParallelLoop.h"

#include <algorithm>
#include <bit>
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

// Empties a ring array that holds no twin and frees its storage: the array goes on into the
// decimator's state, where a kept capacity would stay resident through the whole run.
void dropIfNoTwin(std::vector<std::int32_t>& twinOf)
{
    if (!anyTwin(twinOf))
        std::vector<std::int32_t>().swap(twinOf);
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
    dropIfNoTwin(part.twinOf);

    part.faceBits = TriangleBits(part.indices.size() / 3);
    markDuplicateTriangles(part.indices, &part.faceBits);
    dropDegenerateTriangles(part.indices, ids, positionsAfterMerge ? &part.positions : nullptr, &part.faceBits);
    compactUnreferencedVertices(part.positions, part.indices, ids, part.perVertexArrays(),
                                part.twinOf.empty() ? nullptr : &part.twinOf, &part.faceBits);
    dropIfNoTwin(part.twinOf);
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

// Where one part's values lie in the input arrays.
struct PartRanges {
    std::size_t indexStart = 0, indexEnd = 0;
    std::size_t positionStart = 0, positionEnd = 0;
    std::size_t uvStart = 0, uvEnd = 0;
    std::size_t normalStart = 0, normalEnd = 0;
};

// The input ranges of every part, each starting where the previous one ended.
std::vector<PartRanges> partRanges(const PreparationArrays& arrays, std::size_t partCount)
{
    const std::vector<std::uint32_t>& indexEnds = *arrays.meshIndexEnds;
    const std::vector<std::uint32_t>& positionEnds = *arrays.meshPositionEnds;
    std::vector<PartRanges> ranges(partCount);
    std::size_t indexStart = 0, positionStart = 0, uvStart = 0, normalStart = 0;
    for (std::size_t i = 0; i < partCount; ++i) {
        PartRanges& r = ranges[i];
        r.indexStart = indexStart;
        r.indexEnd = usableEnd(indexEnds[i], indexStart, arrays.indices->size(), 3);
        r.positionStart = positionStart;
        r.positionEnd = usableEnd(positionEnds[i], positionStart, arrays.positions->size(), 3);
        const std::size_t partVertices = (r.positionEnd - r.positionStart) / 3;
        r.uvStart = r.uvEnd = uvStart;
        if (arrays.uvs != nullptr)
            r.uvEnd = arrays.meshUvEnds != nullptr && i < arrays.meshUvEnds->size()
                          ? usableEnd((*arrays.meshUvEnds)[i], uvStart, arrays.uvs->size(), 2)
                          : uvStart + 2 * partVertices;
        r.normalStart = r.normalEnd = normalStart;
        if (arrays.normals != nullptr)
            r.normalEnd = arrays.meshNormalEnds != nullptr && i < arrays.meshNormalEnds->size()
                              ? usableEnd((*arrays.meshNormalEnds)[i], normalStart, arrays.normals->size(), 3)
                              : normalStart + 3 * partVertices;
        indexStart = r.indexEnd;
        positionStart = r.positionEnd;
        uvStart = std::max(uvStart, r.uvEnd);
        normalStart = std::max(normalStart, r.normalEnd);
    }
    return ranges;
}

// Copies part i out of the input arrays, with its indices counted from its first vertex.
MeshPart extractPart(const PreparationArrays& arrays, const PartRanges& r)
{
    MeshPart part;
    const std::size_t firstVertex = r.positionStart / 3;
    const std::size_t partVertices = (r.positionEnd - r.positionStart) / 3;
    const std::vector<std::uint32_t>& indices = *arrays.indices;
    part.indices.resize(r.indexEnd - r.indexStart);
    // Indices below the part's first vertex wrap to large values and go with their faces as
    // out of range.
    for (std::size_t c = r.indexStart; c < r.indexEnd; ++c)
        part.indices[c - r.indexStart] = std::uint32_t(indices[c] - std::uint32_t(firstVertex));
    appendRange(part.positions, *arrays.positions, r.positionStart, r.positionEnd);
    if (arrays.triangleIds != nullptr) {
        part.hasIds = true;
        appendRange(part.ids, *arrays.triangleIds, r.indexStart / 3, r.indexEnd / 3);
    }
    if (arrays.vertexWeights != nullptr) {
        part.hasWeights = true;
        appendRange(part.weights, *arrays.vertexWeights, firstVertex, firstVertex + partVertices);
    }
    if (arrays.uvs != nullptr) {
        part.hasUvs = true;
        appendRange(part.uvs, *arrays.uvs, std::min(r.uvStart, arrays.uvs->size()),
                    std::min(r.uvEnd, arrays.uvs->size()));
        fitToVertices(part.uvs, 2, partVertices);
    }
    if (arrays.normals != nullptr) {
        part.hasNormals = true;
        appendRange(part.normals, *arrays.normals, std::min(r.normalStart, arrays.normals->size()),
                    std::min(r.normalEnd, arrays.normals->size()));
        fitToVertices(part.normals, 3, partVertices);
    }
    return part;
}

// Replaces `out` with the parts' values laid end to end (sized once, each part copied into
// its own place) and frees each part's copy of them.
template <class T, class Member>
void concatenateParts(std::vector<MeshPart>& parts, Member member, std::vector<T>& out)
{
    std::vector<std::size_t> starts(parts.size() + 1, 0);
    for (std::size_t i = 0; i < parts.size(); ++i)
        starts[i + 1] = starts[i] + (parts[i].*member).size();
    std::vector<T>().swap(out);
    out.resize(starts.back());
    qvn::forEachInParallel(parts.size(), [&](std::size_t i) {
        std::vector<T>& values = parts[i].*member;
        std::copy(values.begin(), values.end(), out.begin() + std::ptrdiff_t(starts[i]));
        std::vector<T>().swap(values);
    });
}

void prepareParts(const PreparationArrays& arrays, bool merge, bool groupByIds)
{
    std::vector<std::uint32_t>& indexEnds = *arrays.meshIndexEnds;
    std::vector<std::uint32_t>& positionEnds = *arrays.meshPositionEnds;
    const std::size_t partCount = std::min(indexEnds.size(), positionEnds.size());
    const std::vector<PartRanges> ranges = partRanges(arrays, partCount);

    // Every part is cleaned on its own, on the threads; each writes only its own copy.
    std::vector<MeshPart> parts(partCount);
    qvn::forEachInParallel(partCount, [&](std::size_t i) {
        parts[i] = extractPart(arrays, ranges[i]);
        cleanPart(parts[i], merge, groupByIds, true);
    });

    // The ends and rings follow from the cleaned parts' sizes.
    std::size_t indexEnd = 0, positionEnd = 0, uvEnd = 0, normalEnd = 0, vertexBase = 0;
    std::vector<std::int32_t> twinOf;
    bool twinsFound = false;
    TriangleBits faceBits;
    for (std::size_t i = 0; i < partCount; ++i) {
        MeshPart& part = parts[i];
        // The part's indices and ring entries are numbered from its own first vertex.
        for (std::uint32_t& index : part.indices)
            index += std::uint32_t(vertexBase);
        if (part.twinOf.empty()) {
            twinOf.insert(twinOf.end(), part.vertexCount(), kNoTwin);
        } else {
            twinsFound = true;
            for (std::int32_t next : part.twinOf)
                twinOf.push_back(next >= 0 ? next + std::int32_t(vertexBase) : kNoTwin);
        }
        std::vector<std::int32_t>().swap(part.twinOf);
        if (merge) {
            for (std::size_t f = 0; f < part.faceBits.size(); ++f)
                faceBits.pushBack(part.faceBits.test(f));
        }
        indexEnd += part.indices.size();
        positionEnd += part.positions.size();
        uvEnd += part.uvs.size();
        normalEnd += part.normals.size();
        vertexBase += part.vertexCount();
        indexEnds[i] = std::uint32_t(indexEnd);
        positionEnds[i] = std::uint32_t(positionEnd);
        if (arrays.uvs != nullptr && arrays.meshUvEnds != nullptr && i < arrays.meshUvEnds->size())
            (*arrays.meshUvEnds)[i] = std::uint32_t(uvEnd);
        if (arrays.normals != nullptr && arrays.meshNormalEnds != nullptr && i < arrays.meshNormalEnds->size())
            (*arrays.meshNormalEnds)[i] = std::uint32_t(normalEnd);
    }
    // Ends beyond the position ends (which runDecimator does not allow) close at the end.
    for (std::size_t i = partCount; i < indexEnds.size(); ++i)
        indexEnds[i] = std::uint32_t(indexEnd);
    for (std::size_t i = partCount; i < positionEnds.size(); ++i)
        positionEnds[i] = std::uint32_t(positionEnd);

    // The input arrays are no longer read: each is replaced by the concatenated parts.
    concatenateParts(parts, &MeshPart::indices, *arrays.indices);
    concatenateParts(parts, &MeshPart::positions, *arrays.positions);
    if (arrays.triangleIds != nullptr)
        concatenateParts(parts, &MeshPart::ids, *arrays.triangleIds);
    if (arrays.vertexWeights != nullptr)
        concatenateParts(parts, &MeshPart::weights, *arrays.vertexWeights);
    if (arrays.uvs != nullptr)
        concatenateParts(parts, &MeshPart::uvs, *arrays.uvs);
    if (arrays.normals != nullptr)
        concatenateParts(parts, &MeshPart::normals, *arrays.normals);
    if (arrays.twinOf) {
        if (twinsFound)
            arrays.twinOf->swap(twinOf);
        else
            std::vector<std::int32_t>().swap(*arrays.twinOf);
    }
    if (merge && arrays.doubleSidedFaces)
        *arrays.doubleSidedFaces = std::move(faceBits);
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

    // One pass finds indices out of range and, for the usual case of none, the referenced
    // vertices (a bit each): when every vertex is referenced nothing changes.
    std::vector<std::uint64_t> used((vertexCount + 63) / 64, 0);
    bool outOfRange = false;
    for (const std::uint32_t i : indices) {
        if (i >= vertexCount)
            outOfRange = true;
        else
            used[i / 64] |= std::uint64_t(1) << (i % 64);
    }
    if (!outOfRange) {
        std::size_t referenced = 0;
        for (const std::uint64_t word : used)
            referenced += std::size_t(std::popcount(word));
        if (referenced == vertexCount)
            return;
    }
    std::vector<std::uint64_t>().swap(used);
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
