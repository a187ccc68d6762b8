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
#include "tests/support/SkipWithoutBasisu.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSizeRunCells = 80; // 80 x 80 quads: 12,800 triangles
constexpr double kLimitMegabytes = 0.1;

// A wavy grid over [0, 1]^2 with UVs equal to (x, y), height amplitude x sin(fx x) cos(fy y);
// each part is a block of cells [i0, i1) x [j0, j1) on its own material.
struct GridPart {
    int i0, i1, j0, j1;
    const char* material;
};

std::string wavyObjGrid(int cells, const char* mtllib, double amplitude, double fx, double fy,
                        const std::vector<GridPart>& parts)
{
    std::ostringstream obj;
    obj << "mtllib " << mtllib << "\n";
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            const double x = double(i) / cells;
            const double y = double(j) / cells;
            obj << "v " << x << ' ' << y << ' ' << amplitude * std::sin(fx * x) * std::cos(fy * y) << '\n';
            obj << "vt " << x << ' ' << y << '\n';
        }
    const auto corner = [cells](int i, int j) {
        const std::string id = std::to_string(j * (cells + 1) + i + 1);
        return id + "/" + id;
    };
    for (const GridPart& part : parts) {
        obj << "usemtl " << part.material << '\n';
        for (int j = part.j0; j < part.j1; ++j)
            for (int i = part.i0; i < part.i1; ++i) {
                obj << "f " << corner(i, j) << ' ' << corner(i + 1, j) << ' ' << corner(i + 1, j + 1) << '\n';
                obj << "f " << corner(i, j) << ' ' << corner(i + 1, j + 1) << ' ' << corner(i, j + 1) << '\n';
            }
    }
    return obj.str();
}

// The grid of the size run, on one material.
std::string texturedSizeGrid()
{
    return wavyObjGrid(kSizeRunCells, "noise.mtl", 0.05, 31, 23, {{0, kSizeRunCells, 0, kSizeRunCells, "noise"}});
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

// ---- The file-size target on the road that keeps materials and UVs ----

constexpr int kKeptCells = 64; // 64 x 64 quads: 8,192 triangles
constexpr int kRampSide = 512;

// The left half samples a colour ramp, the right half carries two plain colours, one
// material each.
std::string keptUvGrid()
{
    const int half = kKeptCells / 2;
    return wavyObjGrid(kKeptCells, "kept.mtl", 0.04, 29, 19,
                       {{0, half, 0, kKeptCells, "picture"},
                        {half, kKeptCells, 0, half, "paint"},
                        {half, kKeptCells, half, kKeptCells, "steel"}});
}

// Red rises with x and green with y of the grid (the image's rows run down from v = 1); blue
// is noise, so that the image does not shrink much when it is encoded.
void writeKeptRamp(const fs::path& path)
{
    qvnmat::TextureImage image(kRampSide, kRampSide, qvnmat::RGB8, qvnmat::TextureImage::kTypeMask);
    std::uint8_t* pixels = image.getImage().data.get();
    std::mt19937 random(5);
    for (int row = 0; row < kRampSide; ++row)
        for (int column = 0; column < kRampSide; ++column) {
            std::uint8_t* texel = pixels + 3 * (row * kRampSide + column);
            texel[0] = static_cast<std::uint8_t>(255 * (column + 0.5) / kRampSide);
            texel[1] = static_cast<std::uint8_t>(255 * (kRampSide - row - 0.5) / kRampSide);
            texel[2] = static_cast<std::uint8_t>(random() & 0xff);
        }
    const qvnx::image::CompressedBlob blob =
        qvnx::image::encodePng(image.getImage(), qvnx::image::ImageEncoding::kPng, true);
    ASSERT_TRUE(blob);
    qvntest::writeFile(path, std::string(reinterpret_cast<const char*>(blob->data), blob->length));
}

// The decimator keeping materials and UVs at 50 %, under a file-size limit the first result
// does not meet. The grid stays one mesh on three per-triangle materials.
const char* const kKeptUvSizeConfig = R"({"export": [{"format": {"glb": {}}}],
    "modifier": {"filesize": {"maxMegabytesOnDisk": 0.1}}, "sceneGraphFlattening": {"splitMode": "none"},
    "optimize": {"3dModelOptimizationMethod": {"meshAndMaterialOptimization": {"decimator": {
    "materialOptimization": {"keepMaterialsUVs": {}}, "target": {"faces": {"percentage": 50}}}}}}})";

