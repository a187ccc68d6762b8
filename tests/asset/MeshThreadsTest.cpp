// The mesh preparation of an export (clean-up, single indexing, vertex cache order) gives
// the same asset on one thread and on eight.

#include "SoupGrid.h"
#include "TangentTestSupport.h"

#include "asset/Asset.h"
#include "core/ProcessFacts.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Every buffer of every mesh, as bit patterns.
std::vector<std::uint64_t> fingerprint(const qvnx::Asset& asset)
{
    std::vector<std::uint64_t> bits;
    auto addDoubles = [&](const qvn::DoubleVector& values) {
        bits.push_back(values.size());
        for (double value : values)
            bits.push_back(std::bit_cast<std::uint64_t>(value));
    };
    auto addIndices = [&](const qvn::UIntVector& values) {
        bits.push_back(values.size());
        bits.insert(bits.end(), values.begin(), values.end());
    };
    for (const auto& mesh : asset.meshes) {
        addDoubles(*mesh->positions);
        addIndices(mesh->positionIndices);
        addDoubles(mesh->normals);
        addIndices(mesh->normalIndices);
        for (const qvn::DoubleVector& set : mesh->uvSets)
            addDoubles(set);
        for (const qvn::UIntVector& set : mesh->uvIndexSets)
            addIndices(set);
    }
    return bits;
}

struct ThreadCountReset {
    ~ThreadCountReset() { qvn::setThreadCount(0); }
};

} // namespace

TEST(MeshThreads, ExportPreparationIsTheSameOnOneAndEightThreads)
{
    const tangent_test::SettingsGuard settings{tangent_test::settings(60.0)};
    const ThreadCountReset reset;
    // One mesh big enough for the parallel loops inside a mesh (over 100 000 corners), and
    // several meshes of which two share one positions buffer, two have no normals and one
    // lies at coordinates tiny enough for the KD-tree weld.
    auto buildSingle = [](qvnx::Asset& asset) { asset.meshes.push_back(qvntest::soupGrid(130, 2.0, true)); };
    // Big enough for the crease normals to run on several threads (over 300 000 corners).
    auto buildWithoutNormals = [](qvnx::Asset& asset) { asset.meshes.push_back(qvntest::soupGrid(230, 6.0, false)); };
    auto buildSeveral = [](qvnx::Asset& asset) {
        asset.meshes.push_back(qvntest::soupGrid(40, 1.0, true));
        asset.meshes.push_back(qvntest::soupGrid(25, 3.0, false));
        asset.meshes.push_back(qvntest::soupGrid(20, 2.0, false));
        auto sharing = std::make_shared<qvnx::Mesh>(*asset.meshes[0]);
        sharing->positions = asset.meshes[0]->positions;
        sharing->positionIndices.resize(600);
        sharing->normalIndices.resize(600);
        sharing->uvIndexSets[0].resize(600);
        asset.meshes.push_back(sharing);
        auto tiny = qvntest::soupGrid(12, 0.5, true);
        for (double& value : *tiny->positions)
            value *= 1e-150;
        asset.meshes.push_back(tiny);
    };
    for (const auto& build :
         {std::function<void(qvnx::Asset&)>(buildSingle), std::function<void(qvnx::Asset&)>(buildWithoutNormals),
          std::function<void(qvnx::Asset&)>(buildSeveral)}) {
        std::vector<std::uint64_t> results[2];
        for (const int threads : {1, 8}) {
            qvn::setThreadCount(threads);
            qvnx::Asset asset;
            build(asset);
            const std::size_t corners = asset.meshes[0]->positionIndices.size();
            asset.cleanUpMeshes();
            ASSERT_TRUE(asset.unifyIndexBuffers(true));
            asset.optimizeMeshesForVertexCache();
            // The grid welded back: (side + 1)^2 vertices and every corner kept.
            EXPECT_EQ(asset.meshes[0]->positionIndices.size(), corners);
            EXPECT_LT(asset.meshes[0]->positions->size(), corners);
            results[threads == 1 ? 0 : 1] = fingerprint(asset);
        }
        EXPECT_EQ(results[0], results[1]);
    }
}
