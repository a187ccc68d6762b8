// Files whose records do not fit together: element records that do not match the mesh's
// layers, arrays of broken entries, connections that cannot be read, objects fewer than the
// Definitions count and text after a record's values. Each is a warning when the reader passes
// over a part and keeps the rest, and a failure with an error line when content is lost.

#include "tests/formats/fbx/FbxImportTestSupport.h"

#include "formats/fbx/sdk/FbxDocument.h"
#include "formats/fbx/sdk/FbxTreeIo.h"

#include <algorithm>
#include <functional>

namespace fbx_import_test {
namespace {

using qvnfbx::Element;
using qvnfbx::Encoding;

// The record tree of a triangulated cube (8 points, per-corner UVs and normals through index
// arrays) on one node.
Element cubeTree()
{
    SceneFixture fixture;
    qvnfbx::addNode(*fixture.scene, fixture.root(), "CubeNode", fbx_scene_test::addCubeMesh(*fixture.scene, 2, true),
                    {});
    qvnfbx::Document document;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(qvnfbx::documentFromScene(*fixture.scene, false, document).ok());
    return document.toTree();
}

// Returns a reference into the tree, so damage done through it ends up in the written file. The
// tree must hold both Objects and a Geometry, and must outlive the reference.
Element& geometryOf(Element& tree)
{
    Element* objects = tree.child("Objects");
    EXPECT_NE(objects, nullptr);
    Element* geometry = objects ? objects->child("Geometry") : nullptr;
    EXPECT_NE(geometry, nullptr);
    return *geometry;
}

class FbxDamagedRecords : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (folder.path() / name).string(); }

    // Writes the tree in the encoding and imports it; the import's result.
    bool importTree(const Element& tree, Encoding encoding, qvnx::Asset& asset)
    {
        // One file name per encoding; the rows of a table write to the same name in turn, so each
        // import has to follow its own write.
        const std::string file = path(encoding == Encoding::Ascii ? "ascii.fbx" : "binary.fbx");
        EXPECT_TRUE(qvnfbx::writeTreeFile(file, tree, encoding).ok());
        return qvnx::importFbx(file, asset);
    }

    qvntest::ScratchFolder folder{"qvn-fbx-damaged-records"};
};

// A record "LayerElement" of a layer naming an element record.
Element layerEntry(const std::string& type, std::int32_t index)
{
    // The braces give name, values and children; the type and index are child records, not values
    // of the entry itself.
    Element entry{"LayerElement", {}, {}};
    entry.add("Type", {type});
    entry.add("TypedIndex", {index});
    return entry;
}

// Finds a child record of whatever parent is passed, not just a geometry: the tests also use it
// for Layer, Connections and Count. The child must exist, since the pointer is dereferenced after
// a non-fatal check.
Element& elementRecord(Element& geometry, const std::string& name)
{
    Element* record = geometry.child(name);
    EXPECT_NE(record, nullptr) << name;
    return *record;
}

// The array value of a child record as doubles, one number shorter.
void dropLastNumber(Element& record, const std::string& arrayName)
{
    // The record's first value must be an array of doubles; at and std::get throw for anything
    // else.
    auto& numbers = std::get<std::vector<double>>(elementRecord(record, arrayName).values.at(0));
    // One number less leaves a broken last entry: 24 vertex coordinates become 23, 12 normal
    // numbers 11, and 8 UV numbers 7.
    numbers.pop_back();
}

