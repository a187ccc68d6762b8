#include "raytrace/bake/TargetUvMesh.h"

#include "asset/Adjacency.h"
#include "core/MathHelpers.h"
#include "raytrace/EmbreeScenes.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace qvn {

namespace {

// The two UV checks the ray-casting scenes do not make, and a range check of the index
// lists so that a bad mesh is refused instead of read out of bounds.
Result validateTargetUvs(const qvnx::RecordVector352& meshes, const qvnx::RecordVector136& instances)
{
    for (std::size_t j = 0; j < instances.size(); ++j) {
        const qvnx::MeshAttributeView& mesh = *meshes.at(std::size_t(instances.at(j)->meshIndex));
        if (mesh.positionIndices->size() == 0)
            continue;
        const auto& uv = mesh.uvSets[0];
        if (uv.values == nullptr || uv.values->size() == 0)
            return Result(Result::kInvalidInput, "Mesh is missing uvs.");
        if (uv.indices == nullptr || uv.indices->size() == 0)
            return Result(Result::kInvalidInput, "Mesh is missing uv indices.");
        const std::size_t vertexCount = mesh.positions->size() / 3;
        const std::size_t uvCount = uv.values->size() / 2;
        bool inRange = uv.indices->size() >= mesh.positionIndices->size();
        for (std::size_t i = 0; inRange && i < mesh.positionIndices->size(); ++i)
            inRange = (*mesh.positionIndices)[i] < vertexCount && (*uv.indices)[i] < uvCount;
        if (!inRange)
            return Result(Result::kInvalidInput, "Mesh has position or uv indices out of range.");
    }
    return Result();
}

bool keepsTriangle(const qvnx::MeshAttributeView& mesh, std::int32_t tagFilter, std::size_t t)
{
    if (tagFilter < 0 || mesh.triangleMaterials == nullptr)
        return true;
    const std::uint32_t id = t < mesh.triangleMaterials->size() ? (*mesh.triangleMaterials)[t] : 0u;
    return (id & 0xFF000000u) == std::uint32_t(tagFilter);
}

} // namespace

Result buildUvCaster(raytrace::RayCaster& caster, const TexelBaker& baker)
{
    raytrace::buildEmbreeSceneFromArrays(baker.uvIndices, baker.uvCoordinates, caster.sceneHandle);
    if (!caster.scene || !caster.scene->committed)
        return Result::failure("The UV layout scene could not be built.");
    std::array<double, 6> bounds{};
    raytrace::getEmbreeSceneBounds(caster.sceneHandle, bounds);
    double diagonal2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        caster.boundsMin[std::size_t(k)] = bounds[std::size_t(k)];
        caster.boundsMax[std::size_t(k)] = bounds[std::size_t(k) + 3];
        diagonal2 += (bounds[std::size_t(k) + 3] - bounds[std::size_t(k)]) *
                     (bounds[std::size_t(k) + 3] - bounds[std::size_t(k)]);
    }
    const double epsilon = std::sqrt(diagonal2) * 1e-7;
    if (std::isfinite(epsilon) && epsilon > 0.0)
        caster.epsilon = epsilon;
    caster.triangleTotal = baker.uvIndices.size() / 3;
    return Result();
}

double instanceDeterminant(const std::array<double, 16>& m) { return determinantMatrix4(m); }

