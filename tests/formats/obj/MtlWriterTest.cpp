/*
 * Builds materials in an in-memory asset, writes them as an MTL library and checks the text, the
 * texture files beside it and the log. A test fills the fixture's asset, may change the export
 * entry, and then calls the writeMtl helper, which returns the text; textureFiles lists what is in
 * the output folder, so it has to come after a write. Where a whole library is compared, number
 * formatting and the order of the statements are part of the expectation.
 */
#include "tests/formats/obj/ObjTestSupport.h"

#include "asset/Asset.h"
#include "formats/obj/ObjDetails.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"

#include <gmock/gmock.h>

using namespace obj_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

class MtlWriterTest : public MtlTest {
protected:
    // Writes out/m.mtl with the textures in out/; the MTL text.
    std::string writeMtl(bool preserveNames = false)
    {
        // The folder has to exist before the writer opens its file there. An existing folder is no
        // error, so a test can write twice.
        fs::create_directories(file("out"));
        // A failure is recorded but does not stop the helper, so the caller still gets a text to
        // compare.
        EXPECT_TRUE(qvnx::writeMtl(asset, qvnx::buildObjMaterialNames(asset), file("out/m.mtl").string(),
                                   file("out").string(), objOf(entry), qvnx::image::kCopyLossyWhenPossible,
                                   preserveNames));
        return text("out/m.mtl");
    }
    // The files written next to the MTL file.
    std::vector<std::string> textureFiles() const
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(file("out")))
            if (item.path().filename() != "m.mtl")
                names.push_back(item.path().filename().string());
        // Directory iteration has no fixed order; sorting lets tests compare the names with
        // ElementsAre.
        std::sort(names.begin(), names.end());
        return names;
    }

    // GoogleTest builds a new fixture for each test, so limits changed here do not carry over into
    // another test.
    qvnx::settings::SExport entry = objEntry();
};

TEST_F(MtlWriterTest, MetallicRoughnessValues)
{
    qvnmat::GLTFMaterial& material = addMaterial("X");
    material.setValue(qvnmat::BaseColor, qvnmat::MaterialValue(0.8, 0.8, 0.8, 1.0));
    material.setValue(qvnmat::Opacity, qvnmat::MaterialValue::all(0.5));
    material.setValue(qvnmat::Metallic, qvnmat::MaterialValue::all(0.0));
    material.setValue(qvnmat::Roughness, qvnmat::MaterialValue::all(1.0));
    addMaterial("Y");
    // Y has no values at all and still gets a white Kd, but no Tr, Pm or Pr.
    EXPECT_EQ(writeMtl(), "newmtl X\nKd 0.8 0.8 0.8\nTr 0.5\nPm 0\nPr 1\nnewmtl Y\nKd 1 1 1\n");
    EXPECT_THAT(textureFiles(), IsEmpty());
}

TEST_F(MtlWriterTest, SpecularGlossinessValues)
{
    qvnmat::GLTFMaterial& material = addMaterial("S");
    material.setValue(qvnmat::Diffuse, qvnmat::MaterialValue(0.25, 0.5, 0.75, 1.0));
    material.setValue(qvnmat::Specular, qvnmat::MaterialValue(0.1, 0.2, 0.3, 0.0));
    material.setValue(qvnmat::Glossiness, qvnmat::MaterialValue::all(32.0));
    material.setValue(qvnmat::Emissive, qvnmat::MaterialValue(1.0, 0.5, 0.0, 0.0));
    // The statements come in the writer's order, not the order of the setValue calls: Ke stands
    // before Ks although Emissive was set last. The gloss of 32 is written as it is, not brought
    // into the range 0 to 1.
    EXPECT_EQ(writeMtl(), "newmtl S\nKd 0.25 0.5 0.75\nKe 1 0.5 0\nKs 0.1 0.2 0.3\ngloss 32\n");
}

