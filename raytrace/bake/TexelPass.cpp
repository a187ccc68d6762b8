/*
 * Bakes a map by dropping a vertical ray onto the UV layout for each sub-sample, searching the
 * source from the target point it lands on, and averaging the shaded results into one pixel per
 * output. Worker threads take tiles of texels, and each texel goes through locating, source
 * search, shading and writing in that order. The baker and the setup are shared, while sample
 * lists, search scratch and the distance range belong to one thread and the ranges are merged at
 * the end. The seam pass runs once all tiles are done, on the same outputs and status image.
 */
#include "raytrace/bake/TexelPass.h"

#include "core/Parallel.h"
#include "raytrace/SamplePatterns.h"
#include "raytrace/bake/HitShading.h"
#include "raytrace/bake/SeamPass.h"
#include "raytrace/bake/SourceSearch.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace qvn {

std::vector<std::array<double, 2>> samplePattern(std::uint64_t n) { return multisamplePattern(n); }

std::array<double, 2> uvBarycentrics(const TexelBaker& baker, const std::array<double, 2>& point,
                                     std::uint32_t triangle)
{
    // Each UV vertex takes three doubles; the depth is dropped, so only u and v matter here.
    auto corner = [&](int k) {
        const double* c = baker.uvCoordinates.data() + 3 * std::size_t(baker.uvIndices[3 * std::size_t(triangle) + k]);
        return std::array<double, 2>{c[0], c[1]};
    };
    const auto a = corner(0), b = corner(1), c = corner(2);
    // Twice the signed UV area; its sign cancels in both quotients, so winding does not matter.
    // For corners (0,0), (1,0), (0,1) and point (0.25, 0.5), den is 1 and the weights are 0.25 and
    // 0.25, leaving 0.5 for corner 2.
    const double den = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
    const double w0 = ((b[1] - c[1]) * (point[0] - c[0]) + (c[0] - b[0]) * (point[1] - c[1])) / den;
    const double w1 = ((c[1] - a[1]) * (point[0] - c[0]) + (a[0] - c[0]) * (point[1] - c[1])) / den;
    return {w0, w1};
}

