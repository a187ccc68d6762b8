// The import and cache commands on the registry, in process and through the program.
#include "FormatTestSupport.h"

#include "app/AssetStack.h"
#include "app/CacheCommand.h"
#include "app/ImportCommand.h"
#include "formats/FormatServices.h"
#include "tests/app/CliRunner.h"
#include "tests/core/TestFolder.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using formats_test::FormatTest;
using formats_test::triangleMesh;

// A glTF importer that fills one triangle and records where it read from.
class FillingGltfIo : public qvnx::IGltfIo {
public:
    // Succeeds without opening anything, so the import tests can name files that do not exist.
    // Replacing the meshes leaves the asset with exactly one triangle.
    qvn::Result importGltf(const std::string& path, qvnx::Asset& asset, bool binary) override
    {
        paths.push_back(path);
        binaryFlags.push_back(binary);
        asset.meshes = {triangleMesh()};
        return {};
    }
    // The tests here only import through this service. The writers refuse, so a write that strayed
    // here would show up as a failure.
    bool writeGltfFiles(qvnx::Asset&, const std::string&, const std::string&, const qvnx::settings::SExport&,
                        qvn::Metrics&) override
    {
        return false;
    }
    bool writeGlb(qvnx::Asset&, const std::string&, const std::string&, const qvnx::settings::SExport&,
                  qvn::Metrics&) override
    {
        return false;
    }
    bool writeVrm(qvnx::Asset&, const std::string&, const std::string&, const qvnx::settings::SExport&,
                  qvn::Metrics&) override
    {
        return false;
    }
    std::vector<std::string> paths;
    // Runs parallel to paths: entry i of both belongs to the same import.
    std::vector<bool> binaryFlags;
};

// Runs the commands in process against the filling importer. Successful imports land on the global
// asset stack, which outlives a test, so the fixture empties it; the exact stack sizes checked
// below depend on that.
class ImportCommandTest : public FormatTest {
protected:
    ~ImportCommandTest() override { qvnx::clearAssetStack(); }

    // The name is what would follow -i on the command line, including the "-" forms for standard
    // input.
    qvn::Result import(const std::string& name) { return qvnx::LoadFileCommand(name).execute(metrics); }

    std::shared_ptr<FillingGltfIo> gltf = std::make_shared<FillingGltfIo>();
    // Declared after gltf because it is initialised from it. Members are destroyed in reverse, so
    // the guard goes before the fixture's pointer.
    qvn::Service<qvnx::IGltfIo>::Guard gltfGuard{gltf};
};

} // namespace

