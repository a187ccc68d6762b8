// The property records of written files carry the type name, type word and flags that files
// written by the FBX SDK carry, so that importers that check them (Blender's does) accept the
// files; and an image that several textures use is embedded once.

#include "formats/fbx/sdk/FbxPropertyTypes.h"
#include "tests/formats/fbx/FbxExportTestSupport.h"

#include <set>
#include <tuple>

namespace fbx_export_test {
namespace {

class FbxPropertyRecords : public FbxExportFixture {};

// Every property table of the document, with the record it belongs to.
std::vector<std::pair<std::string, const qvnfbx::PropertyTable*>> tablesOf(const qvnfbx::Document& document)
{
    std::vector<std::pair<std::string, const qvnfbx::PropertyTable*>> tables{
        {"GlobalSettings", &document.globalSettings}, {"SceneInfo", &document.sceneInfo}};
    for (const auto& [type, record] : document.templates)
        tables.emplace_back("template " + type, record.properties.get());
    for (const qvnfbx::Object& object : document.objects())
        tables.emplace_back(object.element.name + " " + object.name, &object.properties);
    return tables;
}

// A textured, masked cube with a normal map in both encodings: every standard property of the
// written file (objects and Definitions' templates alike) carries the table's words and flags,
// and the pairs readers check are the ones SDK-written files carry.
TEST_F(FbxPropertyRecords, StandardPropertiesAreTypedAsTheSdkTypesThem)
{
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        qvnx::Asset asset;
        makeCubeAsset(asset);
        const auto material = materialOf(asset);
        material->setTexture(qvnmat::BaseColor, rampTexture(4, 4, qvnmat::RGBA8));
        material->setTexture(qvnmat::TSNormal, rampTexture(4, 4, qvnmat::RGB8));
        material->setTexture(qvnmat::Roughness, rampTexture(4, 4, qvnmat::R8));
        material->alphaMode = qvnmat::MASK;
        asset.rootNode.children[0].setMatrix(Eigen::Affine3d(Eigen::Translation3d(1, 2, 3)).matrix());
        ASSERT_TRUE(write(asset, fbxEntry(binary))) << log.all();
        const qvnfbx::Document document = read();

        std::map<std::string, std::tuple<std::string, std::string, std::string>> seen;
        for (const auto& [owner, table] : tablesOf(document)) {
            for (const qvnfbx::Property& property : table->properties()) {
                qvnfbx::PropertyType type{};
                unsigned flags = 0;
                if (!qvnfbx::standardPropertyType(property.name, type, flags))
                    continue;
                const qvnfbx::PropertyTypeWords words = qvnfbx::typeWordsOf(type);
                EXPECT_EQ(property.type, words.name) << owner << " " << property.name;
                EXPECT_EQ(property.label, words.word) << owner << " " << property.name;
                EXPECT_EQ(property.flags, qvnfbx::flagText(flags)) << owner << " " << property.name;
                seen[property.name] = {property.type, property.label, property.flags};
            }
        }
        using Words = std::tuple<std::string, std::string, std::string>;
        const std::map<std::string, Words> expected = {
            {"UpAxis", {"int", "Integer", ""}},
            {"UnitScaleFactor", {"double", "Number", ""}},
            {"TimeMode", {"enum", "", ""}},
            {"Lcl Translation", {"Lcl Translation", "", "A"}},
            {"GeometricScaling", {"Vector3D", "Vector", ""}},
            {"RotationActive", {"bool", "", ""}},
            {"Visibility", {"Visibility", "", "A"}},
            {"DiffuseColor", {"Color", "", "A"}},
            {"EmissiveColor", {"Color", "", "A"}},
            {"DiffuseFactor", {"Number", "", "A"}},
            {"ShininessExponent", {"Number", "", "A"}},
            {"Color", {"ColorRGB", "Color", ""}},
            {"Scaling", {"Vector", "", "A"}},
            {"UVSet", {"KString", "", ""}},
            {"Path", {"KString", "XRefUrl", ""}},
        };
        for (const auto& [name, words] : expected) {
            ASSERT_EQ(seen.count(name), 1u) << name;
            EXPECT_EQ(seen.at(name), words) << name;
        }

        // Colours hold three doubles; the Physical material's parameters keep 3ds Max's types.
        const qvnfbx::Object* fbxMaterial = objectNamed(document, "Material", "Mat");
        ASSERT_NE(fbxMaterial, nullptr);
        EXPECT_EQ(numbersOf(*fbxMaterial, "DiffuseColor"), (std::vector<double>{1, 1, 1}));
        const qvnfbx::Property* baseMap = fbxMaterial->properties.findOwn("3dsMax|Parameters|base_color_map");
        ASSERT_NE(baseMap, nullptr);
        EXPECT_EQ(std::tie(baseMap->type, baseMap->label, baseMap->flags),
                  std::make_tuple(std::string("Reference"), std::string(""), std::string("A")));
        const qvnfbx::Property* thinFilm = fbxMaterial->properties.findOwn("3dsMax|Parameters|thin_film");
        ASSERT_NE(thinFilm, nullptr);
        EXPECT_EQ(std::tie(thinFilm->type, thinFilm->label), std::make_tuple(std::string("Float"), std::string("")));
        const qvnfbx::Property* compound = fbxMaterial->properties.findOwn("3dsMax|Parameters");
        ASSERT_NE(compound, nullptr);
        EXPECT_EQ(std::tie(compound->type, compound->flags), std::make_tuple(std::string("Compound"), std::string("")));
    }
}

// Two materials whose base colours share one image, and a third instance of that image on a
// normal slot: the binary file embeds the image once, and every texture of it reads back the
// same image.
TEST_F(FbxPropertyRecords, SharedImageIsEmbeddedOnce)
{
    qvnx::Asset asset;
    makeCubeAsset(asset, "First");
    asset.meshes.push_back(cubeMesh(1.0, 1));
    asset.rootNode.children.emplace_back();
    asset.rootNode.children.back().name = "Second";
    asset.rootNode.children.back().mesh = 1;
    auto second = std::make_shared<qvnmat::GLTFMaterial>();
    second->setName("Second");
    addUvs(*asset.meshes[0]);
    addUvs(*asset.meshes[1]);
    asset.materialGroups.push_back(std::make_shared<qvnmat::MaterialGroup>(std::shared_ptr<qvnmat::IMaterial>(second)));
    const std::shared_ptr<qvnmat::Texture> shared = rampTexture(8, 8, qvnmat::RGB8);
    materialOf(asset, 0)->setTexture(qvnmat::BaseColor, shared);
    second->setTexture(qvnmat::BaseColor, qvnmat::makeTextureFromImage(shared->image));
    second->setTexture(qvnmat::Emissive, qvnmat::makeTextureFromImage(shared->image));
    ASSERT_TRUE(write(asset, fbxEntry(true))) << log.all();

    const qvnfbx::Document document = read();
    std::size_t embedded = 0;
    for (const qvnfbx::Object* video : objectsOf(document, "Video"))
        embedded += qvnfbx::Document::videoContent(*video) != nullptr ? 1 : 0;
    EXPECT_EQ(embedded, 1u);
    std::size_t textures = 0;
    for (const qvnfbx::Object* texture : objectsOf(document, "Texture"))
        textures += qvnfbx::Document::textureFileName(*texture).empty() ? 0 : 1;
    EXPECT_EQ(textures, 3u);

    qvnx::Asset back;
    ASSERT_TRUE(qvnx::importFbx(path("out.fbx"), back)) << log.all();
    std::set<const qvnmat::TextureImage*> images;
    std::size_t used = 0;
    for (const auto& group : back.materialGroups) {
        const auto material = qvnmat::getGLTFMaterial(group);
        for (const qvnmat::AttributeSlot slot : {qvnmat::BaseColor, qvnmat::Emissive})
            if (material && material->getTexture(slot)) {
                images.insert(material->getTexture(slot)->image.get());
                ++used;
            }
    }
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(images.size(), 1u);
}

} // namespace
} // namespace fbx_export_test
