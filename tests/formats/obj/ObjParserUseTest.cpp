// The two ways the reader drives the parser give the same asset and the same messages: the
// callback parse (the file cut into parts, parsed on the worker threads) and the parser's
// whole-file parse into its own shapes.

#include "tests/formats/obj/ObjTestSupport.h"

#include "asset/Asset.h"
#include "formats/obj/ObjDetails.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "tests/formats/ScopedThreadCount.h"
#include "tests/support/Mutations.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace obj_parser_use_test {

using namespace obj_test;
using qvnx::ObjParserUse;

template <class Vector>
void appendValues(std::ostringstream& out, const char* label, const Vector& values)
{
    out << label << ":";
    for (const auto value : values.vector()) {
        if constexpr (std::is_floating_point_v<std::decay_t<decltype(value)>>) {
            char text[32];
            std::snprintf(text, sizeof text, " %a", value);
            out << text;
        } else {
            out << " " << value;
        }
    }
    out << "\n";
}

// Everything the reader puts into the asset, in text, exact to the bit.
std::string describe(const qvnx::Asset& asset)
{
    std::ostringstream out;
    for (const auto& mesh : asset.meshes) {
        out << "mesh material " << mesh->materialIndex << " name '" << mesh->name << "'\n";
        appendValues(out, "positions", *mesh->positions);
        appendValues(out, "indices", mesh->positionIndices);
        appendValues(out, "normals", mesh->normals);
        appendValues(out, "normal indices", mesh->normalIndices);
        appendValues(out, "colors", mesh->colors);
        appendValues(out, "face normals", mesh->faceNormals);
        appendValues(out, "triangle materials", mesh->triangleMaterials);
        for (std::size_t i = 0; i < mesh->getNumUvSets(); ++i) {
            appendValues(out, "uvs", *mesh->getUvSet(i));
            appendValues(out, "uv indices", *mesh->getUvIndexSet(i));
        }
    }
    for (const qvnx::Node& node : asset.rootNode.children)
        out << "node '" << node.name << "' mesh " << node.mesh << "\n";
    for (const auto& group : asset.materialGroups) {
        const auto material = qvnmat::getGLTFMaterial(group);
        out << "material '" << (material ? material->getName() : std::string("?")) << "'";
        if (material)
            if (const qvnmat::MaterialValue* colour = material->getValue(qvnmat::BaseColor))
                out << " colour " << (*colour)[0] << " " << (*colour)[1] << " " << (*colour)[2] << " " << (*colour)[3];
        out << "\n";
    }
    return out.str();
}

class ObjParserUseTest : public ObjTest {
protected:
    // One import: whether it succeeded, the asset and every message.
    struct Outcome {
        bool ok = false;
        ObjParserUse used = ObjParserUse::shapes;
        std::string asset;
        std::string messages;
    };

    Outcome import(const std::string& name, const qvnx::ObjReadOptions& options)
    {
        log.err.str("");
        log.warn.str("");
        log.info.str("");
        qvnx::Asset fresh;
        Outcome outcome;
        outcome.ok = qvnx::importObjWith(file(name).string(), fresh, options, &outcome.used);
        outcome.asset = describe(fresh);
        outcome.messages = "error: " + log.err.str() + "warning: " + log.warn.str() + "info: " + log.info.str();
        return outcome;
    }

    // Imports the file with the whole-file parse and with the callback parse, the latter cut
    // into parts of each length given; every callback import must match the whole-file one.
    // Returns the parser use the callback imports ran.
    ObjParserUse expectSameAsWholeFileParse(const std::string& name, std::initializer_list<std::uint64_t> chunkBytes)
    {
        qvnx::ObjReadOptions whole;
        whole.parser = ObjParserUse::shapes;
        const Outcome expected = import(name, whole);
        ObjParserUse used = ObjParserUse::shapes;
        for (const std::uint64_t bytes : chunkBytes) {
            SCOPED_TRACE("parts of " + std::to_string(bytes) + " bytes");
            qvnx::ObjReadOptions callbacks;
            callbacks.chunkBytes = bytes;
            const Outcome got = import(name, callbacks);
            EXPECT_EQ(got.ok, expected.ok);
            EXPECT_EQ(got.asset, expected.asset);
            EXPECT_EQ(got.messages, expected.messages);
            used = got.used;
        }
        return used;
    }
};

