#include "material/TextureImage.h"
#include "raytrace/bake/BakeContext.h"
#include "tests/raytrace/bake/BakeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace bakejobtest {

using qvnmat::AttributeSlot;
using Slots = std::set<AttributeSlot>;
using Dimensions = std::map<AttributeSlot, std::uint64_t>;

// Counts the calls of a progress listener.
struct CountingListener : qvnx::ProgressListener {
    void begin(double, double, const std::string& label) override { begun.push_back(label); }
    void beginStage(std::uint32_t, std::uint32_t, const std::string&) override {}
    void finish() override { ++finished; }
    double progress(double value) override
    {
        ++reports;
        return value;
    }
    std::vector<std::string> begun;
    int finished = 0;
    int reports = 0;
};

// Source quads, each with a material of its own, and target copies 0.1 below them.
class BakeJob : public baketest::BakeSceneTest {
protected:
    std::shared_ptr<qvnmat::SlotMaterial> addPair(double sourceHeight = 0.1)
    {
        auto mesh = baketest::quadMesh(sourceHeight);
        mesh->materialIndex = std::int32_t(source->materialGroups.size());
        baketest::addMeshInstance(*source, mesh);
        auto material = baketest::addMaterial(*source);
        auto copy = baketest::quadMesh(0.0);
        copy->materialIndex = mesh->materialIndex;
        baketest::addMeshInstance(*target, copy);
        return material;
    }

    qvn::Result run(const Slots& requested, const Dimensions& dimensions, const qvn::MeshIndexList& targets = {0},
                    qvnx::ProgressListener* listener = nullptr)
    {
        context.selectBakeMeshes({});
        return context.runBakeJob(parameters, requested, dimensions, targets, listener);
    }

    // Fresh assets for the same context.
    void restart()
    {
        source = baketest::emptyAsset();
        target = baketest::emptyAsset();
        context.source = source.get();
        context.target = target.get();
    }

    static Dimensions sized(const Slots& slots, std::uint32_t side = 4)
    {
        Dimensions d;
        for (AttributeSlot slot : slots)
            d[slot] = qvn::packSlotDimensions(side, side);
        return d;
    }

    std::unique_ptr<qvnx::Asset> source = baketest::emptyAsset();
    std::unique_ptr<qvnx::Asset> target = baketest::emptyAsset();
    qvn::BakeContext context{source.get(), target.get()};
    qvn::BakeParameters parameters = [] {
        qvn::BakeParameters p;
        p.cageDistance = 1.0;
        p.cageDistanceAbsolute = false;
        p.sampleCount = 1;
        p.instanceMode = 1;
        return p;
    }();
};

TEST_F(BakeJob, RequestedOcclusionWithoutTexturesIsTraced)
{
    addPair();
    ASSERT_TRUE(run({qvnmat::Occlusion}, sized({qvnmat::Occlusion})).ok());
    EXPECT_EQ(context.slotsToBake, (Slots{qvnmat::Occlusion}));
    ASSERT_EQ(context.description.bakeSlots.size(), 1u);
    EXPECT_EQ(context.description.bakeSlots.at(0)->kind, qvn::BakeTracedOcclusion);
    EXPECT_EQ(context.bakedTargetMeshes, (qvn::MeshIndexList{0}));
    EXPECT_EQ(context.bakedTextures.at(qvnmat::Occlusion)->image->getImage().width, 4u);
}

