#include "material/TextureImage.h"
#include "raytrace/bake/AtlasBakeDrivers.h"
#include "tests/raytrace/bake/BakeTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace bakeendtoendtest {

// A grid of n x n quads over the unit square with height h(x, y) and UVs (x, y) scaled by
// uvScale and moved by uvOffset.
std::shared_ptr<qvnx::Mesh> gridMesh(std::uint32_t n, double (*height)(double, double), double uvScale, double uvOffset)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    qvn::DoubleVector& uvs = mesh->getOrAddUvSet(0);
    for (std::uint32_t j = 0; j <= n; ++j)
        for (std::uint32_t i = 0; i <= n; ++i) {
            const double x = double(i) / n, y = double(j) / n;
            for (double c : {x, y, height(x, y)})
                mesh->positions->pushBack(c);
            uvs.pushBack(uvOffset + uvScale * x);
            uvs.pushBack(uvOffset + uvScale * y);
        }
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            for (std::uint32_t v : {a, b, c, a, c, d})
                mesh->positionIndices.pushBack(v);
        }
    mesh->getOrAddUvIndexSet(0) = mesh->positionIndices;
    mesh->materialIndex = 0;
    return mesh;
}

double wavy(double x, double y) { return 0.02 * std::sin(6.0 * x) * std::cos(5.0 * y); }
double flat(double, double) { return 0.0; }

// A smooth colour texture: red along u, green along v, blue constant.
std::shared_ptr<qvnmat::Texture> gradientTexture(std::uint64_t side)
{
    auto texture = qvnmat::makeTexture(side, side, qvnmat::RGB8);
    qvnmat::Image& image = texture->image->getImage();
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x)
            image.setRawPixel({std::int32_t(255 * x / (side - 1)), std::int32_t(255 * y / (side - 1)), 96, 0},
                              y * side + x);
    return texture;
}

// The mean difference, in steps of 8 bits over the first `channels` channels, between an
// atlas of side `side` and the reference texture, where the atlas holds the reference in the
// square of UVs [offset, offset + scale]^2: atlas texel (i, j) lies at x = (u - offset) /
// scale, right under the source point of UV (x, y). Texels within `margin` of that square's
// rim, where the fill takes over, are left out; with no texel compared the result is NaN.
double meanAtlasDifference(const qvnmat::Image& baked, std::uint64_t side, const qvnmat::Image& reference,
                           double offset, double scale, double margin, int channels)
{
    double difference = 0.0;
    std::size_t compared = 0;
    for (std::uint64_t j = 0; j < side; ++j)
        for (std::uint64_t i = 0; i < side; ++i) {
            const double x = ((double(i) + 0.5) / double(side) - offset) / scale;
            const double y = ((double(j) + 0.5) / double(side) - offset) / scale;
            if (x < margin || x > 1.0 - margin || y < margin || y > 1.0 - margin)
                continue;
            const auto expected = reference.sampleBilinear(x, y);
            const auto texel = baked.getPixel(j * side + i);
            for (int c = 0; c < channels; ++c)
                difference += std::abs(texel[std::size_t(c)] - expected[std::size_t(c)]) * 255.0;
            compared += std::size_t(channels);
        }
    return compared == 0 ? std::nan("") : difference / double(compared);
}

class BakeEndToEnd : public baketest::TexturedBakeTest {};

TEST_F(BakeEndToEnd, AtlasMapsOfACoarseCopyReproduceTheSourceTexture)
{
    auto source = baketest::emptyAsset();
    auto target = baketest::emptyAsset();
    // 50 x 50 quads: 5,000 source triangles; the target has 200 and a fresh UV layout.
    baketest::addMeshInstance(*source, gridMesh(50, wavy, 1.0, 0.0));
    const auto texture = gradientTexture(64);
    baketest::addMaterial(*source)->setTexture(qvnmat::BaseColor, texture);
    source->flatteningRecord.groupByMesh[0] = source->materialGroups[0];
    baketest::addMeshInstance(*target, gridMesh(10, flat, 0.9, 0.05));
    baketest::addMaterial(*target);

    qvnx::ops::CompactSettings settings;
    settings.baking.sampleCount = 1;
    settings.baking.bakeNormalMap = true;
    settings.baking.bakeAmbientOcclusion = true;
    settings.baking.aoTextureSamples = 8;
    settings.baking.defaultResolution = 256;
    for (qvnmat::AttributeSlot slot : {qvnmat::BaseColor, qvnmat::TSNormal, qvnmat::Occlusion})
        settings.baking.slotResolutions[slot] = 256;
    qvnx::ops::CageDistances cage;
    cage.distance = 0.05;
    qvn::BakedTextureMap output;
    qvn::Metrics metrics;
    ASSERT_TRUE(
        qvn::bakeMeshesToAtlas(*source, *target, {0}, settings, cage, {}, {}, output, "atlas", metrics, nullptr).ok());

    ASSERT_EQ(output.size(), 3u);
    for (qvnmat::AttributeSlot slot : {qvnmat::BaseColor, qvnmat::TSNormal, qvnmat::Occlusion})
        EXPECT_EQ(output.at(slot)->image->getImage().width, 256u) << slot;
    const auto material =
        qvnmat::activeSlotMaterial(target->materialGroups[std::size_t(target->meshes[0]->materialIndex)]);
    ASSERT_TRUE(material);
    EXPECT_EQ(target->meshes[0]->materialIndex, 1);
    EXPECT_EQ(material->getTexture(qvnmat::BaseColor), output.at(qvnmat::BaseColor));
    EXPECT_EQ(material->getTexture(qvnmat::Occlusion), output.at(qvnmat::Occlusion));

    // The target's UVs are the source's scaled by 0.9 and moved by 0.05.
    const qvnmat::Image& baked = output.at(qvnmat::BaseColor)->image->getImage();
    EXPECT_LT(meanAtlasDifference(baked, 256, texture->image->getImage(), 0.05, 0.9, 0.01, 3), 3.0);
}

