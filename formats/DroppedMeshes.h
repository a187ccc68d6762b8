#pragma once

namespace qvnx {

class Asset;

// The writers of single-mesh formats write mesh 0 only. When the asset still holds further
// meshes after Asset::flattenFully, writes one warning (level 2) naming how many were left
// out; nothing when it holds at most one mesh.
void warnDroppedMeshes(const Asset& asset);

// The single-mesh writers' flattening: these formats hold no skins, morph targets or
// animations, so a skinned mesh is first posed where its joints put it (as the OBJ writer
// does), the animation data is dropped (the export driver has named the loss) and the scene
// is flattened fully, every mesh placed by its nodes. Without this the flattening would
// refuse the asset and the writer would write its first mesh alone, unplaced.
void flattenPosedScene(Asset& asset);

} // namespace qvnx
