// Textured exports through the driver: GLB images after the geometry in the binary chunk,
// .gltf texture files beside the document with their uris and report entries, and the
// failures that end such an export.

#include "image/ImageServices.h"
#include "tests/formats/gltfwrite/GltfImageTestSupport.h"

#include <filesystem>
#include <fstream>
#include <set>

namespace gltfwrite_test {
namespace {

namespace fs = std::filesystem;

class GltfWriteImagesExport : public GltfWriteTest {
protected:
    GltfWriteImagesExport() { qvnx::image::installImageServices(); }

    // Two materials with one base colour texture each: an 8 x 4 image with PNG bytes as its
    // source and a 4 x 4 image computed in memory, both opaque (so written as JPEG).
    void buildTwoTextures(qvnx::Asset& asset, const std::string& firstName = "", const std::string& secondName = "")
    {
        auto first = makePatternImage(8, 4, qvnmat::RGB8, 1);
        first->setSourceBytes(pngBytesOf(*first), "png", 15);
        auto second = makePatternImage(4, 4, qvnmat::RGB8, 2);
        buildTexturedStrip(asset, {texturedGroup({{qvnmat::BaseColor, textureOf(first, firstName)}}, "m0"),
                                   texturedGroup({{qvnmat::BaseColor, textureOf(second, secondName)}}, "m1")});
    }

    // The "image" children of the report as (width, height, file).
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> imageReports() const
    {
        std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> out;
        for (const qvn::MetricsNode& child : report.node()->children) {
            if (child.type == "image")
                out.emplace_back(child.integers.at("width"), child.integers.at("height"), child.texts.at("file"));
        }
        return out;
    }
};

std::string percentDecoded(const std::string& uri)
{
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size()) {
            out.push_back(static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(uri[i]);
        }
    }
    return out;
}

TEST_F(GltfWriteImagesExport, GlbImagesFollowTheGeometryInTheBinaryChunk)
{
    qvnx::Asset asset;
    buildTwoTextures(asset);
    const GlbParts glb = writeGlb(asset);
    ASSERT_TRUE(glb.ok);
    const json& doc = glb.doc;
    ASSERT_EQ(doc["images"].size(), 2u);
    ASSERT_EQ(doc["textures"].size(), 2u);
    const std::uint64_t geometry = report.getInteger("geometryBytes");
    EXPECT_EQ(doc["buffers"][0]["byteLength"], glb.bin.size());

    std::uint64_t expectedOffset = geometry;
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const json& image = doc["images"][i];
        EXPECT_EQ(image["mimeType"], "image/jpeg");
        EXPECT_FALSE(image.contains("uri"));
        const json& view = doc["bufferViews"][image["bufferView"].get<std::size_t>()];
        const std::uint64_t offset = view["byteOffset"].get<std::uint64_t>();
        const std::uint64_t length = view["byteLength"].get<std::uint64_t>();
        EXPECT_EQ(offset, expectedOffset);
        EXPECT_FALSE(view.contains("byteStride"));
        EXPECT_FALSE(view.contains("target"));
        ASSERT_LE(offset + length, glb.bin.size());
        EXPECT_EQ(glb.bin[offset], 0xFF);
        EXPECT_EQ(glb.bin[offset + 1], 0xD8);
        expectedOffset = offset + (length + 3) / 4 * 4;
        EXPECT_EQ(doc["textures"][i]["source"], i);
    }
    EXPECT_EQ(expectedOffset, glb.bin.size());
    EXPECT_EQ(report.getInteger("maxTextureSize"), 8u);
    EXPECT_FALSE(report.node()->reals.count("t_storeImages"));
    const auto images = imageReports();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(std::get<0>(images[0]), 8u);
    EXPECT_EQ(std::get<1>(images[0]), 4u);
    EXPECT_EQ(std::get<0>(images[1]), 4u);
}

TEST_F(GltfWriteImagesExport, GltfTextureFilesSitBesideTheDocument)
{
    qvnx::Asset asset;
    // The same kept name twice, and one that tries to leave the folder.
    buildTwoTextures(asset, "a b/../c", "a b/../c");
    qvnx::settings::SExport entry = gltfFamilyEntry(0);
    entry.preserveTextureFilenames.value = true;
    const fs::path output = path("out");
    fs::create_directory(output);
    ASSERT_TRUE(qvnx::gltf::writeGltfFiles(asset, (output / "model.gltf").string(), output.string(), entry, report))
        << log.err.str();

    const json doc = json::parse(qvntest::readFile(output / "model.gltf"));
    ASSERT_EQ(doc["images"].size(), 2u);
    std::set<std::string> files;
    for (const json& image : doc["images"]) {
        const std::string uri = image["uri"];
        EXPECT_EQ(uri.find(' '), std::string::npos) << uri;
        EXPECT_EQ(uri.find('/'), std::string::npos) << uri;
        EXPECT_TRUE(fs::is_regular_file(output / percentDecoded(uri))) << uri;
        files.insert(percentDecoded(uri));
    }
    EXPECT_EQ(doc["images"][0]["uri"], "a%20b_.._c.jpg");
    EXPECT_EQ(doc["images"][1]["uri"], "a%20b_.._c_1.jpg");

    std::set<std::string> present;
    for (const auto& item : fs::recursive_directory_iterator(folder.path()))
        present.insert(fs::relative(item.path(), folder.path()).string());
    EXPECT_EQ(present, (std::set<std::string>{"out", "out/model.gltf", "out/model.data.bin", "out/a b_.._c.jpg",
                                              "out/a b_.._c_1.jpg"}));

    EXPECT_TRUE(report.node()->reals.count("t_storeImages"));
    EXPECT_EQ(report.getInteger("maxTextureSize"), 8u);
    const auto images = imageReports();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0], std::make_tuple(std::uint64_t{8}, std::uint64_t{4}, std::string("a b_.._c.jpg")));
    EXPECT_EQ(images[1], std::make_tuple(std::uint64_t{4}, std::uint64_t{4}, std::string("a b_.._c_1.jpg")));
}

TEST_F(GltfWriteImagesExport, TexturesThatCannotBeWrittenFailTheExport)
{
    {
        // The texture folder is a file.
        qvnx::Asset asset;
        buildTwoTextures(asset);
        const fs::path blocker = path("blocker");
        std::ofstream(blocker) << "x";
        EXPECT_FALSE(qvnx::gltf::writeGltfFiles(asset, path("model.gltf").string(), blocker.string(),
                                                gltfFamilyEntry(0), report));
        EXPECT_NE(log.err.str().find("Error occured when trying to write image file"), std::string::npos)
            << log.err.str();
    }
    // An image whose file is gone cannot be decoded, so it can be neither written nor
    // embedded.
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary);
        log.err.str("");
        qvnx::Asset asset;
        auto gone = std::make_shared<qvnmat::TextureImage>(path("gone.png").string(), false);
        buildTexturedStrip(asset, {texturedGroup({{qvnmat::BaseColor, textureOf(gone)}}, "m0")});
        const std::string name = binary ? "broken.glb" : "broken.gltf";
        EXPECT_FALSE(write(asset, gltfFamilyEntry(binary ? 1 : 0), name, binary));
        if (binary) {
            EXPECT_NE(log.err.str().find("ERROR: Cannot encode texture image \""), std::string::npos) << log.err.str();
            EXPECT_FALSE(fs::exists(path(name)));
        }
    }
}

} // namespace
} // namespace gltfwrite_test
