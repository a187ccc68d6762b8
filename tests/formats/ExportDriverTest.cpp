// The export driver with a format that records what it is handed.
#include "FormatTestSupport.h"

#include "formats/ExportDriver.h"
#include "formats/gltf/GltfIoService.h"
#include "material/AdobeStandardMaterial.h"
#include "settings/ExportEntrySettings.h"
#include "tests/core/TestFolder.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using formats_test::activeOf;
using formats_test::FormatTest;
using formats_test::groupOf;
using formats_test::instanceAll;
using formats_test::meshOf;
using formats_test::RecordingFormat;
using formats_test::triangleMesh;

// A quad of two triangles sharing one polygon id.
std::shared_ptr<qvnx::Mesh> quadMesh()
{
    // Both triangles use the diagonal from vertex 0 to vertex 2, and the two polygon ids, one per
    // triangle, are both 0. Kind 1 goes with polygon ids here; a triangulated mesh has kind 0 and
    // none.
    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3});
    mesh->primitiveKind = 1;
    mesh->polygonIds.vector() = {0, 0};
    return mesh;
}

// Runs in a scratch folder so that relative output folders land there.
class ExportDriverTest : public FormatTest {
protected:
    // The scratch folder is declared before the saved path, so it exists by the time the body
    // switches to it, and the old path is read before the switch.
    ExportDriverTest() : previous(fs::current_path()) { fs::current_path(scratch.path()); }
    // This body runs before the members are destroyed, so the process has left the scratch folder
    // by the time that folder's own destructor runs.
    ~ExportDriverTest() override { fs::current_path(previous); }

    qvn::Result exportTo(RecordingFormat& format, const std::string& folder, const std::string& extension = "glb")
    {
        return qvnx::exportAsset(format, source, folder, "model", extension, entry, metrics);
    }
    // Reads the value as it stands after the latest export. A key that was not reported makes at()
    // throw, so the test fails instead of comparing against an empty default.
    const std::string& text(const char* key) { return metrics.node()->texts.at(key); }
    // Needs at least one recorded write, since back() on an empty list is undefined; call it only
    // after an export that succeeded.
    qvnx::Asset& received(const RecordingFormat& format) { return *format.writes.back().asset; }

    qvntest::ScratchFolder scratch{"qvn-export-test"};
    fs::path previous;
    qvnx::Asset source;
    qvnx::settings::SExport entry;
    RecordingFormat glb{1};
};

} // namespace

TEST_F(ExportDriverTest, ReportsTheFileAndWritesIntoTheFolder)
{
    source.meshes = {triangleMesh()};
    instanceAll(source);
    // Neither "out" nor "out/0_glb" exists yet, so the driver has to create both levels.
    ASSERT_TRUE(exportTo(glb, "out/0_glb").ok());
    EXPECT_TRUE(fs::is_directory("out/0_glb"));
    EXPECT_EQ(text("filename"), "model.glb");
    EXPECT_EQ(text("fullPath"), "out/0_glb/model.glb");
    EXPECT_EQ(text("extension"), "glb");
    EXPECT_EQ(text("exportFormat"), "Recording 1");
    EXPECT_EQ(text("mimeType"), "model/x-recording");
    ASSERT_EQ(glb.writes.size(), 1u);
    EXPECT_EQ(glb.writes[0].outputFolder, "out/0_glb");
    EXPECT_EQ(glb.writes[0].basePath, "out/0_glb/model");
    EXPECT_EQ(glb.writes[0].extension, "glb");
    // The writer gets a copy, never the caller's asset.
    EXPECT_NE(received(glb).meshes[0].get(), source.meshes[0].get());

    // An extension with its dot is joined without a second one.
    ASSERT_TRUE(exportTo(glb, "out", ".qvncache").ok());
    EXPECT_EQ(text("filename"), "model.qvncache");
    EXPECT_EQ(text("fullPath"), "out/model.qvncache");
    // The extension is reported just as it was passed, dot included, although the file name has
    // only one dot.
    EXPECT_EQ(text("extension"), ".qvncache");

    // No folder: the base name alone, and nothing is created.
    fs::remove_all("out");
    ASSERT_TRUE(exportTo(glb, "").ok());
    EXPECT_EQ(glb.writes.back().basePath, "model");
    EXPECT_EQ(text("fullPath"), "model.glb");
    // Holds because "out" was removed just above and the recording format leaves no file of its
    // own.
    EXPECT_TRUE(fs::is_empty(scratch.path()));

    // An empty metrics handle takes no report; the write still runs.
    qvn::Metrics none;
    EXPECT_TRUE(qvnx::exportAsset(glb, source, "", "model", "glb", entry, none).ok());
    // Counts the exports into "out/0_glb", into "out", without a folder and without metrics.
    EXPECT_EQ(glb.writes.size(), 4u);
}

