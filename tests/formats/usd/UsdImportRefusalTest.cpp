#include "tests/app/CliRunner.h"
#include "tests/formats/usd/UsdImportTestSupport.h"
#include "tests/formats/usd/ZipBytes.h"
#include "tests/formats/usd/lib/layer/CrateSupport.h"
#include "tests/support/ChildProcess.h"

#include <sys/stat.h>

#include <chrono>

namespace {

constexpr const char* kRestrictionMessage =
    "ERROR: Input references external files outside its directory or contains unresolvable references, this is "
    "not allowed with restriction to subfolders enabled.\n";

class UsdImportRefusal : public qvnusdtest::UsdImportTest {};

TEST_F(UsdImportRefusal, TheSubfolderRestrictionRefusesFilesOutsideTheInputFolder)
{
    write("tex/a.png", "png");
    write("other/ref.usda", qvnusdtest::usdaHeader() + "def Xform \"r\"\n{\n}\n");
    write("scene/inside/b.png", "png");
    const struct {
        const char* name;
        std::string prim;
        bool allowed;
    } cases[] = {
        {"a texture in a sibling folder", "def Xform \"x\"\n{\n    asset info:tex = @../tex/a.png@\n}\n", false},
        {"a layer in a sibling folder",
         "def Xform \"x\" (\n    prepend references = @../other/ref.usda@</r>\n)\n{\n}\n", false},
        {"a texture below the input", "def Xform \"x\"\n{\n    asset info:tex = @inside/b.png@\n}\n", true},
        {"a reference nothing resolves", "def Xform \"x\"\n{\n    asset info:tex = @../tex/missing.png@\n}\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("scene/scene.usda", qvnusdtest::usdaHeader() + c.prim);
        for (const bool restrict : {true, false}) {
            qvnx::settings::systemSettings().restrictToSubfolders.value = restrict;
            log.clear();
            const bool expected = c.allowed || !restrict;
            EXPECT_EQ(import(path), expected) << log.errors.str();
            if (!expected) {
                EXPECT_NE(log.errors.str().find(kRestrictionMessage), std::string::npos) << log.errors.str();
            }
        }
    }
}

// Under the restriction a layer outside the input's folder is refused before it is read: a
// damaged one gives the restriction message and no parse error, whether it is a sub-layer, a
// reference or a payload, named by an absolute path or by one that climbs out.
TEST_F(UsdImportRefusal, LayersOutsideTheFolderAreRefusedBeforeTheyAreRead)
{
    const std::string damaged = write("outside/damaged.usda", "#usda 1.0\ndef \"broken\" {\n");
    const std::string body = "def Xform \"x\"\n{\n}\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a sub-layer above the input", qvnusdtest::usdaHeader("subLayers = [@../outside/damaged.usda@]") + body},
        {"a sub-layer by absolute path", qvnusdtest::usdaHeader("subLayers = [@" + damaged + "@]") + body},
        {"an absolute reference", qvnusdtest::usdaHeader() + "def Xform \"x\" (\n    prepend references = @" + damaged +
                                      "@</broken>\n)\n{\n}\n"},
        {"a payload in a sibling folder", qvnusdtest::usdaHeader() +
                                              "def Xform \"x\" (\n    prepend payload = @../outside/damaged.usda@"
                                              "</broken>\n)\n{\n}\n"},
    };
    qvnx::settings::systemSettings().restrictToSubfolders.value = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_FALSE(import(write("scene/scene.usda", c.text)));
        EXPECT_NE(log.errors.str().find(kRestrictionMessage), std::string::npos) << log.errors.str();
        const std::string said = log.errors.str() + log.warnings.str();
        EXPECT_EQ(said.find("line "), std::string::npos) << "the outside layer was read: " << said;
    }
}

TEST_F(UsdImportRefusal, FilesThatAreNoLayerFailToOpen)
{
    const std::string fifo = (scratch.path() / "x.usda").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"broken text", write("broken.usda", "#usda 1.0\ndef Mesh \"m\" {\n")},
        {"not a layer", write("plain.usd", "hello")},
        {"a folder", (scratch.path() / "folder.usdc").string()},
        {"a FIFO", fifo},
    };
    std::filesystem::create_directory(cases[2].path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_FALSE(import(c.path));
        // The cause follows on a line of its own.
        EXPECT_EQ(log.errors.str().rfind("ERROR: Failed to open '" + c.path +
                                             "' as USD.\nERROR: Cannot read USD layer '" + c.path + "': ",
                                         0),
                  0u)
            << log.errors.str();
    }
    // A layer that opens but cannot be composed gives no stage.
    log.clear();
    const std::string cycle =
        write("cycle.usda", qvnusdtest::usdaHeader() + "def Xform \"a\" (\n    prepend references = </b>\n)\n{\n}\n"
                                                       "def Xform \"b\" (\n    prepend references = </a>\n)\n{\n}\n");
    EXPECT_FALSE(import(cycle));
    EXPECT_EQ(log.errors.str().rfind("ERROR: Failed to compose the USD stage of '" + cycle + "': ", 0), 0u)
        << log.errors.str();
    // The program itself must not block on the FIFO either: its input check refuses it.
    const std::string output = (scratch.path() / "fifo-run.txt").string();
    EXPECT_EQ(qvntest::runProgram({qvntest::qvneExecutable(), "-i", fifo}, std::chrono::seconds(60), output), 1);
    EXPECT_NE(qvntest::readFile(output).find("ERROR: Cannot load '" + fifo + "'"), std::string::npos);
}

// A file the reader refuses is invalid input (exit 2), and the errors say why: a package
// without a layer, a package or a crate cut short, a crate whose section claims more than the
// file holds (named by its section).
TEST_F(UsdImportRefusal, TheProgramReadsStagesAndRefusesDamagedFilesAsInvalidInput)
{
    const std::string mesh = qvnusdtest::usdaHeader() + "def Mesh \"m\"\n{\n    int[] faceVertexCounts = [3]\n"
                                                        "    int[] faceVertexIndices = [0, 1, 2]\n"
                                                        "    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n}\n";
    write("scene.usda", mesh);
    const qvntest::CliRun good = qvntest::runQvne(scratch.path(), {"-i", "scene.usda", "-p"});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.err, "");

    std::shared_ptr<qvnusd::Layer> layer;
    ASSERT_TRUE(qvnusd::Layer::open((scratch.path() / "scene.usda").string(), layer).ok());
    const std::string crate = qvnusdtest::toCrate(*layer);
    std::string claiming = crate;
    qvnusdtest::storeAt<std::uint64_t>(claiming, qvnusdtest::crateSections(crate).at("TOKENS").start + 8,
                                       (std::uint64_t{1} << 31) - 1);
    write("textures.usdz", qvnusdtest::rawZip({{"tex.png", "png bytes"}, {"scene.usda", "deflated", 8}}));
    write("cut.usdz", qvnusdtest::rawZip({{"scene.usdc", crate}}).substr(0, crate.size() / 2));
    write("cut.usdc", crate.substr(0, crate.size() - 40));
    write("claim.usdc", claiming);
    const struct {
        const char* file;
        const char* said;
    } cases[] = {
        {"textures.usdz", "ERROR: USDZ file does not contain a usdc file.\n"},
        {"cut.usdz", "ERROR: Cannot read USDZ package '"},
        {"cut.usdc", "ERROR: Failed to open '"},
        {"claim.usdc", "section TOKENS claims 2147483647 bytes, more than its "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const qvntest::CliRun run = qvntest::runQvne(scratch.path(), {"-i", c.file});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

} // namespace
