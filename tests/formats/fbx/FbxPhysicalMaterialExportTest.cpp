/*
 * Builds materials in memory, exports them to one ASCII FBX file, reads that file back and checks
 * what the exporter wrote for 3ds Max's Physical material and for the classic surface properties
 * beside it. A test empties the asset's material groups, adds its own materials, fills in textures
 * and values, and then calls writeAndRead. That call sets both the parsed document and the raw
 * text, so the lookup helpers have something to find only after it. Most checks follow connections
 * from a material's property to a texture object; a few compare a whole text line to pin the
 * record's layout.
 */
#include "tests/formats/fbx/FbxExportTestSupport.h"

#include <tuple>

namespace fbx_export_test {
namespace {

using qvnmat::MaterialValue;

// Prefix of the Physical material's property names in the file. Joined to a string literal it must
// first become a std::string, since two char pointers cannot be added.
constexpr const char* kParameters = "3dsMax|Parameters|";

// One ASCII export of several materials, each in its own group; the tests look at one
// material of the written document at a time.
class FbxPhysicalMaterialExport : public FbxExportFixture {
protected:
    // The asset's group and the caller share the returned material, so textures and values set
    // after this call still reach the export, as long as they are set before writeAndRead.
    std::shared_ptr<qvnmat::GLTFMaterial> addMaterial(const std::string& name)
    {
        auto material = std::make_shared<qvnmat::GLTFMaterial>();
        material->setName(name);
        asset.materialGroups.push_back(
            std::make_shared<qvnmat::MaterialGroup>(std::shared_ptr<qvnmat::IMaterial>(material)));
        return material;
    }

    // ASSERT_TRUE leaves only this function when the write fails: the log is printed, and document
    // and text keep their earlier contents. The false passed to fbxEntry asks for the ASCII
    // encoding, which the text checks need.
    void writeAndRead()
    {
        ASSERT_TRUE(write(asset, fbxEntry(false))) << log.all();
        document = read();
        text = qvntest::readFile(path("out.fbx"));
    }

    // A missing material records a failure and yields an empty object instead of a null pointer,
    // so callers can chain on the result. The fallback is static because the returned reference
    // must outlive the call.
    const qvnfbx::Object& material(const std::string& name) const
    {
        const qvnfbx::Object* object = objectNamed(document, "Material", name);
        EXPECT_NE(object, nullptr) << name;
        static const qvnfbx::Object none;
        return object ? *object : none;
    }

    std::vector<double> parameter(const std::string& materialName, const std::string& name) const
    {
        return numbersOf(material(materialName), kParameters + name);
    }

    // Tells a parameter that was left out from one written as zero: the empty material below has
    // thin_film with the value 0 but no base_color at all.
    bool hasParameter(const std::string& materialName, const std::string& name) const
    {
        return material(materialName).properties.findOwn(kParameters + name) != nullptr;
    }

    // The one object connected to a property of a material (or of another object).
    const qvnfbx::Object* linked(const qvnfbx::Object& object, const std::string& property) const
    {
        // No source, or more than one, records a failure and gives null. Callers therefore assert
        // on the result before they dereference it.
        const std::vector<const qvnfbx::Object*> sources = sourcesOf(document, object.id, property);
        EXPECT_EQ(sources.size(), 1u) << object.name << " " << property;
        return sources.size() == 1 ? sources[0] : nullptr;
    }

    // The layers of a layered texture with their blend modes.
    std::vector<std::pair<const qvnfbx::Object*, int>> layersOf(const qvnfbx::Object& layered) const
    {
        std::vector<std::pair<const qvnfbx::Object*, int>> layers;
        const qvnfbx::Element* modes = layered.element.child("BlendModes");
        const auto* values = modes ? std::get_if<std::vector<std::int32_t>>(modes->value(0)) : nullptr;
        const std::vector<const qvnfbx::Object*> sources = sourcesOf(document, layered.id, "");
        for (std::size_t i = 0; i < sources.size(); ++i)
            layers.push_back({sources[i], values && i < values->size() ? (*values)[i] : -1});
        return layers;
    }

