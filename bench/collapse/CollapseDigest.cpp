// Decimates a fixed set of generated meshes (closed and open, one and several meshes, with
// and without UVs and normals) and prints one line per case: the face and vertex counts
// reached and an FNV-1a digest of the result arrays. Two builds that print the same lines
// decimate these meshes identically. Every case runs with 1 and with 8 threads; a case whose
// two runs differ is marked. Usage:
//   qvn_collapse_digest [--large]   (--large adds the 2,000,000-triangle torus)
// With QVN_BENCH_SMOKE set (scripts/bench --smoke) only the 24,000-triangle cases run.

#include "bench/collapse/BumpyTorus.h"
#include "bench/decimation/RunParameters.h"
#include "bench/decimation/SineGrid.h"
#include "core/ProcessFacts.h"
#include "simplify/Decimator.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Mesh {
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
    std::vector<double> uvs;
    std::vector<double> normals;
    std::vector<std::uint32_t> indexEnds;
    std::vector<std::uint32_t> positionEnds;
    std::vector<std::uint32_t> triangleIds;
};

// Appends `part` to `mesh` as a further mesh of a multi-mesh asset with triangle id `id`.
void appendPart(Mesh& mesh, const std::vector<double>& positions, const std::vector<std::uint32_t>& indices,
                std::uint32_t id)
{
    const auto first = std::uint32_t(mesh.positions.size() / 3);
    mesh.positions.insert(mesh.positions.end(), positions.begin(), positions.end());
    for (const std::uint32_t i : indices)
        mesh.indices.push_back(first + i);
    mesh.triangleIds.insert(mesh.triangleIds.end(), indices.size() / 3, id);
    mesh.indexEnds.push_back(std::uint32_t(mesh.indices.size()));
    mesh.positionEnds.push_back(std::uint32_t(mesh.positions.size()));
}

// Planar UVs and radial normals per vertex, so the attribute decimators have something to
// carry.
void addAttributes(Mesh& mesh)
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

enum class Carry { None, Uvs, UvsAndNormals };

Outcome decimate(const Mesh& mesh, Carry carry, double fraction, bool keepTopology)
{
    qvn::DoubleVector positions;
    positions.vector() = mesh.positions;
    qvn::UIntVector indices;
    indices.vector() = mesh.indices;
    qvn::DoubleVector uvs;
    uvs.vector() = mesh.uvs;
    qvn::DoubleVector normals;
    normals.vector() = mesh.normals;
    qvn::UIntVector indexEnds;
    indexEnds.vector() = mesh.indexEnds;
    qvn::UIntVector positionEnds;
    positionEnds.vector() = mesh.positionEnds;
    qvn::UIntVector uvEnds;
    qvn::UIntVector normalEnds;
    for (const std::uint32_t end : mesh.positionEnds) {
        uvEnds.vector().push_back(end / 3 * 2);
        normalEnds.vector().push_back(end);
    }
    qvn::UIntVector ids;
    ids.vector() = mesh.triangleIds;
    const bool parts = !mesh.indexEnds.empty();
    const bool withUvs = carry != Carry::None;
    const bool withNormals = carry == Carry::UvsAndNormals;
    qvn::SimplificationParams params = benchRunParameters(std::uint64_t(fraction * double(mesh.indices.size() / 3)));
    params.preserveTopology = keepTopology;
    qvn::Metrics metrics;
    const qvn::Result result = qvn::decimateMeshWithOffsets(
        indices, positions, withUvs ? &uvs : nullptr, withNormals ? &normals : nullptr, parts ? &indexEnds : nullptr,
        parts ? &positionEnds : nullptr, parts && withUvs ? &uvEnds : nullptr,
        parts && withNormals ? &normalEnds : nullptr, params, nullptr, parts ? &ids : nullptr, nullptr, metrics);
    Outcome outcome;
    outcome.ok = result.ok();
    outcome.faces = indices.size() / 3;
    outcome.vertices = positions.size() / 3;
    std::uint64_t hash = 14695981039346656037ull;
    hash = fnv(hash, indices.vector());
    hash = fnv(hash, positions.vector());
    if (withUvs)
        hash = fnv(hash, uvs.vector());
    if (withNormals)
        hash = fnv(hash, normals.vector());
    if (parts) {
        hash = fnv(hash, indexEnds.vector());
        hash = fnv(hash, positionEnds.vector());
        hash = fnv(hash, ids.vector());
    }
    outcome.digest = hash;
    return outcome;
}

void run(const char* name, const Mesh& mesh, Carry carry, double fraction, bool keepTopology = false)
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
    Mesh smallTorus;
    qvnbench::makeBumpyTorus(200, 60, smallTorus.positions, smallTorus.indices);
    Mesh torus;
    qvnbench::makeBumpyTorus(632, 158, torus.positions, torus.indices);
    Mesh grid;
    qvnbench::makeSineGrid(301, 151, grid.positions, grid.indices);
    Mesh parts;
    {
        Mesh piece;
        qvnbench::makeBumpyTorus(120, 40, piece.positions, piece.indices);
        appendPart(parts, piece.positions, piece.indices, 0);
        qvnbench::makeSineGrid(101, 51, piece.positions, piece.indices);
        appendPart(parts, piece.positions, piece.indices, 1);
        for (int k = 0; k < 4; ++k) {
            qvnbench::makeSineGrid(6 + k, 5, piece.positions, piece.indices);
            for (std::size_t c = 0; c < piece.positions.size(); c += 3)
                piece.positions[c] += 3.0 + double(k);
            appendPart(parts, piece.positions, piece.indices, std::uint32_t(2 + k));
        }
    }
    Mesh texturedTorus = smallTorus;
    addAttributes(texturedTorus);
    Mesh texturedParts = parts;
    addAttributes(texturedParts);

    if (std::getenv("QVN_BENCH_SMOKE") != nullptr) {
        run("closed torus 24k", smallTorus, Carry::None, 0.10);
        run("closed torus 24k, uvs", texturedTorus, Carry::Uvs, 0.10);
        return 0;
    }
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
        Mesh big;
        qvnbench::makeBumpyTorus(2000, 500, big.positions, big.indices);
        for (const double fraction : {0.10, 0.01})
            run("closed torus 2M", big, Carry::None, fraction);
    }
    return 0;
}
