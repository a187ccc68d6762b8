// The import driver and the post-processing every read goes through, on small hand-built
// assets and with the processing settings switched per case.
#include "FormatTestSupport.h"

#include "core/NotBuilt.h"
#include "formats/FormatServices.h"
#include "image/ImageServices.h"
#include "material/Texture.h"
#include "tests/core/TestFolder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using formats_test::activeOf;
using formats_test::FormatTest;
using formats_test::groupOf;
using formats_test::instanceAll;
using formats_test::meshOf;
using formats_test::RecordingFormat;
using formats_test::triangleMesh;

// Counts the material replacements asked of the pipeline.
class CountingReplacer : public qvnx::IImportMaterialEdits {
public:
    // The asset and the settings are left as they are, so whatever else a test sees in the result
    // comes from the other passes and not from this call.
    void replaceMaterials(qvnx::Asset&, const qvnx::settings::SMaterialReplacer&, qvn::Metrics& metrics) override
    {
        ++calls;
        // Each call overwrites this, so after several calls it tells only about the last one.
        sawMetrics = !metrics.empty();
    }
    int calls = 0;
    bool sawMetrics = false;
};

// Tests enter the driver in one of two ways: importFile on a recording format whose fill callback
// builds the asset, or postProcessImport on an asset the test built itself. The counting replacer
// stands in as the material-edit service for the whole test. googletest makes a new fixture object
// for each test, so the call count starts at 0.
class ImportDriverTest : public FormatTest {
protected:
    // Gives the format the program registers for this file name instead of one of the recording
    // formats, so a test sees the real format's own traits. The tests reach postProcessImport
    // through FileFormatBase, hence the cast.
    qvnx::FileFormatBase& registered(const char* fileName)
    {
        auto* format = dynamic_cast<qvnx::FileFormatBase*>(qvnx::findFormatByFileName(fileName));
        EXPECT_NE(format, nullptr) << fileName;
        return *format;
    }
    // Creates the record with none of its optional edits set; a test then emplaces the ones it
    // wants. Calling it again would replace the record and drop those edits.
    void enableMaterialEdit() { processing()._3dEdit.materialEdit.emplace(); }

    RecordingFormat obj{4, false};
    RecordingFormat glb{1, true};
    std::shared_ptr<CountingReplacer> replacer = std::make_shared<CountingReplacer>();
    // Declared after replacer because members are built in declaration order: the pointer must be
    // filled before the guard takes it. On destruction the guard goes first.
    qvn::Service<qvnx::IImportMaterialEdits>::Guard replacerGuard{replacer};
};

// One instanced triangle with zero-length normals.
std::shared_ptr<qvnx::Mesh> meshWithZeroNormals()
{
    auto mesh = triangleMesh();
    // A single stored normal of length zero, shared by all three corners. The indices stay in
    // range, so only the value of the normal is wrong.
    mesh->normals.vector() = {0, 0, 0};
    mesh->normalIndices.vector() = {0, 0, 0};
    return mesh;
}

// A texture whose image starts with the colour-space value given.
std::shared_ptr<qvnmat::Texture> textureInSpace(int colorSpace)
{
    auto texture = qvnmat::makeTexture(1, 1, qvnmat::R8);
    texture->image->setColorSpace(colorSpace);
    return texture;
}

} // namespace