    qvnx::Asset asset;
    // The lookups hand out pointers and references into this document, so they have to be fetched
    // after writeAndRead has assigned it.
    qvnfbx::Document document;
    // The same file as raw text, for checks on quoting, field order and number format, which the
    // parsed document no longer shows.
    std::string text;
};

// With no texture or value set, the export still needs the implementation object, the marker
// property, the two thin film defaults and a binding table that lists just those two.
TEST_F(FbxPhysicalMaterialExport, AnEmptyMaterialStillDescribesAPhysicalMaterial)
{
    asset.materialGroups.clear();
    addMaterial("Empty");
    writeAndRead();
    const qvnfbx::Object* implementation = objectNamed(document, "Implementation", "Empty_Implementation");
    ASSERT_NE(implementation, nullptr);
    EXPECT_EQ(*implementation->properties.text("RenderAPI"), "OSL");
    EXPECT_EQ(*implementation->properties.text("ShaderLanguage"), "StandardSSL");
    EXPECT_EQ(*implementation->properties.text("ShaderLanguageVersion"), "1.0.1");
    // The implementation is the child end of its connection and the material the parent end.
    // Exactly one owner is expected, so it cannot also hang on another object.
    const std::vector<const qvnfbx::Connection*> owners = document.connectionsFrom(implementation->id);
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0]->parent, material("Empty").id);
    EXPECT_EQ(*material("Empty").properties.text("3dsMax|ORIGINAL_MTL"), "PHYSICAL_MTL");
    EXPECT_EQ(parameter("Empty", "thin_film"), std::vector<double>{0});
    EXPECT_EQ(parameter("Empty", "thin_film_thickness"), std::vector<double>{0});
    EXPECT_FALSE(hasParameter("Empty", "base_color"));

    const qvnfbx::Object* table = objectNamed(document, "BindingTable", "root");
    ASSERT_NE(table, nullptr);
    // Each entry is reduced to its first and third value, the full property name and the name
    // without the prefix. Comparing the whole vector also fixes the order and rules out extra
    // entries.
    std::vector<std::string> bound;
    for (const qvnfbx::Element& entry : table->element.children)
        if (entry.name == "Entry")
            bound.push_back(*std::get_if<std::string>(entry.value(0)) + " > " +
                            *std::get_if<std::string>(entry.value(2)));
    EXPECT_EQ(bound, (std::vector<std::string>{"3dsMax|Parameters|thin_film > thin_film",
                                               "3dsMax|Parameters|thin_film_thickness > thin_film_thickness"}));
    // After the property name come the type, the type word, the flags and then the value; the
    // empty type word must still be written as a pair of quotes.
    EXPECT_NE(text.find("P: \"3dsMax|ORIGINAL_MTL\",\"KString\",\"\",\"A\",\"PHYSICAL_MTL\"\n"), std::string::npos);
}

// A factor goes into the file: every map is the texture object of its file, with no layered
// map; the plain colour keeps the factor (what a reader shows without the texture), and the
// classic diffuse colour beside its map is white, so that readers that multiply it with the
// map do not apply the factor twice.
TEST_F(FbxPhysicalMaterialExport, BaseColourFactorsGoIntoTheFiles)
{
    asset.materialGroups.clear();
    const auto white = addMaterial("White");
    white->setTexture(qvnmat::BaseColor, rampTexture(4, 4, qvnmat::RGB8));
    white->setValue(qvnmat::BaseColor, MaterialValue(1, 1, 1, 1));
    const auto grey = addMaterial("Grey");
    grey->setTexture(qvnmat::BaseColor, rampTexture(4, 4, qvnmat::RGB8));
    grey->setValue(qvnmat::BaseColor, MaterialValue(0.5, 0.5, 0.5, 1));
    writeAndRead();

    EXPECT_TRUE(objectsOf(document, "LayeredTexture").empty());
    // The checks in this loop are the same for a factor of 1 and of 0.5: neither the connections
    // nor the classic colour may depend on the factor.
    for (const char* name : {"White", "Grey"}) {
        SCOPED_TRACE(name);
        const qvnfbx::Object* map = linked(material(name), std::string(kParameters) + "base_color_map");
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->element.name, "Texture");
        EXPECT_EQ(map->name, "base_color_map");
        EXPECT_FALSE(qvnfbx::Document::textureFileName(*map).empty());
        // Compares pointers: the classic property must lead to the very same texture object as the
        // Physical map, not to a second one for the same file.
        EXPECT_EQ(linked(material(name), "DiffuseColor"), map);
        EXPECT_EQ(numbersOf(material(name), "DiffuseColor"), (std::vector<double>{1, 1, 1}));
    }
    EXPECT_EQ(parameter("White", "base_color"), (std::vector<double>{1, 1, 1, 1}));
    // Grey's 0.5 stays readable here, while its DiffuseColor was just checked to be 1, 1, 1.
    EXPECT_EQ(parameter("Grey", "base_color"), (std::vector<double>{0.5, 0.5, 0.5, 1}));
}

