// The decimator run from the command line to a deviation target, absolute and in percent of
// the largest box side: the written mesh is measured against the input surface and must stay
// within the bound while being much coarser than the input.

#include "tests/app/CliRunner.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Point = std::array<double, 3>;

struct TriangleMesh {
    std::vector<Point> vertices;
    std::vector<std::array<std::size_t, 3>> triangles;
};

constexpr int kDeviationCells = 20; // 20 x 20 quads: 800 triangles over the unit square

double wave(double x, double y) { return 0.1 * std::sin(6 * x) * std::cos(5 * y); }

TriangleMesh wavyGrid()
{
    TriangleMesh mesh;
    for (int j = 0; j <= kDeviationCells; ++j)
        for (int i = 0; i <= kDeviationCells; ++i) {
            const double x = double(i) / kDeviationCells, y = double(j) / kDeviationCells;
            mesh.vertices.push_back({x, y, wave(x, y)});
        }
    const auto id = [](int i, int j) { return std::size_t(j * (kDeviationCells + 1) + i); };
    for (int j = 0; j < kDeviationCells; ++j)
        for (int i = 0; i < kDeviationCells; ++i) {
            mesh.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            mesh.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return mesh;
}

std::string objText(const TriangleMesh& mesh)
{
    std::ostringstream obj;
    obj.precision(17);
    for (const Point& p : mesh.vertices)
        obj << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    for (const auto& t : mesh.triangles)
        obj << "f " << t[0] + 1 << ' ' << t[1] + 1 << ' ' << t[2] + 1 << '\n';
    return obj.str();
}

// The positions and faces of a written OBJ; a polygon becomes a fan of triangles.
TriangleMesh parseObj(const std::string& text)
{
    TriangleMesh mesh;
    for (const std::string& line : qvntest::linesOf(text)) {
        std::istringstream in(line);
        std::string keyword;
        in >> keyword;
        if (keyword == "v") {
            Point p{};
            in >> p[0] >> p[1] >> p[2];
            mesh.vertices.push_back(p);
        } else if (keyword == "f") {
            std::vector<std::size_t> corners;
            for (std::string corner; in >> corner;)
                corners.push_back(std::stoul(corner.substr(0, corner.find('/'))) - 1);
            for (std::size_t k = 2; k < corners.size(); ++k)
                mesh.triangles.push_back({corners[0], corners[k - 1], corners[k]});
        }
    }
    return mesh;
}

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Distance from p to triangle abc (closest point by the Voronoi regions of the triangle).
double pointTriangleDistance(const Point& p, const Point& a, const Point& b, const Point& c)
{
    const Point ab = minus(b, a), ac = minus(c, a), ap = minus(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    const auto distanceTo = [&](const Point& q) { return std::sqrt(dot(minus(p, q), minus(p, q))); };
    const auto along = [](const Point& o, const Point& d, double t) {
        return Point{o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
    };
    if (d1 <= 0 && d2 <= 0)
        return distanceTo(a);
    const Point bp = minus(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return distanceTo(b);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return distanceTo(along(a, ab, d1 / (d1 - d3)));
    const Point cp = minus(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return distanceTo(c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return distanceTo(along(a, ac, d2 / (d2 - d6)));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return distanceTo(along(b, minus(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
    const double denominator = 1.0 / (va + vb + vc);
    const double v = vb * denominator, w = vc * denominator;
    return distanceTo({a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w});
}

double distanceToSurface(const Point& p, const TriangleMesh& surface)
{
    double best = INFINITY;
    for (const auto& t : surface.triangles) {
        const Point& a = surface.vertices[t[0]];
        const Point& b = surface.vertices[t[1]];
        const Point& c = surface.vertices[t[2]];
        // A triangle whose box lies farther than the best distance cannot be closer.
        double boxDistance = 0;
        for (int k = 0; k < 3; ++k) {
            const double low = std::min({a[k], b[k], c[k]}), high = std::max({a[k], b[k], c[k]});
            const double outside = std::max({low - p[k], p[k] - high, 0.0});
            boxDistance += outside * outside;
        }
        if (boxDistance < best * best)
            best = std::min(best, pointTriangleDistance(p, a, b, c));
    }
    return best;
}

// The largest distance from the input's vertices, and from points every `spacing` along its
// edges, to the written surface.
struct MeasuredDeviation {
    double atVertices = 0;
    double alongEdges = 0;
};

MeasuredDeviation measureDeviation(const TriangleMesh& input, const TriangleMesh& written, double spacing)
{
    MeasuredDeviation measured;
    for (const Point& p : input.vertices)
        measured.atVertices = std::max(measured.atVertices, distanceToSurface(p, written));
    for (const auto& t : input.triangles)
        for (int k = 0; k < 3; ++k) {
            const Point& a = input.vertices[t[k]];
            const Point& b = input.vertices[t[(k + 1) % 3]];
            const Point edge = minus(b, a);
            const int steps = std::max(1, int(std::ceil(std::sqrt(dot(edge, edge)) / spacing)));
            for (int s = 1; s < steps; ++s) {
                const double f = double(s) / steps;
                const Point p{a[0] + f * edge[0], a[1] + f * edge[1], a[2] + f * edge[2]};
                measured.alongEdges = std::max(measured.alongEdges, distanceToSurface(p, written));
            }
        }
    return measured;
}

TEST(CommandLineDeviation, TheWrittenMeshStaysWithinTheDeviationBound)
{
    const TriangleMesh input = wavyGrid();
    // The box is 1 x 1 x about 0.2, so a percentage is of the side 1.
    struct Case {
        const char* label;
        const char* target;
        double bound;
    };
    const Case cases[] = {
        {"absolute", R"({"value": 0.004})", 0.004},
        {"percent of the largest side", R"({"percentage": 0.8})", 0.008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        qvntest::ScratchFolder folder("qvn-cli-deviation");
        qvntest::writeFile(folder.path() / "wave.obj", objText(input));
        qvntest::writeFile(folder.path() / "c.json", std::string(R"({"export": [{"format": {"obj": {}}}], "optimize":
            {"3dModelOptimizationMethod": {"meshAndMaterialOptimization": {"decimator":
            {"materialOptimization": {"keepMaterialsUVs": {}}, "target": {"deviation": )") +
                                                         c.target + "}}}}}}");
        const qvntest::CliRun run =
            qvntest::runQvne(folder.path(), {"-i", "wave.obj", "--read_config", "c.json", "-r"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

        const TriangleMesh written = parseObj(qvntest::readFile(folder.path() / "output" / "0_obj" / "wave.obj"));
        ASSERT_FALSE(written.triangles.empty());
        // Far coarser than the input, so the bound is what stopped the reduction.
        EXPECT_LT(written.triangles.size(), input.triangles.size() / 3) << run.out;

        // The search measures at the input's vertices and at points at most one bound apart
        // along its edges, so the vertices are within the bound (up to the six written
        // decimals) and any edge point within half a spacing more.
        const MeasuredDeviation measured = measureDeviation(input, written, c.bound / 2);
        EXPECT_LE(measured.atVertices, c.bound + 2e-6) << measured.alongEdges;
        EXPECT_LE(measured.alongEdges, 1.5 * c.bound + 2e-6);
        // Not trivially within the bound: the search went close to it.
        EXPECT_GT(std::max(measured.atVertices, measured.alongEdges), 0.3 * c.bound);
    }
}

} // namespace