const char* kQuad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

TEST_F(ObjParserUseTest, FilesTheCallbacksReadAsTheWholeFileParseDoes)
{
    write("m.mtl", "newmtl A\nKd 1 0 0\nnewmtl B\nKd 0 1 0\n");
    write("lib/w.mtl", "newmtl W\nKd 0 0 1\n");
    std::string circle;
    for (int i = 0; i < 300; ++i)
        circle += "v " + std::to_string(std::cos(i * 2 * M_PI / 300)) + " " +
                  std::to_string(std::sin(i * 2 * M_PI / 300)) + " 0\n";
    std::string large = "f";
    for (int i = 5; i <= 304; ++i)
        large.append(" ").append(std::to_string(i));
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"triangles only", std::string(kQuad) + "f 1 2 3\nf 1 3 4\n"},
        {"shapes, groups and materials",
         std::string("mtllib m.mtl\n") + kQuad +
             "usemtl B\ng\tfirst  second \nf 1 2 3\nusemtl A\nusemtl A\nf 1 3 4\nusemtl nothing here\n"
             "o  object with blanks \nf 2 3 4\ng empty\no\tnext\nusemtl B\nf 1 2 4\ns 1\nt tag 0/0/0\n"},
        {"normals, texture coordinates and relative indices",
         std::string(kQuad) + "vn 0 0 1\nvt 0 0\nvt 1 1\nf 1/1/1 2//1 3/2\nf -4/-2 -2/-1/-1 -1\n"
                              "vn 1 0 0\nf 1//-1 2//2 3//1\n"},
        {"polygons, a large one among them",
         std::string(kQuad) + circle + "f 1 2 3 4\n" + large + "\nf 4 3 2 1\nf 1 2 3\n"},
        {"line ends of every kind and blanks", std::string("  v 0 0 0\r\nv 1 0 0\rv 1 1 0\n\n\t\r\n"
                                                           "# f 1 2 3\n f  1  2\t3 \r\n  f 3 2 1")},
        {"a zero byte in a face", std::string(kQuad) + "f 1 2 3" + std::string(1, '\0') + " 4\nf 1 2 4\n"},
        {"a library named with backslashes", std::string("mtllib lib\\w.mtl\n") + kQuad + "usemtl W\nf 1 2 3\n"},
        {"a library that is not there", std::string("mtllib absent.mtl m.mtl\n") + kQuad + "usemtl A\nf 1 2 3\n"},
        {"no faces", std::string(kQuad) + "g nothing\n"},
        {"a relative index before the first vertex", std::string(kQuad) + "f -5 1 2\n"},
        {"mtllib without a name", std::string("mtllib \n") + kQuad + "f 1 2 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("a.obj", c.text);
        EXPECT_EQ(expectSameAsWholeFileParse("a.obj", {1, 9, 64, std::uint64_t{4} << 20}), ObjParserUse::callbacks);
    }
}

