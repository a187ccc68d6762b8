// Exports without compaction: glTF, USDZ and FBX files written by the program look like the GLB
// they were made from. A correct round trip scores 0.97 to 1.0 in every view (the PBR shell
// 0.97 through FBX, whose material model its maps pass through; 0.98 to 1.0 otherwise); the
// floor of 0.95 leaves room for the renderer's noise and the encoders' rounding.

#include "tests/visual/VisualTestSupport.h"

namespace visual_test {
namespace {

const Floor kRoundTrip{0.95, 0.98, true};

TEST(VisualRoundTrip, GltfKeepsTheLookOfEveryAsset)
{
    for (const char* asset : {"vehicle", "pbr shell", "box scene", "character"})
        expectLooksLikeSource(asset, qvnvisual::exportRoad("gltf", R"({"gltf":{}})"), kRoundTrip);
}

TEST(VisualRoundTrip, UsdzKeepsTheLookOfEveryAsset)
{
    for (const char* asset : {"vehicle", "pbr shell", "box scene", "character"})
        expectLooksLikeSource(asset, qvnvisual::exportRoad("usdz", R"({"usdz":{}})"), kRoundTrip);
}

// FBX carries the closed assets, the PBR shell's metallic-roughness maps among them. (FBX
// materials come back double-sided, so the single-sided ground of the box scene shows from
// below there.)
TEST(VisualRoundTrip, FbxKeepsTheLookOfTheClosedAssets)
{
    for (const char* asset : {"vehicle", "pbr shell", "character"})
        expectLooksLikeSource(asset, qvnvisual::exportRoad("fbx", R"({"fbx":{}})"), kRoundTrip);
}

} // namespace
} // namespace visual_test
