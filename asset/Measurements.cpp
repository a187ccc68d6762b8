/*
 * Measures geometry without changing it: box extents, how far UV corner angles stray from the 3-D
 * ones, and how far sample points lie from a triangle surface. The box and angle measures read the
 * buffers directly. The distance measures go through the scene table: a scene is created,
 * initialised with its counts, filled with triangles and vertices, committed, queried and
 * released, in that order. createRayScene stops after the commit and leaves the release to its
 * caller.
 */
#include "asset/Measurements.h"

#include "asset/Mesh.h"
#include "core/RayCastScenes.h"
#include "core/UvUnwrapServices.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qvnx {

// --- Bounding boxes -----------------------------------------------------------------------

void BoundingBox::expand(double x, double y, double z)
{
    // The stored bound comes first in each call, so a NaN coordinate compares false and leaves the
    // bound as it was; with the arguments swapped, the NaN would be stored.
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    minZ = std::min(minZ, z);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
    maxZ = std::max(maxZ, z);
}

// On a box that was never expanded, each side is the negated largest double minus the largest
// double, which overflows to minus infinity, so an empty position list gives a negative extent,
// not 0.
double BoundingBox::maxExtent() const { return std::max({maxX - minX, maxY - minY, maxZ - minZ}); }

void computePositionsBoundingBox(const qvn::DoubleVector& positions, BoundingBox& box)
{
    box = BoundingBox();
    // An incomplete triple at the end is left out: 7 values visit offsets 0 and 3. Adding 2 on the
    // left avoids the unsigned wrap that size() - 2 would have on an empty buffer.
    for (std::size_t v = 0; v + 2 < positions.size(); v += 3)
        box.expand(positions[v], positions[v + 1], positions[v + 2]);
}

// --- UV angle distortion ------------------------------------------------------------------

namespace {

using Point3f = std::array<float, 3>;

// The angle at a between the unit directions to b and c, all in single precision. A zero
// length direction gives NaN (0 / 0) on purpose: such a corner is not measurable.
float cornerAngle(const Point3f& a, const Point3f& b, const Point3f& c)
{
    Point3f u{}, w{};
    float lu = 0.0f, lw = 0.0f;
    for (int k = 0; k < 3; ++k) {
        u[k] = b[k] - a[k];
        w[k] = c[k] - a[k];
        lu += u[k] * u[k];
        lw += w[k] * w[k];
    }
    lu = std::sqrt(lu);
    lw = std::sqrt(lw);
    float dot = 0.0f;
    for (int k = 0; k < 3; ++k)
        dot += (u[k] / lu) * (w[k] / lw);
    // Limited to [-1, 1]; a NaN stays NaN.
    if (dot > 1.0f)
        dot = 1.0f;
    else if (dot < -1.0f)
        dot = -1.0f;
    // Without the limits above, rounding could take the dot of parallel directions just past 1,
    // and acos would give NaN for a corner that can be measured.
    return std::acos(dot);
}

} // namespace

// Both outputs are reset before anything is tested, so a failure leaves them 0. The threshold's
// triangle set is not cleared, so entries from earlier calls stay in it.
qvn::Result computeUvAngleDistortion(const Mesh& mesh, const qvn::UIntVector& positionIndices,
                                     const qvn::UIntVector& uvIndices, const qvn::DoubleVector& uvs, double& average,
                                     double& maximum, DistortionThreshold* threshold)
{
    average = 0.0;
    maximum = 0.0;
    const std::size_t triangleCount = positionIndices.size() / 3;
    double sum = 0.0;
    std::uint64_t counted = 0;
    if (positionIndices.size() == uvIndices.size() && mesh.positions) {
        const qvn::DoubleVector& positions = *mesh.positions;
        // Rounding down makes the index test below cover whole triples: 7 position values give 2
        // vertices, so index 2 is refused although its x exists.
        const std::size_t vertexCount = positions.size() / 3;
        const std::size_t uvCount = uvs.size() / 2;
        for (std::size_t t = 0; t < triangleCount; ++t) {
            std::array<Point3f, 3> p{}, q{};
            bool inRange = true;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t pi = positionIndices[3 * t + k];
                const std::uint32_t ui = uvIndices[3 * t + k];
                if (pi >= vertexCount || ui >= uvCount) {
                    inRange = false;
                    break;
                }
                p[k] = {float(positions[3 * pi]), float(positions[3 * pi + 1]), float(positions[3 * pi + 2])};
                q[k] = {float(uvs[2 * ui]), float(uvs[2 * ui + 1]), 0.0f};
            }
            if (!inRange)
                continue;
            std::array<float, 3> angle3d{}, angleUv{};
            bool skipped = false;
            for (int k = 0; k < 3; ++k) {
                angle3d[k] = cornerAngle(p[k], p[(k + 1) % 3], p[(k + 2) % 3]);
                angleUv[k] = cornerAngle(q[k], q[(k + 1) % 3], q[(k + 2) % 3]);
                // The smallest non-zero angle acos gives here in single precision is about 3.5e-4,
                // so in effect this catches angles of exactly 0. A NaN compares false and is left
                // to the finite test below. UV angles are not tested, so a triangle flattened only
                // in UV still counts.
                if (angle3d[k] < 1e-8f)
                    skipped = true;
            }
            if (skipped)
                continue;
            for (int k = 0; k < 3; ++k) {
                const double difference = std::abs(double(angle3d[k]) - double(angleUv[k]));
                if (!std::isfinite(difference))
                    continue;
                sum += difference;
                ++counted;
                maximum = std::max(maximum, difference);
                if (threshold != nullptr && difference > threshold->threshold)
                    threshold->triangles.insert(t);
            }
        }
    }
    if (counted == 0) {
        maximum = 0.0;
        return qvn::Result::failure(kNoDistortionGeometry);
    }
    // The divisor is every corner, counted or not: with 4 triangles, one of them skipped, and a
    // sum of 1.2, the mean is 1.2 / 12 = 0.1, not 1.2 / 9.
    average = sum / (3.0 * double(triangleCount));
    return {};
}

} // namespace qvnx

