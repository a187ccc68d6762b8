/*
 * Exports scenes made with the builders into scratch folders and reads the files back on two
 * levels: as a raw document, to check the stored records, and through the importer, to check the
 * rebuilt scene. Where assimp is installed, it serves as a reader independent of this layer.
 * Embedded textures, version reporting and the refusal of unsuitable files have tests of their
 * own. Exporter and importer are both initialised with a path first and then asked to work on a
 * scene.
 */
#include "formats/fbx/sdk/FbxExporter.h"
#include "formats/fbx/sdk/FbxImporter.h"
#include "tests/formats/fbx/sdk/FbxSceneTestSupport.h"
#include "tests/formats/fbx/sdk/FbxTestSupport.h"

#include <regex>

namespace {

using namespace fbx_scene_test;

// A scene with a parent node and a 12-triangle cube under it, with one Lambert material.
void buildCubeScene(qvnfbx::Scene& scene)
{
    // Side 2 puts the corners at -1 and 1. The six quads are split into two triangles each, which
    // gives the 12 polygons and 36 corners expected after reading back.
    qvnfbx::Mesh* cube = addCubeMesh(scene, 2, true);
    qvnfbx::Material* material = scene.createMaterial("Red", qvnfbx::Material::Kind::Lambert);
    addMaterialProperty(*material, "DiffuseColor", qvnfbx::MaterialPropertyKind::Color, {1.0, 0.0, 0.0, 1.0});
    addMaterialProperty(*material, "3dsMax", qvnfbx::MaterialPropertyKind::Compound);
    // Property paths are joined with bars. The string and integer below the compound check that
    // nested names and their types survive the round trip.
    addMaterialProperty(*material, "3dsMax|main|name", qvnfbx::MaterialPropertyKind::String, {std::string("x")});
    addMaterialProperty(*material, "3dsMax|main|level", qvnfbx::MaterialPropertyKind::Int, {std::int32_t{3}});
    // Binds the material property on the left to the shader input "level" on the right, which the
    // round trip looks for as the binding's destination.
    addImplementation(scene, *material, "ShaderImpl", "SL", "root", {{"3dsMax|main|level", "level"}});
    // One slot number per triangle, so the count must match the 12 polygons. As all are 0, the
    // mapping reads back as AllSame.
    addPolygonMaterials(*cube, std::vector<int>(12, 0));
    qvnfbx::Node* holder = addNode(scene, *scene.rootNode(), "Holder", nullptr, {}, {0, 1, 0});
    addNode(scene, *holder, "CubeNode", cube, {material});
}

// Returns the first match in document order, or null if there is none. The pointer leads into the
// document, so it must not outlive it.
const qvnfbx::Object* firstOfType(const qvnfbx::Document& document, const std::string& type)
{
    for (const qvnfbx::Object& object : document.objects())
        if (object.element.name == type)
            return &object;
    return nullptr;
}

TEST(FbxSceneWrite, BuiltMeshReadsBackInBothEncodings)
{
    qvntest::ScratchFolder folder("qvn-fbx-scene-write");
    qvnfbx::Manager manager;
    qvnfbx::Scene* scene = manager.createScene();
    buildCubeScene(*scene);
    scene->info.applicationName = "qvne";
    // A missing assimp fails this expectation but does not stop the test; the loop still runs and
    // leaves out the external check.
    const bool haveAssimp = fbx_sdk_test::assimpInstalled();
    EXPECT_TRUE(haveAssimp) << fbx_sdk_test::kAssimpHint;
    // Writer 0 gives the binary encoding and writer 1 the text one. Both go through the same
    // checks, and the trace names the writer in a failure.
    for (int writer : {0, 1}) {
        SCOPED_TRACE(qvnfbx::writerDescription(writer));
        const std::string path = (folder.path() / (writer == 0 ? "cube.fbx" : "cube_ascii.fbx")).string();
        qvnfbx::Exporter exporter;
        ASSERT_TRUE(exporter.initialize(path, writer, manager.createIOSettings()));
        ASSERT_TRUE(exporter.exportScene(*scene)) << exporter.statusText();

        if (writer == 1) {
            // The header's scene information is named in the text form, with no raw separator.
            const std::string text = qvntest::readFile(path);
            EXPECT_NE(text.find("SceneInfo: \"SceneInfo::GlobalInfo\""), std::string::npos);
            EXPECT_EQ(text.find('\0'), std::string::npos);
        }
        // The raw document is read first, so that a mistake in the written records is not hidden
        // by a matching mistake in the importer.
        qvnfbx::Document document;
        ASSERT_TRUE(qvnfbx::readDocumentFile(path, document).ok());
        EXPECT_EQ(document.applicationName(), "qvne");
        ASSERT_EQ(document.templates.count("Model"), 1u);
        EXPECT_EQ(document.templates.at("Model").name, "FbxNode");
        EXPECT_EQ(document.templates.at("Material").name, "FbxSurfaceLambert");
        const qvnfbx::Object* geometry = firstOfType(document, "Geometry");
        ASSERT_NE(geometry, nullptr);
        std::vector<std::int32_t> indices;
        ASSERT_TRUE(qvnfbx::copyAsInt32(*geometry->element.child("PolygonVertexIndex")->value(0), indices));
        ASSERT_EQ(indices.size(), 36u);
        // Each triangle's third index is stored as its complement and is thus negative, so the
        // negative entries must be 2, 5, 8 and so on up to 35.
        for (std::size_t i = 0; i < indices.size(); ++i)
            EXPECT_EQ(indices[i] < 0, i % 3 == 2) << i;

        qvnfbx::Importer importer;
        ASSERT_TRUE(importer.initialize(path));
        EXPECT_TRUE(importer.isFbx());
        // The starting values cannot add up to the expected number: left untouched they would give
        // 0 - 10 - 1 = -11, while 7, 7 and 0 give 770.
        int major = 0, minor = -1, revision = -1;
        importer.fileVersion(major, minor, revision);
        EXPECT_EQ(major * 100 + minor * 10 + revision, 770); // both encodings name 7700
        qvnfbx::Scene* back = manager.createScene("back");
        ASSERT_TRUE(importer.import(*back)) << importer.statusText();
        ASSERT_EQ(back->meshes().size(), 1u);
        const qvnfbx::Mesh& mesh = *back->meshes()[0];
        EXPECT_EQ(mesh.polygonCount(), 12);
        EXPECT_EQ(mesh.uvSetNames(), (std::vector<std::string>{"uv_0"}));
        // UVs are stored per corner through an index array, so 12 triangles of 3 corners need 36
        // indices.
        EXPECT_EQ(mesh.uvElement("uv_0")->indices.count(), 36);
        EXPECT_EQ(mesh.materialElement()->mapping, qvnfbx::MappingMode::AllSame);
        const qvnfbx::Node* holder = back->rootNode()->child(0);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder->name, "Holder");
        ASSERT_EQ(holder->childCount(), 1);
        // The node must point to the same mesh that the scene lists, not to a copy.
        EXPECT_EQ(holder->child(0)->mesh, &mesh);
        ASSERT_EQ(holder->child(0)->materials.size(), 1u);
        EXPECT_TRUE(holder->child(0)->materials[0]->isLambert());
        const qvnfbx::Material& material = *holder->child(0)->materials[0];
        EXPECT_EQ(material.double4("DiffuseColor")->x, 1.0);
        EXPECT_NE(material.property("DiffuseColor")->flags.find('A'), std::string::npos); // animatable
        EXPECT_EQ(qvnfbx::dataTypeOf(*material.property("3dsMax|main|name")), qvnfbx::PropertyDataType::String);
        // The property was written as an integer and is read here through the general number
        // access, which gives 3.0.
        EXPECT_EQ(material.number("3dsMax|main|level"), 3.0);
        const qvnfbx::Implementation* implementation = material.implementation("ShaderImpl");
        ASSERT_NE(implementation, nullptr);
        EXPECT_EQ(implementation->language, "SL");
        EXPECT_EQ(implementation->rootBindingName, "root");
        ASSERT_EQ(implementation->bindings.size(), 1u);
        EXPECT_EQ(implementation->bindings[0].destination, "level");

        if (haveAssimp) {
            const std::string log = (folder.path() / "info.log").string();
            // The program's output goes to a log file, which is shown if the exit code is not 0.
            ASSERT_EQ(qvntest::runProgram({"assimp", "info", path}, qvntest::kProgramTimeLimit, log), 0)
                << qvntest::readFile(log);
            const std::string info = qvntest::readFile(log);
            // The pattern wants a line break right after 12, so a count such as 120 does not
            // match.
            EXPECT_TRUE(std::regex_search(info, std::regex("Faces:\\s+12\\n"))) << info;
            const std::size_t hierarchy = info.find("Node hierarchy");
            ASSERT_NE(hierarchy, std::string::npos) << info;
            // The search starts at the hierarchy heading, so a name printed earlier in the output
            // does not count as a node.
            EXPECT_NE(info.find("Holder", hierarchy), std::string::npos) << info;
            EXPECT_NE(info.find("CubeNode", hierarchy), std::string::npos) << info;
        }
    }
}