TEST_F(FbxDamagedRecords, ElementRecordsThatDoNotMatchTheLayersAreNamedAndTheRestIsKept)
{
    struct Case {
        const char* name;
        std::function<void(Element& geometry)> damage;
        const char* warning;
        // UV sets left after the import: 0 only where the UV element itself is dropped.
        std::size_t uvSets;
        bool normals;
    };
    const Case cases[] = {
        {"a layer names a record the geometry lacks",
         [](Element& g) { elementRecord(g, "Layer").children.push_back(layerEntry("LayerElementUV", 1)); },
         "WARNING: Mesh 'Cube': layer 0 names LayerElementUV 1, which the geometry does not hold.\n", 1, true},
        {"a record no layer names",
         [](Element& g) {
             // A copy, so that the record layer 0 names keeps its index while the added one gets
             // index 1, which no layer names.
             Element extra = elementRecord(g, "LayerElementUV");
             extra.values = {std::int32_t{1}};
             g.children.push_back(extra);
         },
         "WARNING: Mesh 'Cube': LayerElementUV 1 is named by no layer and is not read.\n", 1, true},
        {"a second record of one type and index",
         [](Element& g) { g.children.push_back(elementRecord(g, "LayerElementNormal")); },
         "WARNING: Mesh 'Cube': a second LayerElementNormal 0 is not read.\n", 1, true},
        {"normals of a number short",
         [](Element& g) { dropLastNumber(elementRecord(g, "LayerElementNormal"), "Normals"); },
         "WARNING: Mesh 'Cube': LayerElementNormal 0 holds 11 numbers in Normals, not a whole number of 3-number "
         "entries; the element is dropped.\n",
         1, false},
        {"UVs of a number short", [](Element& g) { dropLastNumber(elementRecord(g, "LayerElementUV"), "UV"); },
         "WARNING: Mesh 'Cube': LayerElementUV 0 holds 7 numbers in UV, not a whole number of 2-number entries; the "
         "element is dropped.\n",
         0, true},
        {"vertex colours",
         [](Element& g) {
             // 32 numbers are four for each of the cube's 8 points, so the array itself is whole
             // and the warning is about the colours being unsupported.
             Element colours{"LayerElementColor", {std::int32_t{0}}, {}};
             colours.add("MappingInformationType", {std::string("ByVertice")});
             colours.add("ReferenceInformationType", {std::string("Direct")});
             colours.add("Colors", {std::vector<double>(32, 0.5)});
             g.children.push_back(colours);
             // The layer names the record, which keeps this row apart from the one about a record
             // no layer names.
             elementRecord(g, "Layer").children.push_back(layerEntry("LayerElementColor", 0));
         },
         "WARNING: Mesh 'Cube': LayerElementColor 0: vertex colours are not read.\n", 1, true},
    };
    for (const Encoding encoding : {Encoding::Binary, Encoding::Ascii}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (encoding == Encoding::Ascii ? " (ascii)" : " (binary)"));
            // Built anew for each row, because the damage edits the tree in place and would
            // otherwise add up.
            Element tree = cubeTree();
            c.damage(geometryOf(tree));
            LogCapture log;
            qvnx::Asset asset;
            ASSERT_TRUE(importTree(tree, encoding, asset)) << log.all();
            EXPECT_EQ(log.errors.str(), "");
            // Searches for the text instead of comparing the whole log, so other warnings beside
            // the expected one do not fail the row.
            EXPECT_NE(log.warnings.str().find(c.warning), std::string::npos) << log.warnings.str();
            ASSERT_EQ(asset.meshes.size(), 1u);
            const qvnx::Mesh& mesh = *asset.meshes[0];
            // 6 faces of 2 triangles with 3 corners each make 36; the count stays the same
            // whichever element is dropped.
            EXPECT_EQ(mesh.positionIndices.size(), 36u);
            EXPECT_EQ(mesh.getNumUvSets(), c.uvSets);
            // Broken normals are dropped as a whole, so no index remains, rather than 33 or 35 of
            // them.
            EXPECT_EQ(mesh.normalIndices.size(), c.normals ? 36u : 0u);
            EXPECT_TRUE(mesh.validate(true).ok());
        }
    }
}

