#include "formats/gltf/GltfExtensions.h"

#include <gtest/gtest.h>

TEST(GltfExtensionsTest, HandledAndToleratedLists)
{
    ASSERT_EQ(qvnx::gltf::supportedGltfExtensions.size(), 17u);
    EXPECT_STREQ(qvnx::gltf::supportedGltfExtensions.front(), "KHR_mesh_quantization");
    EXPECT_STREQ(qvnx::gltf::supportedGltfExtensions[3], "KHR_materials_pbrSpecularGlossiness");
    EXPECT_STREQ(qvnx::gltf::supportedGltfExtensions[12], "KHR_texture_transform");
    EXPECT_STREQ(qvnx::gltf::supportedGltfExtensions.back(), "VRM");
    ASSERT_EQ(qvnx::gltf::toleratedRequiredGltfExtensions.size(), 1u);
    EXPECT_STREQ(qvnx::gltf::toleratedRequiredGltfExtensions[0], "KHR_materials_variants");
}