TEST_F(MtlWriterTest, TransmissionIsWrittenAsOpacityOfACopy)
{
    qvnmat::GLTFMaterial& material = addMaterial("T");
    material.setValue(qvnmat::BaseColor, qvnmat::MaterialValue(0.8, 0.8, 0.8, 1.0));
    material.setValue(qvnmat::Transmission, qvnmat::MaterialValue::all(1.0));
    // Full transmission becomes Tr 0.2, and the colour is darkened as well: 0.8 * 0.8 = 0.64.
    EXPECT_EQ(writeMtl(), "newmtl T\nKd 0.64 0.64 0.64\nTr 0.2\n");
    // The asset's own material keeps its transmission.
    EXPECT_TRUE(material.hasTransmission());
}

TEST_F(MtlWriterTest, TextureTransformsAreReportedOnce)
{
    qvnmat::TextureTransform transform;
    transform.scale = {2.0, 2.0};
    addMaterial("A").setTexture(qvnmat::BaseColor, flatTexture(qvnmat::RGB8, {1, 2, 3}), 0, transform);
    // The second transform sits on another material and another slot, so a warning given per
    // material or per slot would show up twice.
    addMaterial("B").setTexture(qvnmat::Emissive, flatTexture(qvnmat::RGB8, {4, 5, 6}), 0, transform);
    writeMtl();
    const std::string warning = "The input asset contains texture transformations. These will be ignored and may "
                                "result in incorrect UV mapping.";
    const std::string warnings = log.warn.str();
    EXPECT_THAT(warnings, HasSubstr(warning));
    // The first and the last place of the message are the same only if it occurs once.
    EXPECT_EQ(warnings.find(warning), warnings.rfind(warning));
}

TEST_F(MtlWriterTest, SharedTexturesAreWrittenOnce)
{
    const auto color = flatTexture(qvnmat::RGB8, {200, 100, 50});
    const auto normal = flatTexture(qvnmat::RGB8, {128, 128, 255});
    addMaterial("A").setTexture(qvnmat::BaseColor, color);
    qvnmat::GLTFMaterial& b = addMaterial("B");
    b.setTexture(qvnmat::BaseColor, color);
    b.setTexture(qvnmat::TSNormal, normal);
    const std::string mtl = writeMtl();
    // Three slots use two texture objects, so two files are expected.
    EXPECT_THAT(textureFiles(), SizeIs(2));
    const auto kd = linesStartingWith(mtl, "map_Kd ");
    ASSERT_THAT(kd, SizeIs(2));
    EXPECT_EQ(kd[0], kd[1]);
    const auto bump = linesStartingWith(mtl, "map_bump ");
    const auto norm = linesStartingWith(mtl, "norm ");
    ASSERT_THAT(bump, SizeIs(1));
    ASSERT_THAT(norm, SizeIs(1));
    // One normal texture gives two statements, and both must name the same file. The offsets skip
    // the keywords with their space: 9 characters for "map_bump ", 5 for "norm ".
    EXPECT_EQ(bump[0].substr(9), norm[0].substr(5));
    EXPECT_TRUE(fs::exists(file("out/" + kd[0].substr(7))));
    // A textured colour without a value gets no default Kd.
    EXPECT_THAT(linesStartingWith(mtl, "Kd "), IsEmpty());
}

// Four materials, the first and the last with equal pictures of their own (as a glTF file
// that stores one picture under two image entries gives), and a picture shared through two
// texture objects: each picture is written once, under the name of its first material.
TEST_F(MtlWriterTest, EqualPicturesAreWrittenOnce)
{
    const auto tyre = flatTexture(qvnmat::RGB8, {20, 20, 20});
    addMaterial("body").setTexture(qvnmat::BaseColor, flatTexture(qvnmat::RGB8, {90, 120, 30}));
    addMaterial("tyre").setTexture(qvnmat::BaseColor, tyre);
    // A second texture object around the same image, so comparing texture pointers alone would not
    // find the match.
    addMaterial("rim").setTexture(qvnmat::BaseColor, std::make_shared<qvnmat::Texture>(tyre->image));
    // Same colour as "body" but an image of its own, so only the content can show that the two are
    // equal.
    addMaterial("door").setTexture(qvnmat::BaseColor, flatTexture(qvnmat::RGB8, {90, 120, 30}));
    const std::string mtl = writeMtl();
    // The number in a file name is the index of the first material using the picture, so no name
    // with material2 or material3 appears.
    EXPECT_THAT(textureFiles(), ElementsAre("material0_basecolor.jpg", "material1_basecolor.jpg"));
    EXPECT_THAT(linesStartingWith(mtl, "map_Kd "),
                ElementsAre("map_Kd material0_basecolor.jpg", "map_Kd material1_basecolor.jpg",
                            "map_Kd material1_basecolor.jpg", "map_Kd material0_basecolor.jpg"));
}

