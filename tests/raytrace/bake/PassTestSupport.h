#pragma once
// Small UV layouts made in code for the bake pass tests: triangles with world positions and
// per-corner UVs, turned into a baker's UV tables with the seam extension.
#include "asset/Adjacency.h"
#include "raytrace/bake/TargetUvMesh.h"
#include "raytrace/bake/TracerRecords.h"
#include <array>
#include <cstdint>
#include <vector>

namespace passtest {

// A target layout: world positions, position triangles and UV triangles (u, v per UV
// vertex), aligned triangle by triangle.
struct UvLayout {
    std::vector<double> positions;
    std::vector<std::uint32_t> positionIndices;
    std::vector<std::array<double, 2>> uvs;
    std::vector<std::uint32_t> uvIndices;

    std::uint32_t vertex(double x, double y, double z)
    {
        positions.insert(positions.end(), {x, y, z});
        return std::uint32_t(positions.size() / 3 - 1);
    }
    std::uint32_t uv(double u, double v)
    {
        uvs.push_back({u, v});
        return std::uint32_t(uvs.size() - 1);
    }
    void triangle(std::array<std::uint32_t, 3> p, std::array<std::uint32_t, 3> t)
    {
        positionIndices.insert(positionIndices.end(), p.begin(), p.end());
        uvIndices.insert(uvIndices.end(), t.begin(), t.end());
    }
};

// The baker's UV tables of the layout: its UV mesh, the corner adjacency and the extension.
inline qvn::TexelBaker extendedBaker(const UvLayout& layout)
{
    qvn::TexelBaker baker;
    baker.uvIndices = layout.uvIndices;
    for (const auto& uv : layout.uvs)
        baker.uvCoordinates.insert(baker.uvCoordinates.end(), {uv[0], uv[1], 0.0});
    qvn::computeCornerAdjacency(layout.positionIndices, layout.positions.size() / 3, baker.cornerAdjacency);
    qvn::extendUvSeams(layout.positionIndices, layout.positions, baker.cornerAdjacency, baker);
    return baker;
}

// The (u, v, depth) of corner k of UV triangle t.
inline std::array<double, 3> uvCornerOf(const qvn::TexelBaker& baker, std::size_t t, std::size_t k)
{
    const double* c = baker.uvCoordinates.data() + 3 * std::size_t(baker.uvIndices[3 * t + k]);
    return {c[0], c[1], c[2]};
}

// The extension triangles (their indices k) whose owner and base are as given.
inline std::vector<std::size_t> extensionsOf(const qvn::TexelBaker& baker, std::int32_t owner, std::int32_t base)
{
    std::vector<std::size_t> found;
    for (std::size_t k = 0; k < baker.extensionOwner.size(); ++k)
        if (baker.extensionOwner[k] == owner && baker.extensionBase[k] == base)
            found.push_back(k);
    return found;
}

// Two coplanar triangles (0, 0)-(1, 0)-(1, 1) and (0, 0)-(1, 1)-(0, 1) of the unit square
// (scaled by size in UV) whose second triangle's UVs are moved by offset: a UV seam along
// the diagonal, with the second chart a translated copy. lift raises the fourth corner to
// fold the second triangle about the diagonal.
inline UvLayout diagonalSeam(double size, std::array<double, 2> offset, double lift = 0.0)
{
    UvLayout layout;
    const std::uint32_t p0 = layout.vertex(0, 0, 0), p1 = layout.vertex(1, 0, 0), p2 = layout.vertex(1, 1, 0);
    const std::uint32_t p3 = lift == 0.0 ? layout.vertex(0, 1, 0) : layout.vertex(0, 0, lift);
    const std::uint32_t a0 = layout.uv(0, 0), a1 = layout.uv(size, 0), a2 = layout.uv(size, size);
    const std::uint32_t b0 = layout.uv(offset[0], offset[1]), b2 = layout.uv(offset[0] + size, offset[1] + size),
                        b3 = layout.uv(offset[0], offset[1] + size);
    layout.triangle({p0, p1, p2}, {a0, a1, a2});
    layout.triangle({p0, p2, p3}, {b0, b2, b3});
    return layout;
}

} // namespace passtest

