#pragma once

// Helpers the FBX reader and writer share.

#include "formats/fbx/sdk/FbxAxisSystem.h"
#include "formats/fbx/sdk/FbxMatrix.h"
#include "formats/fbx/sdk/FbxSystemUnit.h"

#include <Eigen/Core>

namespace qvnx {

// "FBX scene axis system: Y up, right handed" at info level 4.
void logFbxAxisSystem(const qvnfbx::AxisSystem& axes);
// "FBX scene system unit: cm" (or the unit's name, "unknown" for no named one) at level 4.
void logFbxSystemUnit(const qvnfbx::SystemUnit& unit);
// The layer's row-vector matrix as a column-vector matrix (its transpose); the identity when
// an element is not finite.
Eigen::Matrix4d toMatrix4d(const qvnfbx::Matrix& matrix);

// The user property (a number, flag "U") of a written material that is masked: its alpha
// cutoff. The cutout map of such a material is already thresholded at the cutoff, so readers
// that only know the map see the same mask.
inline constexpr const char* kAlphaCutoffProperty = "AlphaCutoff";

} // namespace qvnx
