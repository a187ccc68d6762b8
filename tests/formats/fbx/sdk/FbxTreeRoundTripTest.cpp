/*
 * Writes record trees with the binary and ASCII writers, reads them back through the one shared
 * reader and compares the result with the original tree. The reader reports the encoding and the
 * version next to the tree, so the tests also check what it recognised. Other tests look at the
 * written bytes themselves, at fixed offsets or by searching for known sequences, or feed handmade
 * ASCII text to the reader. The Base64 pair is tested by itself at the end.
 */
#include "formats/fbx/sdk/FbxBase64.h"
#include "tests/formats/fbx/sdk/FbxTestSupport.h"

#include <algorithm>
#include <cstring>

namespace fbx_sdk_test {
namespace {

using qvnfbx::Element;

// Failures are recorded with EXPECT, so the caller still gets a tree, perhaps an incomplete one,
// and its own comparison runs too. The version is handed out only when the caller passes a
// pointer.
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

// The version chooses the record header layout: 7400 writes 32-bit fields, the default 64-bit
// ones. A failed write is recorded and whatever bytes exist are returned.
std::vector<std::uint8_t> binaryOf(const Element& tree, std::uint32_t version = qvnfbx::kBinaryWriteVersion)
{
    std::vector<std::uint8_t> bytes;
    const qvn::Result written = qvnfbx::writeBinaryTree(tree, bytes, version);
    EXPECT_TRUE(written.ok()) << written.messageText();
    return bytes;
}

// Each leg starts from the tree the previous leg read but is compared with the original, so the
// first failing line names the conversion that lost something.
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
    // A narrow record header has 13 bytes (three 32-bit fields and the name length), a wide one
    // 25. The trees must be equal although every offset in the files differs.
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
    // Raw, the array would take 10000 * 8 = 80000 bytes, so a file below 2000 bytes proves that it
    // was packed.
    tree.add("Zeros", {std::vector<double>(10000, 0.0)});
    const std::vector<std::uint8_t> packed = binaryOf(tree);
    EXPECT_LT(packed.size(), 2000u) << "an array of 10000 zeros should be zlib-compressed";
    EXPECT_EQ(readBack(packed, qvnfbx::Encoding::Binary), tree);

    // 128 elements stay raw: the array's encoding field (after count) is 0 and its length is
    // the full byte size.
    Element small;
    small.add("A", {std::vector<std::int32_t>(128, 5)});
    const std::vector<std::uint8_t> raw = binaryOf(small);
    // The sum is 54 and holds only for this tree: 25 is the wide record header, the name "A" takes
    // one byte, and the array is the first value of the first record. A longer name or version
    // 7400 would move it.
    const std::size_t array = 27 + 25 + 1 + 1; // header, record header, name, type letter
    // Copied with memcpy because offset 54 is not a multiple of four and must not be read through
    // a uint32_t pointer.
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
    // 27 bytes: the text with its two trailing spaces, the bytes 0, 0x1A, 0, then the version as a
    // little-endian 32-bit number, 0x1E14 = 7700.
    const std::uint8_t header[] = {'K', 'a', 'y', 'd', 'a', 'r', 'a', ' ',  'F', 'B',  'X',  ' ', 'B', 'i',
                                   'n', 'a', 'r', 'y', ' ', ' ', 0,   0x1A, 0,   0x14, 0x1E, 0,   0};
    // Stops the test here when the output is too short, since memcmp would otherwise read past its
    // end.
    ASSERT_GE(bytes.size(), sizeof(header));
    EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof(header)), 0);

    EXPECT_EQ(footerVersion(bytes), 7700u);
    EXPECT_EQ(footerVersion(binaryOf(tree, 7400)), 7400u);
    // The footer code follows the top-level zero record.
    const std::uint8_t code[] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                 0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
    // When the code is not found, std::search returns the end and codeAt equals the size; the
    // assertion below catches that before the position is used.
    const std::size_t codeAt = static_cast<std::size_t>(
        std::search(bytes.begin(), bytes.end(), std::begin(code), std::end(code)) - bytes.begin());
    ASSERT_LT(codeAt, bytes.size());
    // The window is exactly 25 bytes long, one wide record header, so a count of 25 means that
    // each of its bytes is zero.
    EXPECT_EQ(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(codeAt) - 25,
                         bytes.begin() + static_cast<std::ptrdiff_t>(codeAt), 0),
              25);
}

TEST(FbxTreeRoundTrip, AsciiStartsWithItsVersionLineAndMapsObjectNames)
{
    const std::string ascii = qvnfbx::writeAsciiTree(everyTypeTree());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(ascii.rfind("; FBX 7.7.0 project file\n", 0), 0u);
    EXPECT_NE(ascii.find("\"Geometry::Cube\""), std::string::npos);
    // The length is given explicitly because the literal starts with a zero byte and would
    // otherwise become an empty string.
    EXPECT_EQ(ascii.find(std::string("\0\1", 2)), std::string::npos);
    EXPECT_NE(ascii.find("&quot;quoted&quot;"), std::string::npos);
}

