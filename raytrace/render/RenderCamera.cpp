#include "raytrace/render/RenderCamera.h"

#include <algorithm>
#include <limits>

namespace qvn {

Box3 transformBox(const Matrix4& matrix, const Box3& box)
{
    Box3 out;
    out.min.fill(std::numeric_limits<double>::max());
    out.max.fill(std::numeric_limits<double>::lowest());
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p{(corner & 1) ? box.max[0] : box.min[0], (corner & 2) ? box.max[1] : box.min[1],
                     (corner & 4) ? box.max[2] : box.min[2]};
        std::array<double, 4> q{};
        for (int r = 0; r < 4; ++r)
            q[r] = matrix[r] * p[0] + matrix[4 + r] * p[1] + matrix[8 + r] * p[2] + matrix[12 + r];
        for (int i = 0; i < 3; ++i) {
            const double v = q[i] / q[3];
            out.min[i] = std::min(out.min[i], v);
            out.max[i] = std::max(out.max[i], v);
        }
    }
    return out;
}

} // namespace qvn
