/*
 * Builds small PLY files as text or bytes, imports them and compares the resulting mesh, material
 * and log text with hand-computed values. Most tests go through the fixture, which writes the
 * bytes to a test file and imports it into a shared asset; others call the file format class to
 * see its result codes, or drive the reader directly with requests followed by a body read.
 * Well-formed input is checked for equal results across encodings, damaged input for its error
 * message and an asset left without meshes. The last test needs no file and feeds hand-packed
 * columns to the conversion functions.
 */
#include "formats/FileFormats.h"
#include "formats/ply/PlyFile.h"
#include "formats/ply/PlyFormat.h"
#include "tests/formats/meshfiles/MeshFileTestSupport.h"
#include "tests/support/Mutations.h"

#include <gmock/gmock.h>

#include <cmath>
#include <functional>

namespace meshfiles_test {
namespace {

using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The asset and the captured logs persist through a test body, so a test that imports repeatedly
// assigns a fresh asset and empties the log stream it is about to compare. Without that, a mesh or
// message from an earlier pass could satisfy a later check.
class PlyReaderTest : public MeshFileTest {
protected:
    // Writes the bytes as name and imports them; the result of importPly.
    bool import(const std::string& bytes, const std::string& name = "in.ply")
    {
        // The file is written again on each call, so a loop may reuse the default name for
        // different contents.
        writeText(file(name), bytes);
        return qvnx::importPly(file(name).string(), asset);
    }
    // Uses at(0), so calling this after an import that left no mesh throws instead of reading past
    // the end. Tests assert the import first.
    const qvnx::Mesh& mesh() const { return *asset.meshes.at(0); }