namespace {

// The side of the square tiles of texels the workers take one at a time.
constexpr std::uint64_t kTileSide = 16;

// What one worker thread reuses from texel to texel.
struct TexelScratch {
    std::vector<SampleList> lists;
    SearchScratch search;
    TexelHit hit;
};

// The fixed inputs of the texel loop.
struct TexelPassSetup {
    std::vector<std::array<double, 2>> positions;
    double invW = 1.0;
    double invH = 1.0;
    double zFloor = 0.0;
    bool normalKinds = false;
};

// Where sub-sample (u, v) lands on the target: false when it lands nowhere usable.
bool locateSubSample(const TexelBaker& baker, const TexelPassSetup& setup, double u, double v, TexelHit& hit,
                     bool& farOutside)
{
    // The ray starts at height 1 and looks down. Target triangles lie at z 0 and extensions no
    // higher, so a real triangle covers an extension lowered beneath it.
    const auto found =
        baker.uvCaster->intersect(Eigen::Vector3d(u, v, 1.0), Eigen::Vector3d(0.0, 0.0, -1.0), raytrace::kAnyFace,
                                  raytrace::kInvalidIndex, std::numeric_limits<double>::infinity());
    if (!found.hit)
        return false;
    const double z = 1.0 - found.distance;
    std::uint64_t triangle = found.primitive;
    std::uint32_t base = kNoBaseTriangle;
    bool fromExtension = false;
    double e0 = 0.0, e1 = 0.0;
    farOutside = false;
    // Primitive numbers from uvTriangleCount on are extensions. One without an owner blocks: the
    // sub-sample ends there instead of borrowing from another chart.
    if (triangle >= baker.uvTriangleCount) {
        const std::size_t k = std::size_t(triangle - baker.uvTriangleCount);
        if (k >= baker.extensionOwner.size() || baker.extensionOwner[k] < 0 || z <= setup.zFloor)
            return false;
        // Only texels within one and a half texels of a real UV triangle take extensions.
        const double reach = 1.5 * std::max(setup.invW, setup.invH);
        // The search starts at twice the reach and the radius is compared with the reach
        // afterwards. At 1024 x 512 texels the reach is 1.5 / 512, about 0.0029 in UV units.
        double radius = 2.0 * reach;
        const std::int64_t nearest =
            baker.uvCaster->closestPoint(Eigen::Vector3d(u, v, 0.0), radius, std::int64_t(baker.uvTriangleCount) - 1);
        if (nearest == raytrace::kNoTriangle || radius > reach)
            return false;
        // The weights found on the extension are used unchanged in its owner, so the corners of
        // both must correspond in order.
        triangle = std::uint64_t(baker.extensionOwner[k]);
        base = baker.extensionBase[k] < 0 ? kNoBaseTriangle : std::uint32_t(baker.extensionBase[k]);
        fromExtension = true;
        if (setup.normalKinds && base != kNoBaseTriangle) {
            // These weights may lie outside 0 to 1. For example, 1.5 and 0.75 leave -1.25 for
            // corner 2, which is below -1 and counts as far outside.
            const auto e = uvBarycentrics(baker, {u, v}, base);
            e0 = e[0];
            e1 = e[1];
            // A degenerate base triangle gives no usable extrapolation: treat it as far.
            farOutside = !std::isfinite(e0) || !std::isfinite(e1) || e0 < -1.0 || e1 < -1.0 || 1.0 - e0 - e1 < -1.0;
        }
    }
    // The record is reused between sub-samples, so a full reset is needed to drop the previous
    // normal, source and distances. The early returns above leave the old contents in place.
    hit = TexelHit{};
    hit.targetTriangle = std::uint32_t(triangle);
    hit.baseTriangle = base;
    hit.fromExtension = fromExtension;
    hit.b0 = found.weights[0];
    hit.b1 = found.weights[1];
    hit.e0 = e0;
    hit.e1 = e1;
    return true;
}

// Writes the combined samples of texel h into the outputs and its status.
void writeTexel(TexelBaker& baker, std::vector<SampleList>& lists, std::size_t m, std::uint64_t covered,
                std::uint64_t h)
{
    std::size_t written = 0;
    for (std::size_t j = 0; j < baker.outputs.size(); ++j) {
        const SampleList& list = lists[j];
        const std::size_t n = list.size();
        // A covered texel without samples gets grey with alpha 0. The status set here is
        // provisional: a value written for another map replaces it below. An uncovered texel keeps
        // its pixel and status.
        if (n == 0) {
            if (covered > 0) {
                baker.statusImage->setRawPixel({TexelNoValue, 0, 0, 0}, h);
                baker.outputs[j].setRawPixel({128, 128, 128, 0}, h);
            }
            continue;
        }
        Sample value = meanOfSamples(list);
        // With 8 positions, a normal from fewer than 4 samples is dropped and one from 4 to 7 is
        // damped. A dropped normal does not count as written.
        if (isTangentNormalKind(baker.samplers[j].kind)) {
            if (n < m / 2)
                continue;
            if (n < m)
                value = dampedNormal(value, n, m);
        } else if (std::int32_t(j) == baker.opacityMap) {
            // Only covering samples count for the opacity itself.
            value[0] = list.coveringCount > 0 ? list.coveringSum / double(list.coveringCount) : 0.0;
        }
        baker.outputs[j].setPixel(value, h);
        ++written;
    }
    if (written > 0)
        baker.statusImage->setRawPixel({written < baker.outputs.size() ? TexelPartial : TexelComplete, 0, 0, 0}, h);
}

// Bakes texel h; returns false when it is not covered by the mask.
bool bakeTexel(TexelBaker& baker, const TexelPassSetup& setup, std::uint64_t h, TexelScratch& scratch,
               std::array<double, 2>& range)
{
    // Texel 70 is bit 6 of word 2. The false result also keeps masked texels out of the progress
    // count.
    if (!baker.coverageMask.empty() && ((baker.coverageMask[std::size_t(h / 32)] >> (h % 32)) & 1u) == 0)
        return false;
    const std::uint64_t x = h % baker.width, y = h / baker.width;
    for (SampleList& list : scratch.lists)
        list.clear();
    std::uint64_t covered = 0;
    int state = SourceNotFound;
    bool inconsistent = false;
    double minLimited = DBL_MAX;
    double fixedReach = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [sx, sy] : setup.positions) {
            const double u = (double(x) + sx) * setup.invW, v = (double(y) + sy) * setup.invH;
            bool farOutside = false;
            TexelHit& hit = scratch.hit;
            if (!locateSubSample(baker, setup, u, v, hit, farOutside))
                continue;
            ++covered;
            hit.texelIndex = h;
            // Zero in the first pass means no reach is imposed; the retry passes the common one.
            // The value is read again after the search.
            double reach = fixedReach;
            const int kind = castToSource(baker, hit, reach, scratch.search);
            if (kind == SourceNotFound) {
                state = SourceNotFound;
                continue;
            }
            // Hits are compared with the state left by earlier ones, and a miss restarts the
            // comparison: limited then found is inconsistent, but limited, miss, found is not. The
            // retry never flags anything.
            if (fixedReach != 0.0 || state == SourceNotFound)
                state = kind;
            else if ((state == SourceLimitedReach && kind != SourceLimitedReach) ||
                     (state >= SourceFound && kind == SourceLimitedReach))
                inconsistent = true;
            if (reach > 0.0)
                minLimited = std::min(minLimited, reach);
            shadeHit(baker, hit, scratch.lists, farOutside, scratch.search.point);
            // The initial extremes of a hit, DBL_MAX and -DBL_MAX, leave the range unchanged if no
            // distance was recorded.
            range[0] = std::min(range[0], hit.minimumDistance);
            range[1] = std::max(range[1], hit.maximumDistance);
        }
        // Samples that disagree on whether the target limits the reach are traced once
        // more, all with the smallest limited reach.
        if (pass > 0 || !inconsistent || !(minLimited > 0.0 && minLimited < DBL_MAX))
            break;
        // First-pass samples must go, or they would be averaged with the retry's. If the reaches
        // were 0.4 and 0.25, all positions are traced again with 0.25. The covered count is kept
        // because it is only tested against zero.
        for (SampleList& list : scratch.lists)
            list.clear();
        state = SourceNotFound;
        inconsistent = false;
        fixedReach = minLimited;
    }
    writeTexel(baker, scratch.lists, setup.positions.size(), covered, h);
    return true;
}

} // namespace

