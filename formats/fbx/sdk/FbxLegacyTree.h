#pragma once

// FBX 6.0 and 6.1 documents in the shape of 7.x ones (internal to the layer). A 6.x file names
// its objects instead of numbering them ("Model::Box01"), keeps a mesh's geometry inside its
// model, lists properties as "Property" records of Properties60, puts the global settings and
// the scene information among the objects, attaches textures to models through a mesh's
// texture layer, and stores animation as Takes of per-node channels. The upgrade gives every
// object an id, splits geometry and attributes off their models, writes Properties70, moves
// the settings and scene information where 7.x has them, connects layer textures to the
// materials they show on, and turns Takes into animation stacks, layers, curve nodes and
// curves, so that one document reader serves both.

#include "formats/fbx/sdk/FbxElement.h"

namespace qvnfbx {

// True for a tree whose objects are named rather than numbered (a 6.x document).
bool isLegacyTree(const Element& root);

// Rewrites a 6.x tree in place into the 7.x shape.
void upgradeLegacyTree(Element& root);

} // namespace qvnfbx