TEST_F(ExportDriverTest, FailuresOfTheFolderAndTheWriter)
{
    // A plain file cannot contain a directory, so creating "blocker/sub" has to fail.
    qvntest::writeFile("blocker", "a file where a folder should be");
    const qvn::Result blocked = exportTo(glb, "blocker/sub");
    EXPECT_EQ(blocked.code(), 4);
    EXPECT_EQ(blocked.messageText(), "Unable to create directory 'blocker/sub'!");
    // rfind with position 0 matches only at the start, so this is a prefix test and the rest of
    // the logged line is left open.
    EXPECT_EQ(log.err.str().rfind("ERROR: Could not create directory ", 0), 0u) << log.err.str();
    // The folder is dealt with first: when that fails, the writer is not called and no metrics
    // text is set.
    EXPECT_TRUE(glb.writes.empty());
    EXPECT_TRUE(metrics.node()->texts.empty());

    // The code and message of the writer must come back from the driver unchanged.
    glb.writeResult = qvn::Result(1, "writer refused");
    const qvn::Result refused = exportTo(glb, "");
    EXPECT_EQ(refused.code(), 1);
    EXPECT_EQ(refused.messageText(), "writer refused");
}

TEST_F(ExportDriverTest, PolygonMeshesAreTriangulatedExceptForObj)
{
    source.meshes = {quadMesh(), quadMesh()};
    instanceAll(source);
    ASSERT_TRUE(exportTo(glb, "").ok());
    // The whole log is compared, so two polygon meshes in one asset must give this warning once,
    // not once per mesh.
    EXPECT_EQ(log.warn.str(), "WARNING: This file format exporter does not support non-triangular meshes. Performing "
                              "temporary triangulation for export.\n");
    for (const auto& mesh : received(glb).meshes) {
        EXPECT_EQ(mesh->primitiveKind, 0);
        EXPECT_TRUE(mesh->polygonIds.empty());
    }

    // Drops the warning of the first export; otherwise the check for an empty log below would
    // fail.
    log.warn.str("");
    RecordingFormat obj(4);
    ASSERT_TRUE(exportTo(obj, "", "obj").ok());
    EXPECT_EQ(log.warn.str(), "");
    for (const auto& mesh : received(obj).meshes) {
        EXPECT_EQ(mesh->primitiveKind, 1);
        EXPECT_EQ(mesh->polygonIds.size(), 2u);
    }
    // The source keeps its polygons.
    EXPECT_EQ(source.meshes[0]->primitiveKind, 1);
    EXPECT_EQ(source.meshes[0]->polygonIds.size(), 2u);
}

