#include "formats/usd/lib/schema/MaterialBinding.h"

#include "formats/usd/lib/schema/Geom.h"
#include "formats/usd/lib/stage/Relationship.h"
#include "formats/usd/lib/stage/Stage.h"

#include <algorithm>
#include <string>

namespace qvnusd {
namespace {

constexpr const char* kStrengthKey = "bindMaterialAs";
constexpr std::string_view kStronger = "strongerThanDescendants";

std::string bindingName(std::string_view purpose)
{
    return purpose.empty() ? std::string("material:binding") : "material:binding:" + std::string(purpose);
}

std::string unquoted(const std::string& text)
{
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

// The strength the strongest record of the binding relationship declares.
BindingStrength bindingStrength(const Prim& prim, const std::string& name)
{
    for (const PrimSpecRef& ref : prim.primIndex().layerRecords) {
        const PropertySpec* layerRecord = ref.layer->property(ref.path.appendProperty(name));
        if (!layerRecord || !layerRecord->isRelationship)
            continue;
        for (const OpaqueMetadata& entry : layerRecord->otherMetadata)
            if (entry.key == kStrengthKey)
                return unquoted(entry.text) == kStronger ? BindingStrength::StrongerThanDescendants
                                                         : BindingStrength::WeakerThanDescendants;
    }
    return BindingStrength::WeakerThanDescendants;
}

struct DirectBinding {
    Prim material;
    BindingStrength strength = BindingStrength::WeakerThanDescendants;
};

bool directBinding(const Prim& prim, const std::string& name, DirectBinding& out)
{
    const Relationship relationship = prim.relationship(name);
    if (!relationship.isValid())
        return false;
    const std::vector<Path> targets = relationship.targets();
    if (targets.empty())
        return false;
    out.material = prim.stage()->primAtPath(targets.front());
    out.strength = bindingStrength(prim, name);
    return out.material.isValid();
}

// The binding of one relationship name found walking up from the prim.
Prim boundThrough(const Prim& prim, const std::string& name)
{
    Prim found;
    for (Prim at = prim; at.isValid() && !at.isPseudoRoot(); at = at.parent()) {
        DirectBinding binding;
        if (!directBinding(at, name, binding))
            continue;
        if (!found.isValid() || binding.strength == BindingStrength::StrongerThanDescendants)
            found = binding.material;
    }
    return found;
}

} // namespace

bool applyMaterialBindingAPI(const Prim& prim) { return applyApiSchema(prim, "MaterialBindingAPI"); }

bool bindMaterial(const Prim& prim, const Prim& material, BindingStrength strength, std::string_view purpose)
{
    if (!prim.isValid() || !material.isValid())
        return false;
    const std::string name = bindingName(purpose);
    const Relationship relationship = prim.createRelationship(name);
    if (!relationship.isValid() || !relationship.setTargets({material.path()}))
        return false;
    PropertySpec* layerRecord = prim.stage()->rootLayer()->property(prim.path().appendProperty(name));
    if (!layerRecord)
        return false;
    std::erase_if(layerRecord->otherMetadata, [](const OpaqueMetadata& entry) { return entry.key == kStrengthKey; });
    if (strength == BindingStrength::StrongerThanDescendants)
        layerRecord->otherMetadata.push_back(OpaqueMetadata{kStrengthKey, "\"" + std::string(kStronger) + "\""});
    return true;
}

Prim createMaterialBindSubset(const Prim& prim, std::string_view name, const std::vector<std::int32_t>& indices,
                              std::string_view elementType)
{
    return defineGeomSubset(prim, name, indices, elementType, "materialBind");
}

Prim computeBoundMaterial(const Prim& prim, std::string_view purpose)
{
    if (!prim.isValid())
        return {};
    if (!purpose.empty())
        if (Prim material = boundThrough(prim, bindingName(purpose)); material.isValid())
            return material;
    return boundThrough(prim, bindingName({}));
}

} // namespace qvnusd
