#include "formats/usd/UsdImport.h"
#include "formats/usd/UsdMaterialImport.h"
#include "formats/usd/lib/layer/Layer.h"
#include "material/MaterialFactory.h"
#include "material/Texture.h"
#include "tests/formats/usd/UsdMaterialTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace {

using qvnusdtest::activeMaterialOfMesh;
using qvnusdtest::usdBoundTriangle;
using qvnusdtest::usdMaterialPrim;
using qvnusdtest::usdTextureNodes;

class UsdMaterialBinding : public qvnusdtest::UsdMaterialTest {
protected:
    const std::string& groupNameOf(std::uint32_t index) const { return asset->materialGroups.at(index)->name; }
};

// A cube of six quads with two material subsets; the second subset also names face 10,
// which the cube does not have. A subset without a binding of its own, listed first, takes
// the mesh prim's material; the later subsets overwrite its face. The first material, C, is
// bound to no face.
std::string subsetCubeStage(const std::string& meshBinding)
{
    return qvnusdtest::usdaHeader() + usdMaterialPrim("C", "") +
           usdMaterialPrim("A", "        float inputs:roughness.connect = </A/Tex.outputs:r>",
                           usdTextureNodes("A", "t.png", "        token inputs:wrapS = \"clamp\"")) +
           usdMaterialPrim("B", "        float inputs:roughness = 0.9") + R"(
def Mesh "cube" (
    prepend apiSchemas = ["MaterialBindingAPI"]
)
{
)" + meshBinding +
           R"(
    int[] faceVertexCounts = [4, 4, 4, 4, 4, 4]
    int[] faceVertexIndices = [0, 1, 3, 2, 4, 6, 7, 5, 0, 4, 5, 1, 2, 3, 7, 6, 0, 2, 6, 4, 1, 5, 7, 3]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0), (0, 0, 1), (1, 0, 1), (0, 1, 1), (1, 1, 1)]
    def GeomSubset "unbound"
    {
        uniform token elementType = "face"
        int[] indices = [0]
    }
    def GeomSubset "first" (
        prepend apiSchemas = ["MaterialBindingAPI"]
    )
    {
        uniform token elementType = "face"
        uniform token familyName = "materialBind"
        int[] indices = [0, 1, 2]
        rel material:binding = </A>
    }
    def GeomSubset "second" (
        prepend apiSchemas = ["MaterialBindingAPI"]
    )
    {
        uniform token elementType = "face"
        uniform token familyName = "materialBind"
        int[] indices = [3, 4, 5, 10]
        rel material:binding = </B>
    }
}
)";
}

TEST_F(UsdMaterialBinding, SubsetsAssignTheirMaterialsPerTriangleInTextAndCrate)
{
    qvnusdtest::writeSolidPng(write("t.png", ""), {10, 20, 30});
    // The prim's own material is not used once a subset has one.
    const std::string text = write("cube.usda", subsetCubeStage("    rel material:binding = </C>"));
    std::shared_ptr<qvnusd::Layer> layer;
    ASSERT_TRUE(qvnusd::Layer::open(text, layer).ok());
    const std::string crate = (scratch.path() / "cube.usdc").string();
    ASSERT_TRUE(layer->exportTo(crate, qvnusd::LayerFormat::Usdc).ok());
    for (const std::string& path : {text, crate}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(import(path)) << log.errors.str();
        const std::vector<std::uint32_t> perTriangle = qvnusdtest::values(mesh(0).triangleMaterials);
        ASSERT_EQ(perTriangle.size(), 12U);
        for (std::size_t t = 0; t < 12; ++t)
            EXPECT_EQ(groupNameOf(perTriangle[t]), t < 6 ? "A" : "B") << "triangle " << t;
        const auto a = qvnmat::activeSlotMaterial(asset->materialGroups.at(perTriangle[0]));
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->getTexture(qvnmat::Roughness)) << "the texture chain and its file path are read";
        EXPECT_EQ(a->getTexture(qvnmat::Roughness)->sampler.wrapS, qvnmat::TextureSampler::kClampToEdge);
        EXPECT_EQ(log.warnings.str().find("Ignoring bad material indices."), std::string::npos);
        // The faces carry the materials: the first group, which no face uses, is not kept.
        EXPECT_EQ(mesh(0).materialIndex, -1);
        ASSERT_EQ(asset->materialGroups.size(), 2u);
    }
}

