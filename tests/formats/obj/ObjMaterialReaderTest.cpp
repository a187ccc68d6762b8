#include "tests/formats/obj/ObjTestSupport.h"

#include "asset/Asset.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"

#include <cmath>
#include <gmock/gmock.h>

#include <optional>

using namespace obj_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class ObjMaterialReaderTest : public ObjTest {
protected:
    // Reads an OBJ with one triangle on the named material of the library text.
    qvnmat::GLTFMaterial& readMaterial(const std::string& mtl, const std::string& name = "M")
    {
        write("m.mtl", mtl);
        write("a.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl " + name + "\nf 1/1 2/1 3/1\n");
        EXPECT_TRUE(read("a.obj").ok());
        EXPECT_GE(asset.materialGroups.size(), 1u);
        return *qvnmat::getGLTFMaterial(asset.materialGroups.at(0));
    }
};

std::optional<double> first(const qvnmat::SlotMaterial& material, qvnmat::AttributeSlot slot)
{
    const qvnmat::MaterialValue* value = material.getValue(slot);
    return value ? std::optional<double>((*value)[0]) : std::nullopt;
}

// The opacity a material ended with: its Opacity value, else the colour's alpha, else 1.
double opacityOf(const qvnmat::SlotMaterial& material)
{
    if (const qvnmat::MaterialValue* opacity = material.getValue(qvnmat::Opacity))
        return (*opacity)[0];
    if (const qvnmat::MaterialValue* color = material.getValue(qvnmat::BaseColor))
        return (*color)[3];
    return 1.0;
}

