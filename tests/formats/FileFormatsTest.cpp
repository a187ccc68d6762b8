// The read and write operations of the registry's formats: what each passes to its reader or
// writer and how it words a failure.
#include "FormatTestSupport.h"

#include "core/Version.h"
#include "formats/FormatServices.h"
#include "formats/GeneratorLabel.h"
#include "settings/ExportEntrySettings.h"

namespace {

using formats_test::FormatTest;

// One record shape serves reads and writes. An import leaves folder empty and vrm false, because
// importGltf receives neither.
struct GltfCall {
    std::string path;
    std::string folder;
    bool binary = false;
    bool vrm = false;
};

// Records the glTF entry calls and answers with the prepared outcome.
class RecordingGltfIo : public qvnx::IGltfIo {
public:
    // The asset is left untouched, so an ok result shows only that the format forwarded the call
    // and handed the importer's result back.
    qvn::Result importGltf(const std::string& path, qvnx::Asset&, bool binary) override
    {
        calls.push_back({path, "", binary, false});
        return importResult;
    }
    // The three writers differ only in the two flags they record, and those flags are how a test
    // tells which of them a format called: false/false here, true/false for GLB, true/true for
    // VRM.
    bool writeGltfFiles(qvnx::Asset&, const std::string& filePath, const std::string& outputFolder,
                        const qvnx::settings::SExport&, qvn::Metrics&) override
    {
        return recordWrite({filePath, outputFolder, false, false});
    }
    bool writeGlb(qvnx::Asset&, const std::string& filePath, const std::string& outputFolder,
                  const qvnx::settings::SExport&, qvn::Metrics&) override
    {
        return recordWrite({filePath, outputFolder, true, false});
    }
    bool writeVrm(qvnx::Asset&, const std::string& filePath, const std::string& outputFolder,
                  const qvnx::settings::SExport&, qvn::Metrics&) override
    {
        return recordWrite({filePath, outputFolder, true, true});
    }
    // The call is stored before the answer is given, so a write prepared to fail is recorded as
    // well.
    bool recordWrite(const GltfCall& call)
    {
        calls.push_back(call);
        return writeResult;
    }
    std::vector<GltfCall> calls;
    // A default Result counts as ok, which the first reads of the glTF test rely on. Assigning a
    // failure changes the answer of later imports only.
    qvn::Result importResult;
    bool writeResult = true;
};

// Flattens each call into one line of text, so a single vector comparison checks the method, its
// arguments and the order of calls. A text write reads "writeUsd out/model.usda out text".
class RecordingUsdIo : public qvnx::IUsdIo {
public:
    bool importUsd(const std::string& path, qvnx::Asset&) override { return record("usd " + path); }
    bool importUsdz(const std::string& path, qvnx::Asset&) override { return record("usdz " + path); }
    // The " package" suffix appears only for a non-null packageFiles. The expected lines below
    // carry no suffix, so a plain USD write has to pass null.
    bool writeUsd(qvnx::Asset&, const std::string& path, const std::string& folder, bool binary,
                  const qvnx::settings::SExport&, qvnx::UsdPackageFiles* packageFiles) override
    {
        return record("writeUsd " + path + " " + folder + (binary ? " binary" : " text") +
                      (packageFiles ? " package" : ""));
    }
    bool writeUsdz(qvnx::Asset&, const std::string& path, const qvnx::settings::SExport&) override
    {
        return record("writeUsdz " + path);
    }
    // Reads and writes share the one answer, so setting result to false makes both kinds of call
    // fail.
    bool record(const std::string& call)
    {
        calls.push_back(call);
        return result;
    }
    std::vector<std::string> calls;
    bool result = true;
};

class FileFormatsTest : public FormatTest {
protected:
    // Picks the format by name alone, so the tests can use names of files that do not exist. The
    // lookup works here because the FormatTest constructor has already called initFileFormats.
    qvnx::IFileFormat& format(const char* fileName)
    {
        qvnx::IFileFormat* found = qvnx::findFormatByFileName(fileName);
        EXPECT_NE(found, nullptr) << fileName;
        return *found;
    }
    // The file name only selects the format; the output base is fixed at out/model. The default
    // extension "x" belongs to no format, so a recorded path ending in .gltf proves that the
    // format supplied its own.
    qvn::Result write(const char* fileName, const std::string& extension = "x")
    {
        return format(fileName).write(asset, "out", "out/model", extension, entry, metrics);
    }

    // An empty asset is enough, since the recording services never look inside it.
    qvnx::Asset asset;
    qvnx::settings::SExport entry;
};

} // namespace