    // Target of import(). A successful import replaces the meshes and material groups held here,
    // while the failure tests expect it to stay without meshes.
    qvnx::Asset asset;
};

// Two triangles over four vertices with every attribute the reader knows.
std::vector<PlyElem> fullContent()
{
    // A row holds one vector per property in header order, and a scalar is a vector of one value.
    // Changing this property list means changing the rows below in the same positions.
    PlyElem vertex{"vertex",
                   {{"float", "x", ""},
                    {"float", "y", ""},
                    {"float", "z", ""},
                    {"float", "nx", ""},
                    {"float", "ny", ""},
                    {"float", "nz", ""},
                    {"uchar", "red", ""},
                    {"uchar", "green", ""},
                    {"uchar", "blue", ""},
                    {"uchar", "alpha", ""},
                    {"double", "quality", ""},
                    {"short", "unused", ""}},
                   {}};
    // The values follow from v so that expected results can be worked out by hand. For v = 3 the
    // row gives x = 1.5, y = -2, z = 2.25, blue = 153 and quality = 0.375. The steps are binary
    // fractions, so they pass through float without rounding.
    for (int v = 0; v < 4; ++v)
        vertex.rows.push_back(
            {{0.5 * v}, {1.0 - v}, {2.25}, {0}, {0}, {1}, {255}, {0}, {51.0 * v}, {255}, {0.125 * v}, {-7}});
    // The texcoord list holds a u, v pair per corner, six values for a triangle. The flags scalar
    // after the two lists shows whether both were consumed to their full length, since a wrong
    // length would shift what follows.
    PlyElem face{
        "face", {{"int", "vertex_indices", "uchar"}, {"float", "texcoord", "uchar"}, {"uint", "flags", ""}}, {}};
    // The two triangles share vertices 0 and 2 but give vertex 2 different coordinates, (1, 1)
    // here and (0.5... no shared value in the next row, so texture coordinates have to be kept per
    // corner.
    face.rows.push_back({{0, 1, 2}, {0, 0, 1, 0, 1, 1}, {9}});
    face.rows.push_back({{0, 2, 3}, {0, 0.5, 1, 1, 0, 1}, {9}});
    // An element the reader does not request, with a list, after the faces.
    PlyElem extra{"edge", {{"int", "ends", "uint"}, {"uchar", "crease", ""}}, {{{0, 1}, {3}}, {{1, 2, 3}, {4}}}};
    // The order here is the order in the file, so the reader has to get through the vertices
    // before the faces.
    return {vertex, face, extra};
}

// The ASCII result is checked against literal values first, then the two binary results are
// compared with it. A failure in the first half points to the shared reading or conversion, one in
// the loop to a single encoding.
TEST_F(PlyReaderTest, TheThreeEncodingsGiveTheSameAsset)
{
    // Shared pointers keep the three meshes alive after the asset they came from is replaced in
    // the next pass.
    std::vector<std::shared_ptr<qvnx::Mesh>> meshes;
    for (PlyEncoding encoding : {PlyEncoding::Ascii, PlyEncoding::LittleEndian, PlyEncoding::BigEndian}) {
        asset = qvnx::Asset();
        ASSERT_TRUE(import(plyFile(fullContent(), encoding))) << log.err.str();
        meshes.push_back(asset.meshes.at(0));
    }
    // Index 0 is the ASCII result because that encoding comes first in the loop above.
    const qvnx::Mesh& ascii = *meshes[0];
    EXPECT_THAT(ascii.positions->vector(), ElementsAre(0, 1, 2.25, 0.5, 0, 2.25, 1, -1, 2.25, 1.5, -2, 2.25));
    EXPECT_THAT(ascii.positionIndices.vector(), ElementsAre(0, 1, 2, 0, 2, 3));
    // Four vertices with three components each. The normals are per vertex, which is why their
    // indices equal the position indices on the next line.
    EXPECT_EQ(ascii.normals.size(), 12u);
    EXPECT_EQ(ascii.normalIndices.vector(), ascii.positionIndices.vector());
    // Blue is 51 * v / 255, which is v / 5, giving 0, 0.2, 0.4 and 0.6. ElementsAre compares
    // exactly here, so a conversion that rounds differently from a single division could fail this
    // line.
    EXPECT_THAT(ascii.colors.vector(), ElementsAre(1, 0, 0, 1, 1, 0, 0.2, 1, 1, 0, 0.4, 1, 1, 0, 0.6, 1));
    EXPECT_THAT(ascii.quality.vector(), ElementsAre(0, 0.125, 0.25, 0.375));
    ASSERT_EQ(ascii.getNumUvSets(), 1u);
    // Six pairs for six corners, in face order, rather than one pair for each of the four
    // vertices.
    EXPECT_THAT(ascii.getUvSet(0)->vector(), ElementsAre(0, 0, 1, 0, 1, 1, 0, 0.5, 1, 1, 0, 1));
    // Since the coordinates are stored per corner, their indices simply count up and differ from
    // the position indices 0, 1, 2, 0, 2, 3.
    EXPECT_THAT(ascii.getUvIndexSet(0)->vector(), ElementsAre(0, 1, 2, 3, 4, 5));
    // Starts at 1 because mesh 0 is the reference. The comparison is exact, so a binary path that
    // lost precision or swapped bytes wrongly would show here.
    for (std::size_t m = 1; m < meshes.size(); ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(meshes[m]->positions->vector(), ascii.positions->vector());
        EXPECT_EQ(meshes[m]->positionIndices.vector(), ascii.positionIndices.vector());
        EXPECT_EQ(meshes[m]->normals.vector(), ascii.normals.vector());
        EXPECT_EQ(meshes[m]->colors.vector(), ascii.colors.vector());
        EXPECT_EQ(meshes[m]->quality.vector(), ascii.quality.vector());
        EXPECT_EQ(meshes[m]->getUvSet(0)->vector(), ascii.getUvSet(0)->vector());
        EXPECT_EQ(meshes[m]->getUvIndexSet(0)->vector(), ascii.getUvIndexSet(0)->vector());
    }
}

// A face element as mesh tools write it: a scalar before the corner list, the corner list,
// the texture coordinate list, then a scalar, a per-face colour and a list nobody asks for;
// the vertex element holds a list between its coordinates. Every property is read in header
// order, in each encoding, and the texture named in the comment lands on the base colour.
TEST_F(PlyReaderTest, EveryPropertyOfAnElementIsReadInHeaderOrder)
{
    // The image has to exist before the import, since a texture comment that names a missing file
    // gives no texture.
    writePngFile(folder.path(), "atlas");
    // The neighbours list sits between y and z, so z is right only if the list's length is read
    // and its entries are passed over.
    PlyElem vertex{
        "vertex", {{"double", "x", ""}, {"double", "y", ""}, {"int", "neighbours", "uchar"}, {"double", "z", ""}}, {}};
    const std::vector<std::vector<double>> corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 1}};
    // The list length is v % 3, so the five vertices carry 0, 1, 2, 0 and 1 entries. Varying
    // lengths, the empty one included, rule out a reader that assumes a fixed row size.
    for (std::size_t v = 0; v < corners.size(); ++v)
        vertex.rows.push_back({{corners[v][0]}, {corners[v][1]}, std::vector<double>(v % 3, 7.0), {corners[v][2]}});
    PlyElem face{"face",
                 {{"uchar", "flags", ""},
                  {"int", "vertex_indices", "uchar"},
                  {"float", "texcoord", "uchar"},
                  {"int", "texnumber", ""},
                  {"uchar", "red", ""},
                  {"uchar", "green", ""},
                  {"uchar", "blue", ""},
                  {"uchar", "alpha", ""},
                  {"float", "weights", "ushort"}},
                 {}};
    // A triangle that uses the last vertex, with 0.629012 as a coordinate that float cannot hold
    // exactly. The weights list has two entries here and none in the next row, so the tail of the
    // entry varies in length too.
    face.rows.push_back({{3}, {0, 1, 4}, {0.629012, 0.25, 0.5, 0.75, 1, 0}, {0}, {255}, {128}, {0}, {255}, {0.5, 0.5}});
    // A quad, so the two faces differ in the length of their index list (3 and 4) and of their
    // texcoord list (6 and 8).
    face.rows.push_back({{1}, {0, 1, 2, 3}, {0, 0, 1, 0, 1, 1, 0, 1}, {0}, {10}, {20}, {30}, {255}, {}});
    for (PlyEncoding encoding : {PlyEncoding::Ascii, PlyEncoding::LittleEndian, PlyEncoding::BigEndian}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        asset = qvnx::Asset();
        // The first comment has no texture keyword and has to be passed over before the second one
        // supplies the image.
        ASSERT_TRUE(import(plyFile({vertex, face}, encoding, {"VCGLIB generated", "TextureFile atlas.png"})))
            << log.err.str();
        EXPECT_THAT(mesh().positions->vector(), ElementsAre(0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 1));
        // The quad is split into the fan (0, 1, 2), (0, 2, 3), its coordinates with it.
        EXPECT_THAT(mesh().positionIndices.vector(), ElementsAre(0, 1, 4, 0, 1, 2, 0, 2, 3));
        ASSERT_EQ(mesh().getNumUvSets(), 1u);
        // The expected 0.629012 is narrowed to float and widened again because the file declares
        // the property as float. The triangle contributes three pairs, then the quad contributes
        // six: corners 0, 1, 2 and 0, 2, 3, with the pairs of corners 0 and 2 repeated.
        EXPECT_THAT(mesh().getUvSet(0)->vector(), ElementsAre(DoubleEq(static_cast<double>(0.629012f)), 0.25, 0.5, 0.75,
                                                              1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1));
        // Three corners from the triangle and six from the split quad make nine, each with its own
        // pair.
        EXPECT_THAT(mesh().getUvIndexSet(0)->vector(), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8));
        // The colours belong to the faces, not to the vertices.
        EXPECT_TRUE(mesh().colors.empty());
        const auto instance = gltfOf(asset, 0)->getTextureInstance(qvnmat::BaseColor);
        // Stops the test here when no texture was attached, since the next line dereferences both
        // pointers.
        ASSERT_TRUE(instance && instance->texture);
        EXPECT_EQ(fs::path(instance->texture->image->getSource().getPath()).filename(), "atlas.png");
    }
}

