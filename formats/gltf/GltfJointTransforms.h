#pragma once

// glTF allows only translation, rotation and scale on the nodes that skins and animations
// move. A joint whose local matrix holds a shear (a child under a non-uniform scale whose
// file inherits rotation and scale apart) cannot be written so; this step gives such nodes
// translation, rotation and scale, and a new node below them the rotation that remains.

namespace qvnx {
class Asset;
}

namespace qvnx::gltf {

// Every joint of a skin and every animated node in matrix form gets translation, rotation and
// scale. Where its matrix M is more than that, its block is split as U diag(s) V^T: the node
// takes the translation, U and s, a new node between it and its children takes V^T, and the
// joint's inverse bind matrices become V^T times the old ones, so that every node's world
// placement and every skinned vertex stay where they were. Skins whose matrices change get
// copies (skins and buffers may be shared with other assets).
void giveJointsTrsTransforms(Asset& asset);

} // namespace qvnx::gltf
