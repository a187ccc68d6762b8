// Exports without compaction: glTF, USDZ and FBX files written by the program look like the GLB
// they were made from. A correct round trip scores 0.97 to 1.0 in every view (the FBX
// character 0.97, whose materials pass through the FBX material model; glTF and USDZ 0.98 to
// 1.0); the floor of 0.95 leaves room for the renderer's noise and the encoders' rounding.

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

// FBX carries the closed assets with base-colour materials. (FBX materials come back
// double-sided, so the single-sided ground of the box scene shows from below there.)
TEST(VisualRoundTrip, FbxKeepsTheLookOfTheVehicleAndTheCharacter)
{
    for (const char* asset : {"vehicle", "character"})
        expectLooksLikeSource(asset, qvnvisual::exportRoad("fbx", R"({"fbx":{}})"), kRoundTrip);
}

// Shows the PBR shell coming back from FBX with 3 of its 6 texture images and a matte look
// (occlusion, roughness and metallic maps do not survive): SSIM 0.66 in the worst view today.
TEST(VisualRoundTrip, DISABLED_FbxKeepsTheMetallicRoughnessMaps)
{
    expectLooksLikeSource("pbr shell", qvnvisual::exportRoad("fbx", R"({"fbx":{}})"), kRoundTrip);
}

} // namespace
} // namespace visual_test
