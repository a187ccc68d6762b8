#pragma once

#include <functional>

namespace qvnx {

class Asset;
class Mesh;

// Makes every mesh of the asset single-indexed (one index list for positions, normals, UVs
// and tangents), dropping the tangents of a mesh unless it has a UV set and keepTangents
// says so; morph-target tangent deltas go with them. The normals the meshes lack are
// computed first; normalsComputed, when given, runs after that, before the first mesh is
// unified. False when a mesh cannot be unified.
bool unifyAssetIndexBuffers(Asset& asset, const std::function<bool(const Mesh&)>& keepTangents,
                            const std::function<void()>& normalsComputed = {});

} // namespace qvnx
