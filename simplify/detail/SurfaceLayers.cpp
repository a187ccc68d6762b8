#include "simplify/detail/SurfaceLayers.h"

#include "simplify/detail/Quadric.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace qvn {

namespace {

// Cells two mean edge lengths wide: a collapse's faces span a few of them.
constexpr double kCellSize = 2.0;
// Grid coordinates are kept to 21 bits each, around the origin.
constexpr std::int64_t kCellBias = std::int64_t(1) << 20;
// A sweep of less volume than this (in cubed mean edge lengths) is a slide within the face's
// plane, which covers nothing.
constexpr double kFlatSweep = 1e-9;
// A vertex counts as inside a sweep only this far from its sides (in barycentric terms), so
// that the coincident copies of the face's own corners along a border never do.
constexpr double kInsideMargin = 1e-6;

std::int64_t cellCoordinate(double value)
{
    const double c = std::floor(value / kCellSize);
    const double limit = double(kCellBias - 1);
    return std::int64_t(std::clamp(std::isfinite(c) ? c : 0.0, -limit, limit)) + kCellBias;
}

double signedVolume(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d)
{
    return dot(cross(subtract(b, a), subtract(c, a)), subtract(d, a));
}

} // namespace

std::uint64_t SurfaceLayers::cellKey(const Vec3& p) const
{
    return std::uint64_t(cellCoordinate(p[0])) << 42 | std::uint64_t(cellCoordinate(p[1])) << 21 |
           std::uint64_t(cellCoordinate(p[2]));
}

void SurfaceLayers::build(const std::vector<std::uint32_t>& indices, const std::vector<double>& positions,
                          const std::vector<std::uint32_t>* meshIndexEnds,
                          const std::vector<std::uint32_t>* triangleIds)
{
    faceLayer_.clear();
    vertexLayer_.clear();
    sourcePositions_.clear();
    cells_.clear();
    cellVertices_.clear();
    const std::size_t faceCount = indices.size() / 3;
    const std::size_t vertexCount = positions.size() / 3;
    if (triangleIds != nullptr && triangleIds->size() != faceCount)
        triangleIds = nullptr;

    // Dense layer numbers for the (part, id) pairs, in the order the faces meet them.
    std::map<std::uint64_t, std::uint32_t> numbers;
    std::vector<std::uint32_t> layers(faceCount);
    std::size_t part = 0;
    for (std::size_t f = 0; f < faceCount; ++f) {
        while (meshIndexEnds != nullptr && part < meshIndexEnds->size() && 3 * f >= (*meshIndexEnds)[part])
            ++part;
        const std::uint64_t key = std::uint64_t(part) << 32 | (triangleIds != nullptr ? (*triangleIds)[f] : 0u);
        layers[f] = numbers.emplace(key, std::uint32_t(numbers.size())).first->second;
    }
    if (numbers.size() < 2)
        return;

    faceLayer_ = std::move(layers);
    vertexLayer_.assign(vertexCount, kMixed - 1);
    for (std::size_t f = 0; f < faceCount; ++f) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = indices[3 * f + k];
            if (v >= vertexCount)
                continue;
            std::uint32_t& layer = vertexLayer_[v];
            layer = layer == kMixed - 1 ? faceLayer_[f] : layer == faceLayer_[f] ? layer : kMixed;
        }
    }
    sourcePositions_.resize(vertexCount);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
    keyed.reserve(vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        sourcePositions_[v] = {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
        // Vertices of no face, or of several surfaces, cover nothing.
        if (vertexLayer_[v] == kMixed - 1)
            vertexLayer_[v] = kMixed;
        if (vertexLayer_[v] != kMixed)
            keyed.emplace_back(cellKey(sourcePositions_[v]), std::uint32_t(v));
    }
    std::sort(keyed.begin(), keyed.end());
    cellVertices_.reserve(keyed.size());
    for (const auto& [key, v] : keyed) {
        Cell& cell = cells_[key];
        if (cell.count == 0) {
            cell.first = std::uint32_t(cellVertices_.size());
            cell.layer = vertexLayer_[v];
        } else if (cell.layer != vertexLayer_[v]) {
            cell.layer = kMixed;
        }
        ++cell.count;
        cellVertices_.push_back(v);
    }
}

bool SurfaceLayers::sweepHitsOtherLayer(std::uint32_t layer, const Vec3& a, const Vec3& b, const Vec3& c,
                                        const Vec3& d) const
{
    const double volume = signedVolume(a, b, c, d);
    if (!(std::abs(volume) > kFlatSweep))
        return false;
    Vec3 low = a;
    Vec3 high = a;
    for (const Vec3* p : {&b, &c, &d}) {
        for (std::size_t k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], (*p)[k]);
            high[k] = std::max(high[k], (*p)[k]);
        }
    }
    const std::int64_t x0 = cellCoordinate(low[0]), x1 = cellCoordinate(high[0]);
    const std::int64_t y0 = cellCoordinate(low[1]), y1 = cellCoordinate(high[1]);
    const std::int64_t z0 = cellCoordinate(low[2]), z1 = cellCoordinate(high[2]);
    const double margin = kInsideMargin * std::abs(volume);
    for (std::int64_t x = x0; x <= x1; ++x) {
        for (std::int64_t y = y0; y <= y1; ++y) {
            for (std::int64_t z = z0; z <= z1; ++z) {
                const auto found = cells_.find(std::uint64_t(x) << 42 | std::uint64_t(y) << 21 | std::uint64_t(z));
                if (found == cells_.end() || found->second.layer == layer)
                    continue;
                const Cell& cell = found->second;
                for (std::uint32_t i = cell.first; i < cell.first + cell.count; ++i) {
                    const std::uint32_t v = cellVertices_[i];
                    if (vertexLayer_[v] == layer)
                        continue;
                    const Vec3& q = sourcePositions_[v];
                    // Barycentric weights as volumes with the sign of the whole.
                    const double sign = volume > 0.0 ? 1.0 : -1.0;
                    if (sign * signedVolume(q, b, c, d) > margin && sign * signedVolume(a, q, c, d) > margin &&
                        sign * signedVolume(a, b, q, d) > margin && sign * signedVolume(a, b, c, q) > margin)
                        return true;
                }
            }
        }
    }
    return false;
}

} // namespace qvn
