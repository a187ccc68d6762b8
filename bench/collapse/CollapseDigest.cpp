// Decimates a fixed set of generated meshes (closed and open, one and several meshes, with
// and without UVs and normals) and prints one line per case: the face and vertex counts
// reached and an FNV-1a digest of the result arrays. Two builds that print the same lines
// decimate these meshes identically. Every case runs with 1 and with 8 threads; a case whose
// two runs differ is marked. The closed meshes are the scoreboard's bumpy torus: welded, or
// with its UV and normal seams. Usage:
//   qvn_collapse_digest [--large]   (--large adds the 2,000,000-triangle torus and the seamed
//                                    200,000- and 2,000,000-triangle tori with UVs and normals)
// With QVN_BENCH_SMOKE set (scripts/bench --smoke) only the 24,000-triangle cases run.

#include "bench/collapse/TorusMeshes.h"
#include "bench/decimation/DecimatorRun.h"
#include "bench/decimation/SineGrid.h"
#include "core/ProcessFacts.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qvnbench::Carry;
using qvnbench::DecimatorMesh;

DecimatorMesh sineGrid(std::size_t columns, std::size_t rows)
{
    DecimatorMesh mesh;
    qvnbench::makeSineGrid(columns, rows, mesh.positions, mesh.indices);
    return mesh;
}

// A small torus, a grid and four tiny grids in a row as six meshes with triangle ids.
DecimatorMesh sixMeshes()
{
    DecimatorMesh parts;
    const DecimatorMesh torus = qvnbench::weldedTorusMesh(9600);
    parts.appendPart(torus.positions, torus.indices, 0);
    const DecimatorMesh grid = sineGrid(101, 51);
    parts.appendPart(grid.positions, grid.indices, 1);
    for (int k = 0; k < 4; ++k) {
        DecimatorMesh tiny = sineGrid(std::size_t(6 + k), 5);
        for (std::size_t c = 0; c < tiny.positions.size(); c += 3)
            tiny.positions[c] += 3.0 + double(k);
        parts.appendPart(tiny.positions, tiny.indices, std::uint32_t(2 + k));
    }
    return parts;
}

// Planar UVs and radial normals per vertex, so the attribute decimators have something to
// carry across the parts.
void addAttributes(DecimatorMesh& mesh)
{
    const std::size_t count = mesh.positions.size() / 3;
    for (std::size_t v = 0; v < count; ++v) {
        const double* p = mesh.positions.data() + 3 * v;
        mesh.uvs.insert(mesh.uvs.end(), {0.5 * (p[0] + 1.5), 0.5 * (p[1] + 1.5)});
        const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double s = length > 0.0 ? 1.0 / length : 0.0;
        mesh.normals.insert(mesh.normals.end(), {p[0] * s, p[1] * s, p[2] * s});
    }
}

std::uint64_t fnv(std::uint64_t hash, const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < bytes; ++k) {
        hash ^= p[k];
        hash *= 1099511628211ull;
    }
    return hash;
}

template <class T>
std::uint64_t fnv(std::uint64_t hash, const std::vector<T>& values)
{
    const std::uint64_t size = values.size();
    hash = fnv(hash, &size, sizeof size);
    return fnv(hash, values.data(), values.size() * sizeof(T));
}

struct Outcome {
    bool ok = false;
    std::size_t faces = 0;
    std::size_t vertices = 0;
    std::uint64_t digest = 0;
};

