#pragma once

namespace qvnx {

class Node;

// Turns a Z-up scene into a Y-up one: appends a rotation of -90 degrees about X to the
// node's local transform, acting first in the node's own space, so content on +Z ends on +Y.
// A node in translation-rotation-scale form gets its quaternion q replaced by q * r, with r
// the quaternion of that rotation; translation and scale stay. A node in matrix form gets
// M * R.
void rotateZUp(Node& node);

} // namespace qvnx
