#pragma once

#include "formats/usd/lib/stage/Attribute.h"
#include "formats/usd/lib/stage/Prim.h"
#include "formats/usd/lib/stage/Relationship.h"
#include "formats/usd/lib/stage/Stage.h"

namespace qvnusd {

Prim defineSkelRoot(Stage& stage, const Path& path);
Prim defineSkeleton(Stage& stage, const Path& path);
Prim defineSkelAnimation(Stage& stage, const Path& path);

// Skeleton: joints (token[]), bindTransforms and restTransforms (matrix4d[]).
Attribute skeletonJoints(const Prim& skeleton);
Attribute skeletonBindTransforms(const Prim& skeleton);
Attribute skeletonRestTransforms(const Prim& skeleton);

// SkelAnimation: joints (token[]), translations (float3[]), rotations (quatf[]) and
// scales (half3[]).
Attribute animationJoints(const Prim& animation);
Attribute animationTranslations(const Prim& animation);
Attribute animationRotations(const Prim& animation);
Attribute animationScales(const Prim& animation);

// Lists the SkelBindingAPI schema on the prim (once): readers take a mesh's skinning only
// from prims that apply it.
bool applySkelBindingAPI(const Prim& prim);

// The skinning of a mesh: the skeleton and animation relationships, the geometry bind
// transform and the joint influences. Each applies the binding API to the prim.
Relationship skelSkeleton(const Prim& mesh);
Relationship skelAnimationSource(const Prim& mesh);
Attribute skelGeomBindTransform(const Prim& mesh);
// "primvars:skel:jointIndices" (int[]) and "primvars:skel:jointWeights" (float[]), created
// with vertex interpolation and the given influences per point.
Attribute skelJointIndices(const Prim& mesh, int elementSize = 4);
Attribute skelJointWeights(const Prim& mesh, int elementSize = 4);

} // namespace qvnusd
