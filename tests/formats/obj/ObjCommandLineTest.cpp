/*
 * Runs the command-line program on small OBJ files in a scratch folder and checks its exit code,
 * its messages and the files it writes. Each test writes its input first, then starts the program
 * with that folder and reads the results back from below "output". Export formats come from a JSON
 * configuration, and each entry gets a folder named after its position and format, such as
 * "output/1_gltf". The last test also loads the exported OBJ through the reader itself and
 * compares it with the source.
 */
#include "tests/formats/obj/ObjTestSupport.h"

#include "asset/Asset.h"
#include "material/GLTFMaterial.h"
#include "tests/formats/gltfwrite/GltfValidator.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <map>

#include <sys/stat.h>

using namespace obj_test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

namespace {

class ObjCommandLineTest : public ObjTest {};

TEST_F(ObjCommandLineTest, FaceIndexPastTheVerticesFailsCleanly)
{
    // Only three vertices exist, so index 9 parses as a number but points past the end. The object
    // name is there to be found in the message.
    write("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\no broken\nf 1 2 9\n");
    const qvntest::CliRun run = qvntest::runQvne(scratch.path(), {"-i", "bad.obj"});
    EXPECT_EQ(run.exitCode, 2);
    // Both streams are joined, so the checks do not depend on which one a message goes to.
    const std::string all = run.out + run.err;
    EXPECT_THAT(all, HasSubstr("OBJ shape 'broken' has a face that refers to a vertex"));
    EXPECT_THAT(all, HasSubstr("ERROR: Reading file failed for unknown reason."));
    // Sanitizer reports contain this word, so in a sanitizer build a bad memory access fails the
    // test even if the expected messages appear.
    EXPECT_THAT(all, Not(HasSubstr("Sanitizer")));
}

TEST_F(ObjCommandLineTest, MissingFile)
{
    const qvntest::CliRun run = qvntest::runQvne(scratch.path(), {"-i", "absent.obj"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out + run.err, HasSubstr("ERROR: Cannot load OBJ: Cannot open file [absent.obj]"));
}

// A FIFO named as the input or as the configuration file ends the run at once with an error.
TEST_F(ObjCommandLineTest, FifoAsInputOrConfigurationFails)
{
    // Opening a FIFO for reading normally blocks until a writer opens it, and nothing writes to
    // these, so a plain open would hang the run.
    ASSERT_EQ(mkfifo(file("pipe.obj").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(file("pipe.json").c_str(), 0600), 0);
    // A valid model, so that the second case can fail only because of its configuration file.
    write("a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"-i", "pipe.obj"}, "ERROR: Cannot load 'pipe.obj'"},
        {{"-i", "a.obj", "--read_config", "pipe.json"}, "Could not open configuration file: pipe.json"},
    };
    for (const auto& c : cases) {
        const qvntest::CliRun run = qvntest::runQvne(scratch.path(), c.arguments);
        EXPECT_NE(run.exitCode, 0) << c.error;
        EXPECT_THAT(run.out + run.err, HasSubstr(c.error));
    }
}

// Older tools write MTL files in Latin-1 and "gloss" as a specular exponent; the GLB written
// from them must still be valid glTF (UTF-8 JSON, glossinessFactor within [0, 1]).
TEST_F(ObjCommandLineTest, LatinOneNamesAndGlossExponentGiveValidGltf)
{
    // The byte E9 is an accented e in Latin-1, but followed by a line end it is not valid UTF-8.
    // The usemtl line in the OBJ file uses the same byte, so the names match.
    write("cafe.mtl", "newmtl Caf\xE9\nKd 0.5 0.5 0.5\nKs 0.2 0.2 0.2\ngloss 32\n");
    write("cafe.obj", "mtllib cafe.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Caf\xE9\nf 1 2 3\n");
    write("c.json", R"({"export": [{"format": {"glb": {}}}, {"format": {"gltf": {}}}]})");
    const qvntest::CliRun run = qvntest::runQvne(scratch.path(), {"-i", "cafe.obj", "--read_config", "c.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const char* written : {"output/0_glb/cafe.glb", "output/1_gltf/cafe.gltf"}) {
        const gltfwrite_test::ValidationOutcome outcome = gltfwrite_test::validateGltfFile(file(written));
        // Without this check, an error count from a validator that never ran would mean nothing.
        ASSERT_TRUE(outcome.ran) << outcome.messages;
        EXPECT_EQ(outcome.errors, 0) << written << ":\n" << outcome.messages;
        // In UTF-8 the character E9 becomes the two bytes C3 A9. The search works on the GLB too,
        // because its JSON chunk is stored as plain text.
        EXPECT_THAT(text(written), HasSubstr("\"Caf\xC3\xA9\"")) << written;
    }
}

// An MTL material without metalness is a dielectric in the written glTF, as other programs
// read it; one with "Pm" keeps its value.
TEST_F(ObjCommandLineTest, MaterialsWithoutMetalnessAreWrittenAsDielectrics)
{
    write("two.mtl", "newmtl Paint\nKd 0.8 0.1 0.1\nnewmtl Steel\nKd 0.5 0.5 0.5\nPm 1\nPr 0.3\n");
    write("two.obj", "mtllib two.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                     "usemtl Paint\nf 1 2 3\nusemtl Steel\nf 2 4 3\n");
    write("c.json", R"({"export": [{"format": {"gltf": {}}}]})");
    const qvntest::CliRun run = qvntest::runQvne(scratch.path(), {"-i", "two.obj", "--read_config", "c.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const nlohmann::json gltf = nlohmann::json::parse(text("output/0_gltf/two.gltf"));
    std::map<std::string, double> metallic;
    // glTF takes a missing metallicFactor as 1.0, and so does this lookup. Paint therefore gets
    // 0.0 only if the factor is really written, while Steel passes whether its 1 is written or
    // left out.
    for (const nlohmann::json& material : gltf.at("materials"))
        metallic[material.value("name", "")] =
            material.value("pbrMetallicRoughness", nlohmann::json::object()).value("metallicFactor", 1.0);
    EXPECT_EQ(metallic, (std::map<std::string, double>{{"Paint", 0.0}, {"Steel", 1.0}}));
}

TEST_F(ObjCommandLineTest, ExportEntryWritesObjMtlAndTexturesThatReadBack)
{
    writePng("wood.png", qvnmat::RGB8, {120, 80, 40});
    write("chair.mtl", "newmtl Wood\nKd 0.8 0.6 0.4\nmap_Kd wood.png\nnewmtl Metal\nKd 0.5 0.5 0.5\nPm 1\nPr 0.2\n");
    // Two objects of two triangles each, with one material per object. Corners such as 6/3 pair
    // different position and texture coordinate indices, so the two lists cannot be treated as
    // one.
    write("chair.obj", "mtllib chair.mtl\n"
                       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\n"
                       "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                       "o seat\nusemtl Wood\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n"
                       "o legs\nusemtl Metal\nf 1/1 2/2 6/3\nf 1/1 6/3 5/4\n");
    write("c.json", R"({"export": [{"format": {"obj": {}}}]})");
    const qvntest::CliRun run = qvntest::runQvne(scratch.path(), {"-i", "chair.obj", "--read_config", "c.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_TRUE(fs::exists(file("output/0_obj/chair.obj"))) << run.out << run.err;
    ASSERT_TRUE(fs::exists(file("output/0_obj/chair.mtl")));
    // Only Wood has a texture, so one statement is expected; its file name is relative to the
    // folder of the MTL file.
    const auto maps = linesStartingWith(text("output/0_obj/chair.mtl"), "map_Kd ");
    ASSERT_THAT(maps, SizeIs(1));
    EXPECT_TRUE(fs::exists(file("output/0_obj/" + maps[0].substr(7))));

    // The source goes into the fixture's asset and the export into a separate one, so the two can
    // be compared.
    ASSERT_TRUE(read("chair.obj").ok());
    qvnx::Asset again;
    ASSERT_TRUE(format.read(file("output/0_obj/chair.obj").string(), again).ok()) << log.err.str();
    const auto triangles = [](const qvnx::Asset& a) {
        std::size_t n = 0;
        for (const auto& mesh : a.meshes)
            n += mesh->positionIndices.size() / 3;
        return n;
    };
    // Triangles are compared, not vertices: three position indices make one, so 12 indices over
    // both meshes give 4.
    EXPECT_EQ(triangles(again), triangles(asset));
    std::vector<std::string> names;
    for (const auto& group : again.materialGroups)
        names.push_back(qvnmat::getGLTFMaterial(group)->getName());
    // The order of the material groups after the round trip does not matter, only that both names
    // survive once each.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("Wood", "Metal"));
}

} // namespace
