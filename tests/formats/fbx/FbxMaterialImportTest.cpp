/*
 * Writes small scenes of cubes with Phong, Lambert, 3ds Max Physical and unknown materials to a
 * scratch folder, imports them back and compares the glTF materials that come out. A test
 * typically adds materials and textures to a scene, puts each material on a cube and looks it up
 * again by the cube's node name. Checks on what was left out also read the captured log. Tests
 * that write one file per case build a fresh scene each time, so that the cubes and materials of
 * one case do not show up in the next.
 */
#include "tests/formats/fbx/FbxImportTestSupport.h"

#include "material/Texture.h"
#include "settings/RootSettings.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <unistd.h>

namespace fbx_import_test {
namespace {

using fbx_scene_test::addCubeMesh;
using qvnfbx::MaterialPropertyKind;
using qvnmat::AttributeSlot;

// Holds one scratch folder, one scene and one log for a test. GoogleTest makes a new object for
// each test, so cube names start again at Cube1 and no log text carries over. Within a test the
// log keeps growing, so text found after a second import may come from the first.
class FbxMaterialImport : public ::testing::Test {
protected:
    // The setting is global to the process. It is put back here and not at the end of a test, so
    // that a failed ASSERT, which returns early, cannot leave it on for the tests that follow.
    void TearDown() override { qvnx::settings::systemSettings().restrictToSubfolders.value = false; }

    std::string path(const std::string& name) const { return (folder.path() / name).string(); }

    qvnfbx::Material* phong(const std::string& name)
    {
        qvnfbx::Material* material = fixture.scene->createMaterial(name, qvnfbx::Material::Kind::Phong);
        material->shadingModel = "phong";
        qvnfbx::addMaterialProperty(*material, "DiffuseColor", MaterialPropertyKind::Color, {0.2, 0.4, 0.6});
        return material;
    }

    // A cube node under the root showing the materials (every triangle the first).
    qvnfbx::Node* addCube(const std::vector<qvnfbx::Material*>& materials, bool withUvs = true)
    {
        qvnfbx::Mesh* mesh = addCubeMesh(*fixture.scene, 2, true);
        // UV sets are listed twice, in the layer and in the mesh's own list; both are emptied so
        // that the cube goes out with none.
        if (!withUvs) {
            mesh->layers[0].uvs.clear();
            mesh->ownedUvs.clear();
        }
        // One entry for each of the cube's 12 triangles. Each 0 is an index into the node's
        // material list, so a second material in `materials` would be attached but not shown.
        qvnfbx::addPolygonMaterials(*mesh, std::vector<int>(12, 0));
        // The counter rises before it is used: the first call gives Cube1, the second Cube2. The
        // tests look materials up by these names, so the order of the addCube calls matters.
        return qvnfbx::addNode(*fixture.scene, fixture.root(), "Cube" + std::to_string(++cubes), mesh, materials);
    }

    bool import(qvnx::Asset& asset, const std::string& name = "scene.fbx")
    {
        return writeAndImport(*fixture.scene, path(name), asset);
    }

    // The material of the mesh of the node named so.
    std::shared_ptr<qvnmat::GLTFMaterial> materialOfNode(qvnx::Asset& asset, const std::string& nodeName)
    {
        // Only direct children of the root are searched, which is where addCube puts its nodes. A
        // name that matches nothing gives null, as does a node without a mesh, so a caller can
        // assert on the pointer.
        for (const qvnx::Node& node : asset.rootNode.children)
            if (node.name == nodeName && node.mesh >= 0)
                return gltfMaterial(asset, asset.meshes[static_cast<std::size_t>(node.mesh)]->materialIndex);
        return nullptr;
    }

