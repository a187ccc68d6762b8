/*
 * Runs bakeTextures and its helpers on small scenes made in code and checks messages, raw texels,
 * status values, log text and progress. The fixture holds the inputs of one bake as members: a
 * test edits them, queues maps with addMap and then calls run, which passes them all on. Slots and
 * outputs are parallel lists, so slot k writes to image k. reset must come before addMap, as it
 * empties both lists. Source textures, grouping by resolution and the progress mapping are also
 * tested by calling their own functions directly.
 */
#include "raytrace/bake/BakeCore.h"
#include "PassTestSupport.h"
#include "core/Log.h"
#include "tests/raytrace/bake/BakeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace bakecoretest {

// Records every progress report.
struct CoreProgress : qvn::CommonProgressUpdate {
    // Kept in order of arrival, so that tests can check the exact sequence as well as single
    // values.
    std::vector<double> reports;
    void update(double percent) override { reports.push_back(percent); }
};

// One bakeTextures call over render inputs made in code: a target quad under a source quad,
// maps of one size with one slot each.
class BakeCore : public tracertest::TracerTest {
public:
    void SetUp() override
    {
        tracertest::TracerTest::SetUp();
        // The same reset also runs between the cases of the input error table, so each case starts
        // like a fresh test.
        reset();
    }

    // A fresh pair of quads with no maps.
    void reset()
    {
        targets = {};
        sources = {};
        slots.clear();
        outputs.clear();
        statusImages.clear();
        parameters = {};
        // The nines are a mark: when a test reads zeros or 0.1 afterwards, the bake itself must
        // have written them.
        statistics = {9.0, 9.0};
        targets.add(tracertest::flatQuad(0.0));
        // The source lies 0.1 above the target, well within the absolute cage distance of 1.0 set
        // below.
        sources.add(tracertest::flatQuad(0.1));
        parameters.cageDistanceAbsolute = true;
        parameters.cageDistance = 1.0;
        parameters.sampleCount = 1;
    }

    // The fill is the value that the texels start with. A fill of 77 that is still there after a
    // run shows that the bake wrote nothing. Displacement tests pass no channels.
    qvnmat::Image& addMap(std::int32_t kind, std::uint64_t width, std::uint64_t height, qvnmat::PixelType type,
                          const qvn::MaterialChannelList* channels = nullptr, std::uint8_t fill = 0)
    {
        return passtest::appendMap(slots, outputs, kind, width, height, type, channels, fill);
    }

    // A test may call this more than once. Images keep their texels between calls, so a test
    // refills the image it is going to read before the second run.
    qvn::Result run(qvn::CommonProgressUpdate* progress = nullptr)
    {
        return qvn::bakeTextures({targets.views, targets.instances}, {sources.views, sources.instances}, slots, outputs,
                                 statusImages, parameters, statistics, progress);
    }

    tracertest::Scene targets;
    tracertest::Scene sources;
    qvn::RecordVector<qvn::BakeSlot> slots;
    std::vector<qvnmat::Image> outputs;
    // May stay empty. The cage test adds one image here, next to its one map, to read a status per
    // texel.
    std::vector<qvnmat::Image> statusImages;
    qvn::BakeParameters parameters;
    std::array<double, 2> statistics{9.0, 9.0};
    baketest::LogCapture log;
};

// The factor of 1 in each component leaves the texture's values unscaled, so a texel of 200 should
// arrive in the map as about 200. Copying the image shares its pixel data, which is why the
// texture keys checked later can be compared with the caller's own image.
qvn::MaterialChannelList texturedChannels(const qvnmat::Image& image)
{
    qvn::MaterialChannelList list;
    qvn::MaterialChannel channel = tracertest::factorChannel({1, 1, 1, 1});
    channel.image = image;
    list.pushBack(channel);
    return list;
}