Result buildTargetBakeArrays(const qvnx::RecordVector352& meshes, const qvnx::RecordVector136& instances,
                             std::int32_t tagFilter, TargetBakeArrays& arrays)
{
    if (Result checked = raytrace::validateRenderInstances(meshes, instances); !checked.ok())
        return checked;
    if (Result checked = validateTargetUvs(meshes, instances); !checked.ok())
        return checked;

    std::size_t vertexTotal = 0, indexTotal = 0, uvTotal = 0;
    for (std::size_t j = 0; j < instances.size(); ++j) {
        const qvnx::MeshAttributeView& mesh = *meshes.at(std::size_t(instances.at(j)->meshIndex));
        vertexTotal += mesh.positions->size() / 3;
        indexTotal += mesh.positionIndices->size() / 3 * 3;
        if (mesh.uvSets[0].values != nullptr)
            uvTotal += mesh.uvSets[0].values->size() / 2;
    }
    TargetBakeArrays out;
    out.positions.reserve(3 * vertexTotal);
    out.positionIndices.reserve(indexTotal);
    out.uvIndices.reserve(indexTotal);
    out.uvCoordinates.reserve(3 * uvTotal);

    for (std::size_t j = 0; j < instances.size(); ++j) {
        const qvnx::MeshPlacement& instance = *instances.at(j);
        const qvnx::MeshAttributeView& mesh = *meshes.at(std::size_t(instance.meshIndex));
        const Matrix4& m = instance.world;
        const std::uint32_t positionBase = std::uint32_t(out.positions.size() / 3);
        const std::uint32_t uvBase = std::uint32_t(out.uvCoordinates.size() / 3);
        const qvn::DoubleVector& positions = *mesh.positions;
        for (std::size_t v = 0; v + 2 < positions.size(); v += 3) {
            const double x = positions[v], y = positions[v + 1], z = positions[v + 2];
            out.positions.push_back(m[0] * x + m[4] * y + m[8] * z + m[12]);
            out.positions.push_back(m[1] * x + m[5] * y + m[9] * z + m[13]);
            out.positions.push_back(m[2] * x + m[6] * y + m[10] * z + m[14]);
        }
        const std::size_t triangleCount = mesh.positionIndices->size() / 3;
        if (triangleCount == 0)
            continue;
        const qvn::DoubleVector& uvs = *mesh.uvSets[0].values;
        for (std::size_t v = 0; v + 1 < uvs.size(); v += 2) {
            out.uvCoordinates.push_back(uvs[v]);
            out.uvCoordinates.push_back(uvs[v + 1]);
            out.uvCoordinates.push_back(0.0);
        }
        // A mirroring matrix turns the faces inside out; exchanging two corners restores them.
        const bool mirrored = instanceDeterminant(m) < 0.0;
        const std::array<std::size_t, 3> order =
            mirrored ? std::array<std::size_t, 3>{0, 2, 1} : std::array<std::size_t, 3>{0, 1, 2};
        const qvn::UIntVector& pi = *mesh.positionIndices;
        const qvn::UIntVector& ui = *mesh.uvSets[0].indices;
        for (std::size_t t = 0; t < triangleCount; ++t) {
            const bool kept = keepsTriangle(mesh, tagFilter, t);
            for (std::size_t k : order) {
                out.positionIndices.push_back(kept ? pi[3 * t + k] + positionBase : 0u);
                out.uvIndices.push_back(kept ? ui[3 * t + k] + uvBase : 0u);
            }
        }
    }
    arrays = std::move(out);
    return Result();
}

std::array<double, 3> triangleFaceNormal(const std::vector<std::uint32_t>& positionIndices,
                                         const std::vector<double>& positions, std::size_t t)
{
    auto point = [&](int k) {
        const double* p = positions.data() + 3 * std::size_t(positionIndices[3 * t + std::size_t(k)]);
        return std::array<double, 3>{p[0], p[1], p[2]};
    };
    const auto a = point(0), b = point(1), c = point(2);
    const std::array<double, 3> e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const std::array<double, 3> e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    std::array<double, 3> n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& x : n)
        x /= length;
    if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2]))
        return {0.0, 0.0, 1.0};
    return n;
}

namespace {

using Uv = std::complex<double>;

// How an extension vertex that lands near an existing one is merged (see findOrAddVertex).
enum class ExtensionVertexKind { Mirrored, Fan, Strip };

// The working state of one extension: the mesh, its adjacency and the baker's UV tables.
class SeamExtender {
public:
    SeamExtender(const std::vector<std::uint32_t>& positionIndices, const std::vector<double>& positions,
                 const std::vector<std::uint32_t>& adjacency, TexelBaker& baker)
        : pi_(positionIndices), positions_(positions), adjacency_(adjacency), baker_(baker)
    {
        triangleCount_ = std::min(pi_.size(), baker_.uvIndices.size()) / 3;
        realUvVertices_ = baker_.uvCoordinates.size() / 3;
        copies_.resize(positions_.size() / 3);
    }

