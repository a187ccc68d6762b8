// The export driver: refusals, the GLB container, .gltf output, the report, the size-only
// mode, and the repaired edge cases.

#include "formats/ExportDriver.h"
#include "formats/FileFormat.h"
#include "formats/FormatRegistry.h"
#include "formats/gltf/GltfIoService.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

#include <cmath>
#include <functional>

namespace gltfwrite_test {
namespace {

namespace fs = std::filesystem;

std::size_t filesIn(const fs::path& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(folder))
        ++count;
    return count;
}

// Every object of the text has its keys in byte order, nested ones included.
void expectSortedKeys(const nlohmann::ordered_json& value, const std::string& where)
{
    if (value.is_object()) {
        std::string previous;
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            EXPECT_TRUE(first || previous < key) << where << ": " << previous << " before " << key;
            previous = key;
            first = false;
            expectSortedKeys(member, where + "/" + key);
        }
    } else if (value.is_array()) {
        for (const auto& element : value)
            expectSortedKeys(element, where + "[]");
    }
}

class GltfExportDriver : public GltfWriteTest {
protected:
    static qvnx::Asset& withStrip(qvnx::Asset& asset, std::uint32_t triangles = 2)
    {
        asset.meshes.push_back(makeStrip(triangles));
        addMeshNode(asset.rootNode, static_cast<std::int32_t>(asset.meshes.size()) - 1);
        return asset;
    }
};

TEST_F(GltfExportDriver, RefusalsWriteNoFile)
{
    const struct {
        const char* label;
        std::function<void(qvnx::Asset&, qvnx::settings::SExport&)> setUp;
        bool vrm;
        const char* message;
    } cases[] = {
        {"USD entry",
         [](qvnx::Asset&, qvnx::settings::SExport& e) { e.format.emplaceAlternative<3>(qvnx::settings::SUsd{}); },
         false, "ERROR: Missing format specific settings.\n"},
        {"VRM without VRM data", [](qvnx::Asset&, qvnx::settings::SExport&) {}, true,
         "ERROR: Exporting a file to VRM that does not already contain VRM data is not possible.\n"},
    };
    for (const auto& c : cases) {
        qvnx::Asset asset;
        withStrip(asset);
        qvnx::settings::SExport entry = gltfFamilyEntry(c.vrm ? 2 : 1);
        c.setUp(asset, entry);
        log.err.str("");
        EXPECT_FALSE(write(asset, entry, c.vrm ? "model.vrm" : "model.glb", true, c.vrm)) << c.label;
        EXPECT_EQ(log.err.str(), c.message) << c.label;
        EXPECT_EQ(filesIn(folder.path()), 0u) << c.label;
    }

    qvnx::Asset asset;
    log.err.str("");
    const std::string unwritable = (folder.path() / "missing" / "model.glb").string();
    EXPECT_FALSE(qvnx::gltf::writeGlb(withStrip(asset), unwritable, "", gltfFamilyEntry(1), report));
    EXPECT_EQ(log.err.str(), "ERROR: Cannot write to file \"" + unwritable + "\".\n");
}

TEST_F(GltfExportDriver, GlbContainer)
{
    qvnx::Asset asset;
    buildCube(asset);
    asset.copyright = "Quorvane test/asset";
    const GlbParts glb = writeGlb(asset);
    ASSERT_TRUE(glb.ok);
    EXPECT_EQ(glb.version, 2u);
    EXPECT_EQ(glb.length, fs::file_size(path("model.glb")));
    EXPECT_EQ(glb.jsonChunkLength % 4, 0u);
    EXPECT_EQ(glb.jsonPadding, std::string(glb.jsonChunkLength - glb.jsonText.size(), ' '));
    ASSERT_TRUE(glb.hasBinChunk);
    EXPECT_EQ(glb.binChunkType, 0x004E4942u);
    EXPECT_EQ(glb.doc["buffers"], json::parse("[{\"byteLength\": " + std::to_string(glb.bin.size()) + "}]"));
    EXPECT_EQ(glb.doc["scene"], 0);
    EXPECT_EQ(glb.doc["asset"]["version"], "2.0");
    EXPECT_EQ(
        glb.doc["asset"]["generator"].get<std::string>().rfind("Created by Quorvane 3D Processor v7.0.0-rc6 | ", 0),
        0u);
    EXPECT_EQ(glb.doc["asset"]["copyright"], "Quorvane test/asset");
    EXPECT_EQ(glb.jsonText.find("\\/"), std::string::npos);
    EXPECT_EQ(glb.jsonText.find('\n'), std::string::npos) << "GLB holds the compact form";
    expectSortedKeys(nlohmann::ordered_json::parse(glb.jsonText), "");

    qvnx::Asset plain;
    const GlbParts second = writeGlb(withStrip(plain));
    EXPECT_FALSE(second.doc["asset"].contains("copyright"));
}