TEST_F(PlyReaderTest, AssetHoldsOneMeshOneNodeNamedByThePathAndOneMaterialGroup)
{
    // The asset is filled beforehand to show that a successful import replaces its contents. If
    // the reader appended instead, the size checks below would find three meshes and two groups.
    asset.meshes.push_back(formats_test::triangleMesh());
    asset.meshes.push_back(formats_test::triangleMesh());
    asset.materialGroups.push_back(formats_test::groupOf(qvnmat::GLTFKind));
    const std::string path = file("in.ply").string();
    ASSERT_TRUE(import(plyFile(fullContent(), PlyEncoding::Ascii)));
    ASSERT_EQ(asset.meshes.size(), 1u);
    // Index 0 refers to the single material group the import leaves behind.
    EXPECT_EQ(mesh().materialIndex, 0);
    ASSERT_EQ(asset.materialGroups.size(), 1u);
    ASSERT_EQ(asset.rootNode.children.size(), 1u);
    const qvnx::Node& node = asset.rootNode.children.back();
    // The node takes the full path handed to importPly, not just the file name.
    EXPECT_EQ(node.name, path);
    EXPECT_EQ(node.mesh, 0);
    EXPECT_FALSE(node.hasTransform());
}

// Values and the conversions of each type, one small file per case.
struct ConversionCase {
    // Shown through SCOPED_TRACE, so a failed check inside the lambda can be traced to its case.
    const char* name;
    std::vector<PlyElem> elements;
    // Runs once per encoding on the freshly imported mesh, so it must hold for text and binary
    // input alike.
    std::function<void(const qvnx::Mesh&)> check;
};

TEST_F(PlyReaderTest, ConvertsEachTypeAsTheGroupAsks)
{
    // Shared face element for cases that need a face but do not check its indices.
    const PlyElem oneTriangle{"face", {{"int", "vertex_indices", "uchar"}}, {{{0, 1, 2}}}};
    // clang-format off
    const std::vector<ConversionCase> cases = {
        {"uchar colours are divided by 255",
         {{"vertex",
           {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""},
            {"uchar", "red", ""}, {"uchar", "green", ""}, {"uchar", "blue", ""}, {"uchar", "alpha", ""}},
           {{{0}, {0}, {0}, {255}, {128}, {0}, {255}}}}},
         [](const qvnx::Mesh& m) { EXPECT_THAT(m.colors.vector(), ElementsAre(1.0, DoubleEq(128.0 / 255), 0.0, 1.0)); }},
        {"float colours stay, even above 1",
         {{"vertex",
           {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""},
            {"float", "red", ""}, {"float", "green", ""}, {"float", "blue", ""}, {"float", "alpha", ""}},
           {{{0}, {0}, {0}, {0.5}, {2.0}, {0}, {1}}}}},
         [](const qvnx::Mesh& m) { EXPECT_THAT(m.colors.vector(), ElementsAre(0.5, 2.0, 0.0, 1.0)); }},
        {"red, green, blue without alpha get alpha 1",
         {{"vertex",
           {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""},
            {"uchar", "red", ""}, {"uchar", "green", ""}, {"uchar", "blue", ""}},
           {{{0}, {0}, {0}, {255}, {0}, {51}}, {{1}, {0}, {0}, {0}, {255}, {102}}}}},
         [](const qvnx::Mesh& m) { EXPECT_THAT(m.colors.vector(), ElementsAre(1, 0, 0.2, 1, 0, 1, 0.4, 1)); }},
        {"char normals are divided by 127",
         {{"vertex",
           {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""},
            {"char", "nx", ""}, {"char", "ny", ""}, {"char", "nz", ""}},
           {{{0}, {0}, {0}, {-127}, {0}, {127}}}}},
         [](const qvnx::Mesh& m) { EXPECT_THAT(m.normals.vector(), ElementsAre(-1.0, 0.0, 1.0)); }},
        {"float normals are not renormalised",
         {{"vertex",
           {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""},
            {"float", "nx", ""}, {"float", "ny", ""}, {"float", "nz", ""}},
           {{{0}, {0}, {0}, {3}, {0}, {0}}}}},
         [](const qvnx::Mesh& m) { EXPECT_THAT(m.normals.vector(), ElementsAre(3.0, 0.0, 0.0)); }},
        {"float face indices are truncated",
         {vertexElement({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}),
          {"face", {{"float", "vertex_indices", "uchar"}}, {{{0.2, 1.7, 3.9}}}}},
         [](const qvnx::Mesh& m) { EXPECT_THAT(m.positionIndices.vector(), ElementsAre(0, 1, 3)); }},
        {"positions of three different types",
         {{"vertex", {{"double", "x", ""}, {"short", "y", ""}, {"uchar", "z", ""}}, {{{0.25}, {-300}, {200}}}}},
         [](const qvnx::Mesh& m) { EXPECT_THAT(m.positions->vector(), ElementsAre(0.25, -300.0, 200.0)); }},
        {"vertex_index is read like vertex_indices",
         {vertexElement({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), {"face", {{"uint", "vertex_index", "int"}}, {{{2, 1, 0}}}}},
         [](const qvnx::Mesh& m) { EXPECT_THAT(m.positionIndices.vector(), ElementsAre(2, 1, 0)); }},
        {"vertices without faces",
         {vertexElement({{0, 0, 0}, {1, 0, 0}})},
         [](const qvnx::Mesh& m) {
             // Two vertices of three components. A file without a face element is still a valid
             // import, with no indices and no texture coordinate set.
             EXPECT_EQ(m.positions->size(), 6u);
             EXPECT_TRUE(m.positionIndices.empty());
             EXPECT_EQ(m.getNumUvSets(), 0u);
         }},
        {"a quad gives two fan triangles with their texcoords",
         {vertexElement({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}),
          {"face",
           {{"int", "vertex_indices", "uchar"}, {"float", "texcoord", "uchar"}},
           {{{0, 1, 2, 3}, {0, 0, 1, 0, 1, 1, 0, 1}}, {{0, 1, 2}, {0.5, 0.5, 0.25, 0.25, 0.75, 0.75}}}}},
         [](const qvnx::Mesh& m) {
             // The quad 0, 1, 2, 3 becomes 0, 1, 2 and 0, 2, 3, then the triangle follows. The fan
             // starts at the first corner, so the order of the corners in the file decides the
             // split.
             EXPECT_THAT(m.positionIndices.vector(), ElementsAre(0, 1, 2, 0, 2, 3, 0, 1, 2));
             // The pairs follow the same fan: the quad's four pairs become six because those of
             // corners 0 and 2 are repeated, then the triangle adds three, 18 values in all.
             EXPECT_THAT(m.getUvSet(0)->vector(), ElementsAre(0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0.5, 0.5, 0.25,
                                                             0.25, 0.75, 0.75));
             EXPECT_THAT(m.getUvIndexSet(0)->vector(), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8));
         }},
        {"a property named twice in the header is delivered once",
         {{"vertex", {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""}, {"float", "x", ""}},
           {{{1}, {2}, {3}, {4}}}},
          oneTriangle},
         [](const qvnx::Mesh& m) { EXPECT_THAT(m.positions->vector(), ElementsAre(1, 2, 3)); }},
    };
    // clang-format on
    for (const ConversionCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Text and big-endian input take different paths to the same values, so each conversion is
        // checked on both.
        for (PlyEncoding encoding : {PlyEncoding::Ascii, PlyEncoding::BigEndian}) {
            // Starts from an empty asset so that the check cannot see the mesh of the previous
            // encoding.
            asset = qvnx::Asset();
            ASSERT_TRUE(import(plyFile(test.elements, encoding))) << log.err.str();
            test.check(mesh());
        }
    }
}