TEST_F(FbxDamagedRecords, RecordsWhoseContentIsLostFailTheImport)
{
    struct Case {
        const char* name;
        // Takes the whole tree, unlike the table above, because Connections lies outside the
        // geometry.
        std::function<void(Element& tree)> damage;
        const char* error;
        std::size_t meshes; // what the import still read
    };
    const Case cases[] = {
        {"vertices a number short", [](Element& tree) { dropLastNumber(geometryOf(tree), "Vertices"); },
         "ERROR: FBX SDK import failed: 'mesh 'Cube' has 23 vertex coordinates, not a whole number of points'.\n", 0},
        // The import reads on, so that the other connections still place the cube.
        {"a connection without its parent",
         [](Element& tree) {
             Element& connections = elementRecord(tree, "Connections");
             // Holds a kind and one id, so the parent is missing. Inserted at the front it is
             // connection 1 in the message, and the intact connections come after it.
             connections.children.insert(connections.children.begin(),
                                         Element{"C", {std::string("OO"), std::int64_t{12345}}, {}});
         },
         "ERROR: Cannot read FBX connection 1: connection without its kind, child and parent; the link it holds is "
         "lost.\n",
         1},
    };
    for (const Encoding encoding : {Encoding::Binary, Encoding::Ascii}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (encoding == Encoding::Ascii ? " (ascii)" : " (binary)"));
            Element tree = cubeTree();
            c.damage(tree);
            LogCapture log;
            qvnx::Asset asset;
            EXPECT_FALSE(importTree(tree, encoding, asset));
            // Compares the whole error log: the damage must be reported once, with no follow-up
            // errors.
            EXPECT_EQ(log.errors.str(), c.error);
            // Fatal on a mismatch, because the mesh is indexed below. A failed import may still
            // leave meshes in the asset: 0 for the broken vertices, 1 for the broken connection.
            ASSERT_EQ(asset.meshes.size(), c.meshes);
            if (c.meshes > 0) {
                EXPECT_EQ(asset.meshes[0]->positionIndices.size(), 36u);
            }
        }
    }
}

TEST_F(FbxDamagedRecords, FewerObjectsThanTheDefinitionsCountAreAWarning)
{
    Element tree = cubeTree();
    Element* definitions = tree.child("Definitions");
    ASSERT_NE(definitions, nullptr);
    // Records that a Model entry was found; without one the tree would stay undamaged and the
    // expected warning could not appear.
    bool counted = false;
    for (Element& type : definitions->children) {
        // The pointer is tested before it is dereferenced, and the name is wrapped in a Value
        // holding a std::string because the comparison is between variants, which must match in
        // type as well as content.
        if (type.name == "ObjectType" && type.value(0) && *type.value(0) == qvnfbx::Value{std::string("Model")}) {
            // The file holds one Model, the cube's node, so a count of 3 disagrees with it while
            // the objects themselves stay intact.
            elementRecord(type, "Count").values = {std::int32_t{3}};
            counted = true;
        }
    }
    ASSERT_TRUE(counted);
    for (const Encoding encoding : {Encoding::Binary, Encoding::Ascii}) {
        LogCapture log;
        qvnx::Asset asset;
        ASSERT_TRUE(importTree(tree, encoding, asset)) << log.all();
        EXPECT_EQ(log.errors.str(), "");
        EXPECT_EQ(log.warnings.str(), "WARNING: FBX SDK scene integrity check failed.\n");
        // The detail is looked up in the whole log, since the exact comparison above shows it is
        // not part of the warnings.
        EXPECT_TRUE(log.contains("Detail #1: Definitions count 3 Model objects, the file holds 1\n")) << log.all();
        EXPECT_EQ(asset.meshes.size(), 1u);
    }
}

TEST_F(FbxDamagedRecords, TextAfterARecordsValuesFailsAnAsciiImport)
{
    // Read on, the text would become a record of its own.
    std::string text = qvnfbx::writeAsciiTree(cubeTree());
    const std::string line = "FBXHeaderVersion: 1003";
    const std::size_t at = text.find(line);
    // Needed before the insertion, which would otherwise compute its position from npos.
    ASSERT_NE(at, std::string::npos);
    // Inserted without a line break, so the text follows the value 1003 on the same line.
    text.insert(at + line.size(), " Creator: \"x\"");
    const std::size_t lineNumber = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
    // Written as raw text, because the damage is in the syntax and was made after the tree had
    // been turned into text.
    qvntest::writeFile(path("garbage.fbx"), text);
    LogCapture log;
    qvnx::Asset asset;
    EXPECT_FALSE(qvnx::importFbx(path("garbage.fbx"), asset));
    EXPECT_EQ(log.errors.str(), "ERROR: FBX SDK import failed: 'text after the values of 'FBXHeaderVersion' (line " +
                                    std::to_string(lineNumber) + ")'.\n");
}

} // namespace
} // namespace fbx_import_test
