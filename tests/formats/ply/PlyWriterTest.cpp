/*
 * Writes small meshes through the PLY format and checks the resulting file byte by byte, as text,
 * or by reading it back with the project's importer and with assimp. The tests share one settings
 * entry, which they adjust before a write; the write puts the output in a temporary folder, and
 * the checks then load it from there. Most cases start from a coloured square whose two faces
 * disagree on the UV pair of one shared vertex, so the expected output has five vertices instead
 * of four. The rest cover malformed meshes, texture files, scaling and flattening, and failures
 * that must be reported.
 */
#include "formats/FileFormats.h"
#include "formats/GeneratorLabel.h"
#include "formats/ply/PlyFormat.h"
#include "tests/formats/meshfiles/MeshFileTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <gmock/gmock.h>

#include <array>
#include <cmath>
#include <limits>
#include <sstream>

namespace meshfiles_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class PlyWriterTest : public MeshFileTest {
protected:
    PlyWriterTest()
    {
        // Face order optimisation is off because the tests compare face indices and corners in the
        // order the input mesh has them.
        entry = exportEntry<kPlyAlternative>();
        entry.optimizeFaceOrder.value = false;
    }
    // Returns a reference into the shared entry, so a change made through it applies to the
    // following writes of the same test, including those in later blocks or loop passes.
    qvnx::settings::SPlyExport& ply() { return entry.format.get<kPlyAlternative>().ply; }

    // Writes the asset through the format; the result.
    qvn::Result write(qvnx::Asset& asset)
    {
        // A new format object serves each call, so only the entry, the log and the folder carry
        // over between two writes of one test. The name goes in without its extension, and the
        // result lands in out.ply.
        qvnx::FileFormat_PLY format;
        return format.write(asset, folder.path().string(), (folder.path() / "out").string(), "ply", entry, metrics);
    }
    std::string written() const { return readBytes(folder.path() / "out.ply"); }

    // The square with colours and per-corner UVs (their own index buffer).
    static std::shared_ptr<qvnx::Asset> colouredSquare()
    {
        auto asset = squareAsset();
        qvnx::Mesh& mesh = *asset->meshes[0];
        // Four RGBA values per vertex. Vertex 0 is ordinary; the others hold values outside 0 to
        // 1, a NaN, an infinity, and 0.999, which tells truncation from rounding.
        mesh.colors.vector() = {1.0,
                                0.5,
                                0.0,
                                1.0,
                                -0.1,
                                std::nan(""),
                                2.0,
                                0.5,
                                0.0,
                                0.0,
                                0.0,
                                0.0,
                                std::numeric_limits<double>::infinity(),
                                1e300,
                                0.999,
                                1.0};
        mesh.addUvSet();
        // Five pairs for four positions: pair 4, (0.25, 0.75), is a second one for vertex 0.
        mesh.getUvSet(0)->vector() = {0, 0, 1, 0, 1, 1, 0, 1, 0.25, 0.75};
        // Corner 3, the first of the second face, sits on vertex 0 but takes pair 4, while corner
        // 0 takes pair 0. The two pairs differ, which forces the writer to split that vertex.
        mesh.getUvIndexSet(0)->vector() = {0, 1, 2, 4, 2, 3};
        return asset;
    }

    qvnx::settings::SExport entry;
};

// The header of the square: with texture coordinates per vertex, its seam vertex split in two.
std::string binaryHeader(bool colours, bool texcoords, const std::string& textureComment = "")
{
    std::string header = "ply\nformat binary_little_endian 1.0\ncomment " + qvnx::makeGeneratorLabel() + "\n";
    if (!textureComment.empty())
        header += "comment TextureFile " + textureComment + "\n";
    // Split vertices exist only for the sake of texture coordinates, so without them the count
    // stays at the four positions.
    header += std::string("element vertex ") + (texcoords ? "5" : "4") +
              "\nproperty float x\nproperty float y\nproperty float z\n";
    if (colours)
        header += "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n";
    if (texcoords)
        header += "property float s\nproperty float t\n";
    header += "element face 2\nproperty list uchar int vertex_indices\n";
    // The header ends with this newline, so its length is also the offset of the first body byte;
    // the body test relies on that.
    return header + "end_header\n";
}

