/*
 * Runs the texture aggregation on small scenes of textured squares and checks its log text, the
 * resulting meshes and the atlas pixels. A test starts a log capture, fills a scene, changes
 * settings, UVs or materials, and then aggregates; the capture has to exist before the
 * aggregation, since the messages often are the only sign of the outcome. Cases about grouping and
 * messages use a packer with a fixed layout, so that they do not depend on real packing, while the
 * pixel tests run the real one. An atlas needs at least two tiles, and many cases rest on this:
 * taking one of two squares out of the aggregation is enough to prevent the atlas.
 */
#include "AggregationSupport.h"
#include "asset/Mesh.h"
#include "material/Image.h"
#include "material/SlotMaterial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace aggregation_test {
namespace {

using qvnx::ops::aggregateTextures;

// With the fixed quarter layout (at most four tiles), or with uv/'s packer when real.
qvn::Result aggregate(AggregationScene& scene, bool realPacker = false)
{
    // Without a packer argument, aggregateTextures uses its own default, which is the real packer.
    if (realPacker)
        return aggregateTextures(scene.asset, scene.uvMask(), scene.settings);
    FixedPacker packer;
    packer.layout = quarters();
    return aggregateTextures(scene.asset, scene.uvMask(), scene.settings, packer.packer());
}

// Textured squares with their own patterns, the first `alpha` of them alpha-blended.
void addTexturedSquares(AggregationScene& scene, int count, int alpha = 0, std::uint64_t side = 4)
{
    for (int i = 0; i < count; ++i) {
        // The seeds 1, 2, 3 and so on give each square a different picture and thus a tile of its
        // own. Materials that share one texture would count as a single tile.
        const std::int32_t m = scene.addTextured(patternTexture(side, side, i + 1));
        if (i < alpha)
            scene.material(m).alphaMode = qvnmat::BLEND;
        scene.addSquare(m);
    }
}

TEST(TextureAggregation, MessagesOfEachOutcome)
{
    // The log text is compared as a whole, so an additional, missing or reordered message fails
    // the case.
    struct Case {
        const char* name;
        std::function<void(AggregationScene&)> build;
        std::string info; // the info stream at level 3
    };
    const std::string start = "Aggregating textures.\n";
    const std::string none = "Skipping UV aggregation, no suitable materials found.\n";
    const Case cases[] = {
        {"one atlas", [](AggregationScene& s) { addTexturedSquares(s, 2); }, start + "Created 1 atlas.\n"},
        {"two atlases of one split group",
         [](AggregationScene& s) {
             // Four tiles over two atlases leave two for each, which is just enough.
             s.settings.atlasFactor = 2;
             addTexturedSquares(s, 4);
         },
         start + "Created 2 atlases.\n"},
        {"opaque and alpha groups", [](AggregationScene& s) { addTexturedSquares(s, 4, 2); },
         start + "Created 2 atlases.\n"},
        {"too few tiles in both groups, opaque first",
         [](AggregationScene& s) {
             // One tile each: the alpha material first in material order.
             addTexturedSquares(s, 1, 1);
             // Both opaque materials use the same texture object, so the opaque group has two
             // materials but only one tile. The alpha group has one tile as well, and neither can
             // make an atlas.
             const auto shared = patternTexture(4, 4, 9);
             for (int i = 0; i < 2; ++i)
                 s.addSquare(s.addTextured(shared));
         },
         start + "Insufficient suitable textures for atlas group 'opaque'.\n" +
             "Insufficient suitable textures for atlas group 'alpha'.\n" +
             "Skipping UV aggregation, not enough suitable materials for the requested number of atlases.\n"},
        {"too few tiles for the requested atlases",
         [](AggregationScene& s) {
             // In this mode the message names no group, unlike the 'opaque' and 'alpha' of the
             // case above. Three tiles over three atlases would leave one tile for each, which is
             // too few.
             s.settings.atlasMode = 0;
             s.settings.atlasFactor = 3;
             addTexturedSquares(s, 3);
         },
         start + "Insufficient suitable textures for atlas group.\n" +
             "Skipping UV aggregation, not enough suitable materials for the requested number of atlases.\n"},
        {"only texture transforms",
         [](AggregationScene& s) {
             addTexturedSquares(s, 2);
             // The scene has a material 0 before the squares are added, so 1 and 2 are the
             // materials of the two squares. With both ruled out no candidate remains, which gives
             // another message than having too few tiles.
             for (std::int32_t m : {1, 2})
                 s.material(m).getTextureInstance(qvnmat::BaseColor)->transform.scale = {2.0, 2.0};
         },
         start + none},
        {"no textures", [](AggregationScene& s) { s.addSquare(s.addMaterial()); }, start + none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipeline_test::LogCapture log;
        AggregationScene scene;
        c.build(scene);
        // Skipping is not an error: the result is ok with or without an atlas, and no case writes
        // a warning.
        ASSERT_TRUE(aggregate(scene).ok());
        EXPECT_EQ(log.info.str(), c.info);
        EXPECT_EQ(log.warning.str(), "");
    }
}

TEST(TextureAggregation, CountsOfMeshesLeftOutAtLevelFour)
{
    // The counts need level 4. At the default level, the case with only texture transforms above
    // expects a log without them.
    pipeline_test::LogCapture log(4);
    AggregationScene scene;
    addTexturedSquares(scene, 4);
    // Material 1 belongs to mesh 0, and the loop below moves the first u of meshes 1 and 2 to
    // -0.5. Each mesh is thus left out for one reason only, and mesh 3 alone remains.
    scene.material(1).getTextureInstance(qvnmat::BaseColor)->transform.rotation = 0.5;
    for (std::size_t mesh : {1, 2})
        scene.asset.meshes[mesh]->uvSets[0][0] = -0.5;
    ASSERT_TRUE(aggregate(scene).ok());
    const std::string info = log.info.str();
    // The leading line break ties the number to the start of a line, so that a count such as 12
    // could not pass for 2.
    EXPECT_NE(info.find("\n2 meshes have UVs outside the [0, 1] range and cannot be aggregated.\n"), std::string::npos)
        << info;
    EXPECT_NE(info.find("\n1 meshes use materials with texture transforms that cannot be aggregated.\n"),
              std::string::npos)
        << info;
    // The single remaining material makes one tile.
    EXPECT_NE(info.find("Insufficient suitable textures for atlas group 'opaque'.\n"), std::string::npos);
}

// UV set 0 may leave the range from 0 to 1 by up to 0.02 on either side. A set that no texture
// samples gets no such tolerance: 1.01 there already rules the mesh out, though set 0 passes with
// 1.02.
TEST(TextureAggregation, UvRangeToleranceAndUnsampledSets)
{
    struct Case {
        const char* name;
        double corner;    // UV set 0 coordinate replacing u of the first corner
        double secondSet; // a value in an unsampled second UV set (NaN: no second set)
        bool aggregated;
    };
    // NaN marks the missing set because each ordinary number, 0 included, could be a coordinate to
    // test.
    const double none = std::nan("");
    const Case cases[] = {
        {"-0.02 is inside", -0.02, none, true},
        {"1.02 is inside", 1.02, none, true},
        {"-0.0201 is outside", -0.0201, none, false},
        {"unsampled set inside", 0.5, 1.0, true},
        {"unsampled set off by a little", 0.5, 1.01, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipeline_test::LogCapture log;
        AggregationScene scene;
        addTexturedSquares(scene, 2);
        // Changing one of the two meshes is enough: if it is ruled out, the other one has a single
        // tile and no atlas is made.
        auto& mesh = *scene.asset.meshes[1];
        mesh.uvSets[0][0] = c.corner;
        if (!std::isnan(c.secondSet)) {
            mesh.addUvSet();
            mesh.uvSets[1].vector() = {0, 0, c.secondSet, 0, 1, 1, 0, 1};
            // The second set takes over the indices of set 0, so it needs the same four corners in
            // the same order.
            mesh.uvIndexSets[1] = mesh.uvIndexSets[0];
        }
        ASSERT_TRUE(aggregate(scene).ok());
        EXPECT_EQ(log.info.str().find("Created 1 atlas.") != std::string::npos, c.aggregated) << log.info.str();
    }
}

TEST(TextureAggregation, APackingFailureIsReturnedAndLaterGroupsAreLeftAlone)
{
    pipeline_test::LogCapture log;
    AggregationScene scene;
    // The first two squares are alpha-blended and the last two opaque. Both groups have enough
    // tiles to reach the packer, so a single call shows that the failure ended the work.
    addTexturedSquares(scene, 4, 2);
    const std::size_t groupsBefore = scene.asset.materialGroups.size();
    FixedPacker packer;
    packer.answer = qvn::Result::failure("No room.");
    // Called directly and not through the helper above, whose packer is local and could neither be
    // made to fail nor be asked for its calls.
    const qvn::Result result = aggregateTextures(scene.asset, scene.uvMask(), scene.settings, packer.packer());
    EXPECT_EQ(result.code(), qvn::Result::kFailure);
    EXPECT_EQ(result.messageText(), "No room.");
    // The opaque group failed first: nothing changed, the alpha group was not tried.
    EXPECT_EQ(packer.calls, 1);
    // Neither an atlas's material nor the merging of meshes may show up after the failure, and the
    // log has no line about a created or skipped atlas.
    EXPECT_EQ(scene.asset.materialGroups.size(), groupsBefore);
    EXPECT_EQ(scene.asset.meshes.size(), 4u);
    EXPECT_EQ(log.info.str(), "Aggregating textures.\n");
}

TEST(TextureAggregation, AnimatedAssetsAreNotFlattened)
{
    pipeline_test::LogCapture log;
    AggregationScene scene;
    addTexturedSquares(scene, 2);
    scene.asset.animations.push_back(pipeline_test::straightLineAnimation());
    ASSERT_TRUE(aggregate(scene).ok());
    EXPECT_EQ(log.warning.str(), "WARNING: Skipping flattening by material since there are animations present.\n");
    // The atlas is still made, as the shared material shows; only the merging of the two meshes
    // into one is left out.
    EXPECT_EQ(scene.asset.meshes.size(), 2u);
    EXPECT_EQ(scene.asset.meshes[0]->materialIndex, scene.asset.meshes[1]->materialIndex);
}

// Nearest texel of an image at (u, v), v counted from logical row 0.
std::array<double, 4> nearest(const qvnmat::Image& image, double u, double v)
{
    // The clamping happens on the double, because converting a negative double to an unsigned
    // integer is undefined. At a width of 16, t = 1.0 gives index 16 and is clamped to 15, the
    // last texel.
    const auto clampTo = [](double t, std::uint64_t size) {
        const double index = std::floor(t * double(size));
        return std::uint64_t(std::clamp(index, 0.0, double(size - 1)));
    };
    return image.getPixelXY(clampTo(u, image.width), clampTo(v, image.height));
}

// A 16 x 16 RGBA texture of 4 x 4 blocks, each block its own colour, so that resampling
// leaves the texels near a block's middle unchanged.
std::shared_ptr<qvnmat::Texture> blockTexture(int seed)
{
    auto texture = qvnmat::makeTexture(16, 16, qvnmat::RGBA8);
    qvnmat::Image& image = texture->image->getImage();
    for (std::uint64_t y = 0; y < 16; ++y)
        for (std::uint64_t x = 0; x < 16; ++x) {
            const std::uint64_t bx = x / 4, by = y / 4;
            // For seed 1, block (1, 0) gets red (60 + 40) % 256 = 100, green 25 and blue 90. Blue
            // depends on the seed alone and is 90, 180, 14 and 104 for seeds 1 to 4, so a mix-up
            // of two tiles shows even where the blocks agree. Whole steps of 1/255 are stored in 8
            // bits without rounding.
            image.setPixelXY({double((bx * 60 + std::uint64_t(seed) * 40) % 256) / 255.0,
                              double((by * 70 + std::uint64_t(seed) * 25) % 256) / 255.0,
                              double((std::uint64_t(seed) * 90) % 256) / 255.0, 1.0},
                             x, y);
        }
    return texture;
}

// For every triangle corner: the atlas at the moved UV shows what the original texture
// showed at the original UV. The squares sit 3 apart along x, so a merged corner's position
// tells its mesh and its original UV (0.125 + 0.75 x, 0.125 + 0.75 y: the middles of the
// corner blocks).
TEST(TextureAggregation, AtlasTexelsMatchTheOriginalTextures)
{
    pipeline_test::LogCapture log;
    AggregationScene scene;
    std::vector<std::shared_ptr<qvnmat::TextureImage>> sources;
    for (std::size_t m = 0; m < 4; ++m) {
        const auto texture = blockTexture(int(m) + 1);
        // The original images are kept here for the comparison, since the aggregation gives the
        // meshes another material with the atlas.
        sources.push_back(texture->image);
        auto& mesh = *scene.asset.meshes[scene.addSquare(scene.addTextured(texture))];
        // Coordinates 0 and 1 become 0.125 and 0.875, which are texels 2 and 14 of 16. Both lie
        // inside a corner block, away from its edges, where resampling would mix colours.
        for (std::size_t k = 0; k < mesh.uvSets[0].size(); ++k)
            mesh.uvSets[0][k] = 0.125 + 0.75 * mesh.uvSets[0][k];
        // Element (0, 3) is the translation along x. Square m then covers x from 3m to 3m + 1, and
        // the gap of 2 keeps the squares apart after merging.
        scene.asset.rootNode.children[m].matrix(0, 3) = 3.0 * double(m);
    }
    ASSERT_TRUE(aggregate(scene, true).ok());
    ASSERT_NE(log.info.str().find("Created 1 atlas."), std::string::npos);
    // Flattening by material merged the four meshes into one.
    ASSERT_EQ(scene.asset.meshes.size(), 1u);
    const auto& merged = *scene.asset.meshes[0];
    const auto atlas = scene.material(merged.materialIndex).getTexture(qvnmat::BaseColor);
    ASSERT_TRUE(atlas);
    const auto& positions = *merged.positions;
    // Four squares of two triangles with three corners each.
    ASSERT_EQ(merged.positionIndices.size(), 4u * 6u);
    std::set<long> meshesSeen;
    for (std::size_t corner = 0; corner < merged.positionIndices.size(); ++corner) {
        const std::size_t p = merged.positionIndices[corner];
        const double x = positions[3 * p];
        const double y = positions[3 * p + 1];
        // Shifting by 0.5 measures from the middle of a square. For square 1, x = 3 gives 0.83 and
        // x = 4 gives 1.17, and both round to 1.
        const long m = std::lround((x - 0.5) / 3.0);
        ASSERT_GE(m, 0);
        ASSERT_LT(m, 4);
        meshesSeen.insert(m);
        const double u = 0.125 + 0.75 * (x - 3.0 * double(m));
        const double v = 0.125 + 0.75 * y;
        const auto expected = nearest(sources[std::size_t(m)]->getImage(), u, v);
        // UVs have indices of their own, so the corner's UV has to be looked up by corner and not
        // by the position index p.
        const std::size_t t = merged.uvIndexSets[0][corner];
        const auto actual = nearest(atlas->image->getImage(), merged.uvSets[0][2 * t], merged.uvSets[0][2 * t + 1]);
        // Two steps of an 8-bit channel are allowed for the rounding on the way into the atlas.
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(actual[k], expected[k], 2.0 / 255.0) << "corner " << corner << " channel " << k;
    }
    // Without this, the test would also pass if the merged mesh held the corners of one square
    // several times and lacked another.
    EXPECT_EQ(meshesSeen.size(), 4u);
}

TEST(TextureAggregation, TwoRunsGiveTheSameAtlasBytes)
{
    std::vector<std::vector<std::uint8_t>> bytes;
    // Each run builds its scene and textures anew, so nothing can carry over from the first run to
    // the second.
    for (int run = 0; run < 2; ++run) {
        pipeline_test::LogCapture log;
        AggregationScene scene;
        addTexturedSquares(scene, 3, 0, 8);
        ASSERT_TRUE(aggregate(scene, true).ok());
        const auto& mesh = *scene.asset.meshes.at(0);
        const auto atlas = scene.material(mesh.materialIndex).getTexture(qvnmat::BaseColor);
        ASSERT_TRUE(atlas);
        const qvnmat::Image& image = atlas->image->getImage();
        const std::size_t size = image.width * image.height * std::size_t(qvnmat::bytesPerPixelOf(image.pixelType));
        // The bytes are copied because the scene, and the atlas with it, ends with this pass of
        // the loop. The vectors also compare their lengths, so a different atlas size fails too.
        bytes.emplace_back(image.data.get(), image.data.get() + size);
    }
    EXPECT_EQ(bytes[0], bytes[1]);
}

} // namespace
} // namespace aggregation_test