TEST_F(BakeCore, InputErrorsComeInOrderWithCodeOneAndBakeNothing)
{
    const qvnmat::Image normalTexture = tracertest::filledImage(4, 4, qvnmat::RGB8, 128);
    // The texture is what makes source normals and tangents necessary for a normal map. Without
    // one, the next test passes with the source normals missing.
    const qvn::MaterialChannelList normalChannels = texturedChannels(normalTexture);
    using Edit = std::function<void(BakeCore&)>;
    // The map kind is part of each case because it decides which attributes are needed: missing
    // target bitangents, for example, are tested with a tangent-space map.
    struct Case {
        const char* message;
        std::int32_t kind;
        Edit edit;
    };
    // The return type is spelled out because a deduced one would give a copy of the view, and the
    // edits would be lost.
    auto target = [](BakeCore& t) -> qvnx::MeshAttributeView& { return *t.targets.views.at(0); };
    auto source = [](BakeCore& t) -> qvnx::MeshAttributeView& { return *t.sources.views.at(0); };
    // An attribute counts as missing when just a part of it is gone: one case drops only the
    // bitangents, others only the index list of the positions or normals.
    const std::vector<Case> cases{
        {"3D positions are required but missing in the target asset.", qvn::BakeColour,
         [&](BakeCore& t) { target(t).positions = nullptr; }},
        {"UV set 0 is required but missing in the target asset.", qvn::BakeColour,
         [&](BakeCore& t) { target(t).uvSets[0] = {}; }},
        {"Normals are required but missing in the target asset.", qvn::BakeColour,
         [&](BakeCore& t) { target(t).normals = nullptr; }},
        {"Tangents are required but missing in the target asset.", qvn::BakeTangentFromGeometry,
         [&](BakeCore& t) { target(t).bitangents = nullptr; }},
        {"Mesh has no materials assigned.", qvn::BakeColour, [&](BakeCore& t) { source(t).materialIndex = -1; }},
        {"3D positions are required but missing in the source asset.", qvn::BakeColour,
         [&](BakeCore& t) { source(t).positionIndices = nullptr; }},
        {"Normals for source asset mesh 0 required but missing.", qvn::BakeTangentFromTangentNormals,
         [&](BakeCore& t) { source(t).normalIndices = nullptr; }},
        {"Tangents/Bitangents for source asset mesh 0 required but missing.", qvn::BakeTangentFromTangentNormals,
         [&](BakeCore& t) { source(t).tangents = nullptr; }},
        {"Normals are required but missing in the source asset for AO baking.", qvn::BakeTracedOcclusion,
         [&](BakeCore& t) { source(t).normals = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Undoes the edit of the case before. Otherwise a target that lost its positions would
        // still be broken in the next case and could decide its message.
        reset();
        const bool normalMap = c.kind == qvn::BakeTangentFromTangentNormals;
        addMap(c.kind, 4, 4, qvnmat::RGB8, normalMap ? &normalChannels : nullptr, 77);
        // The later checks would fail as well: the first one decides.
        c.edit(*this);
        const qvn::Result result = run();
        EXPECT_EQ(result.code(), qvn::Result::kInvalidInput);
        EXPECT_EQ(result.messageText(), c.message);
        // Texel 5 of a 4 x 4 map is column 1 of row 1 (5 = 1 * 4 + 1), a texel that the quads
        // cover and a successful bake would overwrite.
        EXPECT_EQ(outputs[0].getRawPixel(5)[0], 77);
        // A rejected bake still clears the statistics, here from the nines to zeros.
        EXPECT_EQ(statistics, (std::array<double, 2>{0.0, 0.0}));
    }
}

TEST_F(BakeCore, ChecksLetThroughWhatNoMapNeeds)
{
    // No slots: success at once, nothing written.
    outputs.push_back(tracertest::filledImage(4, 4, qvnmat::RGB8, 77));
    ASSERT_TRUE(run().ok());
    EXPECT_EQ(outputs[0].getRawPixel(0)[0], 77);
    EXPECT_EQ(log.info.str() + log.error.str(), "");
    outputs.clear();

    // A second target without triangles needs neither UVs nor normals (its pair is then
    // skipped), and a normal map whose channels sample no texture needs no source normals.
    targets.add(passtest::pointMesh());
    targets.views.at(1)->uvSets[0] = {};
    targets.views.at(1)->normals = nullptr;
    // Pairs go by index, so the second target needs a second source.
    sources.add(tracertest::flatQuad(0.1));
    parameters.bakePerMeshPair = true;
    sources.views.at(0)->normals = nullptr;
    sources.views.at(0)->normalIndices = nullptr;
    const qvn::MaterialChannelList untextured = [] {
        qvn::MaterialChannelList list;
        // The usual encoding of an unbent normal: a component c stands for 2c - 1, so (0.5, 0.5,
        // 1) means (0, 0, 1).
        list.pushBack(tracertest::factorChannel({0.5, 0.5, 1, 1}));
        return list;
    }();
    addMap(qvn::BakeTangentFromTangentNormals, 4, 4, qvnmat::RGB8, &untextured);
    const qvn::Result result = run();
    EXPECT_TRUE(result.ok()) << result.messageText();
}

// Two slots share one list with two usable channels of the same image. Mip chains are kept per
// image and textures per image and channel index, so the four uses make one chain and two
// textures.
TEST_F(BakeCore, ASharedImageIsFilteredOnceAndGetsAShaderTexturePerChannel)
{
    const qvnmat::Image image = tracertest::filledImage(8, 8, qvnmat::RGB8, 200);
    qvn::MaterialChannelList list = texturedChannels(image);
    qvn::MaterialChannel second = *list.at(0);
    list.pushBack(second);
    // A source image that could not be decoded holds no pixels: no texture.
    qvn::MaterialChannel undecoded = second;
    undecoded.image = qvnmat::Image{};
    // The size is filled in so that only the missing pixels can be the reason for leaving this
    // channel out.
    undecoded.image.width = 8;
    undecoded.image.height = 8;
    list.pushBack(undecoded);
    addMap(qvn::BakeColour, 4, 4, qvnmat::RGB8, &list);
    addMap(qvn::BakeValue, 4, 4, qvnmat::R8, &list);

    qvn::MipChainTable mips;
    qvn::ShaderTextureTable textures;
    // Called with tables of its own to look at their content; the run further down starts from the
    // slots again.
    qvn::prepareSourceTextures(slots, mips, textures);
    ASSERT_EQ(mips.size(), 1u);
    EXPECT_EQ(mips.begin()->second.size(), 3u); // 4 x 4, 2 x 2 and 1 x 1 below level 0
    ASSERT_EQ(textures.size(), 2u);
    EXPECT_EQ(textures.begin()->first, (qvn::BakeSlotSampler::TextureKey{image.data.get(), 0}));
    EXPECT_EQ(std::next(textures.begin())->first, (qvn::BakeSlotSampler::TextureKey{image.data.get(), 1}));

    qvn::setVerbosity(4);
    ASSERT_TRUE(run().ok());
    EXPECT_NE(log.info.str().find("Generating mipmaps for baking... done.\n"), std::string::npos) << log.info.str();
    // The colour of the texture reaches the map.
    EXPECT_NEAR(outputs[0].getRawPixel(5)[0], 200, 2);
}

// A group's key holds the height in the upper 32 bits and the width in the lower ones, so the
// ordered map visits small heights first. Image 2 is empty and joins no group.
TEST(BakeCoreGroups, GroupsRunInHeightThenWidthOrderAndSkipEmptyMaps)
{
    qvn::RecordVector<qvn::BakeSlot> slots;
    for (int k = 0; k < 4; ++k)
        slots.pushBack(qvn::BakeSlot{});
    std::vector<qvnmat::Image> images{tracertest::filledImage(4, 8, qvnmat::R8, 0),
                                      tracertest::filledImage(8, 4, qvnmat::R8, 0), qvnmat::Image{},
                                      tracertest::filledImage(4, 8, qvnmat::R8, 0)};
    const qvn::ResolutionGroups groups = qvn::groupMapsByResolution(slots, images);
    ASSERT_EQ(groups.size(), 2u);
    // 8 x 4 (the smaller height) first, then 4 x 8 with its two maps in slot order.
    EXPECT_EQ(groups.begin()->first, (std::uint64_t(4) << 32) | 8u);
    const auto& second = std::next(groups.begin())->second;
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].slot, 0);
    // The slot keeps its original index 3, although the empty image before it was skipped.
    EXPECT_EQ(second[1].slot, 3);
    // Groups point into the image list, so it must not be resized while they are in use.
    EXPECT_EQ(second[1].image, &images[3]);
}