TEST_F(PlyWriterTest, BinaryHeaderAndSizeWithAndWithoutColoursAndTexcoords)
{
    // Both passes write the same path, the longer file first, so the exact size check would also
    // notice bytes left over from the earlier one.
    for (bool full : {true, false}) {
        SCOPED_TRACE(full);
        auto asset = full ? colouredSquare() : squareAsset();
        ASSERT_TRUE(write(*asset).ok()) << log.err.str();
        const std::string bytes = written();
        const std::string header = binaryHeader(full, full);
        ASSERT_THAT(bytes, StartsWith(header));
        // A vertex takes 12 bytes of position, 4 of colour and 8 of s and t; a face takes one
        // count byte and three 4-byte indices, 13 in all. The full body is 5 * 24 + 26 = 146
        // bytes, the plain one 4 * 12 + 26 = 74.
        EXPECT_EQ(bytes.size(), header.size() + (full ? 5 * (12 + 4 + 8) : 4 * 12) + 2 * 13);
    }
}

TEST_F(PlyWriterTest, OneUvPairPerVertexIsWrittenPerVertexAndReadsBack)
{
    // Its own UV index buffer, but every corner of a vertex has the same pair.
    auto asset = squareAsset();
    qvnx::Mesh& mesh = *asset->meshes[0];
    mesh.addUvSet();
    mesh.getUvSet(0)->vector() = {0, 0, 1, 0, 1, 1, 0, 1, 1, 1};
    // Vertex 2 uses pair 2 in the first face and pair 4 in the second, both (1, 1). The writer
    // must compare the values and not the indices, or it would split this vertex needlessly.
    mesh.getUvIndexSet(0)->vector() = {0, 1, 2, 0, 4, 3};
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary);
        ply().preferBinaryFormat.value = binary;
        ASSERT_TRUE(write(*asset).ok()) << log.err.str();
        const std::string bytes = written();
        // No per-face texcoord list may appear; the UVs belong to the vertex element.
        EXPECT_THAT(bytes, Not(HasSubstr("texcoord")));
        EXPECT_THAT(bytes, HasSubstr("property float z\nproperty float s\nproperty float t\nelement face 2\n"));
        qvnx::Asset back;
        ASSERT_TRUE(qvnx::importPly((folder.path() / "out.ply").string(), back)) << log.err.str();
        const qvnx::Mesh& read = *back.meshes.at(0);
        ASSERT_EQ(read.getNumUvSets(), 1u);
        // The duplicate pair 4 is gone: four pairs remain, one per vertex, which is why the UV
        // indices equal the position indices.
        EXPECT_THAT(read.getUvSet(0)->vector(), ElementsAre(0, 0, 1, 0, 1, 1, 0, 1));
        EXPECT_EQ(read.getUvIndexSet(0)->vector(), read.positionIndices.vector());
    }
}