TEST_F(ExportDriverTest, CentreModelMovesTheBoxCentreToTheOrigin)
{
    processing()._3dEdit.modelEdit.centerModel.value = true;
    // The box runs from 10 to 20 on each axis, so its centre is 15 and the expected shift is -15.
    // The mean of the three vertices would be about (13.3, 16.7, 13.3), so the result tells the
    // two apart.
    source.meshes = {meshOf({10, 10, 10, 20, 20, 20, 10, 20, 10}, {0, 1, 2})};
    instanceAll(source);
    // The source must start with another transform kind, or finding 0 on the copy would not show
    // that the driver replaced the transform.
    ASSERT_NE(source.rootNode.transformKind, 0);
    ASSERT_TRUE(exportTo(glb, "").ok());
    const qvnx::Node& root = received(glb).rootNode;
    EXPECT_EQ(root.transformKind, 0);
    // The translation is the top of the last column; the 3 by 3 block checked next must stay
    // identity, so centring adds no rotation or scale.
    const Eigen::Vector3d translation = root.matrix.col(3).head(3);
    EXPECT_TRUE(translation.isApprox(Eigen::Vector3d(-15, -15, -15)));
    const Eigen::Matrix3d linear = root.matrix.topLeftCorner(3, 3);
    EXPECT_TRUE(linear.isIdentity());
    EXPECT_NE(source.rootNode.transformKind, 0);
}

TEST_F(ExportDriverTest, MaterialModelKeptOnlyForUsdAndCache)
{
    source.meshes = {triangleMesh()};
    source.materialGroups = {
        std::make_shared<qvnmat::MaterialGroup>(std::make_shared<qvnmat::AdobeStandardMaterial>())};
    instanceAll(source);
    const struct {
        std::int32_t id;
        int kind;
    } cases[] = {{8, qvnmat::AdobeStandardKind}, {9, qvnmat::AdobeStandardKind}, {12, qvnmat::AdobeStandardKind},
                 {1, qvnmat::GLTFKind},          {4, qvnmat::GLTFKind},          {10, qvnmat::GLTFKind}};
    // All cases export the same source. The ones that convert the material come last, so the check
    // after the loop is what would catch a conversion leaking into the source.
    for (const auto& c : cases) {
        RecordingFormat format(c.id);
        ASSERT_TRUE(exportTo(format, "", "x").ok()) << c.id;
        EXPECT_EQ(received(format).materialGroups[0]->getActiveMaterial()->kind(), c.kind) << c.id;
    }
    EXPECT_EQ(source.materialGroups[0]->getActiveMaterial()->kind(), qvnmat::AdobeStandardKind);
}

TEST_F(ExportDriverTest, CleanUpSkippedForSkinnedOrMorphedAssets)
{
    // Vertex 3 is used by no triangle; the clean-up drops it.
    source.meshes = {meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {0, 1, 2})};
    instanceAll(source);
    // Sizes count coordinates, not vertices: four vertices give 12, and three remain as 9 once
    // vertex 3 is dropped.
    const struct {
        bool skinned;
        bool morphed;
        std::size_t positions;
    } cases[] = {{false, false, 9}, {true, false, 12}, {false, true, 12}};
    for (const auto& c : cases) {
        // The mesh is the same in each run, so these two flags alone decide whether the clean-up
        // happens.
        source.hasSkinnedAnimations = c.skinned;
        source.hasMorphTargets = c.morphed;
        ASSERT_TRUE(exportTo(glb, "").ok());
        EXPECT_EQ(received(glb).meshes[0]->positions->size(), c.positions) << c.skinned << c.morphed;
    }
    EXPECT_EQ(source.meshes[0]->positions->size(), 12u);
}

TEST_F(ExportDriverTest, EntryCanDiscardUnusedUvSets)
{
    source.meshes = {triangleMesh()};
    source.meshes[0]->addUvSet();
    // One UV pair, which all three corners index. The first export, with the entry's default
    // settings, keeps the set; only the switch below removes it.
    source.meshes[0]->uvSets[0].vector() = {0, 0};
    source.meshes[0]->uvIndexSets[0].vector() = {0, 0, 0};
    instanceAll(source);
    ASSERT_TRUE(exportTo(glb, "").ok());
    EXPECT_EQ(received(glb).meshes[0]->getNumUvSets(), 1u);
    entry.discard.unusedUVs.value = true;
    ASSERT_TRUE(exportTo(glb, "").ok());
    EXPECT_EQ(received(glb).meshes[0]->getNumUvSets(), 0u);
    EXPECT_EQ(source.meshes[0]->getNumUvSets(), 1u);
}

