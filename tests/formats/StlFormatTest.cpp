// STL reading (both encodings, chosen by size) and binary writing.
#include "FormatTestSupport.h"

#include "asset/SceneFlattening.h"
#include "core/NotBuilt.h"
#include "formats/DroppedMeshes.h"
#include "formats/GeneratorLabel.h"
#include "formats/StlFormat.h"
#include "settings/ExportEntrySettings.h"
#include "tests/core/TestFolder.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using formats_test::FormatTest;

using Facet = qvnx::StlFacet;

// A binary STL file: header text (zero-padded to 80 bytes), count, records, then extra bytes.
std::string binaryStl(const std::vector<Facet>& facets, const std::string& header = "binary test",
                      std::size_t extraBytes = 0)
{
    // The reader chooses the encoding by file size, so the layout has to be exact: 80 header
    // bytes, 4 for the count and 50 per facet. Two facets give 184 bytes.
    std::string bytes(80, '\0');
    // A header longer than 80 bytes is cut, which keeps the count at offset 80; a shorter one
    // leaves the zeros behind it.
    std::memcpy(bytes.data(), header.data(), std::min<std::size_t>(header.size(), 80));
    const auto count = static_cast<std::uint32_t>(facets.size());
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    for (const Facet& facet : facets) {
        // Twelve floats, the normal first and then the three corners, make 48 bytes. The two zero
        // bytes after them are the attribute count and bring the record to 50.
        bytes.append(reinterpret_cast<const char*>(facet.data()), 48);
        bytes.append(2, '\0');
    }
    bytes.append(extraBytes, ' ');
    return bytes;
}