TEST_F(FileFormatsTest, GltfFamilyReadsThroughTheImporter)
{
    auto gltf = std::make_shared<RecordingGltfIo>();
    // While the guard lives, the formats reach the recorder through the service. The test keeps
    // its own pointer to read the calls afterwards.
    qvn::Service<qvnx::IGltfIo>::Guard guard(gltf);
    EXPECT_TRUE(format("a.gltf").read("a.gltf", asset).ok());
    EXPECT_TRUE(format("a.glb").read("a.glb", asset).ok());
    EXPECT_TRUE(format("a.vrm").readStdin(asset).ok());
    EXPECT_TRUE(format("a.glb").readStdin(asset).ok());
    // This has to be an ASSERT: the lines below index the calls and would run past the end if one
    // were absent.
    ASSERT_EQ(gltf->calls.size(), 4u);
    EXPECT_EQ(gltf->calls[0].path, "a.gltf");
    EXPECT_FALSE(gltf->calls[0].binary);
    EXPECT_EQ(gltf->calls[1].path, "a.glb");
    EXPECT_TRUE(gltf->calls[1].binary);
    // Standard input is the importer's empty path in binary mode.
    EXPECT_EQ(gltf->calls[2].path, "");
    EXPECT_TRUE(gltf->calls[2].binary);
    EXPECT_EQ(gltf->calls[3].path, "");

    gltf->importResult = qvn::Result::failure("bad chunk");
    const struct {
        const char* file;
        const char* message;
    } failures[] = {
        {"a.gltf", "Failed to load GLTF file: bad chunk"},
        {"a.glb", "Failed to load GLB file: bad chunk"},
        {"a.vrm", "Failed to load VRM file: bad chunk"},
    };
    // The prefix uses a short label, not the registered name: GLTF here, although the format is
    // registered as "GLTF - GL Transmission Format".
    for (const auto& f : failures) {
        const qvn::Result result = format(f.file).read(f.file, asset);
        // A refusal of the file is invalid input.
        EXPECT_EQ(result.code(), 1);
        EXPECT_EQ(result.messageText(), f.message);
    }
}

TEST_F(FileFormatsTest, GltfFamilyWritesThroughTheWriter)
{
    auto gltf = std::make_shared<RecordingGltfIo>();
    qvn::Service<qvnx::IGltfIo>::Guard guard(gltf);
    // No extension is passed, so the formats receive "x", yet the expected paths end in .gltf,
    // .glb and .vrm. The glTF family ignores the caller's extension.
    EXPECT_TRUE(write("a.gltf").ok());
    EXPECT_TRUE(write("a.glb").ok());
    EXPECT_TRUE(write("a.vrm").ok());
    ASSERT_EQ(gltf->calls.size(), 3u);
    const GltfCall expected[] = {
        {"out/model.gltf", "out", false, false},
        {"out/model.glb", "out", true, false},
        {"out/model.vrm", "out", true, true},
    };
    // GltfCall has no equality operator, so the fields are compared one by one.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(gltf->calls[i].path, expected[i].path);
        EXPECT_EQ(gltf->calls[i].folder, expected[i].folder);
        EXPECT_EQ(gltf->calls[i].binary, expected[i].binary);
        EXPECT_EQ(gltf->calls[i].vrm, expected[i].vrm);
    }

    // The writers answer with a bare bool, so the wording comes from the format itself, and VRM's
    // is shorter than GLB's.
    gltf->writeResult = false;
    EXPECT_EQ(write("a.glb").messageText(), "Writing file failed for unknown reason.");
    EXPECT_EQ(write("a.vrm").messageText(), "Writing file failed.");
}

// Plain USD appends the caller's extension and derives the encoding from it: usda gives text, usd
// and usdc give binary. USDZ ignores the extension, so "whatever" still ends in out/model.usdz.
TEST_F(FileFormatsTest, UsdKeepsTheCallersExtension)
{
    auto usd = std::make_shared<RecordingUsdIo>();
    qvn::Service<qvnx::IUsdIo>::Guard guard(usd);
    EXPECT_TRUE(write("a.usd", "usda").ok());
    EXPECT_TRUE(write("a.usd", "usd").ok());
    EXPECT_TRUE(write("a.usd", "usdc").ok());
    EXPECT_TRUE(write("a.usdz", "whatever").ok());
    EXPECT_TRUE(format("a.usdz").read("a.usdz", asset).ok());
    EXPECT_TRUE(format("a.usdc").read("a.usdc", asset).ok());
    EXPECT_EQ(usd->calls,
              (std::vector<std::string>{"writeUsd out/model.usda out text", "writeUsd out/model.usd out binary",
                                        "writeUsd out/model.usdc out binary", "writeUsdz out/model.usdz", "usdz a.usdz",
                                        "usd a.usdc"}));
    usd->result = false;
    EXPECT_EQ(write("a.usd", "usd").messageText(), "Writing file failed for unknown reason.");
    EXPECT_EQ(format("a.usd").read("a.usd", asset).messageText(), "Reading file failed for unknown reason.");
}

