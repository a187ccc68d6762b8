// The compact command: targets, screen density, triangulation, the numbered export folders,
// in process and through the program.
#include "app/CompactCommand.h"
#include "app/AssetStack.h"
#include "app/CompactTargets.h"
#include "asset/Asset.h"
#include "formats/FormatRegistry.h"
#include "pipeline/TargetConversion.h"
#include "settings/RootSettings.h"
#include "tests/app/CliRunner.h"
#include "tests/app/LogCapture.h"
#include "tests/app/StlFixtures.h"
#include "tests/core/TestFolder.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using qvnx::ops::CompactTarget;

namespace {

// Tests the compact command on three levels: the functions that build and check targets and set
// the screen density, the command object run in process, and the whole program started on an STL
// file. In process, a test fills the global processor settings and pushes an asset on the global
// stack. The command works from both, writes its exports into numbered folders below the output
// path and pushes one more asset when it succeeds. The fixture clears the stack and puts the
// settings back after a test.
constexpr auto kVertices = qvnx::ops::TargetKind::kVertices;
constexpr auto kFaces = qvnx::ops::TargetKind::kFaces;
constexpr auto kDeviation = qvnx::ops::TargetKind::kDeviation;
constexpr auto kMegabytes = qvnx::ops::TargetKind::kMegabytes;
constexpr auto kScreen = qvnx::ops::TargetKind::kScreenPixels;

// An empty fileName leaves the naming to the command, which then uses the stem of the first input:
// models/chair.stl gives chair.stl.
qvnx::settings::SExport stlEntry(const std::string& fileName = "")
{
    qvnx::settings::SExport entry;
    entry.fileName.value = fileName;
    // The index has to match the position of SStl among the format alternatives, so reordering
    // those means changing this number.
    entry.format.emplaceAlternative<11>(qvnx::settings::SStl{});
    return entry;
}

// A box mesh (two triangles spanning the corners is enough for the bounding box).
std::shared_ptr<qvnx::Mesh> boxMesh(double x, double y, double z)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    // The corners are (0,0,0), (x,0,0), (x,y,z) and (0,y,z), a tilted rectangle whose bounds
    // measure x by y by z. With three zeros the corners coincide and the mesh has no extent.
    mesh->positions->vector() = {0, 0, 0, x, 0, 0, x, y, z, 0, y, z};
    mesh->positionIndices.vector() = {0, 1, 2, 0, 2, 3};
    mesh->setMaterial(0);
    return mesh;
}

// Puts one child node per mesh under the root, with the node's mesh field holding the index into
// meshes. The loop reads asset->meshes because the parameter has been moved from by then.
std::shared_ptr<qvnx::Asset> assetWith(std::vector<std::shared_ptr<qvnx::Mesh>> meshes)
{
    auto asset = std::make_shared<qvnx::Asset>();
    asset->meshes = std::move(meshes);
    for (std::size_t i = 0; i < asset->meshes.size(); ++i) {
        qvnx::Node node;
        node.mesh = static_cast<std::int32_t>(i);
        asset->rootNode.children.push_back(node);
    }
    return asset;
}

class CompactTest : public ::testing::Test {
protected:
    CompactTest() { qvnx::initFileFormats(); }
    // The destructor body runs before the members are destroyed, so the guard and the log capture
    // are still in place while the global state is reset.
    ~CompactTest() override
    {
        qvnx::clearAssetStack();
        qvnx::settings::processorSettings() = saved;
    }

    // Returns a reference to the global settings, so an edit made through it is what the command
    // sees.
    qvnx::settings::SProcessor& processing() { return qvnx::settings::processorSettings(); }
    std::string output() const { return (scratch.path() / "output").string(); }
    // Builds a new command per call but reuses the fixture's metrics node. The default input only
    // lends its stem to the output files; no such file is created for these tests.
    qvn::Result compact(const std::string& firstInput = "models/chair.stl")
    {
        return qvnx::MakeCompactCMD(output(), firstInput).execute(node);
    }

    qvntest::LogCapture log;
    std::shared_ptr<qvntest::FakeSettingsAccess> settings = std::make_shared<qvntest::FakeSettingsAccess>();
    qvn::Service<qvnx::ISettingsAccess>::Guard guard{settings};
    qvntest::ScratchFolder scratch{"qvn-compact"};
    qvn::Metrics node = qvn::Metrics::create();

private:
    // Copied while the fixture is built, before the test body can change the settings, and
    // assigned back in the destructor.
    qvnx::settings::SProcessor saved = qvnx::settings::processorSettings();
};

} // namespace