// Two sources of transparency are kept apart: an alpha channel in a masked texture becomes a
// cutout map, and a plain alpha value becomes an opacity number.
TEST_F(FbxPhysicalMaterialExport, CutoutsComeFromAlphaMasksAndAlphaValues)
{
    asset.materialGroups.clear();
    const auto masked = addMaterial("Masked");
    // RGBA8 matters here: the cutout file is made from the alpha channel of this texture.
    masked->setTexture(qvnmat::BaseColor, rampTexture(4, 4, qvnmat::RGBA8));
    masked->setValue(qvnmat::BaseColor, MaterialValue(1, 1, 1, 1));
    masked->alphaMode = qvnmat::MASK;
    masked->alphaCutoff = 0.3;
    const auto faded = addMaterial("Faded");
    faded->setValue(qvnmat::BaseColor, MaterialValue(0.2, 0.4, 0.6, 0.4));
    writeAndRead();

    // The cutout map is the cutout file itself, on the Physical map and the classic
    // transparency alike; the cutoff travels in a user property of the material.
    const qvnfbx::Object* cutout = linked(material("Masked"), std::string(kParameters) + "cutout_map");
    ASSERT_NE(cutout, nullptr);
    EXPECT_EQ(cutout->element.name, "Texture");
    // The file name carries material0, so this check relies on Masked being the first group added
    // after the clear.
    EXPECT_EQ(qvnfbx::Document::textureFileName(*cutout), "material0_basecolor_cutout.png");
    EXPECT_EQ(linked(material("Masked"), "TransparentColor"), cutout);
    // The map already carries the alpha, so the number beside it stays at 1.
    EXPECT_EQ(numbersOf(material("Masked"), "Opacity"), std::vector<double>{1});
    const qvnfbx::Property* cutoff = material("Masked").properties.findOwn("AlphaCutoff");
    ASSERT_NE(cutoff, nullptr);
    // The U flag marks a user property; the Physical parameters carry A instead. std::tie lets the
    // three words be compared in one step.
    EXPECT_EQ(std::tie(cutoff->type, cutoff->label, cutoff->flags),
              std::make_tuple(std::string("double"), std::string("Number"), std::string("U")));
    EXPECT_EQ(numbersOf(material("Masked"), "AlphaCutoff"), std::vector<double>{0.3});
    // The cutoff has to appear in its short form, 0.3, and not as a long expansion of the nearest
    // double.
    EXPECT_NE(text.find("P: \"AlphaCutoff\",\"double\",\"Number\",\"U\",0.3\n"), std::string::npos);

    // An alpha without a map is the standard opacity alone, with no cutout map and no cutoff.
    EXPECT_FALSE(hasParameter("Faded", "cutout_map"));
    EXPECT_EQ(numbersOf(material("Faded"), "Opacity"), std::vector<double>{0.4});
    // The alpha is taken out of the colour: 0.2, 0.4, 0.6, 0.4 becomes a base_color ending in 1
    // and an Opacity of 0.4, so it is not stored twice.
    EXPECT_EQ(parameter("Faded", "base_color"), (std::vector<double>{0.2, 0.4, 0.6, 1}));
    EXPECT_EQ(material("Faded").properties.findOwn("AlphaCutoff"), nullptr);
}

