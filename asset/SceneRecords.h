#pragma once

#include "asset/BufferData.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvnx {

// A perspective or orthographic camera. Every double is -1 when the source does not give
// it; importers start from these defaults and set only what the file gives.
struct Camera {
    std::int32_t type = 0; // 0 perspective, 1 orthographic
    std::string name;
    double focalLength = -1.0;
    double horizontalAperture = -1.0; // film width
    double horizontalApertureOffset = -1.0;
    double verticalAperture = -1.0; // film height
    double verticalApertureOffset = -1.0;
    double focusDistance = -1.0;
    double fStop = -1.0;
    double aspectRatio = -1.0;
    // Set by no importer; copied and stored with the others.
    double reserved = -1.0;
    double yfov = -1.0; // vertical field of view, radians
    double xmag = -1.0;
    double ymag = -1.0;
    double znear = -1.0; // near clipping distance
    double zfar = -1.0;  // far clipping distance
};

// A punctual light, with the defaults of the glTF punctual-light extension.
struct Light {
    std::int32_t type = 0; // 0 directional, 1 point, 2 spot
    std::string name;
    std::array<double, 3> color{1.0, 1.0, 1.0}; // linear RGB
    double intensity = 1.0;
    double range = 0.0; // 0 when the source gives no range
    double innerConeAngle = 0.0;
    double outerConeAngle = 0.7853981633974483; // pi / 4
};

// The joints of a skinned mesh. Copies share the inverse bind matrices.
struct Skin {
    // 16 components per joint; empty when the source gives none.
    std::shared_ptr<BufferData> inverseBindMatrices;
    // Node ids of the joints in joint order; meshes refer to joints by position here.
    std::vector<std::int32_t> joints;
    // Node id of the skeleton root the source named; -1 none.
    std::int32_t skeleton = -1;
    std::string name;
};

} // namespace qvnx