// A texture of the slot's pixel type whose value at (u, v) is value(u, v, channel), written
// by logical texel like a decoded file (bottom-up rows, as every decoded image has them).
template <class Value>
std::shared_ptr<qvnmat::Texture> rampTexture(std::uint64_t side, qvnmat::PixelType type, Value value)
{
    auto texture = qvnmat::makeTexture(side, side, type);
    qvnmat::Image& image = texture->image->getImage();
    EXPECT_EQ(image.rowOrder, 0);
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x) {
            const double u = (double(x) + 0.5) / double(side), v = (double(y) + 0.5) / double(side);
            std::array<std::int32_t, 4> texel{};
            for (int c = 0; c < 3; ++c)
                texel[std::size_t(c)] = std::int32_t(std::lround(255.0 * value(u, v, c)));
            image.setRawPixel(texel, y * side + x);
        }
    return texture;
}

// Baked atlases smaller than the source textures read the textures' reduced levels. Every
// map of a full metal-roughness material must still match the target's UVs, whatever the
// resolution of its slot: the slots of one bake may differ, and a reduced level read upside
// down shows as a mirror-smooth, dark or unlit patch on the result.
TEST_F(BakeEndToEnd, MapsBakedBelowTheSourceResolutionMatchTheirSlots)
{
    constexpr std::uint64_t kSource = 128;
    const auto baseColour = rampTexture(kSource, qvnmat::RGB8, [](double u, double v, int c) {
        return c == 0 ? u : c == 1 ? v : 0.4;
    });
    const auto metallic = rampTexture(kSource, qvnmat::R8, [](double, double v, int) { return v; });
    const auto roughness =
        rampTexture(kSource, qvnmat::R8, [](double u, double v, int) { return 1.0 - 0.5 * (u + v); });
    const auto emissive = rampTexture(kSource, qvnmat::RGB8, [](double u, double v, int c) {
        return c == 1 ? 1.0 - v : c == 0 ? 0.5 * u : 0.0;
    });
    const std::map<qvnmat::AttributeSlot, std::shared_ptr<qvnmat::Texture>> textures{{qvnmat::BaseColor, baseColour},
                                                                                     {qvnmat::Metallic, metallic},
                                                                                     {qvnmat::Roughness, roughness},
                                                                                     {qvnmat::Emissive, emissive}};

    struct Case {
        const char* name;
        std::map<qvnmat::AttributeSlot, std::int32_t> resolutions;
    };
    // The source's own size, a half and a quarter of it (the source of a real asset is
    // often 2048 and its atlas 1024 or 512: only the ratio decides which levels are read),
    // and slots of three different sizes in one bake.
    const std::vector<Case> cases{
        {"full size",
         {{qvnmat::BaseColor, 128}, {qvnmat::Metallic, 128}, {qvnmat::Roughness, 128}, {qvnmat::Emissive, 128}}},
        {"half size",
         {{qvnmat::BaseColor, 64}, {qvnmat::Metallic, 64}, {qvnmat::Roughness, 64}, {qvnmat::Emissive, 64}}},
        {"quarter size",
         {{qvnmat::BaseColor, 32}, {qvnmat::Metallic, 32}, {qvnmat::Roughness, 32}, {qvnmat::Emissive, 32}}},
        {"slots of their own sizes",
         {{qvnmat::BaseColor, 128}, {qvnmat::Metallic, 16}, {qvnmat::Roughness, 32}, {qvnmat::Emissive, 64}}},
    };
    for (const Case& c : cases) {
        auto source = baketest::emptyAsset();
        auto target = baketest::emptyAsset();
        baketest::addMeshInstance(*source, gridMesh(16, wavy, 1.0, 0.0));
        const auto material = baketest::addMaterial(*source);
        for (const auto& [slot, texture] : textures)
            material->setTexture(slot, texture);
        material->setValue(qvnmat::Emissive, {1, 1, 1, 1});
        source->flatteningRecord.groupByMesh[0] = source->materialGroups[0];
        baketest::addMeshInstance(*target, gridMesh(8, flat, 0.9, 0.05));
        baketest::addMaterial(*target);

        qvnx::ops::CompactSettings settings;
        settings.baking.sampleCount = 1;
        settings.baking.inpaintingRadius = 4.0; // the rim is not compared
        settings.baking.defaultResolution = 128;
        settings.baking.slotResolutions = c.resolutions;
        qvnx::ops::CageDistances cage;
        cage.distance = 0.05;
        qvn::BakedTextureMap output;
        qvn::Metrics metrics;
        ASSERT_TRUE(
            qvn::bakeMeshesToAtlas(*source, *target, {0}, settings, cage, {}, {}, output, "atlas", metrics, nullptr)
                .ok())
            << c.name;

        for (const auto& [slot, resolution] : c.resolutions) {
            ASSERT_TRUE(output.count(slot)) << c.name << ", slot " << slot;
            const qvnmat::Image& baked = output.at(slot)->image->getImage();
            ASSERT_EQ(baked.width, std::uint64_t(resolution)) << c.name << ", slot " << slot;
            const int channels = slot == qvnmat::Metallic || slot == qvnmat::Roughness ? 1 : 3;
            // A correct bake of these ramps differs by at most about one step of 8 bits (0.3 to
            // 1.2 here); a reduced level read upside down adds 6 to 115.
            EXPECT_LT(meanAtlasDifference(baked, std::uint64_t(resolution), textures.at(slot)->image->getImage(), 0.05,
                                          0.9, 0.05, channels),
                      3.0)
                << c.name << ", slot " << slot;
        }
    }
}