// The floats of a float accessor of the GLB, `components` to an element.
std::vector<float> glbFloats(const std::string& bytes, const nlohmann::json& gltf, int accessor, int components)
{
    const nlohmann::json& a = gltf["accessors"][accessor];
    const nlohmann::json& view = gltf["bufferViews"][a["bufferView"].get<int>()];
    const std::uint64_t binStart = 20 + glbJsonLength(bytes) + 8;
    const std::uint64_t offset =
        binStart + view.value("byteOffset", std::uint64_t(0)) + a.value("byteOffset", std::uint64_t(0));
    const std::uint64_t stride = view.value("byteStride", std::uint64_t(4 * components));
    std::vector<float> out;
    for (std::uint64_t e = 0; e < a["count"].get<std::uint64_t>(); ++e)
        for (int c = 0; c < components; ++c) {
            float value = 0;
            std::memcpy(&value, bytes.data() + offset + e * stride + 4 * std::uint64_t(c), 4);
            out.push_back(value);
        }
    return out;
}

std::vector<std::uint32_t> glbIndices(const std::string& bytes, const nlohmann::json& gltf, int accessor)
{
    const nlohmann::json& a = gltf["accessors"][accessor];
    const nlohmann::json& view = gltf["bufferViews"][a["bufferView"].get<int>()];
    const std::uint64_t binStart = 20 + glbJsonLength(bytes) + 8;
    const std::uint64_t offset =
        binStart + view.value("byteOffset", std::uint64_t(0)) + a.value("byteOffset", std::uint64_t(0));
    const int type = a["componentType"].get<int>();
    const std::uint64_t size = type == 5125 ? 4 : type == 5123 ? 2 : 1;
    std::vector<std::uint32_t> out;
    for (std::uint64_t e = 0; e < a["count"].get<std::uint64_t>(); ++e) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + offset + e * size, size);
        out.push_back(value);
    }
    return out;
}

// The texel of the image nearest to a glTF UV (v runs down the image), clamped to its edge.
const std::uint8_t* texelAt(const qvnmat::Image& image, double u, double v)
{
    const std::size_t channels = image.pixelType == qvnmat::RGBA8 ? 4 : 3;
    const auto column = static_cast<std::uint64_t>(std::clamp(u, 0.0, 1.0 - 1e-9) * double(image.width));
    const auto row = static_cast<std::uint64_t>(std::clamp(v, 0.0, 1.0 - 1e-9) * double(image.height));
    return image.data.get() + channels * (row * image.width + column);
}

