// The compaction to a file size from the command line: a textured GLB whose first compaction
// is far too big goes through the size passes and is written within the limit.
//
// The asset is small (12,800 triangles, four 128 x 128 noise textures, about 0.45 MB as a GLB)
// and the configuration bakes at 128 texels with one sample per texel: the first run and
// the screen-size estimate then bake little, and the passes' own 1024-texel bakes keep the
// run short enough for the sanitizer build.

#include "image/texturefiles/ImageDecoding.h"
#include "image/texturefiles/TextureEncoders.h"
#include "material/TextureImage.h"
#include "tests/app/CliRunner.h"
#include "tests/core/TestFolder.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/pipeline/CommandRunFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kSizeRunCells = 80; // 80 x 80 quads: 12,800 triangles
constexpr double kLimitMegabytes = 0.1;

// A wavy grid with UVs in [0, 1]^2 on one material.
std::string texturedSizeGrid()
{
    std::ostringstream obj;
    obj << "mtllib noise.mtl\n";
    for (int j = 0; j <= kSizeRunCells; ++j)
        for (int i = 0; i <= kSizeRunCells; ++i) {
            const double x = double(i) / kSizeRunCells;
            const double y = double(j) / kSizeRunCells;
            obj << "v " << x << ' ' << y << ' ' << 0.05 * std::sin(31 * x) * std::cos(23 * y) << '\n';
            obj << "vt " << x << ' ' << y << '\n';
        }
    obj << "usemtl noise\n";
    const auto corner = [](int i, int j) {
        const std::string id = std::to_string(j * (kSizeRunCells + 1) + i + 1);
        return id + "/" + id;
    };
    for (int j = 0; j < kSizeRunCells; ++j)
        for (int i = 0; i < kSizeRunCells; ++i) {
            obj << "f " << corner(i, j) << ' ' << corner(i + 1, j) << ' ' << corner(i + 1, j + 1) << '\n';
            obj << "f " << corner(i, j) << ' ' << corner(i + 1, j + 1) << ' ' << corner(i, j + 1) << '\n';
        }
    return obj.str();
}

// A side x side RGB PNG of random bytes, which no encoder can shrink much.
void writeNoisePng(const fs::path& path, int side, unsigned seed)
{
    qvnmat::TextureImage image(static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side), qvnmat::RGB8,
                               qvnmat::TextureImage::kTypeMask);
    std::uint8_t* pixels = image.getImage().data.get();
    std::mt19937 random(seed);
    for (int k = 0; k < 3 * side * side; ++k)
        pixels[k] = static_cast<std::uint8_t>(random() & 0xff);
    const qvnx::image::CompressedBlob blob =
        qvnx::image::encodePng(image.getImage(), qvnx::image::ImageEncoding::kPng, true);
    ASSERT_TRUE(blob);
    qvntest::writeFile(path, std::string(reinterpret_cast<const char*>(blob->data), blob->length));
}

const char* const kSizeRunToGlb = R"({"export": [{"format": {"glb": {}}}]})";

// The file-size limit, with the bakes of the fixed-target runs kept small.
const char* const kSizeRunConfig = R"({"export": [{"format": {"glb": {}}}],
    "modifier": {"filesize": {"maxMegabytesOnDisk": 0.1}},
    "optimize": {"3dModelOptimizationMethod": {"meshAndMaterialOptimization": {"decimator": {"materialOptimization":
    {"materialMerger": {"materialRegenerator": {"uvAtlasGenerator": {"textureBaker":
    {"bakingResolution": {"default": 128}, "sampleCount": 1}}}}}}}}}})";

// The length of the GLB's JSON chunk, as its header states it.
std::uint64_t glbJsonLength(const std::string& bytes)
{
    if (bytes.size() < 20)
        return 0;
    std::uint32_t length = 0;
    for (int k = 3; k >= 0; --k)
        length = (length << 8) | static_cast<unsigned char>(bytes[12 + static_cast<std::size_t>(k)]);
    return length;
}

// The base colour image of the GLB's first material, decoded; false when there is none.
bool decodeBaseColour(const fs::path& glb, const fs::path& scratch, qvnmat::Image& image)
{
    const std::string bytes = qvntest::readFile(glb);
    const nlohmann::json gltf = pipeline_test::glbJson(glb);
    const std::uint64_t binStart = 20 + glbJsonLength(bytes) + 8;
    const nlohmann::json& colour = gltf["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"];
    if (!colour.is_object())
        return false;
    const nlohmann::json& picture = gltf["images"][gltf["textures"][colour["index"].get<int>()]["source"].get<int>()];
    const nlohmann::json& view = gltf["bufferViews"][picture["bufferView"].get<int>()];
    const std::uint64_t offset = binStart + view.value("byteOffset", std::uint64_t(0));
    const fs::path file = scratch / (picture["mimeType"] == "image/png" ? "colour.out.png" : "colour.out.jpg");
    qvntest::writeFile(file, bytes.substr(offset, view["byteLength"].get<std::uint64_t>()));
    return qvnx::image::readImageFile(file.string(), image, true);
}