TEST_F(ObjParserUseTest, FilesThatNeedTheWholeFileParse)
{
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a group without a name", std::string(kQuad) + "g\t\nf 1 2 3\n"},
        {"line and point statements", std::string(kQuad) + "o lines\nl 1 2\no points\np 3\no faces\nf 1 2 3\n"},
        {"vertex colours", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nf 1 2 3\n"},
        {"a vertex with a fourth number", "v 0 0 0 1\nv 1 0 0\nv 1 1 0\nf 1 2 3\n"},
        {"a zero index", std::string(kQuad) + "f 0 1 2\n"},
        {"a written zero texture coordinate", std::string(kQuad) + "vt 0 0\nf 1/0 2/1 3/1\n"},
        {"a zero normal after two slashes", std::string(kQuad) + "vn 0 0 1\nf 1//0 2//1 3//1\n"},
        {"a fourth index part", std::string(kQuad) + "vt 0 0\nvn 0 0 1\nf 1/1/1/1 2/1/1 3/1/1\n"},
        {"an index beyond its list", std::string(kQuad) + "f 1 2 9\n"},
        {"a texture coordinate beyond its list", std::string(kQuad) + "vt 0 0\nf 1/1 2/2 3/1\n"},
        {"usemtl without a name", std::string(kQuad) + "usemtl\nf 1 2 3\n"},
        {"usemtl run into its name", std::string(kQuad) + "usemtlA\nf 1 2 3\n"},
        {"faces of fewer than three corners", std::string(kQuad) + "f 1 2\nf \nf 1 2 3\n"},
        {"a skin weight", std::string(kQuad) + "vw 0 -1 0.5\nf 1 2 3\n"},
        {"an index part the parser reads across a blank", std::string(kQuad) + "vt 0 0\nvt 1 1\nf 1/ 2 3 4\n"},
        {"an index with more than digits", std::string(kQuad) + "f 1 2 3.0\n"},
        // Found by the scan of a later part: the line is counted over the whole file.
        {"an index beyond int", std::string(kQuad) + "f 1 2 3\n\r\nf 1 2 99999999999\nf 1 2 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("a.obj", c.text);
        EXPECT_EQ(expectSameAsWholeFileParse("a.obj", {1, 64}), ObjParserUse::shapes);
    }
}

TEST_F(ObjParserUseTest, PartsGiveTheSameAssetAtOneAndEightThreads)
{
    // Enough faces for many parts, with relative indices and statements in later parts.
    std::string text = "mtllib m.mtl\n";
    write("m.mtl", "newmtl A\nKd 1 0 0\nnewmtl B\nKd 0 1 0\n");
    for (int row = 0; row < 40; ++row) {
        text += row % 7 == 0 ? "o part" + std::to_string(row) + "\n" : "";
        text += row % 5 == 0 ? std::string(row % 2 ? "usemtl A\n" : "usemtl B\n") : "";
        for (int i = 0; i < 20; ++i)
            text += "v " + std::to_string(i) + " " + std::to_string(row) + " " + std::to_string((i * row) % 3) + "\n";
        if (row > 0)
            for (int i = 0; i + 1 < 20; ++i)
                text += "f -" + std::to_string(20 - i) + " -" + std::to_string(19 - i) + " " +
                        std::to_string(row * 20 + i - 19) + " " + std::to_string(row * 20 + i - 18) + "\n";
    }
    write("grid.obj", text);
    std::string one;
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        formats_test::ScopedThreadCount count(threads);
        EXPECT_EQ(expectSameAsWholeFileParse("grid.obj", {1, 100, 1000}), ObjParserUse::callbacks);
        qvnx::ObjReadOptions parts;
        parts.chunkBytes = 500;
        const std::string asset = import("grid.obj", parts).asset;
        if (threads == 1)
            one = asset;
        else
            EXPECT_EQ(asset, one);
    }
}

// A grid of rows * columns vertices with a normal and a texture coordinate each, two
// triangles per cell.
std::string gridText(int rows, int columns)
{
    std::string text;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            text += "v " + std::to_string(column) + " " + std::to_string(row) + " " +
                    std::to_string((row * column) % 5) + "\nvn 0 0 1\nvt 0." + std::to_string(column % 10) + " 0." +
                    std::to_string(row % 10) + "\n";
    for (int row = 0; row + 1 < rows; ++row)
        for (int column = 0; column + 1 < columns; ++column) {
            const std::string a = std::to_string(row * columns + column + 1);
            const std::string b = std::to_string(row * columns + column + 2);
            const std::string c = std::to_string((row + 1) * columns + column + 2);
            const std::string d = std::to_string((row + 1) * columns + column + 1);
            text += "f " + a + "/" + a + "/" + a + " " + b + "/" + b + "/" + b + " " + c + "/" + c + "/" + c + "\n";
            text += "f " + a + "/" + a + " " + c + "/" + c + " " + d + "/" + d + "\n";
        }
    return text;
}