    void run()
    {
        baker_.uvIndices.resize(3 * triangleCount_);
        baker_.uvTriangleCount = triangleCount_;
        baker_.extensionOwner.clear();
        baker_.extensionBase.clear();
        markSmoothSeamTriangles();
        std::vector<bool> walked(3 * triangleCount_, false);
        for (std::uint32_t c = 0; c < 3 * triangleCount_; ++c) {
            if (walked[c] || !isBorder(c) || degenerate(c / 3))
                continue;
            std::vector<std::uint32_t> smooth, sharp;
            walkBorder(c, walked, smooth, sharp);
            std::vector<std::uint32_t> farCorners;
            for (std::uint32_t a : smooth)
                farCorners.push_back(addMirrored(a));
            for (std::size_t k = 0; k < smooth.size(); ++k)
                if (farCorners[k] != kNoIndex)
                    addFans(smooth[k], farCorners[k]);
            for (std::uint32_t a : sharp)
                addStrip(a);
        }
    }

private:
    const std::vector<std::uint32_t>& pi_;
    const std::vector<double>& positions_;
    const std::vector<std::uint32_t>& adjacency_;
    TexelBaker& baker_;
    std::size_t triangleCount_ = 0;
    std::size_t realUvVertices_ = 0;
    // Per position vertex, the UV vertices recorded under it, in ascending index order.
    std::vector<std::vector<std::uint32_t>> copies_;
    // The triangles on either side of a smooth seam, sorted.
    std::vector<std::uint32_t> smoothSeamTriangles_;
    // (position vertex, triangle) pairs some fan has reached, sorted.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fanReached_;

    std::uint32_t vertexOf(std::uint32_t corner) const { return pi_[corner]; }
    std::uint32_t uvOf(std::uint32_t corner) const { return baker_.uvIndices[corner]; }
    Uv uvPoint(std::uint32_t uvIndex) const
    {
        return {baker_.uvCoordinates[3 * std::size_t(uvIndex)], baker_.uvCoordinates[3 * std::size_t(uvIndex) + 1]};
    }
    bool degenerate(std::uint32_t t) const
    {
        return pi_[3 * t] == pi_[3 * t + 1] || pi_[3 * t + 1] == pi_[3 * t + 2] || pi_[3 * t] == pi_[3 * t + 2];
    }

    // The corner across the edge of c, or kNoIndex when the edge has no single partner.
    std::uint32_t opposite(std::uint32_t c) const
    {
        const std::uint32_t o = c < adjacency_.size() ? adjacency_[c] : kNoIndex;
        if (o == kNoIndex || o >= 3 * triangleCount_ || adjacency_[o] != c)
            return kNoIndex;
        return o;
    }
    bool isSeam(std::uint32_t c, std::uint32_t o) const
    {
        return uvOf(o) != uvOf(nextCorner(c)) || uvOf(nextCorner(o)) != uvOf(c);
    }
    // A chart border: a UV seam or an edge without a valid partner.
    bool isBorder(std::uint32_t c) const
    {
        const std::uint32_t o = opposite(c);
        return o == kNoIndex || isSeam(c, o);
    }
    double faceDot(std::uint32_t t, std::uint32_t n) const
    {
        const auto a = triangleFaceNormal(pi_, positions_, t);
        const auto b = triangleFaceNormal(pi_, positions_, n);
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    }
    bool onSmoothSeam(std::uint32_t t) const
    {
        return std::binary_search(smoothSeamTriangles_.begin(), smoothSeamTriangles_.end(), t);
    }
    // A UV seam whose two faces meet at a dot product above 0.25 (o is c's opposite).
    bool isSmoothSeam(std::uint32_t c, std::uint32_t o) const
    {
        return o != kNoIndex && isSeam(c, o) && faceDot(c / 3, o / 3) > 0.25;
    }
    // Every triangle on either side of a smooth seam, before any fan is grown, so that fans
    // stop at seams of borders walked later too.
    void markSmoothSeamTriangles()
    {
        smoothSeamTriangles_.clear();
        for (std::uint32_t c = 0; c < 3 * triangleCount_; ++c)
            if (isSmoothSeam(c, opposite(c)))
                smoothSeamTriangles_.push_back(c / 3);
        std::sort(smoothSeamTriangles_.begin(), smoothSeamTriangles_.end());
        smoothSeamTriangles_.erase(std::unique(smoothSeamTriangles_.begin(), smoothSeamTriangles_.end()),
                                   smoothSeamTriangles_.end());
    }
    void record(std::uint32_t vertex, std::uint32_t uvIndex)
    {
        auto& list = copies_[vertex];
        auto at = std::lower_bound(list.begin(), list.end(), uvIndex);
        if (at == list.end() || *at != uvIndex)
            list.insert(at, uvIndex);
    }