// A vehicle in small: a body and a wheel mesh that two nodes instance, turned and moved as
// rotation-animated wheels stand at rest. The wheel takes a small corner of the atlas, so
// its source texture is read from a reduced level; each instance is baked in the frame its
// mesh is drawn in, and the wheel's maps must match its own texture there.
TEST_F(BakeEndToEnd, InstancedWheelsUnderTurnedNodesBakeTheirOwnTexture)
{
    auto source = baketest::emptyAsset();
    auto target = baketest::emptyAsset();
    const auto bodyTexture = rampTexture(128, qvnmat::RGB8, [](double u, double v, int c) {
        return c == 0 ? u : c == 1 ? 0.5 * v : 0.2;
    });
    const auto wheelTexture = rampTexture(128, qvnmat::RGB8, [](double u, double v, int c) {
        return c == 0 ? v : c == 1 ? 1.0 - v : 0.5 * u;
    });
    auto addWheelNode = [](qvnx::Asset& asset, std::int32_t mesh, double x, double angle) {
        qvnx::Node node;
        node.mesh = mesh;
        node.transformKind = 1;
        node.translation = Eigen::Vector3d(x, 0.0, 0.0);
        node.rotation = Eigen::Quaterniond(Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()));
        asset.rootNode.children.push_back(node);
    };
    for (qvnx::Asset* asset : {source.get(), target.get()}) {
        const bool isSource = asset == source.get();
        baketest::addMeshInstance(*asset, isSource ? gridMesh(16, wavy, 1.0, 0.0) : gridMesh(8, flat, 0.75, 0.0));
        auto wheel = isSource ? gridMesh(4, flat, 1.0, 0.0) : gridMesh(2, flat, 0.2, 0.78);
        wheel->materialIndex = 1;
        asset->meshes.push_back(wheel);
        addWheelNode(*asset, 1, 1.5, 0.6);
        addWheelNode(*asset, 1, 3.0, 2.2);
        baketest::addMaterial(*asset);
        baketest::addMaterial(*asset);
    }
    qvnmat::activeSlotMaterial(source->materialGroups[0])->setTexture(qvnmat::BaseColor, bodyTexture);
    qvnmat::activeSlotMaterial(source->materialGroups[1])->setTexture(qvnmat::BaseColor, wheelTexture);

    qvnx::ops::CompactSettings settings;
    settings.baking.sampleCount = 1;
    settings.baking.inpaintingRadius = 4.0;
    settings.baking.defaultResolution = 64;
    settings.baking.slotResolutions[qvnmat::BaseColor] = 64;
    qvnx::ops::CageDistances cage;
    cage.distance = 0.05;
    qvn::BakedTextureMap output;
    qvn::Metrics metrics;
    ASSERT_TRUE(
        qvn::bakeMeshesToAtlas(*source, *target, {0, 1}, settings, cage, {}, {}, output, "atlas", metrics, nullptr)
            .ok());
    ASSERT_TRUE(output.count(qvnmat::BaseColor));
    const qvnmat::Image& baked = output.at(qvnmat::BaseColor)->image->getImage();
    ASSERT_EQ(baked.width, 64u);

    // The wheel's corner of the atlas holds its UVs scaled by 0.2 and moved by 0.78. A correct
    // bake differs by about 1.6 steps of 8 bits; the wheel's texture read from an upside-down
    // level, by about 67.
    EXPECT_LT(meanAtlasDifference(baked, 64, wheelTexture->image->getImage(), 0.78, 0.2, 0.1, 3), 4.0);
}

} // namespace bakeendtoendtest