TEST_F(PlyReaderTest, HeaderLinesWithCarriageReturnsAndBothTypeSpellings)
{
    // Mixes sized type names such as float32 and int8 with the plain names int and uchar used
    // elsewhere in these tests, here in their uint8 and int32 forms. The comment line ends in a
    // blank before its carriage return, which the last check depends on.
    const std::string bytes = "ply\r\nformat ascii 1.0\r\ncomment made by hand \r\nobj_info ignored\r\n"
                              "element vertex 3\r\nproperty float32 x\r\nproperty float64 y\r\nproperty int8 z\r\n"
                              "element face 1\r\nproperty list uint8 int32 vertex_indices\r\nend_header\r\n"
                              "0 0 0\r\n1 0 0\r\n0 1 0\r\n3 0 1 2\r\n";
    ASSERT_TRUE(import(bytes)) << log.err.str();
    EXPECT_THAT(mesh().positionIndices.vector(), ElementsAre(0, 1, 2));
    std::istringstream in(bytes);
    // Drives the reader without a file, handing it the stream and the number of bytes in it,
    // because the comments are inspected on the header itself.
    qvnx::ply::PlyReader reader(in, bytes.size());
    // The carriage return is removed but the blank before it stays, since a trailing blank can be
    // part of a texture file name. The obj_info line is not counted as a comment.
    EXPECT_THAT(reader.header().comments, ElementsAre("made by hand "));
}

TEST_F(PlyReaderTest, RequestsFailForMissingOrRepeatedProperties)
{
    const std::string bytes = plyFile({vertexElement({{0, 0, 0}})}, PlyEncoding::Ascii);
    std::istringstream in(bytes);
    qvnx::ply::PlyReader reader(in, bytes.size());
    // One missing name, w, fails the whole request even though x exists.
    EXPECT_EQ(reader.request("vertex", {"x", "w"}), nullptr);
    // The element itself is missing from this file, which gives a null group like a missing
    // property does.
    EXPECT_EQ(reader.request("face", {"vertex_indices"}), nullptr);
    // The failed request above registered nothing, so x is still available.
    auto group = reader.request("vertex", {"x", "y"});
    ASSERT_NE(group, nullptr);
    // Fails because y already belongs to the first group. The request for z alone on the next line
    // succeeds, so this failure did not claim z.
    EXPECT_EQ(reader.request("vertex", {"y", "z"}), nullptr);
    EXPECT_NE(reader.request("vertex", {"z"}), nullptr);
    // Requests have to be made before this call, which goes through the body and fills the columns
    // of the registered groups.
    reader.readBody();
    EXPECT_EQ(group->columns.size(), 2u);

    // A header without elements is accepted by the constructor; the request is what returns null.
    const std::string noElements = "ply\nformat ascii 1.0\nend_header\n";
    std::istringstream empty(noElements);
    qvnx::ply::PlyReader emptyReader(empty, noElements.size());
    EXPECT_EQ(emptyReader.request("vertex", {"x"}), nullptr);
}

