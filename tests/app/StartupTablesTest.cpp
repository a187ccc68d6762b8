#include "app/StartupTables.h"
#include "config/json/Json.h"

#include <gtest/gtest.h>

#include <string>

TEST(StartupTablesTest, GltfExtensions)
{
    ASSERT_EQ(qvnx::supportedGltfExtensions.size(), 17u);
    EXPECT_STREQ(qvnx::supportedGltfExtensions.front(), "KHR_mesh_quantization");
    EXPECT_STREQ(qvnx::supportedGltfExtensions[3], "KHR_materials_pbrSpecularGlossiness");
    EXPECT_STREQ(qvnx::supportedGltfExtensions[12], "KHR_texture_transform");
    EXPECT_STREQ(qvnx::supportedGltfExtensions.back(), "VRM");
    ASSERT_EQ(qvnx::toleratedRequiredGltfExtensions.size(), 1u);
    EXPECT_STREQ(qvnx::toleratedRequiredGltfExtensions[0], "KHR_materials_variants");
    EXPECT_STREQ(qvnx::defaultConfigFileName, "qvn_config.json");
}

TEST(StartupTablesTest, GltfSkeletonParses)
{
    std::string joined;
    for (const char* part : qvnx::gltfSkeletonParts)
        joined += part;
    EXPECT_NE(joined.find("        \"generator\": \"$QVN_GENERATOR_LABEL$\",        \n"), std::string::npos);
    EXPECT_NE(joined.find("    \"buffers\"    : [],\n"), std::string::npos);
    EXPECT_NE(joined.find("    \"materials\"  : [       \n"), std::string::npos);
    EXPECT_STREQ(qvnx::gltfSkeletonParts.back(), "");

    const qvnio::json::Value document = qvnio::json::parse(joined);
    EXPECT_EQ(document.at("asset").at("version"), "2.0");
    EXPECT_EQ(document.at("scene"), 0);
    int emptyArrays = 0;
    for (const auto& [key, value] : document.items())
        emptyArrays += value.is_array() && value.empty() ? 1 : 0;
    EXPECT_EQ(emptyArrays, 11);
    EXPECT_EQ(document.size(), 13u);
}

TEST(StartupTablesTest, PhysicalMaterialMaps)
{
    EXPECT_EQ(qvnx::physicalMaterialValueProperties.size(), 7u);
    EXPECT_EQ(qvnx::physicalMaterialColorProperties.size(), 5u);
    EXPECT_EQ(qvnx::physicalMaterialMapProperties.size(), 13u);
    EXPECT_EQ(qvnx::physicalMaterialMapSlots.size(), 13u);
    EXPECT_EQ(qvnx::physicalMaterialValueProperties.at(31), "trans_ior");
    EXPECT_EQ(qvnx::physicalMaterialColorProperties.at(25), "refl_color");
    EXPECT_EQ(qvnx::physicalMaterialMapProperties.at(9), "diff_rough_map");
    // Kept as listed.
    EXPECT_EQ(qvnx::physicalMaterialMapSlots.at(9), 7);
    EXPECT_EQ(qvnx::physicalMaterialMapSlots.at(16), 17);
    EXPECT_EQ(qvnx::physicalMaterialMapSlots.at(25), 26);
    EXPECT_EQ(qvnx::physicalMaterialMapSlots.begin()->first, 0);
}
