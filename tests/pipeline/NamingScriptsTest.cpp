// The naming scripts on the real JavaScript engine: merged nodes, material groups and texture
// files named by the configuration's scripts.
#include "../material/TextureEditFixture.h"
#include "PipelineTestSupport.h"

#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/TextureNaming.h"
#include "pipeline/MaterialNaming.h"
#include "pipeline/NamingScripts.h"
#include "pipeline/ScriptEngine.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using qvnx::Asset;
using qvnx::Mesh;
using qvnx::Node;
using qvnx::ops::CompactSettings;
using qvnx::ops::MergedMeshRecord;

struct RealScriptEngine {
    qvn::Service<qvnx::IScriptEngineFactory>::Guard engines{qvnx::makeScriptEngineFactory()};
};

CompactSettings nodeScript(const std::string& script)
{
    CompactSettings settings;
    settings.hasFlatteningSection = true;
    settings.nodeNamingScript = script;
    return settings;
}

TEST(NodeNamingScript, NamesMergedNodesFromTheirRecord)
{
    RealScriptEngine real;
    pipeline_test::LogCapture log;
    MergedMeshRecord opaque{nullptr, true, 0, "Chair_opaque"};
    MergedMeshRecord clear{nullptr, false, 1, "Chair_clear"};

    const std::string concatenation = "node.parentName + '_' + node.meshGroupIdx";
    EXPECT_EQ(applyNodeNamingScript(nodeScript(concatenation), opaque, "Chair", 2, 3), "Chair_0");
    EXPECT_EQ(applyNodeNamingScript(nodeScript("node.isOpaque + ':' + node.meshGroupSize"), opaque, "Chair", 2, 3),
              "true:2");
    EXPECT_EQ(applyNodeNamingScript(nodeScript("node.isOpaque + ':' + node.meshGroupSize"), clear, "Chair", 2, 3),
              "false:3");

    // Without the section or with an empty script the record keeps its name.
    CompactSettings noSection = nodeScript(concatenation);
    noSection.hasFlatteningSection = false;
    EXPECT_EQ(applyNodeNamingScript(noSection, opaque, "Chair", 1, 0), "Chair_opaque");
    EXPECT_EQ(applyNodeNamingScript(nodeScript(""), opaque, "Chair", 1, 0), "Chair_opaque");
    EXPECT_TRUE(log.error.str().empty());

    EXPECT_EQ(applyNodeNamingScript(nodeScript("node.parentName +"), opaque, "Chair", 1, 0), "");
    const std::string errors = log.error.str();
    EXPECT_EQ(errors.rfind("ERROR: Could not parse script: SyntaxError", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

TEST(NodeNamingScript, ReadsAScriptFile)
{
    RealScriptEngine real;
    qvntest::ScratchFolder folder("qvn-node-naming");
    const auto path = folder.path() / "name.js";
    std::ofstream(path) << "node.parentName.toUpperCase()";
    MergedMeshRecord record{nullptr, true, 0, "kept"};
    EXPECT_EQ(applyNodeNamingScript(nodeScript("@" + path.string()), record, "Chair", 1, 0), "CHAIR");

    // An unreadable file counts as an empty script.
    pipeline_test::LogCapture log;
    EXPECT_EQ(applyNodeNamingScript(nodeScript("@" + (folder.path() / "missing.js").string()), record, "Chair", 1, 0),
              "kept");
    EXPECT_NE(log.error.str().find("Could not read script file"), std::string::npos) << log.error.str();
}

// A parent node "Parent" under the root with one mesh child per group (the order of the
// children is the order of first use), each group holding two materials.
struct NamedGroupsAsset {
    explicit NamedGroupsAsset(const std::vector<bool>& transparent)
    {
        asset.materialGroups.clear();
        asset.rootNode.name = "Root";
        asset.rootNode.children.resize(1);
        Node& parent = asset.rootNode.children[0];
        parent.name = "Parent";
        for (std::size_t i = 0; i < transparent.size(); ++i) {
            std::vector<std::shared_ptr<qvnmat::IMaterial>> materials;
            for (int k = 0; k < 2; ++k) {
                auto material = std::make_shared<qvnmat::GLTFMaterial>();
                // Appended piece by piece: gcc 12 at -O3 warns (falsely) on "m" + a string.
                std::string name = "m";
                name.append(std::to_string(i)).append("_").append(std::to_string(k));
                material->setName(name);
                if (transparent[i])
                    material->setValue(qvnmat::Transmission, qvnmat::MaterialValue::all(0.5));
                materials.push_back(material);
            }
            auto group = std::make_shared<qvnmat::MaterialGroup>(materials);
            group->name = "group" + std::to_string(i);
            asset.materialGroups.push_back(group);
            auto mesh = std::make_shared<Mesh>();
            mesh->materialIndex = static_cast<std::int32_t>(i);
            asset.meshes.push_back(mesh);
        }
        // Children in reverse group order, so first use differs from the group numbering.
        parent.children.resize(transparent.size());
        for (std::size_t i = 0; i < transparent.size(); ++i)
            parent.children[i].mesh = static_cast<std::int32_t>(transparent.size() - 1 - i);
    }
    std::string groupName(std::size_t i) const { return asset.materialGroups[i]->name; }
    std::string materialName(std::size_t i, std::size_t k) const
    {
        return asset.materialGroups[i]->materials[k]->getName();
    }
    Asset asset;
};

CompactSettings materialScript(const std::string& script)
{
    CompactSettings settings;
    settings.materialNamingScript = script;
    return settings;
}

TEST(MaterialNamingScript, GroupsAreNumberedWithinTheirOpacityClassInOrderOfFirstUse)
{
    RealScriptEngine real;
    // Groups 0, 2 transparent; 1, 3, 4 opaque. First use runs 4, 3, 2, 1, 0.
    NamedGroupsAsset named({true, false, true, false, false});
    qvnx::ops::runMaterialNamingScript(named.asset,
                                       materialScript("material.parentNodeName + (material.isOpaque ? ':o' : ':t') + "
                                                      "material.materialGroupIdx + '/' + material.materialGroupSize"));
    const char* expected[] = {"Parent:t1/2", "Parent:o2/3", "Parent:t0/2", "Parent:o1/3", "Parent:o0/3"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(named.groupName(i), expected[i]) << i;
        EXPECT_EQ(named.materialName(i, 0), expected[i]) << i;
        EXPECT_EQ(named.materialName(i, 1), expected[i]) << i;
    }
}

TEST(MaterialNamingScript, NumbersBecomeNamesAndAFailureStopsTheNaming)
{
    RealScriptEngine real;
    {
        NamedGroupsAsset named({false, false});
        qvnx::ops::runMaterialNamingScript(named.asset, materialScript("42"));
        EXPECT_EQ(named.groupName(0), "42");
        EXPECT_EQ(named.materialName(1, 1), "42");
    }
    {
        pipeline_test::LogCapture log;
        NamedGroupsAsset named({false, false, true});
        qvnx::ops::runMaterialNamingScript(named.asset, materialScript("throw new Error('no name')"));
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(named.groupName(i), "group" + std::to_string(i));
        EXPECT_EQ(named.materialName(0, 0), "m0_0");
        EXPECT_EQ(log.error.str(), "ERROR: Could not parse script: Error: no name\n");
    }
    {
        // An empty script names nothing and needs no engine.
        qvn::Service<qvnx::IScriptEngineFactory>::uninstall();
        NamedGroupsAsset named({false});
        qvnx::ops::runMaterialNamingScript(named.asset, materialScript(""));
        EXPECT_EQ(named.groupName(0), "group0");
    }
}

TEST(MaterialNamingScript, AMeshBearingRootIsItsOwnParent)
{
    RealScriptEngine real;
    NamedGroupsAsset named({false, false});
    // The root bears mesh 1; Parent keeps only the child with mesh 0.
    named.asset.rootNode.mesh = 1;
    auto& children = named.asset.rootNode.children[0].children;
    children.erase(children.begin());
    qvnx::ops::runMaterialNamingScript(named.asset, materialScript("material.parentNodeName"));
    EXPECT_EQ(named.groupName(1), "Root");
    EXPECT_EQ(named.groupName(0), "Parent");
}

} // namespace

namespace qvnmat::testing {
namespace {

class TextureNamingOnTheRealEngine : public TextureEditTest {
protected:
    RealScriptEngine real;
};

TEST_F(TextureNamingOnTheRealEngine, TheScriptResultNamesTheTexture)
{
    settings->stringParameters[qvnx::parameters::kStringTextureNamingScript] =
        "material.name + '_' + texture.type + '_' + material.index + '_' + texture.width + 'x' + texture.height";
    auto material = std::make_shared<GLTFMaterial>();
    material->setName("wood");
    const std::shared_ptr<Texture> texture = textureOf(uniformImage(3, 2, RGB8, {1, 2, 3}));
    TextureNamingRequest request;
    request.material = material;
    request.materialIndex = 7;
    request.texture = texture.get();
    request.textureType = ExportBaseColor;
    EXPECT_EQ(getTextureBaseName(request), "wood_basecolor_7_3x2");
}

} // namespace
} // namespace qvnmat::testing
