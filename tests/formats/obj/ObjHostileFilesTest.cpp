#include "tests/formats/obj/ObjTestSupport.h"

#include "asset/Asset.h"
#include "formats/obj/ObjDetails.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "tests/support/Mutations.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace obj_hostile_test {

using namespace obj_test;
using ::testing::HasSubstr;
using ::testing::Not;

// The corners of a comb outline, 4 * teeth + 2 of them, counter-clockwise in z = 0: a base
// bar of height 1 with teeth up to y = 3. A fan from the first corner would cut across the gaps.
std::string combVertices(int teeth)
{
    std::string text = "v 0 0 0\nv " + std::to_string(2 * teeth) + " 0 0\n";
    for (int t = teeth - 1; t >= 0; --t) {
        const std::string right = std::to_string(2 * t + 1), left = std::to_string(2 * t);
        text += "v " + right + " 1 0\nv " + right + " 3 0\nv " + left + " 3 0\nv " + left + " 1 0\n";
    }
    return text;
}

std::string faceOf(std::size_t first, std::size_t count)
{
    std::string face = "f";
    for (std::size_t i = 0; i < count; ++i)
        face.append(" ").append(std::to_string(first + i));
    return face + "\n";
}

class ObjHostileFilesTest : public ObjTest {
protected:
    const qvnmat::GLTFMaterial* firstMaterial() const
    {
        return asset.materialGroups.empty() ? nullptr : qvnmat::getGLTFMaterial(asset.materialGroups[0]).get();
    }
    bool hasBaseColourTexture() const
    {
        const qvnmat::GLTFMaterial* material = firstMaterial();
        return material && material->getTexture(qvnmat::BaseColor) != nullptr;
    }
    // An OBJ with one triangle on material M of the library.
    void writeObjOn(const std::string& name, const std::string& mtllib)
    {
        write(name, "mtllib " + mtllib + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl M\nf 1/1 2/1 3/1\n");
    }
};

TEST_F(ObjHostileFilesTest, PolygonsAreSplitWithoutLosingArea)
{
    // A concave polygon of 66 corners: 64 triangles over every vertex, the full outline kept.
    write("comb.obj", combVertices(16) + faceOf(1, 66));
    ASSERT_TRUE(read("comb.obj").ok());
    ASSERT_EQ(asset.meshes.size(), 1u);
    const qvnx::Mesh& comb = *asset.meshes[0];
    EXPECT_EQ(comb.positionIndices.size(), 3u * 64);
    EXPECT_EQ(comb.positions->size(), 3u * 66);
    const std::vector<double>& p = comb.positions->vector();
    double maxX = 0, maxY = 0;
    for (std::size_t i = 0; i < p.size(); i += 3) {
        maxX = std::max(maxX, p[i]);
        maxY = std::max(maxY, p[i + 1]);
    }
    EXPECT_EQ(maxX, 32.0);
    EXPECT_EQ(maxY, 3.0);
    // Every triangle keeps the polygon's upward winding.
    for (std::size_t i = 0; i < comb.faceNormals.size(); i += 3)
        EXPECT_GT(comb.faceNormals.vector()[i + 2], 0.0) << "triangle " << i / 3;

    // A convex quad keeps its fan, and a polygon of more corners than one byte counts (300)
    // is followed by a triangle that still finds its own corners.
    std::string circle;
    for (int i = 0; i < 300; ++i)
        circle += "v " + std::to_string(std::cos(i * 2 * M_PI / 300)) + " " +
                  std::to_string(std::sin(i * 2 * M_PI / 300)) + " 0\n";
    write("convex.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n" + circle + "o quad\nf 1 2 3 4\no circle\n" +
                            faceOf(5, 300) + "f 1 2 3\n");
    ASSERT_TRUE(read("convex.obj").ok());
    ASSERT_EQ(asset.meshes.size(), 2u);
    EXPECT_EQ(asset.meshes[0]->positionIndices.vector(), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    const qvnx::Mesh& round = *asset.meshes[1];
    ASSERT_EQ(round.positionIndices.size(), 3u * 299);
    const std::vector<double>& last = round.positions->vector();
    const std::uint32_t* tail = round.positionIndices.vector().data() + 3 * 298;
    EXPECT_EQ(last[3 * tail[1]], 1.0) << "the last triangle is on vertices 1, 2, 3";
    EXPECT_EQ(last[3 * tail[2] + 1], 1.0);
}

TEST_F(ObjHostileFilesTest, IndexThatOverflowsIsAParseErrorWithItsLine)
{
    const struct {
        const char* statement;
        const char* overflowing; // null: no overflow, the index is only beyond its list
    } cases[] = {
        {"f 1 2 99999999999999999999\n", "99999999999999999999"},
        {"f -2147483648 1 2\n", "-2147483648"},
        {"f 1/4294967297 2/1 3/1\n", "4294967297"},
        {"f 1//1 2//1 3//2147483648\n", "2147483648"},
        {"l 1 2147483648\n", "2147483648"},
        {"p 99999999999\n", "99999999999"},
        {"f 2147483647 1 2\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        write("big.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\n" + std::string(c.statement));
        log.err.str("");
        EXPECT_FALSE(read("big.obj").ok());
        if (c.overflowing)
            EXPECT_THAT(log.err.str(), HasSubstr("Cannot load OBJ: Index '" + std::string(c.overflowing) +
                                                 "' is out of range on line 7."));
        else
            EXPECT_THAT(log.err.str(), HasSubstr("has a face that refers to a vertex beyond the file's list"));
    }
}

TEST_F(ObjHostileFilesTest, FifosAndFoldersAreRefusedWithoutWaiting)
{
    ASSERT_EQ(mkfifo(file("pipe.mtl").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(file("pipe.png").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(file("pipe.obj").c_str(), 0600), 0);
    fs::create_directories(file("folder.mtl"));
    fs::create_directories(file("folder.obj"));

    // Material libraries: skipped with the loader's warning, the default material used.
    for (const char* library : {"pipe.mtl", "folder.mtl"}) {
        SCOPED_TRACE(library);
        writeObjOn("a.obj", library);
        log.warn.str("");
        ASSERT_TRUE(read("a.obj").ok());
        EXPECT_THAT(log.warn.str(), HasSubstr("Material file [ " + std::string(library) + " ] not found"));
        ASSERT_EQ(asset.materialGroups.size(), 1u);
        EXPECT_EQ(firstMaterial()->getName(), "");
    }
    // Textures: left out.
    write("m.mtl", "newmtl M\nmap_Kd pipe.png\n");
    writeObjOn("a.obj", "m.mtl");
    ASSERT_TRUE(read("a.obj").ok());
    EXPECT_FALSE(hasBaseColourTexture());

    // Input files: refused before any reader opens them.
    for (const char* input : {"pipe.obj", "folder.obj"}) {
        const std::string path = file(input).string();
        const qvn::Result result = format.importFile(path, asset, metrics);
        EXPECT_FALSE(result.ok()) << input;
        EXPECT_EQ(result.messageText(), "Cannot load '" + path + "'");
    }
}

TEST_F(ObjHostileFilesTest, PathsWrittenOnWindowsAreFound)
{
    writePng("tex/c.png", qvnmat::RGB8, {255, 0, 0});
    writePng("d.png", qvnmat::RGB8, {0, 255, 0});
    const struct {
        const char* mtllib;
        const char* library;
        const char* texture;
    } cases[] = {
        {"m.mtl", "m.mtl", "tex\\c.png"},
        {"m.mtl", "m.mtl", ".\\d.png"},
        {"mat\\m.mtl", "mat/m.mtl", "..\\tex\\c.png"},
        {".\\mat\\m.mtl", "mat/m.mtl", "..\\d.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mtllib) + " " + c.texture);
        write(c.library, "newmtl M\nmap_Kd " + std::string(c.texture) + "\n");
        writeObjOn("a.obj", c.mtllib);
        ASSERT_TRUE(read("a.obj").ok());
        ASSERT_NE(firstMaterial(), nullptr);
        EXPECT_EQ(firstMaterial()->getName(), "M");
        EXPECT_TRUE(hasBaseColourTexture());
    }
}

TEST_F(ObjHostileFilesTest, AbsoluteAndLibraryRelativePaths)
{
    // The OBJ lies in in/; outside.png beside that folder.
    writePng("in/mat/beside.png", qvnmat::RGB8, {255, 0, 0});
    writePng("in/objonly.png", qvnmat::RGB8, {0, 255, 0});
    writePng("in/abs/abs.png", qvnmat::RGB8, {0, 0, 255});
    writePng("outside.png", qvnmat::RGB8, {1, 2, 3});
    const std::string absoluteTexture = file("in/abs/abs.png").string();
    const std::string absoluteLibrary = file("in/abs/abs.mtl").string();
    const std::string outsideTexture = file("outside.png").string();
    write("in/abs/abs.mtl", "newmtl M\nmap_Kd abs.png\n");
    const struct {
        const char* name;
        std::string mtllib;
        std::string mtlText; // written to in/mat/m.mtl
        bool restricted;
        bool texture;
        std::string error; // a part of the error stream, or empty for none
    } cases[] = {
        {"beside its library", "mat/m.mtl", "newmtl M\nmap_Kd beside.png\n", false, true, ""},
        {"in the OBJ folder", "mat/m.mtl", "newmtl M\nmap_Kd objonly.png\n", false, true, ""},
        {"absolute texture", "mat/m.mtl", "newmtl M\nmap_Kd " + outsideTexture + "\n", false, true, ""},
        {"absolute library", absoluteLibrary, "", false, true, ""},
        {"restricted: beside its library", "mat/m.mtl", "newmtl M\nmap_Kd beside.png\n", true, true, ""},
        {"restricted: absolute texture inside", "mat/m.mtl", "newmtl M\nmap_Kd " + absoluteTexture + "\n", true, true,
         ""},
        {"restricted: absolute library inside", absoluteLibrary, "", true, true, ""},
        {"restricted: texture outside", "mat/m.mtl", "newmtl M\nmap_Kd ../../outside.png\n", true, false,
         "outside.png' is disallowed"},
        {"restricted: absolute texture outside", "mat/m.mtl", "newmtl M\nmap_Kd " + outsideTexture + "\n", true, false,
         "outside.png' is disallowed"},
        {"restricted: absolute library outside", "/etc/hostname", "", true, false,
         "File path '/etc/hostname' is disallowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.mtlText.empty())
            write("in/mat/m.mtl", c.mtlText);
        writeObjOn("in/a.obj", c.mtllib);
        restrict(c.restricted);
        log.err.str("");
        // A refused file is lost: the read fails once the rest of the file is read.
        EXPECT_EQ(read("in/a.obj").ok(), c.error.empty());
        EXPECT_EQ(hasBaseColourTexture(), c.texture);
        if (!c.error.empty())
            EXPECT_THAT(log.err.str(), HasSubstr(c.error));
        else
            EXPECT_EQ(log.err.str(), "");
    }
}

TEST(ObjHostilePieces, MtllibBackslashesReachTheLibraryReader)
{
    const std::pair<std::string, std::string> cases[] = {
        {"mtllib mat\\m.mtl\n", "mtllib mat\\\\m.mtl\n"},
        {"v 0 0 0\n  mtllib .\\a\\b.mtl\r\nf 1 2 3\n", "v 0 0 0\n  mtllib .\\\\a\\\\b.mtl\r\nf 1 2 3\n"},
        {"mtllib my\\ lib.mtl\n", "mtllib my\\ lib.mtl\n"},     // an escaped blank stays an escape
        {"mtllib one\\\\two.mtl\n", "mtllib one\\\\two.mtl\n"}, // so does an escaped backslash
        {"mtllib tail\\", "mtllib tail\\\\"},
        {"g a\\b\nusemtl c\\d\n", "g a\\b\nusemtl c\\d\n"}, // other statements are left alone
    };
    for (const auto& [text, kept] : cases) {
        std::string rewritten = text;
        qvnx::keepMtllibBackslashes(rewritten);
        EXPECT_EQ(rewritten, kept) << text;
    }
}

// Damaged copies of a small OBJ and of its material library load or fail cleanly; the
// sanitizer build turns any out-of-bounds access or leak into a failure.
TEST_F(ObjHostileFilesTest, DamagedFilesLoadOrFailCleanly)
{
    writePng("c.png", qvnmat::RGB8, {255, 0, 0});
    const std::string mtl = "newmtl M\nKd 0.5 0.5 0.5\nd 0.5\nTr 0.9\nmap_Kd c.png\nPr 0.3\nPm 0.1\n"
                            "newmtl N\ngloss 32\nmap_gloss c.png\n";
    const std::string obj = "mtllib m.mtl\n" + combVertices(2) +
                            "vn 0 0 1\nvt 0 0\nvt 1 0\nvt 1 1\n"
                            "o comb\nusemtl M\nf 1/1/1 2/2/1 3/3/1 4/1/1 5/2/1 6/3/1 7/1/1 8/2/1 9/3/1 10/1/1\n"
                            "o tri\nusemtl N\nf -1 -2 -3\ns 1\nl 1 2\np 3\ng\n";
    write("m.mtl", mtl);
    std::size_t loaded = 0;
    for (const std::string& mutant : qvntest::mutations(obj, 300, 44)) {
        write("m.obj", mutant);
        loaded += read("m.obj").ok() ? 1 : 0;
    }
    write("m.obj", obj);
    for (const std::string& mutant : qvntest::mutations(mtl, 150, 45)) {
        write("m.mtl", mutant);
        loaded += read("m.obj").ok() ? 1 : 0;
    }
    // Most damage leaves a readable file, so the conversions behind the parser ran too.
    EXPECT_GT(loaded, 100u);
}

} // namespace obj_hostile_test