// Checks the exporter's choices of version and writer first, then follows a texture into the file
// and back. The same exporter is used throughout, so a refused version or writer must not keep it
// from a later, valid export.
TEST(FbxSceneWrite, ExporterVersionsWritersAndEmbedding)
{
    EXPECT_NE(qvnfbx::Exporter::writableVersions()[0].find("2019"), std::string::npos);
    EXPECT_NE(qvnfbx::writerDescription(1).find("ascii"), std::string::npos);
    EXPECT_FALSE(qvnfbx::isFbxWriter(2));
    qvnfbx::Exporter exporter;
    EXPECT_TRUE(exporter.setFileExportVersion("FBX201900"));
    EXPECT_FALSE(exporter.setFileExportVersion("FBX201400"));
    EXPECT_FALSE(exporter.initialize("x.fbx", 5));

    qvntest::ScratchFolder folder("qvn-fbx-embed");
    const std::filesystem::path textureFolder = folder.path() / "textures";
    std::filesystem::create_directories(textureFolder);
    const std::string texturePath = (textureFolder / "red.png").string();
    qvntest::writeFile(texturePath, "PNG-BYTES");

    qvnfbx::Manager manager;
    qvnfbx::IOSettings* settings = manager.createIOSettings();
    EXPECT_EQ(settings->name, "IOSRoot");
    // The fallback passed in is true, yet false comes back, so the setting already exists in new
    // settings and is switched off. Embedding has to be asked for, as the next line does.
    EXPECT_FALSE(settings->boolValue(qvnfbx::kEmbeddedSetting, true));
    settings->setBool(qvnfbx::kEmbeddedSetting, true);
    qvnfbx::Scene* scene = manager.createScene();
    buildCubeScene(*scene);
    // The cube scene creates a single material, so index 0 is "Red".
    qvnfbx::Material* material = scene->materials()[0].get();
    addFileTexture(*scene, *material, "DiffuseColor", "red", texturePath, "uv_0");

    const std::string out = (folder.path() / "embedded.fbx").string();
    // Passes -1 in place of a writer number, together with the settings that have embedding
    // switched on.
    ASSERT_TRUE(exporter.initialize(out, -1, settings));
    ASSERT_TRUE(exporter.exportScene(*scene)) << exporter.statusText();
    qvnfbx::Document document;
    ASSERT_TRUE(qvnfbx::readDocumentFile(out, document).ok());
    const qvnfbx::Object* video = firstOfType(document, "Video");
    ASSERT_NE(video, nullptr);
    // The embedded bytes are kept in the Video record, not in the Texture record, and the result
    // is null when a video has no content.
    const qvnfbx::RawBytes* content = qvnfbx::Document::videoContent(*video);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(fbx_sdk_test::textOf(content->bytes), "PNG-BYTES");
    const qvnfbx::Object* texture = firstOfType(document, "Texture");
    ASSERT_NE(texture, nullptr);
    // Both stored names are the bare file name. The scratch folder and the "textures" folder do
    // not end up in the file.
    EXPECT_EQ(qvnfbx::Document::textureFileName(*texture), "red.png");
    EXPECT_EQ(qvnfbx::Document::textureRelativeFilename(*texture), "red.png");

    // Read back: the texture is connected with its embedded content.
    qvnfbx::Importer importer;
    ASSERT_TRUE(importer.initialize(out));
    qvnfbx::Scene* back = manager.createScene("back");
    ASSERT_TRUE(importer.import(*back));
    const qvnfbx::FileTexture* read = back->materials()[0]->firstFileTexture("DiffuseColor");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(fbx_sdk_test::textOf(read->content), "PNG-BYTES");
    // The UV set name must survive too, since it ties the texture to the cube's "uv_0"
    // coordinates.
    EXPECT_EQ(read->uvSet, "uv_0");

    // A texture file that cannot be read fails the export and names the file.
    std::filesystem::remove(texturePath);
    // The builder was given a path, and the bytes are read during the export. Deleting the file
    // after a successful export therefore makes the next one fail, even though the scene itself
    // has not changed.
    EXPECT_FALSE(exporter.exportScene(*scene));
    EXPECT_NE(exporter.statusText().find("red.png"), std::string::npos) << exporter.statusText();
}

