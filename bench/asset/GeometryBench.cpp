// Connectivity, normals, unification and welding on a generated closed blob of 1,000,000
// triangles with one UV set.

#include "asset/Adjacency.h"
#include "asset/IndexUnification.h"
#include "asset/Normals.h"
#include "asset/Welding.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// A torus of kRings x kSegments quads, two triangles each, with a bumpy surface so that
// the crease split has work to do. UV points form a (kRings + 1) x (kSegments + 1) grid, so
// the UV indices split from the position indices along the two seams.
struct Blob {
    static constexpr std::uint32_t kRings = 500;
    static constexpr std::uint32_t kSegments = 1000;

    qvn::DoubleVector positions;
    qvn::UIntVector positionIndices;
    qvn::DoubleVector uvs;
    qvn::UIntVector uvIndices;
    qvn::DoubleVector normals;
    qvn::UIntVector normalIndices;

    Blob()
    {
        const double pi = 3.141592653589793;
        positions.reserve(3 * std::size_t(kRings) * kSegments);
        for (std::uint32_t r = 0; r < kRings; ++r) {
            const double v = 2 * pi * r / kRings;
            for (std::uint32_t s = 0; s < kSegments; ++s) {
                const double u = 2 * pi * s / kSegments;
                const double bump = 0.05 * std::sin(23 * u) * std::cos(17 * v) + 0.012 * std::sin(91 * u + 57 * v);
                const double tube = 0.35 + bump;
                const double ring = 1.0 + tube * std::cos(v);
                positions.pushBack(ring * std::cos(u));
                positions.pushBack(ring * std::sin(u));
                positions.pushBack(tube * std::sin(v));
            }
        }
        for (std::uint32_t r = 0; r <= kRings; ++r) {
            for (std::uint32_t s = 0; s <= kSegments; ++s) {
                uvs.pushBack(double(s) / kSegments);
                uvs.pushBack(double(r) / kRings);
            }
        }
        auto vertex = [](std::uint32_t r, std::uint32_t s) { return (r % kRings) * kSegments + s % kSegments; };
        auto uvPoint = [](std::uint32_t r, std::uint32_t s) { return r * (kSegments + 1) + s; };
        positionIndices.reserve(6 * std::size_t(kRings) * kSegments);
        uvIndices.reserve(6 * std::size_t(kRings) * kSegments);
        for (std::uint32_t r = 0; r < kRings; ++r) {
            for (std::uint32_t s = 0; s < kSegments; ++s) {
                const std::uint32_t rr[6] = {r, r, r + 1, r, r + 1, r + 1};
                const std::uint32_t ss[6] = {s, s + 1, s + 1, s, s + 1, s};
                for (int k = 0; k < 6; ++k) {
                    positionIndices.pushBack(vertex(rr[k], ss[k]));
                    uvIndices.pushBack(uvPoint(rr[k], ss[k]));
                }
            }
        }
        qvn::computeVertexNormalsByMode(positionIndices, positions, 60.0, normalIndices, normals, 0);
    }
};

const Blob& blob()
{
    static const Blob instance;
    return instance;
}

void BM_ComputeCornerAdjacency(benchmark::State& state)
{
    const Blob& b = blob();
    std::vector<std::uint32_t> cornerNext;
    for (auto _ : state) {
        qvn::computeCornerAdjacency(b.positionIndices.vector(), b.positions.size() / 3, cornerNext);
        benchmark::DoNotOptimize(cornerNext.data());
    }
    state.counters["triangles"] = double(b.positionIndices.size() / 3);
}

void BM_ComputeVertexNormalsByMode(benchmark::State& state)
{
    const Blob& b = blob();
    qvn::UIntVector normalIndices;
    qvn::DoubleVector normals;
    for (auto _ : state) {
        qvn::computeVertexNormalsByMode(b.positionIndices, b.positions, 60.0, normalIndices, normals, 0);
        benchmark::DoNotOptimize(normals.data());
    }
    state.counters["normals"] = double(normals.size() / 3);
}

void BM_UnifyIndices(benchmark::State& state)
{
    const Blob& b = blob();
    qvn::UIntVector unified;
    const qvn::UIntVector strides = [] {
        qvn::UIntVector s;
        s.pushBack(3);
        s.pushBack(3);
        s.pushBack(2);
        return s;
    }();
    for (auto _ : state) {
        state.PauseTiming();
        qvn::DoubleVector positions = b.positions;
        qvn::DoubleVector normals = b.normals;
        qvn::DoubleVector uvs = b.uvs;
        state.ResumeTiming();
        qvn::unifyIndices({&b.positionIndices, &b.normalIndices, &b.uvIndices}, {&positions, &normals, &uvs}, strides,
                          unified);
        benchmark::DoNotOptimize(unified.data());
        state.counters["vertices"] = double(positions.size() / 3);
    }
}

void BM_WeldVertices(benchmark::State& state)
{
    const Blob& b = blob();
    // Every corner gets a position of its own, so the weld has to find them all again.
    qvn::DoubleVector split;
    split.reserve(3 * b.positionIndices.size());
    for (std::uint32_t index : b.positionIndices) {
        for (int k = 0; k < 3; ++k)
            split.pushBack(b.positions[3 * std::size_t(index) + k]);
    }
    for (auto _ : state) {
        state.PauseTiming();
        qvn::DoubleVector positions = split;
        qvn::UIntVector indices(b.positionIndices.size());
        for (std::size_t c = 0; c < indices.size(); ++c)
            indices[c] = std::uint32_t(c);
        state.ResumeTiming();
        qvn::weldVertices(positions, indices);
        benchmark::DoNotOptimize(indices.data());
        state.counters["vertices"] = double(positions.size() / 3);
    }
}

BENCHMARK(BM_ComputeCornerAdjacency)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeVertexNormalsByMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnifyIndices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeldVertices)->Unit(benchmark::kMillisecond);

} // namespace