TEST_F(ExportDriverTest, CacheCopySkipsEveryPreparation)
{
    // The setup gives each preparation something to do: a model off the origin, a UV set to
    // discard, polygons to triangulate, a loose vertex and a material to convert. An unchanged
    // copy therefore shows that the steps were skipped, not that they had no work.
    processing()._3dEdit.modelEdit.centerModel.value = true;
    entry.discard.unusedUVs.value = true;
    source.meshes = {quadMesh()};
    // Adds a fifth vertex that no triangle uses, so an untouched buffer holds 5 x 3 = 15
    // coordinates.
    source.meshes[0]->positions->vector().insert(source.meshes[0]->positions->vector().end(), {9, 9, 9});
    source.meshes[0]->addUvSet();
    source.meshes[0]->uvSets[0].vector() = {0, 0};
    source.meshes[0]->uvIndexSets[0].vector() = {0, 0, 0, 0, 0, 0};
    source.materialGroups = {
        std::make_shared<qvnmat::MaterialGroup>(std::make_shared<qvnmat::AdobeStandardMaterial>())};
    instanceAll(source);

    RecordingFormat cache(12);
    ASSERT_TRUE(exportTo(cache, "", ".qvncache").ok());
    const qvnx::Asset& copy = received(cache);
    EXPECT_NE(copy.rootNode.transformKind, 0);
    EXPECT_EQ(copy.meshes[0]->getNumUvSets(), 1u);
    EXPECT_EQ(copy.meshes[0]->positions->size(), 15u);
    EXPECT_EQ(copy.meshes[0]->primitiveKind, 1);
    EXPECT_EQ(copy.materialGroups[0]->getActiveMaterial()->kind(), qvnmat::AdobeStandardKind);
    EXPECT_EQ(log.warn.str(), "");
}

// The copy shares the positions with the caller's asset until a step rewrites them: the weld
// of a mesh with duplicate vertices works on a buffer of its own, a mesh the clean-up leaves
// as it was keeps the caller's buffer, and the caller's values never change.
TEST_F(ExportDriverTest, TheCopySharesPositionsUntilTheCleanUpChangesThem)
{
    // These are the values before the weld: vertex 3 repeats vertex 1 at (1, 0, 0), so welding
    // takes five vertices to four, or 15 coordinates to 12.
    const std::vector<double> welded = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0};
    source.meshes = {meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0}, {0, 1, 2, 3, 4, 2}), triangleMesh()};
    instanceAll(source);
    const std::vector<double> clean = source.meshes[1]->positions->vector();
    // The second run starts from the same source, so it would show a change left behind by the
    // first.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(exportTo(glb, "").ok());
        const qvnx::Asset& copy = received(glb);
        // Compares the buffer handles, not the numbers in them: the welded mesh must have another
        // buffer, while the clean mesh must still have the very same one.
        EXPECT_NE(copy.meshes[0]->positions, source.meshes[0]->positions);
        EXPECT_EQ(copy.meshes[0]->positions->size(), 12u);
        EXPECT_EQ(copy.meshes[1]->positions, source.meshes[1]->positions);
        EXPECT_EQ(source.meshes[0]->positions->vector(), welded);
        EXPECT_EQ(source.meshes[0]->positionIndices.vector(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 2}));
        EXPECT_EQ(source.meshes[1]->positions->vector(), clean);
    }
}