TEST_F(GltfExportDriver, JsonChunkPadding)
{
    // Mesh names of growing length move the JSON length through every remainder.
    std::set<std::size_t> remainders;
    for (std::size_t length = 1; length <= 4; ++length) {
        qvnx::Asset asset;
        withStrip(asset);
        asset.meshes[0]->name = std::string(length, 'n');
        const GlbParts glb = writeGlb(asset);
        ASSERT_TRUE(glb.ok);
        const std::size_t remainder = glb.jsonText.size() % 4;
        remainders.insert(remainder);
        EXPECT_EQ(glb.jsonPadding.size(), (4 - remainder) % 4) << remainder;
        EXPECT_EQ(glb.jsonPadding.find_first_not_of(' '), std::string::npos);
    }
    EXPECT_EQ(remainders.size(), 4u);
}

TEST_F(GltfExportDriver, TextOutputWithItsBufferFile)
{
    qvnx::Asset asset;
    buildCube(asset);
    asset.meshes[0]->morphWeights = {0.1, 1.0};
    ASSERT_TRUE(write(asset, gltfFamilyEntry(0), "model.gltf", false)) << log.err.str();
    ASSERT_TRUE(fs::exists(path("model.data.bin")));
    EXPECT_EQ(filesIn(folder.path()), 2u);
    const std::string text = qvntest::readFile(path("model.gltf"));
    const json doc = json::parse(text);
    ASSERT_EQ(doc["buffers"].size(), 1u);
    EXPECT_EQ(doc["buffers"][0]["uri"], "model.data.bin");
    EXPECT_EQ(doc["buffers"][0]["byteLength"], fs::file_size(path("model.data.bin")));
    EXPECT_NE(text.find("{\n  \"accessors\": [\n    {\n"), std::string::npos) << "two blanks per level";
    EXPECT_NE(text.find("        0.10000000000000001,\n        1\n"), std::string::npos);
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    for (const char* key : {"samplers", "extensionsUsed", "images", "textures"})
        EXPECT_FALSE(doc.contains(key)) << key;
    EXPECT_FALSE(report.node()->integers.count("maxTextureSize"));
    EXPECT_EQ(report.getInteger("geometryBytes"), fs::file_size(path("model.data.bin")));
}

TEST_F(GltfExportDriver, NumberShapesOfTheSerialiser)
{
    picojson::object object;
    object["a/b"] = qvnx::gltf::jsonNumberArray({1.0, 0.1, -3.0, 1e300});
    EXPECT_EQ(qvnx::gltf::serializeDocument(picojson::value(object), true),
              "{\n  \"a/b\": [\n    1,\n    0.10000000000000001,\n    -3,\n    1.0000000000000001e+300\n  ]\n}\n");
    EXPECT_EQ(qvnx::gltf::serializeDocument(picojson::value(object), false),
              "{\"a/b\":[1,0.10000000000000001,-3,1.0000000000000001e+300]}");
}

TEST_F(GltfExportDriver, ReportAndSizeOnlyMode)
{
    qvnx::Asset written;
    buildCube(written);
    const GlbParts glb = writeGlb(written);
    ASSERT_TRUE(glb.ok);
    EXPECT_EQ(report.getInteger("geometryBytes"), glb.bin.size());
    for (const char* key : {"geometryBytes", "animationBytes", "maxTextureSize"})
        EXPECT_TRUE(report.node()->integers.count(key)) << key;
    EXPECT_EQ(report.getInteger("animationBytes"), 0u);
    EXPECT_EQ(report.getInteger("maxTextureSize"), 0u);

    qvnx::Asset measured;
    buildCube(measured);
    qvn::Metrics quiet = qvn::Metrics::create();
    qvnx::GltfSizeCounters sizes{7, 7};
    const fs::path untouched = folder.path() / "size-only";
    EXPECT_TRUE(qvnx::gltf::measureGlbSize(measured, gltfFamilyEntry(1), quiet, sizes));
    EXPECT_EQ(sizes.first, glb.bin.size());
    EXPECT_EQ(sizes.second, 0u);
    EXPECT_TRUE(quiet.node()->integers.empty());
    EXPECT_EQ(filesIn(folder.path()), 1u); // the GLB written above
    EXPECT_FALSE(fs::exists(untouched));
}

TEST_F(GltfExportDriver, EmptyAssetHasNoBuffer)
{
    qvnx::Asset asset;
    const GlbParts glb = writeGlb(asset);
    ASSERT_TRUE(glb.ok);
    EXPECT_FALSE(glb.hasBinChunk);
    EXPECT_FALSE(glb.doc.contains("buffers"));
    EXPECT_EQ(glb.length, 20 + glb.jsonChunkLength);
    EXPECT_EQ(glb.doc["scenes"], json::parse(R"([{}])")) << "the empty node list is removed";

    qvnx::Asset text;
    ASSERT_TRUE(write(text, gltfFamilyEntry(0), "empty.gltf", false));
    EXPECT_FALSE(fs::exists(path("empty.data.bin")));
    EXPECT_FALSE(json::parse(qvntest::readFile(path("empty.gltf"))).contains("buffers"));
}

