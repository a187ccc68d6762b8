#pragma once

#include "material/GLTFMaterial.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvnmat {

// A glTF material of a VRM 0.x file that refers to one VRM material property record of
// the asset (the asset's VRM data holds the list).
class VRMMaterial : public GLTFMaterial {
public:
    // One entry of the VRM "materialProperties" array.
    struct VRMMaterialProperty {
        bool present = false;
        std::string name;
        double renderQueue = 0.0;
        std::string shader;
        // The texture property names that belong to each material slot.
        std::map<AttributeSlot, std::set<std::string>> textureNames;
        std::map<std::string, double> floatProperties;
        std::map<std::string, std::vector<double>> vectorProperties;
        // Texture indices by property name.
        std::map<std::string, std::int32_t> textureProperties;
        std::map<std::string, bool> keywordMap;
        std::map<std::string, std::string> tagMap;

        // Equal shader, render queue, float and vector properties, keyword and tag maps;
        // numbers compare as numbers, so a NaN never equals. present, name, textureNames
        // and textureProperties are not compared: materials that differ only there can
        // share one record.
        bool equals(const VRMMaterialProperty& other) const;
    };

    // Index of the material's record in the asset's list of VRM material properties;
    // -1 means none.
    std::int32_t vrmPropertyIndex = -1;

    // Copies the property index too.
    std::shared_ptr<IMaterial> clone() const override;
    int kind() const override;
};

// The index of the first record of the list that equals the given one; when none does, the
// record is appended and the new index returned. This is how VRM materials with equal
// properties come to share one record.
std::int32_t addSharedVRMProperty(std::vector<VRMMaterial::VRMMaterialProperty>& properties,
                                  const VRMMaterial::VRMMaterialProperty& property);

} // namespace qvnmat
