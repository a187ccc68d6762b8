#include "uv/CubeUnwrap.h"

#include "asset/Asset.h"
#include "asset/Mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvn {

namespace {

constexpr int kBinCount = 6;

// The triangles of one cube face, with one UV vertex per distinct position used there.
struct CubeBin {
    std::vector<std::uint32_t> triangles;
    std::vector<double> uvs;              // u, v per UV vertex
    std::vector<std::uint32_t> uvIndices; // one per corner, bin-local
    std::unordered_map<std::uint32_t, std::uint32_t> uvOfPosition;
};

// The two coordinates a bin's face keeps: (z, y) for the x faces, (x, z) for the y faces,
// (x, y) for the z faces.
std::array<double, 2> projectOnFace(int bin, const double* p)
{
    switch (bin % 3) {
    case 0: return {p[2], p[1]};
    case 1: return {p[0], p[2]};
    default: return {p[0], p[1]};
    }
}

// The box of a bin's UV vertices: minimum u, minimum v, maximum u, maximum v.
std::array<double, 4> uvBox(const std::vector<double>& uvs)
{
    std::array<double, 4> box{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    for (std::size_t i = 0; i < uvs.size(); i += 2) {
        box[0] = std::min(box[0], uvs[i]);
        box[1] = std::min(box[1], uvs[i + 1]);
        box[2] = std::max(box[2], uvs[i]);
        box[3] = std::max(box[3], uvs[i + 1]);
    }
    return box;
}

// Mirrors the bins whose projection would show the face from behind (u of the x faces, v
// of the y faces) within the larger of the two spans, then centres the bin on (0, 0).
void mirrorAndCentre(int bin, CubeBin& content)
{
    std::array<double, 4> box = uvBox(content.uvs);
    const double span = std::max(box[2] - box[0], box[3] - box[1]);
    if (bin % 3 != 2) {
        const std::size_t axis = std::size_t(bin % 3); // 0 mirrors u, 1 mirrors v
        const double low = box[axis];
        for (std::size_t i = axis; i < content.uvs.size(); i += 2)
            content.uvs[i] = low + span - (content.uvs[i] - low);
        box = uvBox(content.uvs);
    }
    const double centreU = 0.5 * (box[0] + box[2]);
    const double centreV = 0.5 * (box[1] + box[3]);
    for (std::size_t i = 0; i < content.uvs.size(); i += 2) {
        content.uvs[i] -= centreU;
        content.uvs[i + 1] -= centreV;
    }
}

} // namespace

int cubeBinOfNormal(double x, double y, double z)
{
    const std::array<double, 3> n{x, y, z};
    int axis = std::abs(y) > std::abs(x) ? 1 : 0;
    if (std::abs(z) > std::abs(n[std::size_t(axis)]))
        axis = 2;
    return n[std::size_t(axis)] > 0.0 ? axis + 3 : axis;
}

Result cubeUnwrapMesh(qvnx::Mesh& mesh, double scale, std::int32_t uvSetTarget)
{
    const std::vector<double> empty;
    const std::vector<double>& positions = mesh.positions ? mesh.positions->vector() : empty;
    const std::vector<std::uint32_t>& indices = mesh.positionIndices.vector();
    const std::size_t vertexCount = positions.size() / 3;
    const std::size_t triangleCount = indices.size() / 3;
    for (std::size_t c = 0; c < 3 * triangleCount; ++c)
        if (indices[c] >= vertexCount)
            return Result::failure("Cube unwrap: position index " + std::to_string(indices[c]) + " of mesh '" +
                                   mesh.name + "' names no position.");

    std::array<CubeBin, kBinCount> bins;
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const std::array<double, 3> n = mesh.getTriangleNormal(t);
        const int bin = cubeBinOfNormal(n[0], n[1], n[2]);
        CubeBin& content = bins[std::size_t(bin)];
        content.triangles.push_back(std::uint32_t(t));
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t position = indices[3 * t + k];
            const auto [entry, added] =
                content.uvOfPosition.try_emplace(position, std::uint32_t(content.uvs.size() / 2));
            if (added) {
                const std::array<double, 2> uv = projectOnFace(bin, positions.data() + 3 * std::size_t(position));
                content.uvs.insert(content.uvs.end(), uv.begin(), uv.end());
            }
            content.uvIndices.push_back(entry->second);
        }
    }

    const std::size_t set = uvSetTarget == -1 || mesh.getNumUvSets() == 0 ? mesh.addUvSet() : 0;
    std::vector<double>& uvs = mesh.uvSets[set].vector();
    std::vector<std::uint32_t>& uvIndices = mesh.uvIndexSets[set].vector();
    uvs.clear();
    uvIndices.clear();
    UIntVector order;
    for (int bin = 0; bin < kBinCount; ++bin) {
        CubeBin& content = bins[std::size_t(bin)];
        if (content.triangles.empty())
            continue;
        mirrorAndCentre(bin, content);
        const std::uint32_t base = std::uint32_t(uvs.size() / 2);
        for (const double value : content.uvs)
            uvs.push_back(scale * value + 0.5);
        for (const std::uint32_t index : content.uvIndices)
            uvIndices.push_back(base + index);
        for (const std::uint32_t triangle : content.triangles)
            order.pushBack(triangle);
    }
    mesh.reorderTriangles(order, std::uint32_t(set), true);
    return {};
}

Result cubeUnwrapAsset(qvnx::Asset& asset, double scale, Metrics&, qvnx::ProgressListener*)
{
    // Normals and tangent frames, and every UV set; positions and materials stay.
    asset.clearMeshAttributes(false, 1, false);
    for (const auto& mesh : asset.meshes) {
        if (!mesh)
            continue;
        if (Result result = cubeUnwrapMesh(*mesh, scale, 0); !result.ok())
            return result;
    }
    return {};
}

} // namespace qvn
