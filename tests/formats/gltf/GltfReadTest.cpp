// Reading the input: files, standard input, the GLB container, the prefixes of the format
// objects, and a first whole import.

#include "tests/formats/gltf/GltfTestSupport.h"

#include "formats/FileFormat.h"
#include "formats/FormatRegistry.h"
#include "formats/gltf/GltfInput.h"
#include "formats/gltf/GltfIoService.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace gltf_test {
namespace {

// Feeds glTF input to the importer as files on disk, as GLB bytes and through standard input, and
// compares the result codes, message texts and imported data. Two helpers make the raw streams:
// glbHeaded writes a header with a chosen length and version, and streamOf turns bytes into a FILE
// that readGltfInputStream can read. Tests that import work on the fixture's shared asset and log,
// so a test that looks at the asset again after a second import resets it first. Result messages
// are compared whole, so a change of wording in the reader or the parser shows up here.
class GltfReadTest : public GltfTest {};

TEST_F(GltfReadTest, FileFailuresCarryTheReadersText)
{
    qvn::Result missing = qvnx::gltf::importGltf((folder.path() / "missing.gltf").string(), asset, false);
    EXPECT_EQ(missing.code(), 4);
    EXPECT_EQ(missing.messageText(), "Cannot load GLTF: cannot open file");

    // An empty file is refused with a text of the reader's own, while empty standard input gets as
    // far as the parser, as the next test shows.
    qvn::Result empty = importText("");
    EXPECT_EQ(empty.code(), 4);
    EXPECT_EQ(empty.messageText(), "Cannot load GLTF: empty file");
}

TEST_F(GltfReadTest, EmptyStandardInputIsReportedAndRefusedByTheParser)
{
    // The line with the byte count goes to the process's stdout, so the capture has to enclose the
    // import. Zero bytes are no failure of the reading step; the refusal comes later.
    testing::internal::CaptureStdout();
    qvn::Result result = importStdin({});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Read 0 bytes from stdin\n");
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(result.messageText(), "Cannot load GLTF: Too short data size for glTF Binary.");
}

// size bytes that start with a GLB header declaring length bytes.
std::vector<std::uint8_t> glbHeaded(std::size_t size, std::uint32_t length, std::uint32_t version = 2)
{
    // size must be at least 12, because three header fields of 4 bytes each are copied over the
    // start of the vector. The filler is i * 7 cut to a byte, so byte 40 holds 280 - 256 = 24;
    // neighbouring bytes differ, which lets a comparison notice a shifted or lost byte.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    std::memcpy(bytes.data(), "glTF", 4);
    // The numbers are copied in the byte order of the host. GLB stores them little-endian, so the
    // header comes out as meant on little-endian hosts.
    std::memcpy(bytes.data() + 4, &version, 4);
    std::memcpy(bytes.data() + 8, &length, 4);
    return bytes;
}

// The caller owns the stream and must fclose it, which also removes the temporary file. A real
// file lets ftell tell how far a reader went; the rewind puts that position back to 0 after the
// write.
std::FILE* streamOf(const std::vector<std::uint8_t>& bytes)
{
    std::FILE* stream = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    return stream;
}

TEST_F(GltfReadTest, StandardInputIsReadToTheLengthItsHeaderDeclares)
{
    // More than one 8 MiB block; bytes after the declared length are not read.
    const std::size_t length = 9 * 1024 * 1024 + 5;
    // The length is 9437189 bytes: one full block of 8388608 and a rest of 1048581, so reading has
    // to end on a partial block. The 100 bytes behind it are the ones that must stay in the
    // stream.
    const std::vector<std::uint8_t> bytes = glbHeaded(length + 100, static_cast<std::uint32_t>(length));
    std::FILE* stream = streamOf(bytes);
    std::vector<std::uint8_t> read;
    std::string error;
    EXPECT_TRUE(qvnx::gltf::readGltfInputStream(stream, read, error)) << error;
    // The position is checked as well as the bytes: a reader that took the 100 extra bytes and
    // then cut them off would return the right vector but leave the stream at length + 100.
    EXPECT_EQ(std::ftell(stream), static_cast<long>(length));
    std::fclose(stream);
    EXPECT_EQ(read, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
    // The vector must have no spare memory, which growing it by doubling would normally leave at
    // this size.
    EXPECT_EQ(read.capacity(), length);

    // A stream that ends before its declared length, or before a whole header, is handed on as
    // it came: the parser says what is missing.
    for (const std::size_t cut : {std::size_t{5}, std::size_t{12}, std::size_t{1000}}) {
        // The cuts fall inside the header, right behind it, and 988 bytes into the content. On the
        // first round read still holds the 9 MiB of the call before, so the comparison also shows
        // that old content is replaced and not appended to.
        const std::vector<std::uint8_t> shortBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        stream = streamOf(shortBytes);
        EXPECT_TRUE(qvnx::gltf::readGltfInputStream(stream, read, error)) << cut << ": " << error;
        std::fclose(stream);
        EXPECT_EQ(read, shortBytes) << cut;
    }
}

// Bytes that cannot be a binary glTF stream are refused after the 12 bytes of its header,
// and a declared length above the limit before anything else is read.
TEST_F(GltfReadTest, StandardInputWithoutAGlbHeaderIsRefusedAtOnce)
{
    const std::size_t size = 64 * 1024;
    std::vector<std::uint8_t> text(size, 'x');
    // These 12 characters are exactly as long as a GLB header, so the reader has a whole header to
    // judge and must refuse it for its content, not for being short.
    std::memcpy(text.data(), "{\"asset\": {}", 12);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // The last case sets the limit to 65535 for a declared length of 65536, one byte too many,
        // so the test needs no huge stream.
        std::uint64_t limit;
        const char* error;
    } cases[] = {
        {"a glTF text", text, qvn::limits::kMaxInputFileBytes,
         "standard input does not start with a binary glTF header (\"glTF\", version 2)."},
        {"version 1", glbHeaded(size, size, 1), qvn::limits::kMaxInputFileBytes,
         "standard input holds binary glTF version 1; only version 2 is read."},
        {"a length below the header's", glbHeaded(size, 8), qvn::limits::kMaxInputFileBytes,
         "the binary glTF header on standard input declares 8 bytes, fewer than the header itself."},
        {"a length above the limit", glbHeaded(size, size), size - 1,
         "standard input holds more than the limit of 65535 bytes for an input."},
    };
    for (const auto& c : cases) {
        std::FILE* stream = streamOf(c.bytes);
        std::vector<std::uint8_t> read;
        std::string error;
        EXPECT_FALSE(qvnx::gltf::readGltfInputStream(stream, read, error, c.limit)) << c.what;
        // Position 12 shows that the header alone led to the refusal, with the rest of the 64 KiB
        // still waiting in the stream.
        EXPECT_EQ(std::ftell(stream), 12) << c.what;
        std::fclose(stream);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_TRUE(read.empty()) << c.what;
    }
    // This pins the value of the limit too: 1073741824 is 1024 * 1024 * 1024, or 1 GiB.
    EXPECT_EQ(qvnx::gltf::standardInputTooLarge(qvn::limits::kMaxInputFileBytes),
              "standard input holds more than the limit of 1073741824 bytes for an input.");

    // Through the importer the reason carries the importer's prefix.
    const qvn::Result result = importStdin(text);
    EXPECT_EQ(result.messageText(),
              "Cannot load GLTF: standard input does not start with a binary glTF header (\"glTF\", version 2).");
}

TEST_F(GltfReadTest, AGlbTriangleImports)
{
    DocumentBuilder builder;
    builder.triangle();
    qvn::Result result = importGlb(builder.glb());
    ASSERT_TRUE(result.ok()) << result.messageText();
    ASSERT_EQ(asset.meshes.size(), 1u);
    // Positions are stored flat, three doubles to a vertex, so vertex 1 is entries 3 to 5: (1, 0,
    // 0).
    EXPECT_EQ(asset.meshes[0]->positions->vector(), (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(asset.meshes[0]->positionIndices.vector(), (std::vector<std::uint32_t>{0, 1, 2}));
    ASSERT_EQ(asset.rootNode.children.size(), 1u);
    EXPECT_EQ(asset.rootNode.children[0].mesh, 0);
    // The only material is the default group the primitive without material takes.
    ASSERT_EQ(asset.materialGroups.size(), 1u);
    EXPECT_EQ(asset.meshes[0]->materialIndex, 0);
    // An import can succeed and still log errors, so the log is checked on its own.
    EXPECT_EQ(log.err.str(), "");
}

TEST_F(GltfReadTest, TheSameDocumentImportsAsTextAsGlbAndFromStandardInput)
{
    DocumentBuilder builder;
    builder.triangle();
    ASSERT_TRUE(importText(builder.text()).ok());
    // This is a copy, since the asset it comes from is replaced before the second import.
    const auto fromText = asset.meshes.at(0)->positions->vector();

    // Without the reset, the mesh of the text import could satisfy the comparison below.
    asset = qvnx::Asset();
    // The printed byte count is captured just to keep it out of the test output. GoogleTest allows
    // one capture of stdout at a time, so each start needs its GetCapturedStdout.
    testing::internal::CaptureStdout();
    qvn::Result piped = importStdin(builder.glb());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(piped.ok()) << piped.messageText();
    EXPECT_EQ(asset.meshes.at(0)->positions->vector(), fromText);
}

TEST_F(GltfReadTest, AByteOrderMarkBeforeTheTextIsAccepted)
{
    DocumentBuilder builder;
    builder.triangle();
    // The mark is three bytes that the JSON grammar does not allow, so it has to be passed over
    // before the text is parsed.
    qvn::Result result = importText("\xEF\xBB\xBF" + builder.text());
    ASSERT_TRUE(result.ok()) << result.messageText();
    EXPECT_EQ(asset.meshes.size(), 1u);
}

TEST_F(GltfReadTest, ContainerFaultsAreRefusedWithoutReadingPastTheBytes)
{
    DocumentBuilder builder;
    builder.triangle();
    const std::vector<std::uint8_t> good = builder.glb();

    // A first chunk longer than the file: no pre-check, the parser refuses.
    std::vector<std::uint8_t> longJson = good;
    // Bytes 12 to 15 hold the length of the first chunk, little-endian. With 0xFF in the lower two
    // it is at least 65535, far more than this small document has.
    longJson[12] = 0xFF;
    longJson[13] = 0xFF;
    EXPECT_EQ(importGlb(longJson).messageText(), "Cannot load GLTF: Invalid glTF binary.");

    // A binary chunk whose data ends past the declared length (by the size of its header).
    std::vector<std::uint8_t> longBin = good;
    // 20 is the 12-byte file header plus the 8-byte header of the JSON chunk. Just the lower two
    // bytes of the chunk length are used, which is enough while the JSON stays under 65536 bytes.
    const std::size_t jsonEnd = 20 + (good[12] | (good[13] << 8));
    // What follows the JSON is the 8-byte header of the BIN chunk and its data. Declaring the
    // whole of it as data moves the end of the chunk 8 bytes past the end of the file.
    const std::uint32_t binLength = static_cast<std::uint32_t>(good.size() - jsonEnd);
    longBin[jsonEnd] = static_cast<std::uint8_t>(binLength);
    longBin[jsonEnd + 1] = static_cast<std::uint8_t>(binLength >> 8);
    EXPECT_EQ(importGlb(longBin).messageText(), "Cannot load GLTF: BIN Chunk data length exceeds the GLB size.");

    // At most 20 bytes: judged by the parser alone.
    EXPECT_EQ(importGlb(std::vector<std::uint8_t>(good.begin(), good.begin() + 20)).messageText(),
              "Cannot load GLTF: Invalid glTF binary.");
}

TEST_F(GltfReadTest, EachParserWarningGoesOnALineOfItsOwn)
{
    // The parser says two lines about an image file that is missing.
    restrictToSubfolders(false);
    DocumentBuilder builder;
    builder.triangle();
    builder.doc["images"] = json::array({{{"uri", "missing.png"}}});
    // An image that cannot be loaded costs warnings, not the import.
    ASSERT_TRUE(importText(builder.text()).ok());
    const std::string warnings = log.warn.str();
    EXPECT_NE(warnings.find("WARNING: File not found : missing.png\n"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("WARNING: Failed to load external 'uri' for image[0]"), std::string::npos) << warnings;
    // The two searches above would not notice a further line without the prefix, so the log is
    // also checked line by line.
    std::istringstream lines(warnings);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.starts_with("WARNING: ")) << line;
}

TEST_F(GltfReadTest, BytesThatAreNotUtf8AreReadWithAWarning)
{
    const std::string kWarning = "WARNING: The glTF JSON text holds bytes that are not UTF-8; they are read as they "
                                 "stand.\n";
    DocumentBuilder builder;
    builder.triangle();
    builder.doc["nodes"][0]["name"] = "caf\u00e9";
    ASSERT_TRUE(importText(builder.text()).ok());
    EXPECT_EQ(log.warn.str().find(kWarning), std::string::npos) << log.warn.str();

    // The same name in Latin-1.
    std::string text = builder.text();
    const std::size_t at = text.find("caf\xC3\xA9");
    // replace would throw for npos, so the test stops here if the name was written in another
    // form, such as an escape sequence.
    ASSERT_NE(at, std::string::npos);
    // Five bytes become four. A lone 0xE9 opens a three-byte UTF-8 sequence, and the closing quote
    // behind it cannot continue one. The text form has no length fields to adjust, as a GLB would.
    text.replace(at, 5, "caf\xE9");
    asset = qvnx::Asset();
    ASSERT_TRUE(importText(text).ok());
    EXPECT_NE(log.warn.str().find(kWarning), std::string::npos) << log.warn.str();
    ASSERT_EQ(asset.rootNode.children.size(), 1u);
    // The name comes through byte for byte, neither converted to UTF-8 nor given a replacement
    // character.
    EXPECT_EQ(asset.rootNode.children[0].name, "caf\xE9");
}

TEST_F(GltfReadTest, TheFormatsPutTheirPrefixInFront)
{
    qvn::Service<qvnx::IGltfIo>::Guard reader(qvnx::gltf::makeGltfIo());
    qvnx::initFileFormats();
    const std::string missing = (folder.path() / "missing").string();
    struct Case {
        const char* extension;
        const char* prefix;
    };
    for (const Case& entry : {Case{".gltf", "Failed to load GLTF file: "}, Case{".glb", "Failed to load GLB file: "},
                              Case{".vrm", "Failed to load VRM file: "}}) {
        // No file of this name exists, so the format has to be found by the extension alone.
        qvnx::IFileFormat* format = qvnx::findFormatByFileName(missing + entry.extension);
        ASSERT_NE(format, nullptr) << entry.extension;
        qvnx::Asset target;
        qvn::Result result = format->read(missing + entry.extension, target);
        // The reader refuses as invalid input; the import driver makes a missing file code 4.
        EXPECT_EQ(result.code(), 1);
        // Two prefixes are chained. For .glb the text is "Failed to load GLB file: Cannot load
        // GLTF: cannot open file"; the inner part is the same for the three formats.
        EXPECT_EQ(result.messageText(), std::string(entry.prefix) + "Cannot load GLTF: cannot open file")
            << entry.extension;
    }
}

} // namespace
} // namespace gltf_test