Outcome decimate(const DecimatorMesh& mesh, Carry carry, double fraction, bool keepTopology)
{
    qvnbench::DecimatorRun run(mesh, carry);
    qvn::SimplificationParams params = benchRunParameters(std::uint64_t(fraction * double(mesh.faces())));
    params.preserveTopology = keepTopology;
    Outcome outcome;
    outcome.ok = run.decimate(params).ok();
    outcome.faces = run.faces();
    outcome.vertices = run.vertices();
    std::uint64_t hash = 14695981039346656037ull;
    hash = fnv(hash, run.indices.vector());
    hash = fnv(hash, run.positions.vector());
    if (run.withUvs)
        hash = fnv(hash, run.uvs.vector());
    if (run.withNormals)
        hash = fnv(hash, run.normals.vector());
    if (run.parts) {
        hash = fnv(hash, run.indexEnds.vector());
        hash = fnv(hash, run.positionEnds.vector());
        hash = fnv(hash, run.triangleIds.vector());
    }
    outcome.digest = hash;
    return outcome;
}

void run(const char* name, const DecimatorMesh& mesh, Carry carry, double fraction, bool keepTopology = false)
{
    qvn::setThreadCount(1);
    const Outcome one = decimate(mesh, carry, fraction, keepTopology);
    qvn::setThreadCount(8);
    const Outcome eight = decimate(mesh, carry, fraction, keepTopology);
    qvn::setThreadCount(0);
    const bool same = one.digest == eight.digest && one.faces == eight.faces && one.vertices == eight.vertices;
    std::printf("%-34s %5.1f%% %s faces %8zu vertices %8zu digest %016llx%s\n", name, 100.0 * fraction,
                one.ok ? "ok  " : "FAIL", one.faces, one.vertices, static_cast<unsigned long long>(one.digest),
                same ? "" : "  THREADS DIFFER");
}

} // namespace

int main(int argc, char** argv)
{
    const bool large = argc > 1 && std::strcmp(argv[1], "--large") == 0;
    const DecimatorMesh smallTorus = qvnbench::weldedTorusMesh(24000);
    const DecimatorMesh texturedTorus = qvnbench::attributedTorusMesh(24000);
    if (std::getenv("QVN_BENCH_SMOKE") != nullptr) {
        run("closed torus 24k", smallTorus, Carry::None, 0.10);
        run("closed torus 24k, uvs", texturedTorus, Carry::Uvs, 0.10);
        return 0;
    }
    const DecimatorMesh torus = qvnbench::weldedTorusMesh(200000);
    const DecimatorMesh grid = sineGrid(301, 151);
    const DecimatorMesh parts = sixMeshes();
    DecimatorMesh texturedParts = parts;
    addAttributes(texturedParts);

    for (const double fraction : {0.10, 0.01}) {
        run("closed torus 24k", smallTorus, Carry::None, fraction);
        run("closed torus 200k", torus, Carry::None, fraction);
        run("open grid 90k", grid, Carry::None, fraction);
        run("six meshes with ids", parts, Carry::None, fraction);
        run("closed torus 24k, uvs", texturedTorus, Carry::Uvs, fraction);
        run("closed torus 24k, uvs + normals", texturedTorus, Carry::UvsAndNormals, fraction);
        run("six meshes, uvs", texturedParts, Carry::Uvs, fraction);
    }
    run("open grid 90k", grid, Carry::None, 0.5);
    run("six meshes with ids", parts, Carry::None, 0.5);
    run("open grid 90k, topology kept", grid, Carry::None, 0.02, true);
    run("six meshes, topology kept", parts, Carry::None, 0.02, true);
    if (large) {
        const DecimatorMesh big = qvnbench::weldedTorusMesh(2000000);
        for (const double fraction : {0.10, 0.01})
            run("closed torus 2M", big, Carry::None, fraction);
        // The scoreboard's attribute decimators on its seamed surfaces.
        for (const std::uint64_t triangles : {200000, 2000000}) {
            const DecimatorMesh seamed = qvnbench::attributedTorusMesh(triangles);
            const std::string size = triangles == 200000 ? "200k" : "2M";
            for (const double fraction : {0.10, 0.01}) {
                run(("closed torus " + size + ", uvs").c_str(), seamed, Carry::Uvs, fraction);
                run(("closed torus " + size + ", uvs + normals").c_str(), seamed, Carry::UvsAndNormals, fraction);
            }
        }
    }
    return 0;
}