    // Follows the chart border from half-edge start around the chart, collecting its smooth
    // seams and its sharp edges (sharp seams and edges without a partner).
    void walkBorder(std::uint32_t start, std::vector<bool>& walked, std::vector<std::uint32_t>& smooth,
                    std::vector<std::uint32_t>& sharp)
    {
        std::uint32_t h = start;
        for (std::size_t guard = 0; guard <= 3 * triangleCount_; ++guard) {
            walked[h] = true;
            record(vertexOf(h), uvOf(h));
            const std::uint32_t o = opposite(h);
            if (isSmoothSeam(h, o)) {
                smooth.push_back(h);
            } else {
                sharp.push_back(h);
            }
            // Turn around the end vertex inside the chart to the next border half-edge.
            std::uint32_t next = nextCorner(h);
            for (std::size_t turn = 0; turn <= 3 * triangleCount_ && !isBorder(next); ++turn)
                next = nextCorner(opposite(next));
            if (!isBorder(next) || next == start || walked[next])
                return;
            h = next;
        }
    }

    // Finds or adds the extension vertex of position vertex p at (point, depth) within squared
    // radius r (see the kinds).
    std::uint32_t findOrAddVertex(std::uint32_t p, Uv point, double depth, double r, ExtensionVertexKind kind)
    {
        for (std::uint32_t index : copies_[p]) {
            const Uv existing = uvPoint(index);
            if (std::norm(existing - point) >= r)
                continue;
            double* stored = baker_.uvCoordinates.data() + 3 * std::size_t(index);
            if (index >= realUvVertices_) {
                const Uv middle = 0.5 * (existing + point);
                stored[0] = middle.real();
                stored[1] = middle.imag();
                if (kind != ExtensionVertexKind::Fan)
                    stored[2] = 0.5 * (stored[2] + depth);
                return index;
            }
            // A strip point always lies within the radius of the real corner it is offset
            // from; taking that corner would flatten the strip, so strips merge only with
            // added vertices.
            if (kind == ExtensionVertexKind::Strip)
                continue;
            return appendVertex(p, existing, depth);
        }
        return appendVertex(p, point, depth);
    }
    std::uint32_t appendVertex(std::uint32_t p, Uv point, double depth)
    {
        const std::uint32_t index = std::uint32_t(baker_.uvCoordinates.size() / 3);
        baker_.uvCoordinates.push_back(point.real());
        baker_.uvCoordinates.push_back(point.imag());
        baker_.uvCoordinates.push_back(depth);
        record(p, index);
        return index;
    }
    void appendTriangle(std::array<std::uint32_t, 3> corners, std::int32_t owner, std::int32_t base)
    {
        baker_.uvIndices.insert(baker_.uvIndices.end(), corners.begin(), corners.end());
        baker_.extensionOwner.push_back(owner);
        baker_.extensionBase.push_back(base);
    }