TEST(FileSizeRun, KeptMaterialsAndUvsStayThroughEveryPass)
{
    qvntest::ScratchFolder folder{"qvn-kept-size-run"};
    const fs::path& dir = folder.path();
    qvntest::writeFile(dir / "grid.obj", keptUvGrid());
    qvntest::writeFile(dir / "kept.mtl", "newmtl picture\nKd 1 1 1\nmap_Kd ramp.png\n"
                                         "newmtl paint\nKd 0.8 0.1 0.1\nPm 0.25\n"
                                         "newmtl steel\nKd 0.2 0.3 0.9\nPm 0.75\n");
    writeKeptRamp(dir / "ramp.png");
    qvntest::writeFile(dir / "c.json", kKeptUvSizeConfig);

    const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "grid.obj", "--read_config", "c.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Restarting compression because result was too big."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Packing"), std::string::npos) << "no new UVs are made: " << run.out;
    EXPECT_EQ(run.out.find("Materials were lost"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;

    const fs::path written = dir / "output/0_glb/grid.glb";
    const std::string bytes = qvntest::readFile(written);
    const nlohmann::json gltf = pipeline_test::glbJson(written);
    const gltfwrite_test::ValidationOutcome validation = gltfwrite_test::validateGltfFile(written);
    ASSERT_TRUE(validation.ran) << validation.messages;
    EXPECT_EQ(validation.errors, 0) << validation.messages;

    // Every material stays with its colour and metallic value.
    std::map<std::string, int> materialIndex;
    for (std::size_t m = 0; m < gltf["materials"].size(); ++m)
        materialIndex[gltf["materials"][m].value("name", std::string())] = static_cast<int>(m);
    ASSERT_EQ(materialIndex.size(), 3u) << gltf["materials"].dump();
    ASSERT_EQ(materialIndex.count("paint") + materialIndex.count("steel") + materialIndex.count("picture"), 3u);
    const nlohmann::json& paint = gltf["materials"][materialIndex["paint"]]["pbrMetallicRoughness"];
    const nlohmann::json& steel = gltf["materials"][materialIndex["steel"]]["pbrMetallicRoughness"];
    EXPECT_NEAR(paint["baseColorFactor"][0].get<double>(), 0.8, 1e-3) << paint.dump();
    EXPECT_NEAR(paint["baseColorFactor"][2].get<double>(), 0.1, 1e-3) << paint.dump();
    EXPECT_NEAR(paint.value("metallicFactor", 1.0), 0.25, 1e-3) << paint.dump();
    EXPECT_NEAR(steel["baseColorFactor"][2].get<double>(), 0.9, 1e-3) << steel.dump();
    EXPECT_NEAR(steel.value("metallicFactor", 1.0), 0.75, 1e-3) << steel.dump();

    // The picture's UVs are the source's: at every triangle's centroid the texture shows the
    // ramp's colour for that place of the grid (new UVs under the old image would not).
    qvnmat::Image ramp;
    {
        const nlohmann::json& colour = gltf["materials"][materialIndex["picture"]]["pbrMetallicRoughness"];
        ASSERT_TRUE(colour.contains("baseColorTexture")) << colour.dump();
        const int image = gltf["textures"][colour["baseColorTexture"]["index"].get<int>()]["source"].get<int>();
        const nlohmann::json& picture = gltf["images"][image];
        const nlohmann::json& view = gltf["bufferViews"][picture["bufferView"].get<int>()];
        const fs::path file = dir / (picture["mimeType"] == "image/png" ? "ramp.out.png" : "ramp.out.jpg");
        qvntest::writeFile(file, bytes.substr(20 + glbJsonLength(bytes) + 8 + view.value("byteOffset", 0ull),
                                              view["byteLength"].get<std::uint64_t>()));
        ASSERT_TRUE(qvnx::image::readImageFile(file.string(), ramp, true));
        EXPECT_LT(ramp.width, std::uint64_t(kRampSide)) << "the passes halve the kept texture";
    }
    EXPECT_TRUE(gltf["nodes"].dump().find("matrix") == std::string::npos) << gltf["nodes"].dump();
    std::size_t triangles = 0;
    double worst = 0.0;
    for (const nlohmann::json& mesh : gltf["meshes"])
        for (const nlohmann::json& primitive : mesh["primitives"]) {
            if (primitive.value("material", -1) != materialIndex["picture"])
                continue;
            ASSERT_TRUE(primitive["attributes"].contains("TEXCOORD_0")) << primitive.dump();
            const std::vector<float> xyz = glbFloats(bytes, gltf, primitive["attributes"]["POSITION"].get<int>(), 3);
            const std::vector<float> uv = glbFloats(bytes, gltf, primitive["attributes"]["TEXCOORD_0"].get<int>(), 2);
            const std::vector<std::uint32_t> index = glbIndices(bytes, gltf, primitive["indices"].get<int>());
            for (std::size_t t = 0; t + 2 < index.size(); t += 3) {
                double x = 0, y = 0, u = 0, v = 0;
                for (std::size_t k = t; k < t + 3; ++k) {
                    x += xyz[3 * index[k]] / 3.0;
                    y += xyz[3 * index[k] + 1] / 3.0;
                    u += uv[2 * index[k]] / 3.0;
                    v += uv[2 * index[k] + 1] / 3.0;
                }
                const std::uint8_t* texel = texelAt(ramp, u, v);
                worst = std::max({worst, std::abs(texel[0] - 255.0 * x), std::abs(texel[1] - 255.0 * y)});
                ++triangles;
            }
        }
    EXPECT_GT(triangles, 100u);
    EXPECT_LT(worst, 32.0) << "of " << triangles << " triangles";
}

// ---- The progress channel of a compaction ----

// The percents of the progress channel's update lines, in order.
std::vector<double> updatePercents(const std::string& channel)
{
    std::vector<double> percents;
    std::istringstream lines(channel);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("update \"", 0) == 0)
            percents.push_back(std::stod(line.substr(8)));
    return percents;
}

void expectRisingTo100(const std::string& channel)
{
    const std::vector<double> percents = updatePercents(channel);
    ASSERT_FALSE(percents.empty()) << channel;
    for (std::size_t k = 1; k < percents.size(); ++k)
        EXPECT_GT(percents[k], percents[k - 1]) << "line " << k << " of\n" << channel;
    EXPECT_EQ(percents.back(), 100.0) << channel;
}

// The file-size run goes through two fixed-target runs and several passes: its percent rises
// through all of them and ends at 100, as a fixed-target run with KTX2 textures does.
TEST(CompactionProgress, RisesThroughTheWholeRunAndEndsAt100)
{
    qvntest::ScratchFolder folder{"qvn-progress-run"};
    const fs::path& dir = folder.path();
    qvntest::writeFile(dir / "grid.obj", keptUvGrid());
    qvntest::writeFile(dir / "kept.mtl", "newmtl picture\nKd 1 1 1\nmap_Kd ramp.png\n"
                                         "newmtl paint\nKd 0.8 0.1 0.1\nnewmtl steel\nKd 0.2 0.3 0.9\n");
    writeKeptRamp(dir / "ramp.png");
    qvntest::writeFile(dir / "size.json", kKeptUvSizeConfig);
    qvntest::writeFile(dir / "system.json", R"({"streams": {"progress": "progress.txt"}})");
    const qvntest::CliRun sized =
        qvntest::runQvne(dir, {"-i", "grid.obj", "--system_config", "system.json", "--read_config", "size.json", "-r"});
    ASSERT_EQ(sized.exitCode, 0) << sized.out << sized.err;
    ASSERT_NE(sized.out.find("Restarting compression"), std::string::npos) << sized.out;
    expectRisingTo100(qvntest::readFile(dir / "progress.txt"));

    QVN_SKIP_WITHOUT_BASISU();
    qvntest::writeFile(dir / "ktx.json", R"({"export": [{"format": {"glb": {"pbrMaterial": {"textureFormat":
        {"default": "ktx-basis-etc1s"}}}}}], "optimize": {"3dModelOptimizationMethod": {"meshAndMaterialOptimization":
        {"decimator": {"materialOptimization": {"keepMaterialsUVs": {}}, "target": {"faces": {"percentage": 50}}}}}}})");
    fs::remove(dir / "progress.txt");
    const qvntest::CliRun ktx =
        qvntest::runQvne(dir, {"-i", "grid.obj", "--system_config", "system.json", "--read_config", "ktx.json", "-r"});
    ASSERT_EQ(ktx.exitCode, 0) << ktx.out << ktx.err;
    const std::string channel = qvntest::readFile(dir / "progress.txt");
    expectRisingTo100(channel);
    EXPECT_NE(channel.find("clocked"), std::string::npos) << channel;
    const nlohmann::json gltf = pipeline_test::glbJson(dir / "output/0_glb/grid.glb");
    EXPECT_NE(gltf.dump().find("KHR_texture_basisu"), std::string::npos) << gltf.dump();
}

} // namespace
