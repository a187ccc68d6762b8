#include "raytrace/bake/SeamPass.h"

#include "core/Parallel.h"
#include "raytrace/bake/HitShading.h"
#include "raytrace/bake/SourceSearch.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qvn {

void prepareSeamTriangle(SeamTriangle& t)
{
    t.e1 = {t.corners[1][0] - t.corners[0][0], t.corners[1][1] - t.corners[0][1]};
    t.e2 = {t.corners[2][0] - t.corners[0][0], t.corners[2][1] - t.corners[0][1]};
    t.d11 = t.e1[0] * t.e1[0] + t.e1[1] * t.e1[1];
    t.d12 = t.e1[0] * t.e2[0] + t.e1[1] * t.e2[1];
    t.d22 = t.e2[0] * t.e2[0] + t.e2[1] * t.e2[1];
}

ClampedWeights clampedBarycentrics(const std::array<double, 2>& point, const SeamTriangle& t)
{
    ClampedWeights result;
    const double inverse = 1.0 / (t.d11 * t.d22 - t.d12 * t.d12);
    if (inverse == 0.0 || !std::isfinite(inverse))
        return result;
    const double px = point[0] - t.corners[0][0], py = point[1] - t.corners[0][1];
    const double s = px * t.e2[0] + py * t.e2[1];
    const double r = px * t.e1[0] + py * t.e1[1];
    auto clampNear = [](double w) { return w > -1e-10 && w < 1.0 + 1e-10 ? std::clamp(w, 0.0, 1.0) : w; };
    const double w1 = clampNear((r * t.d22 - s * t.d12) * inverse);
    const double w2 = clampNear((s * t.d11 - r * t.d12) * inverse);
    const double w0 = clampNear(1.0 - w1 - w2);
    result.valid = true;
    result.w0 = w0;
    result.w1 = 1.0 - w0 - w2;
    result.inside = w0 >= 0.0 && w1 >= 0.0 && w2 >= 0.0;
    return result;
}

void walkEdgeTexelIndices(const SeamEdge& edge, std::uint64_t width, std::uint64_t height,
                          std::vector<std::array<std::int64_t, 2>>& texels)
{
    texels.clear();
    const auto& a = edge.triangle.corners[edge.startCorner];
    const auto& b = edge.triangle.corners[edge.endCorner];
    const double sx = a[0] * double(width), sy = a[1] * double(height);
    const double qx = b[0] * double(width), qy = b[1] * double(height);
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(qx) || !std::isfinite(qy))
        return;
    std::int64_t x = std::int64_t(std::trunc(sx)), y = std::int64_t(std::trunc(sy));
    // An edge far outside the image would walk a long way for nothing: limit it to the
    // texels the image spans.
    const std::int64_t steps = std::min<std::int64_t>(std::llabs(std::int64_t(std::trunc(qx)) - x) +
                                                          std::llabs(std::int64_t(std::trunc(qy)) - y),
                                                      std::int64_t(2 * (width + height)));
    const double dx = std::abs(qx - sx), dy = std::abs(qy - sy);
    const std::int64_t stepX = qx > sx ? 1 : -1, stepY = qy > sy ? 1 : -1;
    const double fracX = sx - std::floor(sx), fracY = sy - std::floor(sy);
    const double fx = stepX > 0 ? fracX : 1.0 - fracX, fy = stepY > 0 ? fracY : 1.0 - fracY;
    double errX = -dy * fx, errY = -dx * fy;
    texels.push_back({x, y});
    for (std::int64_t k = 1; k <= steps; ++k) {
        if (errY + dx > errX + dy) {
            x += stepX;
            errX += dy;
        } else {
            y += stepY;
            errY += dx;
        }
        texels.push_back({x, y});
    }
}