namespace qvn {

// --- Deviation ----------------------------------------------------------------------------

namespace {

// The query radius as the scene query uses it.
double singlePrecision(double value) { return static_cast<double>(static_cast<float>(value)); }

double queryLargestDistance(std::uint32_t handle, const DoubleVector& queryPoints, double maxDistance)
{
    DistanceSummary summary;
    const Result result = queryClosestPoints(queryPoints, handle, singlePrecision(maxDistance), summary);
    return result.ok() ? summary.maximum : 0.0;
}

} // namespace

std::uint32_t createRayScene(const UIntVector& indices, const DoubleVector& positions)
{
    const std::uint32_t handle = createEmbreeScene();
    // The scene takes element counts, not buffer lengths: 12 position values and 6 indices
    // announce 4 vertices and 2 triangles.
    initEmbreeScene(handle, static_cast<std::uint32_t>(positions.size() / 3),
                    static_cast<std::uint32_t>(indices.size() / 3));
    beginEmbreeMesh(handle);
    addEmbreeTriangles(handle, indices);
    addEmbreeVertices(handle, positions);
    commitEmbreeScene(handle);
    return handle;
}

double measureDeviation(const UIntVector& indices, const DoubleVector& positions, const DoubleVector& queryPoints,
                        double maxDistance)
{
    const std::uint32_t handle = createRayScene(indices, positions);
    const double deviation = queryLargestDistance(handle, queryPoints, maxDistance);
    releaseEmbreeScene(handle);
    return deviation;
}

double measurePartDeviations(const UIntVector& indices, const DoubleVector& positions,
                             const std::vector<std::uint64_t>& partIndexEnds,
                             const std::vector<std::uint64_t>& partPositionEnds,
                             const std::vector<DoubleVector>& queryPointSets, double maxDistance,
                             std::vector<double>* partDeviations)
{
    const std::size_t partCount = partIndexEnds.size();
    // resize fills only the entries it adds, so a part that is not measured keeps any value the
    // caller's vector already held in its place.
    if (partDeviations != nullptr)
        partDeviations->resize(partCount, 0.0);
    double largest = 0.0;
    std::uint64_t indexStart = 0;
    std::uint64_t positionStart = 0;
    // One table entry serves every part of the call (entries are never removed); each part
    // gets its own scene in it.
    bool haveHandle = false;
    std::uint32_t handle = 0;
    for (std::size_t i = 0; i < partCount; ++i) {
        const std::uint64_t indexEnd = partIndexEnds[i];
        const bool hasTriangles = indexEnd > indexStart;
        // The ranges name buffer offsets: a part whose ranges run backwards or past the
        // buffers is not measured rather than read out of bounds.
        const bool fits = hasTriangles && indexEnd <= indices.size() && i < partPositionEnds.size() &&
                          partPositionEnds[i] >= positionStart && partPositionEnds[i] <= positions.size() &&
                          i < queryPointSets.size();
        if (fits) {
            const std::uint64_t positionEnd = partPositionEnds[i];
            // Created at the first measurable part, so a call without one never touches the scene
            // table.
            if (!haveHandle) {
                handle = createEmbreeScene();
                haveHandle = true;
            }
            initEmbreeScene(handle, static_cast<std::uint32_t>((positionEnd - positionStart) / 3),
                            static_cast<std::uint32_t>((indexEnd - indexStart) / 3));
            beginEmbreeMesh(handle);
            // The last argument is the part's first vertex: with positionStart 12 it is 4, so mesh
            // vertex 4 becomes vertex 0 of this scene, matching the vertex range added next.
            addEmbreeTriangleRange(handle, indices, indexStart, indexEnd,
                                   static_cast<std::uint32_t>(positionStart / 3));
            addEmbreeVertexRange(handle, positions, positionStart, positionEnd);
            commitEmbreeScene(handle);
            const double deviation = queryLargestDistance(handle, queryPointSets[i], maxDistance);
            releaseEmbreeScene(handle);
            if (partDeviations != nullptr)
                (*partDeviations)[i] = deviation;
            largest = std::max(largest, deviation);
        }
        // Moves on even when the part was not measured, so the next part still starts at its own
        // positions. A part without triangles leaves the start alone.
        if (hasTriangles && i < partPositionEnds.size())
            positionStart = partPositionEnds[i];
        // Never moves back: with index ends 6, 3, 12 the second part has no triangles and the
        // third covers 6 to 12, not 3 to 12.
        indexStart = std::max(indexStart, indexEnd);
    }
    return largest;
}

bool hasUvOverlaps(const UIntVector& uvIndices, const DoubleVector& uvs)
{
    // The explicit spans select the other overload; passing the vectors themselves would call this
    // function again without end.
    return hasUvOverlaps(std::span<const std::uint32_t>(uvIndices.data(), uvIndices.size()),
                         std::span<const double>(uvs.data(), uvs.size()));
}

} // namespace qvn
