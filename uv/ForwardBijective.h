#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Result.h"
#include "uv/CellGrid.h"
#include "uv/ChartMesh.h"
#include "uv/Lbfgs.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// The forward-bijective flattening of a chart: the fixed-boundary layout with its boundary
// freed, minimising the symmetric Dirichlet energy plus a boundary barrier with steps that
// never flip a triangle nor let the boundary cross itself.

namespace qvn {

// One chart triangle with its 3D shape, scaled so that the chart's largest extent is 1.
struct BijectiveTriangle {
    std::uint64_t vertexI = 0;
    std::uint64_t vertexJ = 0;
    std::uint64_t vertexK = 0;
    double area = 0.0;
    double lengthSqIJ = 0.0;
    double lengthSqIK = 0.0;
    double dotIJK = 0.0;
    double cotI = 0.0;
    double cotJ = 0.0;
    double cotK = 0.0;
};

// The energy of one chart over x = (u, v) per UV vertex, and the step bounds along a
// direction. The grids, visited marks and gradient buffer are made on first use and reused by
// every later evaluation and step bound.
struct BijectiveEnergy {
    // (origin, head) of every boundary halfedge, loop after loop in walk order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> boundaryEdges;
    // The UV vertices on the boundary, in increasing order.
    std::vector<std::uint64_t> boundaryVertices;
    std::vector<BijectiveTriangle> triangles;
    std::int32_t vertexCount = 0;
    double meanEdgeLength = 0.0;

    // Fills the state from the chart, its mesh positions and its chart mesh (holes open).
    void setup(const Chart& chart, const DoubleVector& positions, const ChartMesh& mesh);

    // The symmetric Dirichlet energy of every triangle, its gradient added to g; -1 when a
    // triangle is degenerate in UV.
    double triangleEnergy(const double* x, double* g) const;
    // The barrier keeping boundary vertices a quarter mean edge length from boundary edges,
    // its gradient added to g.
    double barrierEnergy(const double* x, double* g);
    // The first positive step along d at which a triangle's UV area reaches zero; 10000 when
    // none does.
    double maxTriangleStep(const double* x, const double* d) const;
    // bound, reduced to the first step along d at which a boundary vertex reaches a boundary
    // edge.
    double maxBoundaryStep(const double* x, const double* d, double bound);
    // 2000 flip-bounded gradient-descent steps on x, stopping early (and logging) when the
    // energy is below 1 or invalid.
    void gradientDescent(double* x, std::int32_t vertexCount);

private:
    std::uint32_t nextVisitGeneration();

    CellGrid pointGrid_{32, UvBox{}};
    CellGrid segmentGrid_{32, UvBox{}};
    std::vector<const CellGrid::Ids*> found_;
    std::vector<std::uint32_t> visited_;
    std::uint32_t generation_ = 0;
    std::vector<double> gradient_;
};

// The evaluation handed to the minimiser (instance: the BijectiveEnergy): zeroes g, then the
// triangle energy plus the barrier, or -1 when either is negative or not finite.
double evaluateBijectiveEnergy(void* energy, const double* x, double* g, std::int32_t n, double step);

// The Moré-Thuente search whose steps stay below 0.9999 of the first flip or boundary
// contact along s; an invalid (negative) value ends it with -1023, and it has no exit at the
// largest step. The instance of cd must be a BijectiveEnergy.
std::int32_t flipBoundedLineSearch(std::int32_t n, double* x, double* f, double* g, double* s, double* step,
                                   const double* xp, const double* gp, double* w, LbfgsCallbackData* cd,
                                   const LbfgsParameters* parameters);

// The minimiser the method runs, as a seam for tests; the default is lbfgsMinimize.
using BijectiveMinimizer =
    std::function<std::int32_t(std::int32_t n, double* x, double* fx, LbfgsEvaluate evaluate, LbfgsProgress progress,
                               void* instance, const LbfgsParameters* parameters, LbfgsLineSearch lineSearch)>;

// Flattens the chart without flipped triangles or a crossing boundary. Code 0 whenever the
// fixed-boundary start succeeded (whatever the minimiser returned), with uvs scaled into
// [0, w] x [0, h], max(w, h) = 1; otherwise the start's code with "Unwrapping unsuccessful:
// initial parameterization failed.".
Result forwardBijectiveParameterize(Chart& chart, const DoubleVector& positions,
                                    const BijectiveMinimizer& minimizer = lbfgsMinimize);

// The minimiser's parameters of the method.
LbfgsParameters forwardBijectiveParameters();

// Moves and scales uvs so that their box is [0, w] x [0, h] with max(w, h) = 1; nothing
// when uvs hold fewer than 2 values.
void normalizeChartUvs(Chart& chart);

// The 3D box of the positions that indices reference.
struct PositionBounds {
    double min[3];
    double max[3];
};
PositionBounds chartPositionBounds(const UIntVector& indices, const DoubleVector& positions);

} // namespace qvn