// Each case imports a single vertex with its own comments and then looks at the base colour
// texture. The images made first cover a plain name, a name ending in a blank, a subfolder and a
// name that contains a backslash.
TEST_F(PlyReaderTest, TextureFileCommentsAreSearchedInOrder)
{
    writePngFile(folder.path(), "skin");
    writePngFile(folder.path(), "keyword");
    // Gives a file called "blank .png", with the blank before the extension.
    writePngFile(folder.path(), "blank ");
    fs::create_directories(folder.path() / "maps");
    writePngFile(folder.path() / "maps", "skin");
    // Both "both\skin.png" and "both/skin.png": the name as written wins.
    fs::create_directories(folder.path() / "both");
    writePngFile(folder.path() / "both", "skin");
    // Where the backslash is an ordinary character, this creates a file named "both\skin.png" next
    // to the folder "both", so the two candidates can be told apart.
    fs::copy_file(folder.path() / "both" / "skin.png", folder.path() / "both\\skin.png");
    struct Case {
        const char* name;
        std::vector<std::string> comments;
        // False means the import still succeeds, but without a base colour texture.
        bool textured;
        std::string image; // the texture's image file name
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"first names a missing file, second an image after two blanks",
         {"TextureFile missing.png", "TextureFile  skin.png"}, true, "skin.png"},
        {"a tab separates too", {"TextureFile\tskin.png"}, true, "skin.png"},
        {"keyword alone, then a real one", {"TextureFile", "TextureFile skin.png"}, true, "skin.png"},
        {"keyword running into the name gives nothing", {"TextureFilekeyword.png"}, false, ""},
        {"case matters", {"texturefile skin.png"}, false, ""},
        {"only blanks after the keyword", {"TextureFile   "}, false, ""},
        {"a trailing blank is part of the name", {"TextureFile skin.png "}, false, ""},
        {"a name that ends in a blank", {"TextureFile blank .png"}, true, "blank .png"},
        {"backslashes as folder separators", {"TextureFile maps\\skin.png"}, true, "skin.png"},
        {"a dot folder written on Windows", {"TextureFile .\\keyword.png"}, true, "keyword.png"},
        {"a name with a backslash that exists as written", {"TextureFile both\\skin.png"}, true, "both\\skin.png"},
        {"found neither way", {"TextureFile nowhere\\skin.png"}, false, ""},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        asset = qvnx::Asset();
        ASSERT_TRUE(import(plyFile({vertexElement({{0, 0, 0}})}, PlyEncoding::Ascii, test.comments))) << log.err.str();
        const auto instance = gltfOf(asset, 0)->getTextureInstance(qvnmat::BaseColor);
        // Compares presence as a single boolean, and as an assertion, so the block below
        // dereferences the pointers only when both are set.
        ASSERT_EQ(instance != nullptr && instance->texture != nullptr, test.textured);
        if (test.textured) {
            EXPECT_EQ(instance->getTexCoord(), 0);
            EXPECT_FALSE(instance->hasTransform());
            // Comparing the last path component separates the two candidates of the backslash
            // case: the file as written yields "both\skin.png", the one in the folder yields
            // "skin.png".
            EXPECT_EQ(fs::path(instance->texture->image->getSource().getPath()).filename().string(), test.image);
        }
    }
    // A comment that names an image file without the keyword as a word of its own (a damaged
    // one, or one whose blank was lost) gives no texture, and says so; other comments say
    // nothing.
    log.warn.str("");
    asset = qvnx::Asset();
    ASSERT_TRUE(import(plyFile({vertexElement({{0, 0, 0}})}, PlyEncoding::Ascii,
                               {"Texturmaterial0_basecolor.jpg", "TextureFilekeyword.png", "made by hand"})));
    EXPECT_EQ(gltfOf(asset, 0)->getTextureInstance(qvnmat::BaseColor), nullptr);
    // Compares the whole log, so it also proves that "made by hand" produced no warning and that
    // the other two are reported in file order.
    EXPECT_EQ(log.warn.str(), "WARNING: The PLY comment 'Texturmaterial0_basecolor.jpg' names an image file but is no "
                              "'TextureFile' comment; it is not read.\n"
                              "WARNING: The PLY comment 'TextureFilekeyword.png' names an image file but is no "
                              "'TextureFile' comment; it is not read.\n");
}

TEST_F(PlyReaderTest, PerVertexTextureCoordinatesOfOtherToolsBecomeAUvSet)
{
    // Each naming other tools use; a header line that is no statement (no "comment" in
    // front) is skipped with a warning.
    for (const auto& [u, v] : {std::pair{"s", "t"}, {"u", "v"}, {"texture_u", "texture_v"}}) {
        SCOPED_TRACE(u);
        // A vertex line holds five values, the last two being the coordinates under the names of
        // this pass. The line "Created by a scanner" stands among the header statements without a
        // keyword the reader knows.
        const std::string text = std::string("ply\nformat ascii 1.0\nCreated by a scanner\nelement vertex 4\n") +
                                 "property float x\nproperty float y\nproperty float z\nproperty float " + u +
                                 "\nproperty float " + v +
                                 "\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                                 "0 0 0 0 0\n1 0 0 1 0\n1 1 0 1 1\n0 1 0 0 1\n4 0 1 2 3\n";
        // Emptied in each pass, otherwise the warning of the first import would satisfy the check
        // in the later ones.
        log.warn.str("");
        ASSERT_TRUE(import(text)) << log.err.str();
        ASSERT_EQ(mesh().getNumUvSets(), 1u);
        // Four pairs, one per vertex, where a texcoord list on the quad would give six.
        EXPECT_THAT(mesh().getUvSet(0)->vector(), ElementsAre(0, 0, 1, 0, 1, 1, 0, 1));
        // Coordinates stored per vertex can share the position indices, so splitting the quad
        // repeats indices and not coordinates.
        EXPECT_EQ(mesh().getUvIndexSet(0)->vector(), mesh().positionIndices.vector());
        EXPECT_THAT(mesh().positionIndices.vector(), ElementsAre(0, 1, 2, 0, 2, 3));
        EXPECT_THAT(log.warn.str(), HasSubstr("'Created by a scanner'"));
    }
}

