// Uris of buffers and images read as uris: "+" is a plus sign, and data uris without
// ";base64" (or with a header the parser does not know) are percent-decoded (RFC 2397).

#include "formats/gltf/GltfUriRewrite.h"
#include "tests/formats/gltf/GltfImageFixtures.h"
#include "tests/formats/gltf/GltfTestSupport.h"

#include "material/MaterialGroup.h"
#include "tests/support/SkipWithoutBasisu.h"

#include <cstring>

namespace gltf_test {
namespace {

class GltfUriTest : public GltfTest {
protected:
    // Every byte as %XX, the percent-encoded form of a data uri without ";base64".
    static std::string percentEncoded(const std::vector<std::uint8_t>& bytes)
    {
        static const char* digits = "0123456789ABCDEF";
        std::string out;
        for (std::uint8_t b : bytes) {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }
    // The x of the second vertex of the imported triangle, which tells which buffer was read.
    double secondX() const { return (*asset.meshes.at(0)->positions)[3]; }
};

TEST_F(GltfUriTest, PlusIsAPlusSignInFileUris)
{
    DocumentBuilder builder;
    builder.triangle();
    std::vector<std::uint8_t> decoy = builder.bin;
    const float two = 2.0f;
    std::memcpy(decoy.data() + 12, &two, 4); // the blank-named file has x = 2
    writeBytes(folder.path() / "my+buf.bin", builder.bin);
    writeBytes(folder.path() / "my buf.bin", decoy);
    for (bool restricted : {false, true}) {
        restrictToSubfolders(restricted);
        for (bool binary : {false, true}) {
            json doc = builder.doc;
            doc["buffers"] = json::array({{{"byteLength", builder.bin.size()}, {"uri", "my+buf.bin"}}});
            asset = qvnx::Asset();
            const qvn::Result result = binary ? importGlb(packGlb(doc.dump(), {})) : importText(doc.dump());
            ASSERT_TRUE(result.ok()) << result.messageText();
            EXPECT_EQ(secondX(), 1.0) << "restricted " << restricted << " binary " << binary;
        }
    }
}

TEST_F(GltfUriTest, DataUrisAreDecodedByTheirHeader)
{
    DocumentBuilder builder;
    builder.triangle();
    const std::string cases[] = {
        "data:application/octet-stream," + percentEncoded(builder.bin),      "data:," + percentEncoded(builder.bin),
        "data:application/gltf-buffer;name=x;base64," + base64(builder.bin), "data:;base64," + base64(builder.bin),
        "data:application/octet-stream;base64," + base64(builder.bin), // the parser's own header
    };
    for (const std::string& uri : cases) {
        for (bool binary : {false, true}) {
            json doc = builder.doc;
            doc["buffers"] = json::array({{{"byteLength", builder.bin.size()}, {"uri", uri}}});
            asset = qvnx::Asset();
            const qvn::Result result = binary ? importGlb(packGlb(doc.dump(), {})) : importText(doc.dump());
            ASSERT_TRUE(result.ok()) << uri.substr(0, 40) << ": " << result.messageText();
            EXPECT_EQ(secondX(), 1.0) << uri.substr(0, 40);
        }
    }
    // A data uri that decodes to fewer bytes than the buffer declares is refused, not read
    // as a file name.
    json doc = builder.doc;
    doc["buffers"] = json::array({{{"byteLength", builder.bin.size()}, {"uri", "data:,%00%01"}}});
    EXPECT_FALSE(importText(doc.dump()).ok());
}

// Image data uris of media types the parser has no header for are decoded all the same.
TEST_F(GltfUriTest, WebpImageDataUriIsDecoded)
{
    DocumentBuilder builder;
    builder.triangle();
    const std::vector<std::uint8_t> webp = encodeWebpRgb({10, 20, 30, 40, 50, 60}, 2, 1);
    builder.doc["images"] = json::array({{{"uri", "data:image/webp;base64," + base64(webp)}}});
    builder.doc["textures"] = json::array({{{"source", 0}}});
    builder.doc["materials"] = json::array({{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}});
    builder.doc["meshes"][0]["primitives"][0]["material"] = 0;
    const qvn::Result result = importText(builder.text());
    ASSERT_TRUE(result.ok()) << result.messageText();
    EXPECT_EQ(log.warn.str().find("Could not load image"), std::string::npos) << log.warn.str();
}

// A WebP or KTX2 image as a data uri of a .gltf decodes to the same image as the same bytes
// in a buffer view of a GLB.
TEST_F(GltfUriTest, WebpAndKtx2DataUrisDecodeLikeTheirGlbBytes)
{
    const struct {
        const char* mediaType;
        std::vector<std::uint8_t> bytes;
        const char* format;
    } cases[] = {
        {"image/webp", encodeWebpRgb({10, 20, 30, 40, 50, 60}, 2, 1), "webp"},
        {"image/ktx2", encodeKtx2Rgba(4, 4, {200, 100, 50, 255}), "ktx2"},
    };
    std::string missing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mediaType);
        if (c.bytes.empty()) {
            // Only the KTX2 encoder is a program of its own (scripts/setup installs it).
            missing = qvntest::basisuMissing();
            if (missing.empty() || std::string(c.mediaType) != "image/ktx2")
                ADD_FAILURE() << "no encoder for " << c.mediaType << " is installed";
            continue;
        }
        const bool basisu = std::string(c.mediaType) == "image/ktx2";
        const json texture =
            basisu ? json{{"extensions", {{"KHR_texture_basisu", {{"source", 0}}}}}} : json{{"source", 0}};
        std::shared_ptr<qvnmat::TextureImage> decoded[2];
        for (const bool binary : {false, true}) {
            DocumentBuilder builder;
            builder.triangle();
            if (binary)
                addViewImage(builder, c.bytes, c.mediaType);
            else
                builder.doc["images"] =
                    json::array({{{"uri", std::string("data:") + c.mediaType + ";base64," + base64(c.bytes)}}});
            builder.doc["textures"] = json::array({texture});
            builder.doc["materials"] = json::array({{{"emissiveTexture", {{"index", 0}}}}});
            asset = qvnx::Asset();
            const qvn::Result result = binary ? importGlb(builder.glb()) : importText(builder.text());
            ASSERT_TRUE(result.ok()) << result.messageText() << log.err.str();
            const auto material = qvnmat::getGLTFMaterial(asset.materialGroups.at(0));
            ASSERT_TRUE(material && material->getTexture(qvnmat::Emissive)) << (binary ? "GLB" : ".gltf");
            decoded[binary ? 1 : 0] = material->getTexture(qvnmat::Emissive)->image;
        }
        for (const auto& image : decoded)
            EXPECT_EQ(image->getSource().format, c.format);
        EXPECT_EQ(decoded[0]->getWidth(), decoded[1]->getWidth());
        EXPECT_EQ(decoded[0]->getHeight(), decoded[1]->getHeight());
        EXPECT_EQ(decoded[0]->getPixelType(), decoded[1]->getPixelType());
        const std::size_t size = decoded[0]->getWidth() * decoded[0]->getHeight() * decoded[0]->getChannelCount();
        EXPECT_EQ(std::memcmp(decoded[0]->getImage().data.get(), decoded[1]->getImage().data.get(), size), 0);
    }
    if (!missing.empty())
        GTEST_SKIP() << "the KTX2 case was left out: " << missing;
}

TEST(GltfDataUriDecoding, MediaTypeAndBytes)
{
    const struct {
        std::string uri;
        bool ok;
        std::string mediaType;
        std::string bytes;
    } cases[] = {
        {"data:text/plain,a+b%20c", true, "text/plain", "a+b c"},
        {"data:,", true, "", ""},
        {"data:image/png;base64,QUJD", true, "image/png", "ABC"},
        {"data:image/png;BASE64,QUJD", true, "image/png", "ABC"},
        {"data:text/plain;charset=utf-8,%41", true, "text/plain", "A"},
        {"data:text/plain;base64x,QUJD", true, "text/plain", "QUJD"},
        {"data:no-comma", false, "", ""},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes;
        std::string mediaType;
        ASSERT_EQ(qvnx::gltf::decodeDataUri(c.uri, bytes, mediaType), c.ok) << c.uri;
        if (!c.ok)
            continue;
        EXPECT_EQ(mediaType, c.mediaType) << c.uri;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.uri;
    }
}

} // namespace
} // namespace gltf_test
