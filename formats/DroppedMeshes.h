#pragma once

namespace qvnx {

class Asset;

// The writers of single-mesh formats write mesh 0 only. When the asset still holds further
// meshes after Asset::flattenFully, writes one warning (level 2) naming how many were left
// out; nothing when it holds at most one mesh.
void warnDroppedMeshes(const Asset& asset);

} // namespace qvnx