TEST_F(BakeCore, PairsSkipTargetsWithoutUvsAndPostProcessAfterTheLastBakedPair)
{
    // The second pair's target has no triangles and no UV set 0: it is skipped, and the
    // fill of the unset last row still runs after the first pair.
    targets.add(passtest::pointMesh());
    targets.views.at(1)->uvSets[0] = {};
    sources.add(tracertest::flatQuad(0.1));
    qvn::MaterialChannelList colour;
    // 0.8 * 255 = 204, the value expected in the texels below.
    colour.pushBack(tracertest::factorChannel({0.8, 0.8, 0.8, 1}));
    addMap(qvn::BakeColour, 4, 4, qvnmat::RGB8, &colour);
    parameters.bakePerMeshPair = true;
    qvn::setVerbosity(4);
    ASSERT_TRUE(run().ok());
    EXPECT_NE(log.info.str().find("Processing mesh 0\n"), std::string::npos);
    EXPECT_EQ(log.info.str().find("Processing mesh 1"), std::string::npos);
    // The coverage never marks the last row and column; the fill reaches them.
    EXPECT_EQ(outputs[0].getRawPixel(15)[0], 204);
    EXPECT_EQ(outputs[0].getRawPixel(5)[0], 204);

    // Cleared because the 204 left by the first run would hide that the fill is now off. Texel 15
    // then stays 0, while the covered texel 5 is baked again.
    outputs[0] = tracertest::filledImage(4, 4, qvnmat::RGB8, 0);
    parameters.postProcess = false;
    ASSERT_TRUE(run().ok());
    EXPECT_EQ(outputs[0].getRawPixel(15)[0], 0);
    EXPECT_EQ(outputs[0].getRawPixel(5)[0], 204);
}

