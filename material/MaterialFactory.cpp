/*
 * Builds new materials, each wrapped in a group of one, and brings an existing group to the glTF
 * model for export. The one-material constructor of MaterialGroup sets the active index to 0, so a
 * group made here can be read through getActiveMaterial at once.
 */
#include "material/MaterialFactory.h"

#include "material/AdobeStandardMaterial.h"
#include "material/GLTFMaterial.h"
#include "material/USDPreviewSurfaceMaterial.h"

namespace qvnmat {

std::shared_ptr<IMaterial> createMaterial(int kind)
{
    switch (kind) {
    case USDPreviewSurfaceKind: return std::make_shared<USDPreviewSurfaceMaterial>();
    case AdobeStandardKind: return std::make_shared<AdobeStandardMaterial>();
    default: return std::make_shared<GLTFMaterial>();
    }
}

std::shared_ptr<MaterialGroup> createNamedMaterial(int kind, const std::optional<std::string>& name)
{
    std::shared_ptr<IMaterial> material = createMaterial(kind);
    if (name)
        material->setName(*name);
    return std::make_shared<MaterialGroup>(std::move(material));
}

std::shared_ptr<MaterialGroup> createDefaultGLTFMaterial(const MaterialValue& baseColor, const MaterialValue& metallic,
                                                         const MaterialValue& roughness,
                                                         const std::optional<std::string>& name)
{
    auto material = std::make_shared<GLTFMaterial>();
    if (name)
        material->setName(*name);
    material->setValue(BaseColor, baseColor);
    material->setValue(Metallic, metallic);
    material->setValue(Roughness, roughness);
    return std::make_shared<MaterialGroup>(std::shared_ptr<IMaterial>(std::move(material)));
}

std::shared_ptr<MaterialGroup> makeGLTFMaterialGroup(const std::shared_ptr<MaterialGroup>& group,
                                                     TextureCloneCache& cache)
{
    if (!group)
        return nullptr;
    // The search covers all variants, not just the active one. A group with an active USD preview
    // material at 0 and a glTF material at 1 comes back unchanged with index 0, so the active
    // material of the result need not be a glTF one.
    if (group->getMaterialOfKind(GLTFKind, 0) || group->getMaterialOfKind(VRMKind, 0))
        return group;
    const std::shared_ptr<IMaterial> active = group->getActiveMaterial();
    if (!active)
        return nullptr;
    std::shared_ptr<IMaterial> converted = active->convertTo(GLTFKind, cache);
    if (!converted)
        return nullptr;
    // The new group starts with an empty name; neither the old group's name nor its inactive
    // variants are carried over.
    return std::make_shared<MaterialGroup>(std::move(converted));
}

} // namespace qvnmat
