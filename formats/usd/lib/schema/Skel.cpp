#include "formats/usd/lib/schema/Skel.h"

#include "formats/usd/lib/schema/Geom.h"

namespace qvnusd {
namespace {

Relationship schemaRelationship(const Prim& prim, std::string_view name)
{
    Relationship existing = prim.relationship(name);
    return existing.isValid() ? existing : prim.createRelationship(name);
}

Attribute influencePrimvar(const Prim& mesh, std::string_view name, std::string_view typeName, int elementSize)
{
    const Primvar existing = primvar(mesh, name);
    if (existing.isValid())
        return existing.attribute();
    return createPrimvar(mesh, name, typeName, "vertex", elementSize).attribute();
}

} // namespace

Prim defineSkelRoot(Stage& stage, const Path& path) { return stage.definePrim(path, Token("SkelRoot")); }

Prim defineSkeleton(Stage& stage, const Path& path) { return stage.definePrim(path, Token("Skeleton")); }

Prim defineSkelAnimation(Stage& stage, const Path& path) { return stage.definePrim(path, Token("SkelAnimation")); }

Attribute skeletonJoints(const Prim& skeleton)
{
    return schemaAttribute(skeleton, "joints", "token[]", Variability::Uniform);
}

Attribute skeletonBindTransforms(const Prim& skeleton)
{
    return schemaAttribute(skeleton, "bindTransforms", "matrix4d[]", Variability::Uniform);
}

Attribute skeletonRestTransforms(const Prim& skeleton)
{
    return schemaAttribute(skeleton, "restTransforms", "matrix4d[]", Variability::Uniform);
}

Attribute animationJoints(const Prim& animation)
{
    return schemaAttribute(animation, "joints", "token[]", Variability::Uniform);
}

Attribute animationTranslations(const Prim& animation)
{
    return schemaAttribute(animation, "translations", "float3[]");
}

Attribute animationRotations(const Prim& animation) { return schemaAttribute(animation, "rotations", "quatf[]"); }

Attribute animationScales(const Prim& animation) { return schemaAttribute(animation, "scales", "half3[]"); }

bool applySkelBindingAPI(const Prim& prim) { return applyApiSchema(prim, "SkelBindingAPI"); }

Relationship skelSkeleton(const Prim& mesh)
{
    applySkelBindingAPI(mesh);
    return schemaRelationship(mesh, "skel:skeleton");
}

Relationship skelAnimationSource(const Prim& mesh)
{
    applySkelBindingAPI(mesh);
    return schemaRelationship(mesh, "skel:animationSource");
}

Attribute skelGeomBindTransform(const Prim& mesh)
{
    applySkelBindingAPI(mesh);
    return schemaAttribute(mesh, "primvars:skel:geomBindTransform", "matrix4d");
}

Attribute skelJointIndices(const Prim& mesh, int elementSize)
{
    applySkelBindingAPI(mesh);
    return influencePrimvar(mesh, "skel:jointIndices", "int[]", elementSize);
}

Attribute skelJointWeights(const Prim& mesh, int elementSize)
{
    applySkelBindingAPI(mesh);
    return influencePrimvar(mesh, "skel:jointWeights", "float[]", elementSize);
}

} // namespace qvnusd
