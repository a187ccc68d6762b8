#include "formats/fbx/sdk/FbxBase64.h"
#include "tests/formats/fbx/sdk/FbxTestSupport.h"

#include <cstring>

namespace fbx_sdk_test {
namespace {

using qvnfbx::Element;

Element readBack(const std::vector<std::uint8_t>& bytes, qvnfbx::Encoding expected, std::uint32_t* version = nullptr)
{
    Element tree;
    qvnfbx::TreeReadResult info;
    const qvn::Result read = qvnfbx::readTree(bytes, tree, info);
    EXPECT_TRUE(read.ok()) << read.messageText();
    EXPECT_EQ(info.encoding, expected);
    if (version)
        *version = info.version;
    return tree;
}

std::vector<std::uint8_t> binaryOf(const Element& tree, std::uint32_t version = qvnfbx::kBinaryWriteVersion)
{
    std::vector<std::uint8_t> bytes;
    const qvn::Result written = qvnfbx::writeBinaryTree(tree, bytes, version);
    EXPECT_TRUE(written.ok()) << written.messageText();
    return bytes;
}

TEST(FbxTreeRoundTrip, BinaryAsciiBinaryKeepsNamesTypesAndValues)
{
    const Element original = everyTypeTree();
    const Element fromBinary = readBack(binaryOf(original), qvnfbx::Encoding::Binary);
    EXPECT_EQ(fromBinary, original);
    const std::string ascii = qvnfbx::writeAsciiTree(fromBinary);
    const Element fromAscii = readBack(bytesOf(ascii), qvnfbx::Encoding::Ascii);
    EXPECT_EQ(fromAscii, original) << ascii;
    EXPECT_EQ(readBack(binaryOf(fromAscii), qvnfbx::Encoding::Binary), original);
    // The same tree always gives the same text.
    EXPECT_EQ(qvnfbx::writeAsciiTree(fromAscii), ascii);
}

TEST(FbxTreeRoundTrip, OlderVersionWithNarrowHeadersReadsLikeTheCurrentOne)
{
    const Element original = everyTypeTree();
    const std::vector<std::uint8_t> narrow = binaryOf(original, 7400);
    const std::vector<std::uint8_t> wide = binaryOf(original);
    std::uint32_t version = 0;
    EXPECT_EQ(readBack(narrow, qvnfbx::Encoding::Binary, &version), original);
    EXPECT_EQ(version, 7400u);
    EXPECT_EQ(readBack(wide, qvnfbx::Encoding::Binary, &version), original);
    EXPECT_EQ(version, 7700u);
    // Each record header is 12 bytes shorter with 32-bit fields.
    EXPECT_LT(narrow.size(), wide.size());
}

TEST(FbxTreeRoundTrip, LargeArraysAreCompressedAndSmallOnesAreNot)
{
    Element tree;
    tree.add("Zeros", {std::vector<double>(10000, 0.0)});
    const std::vector<std::uint8_t> packed = binaryOf(tree);
    EXPECT_LT(packed.size(), 2000u) << "an array of 10000 zeros should be zlib-compressed";
    EXPECT_EQ(readBack(packed, qvnfbx::Encoding::Binary), tree);

    // 128 elements stay raw: the array's encoding field (after count) is 0 and its length is
    // the full byte size.
    Element small;
    small.add("A", {std::vector<std::int32_t>(128, 5)});
    const std::vector<std::uint8_t> raw = binaryOf(small);
    const std::size_t array = 27 + 25 + 1 + 1; // header, record header, name, type letter
    std::uint32_t fields[3];
    std::memcpy(fields, raw.data() + array, sizeof(fields));
    EXPECT_EQ(fields[0], 128u);
    EXPECT_EQ(fields[1], 0u);
    EXPECT_EQ(fields[2], 128u * 4);
}

TEST(FbxTreeRoundTrip, WrittenBinaryHasTheHeaderZeroRecordsAndFooter)
{
    Element tree = everyTypeTree();
    const std::vector<std::uint8_t> bytes = binaryOf(tree);
    const std::uint8_t header[] = {'K', 'a', 'y', 'd', 'a', 'r', 'a', ' ',  'F', 'B',  'X',  ' ', 'B', 'i',
                                   'n', 'a', 'r', 'y', ' ', ' ', 0,   0x1A, 0,   0x14, 0x1E, 0,   0};
    ASSERT_GE(bytes.size(), sizeof(header));
    EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof(header)), 0);