TEST_F(BakeCore, APairTakesTheTargetsOwnCageDistance)
{
    // The source lies 0.5 above: out of reach of the bake's cage of 0.05, within the
    // target's own cage of 1.
    sources = {};
    sources.add(tracertest::flatQuad(0.5));
    parameters.cageDistance = 0.05;
    parameters.bakePerMeshPair = true;
    parameters.postProcess = false;
    addMap(qvn::BakeDisplacement, 4, 4, qvnmat::R32F);
    statusImages.push_back(tracertest::filledImage(4, 4, qvnmat::R8, 0));
    ASSERT_TRUE(run().ok());
    EXPECT_EQ(statusImages[0].getRawPixel(5)[0], qvn::TexelNoValue);

    // Until here the view had no distance of its own and the bake's 0.05 applied.
    targets.views.at(0)->instanceCageDistance = 1.0;
    // Cleared so that the status read next can only come from the second run.
    statusImages[0] = tracertest::filledImage(4, 4, qvnmat::R8, 0);
    ASSERT_TRUE(run().ok());
    EXPECT_EQ(statusImages[0].getRawPixel(5)[0], qvn::TexelComplete);
}

// A step's percentage is weighted by its share of the total units: 50 % of a step of 500 in 1000
// gives 25. Values are passed on only when they rise enough above the last report.
TEST(BakeCoreProgress, OverallProgressMapsStepsIntoTheWholeAndForwardsOnlyRises)
{
    CoreProgress target;
    qvn::OverallProgressUpdate overall(&target);
    overall.totalUnits = 1000;
    overall.beginStep(500);
    overall.update(0.1); // 0.05 of the whole: not above 0.1
    overall.update(50.0);
    overall.update(50.1); // a rise of 0.05 only
    // Adds the 500 units to the finished part but reports nothing itself, as no 50 appears in the
    // list. The next 10 % then counts as 50 + 5 = 55.
    overall.endStep();
    overall.beginStep(500);
    overall.update(10.0);
    overall.update(100.0);
    EXPECT_EQ(target.reports, (std::vector<double>{25.0, 55.0, 100.0}));

    qvn::OverallProgressUpdate silent(nullptr);
    silent.totalUnits = 10;
    silent.update(50.0); // nothing to forward to
    EXPECT_EQ(silent.lastReported, 0.0);
}

TEST_F(BakeCore, ProgressOfTwoGroupsRisesToTheWhole)
{
    addMap(qvn::BakeDisplacement, 4, 4, qvnmat::R32F);
    addMap(qvn::BakeDisplacement, 8, 8, qvnmat::R32F);
    CoreProgress progress;
    ASSERT_TRUE(run(&progress).ok());
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_TRUE(std::is_sorted(progress.reports.begin(), progress.reports.end()));
    // The first group is 16 of 80 texels: its end reports 20 %.
    EXPECT_NE(std::find(progress.reports.begin(), progress.reports.end(), 20.0), progress.reports.end());
    EXPECT_DOUBLE_EQ(progress.reports.back(), 100.0);
    // Flat quads 0.1 apart have the same displacement everywhere, so both entries agree.
    EXPECT_NEAR(statistics[0], 0.1, 1e-6);
    EXPECT_NEAR(statistics[1], 0.1, 1e-6);
}

} // namespace bakecoretest