TEST_F(PlyWriterTest, BinaryBodyHoldsColourBytesFacesAndSplitSeamVertices)
{
    auto asset = colouredSquare();
    ASSERT_TRUE(write(*asset).ok()) << log.err.str();
    const std::string bytes = written();
    const std::size_t body = binaryHeader(true, true).size();
    // The inner cast matters where char is signed: byte 231 would otherwise turn negative and
    // widen to a huge unsigned number.
    auto byteAt = [&](std::size_t offset) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[offset])); };
    // Copied with memcpy because the header length can put the value at any alignment. The bytes
    // are taken in host order, which matches the file on a little-endian machine.
    auto floatAt = [&](std::size_t offset) {
        float value;
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    };
    auto intAt = [&](std::size_t offset) {
        std::int32_t value;
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    };
    // A vertex is x, y, z, four colour bytes, s, t: 24 bytes.
    // Vertex 0: (0, 0, 0), 1.0, 0.5, 0.0, 1.0 and the UV pair of the first face.
    EXPECT_EQ(floatAt(body), 0.0f);
    // Colours are scaled by 255 and truncated: 0.5 gives 127.5 and is stored as 127.
    EXPECT_THAT((std::vector<unsigned>{byteAt(body + 12), byteAt(body + 13), byteAt(body + 14), byteAt(body + 15)}),
                ElementsAre(255u, 127u, 0u, 255u));
    EXPECT_THAT((std::vector<float>{floatAt(body + 16), floatAt(body + 20)}), ElementsAre(0.0f, 0.0f));
    // Vertex 1: -0.1 gives -25 kept as its low byte, NaN 0, 2.0 510 kept as 254, 0.5 127.
    EXPECT_EQ(floatAt(body + 24), 1.0f);
    // The low bytes work out as 256 - 25 = 231 and 510 - 256 = 254, so out-of-range colours wrap
    // and are not clamped.
    EXPECT_THAT((std::vector<unsigned>{byteAt(body + 36), byteAt(body + 37), byteAt(body + 38), byteAt(body + 39)}),
                ElementsAre(231u, 0u, 254u, 127u));
    // Vertex 3: infinity and 1e300 give 0.
    EXPECT_EQ(byteAt(body + 84), 0u);
    EXPECT_EQ(byteAt(body + 85), 0u);
    // 0.999 * 255 is 254.7; rounding would have given 255.
    EXPECT_EQ(byteAt(body + 86), 254u);
    // Vertex 4: the copy of vertex 0 with the second face's pair at the seam.
    const std::size_t copy = body + 4 * 24;
    EXPECT_THAT((std::vector<float>{floatAt(copy), floatAt(copy + 4), floatAt(copy + 8)}), ElementsAre(0, 0, 0));
    EXPECT_THAT((std::vector<unsigned>{byteAt(copy + 12), byteAt(copy + 13), byteAt(copy + 14), byteAt(copy + 15)}),
                ElementsAre(255u, 127u, 0u, 255u));
    EXPECT_THAT((std::vector<float>{floatAt(copy + 16), floatAt(copy + 20)}), ElementsAre(0.25f, 0.75f));

    // Faces follow directly after the five vertices, the appended copy included.
    const std::size_t faces = body + 5 * 24;
    EXPECT_EQ(byteAt(faces), 3u);
    EXPECT_THAT((std::vector<std::int32_t>{intAt(faces + 1), intAt(faces + 5), intAt(faces + 9)}),
                ElementsAre(0, 1, 2));
    // The second face begins at offset 13 with its count byte, so its indices start at 14. Its
    // first corner names vertex 4, the copy, where the mesh had vertex 0.
    EXPECT_THAT((std::vector<std::int32_t>{intAt(faces + 14), intAt(faces + 18), intAt(faces + 22)}),
                ElementsAre(4, 2, 3));
}

TEST_F(PlyWriterTest, AsciiBodyPutsOneBlankAfterEveryValue)
{
    ply().preferBinaryFormat.value = false;
    auto asset = colouredSquare();
    // More digits than the text form keeps: the file shows six significant ones, 0.123457.
    asset->meshes[0]->positions->vector()[0] = 0.123456789;
    ASSERT_TRUE(write(*asset).ok()) << log.err.str();
    const std::string text = written();
    EXPECT_THAT(text, StartsWith("ply\nformat ascii 1.0\ncomment "));
    // The blank before each newline is part of the expected format, since a separator follows the
    // last value of a line too.
    EXPECT_THAT(text, HasSubstr("end_header\n0.123457 0 0 255 127 0 255 0 0 \n1 0 0 231 0 254 127 1 0 \n"));
    // The split vertex comes last and repeats the changed x and the colour of vertex 0; only its
    // UV pair differs.
    EXPECT_THAT(text, HasSubstr("\n0.123457 0 0 255 127 0 255 0.25 0.75 \n3 0 1 2 \n3 4 2 3 \n"));
}

// Per face corner: position, colour and UV pair, the mesh as a reader sees it whatever its
// vertices are.
std::vector<std::vector<double>> cornersOf(const qvnx::Mesh& mesh)
{
    std::vector<std::vector<double>> corners;
    // Works per corner so that splitting or renumbering vertices does not affect the comparison.
    // UV set 0 must exist and have an index for each position index.
    for (std::size_t i = 0; i < mesh.positionIndices.size(); ++i) {
        const std::size_t p = mesh.positionIndices[i];
        std::vector<double> corner;
        for (std::size_t k = 0; k < 3; ++k)
            corner.push_back((*mesh.positions)[3 * p + k]);
        // A mesh without colours skips this loop, so its corners have 5 numbers instead of 9.
        for (std::size_t k = 0; k < 4 && !mesh.colors.empty(); ++k)
            corner.push_back(mesh.colors[4 * p + k]);
        const std::size_t t = (*mesh.getUvIndexSet(0))[i];
        corner.push_back((*mesh.getUvSet(0))[2 * t]);
        corner.push_back((*mesh.getUvSet(0))[2 * t + 1]);
        corners.push_back(corner);
    }
    return corners;
}