#include "TracerTestSupport.h"
#include "raytrace/bake/MeshBakePass.h"

namespace passtest {

// Records every progress report.
struct ProgressLog : qvn::CommonProgressUpdate {
    std::vector<double> reports;
    void update(double percent) override { reports.push_back(percent); }
};

// Appends a slot of the kind over the channel list and its image, every byte `fill`
// (colour space 0).
template <class Images>
qvnmat::Image& appendMap(qvn::RecordVector<qvn::BakeSlot>& slots, Images& images, std::int32_t kind,
                         std::uint64_t width, std::uint64_t height, qvnmat::PixelType type,
                         const qvn::MaterialChannelList* sources, std::uint8_t fill)
{
    qvn::BakeSlot slot;
    slot.kind = kind;
    slot.sources = sources;
    slots.pushBack(slot);
    images.push_back(tracertest::filledImage(width, height, type, fill));
    images.back().colorSpace = 0;
    return images.back();
}

// A mesh of one point and no triangles.
inline tracertest::SceneMesh pointMesh()
{
    tracertest::SceneMesh mesh;
    for (int c = 0; c < 3; ++c)
        mesh.positions.pushBack(0.0);
    return mesh;
}

// One bakeMesh call over render inputs made in code: maps of one size, one slot each, and
// the status image the pass leaves.
struct BakeRun {
    tracertest::Scene targetScene;
    tracertest::Scene sourceScene;
    qvn::RecordVector<qvn::BakeSlot> slots;
    std::deque<qvnmat::Image> images;
    qvn::BakeParameters parameters;
    qvn::ShaderTextureTable shaderTextures;
    std::vector<qvnmat::Image> statusImages;
    std::array<double, 2> statistics{0.0, 0.0};
    bool postProcess = true;
    bool ambientOcclusion = false;

    BakeRun()
    {
        parameters.cageDistanceAbsolute = true;
        parameters.cageDistance = 1.0;
        parameters.sampleCount = 1;
    }
    // Adds a map of the kind, its image every byte `fill` (colour space 0).
    qvnmat::Image& addMap(std::int32_t kind, std::uint64_t width, std::uint64_t height, qvnmat::PixelType type,
                          const qvn::MaterialChannelList* sources = nullptr, std::uint8_t fill = 0)
    {
        return appendMap(slots, images, kind, width, height, type, sources, fill);
    }
    qvn::ResolutionGroups groups() const
    {
        qvn::ResolutionGroups result;
        for (std::size_t k = 0; k < images.size(); ++k) {
            const qvnmat::Image& image = images[k];
            result[(image.height << 32) | image.width].push_back({std::int32_t(k), const_cast<qvnmat::Image*>(&image)});
        }
        return result;
    }
    qvn::Result run(qvn::CommonProgressUpdate* progress = nullptr)
    {
        qvn::RenderInstanceList targets{targetScene.views, targetScene.instances};
        qvn::RenderInstanceList sources{sourceScene.views, sourceScene.instances};
        return qvn::bakeMesh(targets, sources, slots, ambientOcclusion, postProcess, parameters, shaderTextures,
                             groups(), statusImages, statistics, progress);
    }
    // The status byte of texel (x, y) of the one status image of the run's size.
    std::int32_t status(std::uint64_t x, std::uint64_t y) const
    {
        return statusImages.front().getRawPixel(y * statusImages.front().width + x)[0];
    }
    // A zeroed status image of the maps' size kept by the caller, so that tests read it.
    void keepStatus(std::uint64_t width, std::uint64_t height)
    {
        statusImages.push_back(tracertest::filledImage(width, height, qvnmat::R8, 0));
    }
};

// Moves the mesh's UVs into [offset, offset + scale]^2.
inline void scaleUvs(tracertest::SceneMesh& mesh, double scale, double offset)
{
    for (std::size_t k = 0; k < mesh.uvs.size(); ++k)
        mesh.uvs[k] = offset + scale * mesh.uvs[k];
}

} // namespace passtest
