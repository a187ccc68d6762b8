#include "CompactionStepsSupport.h"
#include "asset/Asset.h"
#include "core/Metrics.h"
#include "formats/gltf/GltfExport.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "pipeline/MegabyteDriver.h"
#include "settings/ParameterStore.h"
#include "tests/core/TestFolder.h"
#include "tests/pipeline/MegabyteTestAsset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <random>

namespace measurement_test {

// A grid of 100 x 100 cells with UVs (20,000 triangles) and a glTF material whose base colour
// is a 256 x 256 noise texture.
void buildTexturedGrid(qvnx::Asset& asset) { megabyte_asset::buildTexturedGrid(asset, {}); }

TEST(MegabyteMeasurement, TheMeasuredTotalMatchesTheWrittenFile)
{
    steps_test::StepsScope scope;
    qvnx::settings::SExport entry;
    entry.format.emplaceAlternative(qvnx::settings::SGlb{});
    qvnx::ops::GltfExportContext context;
    EXPECT_FALSE(qvnx::ops::prepareGltfExportContext(context, entry)) << "a GLB entry keeps the default options";

    qvnx::Asset measured;
    buildTexturedGrid(measured);
    qvnx::ops::ExportSizes sizes;
    qvnx::ops::measureExportSizes(measured, context, sizes);
    ASSERT_GT(sizes.textureBytes, 0.0);
    ASSERT_GT(sizes.meshBytes, 0.0);
    EXPECT_EQ(sizes.animationBytes, 0.0);
    const std::int32_t group = measured.meshes[0]->materialIndex;
    ASSERT_EQ(sizes.slotBytes.count(group), 1u);
    EXPECT_EQ(sizes.slotBytes.at(group).count(qvnmat::BaseColor), 1u);
    const double total = sizes.textureBytes + sizes.meshBytes + 5120.0;
    // Measuring leaves the asset as it was: later measurements give the same figures, the
    // second and third through a run's size cache, the third without encoding the texture.
    qvnx::gltf::TextureSizeCache cache;
    for (int i = 0; i < 3; ++i) {
        qvnx::ops::ExportSizes again;
        qvnx::ops::measureExportSizes(measured, context, again, i == 0 ? nullptr : &cache);
        EXPECT_EQ(again.textureBytes, sizes.textureBytes);
        EXPECT_EQ(again.meshBytes, sizes.meshBytes);
        EXPECT_EQ(again.slotBytes, sizes.slotBytes);
    }
    EXPECT_EQ(cache.hits(), 1u);

    qvntest::ScratchFolder folder("qvn-megabyte-measure");
    const std::filesystem::path file = folder.path() / "grid.glb";
    qvnx::Asset written;
    buildTexturedGrid(written);
    qvn::Metrics report = qvn::Metrics::create();
    ASSERT_TRUE(qvnx::gltf::writeGlb(written, file.string(), folder.path().string(), entry, report));
    const double fileBytes = static_cast<double>(std::filesystem::file_size(file));
    std::cout << "measured total " << total << " bytes, written GLB " << fileBytes << " bytes\n";
    EXPECT_LT(std::abs(total - fileBytes), 0.05 * fileBytes);
}

// One file-size run with the real measurement, with and without the run's size cache: the
// texture is kept (nothing is baked), so every pass measures it again at the same size. The
// cache answers those measurements, and every figure of the run is the same without it.
TEST(MegabyteMeasurement, TheSizeCacheChangesNoFigureOfARun)
{
    struct Measured {
        std::vector<double> figures; // texture and mesh bytes of each measurement
        std::uint64_t hits = 0;
        double triangles = 0.0;
    };
    // The writer reads the default base colour from the parameter store.
    if (qvnx::parameters::parameterStore().profiles.empty())
        qvnx::parameters::buildDefaultProfile();
    auto runOnce = [](bool useCache) {
        steps_test::StepsScope scope;
        Measured measured;
        qvnx::Asset source;
        megabyte_asset::TexturedGridShape shape;
        shape.cells = 40;
        shape.textureSide = 128;
        megabyte_asset::buildTexturedGrid(source, shape);
        qvnx::Asset target;
        qvnx::ops::CompactSettings settings;
        settings.hasOperations = true;
        settings.optimizeMesh = true;
        qvnx::ops::MegabyteSeams seams;
        seams.useSizeCache = useCache;
        seams.measure = [&measured](const qvnx::Asset& asset, const qvnx::ops::GltfExportContext& context,
                                    qvnx::gltf::TextureSizeCache* cache, qvnx::ops::ExportSizes& sizes) {
            qvnx::ops::measureExportSizes(asset, context, sizes, cache);
            measured.figures.push_back(sizes.textureBytes);
            measured.figures.push_back(sizes.meshBytes);
            measured.hits = cache ? cache->hits() : 0;
        };
        seams.bakingResolutions = [](const qvnx::Asset&, const qvnx::Asset&, const qvnx::ops::CompactSettings&,
                                     qvnx::ops::SlotArray& out) { out.fill(0); };
        bool usesTarget = false;
        qvn::Metrics metrics = qvn::Metrics::create();
        const qvn::Result r = qvnx::ops::compactToMegabyteTarget(source, target, settings,
                                                                 {{qvnx::ops::TargetKind::kMegabytes, false, 0.05}},
                                                                 usesTarget, metrics, nullptr, seams);
        EXPECT_TRUE(r.ok()) << r.messageText();
        measured.triangles = static_cast<double>(qvnx::countAssetTriangles(usesTarget ? target : source));
        return measured;
    };
    const Measured cached = runOnce(true);
    const Measured uncached = runOnce(false);
    ASSERT_GE(cached.figures.size(), 6u) << "the estimate run and at least one pass";
    EXPECT_EQ(cached.figures, uncached.figures);
    EXPECT_EQ(cached.triangles, uncached.triangles);
    EXPECT_GT(cached.hits, 0u);
    EXPECT_EQ(uncached.hits, 0u);
    std::cout << cached.figures.size() / 2 << " measurements, " << cached.hits << " answered by the cache\n";
}

} // namespace measurement_test