TEST(FbxTreeRoundTrip, AsciiFromOtherWritersTakesTypesFromTheRecordNames)
{
    // Whole numbers stand where doubles are expected, one array breaks its line after a comma, and
    // a number carries a plus sign.
    const std::string text = "; FBX 7.4.0 project file\n"
                             "Objects:  {\n"
                             "\tGeometry: 12345, \"Geometry::Box\", \"Mesh\" {\n"
                             "\t\tVertices: *3 {\n\t\t\ta: 0,1,2\n\t\t} \n"
                             "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,\n-3\n\t\t} \n"
                             "\t\tOther: *2 {\n\t\t\ta: 1,2\n\t\t} \n"
                             "\t\tDecimals: *2 {\n\t\t\ta: 1.5,2\n\t\t} \n"
                             "\t\tShading: Y\n"
                             "\t\tDefault: 0\n"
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
    // Written as 0,1,2 but read as doubles because of the record name. Under the name Other, whole
    // numbers become 64-bit integers, and under Decimals the single 1.5 makes the whole array
    // double.
    EXPECT_EQ(geometry->child("Vertices")->values[0], qvnfbx::Value(std::vector<double>{0, 1, 2}));
    EXPECT_EQ(geometry->child("PolygonVertexIndex")->values[0], qvnfbx::Value(std::vector<std::int32_t>{0, 1, -3}));
    EXPECT_EQ(geometry->child("Other")->values[0], qvnfbx::Value(std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(geometry->child("Decimals")->values[0], qvnfbx::Value(std::vector<double>{1.5, 2}));
    EXPECT_EQ(geometry->child("Shading")->values[0], qvnfbx::Value(true));
    EXPECT_EQ(geometry->child("Default")->values[0], qvnfbx::Value(0.0));
    const auto& properties = geometry->children;
    // The last two children are both named P, so they are taken by position. The fifth value 1
    // becomes a double in the record that says "double", and +4 a 32-bit integer in the one that
    // says "int".
    EXPECT_EQ(properties[properties.size() - 2].values[4], qvnfbx::Value(1.0));
    EXPECT_EQ(properties.back().values[4], qvnfbx::Value(std::int32_t{4}));
}

TEST(FbxTreeRoundTrip, AsciiValuesContinueOnTheFollowingLines)
{
    // Some writers start a long list on the line after its name and end each line with the
    // comma; a name followed by a record on the next line keeps no values.
    struct Case {
        const char* what;
        const char* body;
        // Its length is also the expected number of top-level records, so a value list that
        // swallowed the next record fails too.
        std::vector<std::size_t> valueCounts; // per top-level record
    };
    const Case cases[] = {
        {"keys on the next lines", "Key: \n\t\t1924423250,0.5,L,\n\t\t3848846500,1.5,L\nColor: 1,1,1\n", {6, 3}},
        {"after a blank line and a comment", "Key:\n\n; keys\n  1,\n  2\n  ,3\n", {3}},
        {"an empty first item on the next line", "Content:\n , \"Zm9v\"\n", {1}},
        {"a record on the next line", "Empty:\nNext: 1\n", {0, 1}},
        {"the closing brace on the next line", "Outer:  {\n\tInner:\n}\nAfter: 2\n", {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Element tree =
            readBack(bytesOf(std::string("; FBX 7.4.0 project file\n") + c.body), qvnfbx::Encoding::Ascii);
        // Has to stop the case on a mismatch, as the loop below indexes the children by the
        // expected count.
        ASSERT_EQ(tree.children.size(), c.valueCounts.size());
        for (std::size_t i = 0; i < c.valueCounts.size(); ++i)
            EXPECT_EQ(tree.children[i].values.size(), c.valueCounts[i]) << tree.children[i].name;
    }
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
        // The 9 is there before decoding, so the test sees that decoding appends; it is removed
        // again before the comparison.
        std::vector<std::uint8_t> decoded{9};
        ASSERT_TRUE(qvnfbx::appendDecodedBase64(c.text, decoded)) << c.text;
        decoded.erase(decoded.begin());
        EXPECT_EQ(decoded, c.bytes) << c.text;
    }
    // In turn: a length that is no multiple of four, too much padding, data after padding, a
    // character outside the alphabet, and leading padding. "Zm9v!A==" begins with a valid group,
    // so a decoder that appended as it went would leave "foo" behind the 9.
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "=Zm9"}) {
        std::vector<std::uint8_t> decoded{9};
        EXPECT_FALSE(qvnfbx::appendDecodedBase64(bad, decoded)) << bad;
        EXPECT_EQ(decoded, std::vector<std::uint8_t>{9}) << bad;
    }
}

} // namespace
} // namespace fbx_sdk_test