    // The image of the third point under the similarity that carries (from0, from1) onto
    // (to0, to1); false when the map is degenerate, not finite or reaches too far.
    static bool mapCorner(Uv from0, Uv from1, Uv to0, Uv to1, Uv third, Uv& image)
    {
        const Uv span = from1 - from0;
        if (std::abs(span) == 0.0 || std::abs(to1 - to0) == 0.0 || std::abs(to1 - to0) > 1.0)
            return false;
        image = to0 + (third - from0) * ((to1 - to0) / span);
        return std::isfinite(image.real()) && std::isfinite(image.imag()) && std::abs(image - to0) <= 1.0 &&
               std::abs(image - to1) <= 1.0;
    }
    static double distanceToLine(Uv point, Uv a, Uv b)
    {
        const Uv d = b - a;
        return std::abs((std::conj(d) * (point - a)).imag()) / std::abs(d);
    }
    static double largestSquaredSide(Uv a, Uv b, Uv c)
    {
        return std::max({std::norm(b - a), std::norm(c - b), std::norm(a - c)});
    }

    // The neighbour across smooth seam half-edge a, mirrored into a's chart, its corners in
    // the neighbour's own corner order so that its weights are weights on the neighbour.
    // Returns the UV vertex of the new corner, or kNoIndex when the edge is skipped.
    std::uint32_t addMirrored(std::uint32_t a)
    {
        const std::uint32_t b = opposite(a);
        const Uv start = uvPoint(uvOf(a)), end = uvPoint(uvOf(nextCorner(a)));
        // b's edge runs from a's end to a's start.
        const Uv neighbourEnd = uvPoint(uvOf(b)), neighbourStart = uvPoint(uvOf(nextCorner(b)));
        const std::uint32_t third = prevCorner(b);
        Uv image;
        if (!mapCorner(neighbourStart, neighbourEnd, start, end, uvPoint(uvOf(third)), image))
            return kNoIndex;
        const double depth = -0.1 * distanceToLine(image, start, end);
        const std::uint32_t corner = findOrAddVertex(
            vertexOf(third), image, depth, 0.1 * largestSquaredSide(start, end, image), ExtensionVertexKind::Mirrored);
        std::array<std::uint32_t, 3> corners{};
        corners[b % 3] = uvOf(nextCorner(a));
        corners[(b + 1) % 3] = uvOf(a);
        corners[(b + 2) % 3] = corner;
        appendTriangle(corners, std::int32_t(b / 3), std::int32_t(a / 3));
        return corner;
    }

    // One mapped triangle of a fan: the UV vertex and UV point of each of its corners.
    struct MappedTriangle {
        std::uint32_t triangle = 0;
        std::array<std::uint32_t, 3> uvIndex{};
        std::array<Uv, 3> point{};
    };

    bool fanReached(std::uint32_t vertex, std::uint32_t triangle)
    {
        const std::pair<std::uint32_t, std::uint32_t> key{vertex, triangle};
        auto at = std::lower_bound(fanReached_.begin(), fanReached_.end(), key);
        if (at != fanReached_.end() && *at == key)
            return true;
        fanReached_.insert(at, key);
        return false;
    }

    // Two fans from smooth seam half-edge a into the neighbour chart, one around each end of
    // the edge, each continuing the mirrored neighbour triangle by triangle around its vertex.
    void addFans(std::uint32_t a, std::uint32_t farCorner)
    {
        const std::uint32_t b = opposite(a);
        const Uv start = uvPoint(uvOf(a)), end = uvPoint(uvOf(nextCorner(a)));
        const Uv neighbourEnd = uvPoint(uvOf(b)), neighbourStart = uvPoint(uvOf(nextCorner(b)));
        Uv image;
        if (!mapCorner(neighbourStart, neighbourEnd, start, end, uvPoint(uvOf(prevCorner(b))), image))
            return;
        MappedTriangle first;
        first.triangle = b / 3;
        first.uvIndex[b % 3] = uvOf(nextCorner(a));
        first.point[b % 3] = end;
        first.uvIndex[(b + 1) % 3] = uvOf(a);
        first.point[(b + 1) % 3] = start;
        first.uvIndex[(b + 2) % 3] = farCorner;
        first.point[(b + 2) % 3] = image;
        // Around a's end (b's own corner) the fan leaves across the edge before b; around
        // a's start it leaves across the edge after it.
        growFan(first, b % 3, prevCorner(b), a);
        growFan(first, (b + 1) % 3, nextCorner(b), a);
    }