TEST(CompactTargets, Validation)
{
    const char* tooMany = "Compact requires at least one target and at most two optional constraints.";
    const char* counts = "Compact accepts at most one vertex/face target.";
    const char* constraints = "Compact accepts at most one deviation/screensize target.";
    const char* fileSizes = "Compact accepts at most one filesize target.";
    // The rows also pin the order of the checks. "four" holds two file-size targets, yet it gets
    // the message about the number of targets, so the count is tested first.
    const struct {
        const char* label;
        std::vector<CompactTarget> targets;
        const char* message; // "" for success
        // The expected flag is not tied to success: "two file sizes" is refused but still sets it,
        // while "four" stops at the count and leaves it false.
        bool fileSize;
    } cases[] = {
        {"none", {}, tooMany, false},
        {"four",
         {{kFaces, true, 50}, {kDeviation, true, 1}, {kMegabytes, false, 2}, {kMegabytes, false, 3}},
         tooMany,
         false},
        {"two face targets", {{kFaces, true, 50}, {kFaces, false, 10}}, counts, false},
        {"vertices and faces", {{kVertices, false, 50}, {kFaces, false, 10}}, counts, false},
        {"deviation and screen size", {{kDeviation, true, 1}, {kScreen, false, 512}}, constraints, false},
        {"two file sizes", {{kMegabytes, false, 2}, {kMegabytes, false, 3}}, fileSizes, true},
        {"one of each", {{kFaces, true, 50}, {kDeviation, true, 1}, {kMegabytes, false, 2}}, "", true},
        {"faces alone", {{kFaces, true, 100}}, "", false},
    };
    qvntest::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts at the opposite of the expected value, so a call that did not write the flag
        // would fail the row.
        bool fileSize = !c.fileSize;
        const qvn::Result result = qvnx::validateCompactTargets({}, c.targets, fileSize);
        EXPECT_EQ(result.messageText(), c.message);
        // An empty message means success: its first character is the terminating zero, which
        // selects code 0 instead of 4.
        EXPECT_EQ(result.code(), *c.message ? 4 : 0);
        EXPECT_EQ(fileSize, c.fileSize);
    }
    EXPECT_EQ(log.warn.str(), "");

    // The remesher with a screen-size or deviation target only warns.
    qvnx::ops::CompactSettings remesh;
    remesh.remesh = true;
    bool fileSize = false;
    EXPECT_TRUE(qvnx::validateCompactTargets(remesh, {{kFaces, true, 50}, {kScreen, false, 512}}, fileSize).ok());
    EXPECT_EQ(log.warn.str(),
              "WARNING: Remeshing is not compatible with ScreenSize/Deviation, may produce wrong results.\n");
}

