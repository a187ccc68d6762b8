// The work around the decimation loop (the gather, the clean-up of each mesh, the deviation
// search's sampling and the scatter) runs on the OpenMP threads: the asset that comes out
// must not depend on how many there are.
#include "DriverFixtures.h"

#include "core/ProcessFacts.h"
#include "raytrace/RayCastServices.h"
#include "tests/asset/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

// A wavy n x n grid over [shift, shift + 1] x [0, 1] with UVs and the surface's normals,
// both indexed like the positions.
std::shared_ptr<qvnx::Mesh> wavyTexturedGrid(std::uint32_t n, double shift)
{
    auto mesh = qvntest::makeGrid(n);
    mesh->addUvSet();
    qvn::DoubleVector& p = *mesh->positions;
    for (std::size_t v = 0; v < p.size() / 3; ++v) {
        const double x = p[3 * v], y = p[3 * v + 1];
        p[3 * v] = x + shift;
        p[3 * v + 2] = 0.1 * std::sin(6 * x) * std::cos(5 * y);
        mesh->uvSets[0].pushBack(x);
        mesh->uvSets[0].pushBack(y);
        const double dx = 0.6 * std::cos(6 * x) * std::cos(5 * y);
        const double dy = -0.5 * std::sin(6 * x) * std::sin(5 * y);
        const double length = std::sqrt(dx * dx + dy * dy + 1.0);
        for (double component : {-dx / length, -dy / length, 1.0 / length})
            mesh->normals.pushBack(component);
    }
    mesh->uvIndexSets[0] = mesh->positionIndices;
    mesh->normalIndices = mesh->positionIndices;
    return mesh;
}

// Three textured meshes side by side, the middle one with two materials by triangle.
void buildThreeMeshes(qvnx::Asset& asset)
{
    for (int k = 0; k < 3; ++k) {
        auto mesh = wavyTexturedGrid(12, 1.5 * k);
        if (k == 1)
            for (std::size_t t = 0; t < mesh->positionIndices.size() / 3; ++t)
                mesh->triangleMaterials.pushBack(t < 144 ? 0u : 1u);
        qvntest::addMesh(asset, mesh);
    }
}

// What the decimation left in every mesh, and what it reported.
struct DecimationOutcome {
    std::vector<std::vector<double>> positions, uvs, normals;
    std::vector<std::vector<std::uint32_t>> indices, uvIndices, normalIndices, materials;
    std::vector<std::int32_t> materialIndices;
    double resultCount = 0.0;
    double deviation = 0.0;
    std::vector<double> meshDeviations;

    bool operator==(const DecimationOutcome&) const = default;
};

DecimationOutcome outcomeOf(const qvnx::Asset& asset, const qvnx::ops::DecimateStatus& status)
{
    DecimationOutcome out;
    for (const auto& mesh : asset.meshes) {
        out.positions.push_back(mesh->positions->vector());
        out.indices.push_back(mesh->positionIndices.vector());
        out.uvs.push_back(mesh->getNumUvSets() > 0 ? mesh->uvSets[0].vector() : std::vector<double>());
        out.uvIndices.push_back(mesh->getNumUvSets() > 0 ? mesh->uvIndexSets[0].vector()
                                                         : std::vector<std::uint32_t>());
        out.normals.push_back(mesh->normals.vector());
        out.normalIndices.push_back(mesh->normalIndices.vector());
        out.materials.push_back(mesh->triangleMaterials.vector());
        out.materialIndices.push_back(mesh->materialIndex);
    }
    out.resultCount = status.resultCount;
    out.deviation = status.deviation;
    out.meshDeviations = status.meshDeviations;
    return out;
}

class DecimationThreadCount : public LogCapture {
protected:
    void TearDown() override
    {
        qvn::setThreadCount(0);
        LogCapture::TearDown();
    }
};

TEST_F(DecimationThreadCount, OneAndEightThreadsGiveTheSameAsset)
{
    qvn::raytrace::installRayCastServices(); // the deviation search measures by ray casting
    struct Case {
        const char* name;
        bool meshBorders; // kept: one mesh with ids; not kept: per-mesh offsets
        double deviation; // 0: a count target of a quarter of the faces
    };
    const Case cases[] = {
        {"mesh borders kept, count target", true, 0.0},
        {"per-mesh offsets, count target", false, 0.0},
        {"mesh borders kept, deviation target", true, 0.02},
        {"per-mesh offsets, deviation target", false, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecimationOutcome outcomes[2];
        for (const int threads : {1, 8}) {
            qvn::setThreadCount(threads);
            qvnx::Asset asset;
            buildThreeMeshes(asset);
            qvntest::DriverRun run;
            run.settings.keepMaterialsUVs = true;
            run.settings.decimation.preserveNormals = true;
            run.settings.decimation.preserveMeshBorders = c.meshBorders;
            ASSERT_TRUE(run.gather(asset).ok());
            ASSERT_EQ(run.data.useMeshOffsets, !c.meshBorders);
            const std::uint64_t faces = run.data.indices.size() / 3;
            qvnx::ops::DecimationStop stop = qvntest::faceStop(faces / 4, faces);
            if (c.deviation > 0.0) {
                stop = qvntest::faceStop(faces, faces);
                stop.loopStop = 3;
                stop.deviation = c.deviation;
                asset.computeBoundingBox(stop.box);
            }
            ASSERT_TRUE(run.decimate(asset, stop).ok());
            ASSERT_LT(run.status.resultCount, double(faces));
            if (c.deviation > 0.0) {
                ASSERT_EQ(run.status.meshDeviations.size(), 3u);
            }
            outcomes[threads == 1 ? 0 : 1] = outcomeOf(asset, run.status);
        }
        EXPECT_TRUE(outcomes[0] == outcomes[1]);
        // Every mesh kept faces, so each thread had a part of the work.
        for (const auto& indices : outcomes[0].indices)
            EXPECT_FALSE(indices.empty());
    }
}

} // namespace
