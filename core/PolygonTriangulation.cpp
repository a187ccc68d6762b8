#include "core/PolygonTriangulation.h"

#include <cmath>
#include <cstddef>

namespace qvn {

namespace {

using Triangles = std::vector<std::array<std::uint32_t, 3>>;

struct Point2 {
    double x = 0.0;
    double y = 0.0;
};

// Ear clipping looks at every remaining corner for every ear, so its time grows with the
// square of the corner count; beyond this many corners a polygon is fanned so that a hostile
// file with one huge face cannot stall the reader.
constexpr std::size_t kMaxEarClippingCorners = 4096;

double cross(const Point2& a, const Point2& b, const Point2& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

void appendFan(const std::vector<std::uint32_t>& corners, Triangles& triangles)
{
    for (std::size_t i = 1; i + 1 < corners.size(); ++i)
        triangles.push_back({corners[0], corners[i], corners[i + 1]});
}

// The fan over corners 0 to count - 1.
void appendFan(std::size_t count, Triangles& triangles)
{
    for (std::uint32_t i = 1; i + 1 < count; ++i)
        triangles.push_back({0, i, i + 1});
}

// The corners projected onto the plane through them whose normal is Newell's normal, turned
// so that the outline runs counter-clockwise; empty when the normal vanishes.
std::vector<Point2> projectToBestPlane(const std::vector<std::array<double, 3>>& corners)
{
    double normal[3] = {0.0, 0.0, 0.0};
    const std::size_t n = corners.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = corners[i];
        const auto& b = corners[(i + 1) % n];
        normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
        normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
        normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (!(length > 0.0) || !std::isfinite(length))
        return {};
    for (double& component : normal)
        component /= length;
    // u: any unit vector across the normal; v = normal x u, so (u, v, normal) is right-handed
    // and the outline, wound counter-clockwise about its Newell normal, stays so in (u, v).
    double u[3];
    if (std::fabs(normal[0]) < 0.9) {
        u[0] = 0.0;
        u[1] = normal[2];
        u[2] = -normal[1];
    } else {
        u[0] = -normal[2];
        u[1] = 0.0;
        u[2] = normal[0];
    }
    const double uLength = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& component : u)
        component /= uLength;
    const double v[3] = {normal[1] * u[2] - normal[2] * u[1], normal[2] * u[0] - normal[0] * u[2],
                         normal[0] * u[1] - normal[1] * u[0]};
    std::vector<Point2> points(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = corners[i];
        points[i] = {p[0] * u[0] + p[1] * u[1] + p[2] * u[2], p[0] * v[0] + p[1] * v[1] + p[2] * v[2]};
    }
    return points;
}

bool isConvex(const std::vector<Point2>& points, double tolerance)
{
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i)
        if (cross(points[(i + n - 1) % n], points[i], points[(i + 1) % n]) < -tolerance)
            return false;
    return true;
}

bool insideOrOnTriangle(const Point2& p, const Point2& a, const Point2& b, const Point2& c)
{
    return cross(a, b, p) >= 0.0 && cross(b, c, p) >= 0.0 && cross(c, a, p) >= 0.0;
}

bool samePoint(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }

// Whether the corner at position i of the remaining outline is an ear: convex, and no other
// remaining corner lies in the triangle it cuts off.
bool isEar(const std::vector<Point2>& points, const std::vector<std::uint32_t>& remaining, std::size_t i,
           double tolerance)
{
    const std::size_t m = remaining.size();
    const Point2& a = points[remaining[(i + m - 1) % m]];
    const Point2& b = points[remaining[i]];
    const Point2& c = points[remaining[(i + 1) % m]];
    if (cross(a, b, c) <= tolerance)
        return false;
    for (std::size_t k = 0; k < m; ++k) {
        if (k == i || k == (i + m - 1) % m || k == (i + 1) % m)
            continue;
        const Point2& p = points[remaining[k]];
        if (samePoint(p, a) || samePoint(p, b) || samePoint(p, c))
            continue;
        if (insideOrOnTriangle(p, a, b, c))
            return false;
    }
    return true;
}

void clipEars(const std::vector<Point2>& points, double tolerance, Triangles& triangles)
{
    std::vector<std::uint32_t> remaining(points.size());
    for (std::size_t i = 0; i < remaining.size(); ++i)
        remaining[i] = static_cast<std::uint32_t>(i);
    std::size_t i = 0;
    std::size_t triedSinceLastEar = 0;
    while (remaining.size() > 3) {
        const std::size_t m = remaining.size();
        if (triedSinceLastEar >= m) {
            appendFan(remaining, triangles);
            return;
        }
        i %= m;
        if (isEar(points, remaining, i, tolerance)) {
            triangles.push_back({remaining[(i + m - 1) % m], remaining[i], remaining[(i + 1) % m]});
            remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(i));
            triedSinceLastEar = 0;
            // Step back so the corner before the ear, which changed, is tried next.
            i = (i + remaining.size() - 1) % remaining.size();
        } else {
            ++i;
            ++triedSinceLastEar;
        }
    }
    triangles.push_back({remaining[0], remaining[1], remaining[2]});
}

} // namespace

void triangulatePolygon(const std::vector<std::array<double, 3>>& corners, Triangles& triangles)
{
    const std::size_t n = corners.size();
    if (n < 3)
        return;
    if (n == 3 || n > kMaxEarClippingCorners) {
        appendFan(n, triangles);
        return;
    }
    const std::vector<Point2> points = projectToBestPlane(corners);
    if (points.empty()) {
        appendFan(n, triangles);
        return;
    }
    // Cross products scale with the square of the polygon's size; a tolerance relative to it
    // lets nearly straight corners count as convex.
    double extent = 0.0;
    for (const Point2& p : points)
        extent = std::fmax(extent, std::fmax(std::fabs(p.x - points[0].x), std::fabs(p.y - points[0].y)));
    const double tolerance = extent * extent * 1e-12;
    if (isConvex(points, tolerance)) {
        appendFan(n, triangles);
        return;
    }
    clipEars(points, tolerance, triangles);
}

std::vector<std::array<std::uint32_t, 3>> triangulatePolygon(const std::vector<std::array<double, 3>>& corners)
{
    Triangles triangles;
    if (corners.size() >= 3)
        triangles.reserve(corners.size() - 2);
    triangulatePolygon(corners, triangles);
    return triangles;
}

} // namespace qvn
