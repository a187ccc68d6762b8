#include "tests/formats/usd/UsdImportTestSupport.h"

#include <string>

namespace {

// An asset whose variant set "shape" picks one mesh of 1 (tri), 2 (quad) or 4 (hex)
// triangles, with tri selected; its prim carries the given extra metadata.
std::string shapeAsset(const std::string& extraMetadata)
{
    return qvnusdtest::usdaHeader("defaultPrim = \"Asset\"\nmetersPerUnit = 1") + R"(def Xform "Asset" (
    variants = {string shape = "tri"}
    prepend variantSets = "shape"
)" + extraMetadata +
           R"(
)
{
    variantSet "shape" = {
        "tri" {
            def Mesh "geo" {
                int[] faceVertexCounts = [3]
                int[] faceVertexIndices = [0, 1, 2]
                point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
            }
        }
        "quad" {
            def Mesh "geo" {
                int[] faceVertexCounts = [4]
                int[] faceVertexIndices = [0, 1, 2, 3]
                point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
            }
        }
        "hex" {
            def Mesh "geo" {
                int[] faceVertexCounts = [6]
                int[] faceVertexIndices = [0, 1, 2, 3, 4, 5]
                point3f[] points = [(1, 0, 0), (0.5, 0.87, 0), (-0.5, 0.87, 0), (-1, 0, 0), (-0.5, -0.87, 0), (0.5, -0.87, 0)]
            }
        }
    }
}
)";
}

class UsdCompositionImport : public qvnusdtest::UsdImportTest {
protected:
    std::size_t importedTriangles(const std::string& scene)
    {
        log.clear();
        EXPECT_TRUE(import(write("scene.usda", qvnusdtest::usdaHeader("metersPerUnit = 1") + scene)))
            << log.errors.str();
        std::size_t triangles = 0;
        for (const auto& mesh : asset->meshes)
            triangles += mesh->positionIndices.size() / 3;
        EXPECT_EQ(log.errors.str(), "");
        return triangles;
    }
};

// The variant of a referenced asset is chosen by the strongest selection of the whole prim
// index, wherever it is written: on the referencing prim, inside a variant that prim selects
// for a set of its own, or on a class of the referencing layer that the asset inherits (the
// inherit is implied in the referencing layer stack, stronger than the reference).
TEST_F(UsdCompositionImport, TheStrongestSelectionChoosesTheVariantOfAReferencedAsset)
{
    write("asset.usda", shapeAsset(""));
    write("asset_inh.usda", shapeAsset("    prepend inherits = </_Glob>"));
    const struct {
        const char* name;
        const char* scene;
        std::size_t triangles;
    } cases[] = {
        {"the asset's own selection", "def Xform \"World\" (prepend references = @./asset.usda@) { }\n", 1},
        {"a selection on the referencing prim",
         "def Xform \"World\" (prepend references = @./asset.usda@  variants = {string shape = \"quad\"}) { }\n", 2},
        {"a selection in a variant's own metadata",
         "def Xform \"World\" (prepend references = @./asset.usda@  variants = {string look = \"x\"}  prepend "
         "variantSets = \"look\") { variantSet \"look\" = { \"x\" (variants = {string shape = \"hex\"}) { } } }\n",
         4},
        {"a class of the referencing layer through an implied inherit",
         "class \"_Glob\" (variants = {string shape = \"hex\"}) { }\n"
         "def Xform \"World\" (prepend references = @./asset_inh.usda@) { }\n",
         4},
        {"the referencing prim over the implied class",
         "class \"_Glob\" (variants = {string shape = \"hex\"}) { }\n"
         "def Xform \"World\" (prepend references = @./asset_inh.usda@  variants = {string shape = \"quad\"}) { }\n",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(importedTriangles(c.scene), c.triangles);
    }
}

} // namespace
