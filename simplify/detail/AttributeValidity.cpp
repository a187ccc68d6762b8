#include "simplify/detail/AttributeValidity.h"

#include <cmath>

namespace qvn {

namespace {

// Cosines of the sliver limits: an old texture triangle with an angle below 0.5 degrees (or
// above 179.5) at its first or second corner is already a sliver; a new one is refused below
// 0.25 degrees (or above 179.75).
constexpr double kOldSliverCosine = 0.9999619230641713;
constexpr double kNewSliverCosine = 0.9999904807207345;

UvCorner difference(const UvCorner& a, const UvCorner& b) { return {a[0] - b[0], a[1] - b[1]}; }

UvCorner unitOrZero(const UvCorner& d)
{
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    return length > 0.0 ? UvCorner{d[0] / length, d[1] / length} : d;
}

double cross2(const UvCorner& a, const UvCorner& b) { return a[0] * b[1] - a[1] * b[0]; }
double dot2(const UvCorner& a, const UvCorner& b) { return a[0] * b[0] + a[1] * b[1]; }

double signedArea(const std::array<UvCorner, 3>& t)
{
    return cross2(difference(t[1], t[0]), difference(t[2], t[0])) / 2.0;
}

// Squared side lengths between these bounds keep every product of the quick test below in
// the normal range of doubles.
constexpr double kQuickTestSmallest = 1e-150;
constexpr double kQuickTestLargest = 1e150;
// A squared cosine below this (an angle more than 0.81 degrees away from 0 and 180) is far from
// both sliver limits: its cosine is below 0.99995, under both limit cosines by more than 1e-5,
// which no rounding of either test comes near.
constexpr double kClearlyOpenCosineSquared = 0.9999;
static_assert(kOldSliverCosine > 0.99995 && kNewSliverCosine > 0.99995);

// Whether the angle between the sides d and e is clearly no sliver angle, judged without
// square roots and divisions: (d.e)^2 < 0.9999 |d|^2 |e|^2 for sides of sane lengths. False
// leaves the answer to the exact test with unit vectors (also for zero, huge, tiny or
// non-finite sides).
bool clearlyOpen(const UvCorner& d, const UvCorner& e)
{
    const double dd = dot2(d, d);
    const double ee = dot2(e, e);
    if (!(dd >= kQuickTestSmallest && dd <= kQuickTestLargest && ee >= kQuickTestSmallest && ee <= kQuickTestLargest))
        return false;
    const double de = dot2(d, e);
    return de * de < kClearlyOpenCosineSquared * (dd * ee);
}

// Whether the angle between the sides d and e, as the cosine of their unit vectors, is within
// the limit of 0 or 180 degrees.
bool nearlyParallel(const UvCorner& d, const UvCorner& e, double cosine)
{
    if (clearlyOpen(d, e))
        return false;
    return std::fabs(dot2(unitOrZero(d), unitOrZero(e))) > cosine;
}

// Whether the angle at the first or the second corner is within the limit of 0 or 180 degrees
// (cosine is one of the two sliver limits).
bool isSliver(const std::array<UvCorner, 3>& t, double cosine)
{
    const UvCorner d10 = difference(t[1], t[0]);
    const UvCorner d20 = difference(t[2], t[0]);
    const UvCorner d21 = difference(t[2], t[1]);
    return nearlyParallel(d10, d20, cosine) || nearlyParallel(d21, d10, cosine);
}

bool hasCoincidentCorners(const std::array<UvCorner, 3>& t) { return t[0] == t[1] || t[1] == t[2] || t[0] == t[2]; }

} // namespace

bool uvTriangleTurnsBad(const std::array<UvCorner, 3>& before, const std::array<UvCorner, 3>& after)
{
    const double oldArea = signedArea(before);
    const double newArea = signedArea(after);
    if (std::signbit(oldArea) != std::signbit(newArea) && std::fabs(oldArea) > 0.0 && std::fabs(newArea) > 0.0)
        return true;
    // A zero-length side gives a dot product of 0 and would pass the angle test: a triangle
    // crushed onto coincident corners is a sliver, unless it had such corners already.
    const bool crushed = hasCoincidentCorners(after);
    // The new triangle is judged first: when it is neither crushed nor a sliver the answer is
    // no whatever the old one was, and most faces around a collapse end there.
    if (!crushed && !isSliver(after, kNewSliverCosine))
        return false;
    // A triangle that already was a sliver may stay one.
    if (isSliver(before, kOldSliverCosine))
        return false;
    return crushed ? !hasCoincidentCorners(before) : true;
}

bool facesMixMaterials(const std::vector<std::uint32_t>& triangleIds, const std::vector<std::uint32_t>& edgeFaces,
                       const std::vector<std::uint32_t>& around)
{
    if (edgeFaces.empty() || edgeFaces.front() >= triangleIds.size())
        return false;
    const std::uint32_t first = triangleIds[edgeFaces.front()];
    auto differs = [&](std::uint32_t face) { return face < triangleIds.size() && triangleIds[face] != first; };
    for (const std::uint32_t face : edgeFaces) {
        if (differs(face))
            return true;
    }
    for (const std::uint32_t face : around) {
        if (differs(face))
            return true;
    }
    return false;
}

} // namespace qvn
