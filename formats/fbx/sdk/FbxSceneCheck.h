#pragma once

// The data check of a scene: bounds and consistency of the meshes' index arrays, the counts
// of direct arrays against their mapping modes, polygons with fewer than three distinct
// corners, the key order of animation curves, and what the reading passed over in the file
// as a whole (connection records it could not read or that name absent objects, objects fewer
// than the Definitions count). Never throws.

#include <string>
#include <vector>

namespace qvnfbx {

class Scene;

// True when nothing is wrong; each problem adds a detail text.
bool checkScene(const Scene& scene, std::vector<std::string>& details);

} // namespace qvnfbx
