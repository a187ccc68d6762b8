#pragma once

#include <array>

namespace qvnx::gltf {

// Joined in order, the base document of the glTF writer; the writer replaces
// "$QVN_GENERATOR_LABEL$" with its generator label before parsing it. The blanks are part of
// the text.
inline constexpr std::array<const char*, 20> gltfSkeletonParts = {
    "{\n",
    "    \"accessors\" : [],\n",
    "    \"asset\": {\n",
    "        \"generator\": \"$QVN_GENERATOR_LABEL$\",        \n",
    "        \"version\": \"2.0\"\n",
    "    },\n",
    "    \"bufferViews\": [],\n",
    "    \"buffers\"    : [],\n",
    "    \"extensionsUsed\": [],\n",
    "    \"images\": [],\n",
    "    \"samplers\": [],\n",
    "    \"textures\": [],\n",
    "    \"materials\"  : [       \n",
    "    ],\n",
    "    \"meshes\" : [],\n",
    "    \"nodes\": [],\n",
    "    \"scene\": 0,\n",
    "    \"scenes\": []\n",
    "}\n",
    "",
};

} // namespace qvnx::gltf
