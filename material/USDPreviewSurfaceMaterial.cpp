/*
 * Describes the UsdPreviewSurface model through one constant table and converts such a material to
 * glTF. The slot queries look up their row with findUsdSlot and fall back to a neutral answer when
 * there is none, so support, names, defaults and component counts all change with the table. The
 * conversion builds a new GLTFMaterial and reads the source without changing it.
 */
#include "material/USDPreviewSurfaceMaterial.h"

#include "material/ConversionSteps.h"
#include "material/GLTFMaterial.h"

namespace qvnmat {
namespace {

// One row of the slot table. Value support has no field of its own: it follows from a name that is
// not empty, while texture support is a separate flag. IOR therefore takes a value but no texture,
// and Diffuse has a default and 3 components but supports neither.
struct UsdSlot {
    AttributeSlot slot;
    // Must not be null, because hasInput reads its first character and modelPropertyName builds a
    // string from it.
    const char* name; // "" when the model has no input for the slot
    bool texture;
    MaterialValue defaultValue;
    int components;
};

constexpr MaterialValue kUsdGrey{0.18, 0.18, 0.18, 1.0};

// The slots the model knows; every other slot has no name, no value or texture support,
// the default (0, 0, 0, 0) and no components.
constexpr UsdSlot kUsdSlots[] = {
    {BaseColor, "diffuseColor", true, kUsdGrey, 3},
    {Opacity, "opacity", true, MaterialValue::all(1.0), 1},
    {Metallic, "metallic", true, MaterialValue{}, 1},
    {Roughness, "roughness", true, MaterialValue::all(0.5), 1},
    {Emissive, "emissiveColor", true, MaterialValue{}, 3},
    {TSNormal, "normal", true, MaterialValue{0.0, 0.0, 1.0, 0.0}, 3},
    {NormalScale, "", false, MaterialValue::all(1.0), 0},
    {Occlusion, "occlusion", true, MaterialValue::all(1.0), 1},
    {Displacement, "displacement", true, MaterialValue{}, 1},
    {Diffuse, "", false, kUsdGrey, 3},
    {Clearcoat, "clearcoat", true, MaterialValue{}, 1},
    {ClearcoatRoughness, "clearcoatRoughness", true, MaterialValue::all(0.01), 1},
    {IOR, "ior", false, MaterialValue::all(1.5), 1},
};

// Returns the first matching row, so a second row for the same slot would have no effect. Callers
// must handle null.
const UsdSlot* findUsdSlot(AttributeSlot slot)
{
    for (const UsdSlot& entry : kUsdSlots) {
        if (entry.slot == slot)
            return &entry;
    }
    return nullptr;
}

bool hasInput(const UsdSlot* entry) { return entry && *entry->name != '\0'; }

} // namespace

std::shared_ptr<IMaterial> USDPreviewSurfaceMaterial::clone() const
{
    return std::make_shared<USDPreviewSurfaceMaterial>(*this);
}

int USDPreviewSurfaceMaterial::kind() const { return USDPreviewSurfaceKind; }

bool USDPreviewSurfaceMaterial::supportsValue(AttributeSlot slot) const { return hasInput(findUsdSlot(slot)); }

bool USDPreviewSurfaceMaterial::supportsTexture(AttributeSlot slot) const
{
    const UsdSlot* entry = findUsdSlot(slot);
    return entry && entry->texture;
}

std::string USDPreviewSurfaceMaterial::modelPropertyName(AttributeSlot slot) const
{
    const UsdSlot* entry = findUsdSlot(slot);
    return entry ? entry->name : "";
}

MaterialValue USDPreviewSurfaceMaterial::defaultValue(AttributeSlot slot) const
{
    const UsdSlot* entry = findUsdSlot(slot);
    return entry ? entry->defaultValue : MaterialValue{};
}

int USDPreviewSurfaceMaterial::componentCount(AttributeSlot slot) const
{
    const UsdSlot* entry = findUsdSlot(slot);
    return entry ? entry->components : 0;
}

std::shared_ptr<GLTFMaterial> convertUsdToGltf(const USDPreviewSurfaceMaterial& source, TextureCloneCache& cache)
{
    auto target = std::make_shared<GLTFMaterial>();
    copyNameAndAlpha(*target, source);
    copyTextures(
        cache, source, *target,
        {BaseColor, Opacity, Roughness, Metallic, Occlusion, TSNormal, Emissive, Clearcoat, ClearcoatRoughness});
    // Roughness and Metallic are left out of this list because they are copied separately below.
    // Displacement is in neither list, although the USD model has an input for it.
    copyValues(*target, source,
               {BaseColor, Opacity, NormalScale, Emissive, IOR, Clearcoat, ClearcoatRoughness, ClearcoatNormalScale,
                Unlit, DoubleSided});
    // The two models' defaults differ (USD roughness 0.5, glTF 1.0): always explicit.
    target->copyFactorFrom(Roughness, source);
    // Metallic differs as well: an unset USD value means 0, while glTF reads a missing metallic
    // factor as 1, which would turn a plain surface into metal.
    target->copyFactorFrom(Metallic, source);
    return target;
}

} // namespace qvnmat