TEST_F(PlyReaderTest, FacesWithoutAnIndexListAreNamed)
{
    // A face element whose list has another name holds faces the reader cannot use.
    const std::string text = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                             "property float z\nelement face 1\nproperty list uchar int vertex_indicesices\n"
                             "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    log.warn.str("");
    // The unusable list costs a warning and not the import: the vertices are kept and the mesh has
    // no triangles.
    ASSERT_TRUE(import(text)) << log.err.str();
    EXPECT_TRUE(mesh().positionIndices.empty());
    EXPECT_THAT(log.warn.str(), HasSubstr("The PLY file declares 1 faces without a vertex_indices list; they are "
                                          "not read."));
}

TEST_F(PlyReaderTest, FilesWithoutPositionsAndMissingFilesFailWithTheirReason)
{
    qvnx::FileFormat_PLY format;
    // No x, y, z: nothing to read, which the error line says.
    writeText(file("noxyz.ply"), plyFile({{"vertex", {{"float", "u", ""}}, {{{1}}}}}, PlyEncoding::Ascii));
    // Goes through the format class because importPly reports only success or failure, while this
    // returns a code and a message.
    const qvn::Result noPositions = format.read(file("noxyz.ply").string(), asset);
    EXPECT_EQ(noPositions.code(), qvn::Result::kInvalidInput);
    // The result carries a general text; the actual reason goes to the error log, which the next
    // check compares in full.
    EXPECT_EQ(noPositions.messageText(), "Reading file failed for unknown reason.");
    EXPECT_EQ(log.err.str(), "ERROR: The PLY file \"" + file("noxyz.ply").string() +
                                 "\" has no vertex element with x, y and z properties.\n");

    log.err.str("");
    const std::string missing = file("absent.ply").string();
    // A file that cannot be opened gives kFailure, as opposed to kInvalidInput for one that was
    // read but holds nothing usable.
    EXPECT_EQ(format.read(missing, asset).code(), qvn::Result::kFailure);
    EXPECT_EQ(log.err.str(), "ERROR: Cannot read file \"" + missing + "\".\n");
    EXPECT_TRUE(asset.meshes.empty());
}

// Face lines as a common mesh tool writes them: more values than the header declares after
// the declared properties. Each line is one entry; the values past its properties are skipped
// and told once.
TEST_F(PlyReaderTest, AsciiLinesWithValuesBeyondTheHeaderAreReadEntryByEntry)
{
    // After its two lists each face line has ten numbers. The four declared colours take 9, 1, 1,
    // 1 and the remaining six are surplus, which over three lines makes the 18 skipped values
    // reported below.
    const std::string text = "ply\nformat ascii 1.0\ncomment VCGLIB generated\nelement vertex 7\n"
                             "property float x\nproperty float y\nproperty float z\nelement face 3\n"
                             "property list uchar int vertex_indices\nproperty list uchar float texcoord\n"
                             "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n"
                             "end_header\n"
                             "0 0 0\n1 0 0\n2 0 0\n0 1 0\n1 1 0\n2 1 0\n0 2 0\n"
                             "3 0 5 1 6 0.370988 0.25 0.5 0.75 0.125 0.875 9 1 1 1 1 1 1 1 1 1\n"
                             "3 2 3 4 6 0.629012 0.383162 0.625817 0.384544 0.631482 0.379245 9 1 1 1 1 1 1 1 1 1\n"
                             "3 4 5 6 6 0 0 1 0 0 1 9 1 1 1 1 1 1 1 1 1\n";
    ASSERT_TRUE(import(text)) << log.err.str();
    EXPECT_EQ(log.err.str(), "");
    // The second and third faces come out right only if reading resumes at the start of the next
    // line. A reader that went on with the next number would take a surplus 1 as a list length.
    EXPECT_THAT(mesh().positionIndices.vector(), ElementsAre(0, 5, 1, 2, 3, 4, 4, 5, 6));
    ASSERT_EQ(mesh().getNumUvSets(), 1u);
    // The expected values are float literals widened to double, since the property is declared
    // float and 0.370988 has no exact float form.
    EXPECT_THAT(
        mesh().getUvSet(0)->vector(),
        ElementsAreArray(std::vector<::testing::Matcher<double>>{
            DoubleEq(0.370988f), DoubleEq(0.25), DoubleEq(0.5), DoubleEq(0.75), DoubleEq(0.125), DoubleEq(0.875),
            DoubleEq(0.629012f), DoubleEq(0.383162f), DoubleEq(0.625817f), DoubleEq(0.384544f), DoubleEq(0.631482f),
            DoubleEq(0.379245f), DoubleEq(0), DoubleEq(0), DoubleEq(1), DoubleEq(0), DoubleEq(0), DoubleEq(1)}));
    EXPECT_THAT(log.warn.str(),
                HasSubstr("WARNING: Skipped 18 values beyond the declared properties of PLY element 'face' on 3 "
                          "lines.\n"));
    // Declared properties nobody requested are reported by name, separately from the surplus
    // values, which have no name.
    EXPECT_THAT(log.warn.str(), HasSubstr("WARNING: Skipping PLY properties 'red', 'green', 'blue', 'alpha' of "
                                          "element 'face': they are not read.\n"));
}

