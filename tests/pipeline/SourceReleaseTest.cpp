#include "PipelineTestSupport.h"

#include "pipeline/Decimation.h"
#include "pipeline/FixedTargetDriver.h"
#include "pipeline/PipelineServices.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using AdjustSettings = std::function<void(qvnx::ops::CompactSettings&)>;

// A bumpy grid with one normal per face, so that the decimation has shape to keep, and its
// decimation to half its faces by the fixed-target driver with the real decimation; with
// `missFirst` the first decimation reports its target missed, so that the driver decimates
// a fresh copy of the source once more.
struct ReleaseRun {
    qvnx::Asset source;
    qvnx::Asset target;
    qvnx::ops::CompactWork work;
    qvn::Result result;
    int decimations = 0;

    ReleaseRun(bool releaseUnread, bool missFirst, const AdjustSettings& adjust)
    {
        pipeline_test::addGrid(source, 12, 10, 3.0, 2.0);
        qvnx::Mesh& mesh = *source.meshes[0];
        std::vector<double>& p = mesh.positions->vector();
        for (std::size_t v = 0; v < p.size() / 3; ++v)
            p[3 * v + 2] = 0.05 * double((v * 7) % 5);
        for (std::size_t c = 0; c < mesh.positionIndices.size(); ++c) {
            mesh.normalIndices.vector().push_back(std::uint32_t(c / 3));
            if (c % 3 == 0)
                mesh.normals.vector().insert(mesh.normals.vector().end(), {0.0, 0.0, 1.0});
        }
        qvnx::ops::CompactSettings settings;
        settings.hasOperations = true;
        settings.optimizeMesh = true;
        adjust(settings);
        work.releaseUnreadSource = releaseUnread;
        const qvnx::ops::AssetDecimation decimate = [&](qvnx::Asset& asset, const qvnx::ops::CompactSettings& s,
                                                        const qvnx::ops::DecimateParameters& parameters,
                                                        qvnx::ops::DecimateStatus& status, qvn::Metrics& metrics,
                                                        qvnx::ProgressListener* listener) {
            const qvn::Result r = qvnx::ops::decimateAsset(asset, s, parameters, status, metrics, listener);
            if (decimations++ == 0 && missFirst)
                status.targetReached = false;
            return r;
        };
        bool outUsesTarget = false;
        qvn::Metrics metrics = qvn::Metrics::create();
        result = qvnx::ops::compactToFixedTarget(source, target, settings, {{pipeline_test::kFaces, true, 50.0}}, work,
                                                 outUsesTarget, metrics, nullptr, decimate);
    }
    bool positionsReleased() const { return source.meshes[0]->positions->empty(); }
    bool normalsReleased() const { return source.meshes[0]->normals.empty(); }
};

} // namespace

// The source's mesh data is given back only where nothing after the decimation reads it:
// all its geometry unless a re-run from the source comes, which reads it back from where it
// was set aside, all but its normals when the decimation does not keep them. The decimated
// target is the same either way.
TEST(SourceRelease, DataGoesOnlyWhereNoLaterStepReadsItAndTheResultStaysTheSame)
{
    pipeline_test::LogCapture log;
    const std::optional<qvn::Service<qvnx::ISettingsAccess>::Guard> access(
        std::in_place, std::make_shared<qvntest::FakeSettingsAccess>());
    qvnx::ops::installPipelineServices();
    const auto noReruns = [](qvnx::ops::CompactSettings& s) { s.decimationRerunIncrement = 0.0; };
    const auto keepNormals = [](qvnx::ops::CompactSettings& s) { s.decimation.preserveNormals = true; };
    struct Case {
        const char* name;
        bool releaseUnread;
        bool missFirst;
        AdjustSettings adjust;
        bool positionsReleased;
        bool normalsReleased;
    };
    const Case cases[] = {
        {"decimation only, no re-runs", true, false, noReruns, true, true},
        {"the caller reads the source", false, false, noReruns, false, false},
        {"a re-run from the source", true, true, [](qvnx::ops::CompactSettings&) {}, false, true},
        {"a re-run from the source keeping normals", true, true, keepNormals, false, false},
        {"re-runs allowed, none needed", true, false, [](qvnx::ops::CompactSettings&) {}, true, true},
        {"re-runs allowed, none needed, keeping normals", true, false, keepNormals, true, true},
        {"no re-run, keeping normals", true, false,
         [&](qvnx::ops::CompactSettings& s) {
             noReruns(s);
             keepNormals(s);
         },
         true, true},
        {"baking textures", true, false,
         [&](qvnx::ops::CompactSettings& s) {
             noReruns(s);
             s.bakeTextures = true;
         },
         false, false},
        {"baking ambient occlusion", true, false,
         [&](qvnx::ops::CompactSettings& s) {
             noReruns(s);
             s.baking.bakeAmbientOcclusion = true;
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseRun kept(false, c.missFirst, c.adjust);
        ReleaseRun run(c.releaseUnread, c.missFirst, c.adjust);
        ASSERT_TRUE(kept.result.ok()) << kept.result.messageText();
        ASSERT_TRUE(run.result.ok()) << run.result.messageText();
        EXPECT_EQ(run.decimations, c.missFirst ? 2 : 1);
        EXPECT_FALSE(kept.positionsReleased() || kept.normalsReleased());
        EXPECT_EQ(run.positionsReleased(), c.positionsReleased);
        EXPECT_EQ(run.normalsReleased(), c.normalsReleased);
        ASSERT_EQ(run.target.meshes.size(), kept.target.meshes.size());
        const qvnx::Mesh& a = *run.target.meshes[0];
        const qvnx::Mesh& b = *kept.target.meshes[0];
        EXPECT_LT(a.positionIndices.size(), 720u); // 12 x 10 cells of two triangles before
        EXPECT_EQ(a.positions->vector(), b.positions->vector());
        EXPECT_EQ(a.positionIndices.vector(), b.positionIndices.vector());
        EXPECT_EQ(a.normals.vector(), b.normals.vector());
        EXPECT_EQ(a.normalIndices.vector(), b.normalIndices.vector());
    }
}