TEST_F(FileFormatsTest, FormatsWithoutReaderOrWriterRefuse)
{
    // X3D never reads; the file is not looked at (it does not even exist).
    const qvn::Result x3d = format("a.x3d").read("/nonexistent/a.x3d", asset);
    // An operation the format does not offer yields code 4, unlike the code 1 of a file the glTF
    // importer refused.
    EXPECT_EQ(x3d.code(), 4);
    EXPECT_EQ(x3d.messageText(), "Reading X3D files is not supported.");

    // The CAD formats name themselves on the error stream, then fail generically.
    const struct {
        const char* file;
        const char* cad;
    } cads[] = {{"a.step", "STEP"}, {"a.igs", "IGES"}, {"a.jt", "JT"}};
    for (const auto& c : cads) {
        // The stream accumulates and is compared as a whole, so the previous format's line has to
        // go first.
        log.err.str("");
        const qvn::Result read = format(c.file).read(c.file, asset);
        EXPECT_EQ(read.code(), 4);
        EXPECT_EQ(read.messageText(), "Reading file failed for unknown reason.");
        EXPECT_EQ(log.err.str(), std::string("ERROR: Build does not support ") + c.cad + " import.\n");
        // For writing, the name stands in the result's message itself, again in its short form:
        // "IGES", not the long registered name.
        EXPECT_EQ(write(c.file).messageText(), std::string("Writing ") + c.cad + " files is not supported.");
    }

    // Every format but GLB and VRM refuses standard input.
    for (qvnx::IFileFormat* f : qvnx::registeredFileFormats()) {
        if (f->id == 1 || f->id == 3)
            continue;
        EXPECT_EQ(f->readStdin(asset).messageText(), "Format doesn't support reading from stdin.") << f->name;
    }
}

// No recorder is installed here, so the calls reach the default services, which log one line and
// fail. The test holds only while this test program has no working FBX, USD or glTF service in
// place.
TEST_F(FileFormatsTest, EntriesNotBuiltYetSayWhatIsMissing)
{
    const struct {
        const char* file;
        const char* readLine; // "" when the read is not a reader entry
        const char* writeLine;
    } cases[] = {
        {"a.fbx", "FBX reading", "FBX writing"},
        {"a.usd", "USD reading", "USD writing"},
        {"a.usdz", "USDZ reading", "USDZ writing"},
        {"a.gltf", "", "glTF writing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Only the glTF row skips the read. Its importer returns a message of its own instead of a
        // bool, so the generic text would not match; it is checked after the loop.
        if (*c.readLine) {
            log.err.str("");
            EXPECT_EQ(format(c.file).read(c.file, asset).messageText(), "Reading file failed for unknown reason.");
            EXPECT_EQ(log.err.str(), std::string("ERROR: ") + c.readLine + " is not built yet.\n");
        }
        // Cleared a second time because the read above has just logged its own line.
        log.err.str("");
        EXPECT_EQ(write(c.file).messageText(), "Writing file failed for unknown reason.");
        EXPECT_EQ(log.err.str(), std::string("ERROR: ") + c.writeLine + " is not built yet.\n");
    }

    // The glTF importer's failure carries its own message behind the format's prefix.
    log.err.str("");
    EXPECT_EQ(format("a.glb").read("a.glb", asset).messageText(),
              "Failed to load GLB file: glTF reading is not built yet.");
    EXPECT_EQ(log.err.str(), "ERROR: glTF reading is not built yet.\n");
}

TEST(GeneratorLabel, NamesTheVersionAndTheWebAddress)
{
    EXPECT_EQ(qvnx::makeGeneratorLabel(), std::string("Created by Quorvane 3D Processor v") + qvn::getVersionString() +
                                              " | " + qvn::getProductWebAddress());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The version is spelled out, so a version change has to be repeated here.
    EXPECT_EQ(qvnx::makeGeneratorLabel().rfind("Created by Quorvane 3D Processor v7.0.0-rc6 | ", 0), 0u);
}