// An ASCII line that ends before its entry does fails the read and names the line, counted
// from the file's first line; blank lines between entries are passed over.
TEST_F(PlyReaderTest, AsciiLinesWithTooFewValuesNameTheirLine)
{
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                               "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                               "end_header\n"; // 9 lines
    const struct {
        const char* what;
        std::string body;
        // Full text after the loader prefix, compared for equality and not as a substring.
        std::string message;
    } cases[] = {
        {"a vertex of two values", "0 0 0\n1 0\n0 1 0\n3 0 1 2\n",
         "line 11 holds fewer values than the header declares for an entry of element 'vertex'"},
        {"an entry over two lines", "0 0 0\n1 0 0\n0 1\n0\n3 0 1 2\n",
         "line 12 holds fewer values than the header declares for an entry of element 'vertex'"},
        {"a list longer than its line", "0 0 0\n1 0 0\n0 1 0\n\n4 0 1 2\n",
         "line 14 holds fewer values than the header declares for an entry of element 'face'"},
        {"a bad value", "0 0 0\n1 0 0\n0 1 0\n3 0 1 x\n", "invalid value 'x' of property 'vertex_indices' on line 13"},
        {"a missing entry", "0 0 0\n1 0 0\n0 1 0\n\n", "the file ends after 0 of the 1 entries of element 'face'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.err.str("");
        asset = qvnx::Asset();
        writeText(file("short.ply"), header + c.body);
        const qvn::Result result = qvnx::FileFormat_PLY().read(file("short.ply").string(), asset);
        EXPECT_EQ(result.code(), qvn::Result::kInvalidInput);
        // Equality also shows that a damaged file is reported once, without follow-up messages.
        EXPECT_EQ(log.err.str(), "ERROR: PLY loader exception: " + c.message + "\n");
        EXPECT_TRUE(asset.meshes.empty());
    }
    // The same file well formed, with blank lines and carriage returns, reads.
    log.err.str("");
    // Mixes both line endings, an empty line and one of blanks only, and leaves the last line
    // without a newline, so the final entry has to be accepted at the end of the file.
    ASSERT_TRUE(import(header + "0 0 0\r\n\n1 0 0\r\n  \n0 1 0\n3 0 1 2")) << log.err.str();
    EXPECT_THAT(mesh().positionIndices.vector(), ElementsAre(0, 1, 2));
}

TEST_F(PlyReaderTest, DamagedFilesGiveLoaderErrorsAndLeaveTheAsset)
{
    // Shared start of the binary cases; the bytes after it decide where reading fails.
    const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\n"
                               "property float y\nproperty float z\nelement face 1\n"
                               "property list uchar int vertex_indices\nend_header\n";
    // Two vertices of three 4-byte floats take 24 bytes, so whatever a case appends after this
    // begins the face entry.
    const std::string twoVertices(24, '\0');
    struct Case {
        const char* name;
        // Binary bodies are built with an explicit length because they contain zero bytes, which
        // would end a plain literal early. The overlong list declares 255 entries of 4 bytes, 1020
        // bytes, with 4 bytes left. The two-corner face is complete at 1 + 2 * 4 = 9 bytes, so its
        // corner count is what gets refused.
        std::string bytes;
        // A fragment of the logged error that tells this failure from the others; the general
        // prefix is checked separately.
        const char* message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"not a PLY file", "solid cube\n", "not a PLY file"},
        {"no end_header", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n", "end_header"},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n", "unknown format"},
        {"unknown type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty real x\nend_header\n1\n", "unknown type"},
        {"property before element", "ply\nformat ascii 1.0\nproperty float x\nend_header\n", "before any element"},
        {"float list length", "ply\nformat ascii 1.0\nelement face 1\nproperty list float int vertex_indices\n"
                              "end_header\n3 0 1 2\n", "length type"},
        {"element count beyond the file", "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n"
                                          "property float x\nproperty float y\nproperty float z\nend_header\n" +
                                              std::string(64, '\0'),
         "more data than the file holds"},
        {"huge ASCII count", "ply\nformat ascii 1.0\nelement vertex 18446744073709551615\nproperty float x\n"
                             "property float y\nproperty float z\nend_header\n0 0 0\n",
         "more data than the file holds"},
        {"truncated body", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                           "property float z\nend_header\n0.000000 0.000000 0.000000\n0.000000 0.000000 0.000000\n",
         "the file ends after 2 of the 3 entries of element 'vertex'"},
        {"list longer than the file", header + twoVertices + std::string("\xff\x00\x00\x00\x00", 5),
         "longer than the file"},
        {"a face of two corners", header + twoVertices + std::string("\x02\x00\x00\x00\x00\x01\x00\x00\x00", 9),
         "fewer than three"},
        {"ASCII text in a number", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                                   "property float z\nend_header\n0 zero 0\n", "invalid value 'zero'"},
        {"ASCII value out of range", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                                     "property uchar z\nend_header\n0 0 256\n", "invalid value '256'"},
        {"texcoords not matching their face",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\nend_header\n"
         "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 4 0 0 1 0\n",
         "do not match the faces"},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        log.err.str("");
        asset = qvnx::Asset();
        // Taken before the read so that the check at the end shows a failed read added no material
        // group.
        const std::size_t groups = asset.materialGroups.size();
        qvnx::FileFormat_PLY format;
        writeText(file("bad.ply"), test.bytes);
        const qvn::Result result = format.read(file("bad.ply").string(), asset);
        EXPECT_EQ(result.code(), qvn::Result::kInvalidInput);
        EXPECT_EQ(result.messageText(), "Reading file failed for unknown reason.");
        // The prefix shows the failure was caught and reported by the loader, and the next check
        // that it was the intended failure.
        EXPECT_THAT(log.err.str(), HasSubstr("ERROR: PLY loader exception: "));
        EXPECT_THAT(log.err.str(), HasSubstr(test.message));
        EXPECT_TRUE(asset.meshes.empty());
        EXPECT_EQ(asset.materialGroups.size(), groups);
    }
}