TEST_F(MtlWriterTest, TexturesLeftOut)
{
    qvnmat::GLTFMaterial& material = addMaterial("A");
    material.setTexture(qvnmat::TSNormal, flatTexture(qvnmat::RGB8, {128, 128, 255}));
    material.setTexture(qvnmat::Emissive, flatTexture(qvnmat::RGB8, {9, 9, 9}), 1); // on UV set 1
    material.setTexture(qvnmat::Occlusion, flatTexture(qvnmat::R8, {77}));
    // A limit of 0 leaves the texture out altogether; for the normal slot that drops both map_bump
    // and norm.
    objOf(entry).mtl.maxTextureResolution.normal = qvnx::settings::SettingInt(0);
    const std::string mtl = writeMtl();
    EXPECT_THAT(linesStartingWith(mtl, "map_bump"), IsEmpty());
    EXPECT_THAT(linesStartingWith(mtl, "norm"), IsEmpty());
    EXPECT_THAT(linesStartingWith(mtl, "map_Ke"), IsEmpty());
    EXPECT_THAT(linesStartingWith(mtl, "occlusion "), SizeIs(1));
    // The one file is the occlusion texture: the textures left out must not leave files behind
    // either.
    EXPECT_THAT(textureFiles(), SizeIs(1));

    // With the default limit at 0, a named texture is skipped as well.
    material.setNamedTexture("map_d", flatTexture(qvnmat::R8, {1}));
    // This write goes into the same folder as the first, so the text is checked here rather than
    // the number of files.
    objOf(entry).mtl.maxTextureResolution.default_.value = 0;
    EXPECT_THAT(linesStartingWith(writeMtl(), "map_d"), IsEmpty());
}

TEST_F(MtlWriterTest, NamedTextureIsWrittenUnderItsKey)
{
    addMaterial("A").setNamedTexture("map_d", flatTexture(qvnmat::R8, {1}, 8));
    // Unlike 0, a small limit above it keeps the texture.
    objOf(entry).mtl.maxTextureResolution.default_.value = 2;
    const auto lines = linesStartingWith(writeMtl(), "map_d ");
    ASSERT_THAT(lines, SizeIs(1));
    ASSERT_THAT(textureFiles(), ElementsAre(lines[0].substr(6)));
}

TEST_F(MtlWriterTest, ImageNamesStayInsideTheTextureFolder)
{
    const auto texture = flatTexture(qvnmat::RGB8, {1, 2, 3});
    // Taken literally from the out folder, this name would lead to "x" in the parent of the
    // scratch folder, which is where the last check looks.
    texture->image->setName("../../x");
    addMaterial("A").setTexture(qvnmat::BaseColor, texture);
    // Passing true asks for image names to be kept, which brings the hostile name into play; the
    // other tests get names made from material index and slot.
    const auto lines = linesStartingWith(writeMtl(true), "map_Kd ");
    ASSERT_THAT(lines, SizeIs(1));
    EXPECT_EQ(lines[0].find('/'), std::string::npos) << lines[0];
    EXPECT_THAT(textureFiles(), ElementsAre(lines[0].substr(7)));
    EXPECT_FALSE(fs::exists(scratch.path().parent_path() / "x.jpg"));
}

TEST_F(MtlWriterTest, UnwritableFileFails)
{
    addMaterial("A");
    // Calls the writer directly because the helper would create its folder first and expect
    // success. The folder "missing" is never created, so opening the file fails.
    EXPECT_FALSE(qvnx::writeMtl(asset, qvnx::buildObjMaterialNames(asset), file("missing/m.mtl").string(),
                                file("missing").string(), objOf(entry), qvnx::image::kCopyLossyWhenPossible, false));
    EXPECT_THAT(log.err.str(), HasSubstr("Cannot open file \"" + file("missing/m.mtl").string() + "\" for writing."));
}

} // namespace