TEST_F(UsdMaterialBinding, MeshWithLargerFacesIsBoundAsAWhole)
{
    importText(qvnusdtest::usdaHeader() + usdMaterialPrim("A", "") + usdMaterialPrim("B", "") + R"(
def Mesh "pentagon" (
    prepend apiSchemas = ["MaterialBindingAPI"]
)
{
    rel material:binding = </A>
    int[] faceVertexCounts = [5, 3]
    int[] faceVertexIndices = [0, 1, 2, 3, 4, 0, 1, 5]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (1.5, 1, 0), (0.5, 2, 0), (-0.5, 1, 0), (0, -1, 0)]
    def GeomSubset "part" (
        prepend apiSchemas = ["MaterialBindingAPI"]
    )
    {
        uniform token elementType = "face"
        int[] indices = [1]
        rel material:binding = </B>
    }
}
)");
    EXPECT_TRUE(mesh(0).triangleMaterials.empty());
    EXPECT_EQ(groupNameOf(static_cast<std::uint32_t>(mesh(0).materialIndex)), "A");
}

TEST_F(UsdMaterialBinding, PurposesAreLookedUpInOrder)
{
    const std::string materials = usdMaterialPrim("A", "") + usdMaterialPrim("B", "");
    const auto meshBoundBy = [](const std::string& name, const std::string& relationships) {
        return "def Mesh \"" + name + "\" (\n    prepend apiSchemas = [\"MaterialBindingAPI\"]\n)\n{\n" +
               relationships +
               "\n    int[] faceVertexCounts = [3]\n    int[] faceVertexIndices = [0, 1, 2]\n"
               "    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n}\n";
    };
    importText(qvnusdtest::usdaHeader() + materials + meshBoundBy("fullOnly", "    rel material:binding:full = </B>") +
               meshBoundBy("both", "    rel material:binding:full = </A>\n    rel material:binding:preview = </B>") +
               meshBoundBy("none", ""));
    EXPECT_EQ(groupNameOf(static_cast<std::uint32_t>(mesh(0).materialIndex)), "B");
    EXPECT_EQ(groupNameOf(static_cast<std::uint32_t>(mesh(1).materialIndex)), "B") << "preview wins over full";
    // The unbound mesh keeps the asset's default group.
    EXPECT_EQ(groupNameOf(static_cast<std::uint32_t>(mesh(2).materialIndex)), "");
}

TEST_F(UsdMaterialBinding, DoubleSidedMeshesShareOneVariantGroup)
{
    const std::string text = qvnusdtest::usdaHeader() + usdMaterialPrim("A", "        float inputs:roughness = 0.5") +
                             usdBoundTriangle("single", "A") +
                             usdBoundTriangle("double1", "A", "    uniform bool doubleSided = 1") +
                             usdBoundTriangle("double2", "A", "    uniform bool doubleSided = 1");
    importText(text);
    ASSERT_EQ(asset->materialGroups.size(), 2U);
    EXPECT_NE(mesh(0).materialIndex, mesh(1).materialIndex);
    EXPECT_EQ(mesh(1).materialIndex, mesh(2).materialIndex);
    EXPECT_FALSE(activeMaterialOfMesh(*asset, 0)->isDoubleSided());
    for (const auto& material : asset->materialGroups.at(static_cast<std::size_t>(mesh(1).materialIndex))->materials) {
        const auto slotMaterial = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material);
        ASSERT_TRUE(slotMaterial && slotMaterial->getValue(qvnmat::DoubleSided));
        EXPECT_EQ(slotMaterial->getValue(qvnmat::DoubleSided)->components, (std::array<double, 4>{1, 1, 1, 1}));
    }
}

TEST_F(UsdMaterialBinding, VariantForAnotherUvSetLeavesTheOriginalAlone)
{
    qvnusdtest::writeSolidPng(write("t.png", ""), {10, 20, 30});
    const std::string material =
        usdMaterialPrim("A", "        float inputs:roughness.connect = </A/Tex.outputs:r>",
                        usdTextureNodes("A", "t.png", "", "        token inputs:varname = \"st\""));
    const std::string stOnly = "    texCoord2f[] primvars:st = [(0, 0), (1, 0), (0, 1)] ( interpolation = \"vertex\" )";
    const std::string stSecond =
        "    texCoord2f[] primvars:a = [(0, 0), (1, 0), (0, 1)] ( interpolation = \"vertex\" )\n" + stOnly;
    importText(qvnusdtest::usdaHeader() + material + usdBoundTriangle("first", "A", stOnly) +
               usdBoundTriangle("second", "A", stSecond));
    const auto original = activeMaterialOfMesh(*asset, 0);
    const auto variant = activeMaterialOfMesh(*asset, 1);
    ASSERT_TRUE(original && variant);
    ASSERT_NE(original, variant);
    ASSERT_TRUE(original->getTextureInstance(qvnmat::Roughness) && variant->getTextureInstance(qvnmat::Roughness));
    EXPECT_EQ(original->getTextureInstance(qvnmat::Roughness)->getEffectiveTexCoord(), 0);
    EXPECT_EQ(variant->getTextureInstance(qvnmat::Roughness)->getEffectiveTexCoord(), 1);
    EXPECT_EQ(original->getTexture(qvnmat::Roughness), variant->getTexture(qvnmat::Roughness))
        << "the variant shares the texture";
}