// The normal is stored as zero, so a reader has to compute it from the corners (0,0,0), (1,0,0)
// and (0,1,0), which gives (0,0,1).
const Facet kUpFacet{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
// The stored normal (0,0,2) points the right way but has length 2, which tells a reader that keeps
// it from one that normalises or recomputes it.
const Facet kStoredNormalFacet{0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0};

// The same triangle as kUpFacet in text form. The normal is passed as text, so a case can ask for
// a zero one.
std::string asciiFacet(const char* normal = "0 0 1")
{
    return std::string("  facet normal ") + normal +
           "\n    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n      vertex 0 1 0\n    endloop\n  endfacet\n";
}

// Import and export work on the one asset held here. Tests that loop over cases must reset it and
// empty the captured logs themselves, because both carry over from one case to the next.
class StlTest : public FormatTest {
protected:
    std::string fileWith(const std::string& bytes, const char* name = "model.stl")
    {
        const fs::path path = scratch.path() / name;
        // Binary mode keeps the CRLF cases byte for byte. The stream is a temporary, so the file
        // is flushed and closed at the end of this statement, before a test reads it. A second
        // call with the same name overwrites the first file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    qvnx::Mesh& onlyMesh()
    {
        // A wrong count is only recorded here; with no mesh at all, at() throws and ends the test
        // instead of reading past the list.
        EXPECT_EQ(asset.meshes.size(), 1u);
        return *asset.meshes.at(0);
    }

    // Exports the fixture's asset and returns the bytes of the file. The writer works on that
    // asset itself, so a test can find changes in it afterwards, such as the scale on the root
    // node.
    std::string writeAsset(const qvnx::settings::SExport& entry = {})
    {
        const std::string path = (scratch.path() / "out.stl").string();
        EXPECT_TRUE(qvnx::writeStl(asset, path, scratch.path().string(), entry)) << log.err.str();
        return qvntest::readFile(path);
    }

    qvntest::ScratchFolder scratch{"qvn-stl"};
    qvnx::Asset asset;
};

// Replaces the flattening for a test: records the call and leaves the asset unchanged.
class RecordingFlattening : public qvnx::ISceneFlattening {
public:
    void flattenFully(qvnx::Asset&) override { ++calls; }
    int calls = 0;
};

} // namespace

// A file counts as binary when fewer than 50 bytes are left over after the records its count
// announces, even if its header starts with "solid". One facet needs 134 bytes: 183 still passes,
// while 184 is tried as text and fails. Five bytes are too few to hold a count.
TEST_F(StlTest, EncodingFollowsTheFileSize)
{
    const struct {
        const char* label;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"binary whose header starts with solid", binaryStl({kUpFacet, kUpFacet}, "solid looks like text"), true},
        {"binary with 49 extra bytes", binaryStl({kUpFacet}, "solid x", 49), true},
        {"binary with 50 extra bytes is tried as text", binaryStl({kUpFacet}, "solid x", 50), false},
        {"shorter than the count", "solid", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        log.err.str("");
        // A failed import leaves a node behind too, so each case starts from an empty asset.
        asset = qvnx::Asset();
        const std::string path = fileWith(c.bytes);
        EXPECT_EQ(qvnx::importStl(path, asset), c.ok);
        if (c.ok) {
            EXPECT_EQ(log.err.str(), "");
            // Integer division drops the extra bytes: (183 - 84) / 50 is 1 facet and 3 indices,
            // and (184 - 84) / 50 is 2 facets and 6 indices.
            EXPECT_EQ(onlyMesh().positionIndices.size(), 3 * ((c.bytes.size() - 84) / 50));
        } else {
            EXPECT_EQ(log.err.str(), "ERROR: Cannot parse file. Does not look like a valid ASCII STL file.\n"
                                     "ERROR: Could not process file \"" +
                                         path + "\".\n");
        }
        // The node is there in either case.
        ASSERT_EQ(asset.rootNode.children.size(), 1u);
        EXPECT_EQ(asset.rootNode.children[0].mesh, 0);
    }
}

// The same kind of file as the failing 184-byte case, but read through the registered format.
// There the plain false of importStl becomes a result with a general message; the details are in
// the error log.
TEST_F(StlTest, FailedReadReachesTheCommandLine)
{
    const std::string path = fileWith(binaryStl({kUpFacet}, "solid x", 50));
    const qvn::Result read = qvnx::findFormatByFileName(path)->read(path, asset);
    EXPECT_EQ(read.messageText(), "Reading file failed for unknown reason.");
}

TEST_F(StlTest, BinaryFacetsKeepTheirCornersAndNormals)
{
    ASSERT_TRUE(qvnx::importStl(fileWith(binaryStl({kUpFacet, kStoredNormalFacet})), asset));
    qvnx::Mesh& mesh = onlyMesh();
    EXPECT_EQ(mesh.materialIndex, 0);
    // Corners are not merged. Both facets have a corner at the origin, and it is stored twice, so
    // two facets give six positions. Normals are stored once per facet and shared by its three
    // corners.
    EXPECT_EQ(mesh.positionIndices.vector(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(mesh.normalIndices.vector(), (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(mesh.positions->vector(), (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0}));
    // A zero normal comes from the corners; a stored one stays as it is, not normalised.
    EXPECT_EQ(mesh.normals.vector(), (std::vector<double>{0, 0, 1, 0, 0, 2}));
}

// The node takes the first word after "solid" as its name, and the path if there is none. Facets
// completed before an error stay in the mesh, so a file that stops after one endfacet fails and
// still holds one facet. Numbers must fit a float: 1e39 is above the largest one, about 3.4e38,
// and is refused, while the tiny 1.5e-60 is accepted.
TEST_F(StlTest, AsciiNamesAndEndings)
{
    const struct {
        const char* label;
        std::string text;
        bool ok;
        const char* nodeName; // nullptr: the path
        std::size_t facets;
    } cases[] = {
        {"named solid", "solid part7 extra words\n" + asciiFacet() + "endsolid part7\n", true, "part7", 1},
        {"unnamed solid", "solid\n" + asciiFacet() + asciiFacet("0 0 0") + "endsolid\n", true, nullptr, 2},
        {"CRLF line ends",
         "solid crlf\r\n  facet normal 0 0 1\r\n outer loop\r\n vertex 0 0 0\r\n vertex 1 0 0\r\n"
         " vertex 0 1 0\r\n endloop\r\n endfacet\r\nendsolid\r\n",
         true, "crlf", 1},
        {"signed and exponent numbers",
         "solid n\n facet normal +0 -0 1e+0\n outer loop\n vertex 0 0 0\n"
         " vertex 1.5e-60 0 0\n vertex 0 .5 0\n endloop\n endfacet\nendsolid",
         true, "n", 1},
        {"ends after endfacet", "solid cut\n" + asciiFacet(), false, "cut", 1},
        {"ends after endfacet without a line end", "solid cut\n" + asciiFacet().substr(0, asciiFacet().size() - 1),
         false, "cut", 1},
        {"misspelt keyword", "solid bad\n  facet normal 0 0 1\n    outer lop\n", false, "bad", 0},
        {"unreadable number", "solid bad\n  facet normal 0 zero 1\n", false, "bad", 0},
        {"infinity is not a number", "solid bad\n  facet normal inf 0 1\n", false, "bad", 0},
        {"number too large for a float", "solid bad\n  facet normal 1e39 0 1\n", false, "bad", 0},
        {"no solid keyword", "facet normal 0 0 1\n", false, nullptr, 0},
        {"solid alone without a line end", "solid", false, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        log.err.str("");
        asset = qvnx::Asset();
        const std::string path = fileWith(c.text, "ascii.stl");
        EXPECT_EQ(qvnx::importStl(path, asset), c.ok) << log.err.str();
        // The mesh is there after a failure as well, so the count is checked in every case; with
        // no complete facet it is 0.
        EXPECT_EQ(onlyMesh().positionIndices.size(), 3 * c.facets);
        ASSERT_EQ(asset.rootNode.children.size(), 1u);
        EXPECT_EQ(asset.rootNode.children[0].name, c.nodeName ? c.nodeName : path);
        if (!c.ok) {
            EXPECT_NE(log.err.str().find("Cannot parse file. Does not look like a valid ASCII STL file."),
                      std::string::npos);
        }
    }
}

// What follows the first endsolid decides only about the warning and never about the result. The
// reader looks for a further "solid" but does not parse that solid, so a broken one still gives
// success. The word does not count when it stands on the endsolid line itself.
TEST_F(StlTest, AsciiReadEndsAtTheFirstEndsolidAndWarnsOnceWhenAnotherSolidFollows)
{
    const std::string warning = "WARNING: Only the first solid of the ASCII STL file is read.\n";
    const std::string first = "solid first\n" + asciiFacet() + "endsolid first\n";
    const struct {
        const char* label;
        std::string text;
        bool warned;
    } cases[] = {
        {"two solids", first + "solid second\n" + asciiFacet() + asciiFacet() + "endsolid second\n", true},
        {"three solids, one warning", first + "solid b\n" + asciiFacet() + "endsolid b\nsolid c\nendsolid c\n", true},
        {"a second solid after blank lines", first + "\n\n   \n\tsolid\n" + asciiFacet() + "endsolid\n", true},
        {"a broken second solid is not read", first + "solid broken\n  facet normal x\n", true},
        {"one solid", first, false},
        {"blank lines after endsolid", first + "\n \n\t\n", false},
        {"endsolid without a line end", "solid first\n" + asciiFacet() + "endsolid", false},
        {"words on the endsolid line", "solid first\n" + asciiFacet() + "endsolid first solid\n", false},
        {"other words after endsolid", first + "trailing words\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        log.warn.str("");
        log.err.str("");
        asset = qvnx::Asset();
        EXPECT_TRUE(qvnx::importStl(fileWith(c.text, "solids.stl"), asset)) << log.err.str();
        // Three indices are the one facet of the first solid, even where the second solid has two.
        EXPECT_EQ(onlyMesh().positionIndices.size(), 3u);
        EXPECT_EQ(asset.rootNode.children.at(0).name, "first");
        EXPECT_EQ(log.warn.str(), c.warned ? warning : "");
        EXPECT_EQ(log.err.str(), "");
    }
}

TEST_F(StlTest, AsciiZeroNormalIsComputedInSinglePrecision)
{
    ASSERT_TRUE(qvnx::importStl(
        fileWith("solid s\n facet normal 0 0 0\n outer loop\n vertex 0 0 0\n vertex 0 3 0\n vertex 0 0 7\n"
                 " endloop\n endfacet\nendsolid\n"),
        asset));
    // The edges (0,3,0) and (0,0,7) have the cross product (21,0,0) with length 21, so the
    // division gives exactly 1 and the values can be compared without a tolerance.
    EXPECT_EQ(onlyMesh().normals.vector(), (std::vector<double>{1, 0, 0}));
}

// Unlike a file that fails to parse, a file that cannot be read adds neither mesh nor node: the
// mesh put in beforehand stays and the root still has no children.
TEST_F(StlTest, MissingFileLeavesTheAssetAlone)
{
    asset.meshes = {formats_test::triangleMesh()};
    const std::string path = (scratch.path() / "missing.stl").string();
    EXPECT_FALSE(qvnx::importStl(path, asset));
    EXPECT_EQ(log.err.str(), "ERROR: Cannot read file \"" + path + "\".\n");
    EXPECT_EQ(asset.meshes.size(), 1u);
    EXPECT_TRUE(asset.rootNode.children.empty());
}

TEST_F(StlTest, WriterLayout)
{
    asset.meshes = {formats_test::meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 2, 1, 3})};
    formats_test::instanceAll(asset);
    qvnx::settings::SExport entry;
    // Face reordering is switched off because the records are compared in the order of the index
    // list.
    entry.optimizeFaceOrder.value = false;
    const std::string bytes = writeAsset(entry);

    ASSERT_EQ(bytes.size(), 84u + 50u * 2u);
    const std::string label = "Created by Quorvane 3D Processor v7.0.0-rc6 | ";
    EXPECT_EQ(bytes.substr(0, label.size()), label);
    // The generator label, cut after 80 bytes or padded with zeros to them.
    std::string expectedHeader = qvnx::makeGeneratorLabel().substr(0, 80);
    expectedHeader.resize(80, '\0');
    EXPECT_EQ(bytes.substr(0, 80), expectedHeader);
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 80, 4);
    EXPECT_EQ(count, 2u);

    // Zero normals, the corners in triangle order, attribute count 0.
    const Facet expected[2] = {{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0}};
    // Triangle 1 has the indices 2, 1, 3 and therefore the corners (0,1,0), (1,0,0) and (1,1,0).
    // Its record starts at 84 + 50 = 134 and its attribute count at 182.
    for (int t = 0; t < 2; ++t) {
        Facet stored{};
        std::memcpy(stored.data(), bytes.data() + 84 + 50 * t, 48);
        EXPECT_EQ(stored, expected[t]) << "triangle " << t;
        EXPECT_EQ(bytes.substr(84 + 50 * t + 48, 2), std::string(2, '\0'));
    }
}

TEST_F(StlTest, RoundTripKeepsTheTriangles)
{
    // The middle facet brings a normal of length 2. It comes back as (0,0,1), which shows that the
    // writer does not pass stored normals on.
    ASSERT_TRUE(qvnx::importStl(fileWith(binaryStl({kUpFacet, kStoredNormalFacet, kUpFacet})), asset));
    // Copied before the export, because the writer works on the asset itself.
    const std::vector<double> positions = onlyMesh().positions->vector();
    qvnx::settings::SExport entry;
    entry.optimizeFaceOrder.value = false;
    const std::string written = writeAsset(entry);

    qvnx::Asset reread;
    ASSERT_TRUE(qvnx::importStl((scratch.path() / "out.stl").string(), reread));
    EXPECT_EQ(written.size(), 84u + 3u * 50u);
    EXPECT_EQ(reread.meshes.at(0)->positions->vector(), positions);
    // The written normals were zero, so the reader computed them again.
    EXPECT_EQ(reread.meshes.at(0)->normals.vector(), (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
}

TEST_F(StlTest, WriterFailures)
{
    // Nothing to write.
    EXPECT_FALSE(qvnx::writeStl(asset, (scratch.path() / "none.stl").string(), "", {}));
    EXPECT_EQ(log.err.str(), "ERROR: Writing STL file failed, missing mesh data.\n");
    // The mesh check comes before the file is opened, so a refused export leaves no empty file
    // behind.
    EXPECT_FALSE(fs::exists(scratch.path() / "none.stl"));

    // A folder in place of the file.
    log.err.str("");
    asset.meshes = {formats_test::triangleMesh()};
    formats_test::instanceAll(asset);
    const std::string folder = scratch.path().string();
    EXPECT_FALSE(qvnx::writeStl(asset, folder, "", {}));
    EXPECT_EQ(log.err.str(), "ERROR: Cannot open file \"" + folder + "\" for writing.\n");

    // A triangle that names a vertex the positions do not hold is refused, not read past.
    log.err.str("");
    // The mesh holds only the vertices 0 to 2. Its node from the step before is kept, so the
    // triangle does reach the writer.
    asset.meshes[0]->positionIndices.vector() = {0, 1, 7};
    EXPECT_FALSE(qvnx::writeStl(asset, (scratch.path() / "bad.stl").string(), "", {}));
    EXPECT_NE(log.err.str().find("missing vertex"), std::string::npos);

    // A full device: the failed write is reported.
    if (fs::exists("/dev/full")) {
        log.err.str("");
        // A valid mesh replaces the broken one, and the existing node still points at index 0. On
        // Linux /dev/full can be opened but refuses every write for lack of space, so the error
        // has to come from writing and not from opening.
        asset.meshes = {formats_test::triangleMesh()};
        EXPECT_FALSE(qvnx::writeStl(asset, "/dev/full", "", {}));
        EXPECT_EQ(log.err.str(), "ERROR: Writing STL file \"/dev/full\" failed.\n");
    }
}

TEST_F(StlTest, WriterScalesFlattensAndWarnsAboutDroppedMeshes)
{
    // Because this flattening changes nothing, all three meshes are still there afterwards and the
    // warning about dropped meshes has something to count.
    auto flattening = std::make_shared<RecordingFlattening>();
    qvn::Service<qvnx::ISceneFlattening>::Guard guard(flattening);
    processing()._3dEdit.modelEdit.scalingFactor.value = 2.0;
    asset.meshes = {formats_test::triangleMesh(), formats_test::triangleMesh(), formats_test::triangleMesh()};
    formats_test::instanceAll(asset);
    // This flag alone brings the second warning checked below, the one about the megabyte target.
    asset.compactedToMegabytes = true;

    const std::string bytes = writeAsset();
    EXPECT_EQ(flattening->calls, 1);
    // The scaling factor is set on the root node, not multiplied into the positions, so it is the
    // flattening that has to bring it into the vertices.
    EXPECT_EQ(asset.rootNode.scale, Eigen::Vector3d(2, 2, 2));
    // Only mesh 0 is written; the other two are named in one warning.
    EXPECT_EQ(bytes.size(), 84u + 50u);
    EXPECT_NE(log.warn.str().find("2 meshes were left out after flattening."), std::string::npos);
    EXPECT_NE(log.warn.str().find("compacted with a megabyte target"), std::string::npos);
}

// One mesh placed by many nodes: the copies a full flattening would make are counted first,
// and an export beyond the memory limit is refused before any is made.
TEST_F(StlTest, FlatteningBeyondTheMemoryLimitIsRefusedBeforeItStarts)
{
    auto flattening = std::make_shared<RecordingFlattening>();
    qvn::Service<qvnx::ISceneFlattening>::Guard guard(flattening);
    std::shared_ptr<qvnx::Mesh> mesh = formats_test::triangleMesh();
    std::vector<std::uint32_t>& indices = mesh->positionIndices.vector();
    indices.resize(300000); // 100,000 triangles over the same three vertices
    // The indices repeat 0, 1, 2, so every triangle is valid while the mesh stays small in
    // positions and large in indices.
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint32_t>(i % 3);
    asset.meshes = {mesh};
    qvnx::Node node;
    node.mesh = 0;
    // One instance takes 9 * 8 + 300,000 * 4 + 100,000 * 4 = 1,600,072 bytes. 3000 of them make
    // 4,800,216,000 bytes and 300,000,000 triangles, which is over the limit of 4 GiB.
    asset.rootNode.children.assign(3000, node);

    const std::string path = (scratch.path() / "out.stl").string();
    EXPECT_FALSE(qvnx::writeStl(asset, path, scratch.path().string(), {}));
    // Per instance: 9 position doubles, 300,000 corner indices and 100,000 material ids.
    EXPECT_EQ(log.err.str(), "ERROR: Writing STL file failed. Flattening the scene into one mesh of 300000000 "
                             "triangles would take 4800216000 bytes, more than the limit of 4294967296 bytes.\n");
    // Neither a flattening call nor a file: the estimate is made before both.
    EXPECT_EQ(flattening->calls, 0);
    EXPECT_FALSE(fs::exists(path));

    // Within the limit the export goes on.
    log.err.str("");
    // 2000 instances take 3,200,144,000 bytes, which is below the limit.
    asset.rootNode.children.resize(2000);
    EXPECT_TRUE(qvnx::writeStl(asset, path, scratch.path().string(), {})) << log.err.str();
    EXPECT_EQ(flattening->calls, 1);
}

// One mesh is the one that gets stored, so the count is the number of meshes less one: 2 gives "1
// mesh was" and 4 gives "3 meshes were". An empty asset must stay silent too, where an unsigned
// size less one would wrap around.
TEST_F(StlTest, DroppedMeshWarningCountsWhatIsLeftOut)
{
    const struct {
        std::size_t meshes;
        const char* warning;
    } cases[] = {
        {0, ""},
        {1, ""},
        {2, "WARNING: This file format stores a single mesh: 1 mesh was left out after flattening.\n"},
        {4, "WARNING: This file format stores a single mesh: 3 meshes were left out after flattening.\n"},
    };
    for (const auto& c : cases) {
        log.warn.str("");
        // Every entry is the same shared mesh, which is enough because only the length of the list
        // matters here.
        asset.meshes.assign(c.meshes, formats_test::triangleMesh());
        qvnx::warnDroppedMeshes(asset);
        EXPECT_EQ(log.warn.str(), c.warning) << c.meshes;
    }
}

TEST_F(StlTest, FlatteningStandInAcceptsOnlyAssetsWithNothingToFlatten)
{
    // No mesh, or one mesh placed once at the identity: nothing to do.
    asset.flattenFully();
    asset.meshes = {formats_test::triangleMesh()};
    formats_test::instanceAll(asset);
    asset.flattenFully();
    EXPECT_EQ(log.err.str(), "");

    // Each change is made to a copy, so the asset accepted above stays the starting point for
    // every case. The copies share its mesh, and the changes therefore touch only nodes and the
    // mesh list, never the mesh itself.
    const auto refused = [this](const char* label, const std::function<void(qvnx::Asset&)>& change) {
        SCOPED_TRACE(label);
        qvnx::Asset copy = asset;
        change(copy);
        log.err.str("");
        EXPECT_THROW(copy.flattenFully(), qvn::NotBuiltError);
        EXPECT_EQ(log.err.str(), "ERROR: Scene-graph flattening is not built yet.\n");
    };
    // Element (0, 3) is the x part of the translation. The instance is moved through its matrix
    // here and the root below through its translation member, so both ways of placing a node are
    // covered.
    refused("moved instance", [](qvnx::Asset& a) { a.rootNode.children[0].matrix(0, 3) = 1.0; });
    refused("moved root", [](qvnx::Asset& a) {
        a.rootNode.translation.x() = 1.0;
        a.rootNode.transformKind = 1;
    });
    // The second child is an exact copy at the same place. Having two instances is enough for the
    // refusal, even if neither is moved.
    refused("two instances", [](qvnx::Asset& a) { a.rootNode.children.push_back(a.rootNode.children[0]); });
    refused("two meshes", [](qvnx::Asset& a) {
        a.meshes.push_back(formats_test::triangleMesh());
        formats_test::instanceAll(a);
    });
}
