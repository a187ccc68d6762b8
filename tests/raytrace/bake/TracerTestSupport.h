#pragma once

// Small scenes made in code for the bake tracer tests: planar quads with full tangent
// frames and UVs, casters over them, and a TexelBaker filled by hand.

#include "asset/RenderInputs.h"
#include "core/HandleVectors.h"
#include "material/Image.h"
#include "raytrace/RayCastServices.h"
#include "raytrace/RayCaster.h"
#include "raytrace/ShaderTexture.h"
#include "raytrace/bake/TracerRecords.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace tracertest {

using Vec3 = Eigen::Vector3d;
using qvn::raytrace::RayCaster;

// A triangle mesh that owns every buffer a mesh view names.
struct SceneMesh {
    qvn::UIntVector positionIndices;
    qvn::DoubleVector positions;
    qvn::UIntVector cornerIndices; // one per corner: normals, tangents and UVs
    qvn::DoubleVector normals;
    qvn::DoubleVector tangents;
    qvn::DoubleVector bitangents;
    qvn::DoubleVector uvs;
    std::vector<qvn::DoubleVector> colourSets;
    std::vector<std::int32_t> colourTags;
    qvn::UIntVector triangleMaterials;
    qvn::DoubleVector cageDistances;
    double instanceCageDistance = -1.0;
    double distanceScale = 1.0;
    std::int32_t materialIndex = 0;
    bool withTangents = true;
};

inline void pushVector(qvn::DoubleVector& out, const Vec3& v)
{
    for (int c = 0; c < 3; ++c)
        out.pushBack(v[c]);
}

// Appends the parallelogram corner, corner + u, corner + u + v, corner + v as triangles
// (0, 1, 2) and (0, 2, 3), facing u x v, with the unit normal, tangent u and bitangent v at
// every corner and UVs of the unit square.
inline void appendQuad(SceneMesh& mesh, const Vec3& corner, const Vec3& u, const Vec3& v)
{
    const std::uint32_t base = std::uint32_t(mesh.positions.size() / 3);
    for (const Vec3& p : {corner, Vec3(corner + u), Vec3(corner + u + v), Vec3(corner + v)})
        pushVector(mesh.positions, p);
    const std::uint32_t cornerBase = std::uint32_t(mesh.normals.size() / 3);
    const Vec3 n = u.cross(v).normalized();
    const std::array<std::array<double, 2>, 4> uv{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    constexpr std::array<std::uint32_t, 6> order{0, 1, 2, 0, 2, 3};
    for (std::size_t k = 0; k < 6; ++k) {
        const std::uint32_t i = order[k];
        mesh.positionIndices.pushBack(base + i);
        mesh.cornerIndices.pushBack(cornerBase + std::uint32_t(k));
        pushVector(mesh.normals, n);
        pushVector(mesh.tangents, u.normalized());
        pushVector(mesh.bitangents, v.normalized());
        mesh.uvs.pushBack(uv[i][0]);
        mesh.uvs.pushBack(uv[i][1]);
    }
}

// The square [x0, x0 + size]^2 at height z, facing +z (or -z when down).
inline SceneMesh flatQuad(double z, double size = 1.0, double x0 = 0.0, bool down = false)
{
    SceneMesh mesh;
    if (down)
        appendQuad(mesh, Vec3(x0, x0, z), Vec3(0, size, 0), Vec3(size, 0, 0));
    else
        appendQuad(mesh, Vec3(x0, x0, z), Vec3(size, 0, 0), Vec3(0, size, 0));
    return mesh;
}

// A render input over owned meshes.
struct Scene {
    std::deque<SceneMesh> meshes;
    qvnx::RecordVector352 views;
    qvnx::RecordVector136 instances;

    std::int32_t add(SceneMesh mesh,
                     const std::array<double, 16>& world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})
    {
        meshes.push_back(std::move(mesh));
        const SceneMesh& m = meshes.back();
        qvnx::MeshAttributeView view;
        view.positionIndices = &m.positionIndices;
        view.positions = &m.positions;
        view.normalIndices = &m.cornerIndices;
        view.normals = &m.normals;
        if (m.withTangents) {
            view.tangentIndices = &m.cornerIndices;
            view.tangents = &m.tangents;
            view.bitangents = &m.bitangents;
        }
        view.uvSets[0] = {&m.cornerIndices, &m.uvs};
        for (std::size_t s = 0; s < m.colourSets.size() && s < 8; ++s)
            view.colourSets[s] = {&m.colourSets[s], 4, m.colourTags[s]};
        if (!m.triangleMaterials.empty())
            view.triangleMaterials = &m.triangleMaterials;
        if (!m.cageDistances.empty())
            view.triangleCageDistances = &m.cageDistances;
        view.instanceCageDistance = m.instanceCageDistance;
        view.distanceScale = m.distanceScale;
        view.materialIndex = m.materialIndex;
        views.pushBack(view);
        qvnx::MeshPlacement placement;
        placement.meshIndex = std::int32_t(views.size() - 1);
        placement.world = world;
        instances.pushBack(placement);
        return placement.meshIndex;
    }
};

// A caster built over the scene that keeps the scene's meshes alive as long as it lives.
inline std::shared_ptr<RayCaster> buildCaster(Scene&& scene)
{
    struct SceneCaster {
        Scene scene;
        RayCaster caster;
    };
    auto owner = std::make_shared<SceneCaster>();
    // Moving the deque keeps its elements where they are, so the views stay valid.
    owner->scene = std::move(scene);
    const qvn::Result result =
        qvn::raytrace::buildBakeCaster(owner->caster, owner->scene.views, owner->scene.instances);
    EXPECT_TRUE(result.ok()) << result.messageText();
    return std::shared_ptr<RayCaster>(owner, &owner->caster);
}

// A baker over the two casters with cage distance 1 and one texel of one sub-sample.
inline qvn::TexelBaker makeBaker(std::shared_ptr<RayCaster> source, std::shared_ptr<RayCaster> target)
{
    qvn::TexelBaker baker;
    baker.width = 1;
    baker.height = 1;
    baker.sampleCount = 1;
    baker.sourceCaster = source;
    baker.targetCaster = target;
    baker.shader.source = source;
    baker.shader.target = target;
    baker.cageDistance = 1.0;
    baker.searchFloor = 0.01;
    return baker;
}

// A sampler of the kind over the channel list.
inline qvn::BakeSlotSampler samplerOf(std::int32_t kind, const qvn::MaterialChannelList* sources = nullptr)
{
    qvn::BakeSlotSampler sampler;
    sampler.kind = kind;
    sampler.sources = sources;
    return sampler;
}

// A channel of the factor without a texture.
inline qvn::MaterialChannel factorChannel(std::array<double, 4> factor)
{
    qvn::MaterialChannel channel;
    channel.factor = factor;
    return channel;
}

// An image of the pixel type whose every byte is value.
inline qvnmat::Image filledImage(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type, std::uint8_t value)
{
    qvnmat::Image image;
    image.width = width;
    image.height = height;
    image.pixelType = type;
    EXPECT_TRUE(image.allocatePixels());
    std::memset(image.data.get(), value, *image.pixelByteCount());
    return image;
}

// Installs the ray-casting services.
class TracerTest : public ::testing::Test {
protected:
    void SetUp() override { qvn::raytrace::installRayCastServices(); }
};

} // namespace tracertest
