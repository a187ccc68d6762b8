// Vertex tangents of the asset reach the written file unless the settings exclude them,
// whether or not a material samples a normal map.

#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

namespace gltfwrite_test {
namespace {

class GltfTangentExport : public GltfWriteTest {
protected:
    // A strip of two triangles with normals (0, 0, 1), a UV set and tangents (1, 0, 0) with
    // bitangents (0, 1, 0), indexed like the positions; a plain material without textures.
    static void buildTangentStrip(qvnx::Asset& asset, bool withUvs)
    {
        auto mesh = makeStrip(2);
        if (withUvs)
            addUvSet(*mesh, {0, 0, 0, 1, 1, 0, 1, 1});
        for (int v = 0; v < 4; ++v) {
            mesh->tangents.vector().insert(mesh->tangents.vector().end(), {1.0, 0.0, 0.0});
            mesh->bitangents.vector().insert(mesh->bitangents.vector().end(), {0.0, 1.0, 0.0});
        }
        mesh->tangentIndices.vector() = mesh->positionIndices.vector();
        mesh->materialIndex = 0;
        asset.meshes.push_back(mesh);
        asset.materialGroups.push_back(colouredGroup(0.5, 0.5, 0.5, "plain"));
        addMeshNode(asset.rootNode, 0, "strip");
    }
};

TEST_F(GltfTangentExport, TangentsAreWrittenUnlessExcluded)
{
    const struct {
        bool exclude;
        bool withUvs;
        bool written;
    } cases[] = {{false, true, true}, {true, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        qvnx::Asset asset;
        buildTangentStrip(asset, c.withUvs);
        qvnx::settings::SExport entry = gltfFamilyEntry(1);
        gltfSettingsOf(entry).excludeTangents.value = c.exclude;
        const GlbParts glb = writeGlb(asset, entry);
        ASSERT_TRUE(glb.ok);
        const json& attributes = glb.doc["meshes"][0]["primitives"][0]["attributes"];
        ASSERT_EQ(attributes.contains("TANGENT"), c.written) << attributes.dump();
        if (!c.written)
            continue;
        const json& accessor = glb.doc["accessors"][attributes["TANGENT"].get<std::size_t>()];
        EXPECT_EQ(accessor["type"], "VEC4");
        EXPECT_EQ(accessor["count"], 4);
        // (1, 0, 0) with handedness +1: normal x tangent = (0, 1, 0) points along the bitangent.
        EXPECT_EQ(accessor["min"], json::parse("[1, 0, 0, 1]"));
        EXPECT_EQ(accessor["max"], json::parse("[1, 0, 0, 1]"));
    }
}

} // namespace
} // namespace gltfwrite_test