TEST_F(PlyWriterTest, WrittenFileReadsBackTheSameMesh)
{
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary);
        ply().preferBinaryFormat.value = binary;
        auto asset = colouredSquare();
        // Only 0 and 1 are used because they survive the trip through a byte exactly; 0.5 would be
        // stored as 127, and a NaN never compares equal to itself.
        asset->meshes[0]->colors.vector() = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0};
        ASSERT_TRUE(write(*asset).ok()) << log.err.str();
        qvnx::Asset back;
        ASSERT_TRUE(qvnx::importPly((folder.path() / "out.ply").string(), back)) << log.err.str();
        const qvnx::Mesh& mesh = *back.meshes.at(0);
        ASSERT_EQ(mesh.getNumUvSets(), 1u);
        EXPECT_EQ(mesh.positions->size(), 5u * 3u); // the seam vertex split in two
        EXPECT_EQ(cornersOf(mesh), cornersOf(*asset->meshes[0]));
    }
}

// An independent reader of per-vertex s and t: assimp converts the written file to OBJ, whose
// "vt" lines keep every corner's UV pair.
TEST_F(PlyWriterTest, AssimpReadsTheUvsOfEveryCorner)
{
    // Probes for the tool first, so that a missing program fails with a clear hint and not as a
    // conversion error.
    ASSERT_EQ(qvntest::runProgram({"assimp", "version"}, qvntest::kProgramTimeLimit, "/dev/null"), 0)
        << "the assimp command (Debian's assimp-utils) is not installed; run scripts/setup";
    auto asset = colouredSquare();
    ASSERT_TRUE(write(*asset).ok()) << log.err.str();
    const std::string obj = (folder.path() / "assimp.obj").string();
    ASSERT_EQ(qvntest::runProgram({"assimp", "export", (folder.path() / "out.ply").string(), obj},
                                  qvntest::kProgramTimeLimit, (folder.path() / "assimp.log").string()),
              0)
        << readBytes(folder.path() / "assimp.log");
    std::istringstream text(readBytes(obj));
    std::vector<std::array<double, 3>> positions, uvs;
    std::vector<std::vector<double>> corners;
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::array<double, 3> values{};
        if (key == "v" || key == "vt") {
            // Both kinds of line start with two numbers; a position then reads its third into the
            // entry just stored.
            words >> values[0] >> values[1];
            (key == "v" ? positions : uvs).push_back(values);
            if (key == "v")
                words >> positions.back()[2];
        } else if (key == "f") {
            for (std::string corner; words >> corner;) {
                // OBJ indices count from 1. The conversion stops at the slash, so "5/3" gives
                // position 4 here and UV pair 2 below.
                const std::size_t p = std::stoul(corner) - 1;
                const std::size_t slash = corner.find('/');
                ASSERT_NE(slash, std::string::npos) << line;
                const std::size_t t = std::stoul(corner.substr(slash + 1)) - 1;
                ASSERT_LT(p, positions.size());
                ASSERT_LT(t, uvs.size());
                corners.push_back({positions[p][0], positions[p][1], positions[p][2], uvs[t][0], uvs[t][1]});
            }
        }
    }
    std::vector<std::vector<double>> expected = cornersOf(*asset->meshes[0]);
    // Cuts numbers 3 to 6 out of the nine, leaving x, y, z and the UV pair, the same layout as the
    // corners parsed above.
    for (std::vector<double>& corner : expected)
        corner.erase(corner.begin() + 3, corner.begin() + 7); // OBJ carries no colours
    EXPECT_EQ(corners, expected);
}

TEST_F(PlyWriterTest, TexcoordsOnlyWhenUvIndicesMatchThePositionIndices)
{
    auto asset = colouredSquare();
    // Three UV indices cannot serve six corners. The write still succeeds, but drops the texture
    // coordinates, and with them the split vertex.
    asset->meshes[0]->getUvIndexSet(0)->vector() = {0, 1, 2};
    ASSERT_TRUE(write(*asset).ok()) << log.err.str();
    EXPECT_THAT(written(), StartsWith(binaryHeader(true, false)));
}