    // Footer: code, zero padding to a multiple of 16, four zero bytes, the version, 120 zero
    // bytes, the closing magic.
    const std::uint8_t magic[] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                  0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
    ASSERT_GT(bytes.size(), 16u + 120 + 8);
    const std::size_t magicAt = bytes.size() - 16;
    EXPECT_EQ(std::memcmp(bytes.data() + magicAt, magic, 16), 0);
    for (std::size_t i = magicAt - 120; i < magicAt; ++i)
        ASSERT_EQ(bytes[i], 0) << "zero block byte " << i;
    std::uint32_t version = 0;
    std::memcpy(&version, bytes.data() + magicAt - 124, 4);
    EXPECT_EQ(version, 7700u);
    EXPECT_EQ((magicAt - 128) % 16, 0u) << "the version block starts on a multiple of 16";
}

TEST(FbxTreeRoundTrip, AsciiStartsWithItsVersionLineAndMapsObjectNames)
{
    const std::string ascii = qvnfbx::writeAsciiTree(everyTypeTree());
    EXPECT_EQ(ascii.rfind("; FBX 7.7.0 project file\n", 0), 0u);
    EXPECT_NE(ascii.find("\"Geometry::Cube\""), std::string::npos);
    EXPECT_EQ(ascii.find(std::string("\0\1", 2)), std::string::npos);
    EXPECT_NE(ascii.find("&quot;quoted&quot;"), std::string::npos);
}

TEST(FbxTreeRoundTrip, AsciiFromOtherWritersTakesTypesFromTheRecordNames)
{
    const std::string text = "; FBX 7.4.0 project file\n"
                             "Objects:  {\n"
                             "\tGeometry: 12345, \"Geometry::Box\", \"Mesh\" {\n"
                             "\t\tVertices: *3 {\n\t\t\ta: 0,1,2\n\t\t} \n"
                             "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,\n-3\n\t\t} \n"
                             "\t\tOther: *2 {\n\t\t\ta: 1,2\n\t\t} \n"
                             "\t\tDecimals: *2 {\n\t\t\ta: 1.5,2\n\t\t} \n"
                             "\t\tShading: Y\n"
                             "\t\tP: \"Size\", \"double\", \"Number\", \"\",1\n"
                             "\t\tP: \"Count\", \"int\", \"Integer\", \"\",+4\n"
                             "\t}\n"
                             "}\n";
    std::uint32_t version = 0;
    const Element tree = readBack(bytesOf(text), qvnfbx::Encoding::Ascii, &version);
    EXPECT_EQ(version, 7400u);
    const Element* geometry = tree.child("Objects") ? tree.child("Objects")->child("Geometry") : nullptr;
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->values[0], qvnfbx::Value(std::int64_t{12345}));
    EXPECT_EQ(geometry->values[1], qvnfbx::Value(qvnfbx::joinObjectName("Box", "Geometry")));
    EXPECT_EQ(geometry->child("Vertices")->values[0], qvnfbx::Value(std::vector<double>{0, 1, 2}));
    EXPECT_EQ(geometry->child("PolygonVertexIndex")->values[0], qvnfbx::Value(std::vector<std::int32_t>{0, 1, -3}));
    EXPECT_EQ(geometry->child("Other")->values[0], qvnfbx::Value(std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(geometry->child("Decimals")->values[0], qvnfbx::Value(std::vector<double>{1.5, 2}));
    EXPECT_EQ(geometry->child("Shading")->values[0], qvnfbx::Value(true));
    const auto& properties = geometry->children;
    EXPECT_EQ(properties[properties.size() - 2].values[4], qvnfbx::Value(1.0));
    EXPECT_EQ(properties.back().values[4], qvnfbx::Value(std::int32_t{4}));
}

TEST(FbxBase64, EncodesAndDecodesEveryPaddingLength)
{
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {{{}, ""},
                 {{'f'}, "Zg=="},
                 {{'f', 'o'}, "Zm8="},
                 {{'f', 'o', 'o'}, "Zm9v"},
                 {{0xff, 0x00, 0xfe, 0x7f}, "/wD+fw=="}};
    for (const auto& c : cases) {
        EXPECT_EQ(qvnfbx::encodeBase64(c.bytes), c.text);
        std::vector<std::uint8_t> decoded{9};
        ASSERT_TRUE(qvnfbx::appendDecodedBase64(c.text, decoded)) << c.text;
        decoded.erase(decoded.begin());
        EXPECT_EQ(decoded, c.bytes) << c.text;
    }
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "=Zm9"}) {
        std::vector<std::uint8_t> decoded{9};
        EXPECT_FALSE(qvnfbx::appendDecodedBase64(bad, decoded)) << bad;
        EXPECT_EQ(decoded, std::vector<std::uint8_t>{9}) << bad;
    }
}

} // namespace
} // namespace fbx_sdk_test