TEST_F(ObjMaterialReaderTest, OpacityFromTrAndD)
{
    struct Case {
        const char* statements;
        double opacity;
    };
    const Case cases[] = {
        {"Tr 0.25\n", 0.25},      // Tr is read as opacity, not as transparency
        {"d 0.5\nTr 0.9\n", 0.5}, // d wins
        {"Tr 0.9\nd 0.5\n", 0.5}, {"Kd 0.2 0.4 0.6\nd 0.3\n", 0.3}, {"Kd 0.2 0.4 0.6\n", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        EXPECT_DOUBLE_EQ(opacityOf(readMaterial(std::string("newmtl M\n") + c.statements)), c.opacity);
    }
}

TEST_F(ObjMaterialReaderTest, RepeatedDAndTrWarnOnce)
{
    log.warn.str("");
    readMaterial("newmtl M\nd 0.5\nTr 0.9\nnewmtl N\nd 0.5\nTr 0.9\nnewmtl O\nTr 0.9\nd 0.5\n");
    const std::string warnings = log.warn.str();
    const std::string line =
        "WARN: Both 'd' and 'Tr' parameters defined in the material file, using 'd' for transparency.\n";
    EXPECT_THAT(warnings, HasSubstr("OBJ loader detected issue:\n" + line));
    EXPECT_EQ(warnings.find(line), warnings.rfind(line));
    EXPECT_THAT(warnings, Not(HasSubstr("`d`")));
}

TEST_F(ObjMaterialReaderTest, Workflows)
{
    qvnmat::GLTFMaterial& gloss = readMaterial("newmtl M\nKd 0.5 0.5 0.5\nKs 0.1 0.2 0.3\ngloss 32\n");
    // A "gloss" above 1 is a specular exponent, mapped into glossiness's [0, 1].
    EXPECT_DOUBLE_EQ(*first(gloss, qvnmat::Glossiness), 1.0 - std::pow(2.0 / 34.0, 0.25));
    EXPECT_EQ(first(gloss, qvnmat::Specular), 0.1);
    EXPECT_EQ(first(gloss, qvnmat::Diffuse), 0.5);
    EXPECT_FALSE(gloss.getValue(qvnmat::BaseColor));
    EXPECT_TRUE(gloss.usesSpecularGlossiness());

    qvnmat::GLTFMaterial& metallic = readMaterial("newmtl M\nKd 0.5 0.5 0.5\ngloss 32\nPm 0\nPr 0.7\n");
    EXPECT_FALSE(metallic.getValue(qvnmat::Glossiness));
    EXPECT_EQ(first(metallic, qvnmat::Metallic), 0.0);
    EXPECT_DOUBLE_EQ(*first(metallic, qvnmat::Roughness), 0.7);
    EXPECT_EQ(first(metallic, qvnmat::BaseColor), 0.5);

    const std::pair<const char*, double> glossiness[] = {{"0.25", 0.25}, {"1", 1.0}, {"-3", 0.0}, {"0", 0.0}};
    for (const auto& [text, expected] : glossiness) {
        qvnmat::GLTFMaterial& material = readMaterial(std::string("newmtl M\ngloss ") + text + "\n");
        EXPECT_EQ(first(material, qvnmat::Glossiness), expected) << text;
    }
    qvnmat::GLTFMaterial& exponent = readMaterial("newmtl M\ngloss 1000\n");
    EXPECT_GT(*first(exponent, qvnmat::Glossiness), 0.75);
    EXPECT_LT(*first(exponent, qvnmat::Glossiness), 1.0);

    qvnmat::GLTFMaterial& bad = readMaterial("newmtl M\ngloss abc\n");
    EXPECT_FALSE(bad.getValue(qvnmat::Glossiness));
    // Nothing readable is lost: a warning, and the import goes on.
    EXPECT_THAT(log.warn.str(), HasSubstr("Could not parse glossiness value 'abc'"));
}

TEST_F(ObjMaterialReaderTest, MetallicOnlyWhereTheLibraryGivesMetalness)
{
    writePng("m.png", qvnmat::RGB8, {70, 80, 90});
    struct Case {
        const char* statements;
        std::optional<double> metallic; // none: the slot's default under a metalness map
        bool texture;
    };
    const Case cases[] = {
        {"Kd 0.5 0.5 0.5\n", 0.0, false},       {"Kd 0.5 0.5 0.5\nPr 0.4\n", 0.0, false}, {"Pm 0.6\n", 0.6, false},
        {"map_Pm m.png\n", std::nullopt, true}, {"Pm 0.25\nmap_Pm m.png\n", 0.25, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        qvnmat::GLTFMaterial& material = readMaterial(std::string("newmtl M\n") + c.statements);
        const std::optional<double> metallic = first(material, qvnmat::Metallic);
        ASSERT_EQ(metallic.has_value(), c.metallic.has_value());
        if (metallic) {
            EXPECT_NEAR(*metallic, *c.metallic, 1e-6); // the parser reads floats
        }
        EXPECT_EQ(material.getTexture(qvnmat::Metallic) != nullptr, c.texture);
    }
}

TEST_F(ObjMaterialReaderTest, MetallicAndRoughnessTextures)
{
    writePng("mr.png", qvnmat::RGB8, {10, 20, 30});
    qvnmat::GLTFMaterial& packed = readMaterial("newmtl M\nmap_Pr mr.png\nmap_Pm mr.png\n");
    EXPECT_EQ(packed.packingMode, qvnmat::MetallicRoughness);
    ASSERT_TRUE(packed.getTexture(qvnmat::Roughness));
    ASSERT_TRUE(packed.getTexture(qvnmat::Metallic));
    EXPECT_EQ(packed.getTexture(qvnmat::Roughness)->image->getImage().data.get()[0], 20);
    EXPECT_EQ(packed.getTexture(qvnmat::Metallic)->image->getImage().data.get()[0], 30);

    writePng("r.png", qvnmat::RGB8, {40, 50, 60});
    writePng("m.png", qvnmat::RGB8, {70, 80, 90});
    qvnmat::GLTFMaterial& separate = readMaterial("newmtl M\nmap_Pr r.png\nmap_Pm m.png\n");
    ASSERT_TRUE(separate.getTexture(qvnmat::Roughness));
    ASSERT_TRUE(separate.getTexture(qvnmat::Metallic));
    EXPECT_EQ(separate.getTexture(qvnmat::Roughness)->image->getImage().data.get()[0], 40);
    EXPECT_EQ(separate.getTexture(qvnmat::Metallic)->image->getImage().data.get()[0], 70);
}

TEST_F(ObjMaterialReaderTest, ExtraStatementsAndNamedTextures)
{
    writePng("ao.png", qvnmat::R8, {200});
    writePng("tex.png", qvnmat::RGB8, {1, 2, 3});
    writePng("alpha.png", qvnmat::R8, {9});
    qvnmat::GLTFMaterial& material = readMaterial("newmtl M\nmap_ao ao.png\nmap_custom tex.png\n"
                                                  "map_long tex.abcdefgh\nmap_d alpha.png\nmap_gone absent.png\n");
    EXPECT_TRUE(material.getTexture(qvnmat::Occlusion));
    EXPECT_TRUE(material.getNamedTexture("map_custom"));
    EXPECT_TRUE(material.getNamedTexture("map_d"));
    EXPECT_FALSE(material.getNamedTexture("map_long"));
    EXPECT_FALSE(material.getNamedTexture("map_gone"));
    EXPECT_FALSE(material.getNamedTexture("map_ao"));
}

TEST_F(ObjMaterialReaderTest, BaseColourTextureTakesOverTheColour)
{
    writePng("c.png", qvnmat::RGB8, {255, 0, 0});
    qvnmat::GLTFMaterial& material = readMaterial("newmtl M\nKd 0.5 0.5 0.5\nmap_Kd c.png\n");
    EXPECT_TRUE(material.getTexture(qvnmat::BaseColor));
    EXPECT_FALSE(material.getValue(qvnmat::BaseColor));
    EXPECT_EQ(material.getTexture(qvnmat::BaseColor)->image->getImage().data.get()[0], 255);
}

TEST_F(ObjMaterialReaderTest, RestrictionKeepsMaterialLibrariesInsideTheFolder)
{
    write("x.mtl", "newmtl M\nKd 1 0 0\n");
    write("sub/a.obj", "mtllib ../x.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl M\nf 1 2 3\n");
    restrict(true);
    // The refused library's materials are lost: the read names it and fails once the file is
    // read, with the rest of the file in the asset.
    EXPECT_EQ(read("sub/a.obj").code(), 1);
    EXPECT_EQ(log.err.str(), "ERROR: File path '../x.mtl' is disallowed\n");
    ASSERT_EQ(asset.meshes.size(), 1u);
    EXPECT_EQ(asset.meshes[0]->materialIndex, 0);
    EXPECT_EQ(asset.materialGroups.size(), 1u);
    EXPECT_EQ(qvnmat::getGLTFMaterial(asset.materialGroups[0])->getName(), "");

    // A library inside the folder is read with the restriction on.
    write("sub/in.mtl", "newmtl In\nKd 0 1 0\n");
    write("sub/b.obj", "mtllib in.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl In\nf 1 2 3\n");
    ASSERT_TRUE(read("sub/b.obj").ok());
    EXPECT_EQ(qvnmat::getGLTFMaterial(asset.materialGroups[0])->getName(), "In");

    // Without the restriction the outside file is read.
    restrict(false);
    log.err.str("");
    ASSERT_TRUE(read("sub/a.obj").ok());
    EXPECT_EQ(log.err.str(), "");
    EXPECT_EQ(qvnmat::getGLTFMaterial(asset.materialGroups[0])->getName(), "M");
}

// A refused library is named as the mtllib statement wrote it; one that does not exist is
// reported by the general lookup with the path it tried.
TEST_F(ObjMaterialReaderTest, RefusedLibraryIsNamedAsWritten)
{
    write("x.mtl", "newmtl M\nKd 1 0 0\n");
    write("sub/inner/y.mtl", "newmtl Y\nKd 0 1 0\n");
    const std::string absolute = file("x.mtl").string();
    const struct {
        const char* mtllib;
        std::string error;
    } cases[] = {
        {"../x.mtl", "ERROR: File path '../x.mtl' is disallowed\n"},
        {"./inner/../../x.mtl", "ERROR: File path './inner/../../x.mtl' is disallowed\n"},
        {"..\\x.mtl", "ERROR: File path '..\\x.mtl' is disallowed\n"},
        {absolute.c_str(), "ERROR: File path '" + absolute + "' is disallowed\n"},
        {"../gone.mtl", "ERROR: Cannot load '" + file("sub").string() + "/../gone.mtl'\n"},
        {"inner/y.mtl", ""},
    };
    restrict(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mtllib);
        write("sub/a.obj", std::string("mtllib ") + c.mtllib + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        log.err.str("");
        EXPECT_EQ(read("sub/a.obj").ok(), c.error.empty());
        EXPECT_EQ(log.err.str(), c.error);
    }
}

} // namespace
