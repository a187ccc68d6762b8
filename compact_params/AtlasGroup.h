#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvnx::ops {

// What the UV unwrapper unwraps and packs for one atlas, with the charts it produces. The
// chart list owns its charts, so the record moves and is never copied.
struct UnwrapSet {
    std::vector<std::uint64_t> meshIndices; // target meshes unwrapped into this atlas
    // 0: the new UVs replace UV set 0 of each mesh; -1: each mesh gets a new UV set appended.
    std::int32_t uvSetIndex = 0;
    qvn::ChartList charts;        // the charts of every mesh, mesh by mesh
    qvn::DoubleVector chartAreas; // the world-space 3D area of each chart
    // Per mesh entry: how many consecutive charts of `charts` belong to it.
    std::vector<std::uint64_t> chartCounts;
    // Per mesh entry: the source triangle of every chart triangle.
    std::vector<qvn::UIntVector> triangleOrders;
    double scale = 1.0;                     // atlas width over height; 1.0 for a square atlas
    std::vector<std::int32_t> subAtlasTags; // one tag per sub-atlas
};

// The kinds of atlas group (AtlasGroup::kind).
constexpr std::int32_t kStandardKind = 0;
constexpr std::int32_t kAlphaKind = 1;
constexpr std::int32_t kNormalsAndAoKind = 2;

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