// Three cases: transmission without a thickness, transmission with one, and a transmission of
// zero, which must switch the whole block off.
TEST_F(FbxPhysicalMaterialExport, TransmissionWritesItsThinWallAndDepth)
{
    asset.materialGroups.clear();
    const auto thin = addMaterial("Thin");
    thin->setValue(qvnmat::Transmission, MaterialValue(0.5, 0, 0, 0));
    thin->setValue(qvnmat::AttenuationDistance, MaterialValue(0.01, 0, 0, 0));
    thin->setValue(qvnmat::BaseColor, MaterialValue(0.1, 0.2, 0.3, 1));
    const auto thick = addMaterial("Thick");
    thick->setValue(qvnmat::Transmission, MaterialValue(0.5, 0, 0, 0));
    thick->setValue(qvnmat::Thickness, MaterialValue(2, 0, 0, 0));
    // The attenuation distance is set on purpose: with zero transmission it must not bring in
    // trans_depth on its own.
    const auto none = addMaterial("Opaque");
    none->setValue(qvnmat::Transmission, MaterialValue(0, 0, 0, 0));
    none->setValue(qvnmat::AttenuationDistance, MaterialValue(0.01, 0, 0, 0));
    writeAndRead();

    // Thin has no Thickness and so counts as thin walled; Thick has a thickness of 2 and gets 0
    // below.
    EXPECT_EQ(parameter("Thin", "thin_walled"), std::vector<double>{1});
    // The distance is converted from metres to inches: 0.01 / 0.0254 = 0.3937007874015748.
    EXPECT_EQ(parameter("Thin", "trans_depth"), std::vector<double>{0.3937007874015748});
    // The transmitted colour is taken from the base colour, as no other colour is set on this
    // material.
    EXPECT_EQ(parameter("Thin", "trans_color"), (std::vector<double>{0.1, 0.2, 0.3, 1}));
    EXPECT_EQ(parameter("Thin", "transparency"), std::vector<double>{0.5});
    EXPECT_EQ(parameter("Thick", "thin_walled"), std::vector<double>{0});
    EXPECT_FALSE(hasParameter("Opaque", "thin_walled"));
    EXPECT_FALSE(hasParameter("Opaque", "trans_depth"));
    // A Bool parameter is written as the number 1, without quotes.
    EXPECT_NE(text.find("P: \"3dsMax|Parameters|thin_walled\",\"Bool\",\"\",\"A\",1\n"), std::string::npos);
}

TEST_F(FbxPhysicalMaterialExport, NormalMapsFeedTheBumpAndNormalCameraMaps)
{
    asset.materialGroups.clear();
    const auto bumpy = addMaterial("Bumpy");
    bumpy->setTexture(qvnmat::TSNormal, rampTexture(4, 4, qvnmat::RGB8));
    bumpy->setTexture(qvnmat::Roughness, rampTexture(4, 4, qvnmat::R8));
    writeAndRead();
    const qvnfbx::Object* bump = linked(material("Bumpy"), std::string(kParameters) + "bump_map");
    ASSERT_NE(bump, nullptr);
    EXPECT_EQ(bump->name, "bump_map");
    // Both Physical slots share one texture object, which is named after the first of them,
    // bump_map. The classic NormalMap at the end of the test has to lead to it as well.
    EXPECT_EQ(linked(material("Bumpy"), std::string(kParameters) + "normalCamera"), bump);
    EXPECT_EQ(parameter("Bumpy", "normalCameraUsedAs"), std::vector<double>{1});
    // Scalar maps are connected to their files directly, and so is the standard shininess.
    const qvnfbx::Object* roughness = linked(material("Bumpy"), std::string(kParameters) + "roughness_map");
    ASSERT_NE(roughness, nullptr);
    EXPECT_EQ(roughness->name, "roughness_map");
    EXPECT_FALSE(qvnfbx::Document::textureFileName(*roughness).empty());
    // The classic property shares the object of the Physical roughness map, so the file needs no
    // second texture for it.
    EXPECT_EQ(linked(material("Bumpy"), "ShininessExponent"), roughness);
    EXPECT_EQ(linked(material("Bumpy"), "NormalMap"), bump);
}