TEST(FbxSceneWrite, ImporterReportsTheFileVersion)
{
    qvntest::ScratchFolder folder("qvn-fbx-version");
    qvnfbx::Element root;
    root.add("FBXHeaderExtension").add("FBXVersion", {std::int32_t{7400}});
    std::vector<std::uint8_t> binary;
    // The version is given twice, in the header element above and to the writer here. Both say
    // 7400, which splits into 7, 4 and 0.
    ASSERT_TRUE(qvnfbx::writeBinaryTree(root, binary, 7400).ok());
    const std::string binaryPath = (folder.path() / "v7400.fbx").string();
    fbx_sdk_test::writeBytes(binaryPath, binary);
    const std::string asciiPath = (folder.path() / "v7400a.fbx").string();
    // The header block is empty here, so the version can come from nowhere but the comment on the
    // first line.
    qvntest::writeFile(asciiPath, "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n}\n");
    for (const std::string& path : {binaryPath, asciiPath}) {
        SCOPED_TRACE(path);
        qvnfbx::Importer importer;
        ASSERT_TRUE(importer.initialize(path));
        EXPECT_TRUE(importer.isFbx());
        // Revision starts at -1 so that the expected 0 proves it was really set.
        int major = 0, minor = 0, revision = -1;
        importer.fileVersion(major, minor, revision);
        EXPECT_EQ(major, 7);
        EXPECT_EQ(minor, 4);
        EXPECT_EQ(revision, 0);
    }
}

// Opening a file and recognising it are separate steps: initialize accepts any readable regular
// file, so callers have to ask isFbx before they import.
TEST(FbxSceneWrite, ImporterRefusesWhatIsNoFbxFile)
{
    qvntest::ScratchFolder folder("qvn-fbx-import");
    const std::string text = (folder.path() / "notes.fbx").string();
    qvntest::writeFile(text, "just some text\n");
    qvnfbx::Importer importer;
    ASSERT_TRUE(importer.initialize(text));
    EXPECT_FALSE(importer.isFbx());
    // The importer is used again after a successful initialize, and must still report failure and
    // leave a status text for the missing file.
    EXPECT_FALSE(importer.initialize((folder.path() / "missing.fbx").string()));
    EXPECT_FALSE(importer.statusText().empty());
    EXPECT_FALSE(importer.initialize(folder.path().string())); // a folder is no regular file
    int major = 0, minor = 0, revision = 0;
    // This is the version of the layer itself and needs no open file. It is 7.7.0, the same
    // version that the exported cube files carry.
    qvnfbx::Importer::layerVersion(major, minor, revision);
    EXPECT_EQ(major * 100 + minor * 10 + revision, 770);
}

} // namespace
