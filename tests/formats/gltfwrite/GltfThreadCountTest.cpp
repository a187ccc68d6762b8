// A GLB export through the export driver writes the same bytes on one thread and on eight.

#include "core/ProcessFacts.h"
#include "formats/ExportDriver.h"
#include "formats/FileFormat.h"
#include "formats/FormatRegistry.h"
#include "formats/gltf/GltfIoService.h"
#include "tests/asset/SoupGrid.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

namespace gltfwrite_test {
namespace {

class GltfThreadCount : public GltfWriteTest {
protected:
    ~GltfThreadCount() override { qvn::setThreadCount(0); }
};

TEST_F(GltfThreadCount, MultiMeshGlbIsTheSameOnOneAndEightThreads)
{
    qvn::Service<qvnx::IGltfIo>::Guard gltfIo{qvnx::gltf::makeGltfIo()};
    qvnx::initFileFormats();
    qvnx::IFileFormat* glb = qvnx::findFormatByFileName("grid.glb");
    ASSERT_TRUE(glb);
    std::vector<std::uint8_t> written[2];
    for (const int threads : {1, 8}) {
        qvn::setThreadCount(threads);
        // Triangle soups that the export welds, single-indexes and reorders: one big enough
        // for the parallel loops inside a mesh, one without normals, one sharing the first
        // one's positions.
        qvnx::Asset asset;
        asset.meshes.push_back(qvntest::soupGrid(130, 2.0, true));
        asset.meshes.push_back(qvntest::soupGrid(30, 1.0, false));
        auto sharing = std::make_shared<qvnx::Mesh>(*asset.meshes[0]);
        sharing->positions = asset.meshes[0]->positions;
        sharing->positionIndices.resize(900);
        sharing->normalIndices.resize(900);
        sharing->uvIndexSets[0].resize(900);
        asset.meshes.push_back(sharing);
        for (std::int32_t m = 0; m < 3; ++m)
            addMeshNode(asset.rootNode, m);
        qvn::Metrics metrics = qvn::Metrics::create();
        const std::string out = (folder.path() / std::to_string(threads)).string();
        qvnx::settings::SExport entry = gltfFamilyEntry(1);
        entry.optimizeFaceOrder.value = true;
        const qvn::Result result = qvnx::exportAsset(*glb, asset, out, "grid", "glb", entry, metrics);
        ASSERT_TRUE(result.ok()) << result.messageText() << log.err.str();
        written[threads == 1 ? 0 : 1] = readBytes(std::filesystem::path(out) / "grid.glb");
    }
    EXPECT_GT(written[0].size(), 100000u);
    EXPECT_TRUE(written[0] == written[1]);
}

} // namespace
} // namespace gltfwrite_test