    qvntest::ScratchFolder folder{"qvn-fbx-material"};
    SceneFixture fixture;
    LogCapture log;
    int cubes = 0;
};

TEST_F(FbxMaterialImport, PhongOpacityWithAndWithoutDiffuseTexture)
{
    writeSolidPng(path("diffuse.png"), {200, 100, 50});
    qvnfbx::Material* textured = phong("Textured");
    // Opacity is 1 minus the transparency, so a factor of 0.25 must come out as an alpha of 0.75.
    qvnfbx::addMaterialProperty(*textured, "TransparencyFactor", MaterialPropertyKind::Double, {0.25});
    qvnfbx::addFileTexture(*fixture.scene, *textured, "DiffuseColor", "Tex", path("diffuse.png"), "uv_0");
    qvnfbx::Material* plain = phong("Plain");
    qvnfbx::addMaterialProperty(*plain, "TransparencyFactor", MaterialPropertyKind::Double, {0.25});
    qvnfbx::Material* opaque = fixture.scene->createMaterial("Opaque", qvnfbx::Material::Kind::Lambert);
    qvnfbx::addMaterialProperty(*opaque, "DiffuseColor", MaterialPropertyKind::Color, {1.0, 1.0, 1.0});
    // A full transparency factor goes with a black TransparentColor: the two are to be taken as a
    // product, 1.0 * 0 = 0, so the alpha stays 1. Reading the factor alone would make this cube
    // invisible.
    qvnfbx::addMaterialProperty(*opaque, "TransparencyFactor", MaterialPropertyKind::Double, {1.0});
    qvnfbx::addMaterialProperty(*opaque, "TransparentColor", MaterialPropertyKind::Color, {0.0, 0.0, 0.0});
    addCube({textured});
    addCube({plain});
    addCube({opaque});
    qvnx::Asset asset;
    ASSERT_TRUE(import(asset)) << log.all();

    struct Expectation {
        const char* node;
        qvnmat::MaterialValue baseColor;
        bool texture;
    };
    // Where a texture supplies the diffuse colour, the factor is white, since glTF multiplies the
    // two and 0.2, 0.4, 0.6 would darken the picture. The alpha of 0.75 stays in the factor in
    // both cases.
    const Expectation expectations[] = {
        {"Cube1", {1, 1, 1, 0.75}, true},
        {"Cube2", {0.2, 0.4, 0.6, 0.75}, false},
        {"Cube3", {1, 1, 1, 1}, false},
    };
    for (const Expectation& e : expectations) {
        SCOPED_TRACE(e.node);
        const auto material = materialOfNode(asset, e.node);
        ASSERT_TRUE(material);
        const qvnmat::MaterialValue* value = material->getValue(AttributeSlot::BaseColor);
        ASSERT_TRUE(value);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR((*value)[k], e.baseColor[k], 1e-12) << k;
        EXPECT_EQ(material->getTexture(AttributeSlot::BaseColor) != nullptr, e.texture);
        EXPECT_TRUE(material->isDoubleSided());
        // Lambert and Phong have no metalness: they come in as dielectrics, not as the glTF
        // default of full metal.
        const qvnmat::MaterialValue* metallic = material->getValue(AttributeSlot::Metallic);
        ASSERT_TRUE(metallic);
        EXPECT_EQ((*metallic)[0], 0.0);
    }
}

TEST_F(FbxMaterialImport, UnsupportedModelsAndGreyscaleNormalMaps)
{
    // A single sample makes writeSolidPng store a one-channel grey image, which can be a height
    // map but cannot hold the three components of a normal.
    writeSolidPng(path("grey.png"), {128});
    qvnfbx::Material* toon = fixture.scene->createMaterial("Toon", qvnfbx::Material::Kind::Surface);
    toon->shadingModel = "toonish";
    qvnfbx::addImplementation(*fixture.scene, *toon, "ImplementationHLSL", "HLSL", "root", {});
    qvnfbx::Material* bumpy = phong("Bumpy");
    qvnfbx::addFileTexture(*fixture.scene, *bumpy, "NormalMap", "Bump", path("grey.png"), "uv_0");
    addCube({toon});
    addCube({bumpy});
    qvnx::Asset asset;
    ASSERT_TRUE(import(asset));
    // The material comes in as a default one under its name: a warning, the import goes on.
    EXPECT_NE(log.warnings.str().find("Material 'Toon' is not supported. Shading model: 'toonish'.\n"),
              std::string::npos)
        << log.all();
    EXPECT_NE(log.infos.str().find("Implementation: HLSL\n"), std::string::npos) << log.all();
    EXPECT_NE(log.warnings.str().find("Ignoring unsupported bump texture in material 'Bumpy'.\n"), std::string::npos)
        << log.all();
    const auto toonMaterial = materialOfNode(asset, "Cube1");
    ASSERT_TRUE(toonMaterial);
    EXPECT_EQ(toonMaterial->getName(), "Toon");
    EXPECT_FALSE(materialOfNode(asset, "Cube2")->getTexture(AttributeSlot::TSNormal));
}

TEST_F(FbxMaterialImport, TextureFilesLeftOutAreNamedWithTheirMaterial)
{
    // A missing file, and a texture on a property the conversion maps to no slot; the one
    // read file is not told.
    writeSolidPng(path("a.png"), {10, 20, 30});
    qvnfbx::Material* material = phong("Hull");
    qvnfbx::addFileTexture(*fixture.scene, *material, "DiffuseColor", "Tex", path("gone.png"), "uv_0");
    qvnfbx::addFileTexture(*fixture.scene, *material, "SpecularColor", "Shine", path("a.png"), "uv_0");
    qvnfbx::Material* read = phong("Read");
    qvnfbx::addFileTexture(*fixture.scene, *read, "DiffuseColor", "Tex2", path("a.png"), "uv_0");
    addCube({material});
    addCube({read});
    qvnx::Asset asset;
    ASSERT_TRUE(import(asset));
    // The whole warning stream is compared, so one more warning, for instance about the material
    // 'Read', fails the test too. The text also fixes the order, the missing file before the
    // unmapped property.
    EXPECT_EQ(log.warnings.str(), "WARNING: Skipping texture file '" + path("gone.png") +
                                      "' of material 'Hull': the file is missing.\n"
                                      "WARNING: Skipping texture '" +
                                      path("a.png") +
                                      "' of material 'Hull': its property 'SpecularColor' is not one the reader "
                                      "maps.\n")
        << log.all();
    EXPECT_TRUE(materialOfNode(asset, "Cube2")->getTexture(AttributeSlot::BaseColor));
}

TEST_F(FbxMaterialImport, TexturesWithoutAMatchingUvSet)
{
    writeSolidPng(path("a.png"), {10, 20, 30});
    qvnfbx::Material* material = phong("Lost");
    qvnfbx::addFileTexture(*fixture.scene, *material, "DiffuseColor", "Tex", path("a.png"), "elsewhere");
    qvnfbx::Node* node = addCube({material});
    // The cube now offers two UV sets while its texture asks for 'elsewhere'. The new set has a
    // single point, and the 36 zeros send all 12 * 3 corners to it.
    qvnfbx::addUvSet(*node->mesh, 1, {{0, 0}}, std::vector<int>(36, 0));
    qvnfbx::Material* bare = phong("Bare");
    qvnfbx::addFileTexture(*fixture.scene, *bare, "DiffuseColor", "Tex2", path("a.png"), "uv_0");
    addCube({bare}, false);
    qvnx::Asset asset;
    ASSERT_TRUE(import(asset));
    EXPECT_NE(log.warnings.str().find("Some textures could not be connected to UV maps.\n"), std::string::npos);
    EXPECT_NE(log.infos.str().find(" - " + path("a.png") + "\n"), std::string::npos) << log.all();
    EXPECT_NE(log.warnings.str().find("' does not contain any UV channels, but it does have textures associated "
                                      "with it.\n"),
              std::string::npos)
        << log.all();
    EXPECT_FALSE(materialOfNode(asset, "Cube1")->getTexture(AttributeSlot::BaseColor));
    EXPECT_FALSE(materialOfNode(asset, "Cube2")->getTexture(AttributeSlot::BaseColor));
}

TEST_F(FbxMaterialImport, AlphaMergeLeavesTheSharedImageAlone)
{
    writeSolidPng(path("shared.png"), {10, 20, 30});
    writeSolidPng(path("cutout.png"), {100});
    qvnfbx::Material* cut = phong("Cut");
    // The two materials share one file for their colour, and only 'Cut' adds a cutout, which goes
    // into the alpha of its base colour image. A merge that wrote into a shared decoded image
    // would give 'Whole' alpha as well.
    qvnfbx::addFileTexture(*fixture.scene, *cut, "DiffuseColor", "Tex", path("shared.png"), "uv_0");
    qvnfbx::addFileTexture(*fixture.scene, *cut, "TransparentColor", "Alpha", path("cutout.png"), "uv_0");
    qvnfbx::Material* whole = phong("Whole");
    qvnfbx::addFileTexture(*fixture.scene, *whole, "DiffuseColor", "Tex2", path("shared.png"), "uv_0");
    addCube({cut});
    addCube({whole});
    qvnx::Asset asset;
    ASSERT_TRUE(import(asset));
    const auto cutMaterial = materialOfNode(asset, "Cube1");
    const auto wholeMaterial = materialOfNode(asset, "Cube2");
    ASSERT_TRUE(cutMaterial && wholeMaterial);
    EXPECT_EQ(cutMaterial->alphaMode, qvnmat::MASK);
    const auto cutTexture = cutMaterial->getTexture(AttributeSlot::BaseColor);
    const auto wholeTexture = wholeMaterial->getTexture(AttributeSlot::BaseColor);
    ASSERT_TRUE(cutTexture && wholeTexture);
    EXPECT_TRUE(cutTexture->image->hasAlpha(true));
    EXPECT_FALSE(wholeTexture->image->hasAlpha(true));
}

TEST_F(FbxMaterialImport, TextureFilesAreFoundByTheLinuxPathRules)
{
    std::filesystem::create_directories(folder.path() / "tex");
    std::filesystem::create_directories(folder.path() / "inner");
    writeSolidPng(path("tex/a.png"), {1, 2, 3});
    writeSolidPng(path("outside.png"), {4, 5, 6});
    // Opening a FIFO for reading waits until something opens it for writing, and nothing does
    // here. An importer that opens it without looking at the kind of file would hang.
    ASSERT_EQ(mkfifo(path("inner/fifo.png").c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::string fileName;
        std::string relativeName;
        bool restrict;
        bool loads;
    };
    // The first case stores a drive path and backslashes, so the file is found only when the
    // relative name's backslashes are read as separators: tex\a.png becomes tex/a.png. The two
    // parent cases differ only in the restriction, which shows that it alone decides.
    const Case cases[] = {
        {"a stored Windows name with a relative name", "C:\\tex\\a.png", "tex\\a.png", false, true},
        {"the base name beside the file", "/nowhere/else/a.png", "", false, false},
        {"a parent folder while restricted", "", "../outside.png", true, false},
        {"a parent folder unrestricted", "", "../outside.png", false, true},
        {"a FIFO is no texture", "", "fifo.png", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvnx::settings::systemSettings().restrictToSubfolders.value = c.restrict;
        SceneFixture local;
        qvnfbx::Material* material = local.scene->createMaterial("M", qvnfbx::Material::Kind::Phong);
        qvnfbx::FileTexture* texture =
            qvnfbx::addFileTexture(*local.scene, *material, "DiffuseColor", "Tex", c.fileName, "uv_0");
        texture->relativeFileName = c.relativeName;
        qvnfbx::Mesh* mesh = addCubeMesh(*local.scene, 2, true);
        qvnfbx::addPolygonMaterials(*mesh, std::vector<int>(12, 0));
        qvnfbx::addNode(*local.scene, local.root(), "Cube", mesh, {material});
        // The parent and FIFO cases put the scene one level down, in inner, so that ../outside.png
        // resolves to the file in the scratch folder and fifo.png lies right beside the scene.
        // rfind with position 0 tests for a prefix.
        const std::string input = c.relativeName.rfind("..", 0) == 0 || c.relativeName == "fifo.png"
                                      ? path("inner/scene.fbx")
                                      : path("scene.fbx");
        writeScene(*local.scene, input);
        // A texture the import would block on must not hold the test: it runs apart.
        auto result = std::async(std::launch::async, [&input] {
            qvnx::Asset asset;
            const bool ok = qvnx::importFbx(input, asset);
            const auto material = gltfMaterial(asset, asset.meshes.empty() ? -1 : asset.meshes[0]->materialIndex);
            return std::make_pair(ok, material && material->getTexture(AttributeSlot::BaseColor) != nullptr);
        });
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the import blocked on a texture";
            // The future of std::async waits for its thread when it is destroyed, so leaving the
            // test in the normal way would hang on the blocked import. _Exit ends the process at
            // once without running destructors, so the scratch folder is not cleaned up by them.
            std::_Exit(1);
        }
        const auto [ok, loaded] = result.get();
        EXPECT_TRUE(ok);
        EXPECT_EQ(loaded, c.loads);
    }
}

TEST_F(FbxMaterialImport, EmbeddedTextureLoadsWithoutWritingAFile)
{
    std::filesystem::create_directories(folder.path() / "source");
    std::filesystem::create_directories(folder.path() / "model");
    writeSolidPng(path("source/skin.png"), {9, 8, 7});
    qvnfbx::Material* material = phong("Embedded");
    qvnfbx::addFileTexture(*fixture.scene, *material, "DiffuseColor", "Tex", path("source/skin.png"), "uv_0");
    addCube({material});
    // The exporter is driven by hand, as writeScene passes no settings and embedding has to be
    // switched on.
    qvnfbx::IOSettings* settings = fixture.manager.createIOSettings();
    settings->setBool(qvnfbx::kEmbeddedSetting, true);
    qvnfbx::Exporter exporter;
    ASSERT_TRUE(exporter.initialize(path("model/embedded.fbx"), 0, settings));
    ASSERT_TRUE(exporter.exportScene(*fixture.scene)) << exporter.statusText();
    // With the source gone, the bytes inside the FBX are the only place the picture can come from.
    std::filesystem::remove(path("source/skin.png"));

    qvnx::Asset asset;
    ASSERT_TRUE(qvnx::importFbx(path("model/embedded.fbx"), asset)) << log.all();
    const auto imported = materialOfNode(asset, "Cube1");
    ASSERT_TRUE(imported);
    const auto texture = imported->getTexture(AttributeSlot::BaseColor);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->image->getWidth(), 4u);
    // The model folder must hold the FBX alone, so an image unpacked beside it would be counted.
    // The count has to come before damaged.fbx is written there.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path() / "model"))
        ++files;
    EXPECT_EQ(files, 1u);

    // Embedded bytes that no decoder reads leave the texture out, and say so.
    std::string damaged = qvntest::readFile(path("model/embedded.fbx"));
    // The first bytes of the PNG signature can be found in the file because the image is stored
    // there unchanged. Four bytes are replaced by four, so the lengths and offsets recorded in the
    // binary file still fit and only the decoding fails.
    const std::size_t signature = damaged.find("\x89PNG");
    ASSERT_NE(signature, std::string::npos);
    damaged.replace(signature, 4, "XXXX");
    qvntest::writeFile(path("model/damaged.fbx"), damaged);
    qvnx::Asset without;
    ASSERT_TRUE(qvnx::importFbx(path("model/damaged.fbx"), without)) << log.all();
    const auto untextured = materialOfNode(without, "Cube1");
    ASSERT_TRUE(untextured);
    EXPECT_FALSE(untextured->getTexture(AttributeSlot::BaseColor));
    EXPECT_TRUE(log.contains("The embedded image of texture 'Tex' cannot be decoded; the texture is left out."))
        << log.all();
}

// A 3ds Max Physical material with its "3dsMax|Parameters" block.
qvnfbx::Material* maxMaterial(qvnfbx::Scene& scene, const std::string& name)
{
    // The shading model says nothing here; the material is told by its properties, whose names use
    // | as separator. The two compounds are added from the outside in, before the value inside
    // them.
    qvnfbx::Material* material = scene.createMaterial(name, qvnfbx::Material::Kind::Surface);
    material->shadingModel = "unknown";
    qvnfbx::addMaterialProperty(*material, "3dsMax", MaterialPropertyKind::Compound);
    qvnfbx::addMaterialProperty(*material, "3dsMax|Parameters", MaterialPropertyKind::Compound);
    qvnfbx::addMaterialProperty(*material, "3dsMax|Parameters|base_color", MaterialPropertyKind::Color,
                                {0.1, 0.2, 0.3, 1.0});
    return material;
}

TEST_F(FbxMaterialImport, MaxPhysicalMaterialValues)
{
    writeSolidPng(path("base.png"), {10, 20, 30});
    writeSolidPng(path("sheen.png"), {10, 20, 30});
    qvnfbx::Material* material = maxMaterial(*fixture.scene, "Physical");
    // The depth is a length in inches and glTF wants metres: 10 * 0.0254 = 0.254, the attenuation
    // distance expected below.
    qvnfbx::addMaterialProperty(*material, "3dsMax|Parameters|trans_depth", MaterialPropertyKind::Double, {10.0});
    // An emission this faint counts as none, so even with a white colour beside it neither an
    // emissive value nor a texture may appear.
    qvnfbx::addMaterialProperty(*material, "3dsMax|Parameters|emission", MaterialPropertyKind::Double, {0.0005});
    qvnfbx::addMaterialProperty(*material, "3dsMax|Parameters|emit_color", MaterialPropertyKind::Color,
                                {1.0, 1.0, 1.0, 1.0});
    qvnfbx::addMaterialProperty(*material, "3dsMax|Parameters|base_color_map", MaterialPropertyKind::ObjectReference);
    // The map is connected and its file exists, so only this switch keeps it out. The sheen map
    // below has no switch and is used.
    qvnfbx::addMaterialProperty(*material, "3dsMax|Parameters|base_color_map_on", MaterialPropertyKind::Bool, {false});
    qvnfbx::addFileTexture(*fixture.scene, *material, "3dsMax|Parameters|base_color_map", "Base", path("base.png"),
                           "uv_0");
    qvnfbx::addMaterialProperty(*material, "3dsMax|Parameters|sheen_rough_map", MaterialPropertyKind::ObjectReference);
    qvnfbx::addFileTexture(*fixture.scene, *material, "3dsMax|Parameters|sheen_rough_map", "Sheen", path("sheen.png"),
                           "uv_0");
    addCube({material});
    qvnx::Asset asset;
    ASSERT_TRUE(import(asset));
    EXPECT_EQ(log.errors.str().find("is not supported"), std::string::npos) << log.all();
    const auto imported = materialOfNode(asset, "Cube1");
    ASSERT_TRUE(imported);
    ASSERT_TRUE(imported->getValue(AttributeSlot::AttenuationDistance));
    EXPECT_NEAR((*imported->getValue(AttributeSlot::AttenuationDistance))[0], 0.254, 1e-12);
    EXPECT_FALSE(imported->getValue(AttributeSlot::Emissive));
    EXPECT_FALSE(imported->getTexture(AttributeSlot::Emissive));
    // The switched-off map leaves the plain colour.
    EXPECT_FALSE(imported->getTexture(AttributeSlot::BaseColor));
    ASSERT_TRUE(imported->getValue(AttributeSlot::BaseColor));
    EXPECT_NEAR((*imported->getValue(AttributeSlot::BaseColor))[2], 0.3, 1e-12);
    // The map name our own writer uses for the sheen roughness.
    EXPECT_TRUE(imported->getTexture(AttributeSlot::SheenRoughness));
}

TEST_F(FbxMaterialImport, MeshesWithoutUvsShareOneTexturelessCopy)
{
    writeSolidPng(path("base.png"), {10, 20, 30});
    qvnfbx::Material* material = maxMaterial(*fixture.scene, "Textured");
    qvnfbx::addMaterialProperty(*material, "3dsMax|Parameters|base_color_map", MaterialPropertyKind::ObjectReference);
    qvnfbx::addFileTexture(*fixture.scene, *material, "3dsMax|Parameters|base_color_map", "Base", path("base.png"),
                           "uv_0");
    // One material goes to three cubes. The first keeps its texture; the other two have no UVs to
    // place one with and need a version without textures, while the original must stay untouched.
    addCube({material}, true);
    addCube({material}, false);
    addCube({material}, false);
    qvnx::Asset asset;
    ASSERT_TRUE(import(asset));
    const auto textured = materialOfNode(asset, "Cube1");
    ASSERT_TRUE(textured);
    EXPECT_TRUE(textured->getTexture(AttributeSlot::BaseColor));
    const auto first = materialOfNode(asset, "Cube2");
    const auto second = materialOfNode(asset, "Cube3");
    ASSERT_TRUE(first && second);
    // Shared pointers compare by address, so this asks for the same object and not for two equal
    // copies.
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first->hasTextures());
    ASSERT_TRUE(first->getValue(AttributeSlot::BaseColor));
    EXPECT_NEAR((*first->getValue(AttributeSlot::BaseColor))[1], 0.2, 1e-12);
    EXPECT_EQ(first->getName(), "Textured");
}

TEST_F(FbxMaterialImport, MaxGammaMapsStandForTheTextureTheyWrap)
{
    // A file written by 3ds Max wraps a scalar map in a gamma map without a file of its own:
    // the texture inside is read, and the wrapper is no texture left out.
    writeSolidPng(path("metal.png"), {10, 20, 30});
    qvnfbx::Material* material = maxMaterial(*fixture.scene, "Physical");
    const std::string property = "3dsMax|Parameters|metalness_map";
    qvnfbx::addMaterialProperty(*material, property, MaterialPropertyKind::ObjectReference);
    qvnfbx::FileTexture* gamma = qvnfbx::addFileTexture(*fixture.scene, *material, property, "Gamma", "", "");
    qvnfbx::FileTexture* file = fixture.scene->createFileTexture("metalness_map");
    file->fileName = path("metal.png");
    file->uvSet = "uv_0";
    // The same texture is connected twice, once under the map's property and once without a name,
    // and must still be read as the metalness map.
    gamma->sources.push_back({"3dsMax|params|map", file});
    gamma->sources.push_back({"", file});
    addCube({material});
    qvnx::Asset asset;
    ASSERT_TRUE(import(asset)) << log.all();
    EXPECT_EQ(log.warnings.str().find("Skipping texture"), std::string::npos) << log.all();
    const auto imported = materialOfNode(asset, "Cube1");
    ASSERT_TRUE(imported);
    EXPECT_TRUE(imported->getTexture(AttributeSlot::Metallic));
}

// A layer of a 3ds Max layered map that holds a solid colour instead of a file.
qvnfbx::FileTexture* solidLayer(qvnfbx::Scene& scene, const std::vector<double>& colour)
{
    // The layer has no file name; its colour lives only in the property, so a reader has to look
    // there and not take it for a texture with a missing file.
    qvnfbx::FileTexture* layer = scene.createFileTexture("Solid");
    std::vector<qvnfbx::Value> values(colour.begin(), colour.end());
    layer->properties.set({"3dsMax|params|solidcolor", "ColorAndAlpha", "", "A", std::move(values)});
    return layer;
}

TEST_F(FbxMaterialImport, MaxLayeredMapsWithSolidColourLayers)
{
    writeSolidPng(path("map.png"), {100});
    struct Case {
        const char* name;
        const char* map;
        int solidBlendMode; // 0: no solid layer
        std::vector<double> solid;
        qvnmat::AlphaMode alphaMode;
        double cutoff;
        std::vector<double> baseColour; // empty: the plain base colour
    };
    // For a cutout, the solid layer sets the threshold as its complement: 0.3 gives 1 - 0.3 = 0.7,
    // and the material turns to MASK. Without that layer the mode is BLEND and the cutoff is 0.5.
    // For a value of 1.5, where the complement would be -0.5, the expected cutoff is 1.0. For the
    // base colour, the solid layer replaces the material's own 0.1, 0.2, 0.3 as the factor.
    const Case cases[] = {
        {"cutout with a blend-mode-21 layer",
         "cutout",
         qvnfbx::kBlendHardmix,
         {0.3, 0.3, 0.3, 1},
         qvnmat::MASK,
         0.7,
         {}},
        {"cutout without a solid layer", "cutout", 0, {}, qvnmat::BLEND, 0.5, {}},
        {"cutout whose solid layer is out of range",
         "cutout",
         qvnfbx::kBlendHardmix,
         {1.5, 0, 0, 1},
         qvnmat::MASK,
         1.0,
         {}},
        {"base colour modulated by a solid layer",
         "base_color",
         qvnfbx::kBlendModulate,
         {0.5, 0.25, 1, 1},
         qvnmat::OPAQUE,
         0.5,
         {0.5, 0.25, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneFixture local;
        qvnfbx::Material* material = maxMaterial(*local.scene, "Layered");
        const std::string property = std::string("3dsMax|Parameters|") + c.map + "_map";
        qvnfbx::addMaterialProperty(*material, property, MaterialPropertyKind::ObjectReference);
        qvnfbx::FileTexture* file = local.scene->createFileTexture("File");
        file->fileName = path("map.png");
        file->uvSet = "uv_0";
        // The file is the first layer at full weight, and the solid colour, if there is one, comes
        // after it with the blend mode under test.
        std::vector<qvnfbx::LayeredTexture::TextureLayer> layers{{file, qvnfbx::kBlendNormal, 1.0}};
        if (c.solidBlendMode != 0)
            layers.push_back({solidLayer(*local.scene, c.solid), c.solidBlendMode, 1.0});
        qvnfbx::addLayeredTexture(*local.scene, *material, property, "Layers", std::move(layers));
        qvnfbx::Mesh* mesh = addCubeMesh(*local.scene, 2, true);
        qvnfbx::addPolygonMaterials(*mesh, std::vector<int>(12, 0));
        qvnfbx::addNode(*local.scene, local.root(), "Cube1", mesh, {material});
        qvnx::Asset asset;
        ASSERT_TRUE(writeAndImport(*local.scene, path("layered.fbx"), asset)) << log.all();
        const auto imported = materialOfNode(asset, "Cube1");
        ASSERT_TRUE(imported);
        EXPECT_EQ(imported->alphaMode, c.alphaMode);
        EXPECT_NEAR(imported->alphaCutoff, c.cutoff, 1e-12);
        const qvnmat::AttributeSlot slot =
            std::string(c.map) == "cutout" ? AttributeSlot::Opacity : AttributeSlot::BaseColor;
        EXPECT_TRUE(imported->getTexture(slot)) << "the file layer is the map's texture";
        const qvnmat::MaterialValue* base = imported->getValue(AttributeSlot::BaseColor);
        ASSERT_TRUE(base);
        const std::vector<double> expected = c.baseColour.empty() ? std::vector<double>{0.1, 0.2, 0.3} : c.baseColour;
        for (std::size_t k = 0; k < expected.size(); ++k)
            EXPECT_NEAR((*base)[k], expected[k], 1e-12) << k;
    }
}

} // namespace
} // namespace fbx_import_test