TEST(UsdBindingResolution, BadSubsetIndicesWarnOnce)
{
    qvnusdtest::UsdLogCapture log;
    qvnx::UsdImportState state("");
    qvnx::Asset asset;
    asset.addMaterialGroup(qvnmat::createNamedMaterial(qvnmat::USDPreviewSurfaceKind, std::string("A")));
    state.materialRecords["/A"] = {0, "/A", {}, {}};
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positionIndices.vector() = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
    asset.meshes.push_back(mesh);
    qvnx::UsdMeshBinding binding;
    binding.subsetMaterials = {"/A", "/missing"};
    binding.triangleMaterial = {0, 1, 5, -1};
    state.meshBindings[0] = binding;
    qvnx::resolveUsdMeshBindings(state, asset);
    EXPECT_EQ(qvnusdtest::values(mesh->triangleMaterials), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    const std::string warnings = log.warnings.str();
    const std::string text = "Ignoring bad material indices.";
    ASSERT_NE(warnings.find(text), std::string::npos);
    EXPECT_EQ(warnings.find(text, warnings.find(text) + 1), std::string::npos) << "written once";

    // Index 0 with no subset materials is no bad index.
    log.clear();
    binding.subsetMaterials.clear();
    binding.triangleMaterial = {0, 0, 0, 0};
    state.meshBindings[0] = binding;
    qvnx::resolveUsdMeshBindings(state, asset);
    EXPECT_EQ(log.warnings.str().find(text), std::string::npos);
}

TEST_F(UsdMaterialBinding, RestrictedFallbackPathOutsideTheFolderIsNotOpened)
{
    qvnx::settings::systemSettings().restrictToSubfolders.value = true;
    qvnusdtest::writeSolidPng(write("x.png", ""), {10, 20, 30});
    // In the sub-layer "../x.png" names in/x.png, which is missing; the fallback joins it to
    // the input's folder "in", which leads out to the scratch folder's x.png.
    write("in/sub/look.usda",
          qvnusdtest::usdaHeader() +
              usdMaterialPrim("A", "        color3f inputs:diffuseColor.connect = </A/Tex.outputs:rgb>",
                              usdTextureNodes("A", "../x.png")) +
              usdBoundTriangle("m", "A"));
    importText(qvnusdtest::usdaHeader("subLayers = [@sub/look.usda@]"), "in/scene.usda");
    const auto material = activeMaterialOfMesh(*asset, 0);
    ASSERT_TRUE(material);
    EXPECT_FALSE(material->getTexture(qvnmat::BaseColor));
    EXPECT_NE(log.errors.str().find("is disallowed"), std::string::npos) << log.errors.str();

    // Without the restriction the same fallback path is read.
    qvnx::settings::systemSettings().restrictToSubfolders.value = false;
    importText(qvnusdtest::usdaHeader("subLayers = [@sub/look.usda@]"), "in/scene.usda");
    ASSERT_TRUE(activeMaterialOfMesh(*asset, 0));
    EXPECT_TRUE(activeMaterialOfMesh(*asset, 0)->getTexture(qvnmat::BaseColor));
}

TEST_F(UsdMaterialBinding, TextureNamedByFifoDoesNotBlock)
{
    const std::string fifo = (scratch.path() / "pipe.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string path = write(
        "scene.usda", qvnusdtest::usdaHeader() +
                          usdMaterialPrim("A", "        color3f inputs:diffuseColor.connect = </A/Tex.outputs:rgb>",
                                          usdTextureNodes("A", "pipe.png")) +
                          usdBoundTriangle("m", "A"));
    auto imported = std::async(std::launch::async, [&] { return import(path); });
    if (imported.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the import blocks on the FIFO";
        // Open the writing end so that a blocked reader sees the end of the file.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    ASSERT_TRUE(imported.get()) << log.errors.str();
    const auto material = activeMaterialOfMesh(*asset, 0);
    ASSERT_TRUE(material);
    EXPECT_FALSE(material->getTexture(qvnmat::BaseColor));
}

} // namespace