TEST(FileSizeRun, ATooBigTexturedGlbIsWrittenWithinTheLimit)
{
    qvntest::ScratchFolder folder{"qvn-file-size-run"};
    const fs::path& dir = folder.path();
    qvntest::writeFile(dir / "grid.obj", texturedSizeGrid());
    qvntest::writeFile(dir / "noise.mtl", "newmtl noise\nKd 1 1 1\nmap_Kd colour.png\nmap_Pr rough.png\n"
                                          "norm normal.png\nmap_Ke glow.png\n");
    writeNoisePng(dir / "colour.png", 128, 1);
    writeNoisePng(dir / "rough.png", 128, 2);
    writeNoisePng(dir / "normal.png", 128, 3);
    writeNoisePng(dir / "glow.png", 128, 4);
    qvntest::writeFile(dir / "toglb.json", kSizeRunToGlb);
    qvntest::writeFile(dir / "c.json", kSizeRunConfig);

    const qvntest::CliRun convert = qvntest::runQvne(dir, {"-i", "grid.obj", "--read_config", "toglb.json", "-r"});
    ASSERT_EQ(convert.exitCode, 0) << convert.out << convert.err;
    fs::rename(dir / "output/0_glb/grid.glb", dir / "big.glb");
    fs::remove_all(dir / "output");
    const double limit = kLimitMegabytes * 1024 * 1024;
    ASSERT_GT(static_cast<double>(fs::file_size(dir / "big.glb")), 3 * limit) << "the input must not fit as it is";

    const qvntest::CliRun run =
        qvntest::runQvne(dir, {"-i", "big.glb", "--read_config", "c.json", "-r", "--write_metrics", "size"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("exceeds the megabyte limit"), std::string::npos) << run.err;

    // Outside the limit: the JSON beyond the 5120 bytes that stand for it, and animation data
    // (this asset has none).
    const fs::path written = dir / "output/0_glb/big.glb";
    const std::string bytes = qvntest::readFile(written);
    const double json = static_cast<double>(glbJsonLength(bytes));
    const double size = static_cast<double>(bytes.size());
    std::cout << "written " << size << " bytes for a limit of " << limit << " bytes (JSON " << json << " bytes)\n";
    EXPECT_LE(size, limit + (json - 5120.0));
    EXPECT_GE(size, 0.8 * limit);
    const nlohmann::json gltf = pipeline_test::glbJson(written);
    ASSERT_EQ(gltf["materials"].size(), 1u) << gltf.dump();
    EXPECT_FALSE(gltf.contains("animations"));
    // The passes bake the noise into the atlas: its texels vary (an empty bake fills every
    // texel with one value).
    qvnmat::Image colour;
    ASSERT_TRUE(decodeBaseColour(written, dir, colour)) << gltf.dump();
    std::set<std::uint8_t> reds;
    const std::size_t channels = colour.pixelType == qvnmat::RGBA8 ? 4 : 3;
    for (std::uint64_t k = 0; k < colour.width * colour.height; ++k)
        reds.insert(colour.data.get()[channels * k]);
    EXPECT_GT(reds.size(), 32u) << colour.width << " x " << colour.height;

    const gltfwrite_test::ValidationOutcome validation = gltfwrite_test::validateGltfFile(written);
    ASSERT_TRUE(validation.ran) << validation.messages;
    EXPECT_EQ(validation.errors, 0) << validation.messages;

    const nlohmann::json metrics = nlohmann::json::parse(qvntest::readFile(dir / "metrics_size.json"));
    // The command's node keeps the type the fixed-target runs inside the file-size run gave
    // it, passes or not; only a run without a usable limit reads "compact_megabyte".
    int compactNodes = 0;
    for (const nlohmann::json& result : metrics["results"]) {
        EXPECT_NE(result["type"], "compact_megabyte") << metrics.dump();
        compactNodes += result["type"] == "compact_fixedTarget" ? 1 : 0;
    }
    EXPECT_EQ(compactNodes, 1) << metrics.dump();
}

} // namespace
