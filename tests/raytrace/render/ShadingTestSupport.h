#pragma once

// Scenes for the shading tests: quads and a box with normals, a caster over them, a
// hand-built material table, and hits turned into surface points by hand.

#include "image/GammaTable.h"
#include "raytrace/render/ShadingModel.h"
#include "tests/raytrace/RayTraceFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

namespace rendertest {

// A float RGBA image of one texel, clamped, for a channel texture.
inline qvnmat::Image solidTexture(const qvn::Rgba& texel)
{
    qvnmat::Image image;
    image.width = image.height = 1;
    image.pixelType = qvnmat::RGBA32F;
    image.wrapS = image.wrapT = 1;
    image.colorSpace = 0;
    EXPECT_TRUE(image.allocatePixels());
    const float values[4] = {float(texel[0]), float(texel[1]), float(texel[2]), float(texel[3])};
    std::memcpy(image.data.get(), values, sizeof values);
    return image;
}

inline qvnx::RenderSlotEntry valueEntry(const qvn::Rgba& value)
{
    qvnx::RenderSlotEntry entry;
    entry.value = qvnmat::MaterialValue(value[0], value[1], value[2], value[3]);
    return entry;
}

inline qvnx::RenderSlotEntry textureEntry(const qvn::Rgba& value, const qvn::Rgba& texel)
{
    qvnx::RenderSlotEntry entry = valueEntry(value);
    entry.image = solidTexture(texel);
    return entry;
}

// A mesh with one normal per position.
inline raytest::TestMesh withNormal(raytest::TestMesh mesh, const qvn::Vec3& normal)
{
    for (std::size_t p = 0; p < mesh.positions.size() / 3; ++p)
        for (double v : normal)
            mesh.normals.pushBack(v);
    for (std::size_t i = 0; i < mesh.positionIndices.size(); ++i)
        mesh.normalIndices.pushBack(mesh.positionIndices[i]);
    mesh.materialIndex = 0;
    return mesh;
}

// The unit quad at z = 0 facing +z, scaled by side, with one material (grey base colour)
// and the camera on +z looking down at it. Scenes add meshes before build().
class ShadingSceneTest : public raytest::RayCastTest {
protected:
    void SetUp() override
    {
        RayCastTest::SetUp();
        qvnx::image::buildGammaDecodeTable();
        camera.eye = {0.5, 0.5, 5.0};
        camera.viewDirection = {0.0, 0.0, -1.0};
        camera.up = {0.0, 1.0, 0.0};
        setChannel(qvn::kChannelBaseColour, valueEntry({0.5, 0.5, 0.5, -1.0}));
        materials.doubleSided.pushBack({});
    }

    void setChannel(std::size_t channel, const qvnx::RenderSlotEntry& entry)
    {
        qvnx::RecordVector168& list = materials.slotEntries[channel];
        list.clear();
        list.pushBack(entry);
    }

    void addQuad(double side = 1.0, double z = 0.0)
    {
        raytest::TestMesh mesh = withNormal(raytest::quad(z), {0.0, 0.0, 1.0});
        for (std::size_t i = 0; i < mesh.positions.size(); ++i)
            if (i % 3 != 2)
                mesh.positions[i] *= side;
        input.place(input.addMesh(std::move(mesh)));
    }

    void build()
    {
        if (input.instances.empty())
            addQuad();
        ASSERT_TRUE(qvn::raytrace::buildBakeCaster(caster, input.views, input.instances).ok());
        qvn::setupShadingState(state, caster, materials, camera);
    }

    // The first hit of a ray down -z through (x, y), with (x, y) as UV set 0.
    qvn::SurfacePoint hitFromAbove(double x, double y, double height = 5.0) const
    {
        const qvn::raytrace::RayCaster::Hit hit =
            caster.intersect({x, y, height}, {0.0, 0.0, -1.0}, qvn::raytrace::kAnyFace, qvn::raytrace::kInvalidIndex,
                             std::numeric_limits<double>::max());
        EXPECT_TRUE(hit.hit) << "no hit at " << x << ", " << y;
        qvn::SurfacePoint point;
        point.primitive = hit.primitive;
        point.materialIndex = caster.materialIdOf(hit.primitive);
        point.barycentric = hit.weights;
        point.position = {hit.position.x(), hit.position.y(), hit.position.z()};
        point.uv[0] = {x, y};
        point.uvMask = 1;
        return point;
    }

    raytest::RenderInput input;
    qvn::raytrace::RayCaster caster;
    qvnx::RenderMaterialTable materials;
    qvn::RenderCamera camera;
    qvn::ShadingState state;
};

} // namespace rendertest