TEST_F(GltfExportDriver, NonFiniteNumberFailsAndLeavesNoFile)
{
    for (const bool binary : {true, false}) {
        qvnx::Asset asset;
        buildCube(asset);
        asset.meshes[0]->morphWeights = {std::nan(""), 1.0};
        log.err.str("");
        EXPECT_FALSE(write(asset, gltfFamilyEntry(binary ? 1 : 0), binary ? "model.glb" : "model.gltf", binary));
        EXPECT_EQ(log.err.str(), "ERROR: Cannot write glTF file: the asset holds a number that is not finite.\n");
        EXPECT_EQ(filesIn(folder.path()), 0u);
    }
}

TEST_F(GltfExportDriver, ForcedDoubleSidedReachesTheDefaultGroup)
{
    qvnx::Asset asset;
    withStrip(asset); // the mesh has no material, so the default group is added on the way
    qvnx::settings::SExport entry = gltfFamilyEntry(1);
    gltfSettingsOf(entry).pbrMaterial.forceDoubleSidedMaterials.value = true;
    ASSERT_TRUE(write(asset, entry, "model.glb", true)) << log.err.str();
    const GlbParts parts = parseGlb(readBytes(path("model.glb")));
    ASSERT_TRUE(parts.ok);
    EXPECT_EQ(parts.doc["materials"].at(0).value("doubleSided", false), true);
    ASSERT_GE(asset.defaultMaterialGroupIndex, 0);
    EXPECT_EQ(asset.meshes[0]->materialIndex, asset.defaultMaterialGroupIndex);
    const auto material =
        qvnmat::getGLTFMaterial(asset.materialGroups[static_cast<std::size_t>(asset.defaultMaterialGroupIndex)]);
    ASSERT_TRUE(material);
    EXPECT_TRUE(material->isDoubleSided());
}

TEST_F(GltfExportDriver, GlbLengthLimit)
{
    EXPECT_EQ(qvnx::gltf::glbTotalLength(5, 0), 28u);
    EXPECT_EQ(qvnx::gltf::glbTotalLength(8, 16), 20u + 8u + 8u + 16u);
    EXPECT_TRUE(qvnx::gltf::checkGlbLength(4294967295ull));
    EXPECT_EQ(log.err.str(), "");
    const std::uint64_t over = qvnx::gltf::glbTotalLength(1000, 4294967296ull - 1028);
    EXPECT_EQ(over, 4294967296ull);
    EXPECT_FALSE(qvnx::gltf::checkGlbLength(over));
    EXPECT_EQ(log.err.str(),
              "ERROR: The total file length of the GLB file exceeds 4GB. This will likely fail to load correctly.\n");
}

TEST_F(GltfExportDriver, RootTransformIsBakedIntoTheChildren)
{
    qvnx::Asset asset;
    withStrip(asset);
    asset.rootNode.translation = Eigen::Vector3d(0, 0, 5);
    const GlbParts glb = writeGlb(asset);
    ASSERT_TRUE(glb.ok);
    ASSERT_EQ(glb.doc["nodes"].size(), 1u);
    EXPECT_EQ(glb.doc["scenes"][0]["nodes"], json::array({0}));
    EXPECT_EQ(glb.doc["nodes"][0]["matrix"][14], 5);
}

TEST_F(GltfExportDriver, ThroughTheExportDriver)
{
    qvn::Service<qvnx::IGltfIo>::Guard gltfIo{qvnx::gltf::makeGltfIo()};
    qvnx::initFileFormats();
    qvnx::IFileFormat* glb = qvnx::findFormatByFileName("cube.glb");
    qvnx::IFileFormat* gltf = qvnx::findFormatByFileName("cube.gltf");
    ASSERT_TRUE(glb && gltf);
    qvnx::Asset asset;
    buildCube(asset);
    qvn::Metrics metrics = qvn::Metrics::create();
    const std::string glbFolder = (folder.path() / "0_glb").string();
    const qvn::Result binary = qvnx::exportAsset(*glb, asset, glbFolder, "cube", "glb", gltfFamilyEntry(1), metrics);
    ASSERT_TRUE(binary.ok()) << binary.messageText() << log.err.str();
    EXPECT_TRUE(fs::exists(folder.path() / "0_glb" / "cube.glb"));
    EXPECT_GT(metrics.getInteger("geometryBytes"), 0u);

    const std::string textFolder = (folder.path() / "1_gltf").string();
    const qvn::Result text = qvnx::exportAsset(*gltf, asset, textFolder, "cube", "gltf", gltfFamilyEntry(0), metrics);
    ASSERT_TRUE(text.ok()) << text.messageText() << log.err.str();
    EXPECT_TRUE(fs::exists(folder.path() / "1_gltf" / "cube.gltf"));
    EXPECT_TRUE(fs::exists(folder.path() / "1_gltf" / "cube.data.bin"));
}

} // namespace
} // namespace gltfwrite_test
