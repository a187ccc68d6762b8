#pragma once

// The generated closed blob the asset benchmarks run on: a bumpy torus of 1,000,000
// triangles (10,000 in the smoke run) with one UV set and creased normals.

#include "asset/Mesh.h"
#include "asset/Normals.h"
#include "bench/support/Smoke.h"
#include "core/SettingsAccess.h"
#include "tests/support/FakeSettingsAccess.h"

#include "core/HandleVectors.h"
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A torus of rings x segments quads, two triangles each, with a bumpy surface so that
// the crease split has work to do. UV points form a (rings + 1) x (segments + 1) grid, so
// the UV indices split from the position indices along the two seams.
struct Blob {
    const std::uint32_t rings = qvnbench::smokeSize(500u, 50u);
    const std::uint32_t segments = qvnbench::smokeSize(1000u, 100u);

    qvn::DoubleVector positions;
    qvn::UIntVector positionIndices;
    qvn::DoubleVector uvs;
    qvn::UIntVector uvIndices;
    qvn::DoubleVector normals;
    qvn::UIntVector normalIndices;

    Blob()
    {
        const double pi = 3.141592653589793;
        positions.reserve(3 * std::size_t(rings) * segments);
        for (std::uint32_t r = 0; r < rings; ++r) {
            const double v = 2 * pi * r / rings;
            for (std::uint32_t s = 0; s < segments; ++s) {
                const double u = 2 * pi * s / segments;
                const double bump = 0.05 * std::sin(23 * u) * std::cos(17 * v) + 0.012 * std::sin(91 * u + 57 * v);
                const double tube = 0.35 + bump;
                const double ring = 1.0 + tube * std::cos(v);
                positions.pushBack(ring * std::cos(u));
                positions.pushBack(ring * std::sin(u));
                positions.pushBack(tube * std::sin(v));
            }
        }
        for (std::uint32_t r = 0; r <= rings; ++r) {
            for (std::uint32_t s = 0; s <= segments; ++s) {
                uvs.pushBack(double(s) / segments);
                uvs.pushBack(double(r) / rings);
            }
        }
        auto vertex = [this](std::uint32_t r, std::uint32_t s) { return (r % rings) * segments + s % segments; };
        auto uvPoint = [this](std::uint32_t r, std::uint32_t s) { return r * (segments + 1) + s; };
        positionIndices.reserve(6 * std::size_t(rings) * segments);
        uvIndices.reserve(6 * std::size_t(rings) * segments);
        for (std::uint32_t r = 0; r < rings; ++r) {
            for (std::uint32_t s = 0; s < segments; ++s) {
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

// The blob as a mesh with per-corner normals and one UV set.
inline qvnx::Mesh blobMesh()
{
    const Blob& b = blob();
    qvnx::Mesh mesh;
    *mesh.positions = b.positions;
    mesh.positionIndices = b.positionIndices;
    mesh.normals = b.normals;
    mesh.normalIndices = b.normalIndices;
    mesh.addUvSet();
    mesh.uvSets[0] = b.uvs;
    mesh.uvIndexSets[0] = b.uvIndices;
    return mesh;
}

// Runs op on a fresh copy of the blob mesh in every iteration, timing only op, with the
// default normal settings installed; returns the untouched source mesh.
template <class Op>
qvnx::Mesh timeOnBlobCopies(benchmark::State& state, Op op)
{
    qvn::Service<qvnx::ISettingsAccess>::Guard guard(std::make_shared<qvntest::FakeSettingsAccess>());
    qvnx::Mesh source = blobMesh();
    for (auto _ : state) {
        state.PauseTiming();
        qvnx::Mesh mesh = source;
        state.ResumeTiming();
        op(mesh);
    }
    state.counters["triangles"] = double(source.positionIndices.size() / 3);
    return source;
}

} // namespace
