#include "material/VRMMaterial.h"

namespace qvnmat {

bool VRMMaterial::VRMMaterialProperty::equals(const VRMMaterialProperty& other) const
{
    // The maps' own comparisons check sizes first and then the entries pairwise with ==,
    // so NaN numbers never compare equal.
    return shader == other.shader && renderQueue == other.renderQueue && floatProperties == other.floatProperties &&
           vectorProperties == other.vectorProperties && keywordMap == other.keywordMap && tagMap == other.tagMap;
}

std::shared_ptr<IMaterial> VRMMaterial::clone() const { return std::make_shared<VRMMaterial>(*this); }

int VRMMaterial::kind() const { return VRMKind; }

std::int32_t addSharedVRMProperty(std::vector<VRMMaterial::VRMMaterialProperty>& properties,
                                  const VRMMaterial::VRMMaterialProperty& property)
{
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (properties[i].equals(property))
            return static_cast<std::int32_t>(i);
    }
    properties.push_back(property);
    return static_cast<std::int32_t>(properties.size() - 1);
}

} // namespace qvnmat
