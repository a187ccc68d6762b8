#pragma once

#include <array>

namespace qvnx {

// The camera position that frames the box: right, up and view axes are the rows of the
// camera rotation; aspect is width / height; fovY the vertical field of view in radians.
std::array<double, 3> framingDistance(const std::array<double, 3>& right, const std::array<double, 3>& up,
                                      const std::array<double, 3>& view, const std::array<double, 3>& boxMin,
                                      const std::array<double, 3>& boxMax, double aspect, double fovY);

} // namespace qvnx
