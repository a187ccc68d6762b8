#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvnx::ops {

// What the UV unwrapper unwraps and packs for one atlas. The chart lists and packing
// results are added by the unwrapping layer when it is built.
struct UnwrapSet {
    std::vector<std::uint64_t> meshIndices; // target meshes unwrapped into this atlas
    // 0: the new UVs replace UV set 0 of each mesh; -1: each mesh gets a new UV set appended.
    std::int32_t uvSetIndex = 0;
    double scale = 1.0; // atlas scale; 1.0 means unchanged
};

// The work record of one atlas (one set of atlas textures shared by its meshes).
struct AtlasGroup {
    // 0 standard, 1 alpha-blended or alpha-masked materials, 2 normal maps and ambient
    // occlusion only.
    std::int32_t kind = 0;
    UnwrapSet unwrapSet;
    std::vector<std::uint64_t> bakeMeshes; // target meshes whose textures are baked here
    // Atlas texture size (width, height) per material slot; when any entry exists, the
    // baker skips the slots without one.
    std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>> atlasSizes;
    std::map<std::int32_t, std::int32_t> meshUvSets; // target mesh -> UV set carrying the atlas
    std::string name;
    std::int32_t subAtlasCount = 1;
};

} // namespace qvnx::ops
