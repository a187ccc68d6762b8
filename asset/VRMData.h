#pragma once

#include "material/VRMMaterial.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvnx {

// The VRM 0.x data of an asset. The parts the system edits are typed members; the rest is
// kept as JSON text that the writer puts back unchanged.
// Copies copy every member; the standard containers make self-assignment a no-op.
struct VRMData {
    struct HumanBone {
        std::string bone;       // VRM bone name
        std::int32_t node = -1; // node index in the source file
        bool useDefaultValues = true;
    };
    struct Humanoid {
        double armStretch = 0.0;
        double feetSpacing = 0.0;
        bool hasTranslationDoF = false;
        std::vector<HumanBone> humanBones;
    };
    struct FirstPerson {
        std::int32_t firstPersonBone = -1;
        std::string rest; // the rest of "firstPerson" as JSON text
    };
    struct BoneGroup {
        std::vector<std::int32_t> bones; // node indices
        std::string rest;
    };
    struct ColliderGroup {
        std::int32_t node = -1; // node index
        std::string rest;
    };
    struct SecondaryAnimation {
        std::vector<BoneGroup> boneGroups;
        std::vector<ColliderGroup> colliderGroups;
    };

    bool present = false;
    // The "meta" object as JSON text, without its "texture" member.
    std::string meta;
    Humanoid humanoid;
    FirstPerson firstPerson;
    SecondaryAnimation secondaryAnimation;
    // The "blendShapeMaster" object as JSON text.
    std::string blendShapeMaster;
    // One record per "materialProperties" entry; VRM materials refer to them by position.
    std::vector<qvnmat::VRMMaterial::VRMMaterialProperty> materialProperties;
    // Carried and stored with the VRM data; nothing in the asset model reads it.
    std::map<std::uint32_t, std::uint32_t> indexMap;
};

} // namespace qvnx
