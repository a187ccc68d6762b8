/*
 * Improves a disc layout by minimising a distortion energy plus a barrier that keeps the chart's
 * boundary from touching itself. forwardBijectiveParameterize takes the start layout from
 * fixedBoundaryParameterize, lets BijectiveEnergy::setup record the rest shape, and hands the
 * minimiser evaluateBijectiveEnergy and flipBoundedLineSearch, which both receive the energy
 * object as an untyped pointer. The line search limits steps to stay short of the first triangle
 * collapse or boundary contact. If the minimiser fails, gradient descent under the same limits
 * moves the layout and the minimiser runs once more. The energy object also holds scratch grids,
 * marks and a gradient buffer, so one object cannot serve two evaluations at the same time.
 */
#include "uv/ForwardBijective.h"

#include "core/Log.h"
#include "core/Parallel.h"
#include "uv/AngleTools.h"
#include "uv/FixedBoundary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>

namespace qvn {

namespace {

struct Vec2 {
    double x = 0.0;
    double y = 0.0;
};

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(double s, Vec2 a) { return {s * a.x, s * a.y}; }
double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
// Twice the signed area of the triangle spanned by a and b, positive when b lies counterclockwise
// from a. It also equals dot(rot(a), b), which the gradients below rely on.
double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
// A quarter turn counterclockwise: (1, 0) becomes (0, 1).
Vec2 rot(Vec2 w) { return {-w.y, w.x}; }
double length(Vec2 a) { return std::sqrt(dot(a, a)); }

// Values are interleaved as u, v per vertex. The same layout holds for step directions and
// gradients, so this also reads a vertex's velocity from a direction array.
Vec2 pointOf(const double* x, std::uint64_t vertex) { return {x[2 * vertex], x[2 * vertex + 1]}; }

void addTo(double* g, std::uint64_t vertex, Vec2 value)
{
    g[2 * vertex] += value.x;
    g[2 * vertex + 1] += value.y;
}

// Stands in for infinity when no triangle limits the step, so that the swept paths in
// maxBoundaryStep keep finite end points.
constexpr double kNoStepBound = 10000.0;

// The smallest positive root of c0 + c1 s + c2 s^2, or +infinity when there is none.
double smallestPositiveRoot(double c0, double c1, double c2)
{
    constexpr double none = std::numeric_limits<double>::infinity();
    if (c2 != 0.0) {
        // Divides by c2 and solves s^2 + p s + c0 / c2 = 0. For 2 - 3 s + s^2, p is -3 and disc is
        // 0.25, so r1 = 2, r2 = 1 and the result is 1.
        const double p = c1 / c2;
        const double disc = p * p / 4.0 - c0 / c2;
        const double r1 = std::sqrt(disc) - p / 2.0;
        const double r2 = -p / 2.0 - std::sqrt(disc);
        // r1 is the larger root, so if it is not positive neither is r2. A negative disc makes
        // both roots NaN, which fails this comparison and correctly ends in no root.
        if (r1 > 0.0)
            return (0.0 < r2 && r2 < r1) ? r2 : r1;
        return none;
    }
    if (c1 != 0.0) {
        const double root = -c0 / c1;
        return root > 0.0 ? root : none;
    }
    return none;
}

// The box of the points of the given vertices, grown by margin on every side.
UvBox boxOfVertices(const double* x, const std::vector<std::uint64_t>& vertices, double margin)
{
    // The box starts inverted, so the first point sets all four sides.
    UvBox box{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
              std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    for (const std::uint64_t vertex : vertices) {
        const Vec2 p = pointOf(x, vertex);
        box.minU = std::min(box.minU, p.x);
        box.minV = std::min(box.minV, p.y);
        box.maxU = std::max(box.maxU, p.x);
        box.maxV = std::max(box.maxV, p.y);
    }
    box.minU -= margin;
    box.minV -= margin;
    box.maxU += margin;
    box.maxV += margin;
    return box;
}

UvBox boxOfPoints(std::initializer_list<Vec2> points)
{
    UvBox box{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
              std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    for (const Vec2 p : points) {
        box.minU = std::min(box.minU, p.x);
        box.minV = std::min(box.minV, p.y);
        box.maxU = std::max(box.maxU, p.x);
        box.maxV = std::max(box.maxV, p.y);
    }
    return box;
}

// The cotangent of the angle between the 3D edges a and b.
double cotangent(const double* a, const double* b)
{
    const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    // The cosine gives the cotangent as cos / sin, with the sine taken as positive because a
    // triangle's angle lies between 0 and 180 degrees. For 60 degrees this is 0.5 / 0.866, about
    // 0.577.
    const double cosine = ab / (la * lb);
    return cosine / std::sqrt(1.0 - cosine * cosine);
}

void difference(const double* p, const double* q, double* out)
{
    for (int k = 0; k < 3; ++k)
        out[k] = p[k] - q[k];
}

double lengthSq3(const double* a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; }

} // namespace

// Covers just the points that the chart's indices use, not the whole position array. With no
// indices the minimum stays above the maximum.
PositionBounds chartPositionBounds(const UIntVector& indices, const DoubleVector& positions)
{
    PositionBounds bounds;
    for (int k = 0; k < 3; ++k) {
        bounds.min[k] = std::numeric_limits<double>::max();
        bounds.max[k] = std::numeric_limits<double>::lowest();
    }
    for (std::size_t c = 0; c < indices.size(); ++c) {
        const double* p = positions.at(3 * std::size_t(indices[c]));
        for (int k = 0; k < 3; ++k) {
            bounds.min[k] = std::min(bounds.min[k], p[k]);
            bounds.max[k] = std::max(bounds.max[k], p[k]);
        }
    }
    return bounds;
}

void BijectiveEnergy::setup(const Chart& chart, const DoubleVector& positions, const ChartMesh& mesh)
{
    const PositionBounds bounds = chartPositionBounds(chart.positionIndices, positions);
    const double extent =
        std::max({bounds.max[0] - bounds.min[0], bounds.max[1] - bounds.min[1], bounds.max[2] - bounds.min[2]});
    // Scales the longest side of the chart's bounding box to 1, so the energy and the barrier
    // distance do not depend on the units of the model.
    const double scale = 1.0 / extent;

    const std::size_t triangleCount = chart.positionIndices.size() / 3;
    triangles.assign(triangleCount, BijectiveTriangle{});
    for (std::size_t t = 0; t < triangleCount; ++t) {
        BijectiveTriangle& tri = triangles[t];
        // Vertices are UV indices, while the rest shape below comes from position indices; corners
        // at the same place in both buffers belong together.
        tri.vertexI = chart.uvIndices[3 * t];
        tri.vertexJ = chart.uvIndices[3 * t + 1];
        tri.vertexK = chart.uvIndices[3 * t + 2];
        double p[3][3];
        for (int corner = 0; corner < 3; ++corner) {
            const double* source = positions.at(3 * std::size_t(chart.positionIndices[3 * t + std::size_t(corner)]));
            for (int k = 0; k < 3; ++k)
                p[corner][k] = source[k] * scale;
        }
        double ij[3], ik[3], ji[3], jk[3], ki[3], kj[3];
        difference(p[1], p[0], ij);
        difference(p[2], p[0], ik);
        difference(p[0], p[1], ji);
        difference(p[2], p[1], jk);
        difference(p[0], p[2], ki);
        difference(p[1], p[2], kj);
        const double normal[3] = {ij[1] * ik[2] - ij[2] * ik[1], ij[2] * ik[0] - ij[0] * ik[2],
                                  ij[0] * ik[1] - ij[1] * ik[0]};
        tri.area = std::sqrt(lengthSq3(normal)) / 2.0;
        // These lengths, the dot product and the cotangents are all that the energy needs of the
        // 3D shape, so the minimiser never goes back to the positions.
        tri.lengthSqIJ = lengthSq3(ij);
        tri.lengthSqIK = lengthSq3(ik);
        tri.dotIJK = ik[0] * ij[0] + ik[1] * ij[1] + ik[2] * ij[2];
        tri.cotI = cotangent(ij, ik);
        tri.cotJ = cotangent(ji, jk);
        tri.cotK = cotangent(ki, kj);
    }

    std::vector<std::uint64_t> positionOfUv;
    mapUvToPositionIndices(chart, positionOfUv);
    double lengthSum = 0.0;
    for (std::uint64_t e = 0; e < mesh.edgeCount(); ++e) {
        const std::uint64_t a = std::uint64_t(mesh.halfedges[2 * e].vertex);
        const std::uint64_t b = std::uint64_t(mesh.halfedges[2 * e + 1].vertex);
        lengthSum += pointDistance(positionOfUv[a], positionOfUv[b], positions);
    }
    // The sum was taken over unscaled positions, so the scale is applied here to match the
    // triangle data. barrierEnergy derives its distance limit from this mean.
    meanEdgeLength = mesh.edgeCount() > 0 ? lengthSum / double(mesh.edgeCount()) * scale : 0.0;

    boundaryEdges.clear();
    // Takes in the loops of holes as well as the outer one, so the mesh passed in must have its
    // holes open if the barrier is to guard them.
    for (const std::int32_t first : mesh.boundaryLoops) {
        std::int32_t h = first;
        do {
            const std::uint64_t origin = std::uint64_t(mesh.halfedges[std::size_t(h ^ 1)].vertex);
            const std::uint64_t head = std::uint64_t(mesh.halfedges[std::size_t(h)].vertex);
            boundaryEdges.emplace_back(origin, head);
            h = mesh.halfedges[std::size_t(h)].next;
        } while (h != first && h >= 0);
    }

    boundaryVertices.clear();
    for (std::size_t v = 0; v < mesh.vertexHalfedge.size(); ++v) {
        // A corner of -1 marks a halfedge without a triangle. The test looks at one halfedge per
        // vertex, so it depends on the mesh recording the boundary halfedge for boundary vertices.
        const std::int32_t h = mesh.vertexHalfedge[v];
        if (h >= 0 && mesh.halfedges[std::size_t(h)].corner == -1)
            boundaryVertices.push_back(v);
    }
    vertexCount = std::int32_t(chart.uvs.size() / 2);
}

double BijectiveEnergy::triangleEnergy(const double* x, double* g) const
{
    double sum = 0.0;
    for (const BijectiveTriangle& tri : triangles) {
        const Vec2 ui = pointOf(x, tri.vertexI), uj = pointOf(x, tri.vertexJ), uk = pointOf(x, tri.vertexK);
        const Vec2 e1 = uj - ui, e2 = uk - ui;
        // The area is unsigned, so a flipped triangle would not be noticed here. Keeping the
        // orientation is left to the step bound from maxTriangleStep.
        const double a = std::hypot(cross(e1, e2), 0.0) / 2.0;
        const double area = tri.area;
        // This is the rest area times the sum of the squared stretches. A right triangle with legs
        // of 1, laid out unchanged, gives (1 + 1) / 2 - 0 = 1.
        const double dirichlet = (dot(e2, e2) * tri.lengthSqIJ + dot(e1, e1) * tri.lengthSqIK) / (4.0 * area) -
                                 dot(e1, e2) * tri.dotIJK / (2.0 * area);
        // Appears in the derivative of factor by the UV area, which is -2 * rho. It is NaN when
        // both areas are zero, and -1 then reports the layout as unusable.
        const double rho = area * area / (a * a * a);
        if (std::isnan(rho))
            return -1.0;
        // Grows without limit as the UV triangle shrinks. The unchanged right triangle above has
        // factor 2 and energy 2; enlarged twofold it has 4 * 1.0625 = 4.25.
        const double factor = 1.0 + area * area / (a * a);
        sum += dirichlet * factor;

        // The gradient of dirichlet in cotangent form. By the product rule it is multiplied by
        // factor below, and the change of factor is added through the opposite edge, turned by
        // rot.
        const Vec2 gradI = (tri.cotJ + tri.cotK) * ui - tri.cotJ * uk - tri.cotK * uj;
        const Vec2 gradJ = (tri.cotI + tri.cotK) * uj - tri.cotK * ui - tri.cotI * uk;
        const Vec2 gradK = (tri.cotI + tri.cotJ) * uk - tri.cotI * uj - tri.cotJ * ui;
        addTo(g, tri.vertexI, factor * gradI + dirichlet * (rho * rot(uj - uk)));
        addTo(g, tri.vertexJ, factor * gradJ + dirichlet * (rho * rot(uk - ui)));
        addTo(g, tri.vertexK, factor * gradK + dirichlet * (rho * rot(ui - uj)));
    }
    return sum;
}

double BijectiveEnergy::barrierEnergy(const double* x, double* g)
{
    // The barrier acts below a quarter of the mean edge length. With a mean of 0.1, eps is 0.025:
    // a distance of 0.0125 costs (2 - 1)^2 = 1, and from 0.025 on the cost is zero, reached with
    // zero slope.
    const double eps = 0.25 * meanEdgeLength;
    pointGrid_.reset(boxOfVertices(x, boundaryVertices, eps));
    for (const std::uint64_t vertex : boundaryVertices) {
        const Vec2 p = pointOf(x, vertex);
        pointGrid_.insertPoint(vertex, p.x, p.y);
    }

    double sum = 0.0;
    for (const auto& [a, b] : boundaryEdges) {
        const Vec2 xa = pointOf(x, a), xb = pointOf(x, b);
        found_.clear();
        // The grid just narrows the candidates to nearby cells; the exact distance test below
        // decides.
        pointGrid_.collectBox({std::min(xa.x, xb.x) - eps, std::min(xa.y, xb.y) - eps, std::max(xa.x, xb.x) + eps,
                               std::max(xa.y, xb.y) + eps},
                              found_);
        const Vec2 e = xb - xa;
        const double edgeLength = length(e);
        const Vec2 n = (1.0 / edgeLength) * e;
        for (const CellGrid::Ids* ids : found_)
            for (const std::uint64_t c : *ids) {
                // An edge's own end points lie at distance zero from it and would make the barrier
                // infinite.
                if (c == a || c == b)
                    continue;
                const Vec2 xc = pointOf(x, c);
                const Vec2 ca = xc - xa;
                // t is the position along the edge, 0 at a and 1 at b, and side is the signed
                // distance from its line. For a = (0, 0), b = (2, 0) and c = (1, 0.5), both t and
                // side are 0.5.
                const double t = dot(ca, n) / edgeLength;
                const double side = cross(n, ca);
                double d;
                if (t <= 0.0)
                    d = length(ca);
                else if (t >= 1.0)
                    d = length(xc - xb);
                else
                    d = std::fabs(side);
                if (!(d < eps))
                    continue;
                sum += (eps / d - 1.0) * (eps / d - 1.0);
                // The derivative of the barrier term by d. It is negative inside the range, so
                // moving against the gradient increases the distance.
                const double kappa = -2.0 * eps * (eps / d - 1.0) / (d * d);
                if (t <= 0.0) {
                    const Vec2 dd = (1.0 / d) * ca;
                    addTo(g, c, kappa * dd);
                    addTo(g, a, -kappa * dd);
                } else if (t >= 1.0) {
                    const Vec2 dd = (1.0 / d) * (xc - xb);
                    addTo(g, c, kappa * dd);
                    addTo(g, b, -kappa * dd);
                } else {
                    // Here d is the absolute value of side, so its sign enters the gradient. The
                    // three parts for c, a and b add up to zero, as they must because shifting all
                    // three points together leaves the distance unchanged.
                    const double sigma = side > 0.0 ? 1.0 : (side < 0.0 ? -1.0 : 0.0);
                    addTo(g, c, (kappa * sigma) * rot(n));
                    addTo(g, a, (kappa * sigma) * ((1.0 / edgeLength) * rot(xc - xb) + (side / edgeLength) * n));
                    addTo(g, b, (kappa * sigma) * ((-1.0 / edgeLength) * rot(ca) - (side / edgeLength) * n));
                }
            }
    }
    return sum;
}

double BijectiveEnergy::maxTriangleStep(const double* x, const double* d) const
{
    double bound = std::numeric_limits<double>::infinity();
    for (const BijectiveTriangle& tri : triangles) {
        const Vec2 xi = pointOf(x, tri.vertexI), xj = pointOf(x, tri.vertexJ), xk = pointOf(x, tri.vertexK);
        const Vec2 di = pointOf(d, tri.vertexI), dj = pointOf(d, tri.vertexJ), dk = pointOf(d, tri.vertexK);
        // Twice the signed area of the triangle after a step s is c0 + c1 s + c2 s^2, and its
        // first positive root is where the triangle collapses. For corners (0, 0), (1, 0), (0, 1)
        // with the last moving by (0, -1), c0 = -1, c1 = 1 and c2 = 0, so the limit is 1.
        const double c0 = cross(xk - xi, xj - xi);
        const double c1 = cross(dk - di, xj - xi) + cross(xk - xi, dj - di);
        const double c2 = cross(dk - di, dj - di);
        bound = std::min(bound, smallestPositiveRoot(c0, c1, c2));
    }
    return std::isinf(bound) ? kNoStepBound : bound;
}

std::uint32_t BijectiveEnergy::nextVisitGeneration()
{
    // The marks are compared with a generation number, so starting a new query costs one increment
    // instead of clearing the array. Fresh marks are 0, a value that is never handed out as a
    // generation.
    if (visited_.size() < std::size_t(std::max(vertexCount, 0)))
        visited_.assign(std::size_t(vertexCount), 0);
    if (++generation_ == 0) {
        // The stamps wrapped around: start the marks afresh.
        std::fill(visited_.begin(), visited_.end(), 0);
        generation_ = 1;
    }
    return generation_;
}

// Starts from the given bound and lowers it to the earliest contact found between a moving
// boundary vertex and a moving boundary edge. The bound must be finite, since it sets the length
// of the swept paths.
double BijectiveEnergy::maxBoundaryStep(const double* x, const double* d, double bound)
{
    segmentGrid_.reset(boxOfVertices(x, boundaryVertices, 0.0));
    for (const std::uint64_t vertex : boundaryVertices) {
        const Vec2 from = pointOf(x, vertex);
        // The paths are laid for the bound on entry. It can only shrink below, so they still cover
        // every step that remains allowed.
        const Vec2 to = from + bound * pointOf(d, vertex);
        segmentGrid_.insertSegment(vertex, from.x, from.y, to.x, to.y);
    }

    for (const auto& [a, b] : boundaryEdges) {
        const Vec2 xa = pointOf(x, a), xb = pointOf(x, b), da = pointOf(d, a), db = pointOf(d, b);
        found_.clear();
        // Points move in straight lines, so the box of the edge's start and end positions contains
        // the edge at every step in between.
        segmentGrid_.collectBox(boxOfPoints({xa, xb, xa + bound * da, xb + bound * db}), found_);
        const std::uint32_t stamp = nextVisitGeneration();
        const Vec2 w = xb - xa, h = db - da;
        for (const CellGrid::Ids* ids : found_)
            for (const std::uint64_t c : *ids) {
                // A vertex listed more than once for this edge is tested once. The edge's own end
                // points touch it permanently and are left out.
                if (visited_[c] == stamp || c == a || c == b)
                    continue;
                const Vec2 v = pointOf(x, c) - xa, t = pointOf(d, c) - da;
                // The vertex is on the edge's line when cross(v + s t, w + s h) is zero, which
                // expands to these coefficients. For an edge from (0, 0) to (2, 0) at rest and a
                // vertex at (1, 1) moving by (0, -2), they are -2, 4 and 0, so s = 0.5.
                const double s = smallestPositiveRoot(cross(v, w), cross(v, h) + cross(t, w), cross(t, h));
                if (s < bound) {
                    const Vec2 edge = w + s * h, offset = v + s * t;
                    // Being on the line is not yet a contact: the vertex must also lie between the
                    // edge's ends. In the example offset is (1, 0) and edge is (2, 0), so along is
                    // 0.5 and the bound drops to 0.5. Dividing by y covers a vertical edge.
                    const double along = edge.x != 0.0 ? offset.x / edge.x : offset.y / edge.y;
                    if (along >= 0.0 && along <= 1.0)
                        bound = s;
                }
                visited_[c] = stamp;
            }
    }
    return bound;
}

void BijectiveEnergy::gradientDescent(double* x, std::int32_t count)
{
    const std::int32_t n = 2 * count;
    gradient_.assign(std::size_t(n), 0.0);
    std::vector<double> direction(std::size_t(n), 0.0);
    // Runs a fixed number of steps without a convergence test, as it serves to give the minimiser
    // a better start.
    for (int iteration = 0; iteration < 2000; ++iteration) {
        const double energy = evaluateBijectiveEnergy(this, x, gradient_.data(), n, 0.0);
        // Also catches the -1 with which evaluateBijectiveEnergy reports an unusable layout.
        if (energy < 1.0) {
            QVN_CRITICAL
            logError(3) << "Implausible energy encountered during gradient descent. Not applying result. " << std::endl;
            return;
        }
        double normSq = 0.0;
        for (std::int32_t i = 0; i < n; ++i) {
            direction[std::size_t(i)] = -gradient_[std::size_t(i)];
            normSq += gradient_[std::size_t(i)] * gradient_[std::size_t(i)];
        }
        // Makes the whole move have length 1 over all variables together. A zero gradient gives
        // infinity, which the next test replaces by a negligible step.
        double h = 1.0 / std::sqrt(normSq);
        if (!std::isfinite(h) || h < 1e-100)
            h = 1e-100;
        const double bound = maxBoundaryStep(x, direction.data(), maxTriangleStep(x, direction.data()));
        // Takes at most about a third of the way to the first collapse or contact. With a bound of
        // 3 and h = 2 the step is 3 * 0.9999 * 0.33, about 0.99.
        const double step = std::min(bound * 0.9999 * 0.33, h);
        for (std::int32_t i = 0; i < n; ++i)
            x[i] += step * direction[std::size_t(i)];
    }
}

double evaluateBijectiveEnergy(void* energy, const double* x, double* g, std::int32_t n, double)
{
    auto* state = static_cast<BijectiveEnergy*>(energy);
    // Both energy parts add into g, so it has to be cleared first; otherwise values of an earlier
    // evaluation would remain.
    std::fill(g, g + n, 0.0);
    // Valid energies are sums of non-negative terms, which leaves -1 free as the failure value.
    // After a failure g may be partly filled and must not be used.
    const double triangle = state->triangleEnergy(x, g);
    if (triangle < 0.0 || !std::isfinite(triangle))
        return -1.0;
    const double barrier = state->barrierEnergy(x, g);
    if (barrier < 0.0 || !std::isfinite(barrier))
        return -1.0;
    return triangle + barrier;
}

std::int32_t flipBoundedLineSearch(std::int32_t n, double* x, double* f, double* g, double* s, double* step,
                                   const double* xp, const double*, double*, LbfgsCallbackData* cd,
                                   const LbfgsParameters* parameters)
{
    auto* energy = static_cast<BijectiveEnergy*>(cd->instance);
    // x still holds the starting point of the search here. The triangle bound comes first because
    // it gives maxBoundaryStep a finite length to sweep.
    const double bound = energy->maxBoundaryStep(x, s, energy->maxTriangleStep(x, s));
    MoreThuenteOptions options;
    // The factor keeps the longest step just short of the collapse or contact itself, where the
    // energy has no finite value.
    options.stepMax = std::min(parameters->maxStep, 0.9999 * bound);
    // Goes with the -1 of evaluateBijectiveEnergy, which would otherwise look like a very good
    // energy.
    options.failOnNegativeValue = true;
    options.maxStepExit = false;
    return moreThuenteSearch(n, x, f, g, s, step, xp, cd, parameters, options);
}

LbfgsParameters forwardBijectiveParameters()
{
    LbfgsParameters parameters;
    initLbfgsParameters(&parameters);
    parameters.epsilon = 0.01;
    parameters.maxIterations = 16000;
    // The step bound can become extremely small when boundary parts are close together, so the
    // lower limit must not reject such steps.
    parameters.minStep = 1e-100;
    parameters.gtol = 1.0;
    return parameters;
}

void normalizeChartUvs(Chart& chart)
{
    if (chart.uvs.size() < 2)
        return;
    double minU = std::numeric_limits<double>::max(), minV = minU;
    double maxU = std::numeric_limits<double>::lowest(), maxV = maxU;
    for (std::size_t i = 0; i + 1 < chart.uvs.size(); i += 2) {
        minU = std::min(minU, chart.uvs[i]);
        maxU = std::max(maxU, chart.uvs[i]);
        minV = std::min(minV, chart.uvs[i + 1]);
        maxV = std::max(maxV, chart.uvs[i + 1]);
    }
    // Both axes are divided by the longer side, which keeps the proportions. A layout from (2, 1)
    // to (6, 3) has extent 4 and ends up between (0, 0) and (1, 0.5).
    const double extent = (maxV - minV) > (maxU - minU) ? maxV - minV : maxU - minU;
    for (std::size_t i = 0; i + 1 < chart.uvs.size(); i += 2) {
        chart.uvs[i] = (chart.uvs[i] - minU) / extent;
        chart.uvs[i + 1] = (chart.uvs[i + 1] - minV) / extent;
    }
}

namespace {

std::int32_t acceptEveryIteration(void*, const double*, const double*, double, double, double, double, std::int32_t,
                                  std::int32_t, std::int32_t)
{
    // Zero tells the minimiser to go on; another value would stop it.
    return 0;
}

// Frees the minimiser's variables on every way out.
struct FreeOnExit {
    // Owned by this struct, which must not be copied, since both copies would free the same block.
    // A null pointer is fine for free.
    double* values;
    ~FreeOnExit() { std::free(values); }
};

// What the first minimisation's code means for the run: a log line, and for a negative code
// the pre-conditioning and a second minimisation.
void reportFirstResult(std::int32_t code)
{
    QVN_CRITICAL
    {
        if (code == kLbfgsAlreadyMinimized)
            logInfo(4) << "Distortion was already minimized." << std::endl;
        else if (code == kLbfgsStop)
            logInfo(4) << "Optimizer was stopped." << std::endl;
        else if (code != kLbfgsSuccess) {
            logWarning(3) << "Optimizer did not converge." << std::endl;
            logInfo(4) << "Initialization seems badly scaled. "
                       << "Trying gradient descent for pre-conditioning." << std::endl;
        }
    }
}

void reportSecondResult(std::int32_t code)
{
    // A failed second run is logged but does not change the result code; the caller goes on with
    // the values reached.
    if (code >= 0)
        return;
    QVN_CRITICAL
    {
        if (code == kLbfgsMaximumIteration)
            logWarning(3) << "Optimizer used maximum number of iterations." << std::endl;
        else
            logError(3) << "Second attempt for optimization still resulted in error." << std::endl;
    }
}

} // namespace

Result forwardBijectiveParameterize(Chart& chart, const DoubleVector& positions, const BijectiveMinimizer& minimizer)
{
    // Receives the mesh with its holes open, which is what BijectiveEnergy::setup needs to see the
    // hole boundaries.
    ChartMesh mesh;
    Result start = fixedBoundaryParameterize(chart, positions, &mesh);
    if (!start.ok()) {
        start.setMessage("Unwrapping unsuccessful: initial parameterization failed.");
        return start;
    }
    const std::size_t valueCount = chart.uvs.size();
    // The minimiser counts variables in 32 bits. A layout too large for that is returned as the
    // normalised disc layout, with success.
    if (valueCount == 0 || valueCount > std::size_t(std::numeric_limits<std::int32_t>::max())) {
        normalizeChartUvs(chart);
        return Result();
    }
    const std::int32_t n = std::int32_t(valueCount);
    FreeOnExit x{allocateLbfgsVariables(n)};
    if (x.values == nullptr) {
        // Without room for the variables the start layout is the result.
        normalizeChartUvs(chart);
        return Result();
    }
    std::copy(chart.uvs.begin(), chart.uvs.end(), x.values);

    BijectiveEnergy energy;
    // Comes after the start layout because that step may have numbered the chart's UV vertices,
    // and setup reads uvIndices.
    energy.setup(chart, positions, mesh);
    const LbfgsParameters parameters = forwardBijectiveParameters();

    double value = 0.0;
    // Used for both runs. It starts from whatever x holds, so the second run continues from the
    // result of the gradient descent.
    const auto minimize = [&] {
        return minimizer(n, x.values, &value, evaluateBijectiveEnergy, acceptEveryIteration, &energy, &parameters,
                         flipBoundedLineSearch);
    };
    const std::int32_t first = minimize();
    reportFirstResult(first);
    // These three codes are the ones for which reportFirstResult does not announce a retry; the
    // two conditions have to stay in step.
    if (first != kLbfgsSuccess && first != kLbfgsStop && first != kLbfgsAlreadyMinimized) {
        energy.gradientDescent(x.values, energy.vertexCount);
        reportSecondResult(minimize());
    }

    // Until here chart.uvs still held the start layout, as the minimiser worked on its own buffer.
    std::copy(x.values, x.values + n, chart.uvs.begin());
    normalizeChartUvs(chart);
    return Result();
}

} // namespace qvn