// A caller that reads the asset again keeps it as it was; a spent asset hands the export the
// meshes only it holds, which come back with the export's weld, while a mesh held elsewhere
// too is still copied. The writer gets the same asset either way.
TEST_F(ExportDriverTest, ASpentAssetHandsOverOnlyTheMeshesItAloneHolds)
{
    const std::vector<double> duplicated = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0};
    const std::vector<std::uint32_t> indices = {0, 1, 2, 3, 4, 2};
    // Each call builds a new mesh, so the one placed straight into the source has no other owner
    // when the export runs.
    const auto duplicatedMesh = [] {
        return meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0}, {0, 1, 2, 3, 4, 2});
    };
    std::vector<std::vector<double>> writtenPositions;
    for (const qvnx::AfterExport after : {qvnx::AfterExport::kAssetRead, qvnx::AfterExport::kAssetSpent}) {
        SCOPED_TRACE(static_cast<int>(after));
        // This local pointer is a second owner, which is what obliges the export to copy the mesh
        // even when the asset is spent.
        const std::shared_ptr<qvnx::Mesh> heldElsewhere = duplicatedMesh();
        // Rebuilt for each pass, because a spent export changes the first mesh in place.
        source.meshes = {duplicatedMesh(), heldElsewhere};
        instanceAll(source);
        ASSERT_TRUE(qvnx::exportAsset(glb, source, "", "model", "glb", entry, metrics, after).ok());

        const qvnx::Asset& copy = received(glb);
        ASSERT_EQ(copy.meshes.size(), 2u);
        for (const auto& mesh : copy.meshes)
            EXPECT_EQ(mesh->positions->size(), 12u);
        writtenPositions.push_back(copy.meshes[0]->positions->vector());
        const bool spent = after == qvnx::AfterExport::kAssetSpent;
        // In the spent pass the source's own mesh shows the weld, 12 coordinates instead of 15; in
        // the other pass it is untouched.
        EXPECT_EQ(source.meshes[0]->positions->size(), spent ? 12u : 15u);
        EXPECT_EQ(heldElsewhere->positions->vector(), duplicated);
        EXPECT_EQ(heldElsewhere->positionIndices.vector(), indices);
        EXPECT_EQ(source.meshes[1], heldElsewhere);
    }
    EXPECT_EQ(writtenPositions[0], writtenPositions[1]);
}

// An asset compacted to a file size carries the mark onto the copy the writer gets, so that
// a single-mesh writer warns that it cannot keep the size while the glTF writer stays quiet.
TEST_F(ExportDriverTest, TheFileSizeMarkReachesTheWriters)
{
    source.meshes = {triangleMesh()};
    instanceAll(source);
    for (const bool marked : {false, true}) {
        source.compactedToMegabytes = marked;
        ASSERT_TRUE(exportTo(glb, "").ok());
        EXPECT_EQ(received(glb).compactedToMegabytes, marked);
    }

    qvn::Service<qvnx::IGltfIo>::Guard gltfIo{qvnx::gltf::makeGltfIo()};
    const std::string warning = "WARNING: The asset you are exporting has been compacted with a megabyte target.";
    // The mark is still set here, because the loop above ended with true.
    for (const char* file : {"model.stl", "model.glb"}) {
        SCOPED_TRACE(file);
        qvnx::IFileFormat* format = qvnx::findFormatByFileName(file);
        ASSERT_NE(format, nullptr);
        // Cleared for each file, so that the STL warning cannot be taken for one from the glTF
        // export that follows.
        log.warn.str("");
        // extension() returns ".stl" with its dot; substr(1) leaves "stl", the form the comparison
        // below expects.
        const std::string extension = fs::path(file).extension().string().substr(1);
        ASSERT_TRUE(qvnx::exportAsset(*format, source, "", "model", extension, entry, metrics).ok()) << log.err.str();
        EXPECT_TRUE(fs::exists(file));
        // Searches the whole log, so other warnings from the real writers do not affect the
        // result.
        const bool warned = log.warn.str().find(warning) != std::string::npos;
        EXPECT_EQ(warned, extension == "stl") << log.warn.str();
    }
}
