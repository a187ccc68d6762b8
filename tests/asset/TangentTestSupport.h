#pragma once

#include "asset/Mesh.h"
#include "core/SettingsAccess.h"
#include "tests/support/FakeSettingsAccess.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace tangent_test {

using SettingsGuard = qvn::Service<qvnx::ISettingsAccess>::Guard;

// Settings access with the given hard angle and consistency-check flag.
inline std::shared_ptr<qvntest::FakeSettingsAccess> settings(double hardAngle, bool checks = false)
{
    auto fake = std::make_shared<qvntest::FakeSettingsAccess>();
    fake->hardAngle = hardAngle;
    fake->consistencyChecks = checks;
    return fake;
}

// A UV sphere of radius 1: `rings` bands from pole to pole and `segments` around, one
// position per pole, a seam where u wraps from 1 to 0 (UV points there are doubled) and
// one UV point per segment at each pole. Wound outwards.
inline qvnx::Mesh uvSphere(std::uint32_t rings, std::uint32_t segments)
{
    const double pi = 3.141592653589793;
    qvnx::Mesh mesh;
    qvn::DoubleVector& p = *mesh.positions;
    // Vertex 0 is the north pole, 1 the south pole, then rings - 1 latitude rows.
    p.vector() = {0, 0, 1, 0, 0, -1};
    for (std::uint32_t r = 1; r < rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            const double theta = pi * r / rings, phi = 2 * pi * s / segments;
            p.vector().insert(p.vector().end(),
                              {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
        }
    auto vertex = [&](std::uint32_t r, std::uint32_t s) -> std::uint32_t {
        if (r == 0)
            return 0;
        if (r == rings)
            return 1;
        return 2 + (r - 1) * segments + s % segments;
    };
    mesh.addUvSet();
    qvn::DoubleVector& uv = mesh.uvSets[0];
    for (std::uint32_t r = 0; r <= rings; ++r)
        for (std::uint32_t s = 0; s <= segments; ++s)
            uv.vector().insert(uv.vector().end(), {double(s) / segments, 1.0 - double(r) / rings});
    auto uvPoint = [&](std::uint32_t r, std::uint32_t s) { return r * (segments + 1) + s; };
    auto corner = [&](std::uint32_t r, std::uint32_t s) {
        mesh.positionIndices.pushBack(vertex(r, s));
        mesh.uvIndexSets[0].pushBack(uvPoint(r, s));
    };
    for (std::uint32_t r = 0; r < rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            if (r != 0) { // (r, s), (r + 1, s), (r + 1, s + 1) [upper triangle skipped at the north pole]
                corner(r, s);
                corner(r + 1, s);
                corner(r, s + 1);
            }
            if (r + 1 != rings) {
                corner(r, s + 1);
                corner(r + 1, s);
                corner(r + 1, s + 1);
            }
        }
    return mesh;
}

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace tangent_test
