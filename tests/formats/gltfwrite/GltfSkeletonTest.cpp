#include "formats/gltf/GltfSkeleton.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

TEST(GltfSkeletonTest, PartsJoinToTheBaseDocument)
{
    std::string joined;
    for (const char* part : qvnx::gltf::gltfSkeletonParts)
        joined += part;
    EXPECT_NE(joined.find("        \"generator\": \"$QVN_GENERATOR_LABEL$\",        \n"), std::string::npos);
    EXPECT_NE(joined.find("    \"buffers\"    : [],\n"), std::string::npos);
    EXPECT_NE(joined.find("    \"materials\"  : [       \n"), std::string::npos);
    EXPECT_STREQ(qvnx::gltf::gltfSkeletonParts.back(), "");

    const nlohmann::json document = nlohmann::json::parse(joined);
    EXPECT_EQ(document.at("asset").at("version"), "2.0");
    EXPECT_EQ(document.at("scene"), 0);
    int emptyArrays = 0;
    for (const auto& [key, value] : document.items())
        emptyArrays += value.is_array() && value.empty() ? 1 : 0;
    EXPECT_EQ(emptyArrays, 11);
    EXPECT_EQ(document.size(), 13u);
}