TEST_F(BakeJob, VertexAlphaOrHolesAddOpacityAtTheColourSize)
{
    struct Case {
        const char* name;
        double alpha;
        bool holes;
        Dimensions dimensions;
        bool opacity;
        std::uint64_t size;
    };
    const std::uint64_t baseSize = qvn::packSlotDimensions(8, 4);
    const std::uint64_t diffuseSize = qvn::packSlotDimensions(2, 2);
    const std::vector<Case> cases{
        {"alpha 0.5 takes the base-colour size", 0.5, false, {{qvnmat::BaseColor, baseSize}}, true, baseSize},
        {"alpha 0.5 without a colour size", 0.5, false, {{qvnmat::Metallic, baseSize}}, false, 0},
        {"diffuse size", 0.5, false, {{qvnmat::Diffuse, diffuseSize}}, true, diffuseSize},
        {"all alphas 1", 1.0, false, {{qvnmat::BaseColor, baseSize}}, false, 0},
        {"holes to alpha", 1.0, true, {{qvnmat::Opacity, diffuseSize}}, true, diffuseSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        addPair();
        for (int v = 0; v < 4; ++v)
            for (double component : {1.0, 1.0, 1.0, v == 2 ? c.alpha : 1.0})
                source->meshes[0]->colors.pushBack(component);
        parameters.holesToAlpha = c.holes;
        ASSERT_TRUE(run({qvnmat::BaseColor}, c.dimensions).ok());
        EXPECT_EQ(context.slotsToBake.count(qvnmat::Opacity) != 0, c.opacity);
        if (c.opacity) {
            EXPECT_EQ(context.bakedTextures.at(qvnmat::Opacity)->image->getImage().width, qvn::slotWidth(c.size));
        }
    }
}

TEST_F(BakeJob, MissingDimensionsAreReportedAndTheJobGoesOn)
{
    auto material = addPair();
    material->setTexture(qvnmat::BaseColor, baketest::textureOf(4, 4));
    material->setTexture(qvnmat::Metallic, baketest::textureOf(4, 4, qvnmat::R8));
    ASSERT_TRUE(run({qvnmat::BaseColor, qvnmat::Metallic}, sized({qvnmat::BaseColor})).ok());
    EXPECT_EQ(log.error.str(), "ERROR: Incomplete texture dimensions for baking.\n");
    // The slot without a size bakes at 0 x 0, that is not at all.
    EXPECT_EQ(context.bakedTextures.at(qvnmat::Metallic)->image->getImage().width, 0u);
    EXPECT_EQ(context.bakedTargetMeshes, (qvn::MeshIndexList{0}));
}

TEST_F(BakeJob, TargetsWithoutTrianglesBakeNothingQuietly)
{
    addPair();
    target->meshes[0]->positionIndices = baketest::indexValues({0, 1});
    CountingListener listener;
    ASSERT_TRUE(run({qvnmat::Occlusion}, sized({qvnmat::Occlusion}), {0}, &listener).ok());
    EXPECT_EQ(log.info.str() + log.error.str() + log.warning.str(), "");
    EXPECT_TRUE(listener.begun.empty());
    EXPECT_EQ(listener.reports, 0);
    EXPECT_TRUE(context.bakedTargetMeshes.empty());
}

TEST_F(BakeJob, AKeptMeshWithoutTheBakeUvSetStopsTheJobBeforeAnything)
{
    for (int k = 0; k < 3; ++k)
        addPair();
    for (std::size_t m : {0, 2})
        target->meshes[m]->getOrAddUvSet(1) = baketest::doubleValues({0, 0, 1, 0, 1, 1, 0, 1});
    parameters.uvSet = 1;
    CountingListener listener;
    const qvn::Result result = run({qvnmat::Occlusion}, sized({qvnmat::Occlusion}), {0, 1, 2}, &listener);
    EXPECT_EQ(result.code(), qvn::Result::kFailure);
    EXPECT_EQ(result.messageText(), "Target mesh is missing UVs, cannot bake.");
    EXPECT_EQ(log.info.str().find("Baking "), std::string::npos);
    EXPECT_TRUE(listener.begun.empty());
}

TEST_F(BakeJob, TheMeshCountIsLoggedWithItsNoun)
{
    for (int k = 0; k < 3; ++k)
        addPair();
    CountingListener listener;
    ASSERT_TRUE(run({qvnmat::Occlusion}, sized({qvnmat::Occlusion}), {1}, &listener).ok());
    EXPECT_NE(log.info.str().find("Baking 1 mesh.\n"), std::string::npos);
    EXPECT_EQ(listener.begun, (std::vector<std::string>{"Baking"}));
    EXPECT_EQ(listener.finished, 1);
    EXPECT_GT(listener.reports, 0);
    ASSERT_TRUE(run({qvnmat::Occlusion}, sized({qvnmat::Occlusion}), {0, 1, 2}).ok());
    EXPECT_NE(log.info.str().find("Baking 3 meshes.\n"), std::string::npos);
    EXPECT_EQ(context.bakedTargetMeshes, (qvn::MeshIndexList{0, 1, 2}));
}

// Every texel of the R32F displacement map.
std::vector<float> displacementTexels(const qvn::BakeContext& context)
{
    const qvnmat::Image& image = context.bakedTextures.at(qvnmat::Displacement)->image->getImage();
    const float* values = reinterpret_cast<const float*>(image.data.get());
    return std::vector<float>(values, values + image.width * image.height);
}

TEST_F(BakeJob, DisplacementIsMappedOntoTheUnitRangeAndItsRangeKept)
{
    addPair();
    // Tilt the source from 0.2 below the target at x = 0 to 0.6 above it at x = 1.
    qvn::DoubleVector& p = source->meshes[0]->ownPositions();
    for (std::size_t v = 0; v < 4; ++v)
        p[3 * v + 2] = -0.2 + 0.8 * p[3 * v];
    ASSERT_TRUE(run({qvnmat::Displacement}, sized({qvnmat::Displacement}, 8)).ok());
    EXPECT_NEAR(target->displacementReferenceMin, -0.2, 0.11);
    EXPECT_NEAR(target->displacementReferenceMax, 0.6, 0.11);
    EXPECT_LT(target->displacementReferenceMin, -0.1);
    const std::vector<float> texels = displacementTexels(context);
    EXPECT_FLOAT_EQ(*std::min_element(texels.begin(), texels.end()), 0.0f);
    EXPECT_FLOAT_EQ(*std::max_element(texels.begin(), texels.end()), 1.0f);

    // A constant displacement has an empty range: every texel becomes 0, not a NaN.
    restart();
    addPair(0.25);
    ASSERT_TRUE(run({qvnmat::Displacement}, sized({qvnmat::Displacement})).ok());
    EXPECT_NEAR(target->displacementReferenceMin, 0.25, 1e-6);
    EXPECT_NEAR(target->displacementReferenceMax, 0.25, 1e-6);
    for (float texel : displacementTexels(context))
        EXPECT_EQ(texel, 0.0f);
}

TEST_F(BakeJob, AFailingCoreLeavesNoBakedMeshesAndTheRangeOpen)
{
    addPair();
    source->meshes[0]->materialIndex = -1;
    CountingListener listener;
    const qvn::Result result = run({qvnmat::Occlusion}, sized({qvnmat::Occlusion}), {0}, &listener);
    EXPECT_EQ(result.messageText(), "Mesh has no materials assigned.");
    EXPECT_TRUE(context.bakedTargetMeshes.empty());
    EXPECT_EQ(listener.begun.size(), 1u);
    EXPECT_EQ(listener.finished, 0);
}

TEST_F(BakeJob, NonFinitePositionsAreRefusedBeforeAnyRayIsCast)
{
    struct Case {
        bool onSource;
        double value;
        const char* message;
    };
    for (const Case& c : {Case{false, std::numeric_limits<double>::infinity(),
                               "Non-finite 3D positions in the target asset, cannot bake."},
                          Case{true, std::nan(""), "Non-finite 3D positions in the source asset, cannot bake."}}) {
        SCOPED_TRACE(c.message);
        restart();
        addPair();
        (c.onSource ? source : target)->meshes[0]->ownPositions()[4] = c.value;
        const qvn::Result result = run({qvnmat::Occlusion}, sized({qvnmat::Occlusion}));
        EXPECT_EQ(result.code(), qvn::Result::kInvalidInput);
        EXPECT_EQ(result.messageText(), c.message);
        EXPECT_TRUE(context.bakedTargetMeshes.empty());
    }
}

} // namespace bakejobtest
