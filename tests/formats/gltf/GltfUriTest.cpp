// Uris of buffers and images read as uris: "+" is a plus sign, and data uris without
// ";base64" (or with a header the parser does not know) are percent-decoded (RFC 2397).

#include "formats/gltf/GltfUriRewrite.h"
#include "tests/formats/gltf/GltfImageFixtures.h"
#include "tests/formats/gltf/GltfTestSupport.h"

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