TEST_F(ObjParserUseTest, LargeShapeIsTheSameAtOneAndEightThreads)
{
    // Enough corners for the corner lists and face normals to be made on the worker threads.
    write("grid.obj", gridText(100, 120));
    std::string one;
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        formats_test::ScopedThreadCount count(threads);
        EXPECT_EQ(expectSameAsWholeFileParse("grid.obj", {std::uint64_t{1} << 14, std::uint64_t{4} << 20}),
                  ObjParserUse::callbacks);
        const Outcome outcome = import("grid.obj", qvnx::ObjReadOptions());
        EXPECT_TRUE(outcome.ok);
        EXPECT_THAT(outcome.messages, ::testing::HasSubstr("1 meshes had incomplete normals"));
        if (threads == 1)
            one = outcome.asset;
        else
            EXPECT_EQ(outcome.asset, one);
    }
}

TEST_F(ObjParserUseTest, FirstBadCornerOfALargeShapeNamesWhatIsBeyondItsList)
{
    const std::string grid = gridText(100, 120);
    // A face near the end with a bad normal, and one with a bad texture coordinate earlier,
    // or with both on one corner.
    const struct {
        const char* name;
        std::string early, late;
        const char* what;
    } cases[] = {
        {"texture coordinate first", "f 1/99999/1 2/2/2 3/3/3\n", "f 1/1/99999 2/2/2 3/3/3\n", "texture coordinate"},
        {"normal first", "f 1/1/99999 2/2/2 3/3/3\n", "f 1/99999/1 2/2/2 3/3/3\n", "normal"},
        {"both on one corner", "f 1/99999/99999 2/2/2 3/3/3\n", "f 1/1/1 2/2/2 3/3/3\n", "normal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("bad.obj", "o broken\n" + grid + c.early + "f 1 2 3\n" + c.late);
        for (const int threads : {1, 8}) {
            formats_test::ScopedThreadCount count(threads);
            const Outcome outcome = import("bad.obj", qvnx::ObjReadOptions());
            EXPECT_FALSE(outcome.ok);
            EXPECT_THAT(outcome.messages, ::testing::HasSubstr("OBJ shape 'broken' has a face that refers to a " +
                                                               std::string(c.what) + " beyond"));
        }
    }
}

// Damaged copies of a small OBJ read the same both ways, whichever way the reader takes.
TEST_F(ObjParserUseTest, DamagedFilesReadTheSameBothWays)
{
    write("m.mtl", "newmtl M\nKd 0.5 0.5 0.5\nnewmtl N\nKd 1 1 1\n");
    const std::string obj = "mtllib m.mtl\nv 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 1 3 0\nv 0 3 0\n"
                            "vn 0 0 1\nvt 0 0\nvt 1 0\nvt 1 1\n"
                            "o comb\nusemtl M\nf 1/1/1 2/2/1 3/3/1 4/1/1 5/2/1 6/3/1\n"
                            "g tri angle\nusemtl N\nf -1 -2 -3\nf 1//1 3//1 4//1\ns 1\n";
    std::size_t callbacks = 0;
    std::size_t index = 0;
    for (const std::string& mutant : qvntest::mutations(obj, 300, 47)) {
        SCOPED_TRACE("mutant " + std::to_string(index++));
        write("m.obj", mutant);
        callbacks += expectSameAsWholeFileParse("m.obj", {16}) == ObjParserUse::callbacks ? 1 : 0;
    }
    // Most damage leaves a file the callbacks read.
    EXPECT_GT(callbacks, 100u);
}

} // namespace obj_parser_use_test
