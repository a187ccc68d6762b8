#include "CompactionStepsSupport.h"
#include "asset/Asset.h"
#include "core/Metrics.h"
#include "formats/gltf/GltfExport.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "pipeline/MegabyteDriver.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <random>

namespace measurement_test {

// A grid of 100 x 100 cells with UVs (20,000 triangles) and a glTF material whose base colour
// is a 256 x 256 noise texture, so that both halves of the measurement matter.
void buildTexturedGrid(qvnx::Asset& asset)
{
    constexpr std::uint32_t n = 100;
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->uvSets.resize(1);
    mesh->uvIndexSets.resize(1);
    for (std::uint32_t y = 0; y <= n; ++y) {
        for (std::uint32_t x = 0; x <= n; ++x) {
            const double u = double(x) / n;
            const double v = double(y) / n;
            for (const double value : {u, v, 0.1 * std::sin(7.0 * u) * std::cos(5.0 * v)})
                mesh->positions->pushBack(value);
            mesh->uvSets[0].pushBack(u);
            mesh->uvSets[0].pushBack(v);
        }
    }
    for (std::uint32_t y = 0; y < n; ++y) {
        for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            for (const std::uint32_t index : {a, b, d, a, d, c}) {
                mesh->positionIndices.pushBack(index);
                mesh->uvIndexSets[0].pushBack(index);
            }
        }
    }
    mesh->materialIndex = 0;
    asset.meshes.push_back(mesh);
    qvnx::Node node;
    node.mesh = 0;
    asset.rootNode.children.push_back(node);

    steps_test::addGltfMaterial(asset);
    const auto texture = qvnmat::makeTexture(256, 256, qvnmat::RGB8);
    std::mt19937 random(7);
    std::uint8_t* data = texture->image->getImage().data.get();
    for (std::size_t i = 0; i < 256u * 256u * 3u; ++i)
        data[i] = static_cast<std::uint8_t>(random() & 0xff);
    qvnmat::activeSlotMaterial(asset.materialGroups[0])->setTexture(qvnmat::BaseColor, texture);
}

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
    ASSERT_EQ(sizes.slotBytes.count(0), 1u);
    EXPECT_EQ(sizes.slotBytes.at(0).count(qvnmat::BaseColor), 1u);
    const double total = sizes.textureBytes + sizes.meshBytes + 5120.0;
    // Measuring leaves the asset as it was: a second measurement gives the same figures.
    qvnx::ops::ExportSizes again;
    qvnx::ops::measureExportSizes(measured, context, again);
    EXPECT_EQ(again.textureBytes, sizes.textureBytes);
    EXPECT_EQ(again.meshBytes, sizes.meshBytes);

    qvntest::ScratchFolder folder("qvn-megabyte-measure");
    const std::filesystem::path file = folder.path() / "grid.glb";
    qvnx::Asset written;
    buildTexturedGrid(written);
    qvn::Metrics report = qvn::Metrics::create();
    ASSERT_TRUE(
        qvnx::gltf::writeGltf(written, file.string(), folder.path().string(), true, false, entry, report, nullptr));
    const double fileBytes = static_cast<double>(std::filesystem::file_size(file));
    std::cout << "measured total " << total << " bytes, written GLB " << fileBytes << " bytes\n";
    EXPECT_LT(std::abs(total - fileBytes), 0.05 * fileBytes);
}

} // namespace measurement_test