// Beside the Physical block, the classic surface properties that other readers take, each
// connected to a texture object that has a file.
TEST_F(FbxPhysicalMaterialExport, StandardSurfacePropertiesTakeTheMapFiles)
{
    asset.materialGroups.clear();
    const auto full = addMaterial("Full");
    full->setTexture(qvnmat::BaseColor, rampTexture(4, 4, qvnmat::RGBA8));
    // The mask mode, together with the RGBA8 base colour, is what produces the cutout map expected
    // under TransparentColor.
    full->alphaMode = qvnmat::MASK;
    full->setTexture(qvnmat::Metallic, rampTexture(4, 4, qvnmat::R8));
    full->setTexture(qvnmat::Roughness, rampTexture(4, 4, qvnmat::R8));
    full->setTexture(qvnmat::TSNormal, rampTexture(4, 4, qvnmat::RGB8));
    full->setTexture(qvnmat::Emissive, rampTexture(4, 4, qvnmat::RGB8));
    // Occlusion has no row in the table below. Were it connected to a standard property, the loop
    // over the connections would still demand a file for it.
    full->setTexture(qvnmat::Occlusion, rampTexture(4, 4, qvnmat::R8));
    const auto plain = addMaterial("Plain");
    plain->setValue(qvnmat::BaseColor, MaterialValue(0.2, 0.4, 0.6, 0.25));
    plain->alphaMode = qvnmat::BLEND;
    plain->setValue(qvnmat::Metallic, MaterialValue(0, 0, 0, 0));
    plain->setValue(qvnmat::Roughness, MaterialValue(0.5, 0, 0, 0));
    writeAndRead();

    const std::pair<const char*, const char*> maps[] = {
        {"DiffuseColor", "basecolor"},    {"TransparentColor", "basecolor_cutout"},
        {"ReflectionFactor", "metallic"}, {"ShininessExponent", "roughness"},
        {"NormalMap", "normal"},          {"EmissiveColor", "emissive"},
    };
    for (const auto& [property, file] : maps) {
        SCOPED_TRACE(property);
        const qvnfbx::Object* texture = linked(material("Full"), property);
        ASSERT_NE(texture, nullptr);
        // The dot after the name keeps basecolor from matching material0_basecolor_cutout.png,
        // where an underscore follows instead.
        EXPECT_NE(qvnfbx::Document::textureFileName(*texture).find(std::string(file) + "."), std::string::npos)
            << qvnfbx::Document::textureFileName(*texture);
    }
    // No standard property of any material leads to a texture object without a file.
    for (const qvnfbx::Object* object : {&material("Full"), &material("Plain")})
        for (const qvnfbx::Connection* connection : document.connectionsTo(object->id))
            if (!connection->property.empty() && connection->property.rfind("3dsMax", 0) != 0) {
                // Reached for standard properties only: connections without a property name are
                // skipped, and rfind with position 0 matches the 3dsMax prefix just at the start
                // of the name.
                const qvnfbx::Object* texture = document.findObject(connection->child);
                ASSERT_NE(texture, nullptr);
                EXPECT_FALSE(qvnfbx::Document::textureFileName(*texture).empty()) << connection->property;
            }

    EXPECT_EQ(numbersOf(material("Plain"), "DiffuseColor"), (std::vector<double>{0.2, 0.4, 0.6}));
    // The two properties are complements: an alpha of 0.25 gives a factor of 1 - 0.25 = 0.75 and
    // an opacity of 0.25.
    EXPECT_EQ(numbersOf(material("Plain"), "TransparencyFactor"), std::vector<double>{0.75});
    EXPECT_EQ(numbersOf(material("Plain"), "Opacity"), std::vector<double>{0.25});
    EXPECT_EQ(numbersOf(material("Plain"), "ReflectionFactor"), std::vector<double>{0});
    // Roughness is converted, not copied: 0.5 comes out as an exponent of 25, while the metallic
    // value above is written as it is.
    EXPECT_EQ(numbersOf(material("Plain"), "ShininessExponent"), std::vector<double>{25});
    EXPECT_TRUE(sourcesOf(document, material("Plain").id, "DiffuseColor").empty());
    // No emissive value was set, so no number is written for it, not even black.
    EXPECT_TRUE(numbersOf(material("Plain"), "EmissiveColor").empty());
}

// One instance on two slots is connected once, under the first slot's map.
TEST_F(FbxPhysicalMaterialExport, AnInstanceOnTwoSlotsIsConnectedOnce)
{
    asset.materialGroups.clear();
    const auto glowing = addMaterial("Glowing");
    glowing->setTexture(qvnmat::BaseColor, rampTexture(4, 4, qvnmat::RGB8));
    // Puts the same texture instance on the second slot, not another instance of the same image.
    glowing->setTextureInstance(qvnmat::Emissive, glowing->getTextureInstance(qvnmat::BaseColor));
    writeAndRead();
    EXPECT_EQ(sourcesOf(document, material("Glowing").id, std::string(kParameters) + "base_color_map").size(), 1u);
    EXPECT_FALSE(hasParameter("Glowing", "emit_color_map"));
    const qvnfbx::Object* table = objectNamed(document, "BindingTable", "root");
    ASSERT_NE(table, nullptr);
    // Each comparison adds 0 or 1. The name test comes first so that the third value is read from
    // Entry records alone.
    std::size_t entries = 0;
    for (const qvnfbx::Element& entry : table->element.children)
        entries += entry.name == "Entry" && *std::get_if<std::string>(entry.value(2)) == "base_color_map";
    EXPECT_EQ(entries, 1u);
}

} // namespace
} // namespace fbx_export_test