TEST(CompactTargets, BuiltFromTheSettings)
{
    using Settings = qvnx::ops::CompactSettings;
    Settings remesh;
    remesh.remesh = true;
    remesh.optimizeMesh = true;
    // The second flag picks one of the two numbers. False takes the fourth field, so this becomes
    // {kFaces, true, 100}; true takes the third, so {true, true, 5000, 0} becomes {kFaces, false,
    // 5000}.
    remesh.remesherFacesTarget = {false, false, 0, 100};
    // Must not show up in the result: with remesh set, the face target comes from the remesher's
    // field and this one is ignored.
    remesh.decimatorFacesTarget = {true, true, 10, 0};
    Settings decimate;
    decimate.optimizeMesh = true;
    decimate.decimatorDeviationTarget = {true, false, 0, 2.5};
    // Assigned after the deviation but expected before it, since the order of the targets comes
    // from buildCompactTargets.
    decimate.decimatorFacesTarget = {true, true, 5000, 0};
    Settings nothing;

    // std::in_place creates the contained modifier, without which the arrow access below would be
    // undefined. The index given to emplaceAlternative selects the kind: 1 for screen size, 0 for
    // file size.
    std::optional<qvnx::settings::SModifier> screen(std::in_place);
    qvnx::settings::SScreensize_1 pixels;
    pixels.screensize.pixelTarget.value = 640;
    screen->emplaceAlternative<1>(std::move(pixels));
    std::optional<qvnx::settings::SModifier> file(std::in_place);
    qvnx::settings::SFilesize_1 megabytes;
    megabytes.filesize.maxMegabytesOnDisk.value = 1.5;
    file->emplaceAlternative<0>(std::move(megabytes));

    const struct {
        const char* label;
        const Settings* settings;
        // Null means that the row has no modifier; it is turned into an empty optional at the
        // call.
        const std::optional<qvnx::settings::SModifier>* modifier;
        std::vector<CompactTarget> expected;
    } cases[] = {
        {"remesher face target only", &remesh, nullptr, {{kFaces, true, 100}}},
        {"decimator faces before deviation", &decimate, nullptr, {{kFaces, false, 5000}, {kDeviation, true, 2.5}}},
        {"screen-size modifier replaces them", &decimate, &screen, {{kScreen, false, 640}}},
        {"file-size modifier replaces them", &remesh, &file, {{kMegabytes, false, 1.5}}},
        {"no operations", &nothing, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh vector per row keeps targets of the row before out of the comparison.
        std::vector<CompactTarget> targets;
        qvnx::ops::buildCompactTargets(*c.settings, c.modifier ? *c.modifier : std::nullopt, targets);
        EXPECT_EQ(targets, c.expected);
    }
    // A file-size target together with the remesher is accepted, and the flag reports it to the
    // caller.
    bool fileSize = false;
    EXPECT_TRUE(qvnx::validateCompactTargets(remesh, {{kMegabytes, false, 1.5}}, fileSize).ok());
    EXPECT_TRUE(fileSize);
}

TEST(CompactTargets, ScreenDensityNeedsExtent)
{
    qvnx::ops::CompactSettings settings;
    // The longest side is 4, which is the length the pixel count is divided by.
    const auto box = assetWith({boxMesh(2, 4, 1)});
    ASSERT_TRUE(qvnx::applyScreenDensity(*box, {{kFaces, true, 100}}, settings).ok());
    EXPECT_EQ(settings.pixelsPerUnitLength, 0.0);
    // The last screen-size target counts.
    ASSERT_TRUE(qvnx::applyScreenDensity(*box, {{kScreen, false, 10}, {kScreen, false, 1024}}, settings).ok());
    // 1024 pixels over a longest side of 4 give 256. Had the first target counted, the result
    // would be 10 / 4 = 2.5.
    EXPECT_EQ(settings.pixelsPerUnitLength, 256.0);

    // This asset has vertices, but they all lie at the origin. It must fail just like the asset
    // without meshes, as neither has a length to divide by.
    const auto point = assetWith({boxMesh(0, 0, 0)});
    for (const auto& asset : {std::make_shared<qvnx::Asset>(), point}) {
        qvnx::ops::CompactSettings untouched;
        const qvn::Result result = qvnx::applyScreenDensity(*asset, {{kScreen, false, 1024}}, untouched);
        EXPECT_EQ(result.code(), 4);
        EXPECT_NE(result.messageText().find("screen-size target needs an asset with extent"), std::string::npos);
        EXPECT_EQ(untouched.pixelsPerUnitLength, 0.0);
    }
}

TEST_F(CompactTest, WritesEveryEntryIntoItsNumberedFolder)
{
    // Two equal entries show why the folder carries the entry's index: both write chair.stl, and
    // 0_stl and 1_stl keep them apart. The third entry's own name replaces the input's stem.
    processing().export_.value = {stlEntry(), stlEntry(), stlEntry("lod0")};
    qvnx::assetStack.push_back(assetWith({boxMesh(1, 1, 1)}));
    const qvn::Result result = compact();
    ASSERT_TRUE(result.ok()) << result.messageText();

    const fs::path out = scratch.path() / "output";
    // A binary STL file has an 80-byte header, a 4-byte triangle count and 50 bytes per triangle,
    // so two triangles take 184 bytes.
    for (const fs::path& file : {out / "0_stl" / "chair.stl", out / "1_stl" / "chair.stl", out / "2_stl" / "lod0.stl"})
        EXPECT_EQ(fs::file_size(file), 84u + 2u * 50u) << file;
    // Skipping the optimize step does not end the command: the exports are still written and the
    // asset is still pushed.
    EXPECT_NE(log.info.str().find("Skipping optimize"), std::string::npos);
    EXPECT_NE(log.info.str().find("Saving asset to file \"" + (out / "0_stl" / "chair.stl").string() + "\".\n"),
              std::string::npos);
    // The node keeps the facts of the last file.
    EXPECT_EQ(node.node()->texts.at("filename"), "lod0.stl");
    EXPECT_EQ(node.node()->texts.at("exportFormat"), "STL");
    // The compacted asset is pushed on success.
    EXPECT_EQ(qvnx::assetStack.size(), 2u);
}

// Only the last export of the run takes the asset's meshes over: the first writes from a copy
// and leaves the asset as it was, so both files are the same, and the last leaves its weld in
// the asset, which nothing reads after this command.
TEST_F(CompactTest, OnlyTheLastExportTakesTheMeshesOver)
{
    processing().export_.value = {stlEntry(), stlEntry()};
    auto mesh = std::make_shared<qvnx::Mesh>();
    // Five vertices, of which the second and the fourth are both (1,0,0). Welding merges them,
    // leaving four vertices and so twelve coordinates instead of fifteen.
    mesh->positions->vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0};
    mesh->positionIndices.vector() = {0, 1, 2, 3, 4, 2};
    mesh->setMaterial(0);
    const auto source = assetWith({mesh});
    qvnx::assetStack.push_back(source);
    // Drops the test's own reference, so the asset's mesh list is the one owner left when the
    // command runs.
    mesh.reset();
    ASSERT_TRUE(compact().ok());

    // Opened in binary mode so that the two files can be compared byte for byte.
    const auto bytes = [&](const char* folder) {
        std::ifstream in(scratch.path() / "output" / folder / "chair.stl", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytes("0_stl").size(), 84u + 2u * 50u);
    EXPECT_EQ(bytes("0_stl"), bytes("1_stl"));
    // The size counts coordinates: 4 vertices times 3. It would still be 15 if the last export had
    // also worked on a copy.
    EXPECT_EQ(source->meshes[0]->positions->size(), 12u);
}

TEST_F(CompactTest, NamesWithoutAnInputFileAndEmptyExportLists)
{
    processing().export_.value = {stlEntry()};
    qvnx::assetStack.push_back(assetWith({boxMesh(1, 1, 1)}));
    // Without an input the files take the last part of the output path as their stem, here
    // "output".
    ASSERT_TRUE(compact("").ok());
    EXPECT_TRUE(fs::is_regular_file(scratch.path() / "output" / "0_stl" / "output.stl"));

    // An empty export list is not an error: the command writes no file but still pushes its asset.
    processing().export_.value.clear();
    ASSERT_TRUE(compact().ok());
    // The source asset plus one from each of the two runs.
    EXPECT_EQ(qvnx::assetStack.size(), 3u);
}

TEST_F(CompactTest, AFailingEntryStopsTheExportsAndPushesNothing)
{
    processing().export_.value = {stlEntry(), stlEntry(), stlEntry()};
    qvnx::assetStack.push_back(assetWith({boxMesh(1, 1, 1)}));
    // A plain file where entry 1's folder belongs: its file cannot be created.
    fs::create_directories(scratch.path() / "output");
    // An ofstream does not create folders, hence the call above. The temporary stream closes at
    // the end of the statement, so the file is in place before the command runs.
    std::ofstream(scratch.path() / "output" / "1_stl") << "in the way";

    const qvn::Result result = compact();
    EXPECT_EQ(result.code(), 4);
    // Entry 0 was finished before the failure and its file stays; there is no rollback.
    EXPECT_TRUE(fs::is_regular_file(scratch.path() / "output" / "0_stl" / "chair.stl"));
    EXPECT_FALSE(fs::exists(scratch.path() / "output" / "2_stl"));
    // Still just the source: the push comes after the exports, so a failed one leaves the stack as
    // it was.
    EXPECT_EQ(qvnx::assetStack.size(), 1u);
}

TEST_F(CompactTest, QuadMeshesAreTriangulatedWithOneWarning)
{
    // Without exports the test covers the triangulation alone.
    processing().export_.value.clear();
    auto quads = boxMesh(1, 1, 1);
    quads->primitiveKind = 1;
    // One id per triangle. Equal ids mark triangles of the same polygon, so the two triangles form
    // one quad. The other mesh uses id 3, so the ids need not start at zero.
    quads->polygonIds.vector() = {0, 0};
    auto more = boxMesh(2, 2, 2);
    more->primitiveKind = 1;
    more->polygonIds.vector() = {3, 3};
    // A triangle mesh sits between the two quad meshes, so the conversion has to go past it and
    // reach the last one.
    const auto source = assetWith({quads, boxMesh(1, 2, 3), more});
    qvnx::assetStack.push_back(source);

    ASSERT_TRUE(compact().ok());
    // Comparing the whole text proves that two quad meshes lead to a single warning.
    EXPECT_EQ(log.warn.str(),
              "WARNING: Compact does not support non-triangular meshes. Meshes will be triangulated.\n");
    // The loop looks at the source asset, not at the pushed one: the conversion changes the meshes
    // in place.
    for (const auto& mesh : source->meshes) {
        EXPECT_EQ(mesh->primitiveKind, 0);
        EXPECT_TRUE(mesh->polygonIds.empty());
    }
}

TEST_F(CompactTest, RefusedTargetsStopBeforeAnythingIsWritten)
{
    processing().export_.value = {stlEntry()};
    qvnx::settings::SScreensize_1 pixels;
    // The optional has to hold a modifier before emplaceAlternative can be called through the
    // arrow.
    processing().modifier.emplace();
    processing().modifier->emplaceAlternative<1>(std::move(pixels));
    // An asset without geometry has no longest side to divide the pixels by.
    qvnx::assetStack.push_back(std::make_shared<qvnx::Asset>());

    const qvn::Result result = compact();
    EXPECT_EQ(result.code(), 4);
    EXPECT_NE(result.messageText().find("needs an asset with extent"), std::string::npos);
    // Even the output folder is absent, so the density check comes before the first step that
    // touches the disk.
    EXPECT_FALSE(fs::exists(scratch.path() / "output"));
    EXPECT_EQ(qvnx::assetStack.size(), 1u);
}

TEST(CompactRun, ExportLayoutAndMetrics)
{
    // Uses no fixture because the program runs in its own process, with its own settings and asset
    // stack.
    qvntest::ScratchFolder scratch("qvn-compact-run");
    const fs::path& dir = scratch.path();
    fs::create_directory(dir / "models");
    std::ofstream(dir / "models" / "chair.stl", std::ios::binary) << qvntest::unitCubeStl();
    // The same three entries as in the in-process layout test, this time read from a configuration
    // file.
    std::ofstream(dir / "cfg.json")
        << R"({"export":[{"format":{"stl":{}}},{"format":{"stl":{}}},{"fileName":"lod0","format":{"stl":{}}}]})";

    // The arguments are relative to dir, which is why the messages and metrics below show relative
    // paths. The name run1 becomes metrics_run1.json.
    const qvntest::CliRun run =
        qvntest::runQvne(dir, {"-i", "models/chair.stl", "--read_config", "cfg.json", "-r", "--write_metrics", "run1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Skipping optimize"), std::string::npos);
    EXPECT_NE(run.out.find("Saving asset to file \"output/0_stl/chair.stl\"."), std::string::npos) << run.out;
    // The cube has 12 triangles, so each file takes 84 + 12 * 50 = 684 bytes.
    for (const char* file : {"output/0_stl/chair.stl", "output/1_stl/chair.stl", "output/2_stl/lod0.stl"})
        EXPECT_EQ(fs::file_size(dir / file), 84u + 12u * 50u) << file;

    const nlohmann::json metrics = nlohmann::json::parse(qvntest::readFile(dir / "metrics_run1.json"));
    // Points into metrics, which therefore has to outlive it. It stays null when no entry has the
    // type, and the assertion below then stops the test before the pointer is used.
    const nlohmann::json* compactNode = nullptr;
    for (const auto& entry : metrics["results"])
        if (entry["type"] == "compact")
            compactNode = &entry;
    ASSERT_NE(compactNode, nullptr) << metrics.dump(2);
    // Three exports share one compact entry, and each overwrites the file facts, so those of
    // lod0.stl remain.
    EXPECT_EQ((*compactNode)["filename"], "lod0.stl");
    EXPECT_EQ((*compactNode)["fullPath"], "output/2_stl/lod0.stl");
    EXPECT_EQ((*compactNode)["extension"], "stl");
    EXPECT_EQ((*compactNode)["exportFormat"], "STL");
    EXPECT_EQ((*compactNode)["mimeType"], "model/stl");
}
