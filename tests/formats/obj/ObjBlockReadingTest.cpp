// OBJ files larger than the block the reader takes at a time: statements after the first
// block, line ends split between blocks and the material-library fallback behave as they do
// in a small file.

#include "tests/formats/obj/ObjTestSupport.h"

#include "asset/Asset.h"
#include "formats/obj/ObjDetails.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"

#include <gmock/gmock.h>

#include <string>

namespace obj_block_test {

using namespace obj_test;
using ::testing::HasSubstr;
using ::testing::Not;

// The block the reader takes at a time.
constexpr std::size_t kBlock = qvnx::ObjFileBuffer::kBlockBytes;

// Comment lines with the line end given, until the text is `bytes` long and ends with a
// line end there.
void padWithComments(std::string& text, std::size_t bytes, const std::string& lineEnd)
{
    const std::string line = "# padding padding padding padding padding padding" + lineEnd;
    while (text.size() + line.size() + lineEnd.size() + 1 <= bytes)
        text += line;
    text += "#" + std::string(bytes - text.size() - lineEnd.size() - 1, 'x') + lineEnd;
}

std::size_t lineCount(const std::string& text)
{
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++lines;
    return lines;
}

class ObjBlockReading : public ObjTest {};

TEST_F(ObjBlockReading, LargePolygonAndIndexErrorsBeyondTheFirstBlock)
{
    std::string circle;
    for (int i = 0; i < 300; ++i)
        circle += "v " + std::to_string(std::cos(i * 2 * M_PI / 300)) + " " +
                  std::to_string(std::sin(i * 2 * M_PI / 300)) + " 0\n";
    // A line that runs across the end of the first block, a "\r\n" whose "\r" is the last
    // byte of the first block, and lone "\r" line ends.
    const struct {
        const char* name;
        std::string lineEnd;
        std::size_t padTo;
    } cases[] = {
        {"line feeds, line across the block end", "\n", kBlock - 7},
        {"carriage return and line feed split by the block end", "\r\n", kBlock + 1},
        {"carriage returns alone", "\r", kBlock + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = circle;
        padWithComments(text, c.padTo, c.lineEnd);
        // A polygon of more corners than one byte counts, then a triangle.
        std::string polygon = "f";
        for (int i = 1; i <= 300; ++i)
            polygon.append(" ").append(std::to_string(i));
        const std::string faces =
            "o round" + c.lineEnd + polygon + c.lineEnd + "o tri" + c.lineEnd + "f 1 2 3" + c.lineEnd;
        write("large.obj", text + faces);
        ASSERT_TRUE(read("large.obj").ok()) << log.err.str();
        ASSERT_EQ(asset.meshes.size(), 2u);
        EXPECT_EQ(asset.meshes[0]->positionIndices.size(), 3u * 298);
        EXPECT_EQ(asset.meshes[1]->positionIndices.size(), 3u);

        // An overflowing index after the first block is reported with its own line.
        const std::string bad = text + faces + "f 1 2 99999999999" + c.lineEnd;
        write("bad.obj", bad);
        log.err.str("");
        EXPECT_FALSE(read("bad.obj").ok());
        EXPECT_THAT(log.err.str(),
                    HasSubstr("Index '99999999999' is out of range on line " + std::to_string(lineCount(bad)) + "."));
    }
}

TEST_F(ObjBlockReading, ParseErrorEarlyInALargeFileIsReportedAsSuch)
{
    // The parser stops at the bad face and never reads the rest of the file: its own message
    // is the error, not a failed read.
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n";
    padWithComments(text, 2 * kBlock + 5, "\n");
    write("early.obj", text);
    EXPECT_FALSE(read("early.obj").ok());
    EXPECT_THAT(log.err.str(), HasSubstr("Failed parse `f' line"));
    EXPECT_THAT(log.err.str(), Not(HasSubstr("Cannot open file")));
}

TEST_F(ObjBlockReading, MtllibWithBackslashAfterTheFirstBlockFindsItsLibrary)
{
    write("lib/m.mtl", "newmtl M\nKd 0.25 0.5 0.75\n");
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    padWithComments(text, kBlock + 100, "\n");
    write("far.obj", text + "mtllib lib\\m.mtl\nusemtl M\nf 1 2 3\n");
    ASSERT_TRUE(read("far.obj").ok()) << log.err.str();
    ASSERT_FALSE(asset.materialGroups.empty());
    const auto material = qvnmat::getGLTFMaterial(asset.materialGroups[0]);
    ASSERT_TRUE(material);
    EXPECT_EQ(material->getName(), "M");
    const qvnmat::MaterialValue* colour = material->getValue(qvnmat::BaseColor);
    ASSERT_TRUE(colour);
    EXPECT_NEAR((*colour)[2], 0.75, 1e-6);
}

} // namespace obj_block_test