    void growFan(MappedTriangle current, std::uint32_t fanCorner, std::uint32_t exitCorner, std::uint32_t a)
    {
        const std::uint32_t fanVertex = vertexOf(3 * current.triangle + fanCorner);
        for (std::size_t step = 0; step < 64; ++step) {
            const std::uint32_t o = opposite(exitCorner);
            if (o == kNoIndex || isSeam(exitCorner, o))
                return;
            const std::uint32_t next = o / 3;
            if (onSmoothSeam(next))
                return;
            // The shared edge runs from o to next(o) in the new triangle; find the images of
            // those two corners in the current one by position vertex.
            const std::uint32_t base = 3 * current.triangle;
            auto imageOf = [&](std::uint32_t vertex) {
                for (std::uint32_t k = 0; k < 3; ++k)
                    if (vertexOf(base + k) == vertex)
                        return k;
                return 0u;
            };
            const std::uint32_t k0 = imageOf(vertexOf(o)), k1 = imageOf(vertexOf(nextCorner(o)));
            const std::uint32_t far = prevCorner(o);
            Uv image;
            if (!mapCorner(uvPoint(uvOf(o)), uvPoint(uvOf(nextCorner(o))), current.point[k0], current.point[k1],
                           uvPoint(uvOf(far)), image))
                return;
            const Uv fanPoint = current.point[fanCorner];
            const double depth = -0.1 * std::abs(image - fanPoint);
            const double radius = 0.1 * largestSquaredSide(current.point[k0], current.point[k1], image);
            const std::uint32_t farVertex =
                findOrAddVertex(vertexOf(far), image, depth, radius, ExtensionVertexKind::Fan);
            if (fanReached(fanVertex, next))
                return;
            MappedTriangle mapped;
            mapped.triangle = next;
            mapped.uvIndex[o % 3] = current.uvIndex[k0];
            mapped.point[o % 3] = current.point[k0];
            mapped.uvIndex[(o + 1) % 3] = current.uvIndex[k1];
            mapped.point[(o + 1) % 3] = current.point[k1];
            mapped.uvIndex[far % 3] = farVertex;
            mapped.point[far % 3] = image;
            appendTriangle(mapped.uvIndex, std::int32_t(next), std::int32_t(a / 3));
            // Around the fan vertex the next exit is the other edge of the new triangle at it.
            const std::uint32_t fanHere = vertexOf(o) == fanVertex ? o : nextCorner(o);
            fanCorner = fanHere % 3;
            exitCorner = fanHere == o ? prevCorner(o) : nextCorner(o);
            current = mapped;
        }
    }

    // A thin blocking strip just outside a sharp border edge.
    void addStrip(std::uint32_t c0)
    {
        const std::uint32_t c1 = nextCorner(c0);
        const Uv p0 = uvPoint(uvOf(c0)), p1 = uvPoint(uvOf(c1));
        const Uv edge = p1 - p0;
        Uv n(edge.imag(), -edge.real());
        if (std::abs(n) > 0.0)
            n /= std::abs(n);
        const Uv q0 = p0 + 0.01 * n, q1 = p1 + 0.01 * n;
        const double radius = 0.1 * std::max(largestSquaredSide(p0, q0, p1), largestSquaredSide(p1, q0, q1));
        const std::uint32_t v0 = findOrAddVertex(vertexOf(c0), q0, -0.001, radius, ExtensionVertexKind::Strip);
        const std::uint32_t v1 = findOrAddVertex(vertexOf(c1), q1, -0.001, radius, ExtensionVertexKind::Strip);
        appendTriangle({uvOf(c0), v0, uvOf(c1)}, -1, -1);
        appendTriangle({uvOf(c1), v0, v1}, -1, -1);
    }
};

} // namespace

void extendUvSeams(const std::vector<std::uint32_t>& positionIndices, const std::vector<double>& positions,
                   const std::vector<std::uint32_t>& cornerAdjacency, TexelBaker& baker)
{
    SeamExtender(positionIndices, positions, cornerAdjacency, baker).run();
}

} // namespace qvn