// Nearly every edit is switched on at once, and the asset is built so that several of them would
// leave a trace. An asset read through this format must still come back exactly as the fill
// callback left it.
TEST_F(ImportDriverTest, CacheAssetsStayAsStored)
{
    qvnx::settings::SDiscard& discard = processing().import.discard;
    discard.unusedUVs.value = discard.animations.value = discard.lights.value = discard.cameras.value = true;
    processing().import.general.rotateZUp.value = true;
    processing().import.general.fixAnimationData.value = true;
    processing()._3dEdit.meshNormals.recomputeInputNormals.value = true;
    enableMaterialEdit();
    processing()._3dEdit.materialEdit->materialReplacer.emplace();
    // Triangle corner 7 does not exist among three positions, so a consistency check would fail
    // this import. The successful result and the empty logs show that none ran.
    settings->consistencyChecks = true;

    RecordingFormat cache(12, false);
    cache.fill = [](qvnx::Asset& asset) {
        asset.meshes = {meshWithZeroNormals()};
        asset.meshes[0]->positionIndices.vector() = {0, 1, 7}; // past the positions
        asset.meshes[0]->addUvSet();
        asset.lights.resize(1);
        asset.cameras.resize(1);
        asset.materialGroups = {groupOf(qvnmat::GLTFKind)};
        // Opacity 0.5 on an OPAQUE material is what the alpha-mode derivation would turn into
        // BLEND.
        activeOf(asset, 0).setValue(qvnmat::Opacity, qvnmat::MaterialValue(0.5, 0, 0, 0));
        instanceAll(asset);
    };
    qvnx::Asset asset;
    EXPECT_TRUE(cache.importFile("a.qvncache", asset, metrics).ok());
    EXPECT_EQ(asset.meshes[0]->normals.vector(), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(asset.meshes[0]->getNumUvSets(), 1u);
    EXPECT_EQ(asset.lights.size(), 1u);
    EXPECT_EQ(asset.cameras.size(), 1u);
    EXPECT_TRUE(asset.rootNode.rotation.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
    EXPECT_EQ(activeOf(asset, 0).alphaMode, qvnmat::OPAQUE);
    EXPECT_EQ(replacer->calls, 0);
    EXPECT_EQ(log.err.str() + log.warn.str(), "");
}

// The exact text compared at the end also fixes the order of the passes: UVs, animations, lights,
// cameras.
TEST_F(ImportDriverTest, DiscardsAsConfigured)
{
    qvn::setVerbosity(4);
    qvnx::settings::SDiscard& discard = processing().import.discard;
    discard.unusedUVs.value = discard.animations.value = discard.lights.value = discard.cameras.value = true;
    qvnx::Asset asset;
    asset.meshes = {triangleMesh()};
    asset.meshes[0]->addUvSet();
    // One UV pair that all three corners point at makes the set well formed. It goes because no
    // material here uses a texture, not because its data is broken.
    asset.meshes[0]->uvSets[0].vector() = {0, 0};
    asset.meshes[0]->uvIndexSets[0].vector() = {0, 0, 0};
    asset.lights.resize(2);
    asset.cameras.resize(1);
    asset.animations.resize(1);
    // One name for the one animation, so that the two lists have the same length.
    asset.animationNames = {"a"};
    instanceAll(asset);
    EXPECT_TRUE(glb.postProcessImport(asset, metrics));
    EXPECT_EQ(asset.meshes[0]->getNumUvSets(), 0u);
    EXPECT_TRUE(asset.lights.empty());
    EXPECT_TRUE(asset.cameras.empty());
    EXPECT_TRUE(asset.animations.empty());
    EXPECT_EQ(log.info.str(),
              "Removing unreferenced UVs.\nRemoving animations.\nRemoving lights.\nRemoving cameras.\n");
}

// The same half-transparent material, with its mode left at OPAQUE, goes through two formats. The
// recording one gets BLEND derived from opacity 0.5, while the registered .glb format keeps the
// mode as it was read.
TEST_F(ImportDriverTest, FormatsWithoutAlphaModesDeriveThem)
{
    // Builds new meshes and materials on each call, because post-processing changes the asset it
    // is given and the second run must not start from the result of the first.
    const auto opacityAsset = [] {
        qvnx::Asset asset;
        asset.meshes = {triangleMesh()};
        asset.materialGroups = {groupOf(qvnmat::GLTFKind)};
        activeOf(asset, 0).setValue(qvnmat::Opacity, qvnmat::MaterialValue(0.5, 0, 0, 0));
        instanceAll(asset);
        return asset;
    };
    qvnx::Asset fromObj = opacityAsset();
    EXPECT_TRUE(obj.postProcessImport(fromObj, metrics));
    EXPECT_EQ(activeOf(fromObj, 0).alphaMode, qvnmat::BLEND);

    qvnx::Asset fromGlb = opacityAsset();
    EXPECT_TRUE(registered("a.glb").postProcessImport(fromGlb, metrics));
    EXPECT_EQ(activeOf(fromGlb, 0).alphaMode, qvnmat::OPAQUE);
}

TEST_F(ImportDriverTest, ColourDataFlagsFollowTheSlot)
{
    qvnx::Asset asset;
    asset.meshes = {triangleMesh()};
    asset.meshes[0]->addUvSet();
    asset.meshes[0]->uvSets[0].vector() = {0, 0};
    asset.meshes[0]->uvIndexSets[0].vector() = {0, 0, 0};
    // The last group is default-constructed and gets no material, so the pass over the groups also
    // meets one with nothing to mark.
    asset.materialGroups = {groupOf(qvnmat::GLTFKind), groupOf(qvnmat::GLTFKind),
                            std::make_shared<qvnmat::MaterialGroup>()};
    // Starts at 0, so the 1 expected below can only come from the marking.
    const auto baseColor = textureInSpace(0);
    // A lazily read image: marking it reads nothing.
    const auto roughness =
        qvnmat::makeTextureFromImage(std::make_shared<qvnmat::TextureImage>("/nonexistent/rough.png", false));
    // Starts at 1 in a slot that holds data rather than colour. It would drop to 0 if its group
    // were processed, so the 1 expected below proves that the group was skipped.
    const auto inactiveGroupTexture = textureInSpace(1);
    activeOf(asset, 0).setTexture(qvnmat::BaseColor, baseColor);
    activeOf(asset, 0).setTexture(qvnmat::Roughness, roughness);
    // A texture without an image is passed over.
    activeOf(asset, 0).setTexture(qvnmat::Emissive, std::make_shared<qvnmat::Texture>());
    activeOf(asset, 1).setTexture(qvnmat::Occlusion, inactiveGroupTexture);
    asset.materialGroups[1]->activeIndex = -1; // no active material: skipped
    instanceAll(asset);

    EXPECT_TRUE(glb.postProcessImport(asset, metrics));
    EXPECT_EQ(baseColor->image->heldImage().colorSpace, 1);
    EXPECT_EQ(roughness->image->heldImage().colorSpace, 0);
    // The path does not exist, so marking must work on the held record alone. Looking at
    // heldImage() in the lines above must not start a read either, or this state would have
    // changed.
    EXPECT_EQ(roughness->image->getState(), qvnmat::TextureImage::NotRead);
    EXPECT_EQ(inactiveGroupTexture->image->heldImage().colorSpace, 1);
}

// The two halves differ in what controls them: weights are normalised only with fixAnimationData,
// while per-triangle materials are folded into the mesh's single material index with either
// setting.
TEST_F(ImportDriverTest, SkinWeightsOnlyWhenAskedMaterialsAlways)
{
    for (const bool fix : {false, true}) {
        SCOPED_TRACE(fix);
        processing().import.general.fixAnimationData.value = fix;
        qvnx::Asset asset;
        asset.meshes = {triangleMesh()};
        // The checks after the import read this same object, so post-processing has to edit the
        // mesh in place and not put another one in its slot.
        qvnx::Mesh& mesh = *asset.meshes[0];
        // Four joint slots for each of the three vertices, of which two are in use; the unused
        // slots carry weight 0.
        mesh.joints.vector() = {1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0};
        mesh.weights.vector() = {0.5, 0.25, 0, 0, 0.5, 0.25, 0, 0, 0.5, 0.25, 0, 0};
        mesh.triangleMaterials.vector() = {0};
        instanceAll(asset);
        EXPECT_TRUE(glb.postProcessImport(asset, metrics));
        EXPECT_TRUE(mesh.triangleMaterials.empty());
        EXPECT_EQ(mesh.materialIndex, 0);
        // The weights of a vertex sum to 0.75. Normalised, 0.5 / 0.75 gives 2/3 and 0.25 / 0.75
        // gives 1/3; without the setting the stored values stay.
        EXPECT_NEAR(mesh.weights[0], fix ? 2.0 / 3.0 : 0.5, 1e-12);
        EXPECT_NEAR(mesh.weights[1], fix ? 1.0 / 3.0 : 0.25, 1e-12);
    }
}

TEST_F(ImportDriverTest, MeshesWithoutMaterialGetTheDefault)
{
    qvnx::Asset asset;
    asset.meshes = {triangleMesh()};
    // An index of -1 stands for no material. The check below asks only for an index of 0 or more,
    // which leaves open where the default is placed.
    asset.meshes[0]->setMaterial(-1);
    instanceAll(asset);
    EXPECT_TRUE(glb.postProcessImport(asset, metrics));
    EXPECT_GE(asset.meshes[0]->materialIndex, 0);
}

// Two bad meshes must give one warning with the count 2, not one warning each. When all input
// normals are recomputed anyway, the same meshes are repaired without a warning.
TEST_F(ImportDriverTest, InvalidNormalsAreCountedOnce)
{
    const auto twoBadMeshes = [] {
        qvnx::Asset asset;
        asset.meshes = {meshWithZeroNormals(), meshWithZeroNormals()};
        instanceAll(asset);
        return asset;
    };
    qvnx::Asset checked = twoBadMeshes();
    EXPECT_TRUE(glb.postProcessImport(checked, metrics));
    EXPECT_EQ(log.warn.str(), "WARNING: Recomputed normals for 2 meshes which contained invalid normals.\n");
    // The triangle's unit normal lies along z. The absolute value leaves the sign open, since that
    // depends on the winding.
    for (const auto& mesh : checked.meshes)
        EXPECT_NEAR(std::abs(mesh->normals[2]), 1.0, 1e-12);

    // The captured text builds up over a test, so it is emptied here to let the next check see the
    // second import alone.
    log.warn.str("");
    processing()._3dEdit.meshNormals.recomputeInputNormals.value = true;
    qvnx::Asset rebuilt = twoBadMeshes();
    EXPECT_TRUE(glb.postProcessImport(rebuilt, metrics));
    EXPECT_EQ(log.warn.str(), "");
    for (const auto& mesh : rebuilt.meshes)
        EXPECT_NEAR(std::abs(mesh->normals[2]), 1.0, 1e-12);
}

TEST_F(ImportDriverTest, RotatesZUpWhenAsked)
{
    processing().import.general.rotateZUp.value = true;
    qvnx::Asset asset;
    asset.meshes = {triangleMesh()};
    instanceAll(asset);
    ASSERT_NE(asset.rootNode.transformKind, 0);
    EXPECT_TRUE(glb.postProcessImport(asset, metrics));
    // Eigen keeps the coefficients in the order x, y, z, w. The expected value is a turn of -90
    // degrees about x: sin(-45°) = -0.7071 in x and cos(-45°) = 0.7071 in w. It carries the
    // direction (0, 0, 1) to (0, 1, 0).
    const Eigen::Vector4d q = asset.rootNode.rotation.coeffs();
    EXPECT_NEAR(q.x(), -0.70710678, 1e-8);
    EXPECT_NEAR(q.y(), 0.0, 1e-15);
    EXPECT_NEAR(q.z(), 0.0, 1e-15);
    EXPECT_NEAR(q.w(), 0.70710678, 1e-8);
}

TEST_F(ImportDriverTest, MaterialEditsOnlyWithAMaterialEditRecord)
{
    // Done before the first import because the threshold edits judge the opacity textures by their
    // pixels.
    qvnx::image::installImageServices();
    // Blended with a one-channel opacity texture that is all 0 (mostly binary, mean 0) and a
    // second material whose opacity texture is all 255 (mean 1).
    const auto blendedAsset = [] {
        qvnx::Asset asset;
        asset.meshes = {triangleMesh()};
        asset.meshes[0]->addUvSet();
        asset.meshes[0]->uvSets[0].vector() = {0, 0};
        asset.meshes[0]->uvIndexSets[0].vector() = {0, 0, 0};
        asset.materialGroups = {groupOf(qvnmat::GLTFKind), groupOf(qvnmat::GLTFKind)};
        for (std::size_t g = 0; g < 2; ++g) {
            auto opacity = qvnmat::makeTexture(2, 2, qvnmat::R8);
            // A 2 by 2 image with one byte per pixel holds four bytes, so this fills it
            // completely.
            std::fill_n(opacity->image->getImage().data.get(), 4, g == 0 ? 0 : 255);
            activeOf(asset, g).setTexture(qvnmat::Opacity, opacity);
            activeOf(asset, g).alphaMode = qvnmat::BLEND;
        }
        instanceAll(asset);
        return asset;
    };

    qvnx::Asset untouched = blendedAsset();
    EXPECT_TRUE(glb.postProcessImport(untouched, metrics));
    EXPECT_EQ(activeOf(untouched, 0).alphaMode, qvnmat::BLEND);
    EXPECT_EQ(activeOf(untouched, 1).alphaMode, qvnmat::BLEND);
    EXPECT_EQ(replacer->calls, 0);

    // A record without members runs none of the three edits either.
    enableMaterialEdit();
    qvnx::Asset emptyRecord = blendedAsset();
    EXPECT_TRUE(glb.postProcessImport(emptyRecord, metrics));
    EXPECT_EQ(activeOf(emptyRecord, 0).alphaMode, qvnmat::BLEND);
    EXPECT_EQ(replacer->calls, 0);

    qvnx::settings::SMaterialEdit& edit = *processing()._3dEdit.materialEdit;
    // For material 0 every pixel is 0, so it counts as binary and becomes MASK, while its mean of
    // 0 stays below 0.9. Material 1 has mean 1, which passes 0.9 and makes it OPAQUE. Its pixels
    // are just as uniform, so the result also shows that opaque wins over mask.
    edit.alphaBlendToMaskThreshold.emplace(0.5);
    edit.alphaMapToOpaqueThreshold.emplace(0.9);
    edit.materialReplacer.emplace();
    qvnx::Asset edited = blendedAsset();
    EXPECT_TRUE(glb.postProcessImport(edited, metrics));
    EXPECT_EQ(activeOf(edited, 0).alphaMode, qvnmat::MASK);
    EXPECT_EQ(activeOf(edited, 1).alphaMode, qvnmat::OPAQUE);
    // An opaque material has no use for an opacity texture, so the edit removes it along with the
    // mode.
    EXPECT_FALSE(activeOf(edited, 1).getTexture(qvnmat::Opacity));
    // One call for the whole asset, although it holds two materials.
    EXPECT_EQ(replacer->calls, 1);
    EXPECT_TRUE(replacer->sawMetrics);
}

// The missing service matters only because a replacer is asked for. The error is logged first and
// then leaves postProcessImport as an exception, not as a false return value.
TEST_F(ImportDriverTest, MaterialReplacerNotBuiltStopsTheImport)
{
    // Hides the fixture's counting replacer. As a local object it ends before the fixture's guard
    // does.
    qvn::Service<qvnx::IImportMaterialEdits>::Guard standIn(nullptr);
    enableMaterialEdit();
    processing()._3dEdit.materialEdit->materialReplacer.emplace();
    qvnx::Asset asset;
    EXPECT_THROW(glb.postProcessImport(asset, metrics), qvn::NotBuiltError);
    EXPECT_EQ(log.err.str(), "ERROR: The material replacer is not built yet.\n");
}

TEST_F(ImportDriverTest, ConsistencyCheckDecidesTheImport)
{
    obj.fill = [](qvnx::Asset& asset) {
        // Index 5 lies past the three positions. This range check runs although the test does not
        // switch consistencyChecks on.
        asset.meshes = {meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 5})};
        asset.meshes[0]->name = "bad";
        instanceAll(asset);
    };
    qvnx::Asset asset;
    const qvn::Result result = obj.importFile("in.rec", asset, metrics);
    // The geometry layer found the input invalid.
    EXPECT_EQ(result.code(), 1);
    EXPECT_EQ(result.messageText(), "Basic consistency checks failed.");
    // rfind with position 0 tests for a prefix, so the wording after the mesh name is left open.
    EXPECT_EQ(log.err.str().rfind("ERROR: Mesh #0 ('bad'): ", 0), 0u) << log.err.str();
    // The reader was called once and got the path exactly as given to importFile.
    EXPECT_EQ(obj.readPaths, std::vector<std::string>{"in.rec"});

    // A failed read of a file that is there comes back unchanged, without any post-processing
    // or check; the reader's refusal of a file that cannot be opened is no invalid input.
    log.err.str("");
    obj.readResult = qvn::Result(1, "broken input");
    qvntest::ScratchFolder folder{"qvn-import-driver-read"};
    const std::string present = (folder.path() / "in.rec").string();
    qvntest::writeFile(present, "x");
    qvnx::Asset failed;
    const qvn::Result read = obj.importFile(present, failed, metrics);
    EXPECT_EQ(read.code(), 1);
    EXPECT_EQ(read.messageText(), "broken input");
    EXPECT_EQ(log.err.str(), "");
    // The reader still returns code 1, but this path names no existing file, so the driver changes
    // the code to 4 and keeps the message.
    const qvn::Result missing = obj.importFile("in.rec", failed, metrics);
    EXPECT_EQ(missing.code(), 4);
    EXPECT_EQ(missing.messageText(), "broken input");
    EXPECT_EQ(obj.importStdin(failed, metrics).messageText(), "Format doesn't support reading from stdin.");
}

TEST_F(ImportDriverTest, ValueChecksOnlyWithDataConsistencyChecks)
{
    obj.fill = [](qvnx::Asset& asset) {
        // The indices are valid and only the y of the third vertex is NaN, so nothing but a look
        // at the values can find the fault.
        asset.meshes = {meshOf({0, 0, 0, 1, 0, 0, 0, std::numeric_limits<double>::quiet_NaN(), 0}, {0, 1, 2})};
        instanceAll(asset);
    };
    qvnx::Asset lenient;
    EXPECT_TRUE(obj.importFile("in.rec", lenient, metrics).ok());
    settings->consistencyChecks = true;
    qvnx::Asset strict;
    EXPECT_EQ(obj.importFile("in.rec", strict, metrics).messageText(), "Basic consistency checks failed.");
    // This mesh has no name, so the prefix goes straight from the number to the colon, without the
    // quoted part.
    EXPECT_EQ(log.err.str().rfind("ERROR: Mesh #0: ", 0), 0u) << log.err.str();
}