// Damaged copies of a small file with every attribute, lists before and after other
// properties and a texture comment, in each encoding: each import fails with a message or gives
// an asset that passes the import checks, and the sanitizers see no crash, overflow or leak.
TEST_F(PlyReaderTest, DamagedFilesOfEachEncodingFailCleanly)
{
    // Lets a copy whose texture comment survived undamaged find its image, so the texture path is
    // exercised too.
    writePngFile(folder.path(), "skin");
    // Each encoding has its own seed for the damage.
    const std::vector<std::pair<PlyEncoding, std::uint32_t>> encodings = {
        {PlyEncoding::Ascii, 21u}, {PlyEncoding::LittleEndian, 22u}, {PlyEncoding::BigEndian, 23u}};
    for (const auto& [encoding, seed] : encodings) {
        const std::string fixture = plyFile(fullContent(), encoding, {"TextureFile skin.png"});
        const std::vector<std::string> mutants = qvntest::mutations(fixture, 120, seed);
        for (std::size_t i = 0; i < mutants.size(); ++i) {
            // Names the encoding and the index of the copy, which together with the seed identify
            // the bytes that failed.
            SCOPED_TRACE("encoding " + std::to_string(static_cast<int>(encoding)) + ", mutant " + std::to_string(i));
            writeText(file("mutant.ply"), mutants[i]);
            log.err.str("");
            // A new asset per copy keeps the leftovers of one import from affecting the next.
            qvnx::Asset damaged;
            const qvn::Result result = qvnx::FileFormat_PLY().importFile(file("mutant.ply").string(), damaged, metrics);
            // Damage may hit a harmless byte, so success is allowed and only a failure is required
            // to explain itself.
            if (!result.ok()) {
                EXPECT_FALSE(result.messageText().empty());
            }
        }
    }
}

TEST_F(PlyReaderTest, DeclaredDataBeyondTheMemoryBudgetIsRefusedBeforeReading)
{
    // 300 million one-byte values fit the file's declared size check only if the file is that
    // large; a sparse file of that size checks the budget without writing the bytes.
    const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex 300000000\n"
                               "property uchar x\nproperty uchar y\nproperty uchar z\nend_header\n";
    {
        // The inner scope closes the stream, so the header is on disk before the file is resized.
        std::ofstream out(file("big.ply"), std::ios::binary);
        out << header;
    }
    // 300000000 vertices of three one-byte values are exactly 900000000 bytes. The declared data
    // therefore matches the file's size, and the refusal has to come from the memory limit.
    fs::resize_file(file("big.ply"), header.size() + 900000000ull);
    EXPECT_FALSE(qvnx::importPly(file("big.ply").string(), asset));
    EXPECT_THAT(log.err.str(), HasSubstr("PLY loader exception: the file's data exceeds the memory limit"));
}

// Packs the values in the machine's own byte order. The type tag and the C++ types of the
// arguments must agree, since the bytes appended per value follow from the argument: a bare 1
// passed for UInt8 would add the size of an int.
template <class... T>
qvnx::ply::Column columnOf(qvnx::ply::Type type, T... values)
{
    qvnx::ply::Column column;
    column.type = type;
    const auto append = [&column](auto value) {
        // The old size is taken before the resize, as it is the offset where the new value begins.
        const std::size_t at = column.bytes.size();
        column.bytes.resize(at + sizeof(value));
        // Copying bytes avoids any demand on the alignment of the buffer.
        std::memcpy(column.bytes.data() + at, &value, sizeof(value));
    };
    (append(values), ...);
    return column;
}

TEST(PlyColumnConversion, CopyPlyDataInterleavesColumnsAndTruncatesFloatIndices)
{
    const auto column = [](auto... args) { return columnOf(args...); };
    qvnx::ply::Group group;
    // Two columns of two rows with different types, to show that each column is converted by its
    // own type before the values are interleaved.
    group.columns = {column(qvnx::ply::Type::UInt16, std::uint16_t{65535}, std::uint16_t{0}),
                     column(qvnx::ply::Type::Int32, std::int32_t{-2147483647}, std::int32_t{5})};
    qvn::DoubleVector values;
    // With true, integers are divided by the largest value of their type. Row 0 gives 65535 /
    // 65535 = 1 and -2147483647 / 2147483647 = -1, row 1 gives 0 and 5 / 2147483647.
    qvnx::copyPlyData(group, values, true);
    EXPECT_THAT(values.vector(), ElementsAre(1.0, -1.0, 0.0, DoubleEq(5.0 / 2147483647.0)));

    qvnx::ply::Group floats;
    // Covers an ordinary fraction, a negative that truncates to zero, a negative integer, a NaN
    // and a value above the 32-bit range.
    floats.columns = {column(qvnx::ply::Type::Float64, 3.9, -0.5, -3.0, std::nan(""), 5e9)};
    qvn::UIntVector indices;
    qvnx::copyPlyData(floats, indices);
    // 3.9 becomes 3 and -0.5 becomes 0. The other three do not fit an unsigned index and give
    // 4294967295, the largest one; -3 in particular does not wrap round to 4294967293.
    EXPECT_THAT(indices.vector(), ElementsAre(3u, 0u, 4294967295u, 4294967295u, 4294967295u));

    // Columns of different lengths leave the target as it was.
    qvnx::ply::Group uneven;
    uneven.columns = {column(qvnx::ply::Type::UInt8, std::uint8_t{1}),
                      column(qvnx::ply::Type::UInt8, std::uint8_t{1}, std::uint8_t{2})};
    qvnx::copyPlyData(uneven, values, false);
    // The four values are those of the first conversion, so this check relies on the same vector
    // being reused.
    EXPECT_EQ(values.size(), 4u);
}

} // namespace
} // namespace meshfiles_test