TEST_F(PlyWriterTest, BrokenMeshInvariantsNeverReadOutsideTheArrays)
{
    auto asset = colouredSquare();
    // Four vertices need 16 colour numbers; with 7 the colours are left out with a warning and the
    // rest is written.
    asset->meshes[0]->colors.resize(7);
    ASSERT_TRUE(write(*asset).ok()) << log.err.str();
    EXPECT_THAT(written(), StartsWith(binaryHeader(false, true)));
    EXPECT_THAT(log.warn.str(), HasSubstr("vertex colours do not match the positions"));

    // Removes the file of the previous write, so that the existence check below speaks only about
    // the failing one.
    fs::remove(folder.path() / "out.ply");
    asset = squareAsset();
    // With four positions the highest valid index is 3, so 4 is the first one out of range.
    asset->meshes[0]->positionIndices.vector() = {0, 1, 4};
    EXPECT_FALSE(write(*asset).ok());
    EXPECT_THAT(log.err.str(), HasSubstr("position index 4 lies beyond the 4 positions"));
    EXPECT_FALSE(fs::exists(folder.path() / "out.ply"));

    asset = colouredSquare();
    // Unlike a wrong number of UV indices, which only drops the coordinates, a single index out of
    // range makes the write fail.
    asset->meshes[0]->getUvIndexSet(0)->vector()[5] = 9;
    EXPECT_FALSE(write(*asset).ok());
    EXPECT_THAT(log.err.str(), HasSubstr("UV index 9 lies beyond the 5 UV pairs"));
}

TEST_F(PlyWriterTest, TextureFileCommentFollowsTheGeneratorComment)
{
    auto asset = colouredSquare();
    gltfOf(*asset, 0)->setTexture(qvnmat::BaseColor, solidTexture(8, 4, false), 0, {});
    ASSERT_TRUE(write(*asset).ok()) << log.err.str();
    const std::string bytes = written();
    const auto texturePos = bytes.find("comment TextureFile ");
    ASSERT_NE(texturePos, std::string::npos);
    EXPECT_LT(bytes.find("comment " + qvnx::makeGeneratorLabel()), texturePos);
    // The prefix "comment TextureFile " is 20 characters long; the name runs from there to the end
    // of the line.
    const std::string name = bytes.substr(texturePos + 20, bytes.find('\n', texturePos) - texturePos - 20);
    EXPECT_THAT(name, StartsWith("material0_"));
    EXPECT_TRUE(fs::exists(folder.path() / name)) << name;
    EXPECT_EQ(fs::path(name).extension(), ".jpg");
    // The reader finds it again.
    qvnx::Asset back;
    ASSERT_TRUE(qvnx::importPly((folder.path() / "out.ply").string(), back));
    // Shows that the written name resolves relative to the PLY file's folder.
    EXPECT_NE(gltfOf(back, 0)->getTextureInstance(qvnmat::BaseColor), nullptr);

    // A texture transform is warned about and the texture still written.
    auto transformed = colouredSquare();
    qvnmat::TextureTransform transform;
    transform.scale = {2.0, 2.0};
    gltfOf(*transformed, 0)->setTexture(qvnmat::BaseColor, solidTexture(8, 4, true), 0, transform);
    ASSERT_TRUE(write(*transformed).ok());
    EXPECT_THAT(log.warn.str(), HasSubstr("The input asset contains texture transformations."));
    EXPECT_THAT(written(), HasSubstr(".png\n"));
}