void bakeTexels(TexelBaker& baker, std::array<double, 2>& range, CommonProgressUpdate* progress,
                bool sourceWithoutTriangles)
{
    if (sourceWithoutTriangles || baker.width == 0 || baker.height == 0 || !baker.uvCaster)
        return;
    // Set before the threads start, since they share the baker.
    baker.searchFloor = 0.01 * baker.cageDistance;
    TexelPassSetup setup;
    setup.normalKinds = std::any_of(baker.samplers.begin(), baker.samplers.end(),
                                    [](const BakeSlotSampler& s) { return isTangentNormalKind(s.kind); });
    setup.invW = 1.0 / double(baker.width);
    setup.invH = 1.0 / double(baker.height);
    const std::uint32_t total = std::uint32_t(baker.width * baker.height);

    qvnmat::Image scratchStatus;
    qvnmat::Image* const callerStatus = baker.statusImage;
    // Texel writing needs a status image even when the caller wants none, so a local one stands in
    // until the seam pass is over.
    if (baker.statusImage == nullptr) {
        scratchStatus.width = baker.width;
        scratchStatus.height = baker.height;
        scratchStatus.pixelType = qvnmat::R8;
        if (!scratchStatus.allocatePixels())
            return;
        // Zero is TexelUnset, the state of texels that are never written.
        std::memset(scratchStatus.data.get(), 0, *scratchStatus.pixelByteCount());
        baker.statusImage = &scratchStatus;
    }
    setup.positions = samplePattern(baker.sampleCount);
    const std::uint64_t onePercent = total / 100;
    std::uint64_t reported = 0;
    std::atomic<std::uint64_t> done{0};
    // The depth limit for extensions shrinks with the texel size: about -0.000195 at 1024 x 1024
    // and -0.000049 at 4096 x 4096. The 1/512 cap stops it growing for smaller outputs.
    setup.zFloor = -0.1 * std::min(2.0 * std::min(setup.invW, setup.invH), 1.0 / 512.0);
    // Samplers without an output follow the others, so there may be more samplers than outputs;
    // the larger count gives each index a list.
    const std::size_t listCount = std::max(baker.outputs.size(), baker.samplers.size());

    // Texels are handed out by square tiles of 256 rather than by runs of 256 along a row:
    // the sub-samples of a tile land on few charts, so their rays and their source texture
    // reads stay within the caches. Each texel is baked on its own, so the order does not
    // change any result.
    const std::uint64_t tilesX = (baker.width + kTileSide - 1) / kTileSide;
    // Rounded up so that a partial tile is kept: 40 texels make 3 tiles, the last one 8 wide.
    const std::uint64_t tilesY = (baker.height + kTileSide - 1) / kTileSide;
    const auto tileCount = std::int64_t(tilesX * tilesY);

#pragma omp parallel
    {
        auto scratch = std::make_unique<TexelScratch>();
        scratch->lists.resize(listCount);
        // Starting from the caller's range means the merge can only widen it. The barrier ending
        // the loop ensures that every thread has made this copy before any thread writes the
        // range.
        std::array<double, 2> threadRange{range[0], range[1]};
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t tile = 0; tile < tileCount; ++tile) {
            const std::uint64_t x0 = (std::uint64_t(tile) % tilesX) * kTileSide;
            const std::uint64_t y0 = (std::uint64_t(tile) / tilesX) * kTileSide;
            const std::uint64_t x1 = std::min(x0 + kTileSide, baker.width);
            const std::uint64_t y1 = std::min(y0 + kTileSide, baker.height);
            for (std::uint64_t y = y0; y < y1; ++y)
                for (std::uint64_t x = x0; x < x1; ++x) {
                    if (!bakeTexel(baker, setup, y * baker.width + x, *scratch, threadRange))
                        continue;
                    const std::uint64_t now = done.fetch_add(1) + 1;
                    // Only thread 0 touches the reported count and calls progress here, so neither
                    // needs a lock; the done count is shared and therefore atomic.
                    if (omp_get_thread_num() == 0 && progress != nullptr && now - reported > onePercent) {
                        reported = now;
                        progress->update(100.0 * double(now) / double(total));
                    }
                }
        }
        QVN_CRITICAL
        {
            range[0] = std::min(range[0], threadRange[0]);
            range[1] = std::max(range[1], threadRange[1]);
        }
    }
    bakeSeams(baker, progress);
    if (progress != nullptr)
        progress->update(100.0);
    // The local status image dies on return, so the baker must not keep pointing to it.
    baker.statusImage = callerStatus;
}

} // namespace qvn
