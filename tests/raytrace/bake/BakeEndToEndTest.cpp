#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "material/TextureImage.h"
#include "raytrace/bake/AtlasBakeDrivers.h"
#include "tests/raytrace/bake/BakeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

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

class BakeEndToEnd : public baketest::BakeSceneTest {
protected:
    void SetUp() override
    {
        baketest::BakeSceneTest::SetUp();
        qvnx::image::installImageServices();
        qvnx::image::buildGammaDecodeTable();
    }
};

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

    // Texel (i, j) of the atlas lies at target UV ((i + 0.5) / 256, (j + 0.5) / 256), that
    // is at x = (u - 0.05) / 0.9 on the target, right under the source point of UV (x, y).
    const qvnmat::Image& baked = output.at(qvnmat::BaseColor)->image->getImage();
    const qvnmat::Image& reference = texture->image->getImage();
    double difference = 0.0;
    std::size_t covered = 0;
    for (std::uint64_t j = 0; j < 256; ++j)
        for (std::uint64_t i = 0; i < 256; ++i) {
            const double x = ((double(i) + 0.5) / 256.0 - 0.05) / 0.9, y = ((double(j) + 0.5) / 256.0 - 0.05) / 0.9;
            if (x < 0.01 || x > 0.99 || y < 0.01 || y > 0.99)
                continue;
            const auto expected = reference.sampleBilinear(x, y);
            const auto texel = baked.getPixel(j * 256 + i);
            for (std::size_t c = 0; c < 3; ++c)
                difference += std::abs(texel[c] - expected[c]) * 255.0;
            covered += 3;
        }
    ASSERT_GT(covered, 0u);
    EXPECT_LT(difference / double(covered), 3.0);
}

} // namespace bakeendtoendtest