TEST_F(PlyWriterTest, TextureLimitsAndChoice)
{
    {
        SCOPED_TRACE("limit 0 writes no texture");
        ply().defaultMaterial.maxTexResolution.default_.value = 0;
        auto asset = colouredSquare();
        gltfOf(*asset, 0)->setTexture(qvnmat::BaseColor, solidTexture(8, 4, false), 0, {});
        ASSERT_TRUE(write(*asset).ok());
        EXPECT_THAT(written(), StartsWith(binaryHeader(true, true)));
        // One directory entry, the PLY itself, proves that no image was written either.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    }
    {
        SCOPED_TRACE("4096 x 2048 limited to 1024");
        ply().defaultMaterial.maxTexResolution.default_.value = 1024;
        ply().defaultMaterial.textureFormat.default_.value = qvnx::settings::ETextureFormatBasic::kPng;
        auto asset = colouredSquare();
        gltfOf(*asset, 0)->setTexture(qvnmat::BaseColor, solidTexture(4096, 2048, false), 0, {});
        ASSERT_TRUE(write(*asset).ok()) << log.err.str();
        const std::string bytes = written();
        const auto at = bytes.find("comment TextureFile ") + 20;
        const std::string name = bytes.substr(at, bytes.find('\n', at) - at);
        EXPECT_EQ(fs::path(name).extension(), ".png");
        qvnmat::TextureImage image((folder.path() / name).string(), false);
        // The longer side is brought down to the limit and the other follows in proportion: 4096 x
        // 2048 becomes 1024 x 512.
        EXPECT_EQ(image.getWidth(), 1024u);
        EXPECT_EQ(image.getHeight(), 512u);
    }
    {
        SCOPED_TRACE("only the first used material's texture");
        // The previous blocks changed the shared entry and left files in the folder, so both are
        // reset before the files are counted.
        ply().defaultMaterial.maxTexResolution.default_.value = 16384;
        ply().defaultMaterial.textureFormat.default_.value = qvnx::settings::ETextureFormatBasic::kAuto;
        for (const auto& item : fs::directory_iterator(folder.path()))
            fs::remove(item.path());
        auto asset = colouredSquare();
        asset->materialGroups.push_back(formats_test::groupOf(qvnmat::GLTFKind));
        // The first triangle uses group 1 and the second group 0, yet the texture of group 0 is
        // expected: the choice goes by the order of the groups, not of the triangles.
        asset->meshes[0]->triangleMaterials.vector() = {1, 0};
        gltfOf(*asset, 0)->setTexture(qvnmat::BaseColor, solidTexture(8, 4, false), 0, {});
        gltfOf(*asset, 1)->setTexture(qvnmat::BaseColor, solidTexture(8, 4, true), 0, {});
        ASSERT_TRUE(write(*asset).ok()) << log.err.str();
        std::vector<std::string> files;
        for (const auto& item : fs::directory_iterator(folder.path()))
            files.push_back(item.path().filename().string());
        // The PLY and one texture.
        EXPECT_EQ(files.size(), 2u);
        EXPECT_THAT(written(), HasSubstr("comment TextureFile material0_"));
        EXPECT_THAT(written(), Not(HasSubstr("material1_")));
    }
}

TEST_F(PlyWriterTest, ScalingFlatteningAndSettings)
{
    settings->scaling = 2.0;
    auto asset = colouredSquare();
    // The hook adds a second mesh to the flattened asset. Only the first is written, and the other
    // is reported as left out.
    flattening->change = [](qvnx::Asset& flat) { flat.meshes.push_back(formats_test::triangleMesh()); };
    ASSERT_TRUE(write(*asset).ok()) << log.err.str();
    EXPECT_EQ(flattening->calls, 1);
    EXPECT_EQ(flattening->rootScale, Eigen::Vector3d(2, 2, 2));
    EXPECT_THAT(log.warn.str(), HasSubstr("1 mesh was left out"));
    EXPECT_THAT(written(), HasSubstr("element vertex 5\n")); // the square with its seam vertex split

    flattening->change = [](qvnx::Asset& flat) { flat.meshes.clear(); };
    // The log accumulates over writes; emptying it lets the whole text be compared with this one
    // message.
    log.err.str("");
    EXPECT_FALSE(write(*colouredSquare()).ok());
    EXPECT_EQ(log.err.str(), "ERROR: Writing PLY file failed, missing mesh data.\n");

    flattening->change = nullptr;
    log.err.str("");
    // An entry holding OBJ settings has none for PLY. The result carries only a general message,
    // while the log names the cause.
    entry = exportEntry<kObjAlternative>();
    const qvn::Result wrongEntry = write(*colouredSquare());
    EXPECT_FALSE(wrongEntry.ok());
    EXPECT_EQ(wrongEntry.messageText(), "Writing file failed for unknown reason.");
    EXPECT_EQ(log.err.str(), "ERROR: Missing format specific settings\n");
}

TEST_F(PlyWriterTest, UnopenableOutputFails)
{
    // A directory that already has the output's name keeps the file from being opened, whatever
    // permissions the test runs with.
    fs::create_directory(folder.path() / "out.ply");
    EXPECT_FALSE(write(*squareAsset()).ok());
    EXPECT_THAT(log.err.str(),
                HasSubstr("Cannot open file \"" + (folder.path() / "out.ply").string() + "\" for writing."));
}

} // namespace
} // namespace meshfiles_test
