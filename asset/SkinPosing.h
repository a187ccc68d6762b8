#pragma once

// Formats without skins (OBJ) write a skinned mesh where readers of a skinned format show it:
// each vertex moved by its joints' placements, as glTF skinning places it.

namespace qvnx {

class Asset;

// Every mesh that exactly one node draws, with a skin, with joints and weights for every vertex,
// gets its positions and normals posed by linear blend skinning: a vertex p goes to the sum of
// w_j * world(joint j) * inverseBind(j) * p, brought back into the node's own space, so that the
// node's placement puts it where the skin does. Posed meshes are copies (meshes may be shared
// with other assets); a mesh drawn by several nodes, or whose skin lacks a matrix or joint it
// names, stays as it is.
void poseSkinnedMeshes(Asset& asset);

} // namespace qvnx