// A leading "-" selects standard input, and only text after "-:" is taken as a media type.
// "-model.glb" therefore falls back to the default type just like a bare "-", and its remaining
// text is ignored.
TEST_F(ImportCommandTest, StandardInputByMediaType)
{
    const std::string defaulting = "Defaulting to \"model/gltf-binary\" stdin format.\n";
    const std::string loading = "Loading glTF binary asset from stdin.\n";
    const struct {
        const char* name;
        bool defaulted;
    } streams[] = {{"-", true}, {"-:", true}, {"-model.glb", true}, {"-:MODEL/GLTF-BINARY", false}};
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        // Each pass compares the whole info stream, so the lines of the previous one have to be
        // removed.
        log.info.str("");
        EXPECT_TRUE(import(s.name).ok());
        EXPECT_EQ(log.info.str(), (s.defaulted ? defaulting : "") + loading);
    }
    // Standard input reaches the importer as an empty path with the binary flag set, once for each
    // of the four names.
    EXPECT_EQ(gltf->paths, (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(gltf->binaryFlags, (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(qvnx::assetStack.size(), 4u);

    // USDZ has a media type but reads no standard input.
    log.info.str("");
    const qvn::Result usdz = import("-:model/vnd.usdz+zip");
    EXPECT_EQ(usdz.code(), 4);
    EXPECT_EQ(usdz.messageText(), "Reading from stdin not supported for mimetype \"model/vnd.usdz+zip\"");
    // The loading line appears even though the type is then refused. There is no defaulting line,
    // because a type was given.
    EXPECT_EQ(log.info.str(), loading);
    EXPECT_EQ(import("-:text/plain").messageText(), "Reading from stdin not supported for mimetype \"text/plain\"");
    // Still the four assets from the loop: a failed import pushes nothing.
    EXPECT_EQ(qvnx::assetStack.size(), 4u);
}

TEST_F(ImportCommandTest, FilesByNameAndTheirFailures)
{
    // The format lookup ignores case, but the path is logged and handed to the importer exactly as
    // typed.
    ASSERT_TRUE(import("MODEL.GLB").ok());
    EXPECT_EQ(log.info.str(), "Loading asset from file \"MODEL.GLB\".\n");
    ASSERT_TRUE(import("b.gltf").ok());
    EXPECT_EQ(gltf->paths, (std::vector<std::string>{"MODEL.GLB", "b.gltf"}));
    EXPECT_EQ(gltf->binaryFlags, (std::vector<bool>{true, false}));
    ASSERT_EQ(qvnx::assetStack.size(), 2u);
    // Holds the top asset so the end of the test can compare identity. Equal sizes alone would not
    // reveal an asset that had been swapped.
    const std::shared_ptr<qvnx::Asset> top = qvnx::assetStack.back();

    // The rows fail at successive stages: no name, no format for the extension, a format that
    // cannot read, and a reader that fails. X3D is turned down by the command itself, so its
    // message differs from the one the format's own read returns.
    const struct {
        const char* name;
        const char* message;
    } failures[] = {
        {"", "Empty filename given for import."},
        {"foo.xyz", "File format not supported for file with filename \"foo.xyz\", unable to read file."},
        {"a.x3d",
         "File format X3D - Extensible 3D not supported for import (filename \"a.x3d\"), unable to read file."},
        {"a.step", "Reading file failed for unknown reason."},
    };
    for (const auto& f : failures) {
        const qvn::Result result = import(f.name);
        EXPECT_EQ(result.code(), 4) << f.name;
        EXPECT_EQ(result.messageText(), f.message) << f.name;
    }
    EXPECT_EQ(qvnx::assetStack.size(), 2u);
    EXPECT_EQ(qvnx::assetStack.back(), top);
}

TEST_F(ImportCommandTest, CacheCommandExportsThroughTheCacheFormat)
{
    qvntest::ScratchFolder scratch("qvn-cache-command");
    // The test never creates the "out" folder, so the export has to do it.
    const std::string path = (scratch.path() / "out" / "name.bin").string();
    // The command takes its asset from the stack, so one has to be there first. An empty asset is
    // enough to write a cache file.
    qvnx::assetStack.push_back(std::make_shared<qvnx::Asset>());
    const qvn::Result written = qvnx::WriteCacheCommand(path).execute(metrics);
    // The report names the requested file; the cache format writes its own extension.
    EXPECT_TRUE(written.ok()) << written.messageText();
    EXPECT_TRUE(fs::is_regular_file(scratch.path() / "out" / "name.qvncache"));
    EXPECT_EQ(metrics.node()->texts.at("filename"), "name.bin");
    EXPECT_EQ(metrics.node()->texts.at("fullPath"), (scratch.path() / "out" / "name.bin").string());
    EXPECT_EQ(metrics.node()->texts.at("exportFormat"), "QVNCache");
}

namespace {

// Derives from the plain test class because the program runs separately, and services or settings
// replaced in this process would not reach it.
class ImportRunTest : public ::testing::Test {
protected:
    // Nothing is put into this folder, so the files named in the runs do not exist.
    qvntest::ScratchFolder scratch{"qvn-import-run"};
};

} // namespace

// Here the program's own readers answer: a.fbx fails because the file cannot be opened, not
// because reading is not built yet. Names with no usable format fail before any file is needed.
TEST_F(ImportRunTest, CommandLineImports)
{
    const struct {
        const char* name;
        // Only searched for, while err has to match in full. An empty string is found at position
        // 0, so its check passes on any output.
        const char* out; // expected to appear in stdout, "" for nothing to check
        const char* err;
    } runs[] = {
        {"foo.xyz", "Loading asset from file \"foo.xyz\".",
         "ERROR: File format not supported for file with filename \"foo.xyz\", unable to read file.\n"},
        {"a.x3d", "Loading asset from file \"a.x3d\".",
         "ERROR: File format X3D - Extensible 3D not supported for import (filename \"a.x3d\"), unable to read "
         "file.\n"},
        {"a.step", "Loading asset from file \"a.step\".",
         "ERROR: Build does not support STEP import.\nERROR: Reading file failed for unknown reason.\n"},
        {"a.igs", "", "ERROR: Build does not support IGES import.\nERROR: Reading file failed for unknown reason.\n"},
        {"a.jt", "", "ERROR: Build does not support JT import.\nERROR: Reading file failed for unknown reason.\n"},
        {"a.fbx", "",
         "ERROR: FBX SDK import failed: 'cannot open file'.\nERROR: Reading file failed for unknown reason.\n"},
        {"a.usd", "",
         "ERROR: Failed to open 'a.usd' as USD.\nERROR: Cannot read USD layer 'a.usd': cannot open file\nERROR: "
         "Reading file failed for unknown reason.\n"},
        {"a.usdz", "",
         "ERROR: Cannot read USDZ package 'a.usdz': cannot open file\nERROR: Reading file failed for unknown "
         "reason.\n"},
        {"a.glb", "Loading asset from file \"a.glb\".",
         "ERROR: Failed to load GLB file: Cannot load GLTF: cannot open file\n"},
        {"", "", "ERROR: Empty filename given for import.\n"},
        {"-", "Defaulting to \"model/gltf-binary\" stdin format.\nLoading glTF binary asset from stdin.",
         "ERROR: Failed to load GLB file: Cannot load GLTF: Too short data size for glTF Binary.\n"},
        {"-:", "Defaulting to \"model/gltf-binary\" stdin format.\nLoading glTF binary asset from stdin.",
         "ERROR: Failed to load GLB file: Cannot load GLTF: Too short data size for glTF Binary.\n"},
        {"-:model/vnd.usdz+zip", "Loading glTF binary asset from stdin.",
         "ERROR: Reading from stdin not supported for mimetype \"model/vnd.usdz+zip\"\n"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        const qvntest::CliRun run = qvntest::runQvne(scratch.path(), {"-i", r.name});
        // A file that is not there is the command line's fault (1); standard input too short
        // for a GLB is invalid input (2).
        const bool invalidInput = std::string(r.name) == "-" || std::string(r.name) == "-:";
        // The exit code is not the result code. An unknown extension such as foo.xyz gives code 4
        // in process but exit code 1 here. The refused USDZ type also exits with 1, since it is
        // turned down before any data is judged.
        EXPECT_EQ(run.exitCode, invalidInput ? 2 : 1);
        EXPECT_NE(run.out.find(r.out), std::string::npos) << run.out;
        EXPECT_EQ(run.err, r.err);
    }
    // The loop can only show that text is present, so these two runs check for absence: a given
    // media type announces no default, and an empty name fails before the loading line.
    const qvntest::CliRun usdz = qvntest::runQvne(scratch.path(), {"-i", "-:model/vnd.usdz+zip"});
    EXPECT_EQ(usdz.out.find("Defaulting to"), std::string::npos);
    const qvntest::CliRun empty = qvntest::runQvne(scratch.path(), {"-i", ""});
    EXPECT_EQ(empty.out.find("Loading asset"), std::string::npos);
}