namespace {

// The serial state of the seam pass.
struct SeamScratch {
    std::vector<SampleList> lists;
    SearchScratch search;
    std::vector<std::array<std::int64_t, 2>> texels;
};

std::array<double, 2> uvCorner(const TexelBaker& baker, std::uint32_t corner)
{
    const double* c = baker.uvCoordinates.data() + 3 * std::size_t(baker.uvIndices[corner]);
    return {c[0], c[1]};
}

// The unit normal of target triangle t in its mesh's own coordinates.
std::array<double, 3> targetFaceNormal(const TexelBaker& baker, std::uint32_t t)
{
    if (!baker.targetCaster || t >= baker.targetCaster->triangleMap.size())
        return {0.0, 0.0, 0.0};
    const auto location = baker.targetCaster->locateTriangle(t);
    if (location.mesh >= baker.targetCaster->meshViews.size())
        return {0.0, 0.0, 0.0};
    return TangentSpaceContext::triangleUnitNormal(baker.targetCaster->meshViews[location.mesh].positions,
                                                   location.triangle);
}

// Shades one use of the texel: a sample from triangle with weights (w0, w1).
void shadeUse(TexelBaker& baker, SeamScratch& scratch, std::uint32_t triangle, double w0, double w1, bool fromExtension,
              std::uint64_t index)
{
    TexelHit hit;
    hit.targetTriangle = triangle;
    hit.fromExtension = fromExtension;
    hit.b0 = w0;
    hit.b1 = w1;
    hit.texelIndex = index;
    double reach = baker.cageDistance;
    if (castToSource(baker, hit, reach, scratch.search) == SourceNotFound)
        return;
    QVN_CRITICAL
    shadeHit(baker, hit, scratch.lists, fromExtension, scratch.search.point);
}

void bakeTexelFromTriangle(TexelBaker& baker, SeamScratch& scratch, std::int64_t x, std::int64_t y,
                           const SeamEdge& edge, std::uint64_t index, bool partial)
{
    constexpr std::array<std::array<double, 2>, 5> offsets{{{0.5, 0.5}, {0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    const double invW = 1.0 / double(baker.outputs[0].width), invH = 1.0 / double(baker.outputs[0].height);
    const auto& a = edge.triangle.corners[edge.startCorner];
    const auto& b = edge.triangle.corners[edge.endCorner];
    bool anyInside = false;
    double nearestDistance = INFINITY;
    std::array<double, 2> nearest{a};
    for (const auto& offset : offsets) {
        const std::array<double, 2> p{(double(x) + offset[0]) * invW, (double(y) + offset[1]) * invH};
        const ClampedWeights inTriangle = clampedBarycentrics(p, edge.triangle);
        if (inTriangle.inside) {
            anyInside = true;
            shadeUse(baker, scratch, edge.triangleIndex, inTriangle.w0, inTriangle.w1, false, index);
            continue;
        }
        if (!anyInside) {
            // The point of the edge segment nearest to p, for the fallback sample.
            const double ex = b[0] - a[0], ey = b[1] - a[1];
            const double length2 = ex * ex + ey * ey;
            const double t =
                length2 > 0.0 ? std::clamp(((p[0] - a[0]) * ex + (p[1] - a[1]) * ey) / length2, 0.0, 1.0) : 0.0;
            const std::array<double, 2> q{a[0] + t * ex, a[1] + t * ey};
            const double d = (q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]);
            if (d < nearestDistance) {
                nearestDistance = d;
                nearest = q;
            }
        }
        if (partial || edge.neighbour == 0xFFFFFFFFu)
            continue;
        const ClampedWeights inNeighbour = clampedBarycentrics(p, edge.mirrored);
        if (inNeighbour.inside)
            shadeUse(baker, scratch, edge.neighbour, inNeighbour.w0, inNeighbour.w1, true, index);
    }
    if (!anyInside) {
        const ClampedWeights onEdge = clampedBarycentrics(nearest, edge.triangle);
        shadeUse(baker, scratch, edge.triangleIndex, onEdge.valid ? onEdge.w0 : 1.0, onEdge.valid ? onEdge.w1 : 0.0,
                 false, index);
    }
    std::size_t written = 0;
    for (std::size_t j = 0; j < baker.outputs.size(); ++j) {
        SampleList& list = scratch.lists[j];
        const std::size_t n = list.size();
        if (n == 0)
            continue;
        Sample value = meanOfSamples(list);
        if (isTangentNormalKind(baker.samplers[j].kind)) {
            if (n <= 4)
                value = dampedNormal(value, n, 5);
            baker.outputs[j].setPixel(value, index);
            ++written;
        } else if (!partial) {
            baker.outputs[j].setPixel(value, index);
            ++written;
        }
        list.clear();
    }
    for (std::size_t j = baker.outputs.size(); j < scratch.lists.size(); ++j)
        scratch.lists[j].clear();
    if (written > 0)
        baker.statusImage->setRawPixel({written < baker.outputs.size() ? TexelPartial : TexelComplete, 0, 0, 0}, index);
}

void walkEdgeTexels(TexelBaker& baker, SeamScratch& scratch, const SeamEdge& edge)
{
    const std::uint64_t width = baker.outputs[0].width, height = baker.outputs[0].height;
    if (width == 0 || height == 0)
        return;
    walkEdgeTexelIndices(edge, width, height, scratch.texels);
    for (const auto& [x, y] : scratch.texels) {
        const std::uint64_t index = width * std::uint64_t(std::clamp<std::int64_t>(y, 0, std::int64_t(height) - 1)) +
                                    std::uint64_t(std::clamp<std::int64_t>(x, 0, std::int64_t(width) - 1));
        const std::int32_t status = baker.statusImage->getRawPixel(index)[0];
        // Unset texels and partial ones (bit value 2) are baked; complete and valueless ones stay.
        if (status == TexelUnset || (status & 2) != 0)
            bakeTexelFromTriangle(baker, scratch, x, y, edge, index, (status & 2) != 0);
    }
}

} // namespace

void bakeSeams(TexelBaker& baker, CommonProgressUpdate* progress)
{
    if (baker.outputs.empty() || baker.statusImage == nullptr)
        return;
    auto scratch = std::make_unique<SeamScratch>();
    scratch->lists.resize(std::max(baker.outputs.size(), baker.samplers.size()));
    const std::uint64_t T = baker.uvTriangleCount;
    const auto& adjacency = baker.cornerAdjacency;
    std::uint64_t lastReported = 0;
    for (std::uint32_t t = 0; t < T; ++t) {
        for (std::uint32_t i = 0; i < 3; ++i) {
            const std::uint32_t c = 3 * t + i, cNext = 3 * t + (i + 1) % 3;
            SeamEdge edge;
            for (std::uint32_t k = 0; k < 3; ++k)
                edge.triangle.corners[k] = uvCorner(baker, 3 * t + k);
            prepareSeamTriangle(edge.triangle);
            edge.triangleIndex = t;
            edge.startCorner = i;
            edge.endCorner = (i + 1) % 3;
            const std::uint32_t o = c < adjacency.size() ? adjacency[c] : 0xFFFFFFFFu;
            const bool valid = o != 0xFFFFFFFFu && o < 3 * T && adjacency[o] == c;
            if (valid) {
                const std::uint32_t n = o / 3, oNext = 3 * n + (o + 1) % 3, oThird = 3 * n + (o + 2) % 3;
                const bool seam =
                    baker.uvIndices[oNext] != baker.uvIndices[c] || baker.uvIndices[o] != baker.uvIndices[cNext];
                if (!seam)
                    continue;
                const auto nt = targetFaceNormal(baker, t), nn = targetFaceNormal(baker, n);
                if (nt[0] * nn[0] + nt[1] * nn[1] + nt[2] * nn[2] > 0.5) {
                    // Mirror the neighbour into t's chart by the similarity that carries its
                    // copy of the edge onto t's.
                    const auto D = uvCorner(baker, c), C = uvCorner(baker, cNext);
                    const auto S = uvCorner(baker, o), L = uvCorner(baker, oNext), B = uvCorner(baker, oThird);
                    const double ex = C[0] - D[0], ey = C[1] - D[1], hx = S[0] - L[0], hy = S[1] - L[1];
                    const double le = std::hypot(ex, ey), lh = std::hypot(hx, hy);
                    const double k = le / lh;
                    const double cosA = (hx * ex + hy * ey) / (le * lh), sinA = (hx * ey - ex * hy) / (le * lh);
                    const double bx = B[0] - L[0], by = B[1] - L[1];
                    const std::array<double, 2> mirroredB{D[0] + k * (bx * cosA - by * sinA),
                                                          D[1] + k * (bx * sinA + by * cosA)};
                    if (std::isfinite(mirroredB[0]) && std::isfinite(mirroredB[1])) {
                        edge.mirrored.corners[o % 3] = C;
                        edge.mirrored.corners[(o + 1) % 3] = D;
                        edge.mirrored.corners[(o + 2) % 3] = mirroredB;
                        prepareSeamTriangle(edge.mirrored);
                        edge.neighbour = n;
                    }
                }
            }
            walkEdgeTexels(baker, *scratch, edge);
        }
        if (progress != nullptr) {
            const std::uint64_t p = 5 * std::uint64_t(t) / T;
            if (p > lastReported) {
                lastReported = p;
                QVN_CRITICAL
                progress->update(95.0 + double(p));
            }
        }
    }
}

} // namespace qvn
