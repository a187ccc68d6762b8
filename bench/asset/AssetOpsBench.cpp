// The deep copy of a generated asset (20 grid meshes of 2,000,000 triangles in all, with
// normals and one UV set, and 8 textured materials over 4 shared images) and the linear key
// reduction of one translation sampler of 1,000,000 keys on a smooth curve. The smoke run
// takes meshes of 2,000 triangles and 10,000 keys.

#include "asset/Asset.h"
#include "bench/support/Smoke.h"
#include "material/MaterialFactory.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

// A flat grid of columns x rows quads, two triangles each, with one normal per vertex and
// UVs following the grid.
std::shared_ptr<qvnx::Mesh> gridMesh(std::uint32_t columns, std::uint32_t rows, double z)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->addUvSet();
    std::vector<double>& p = mesh->positions->vector();
    std::vector<double>& uv = mesh->uvSets[0].vector();
    std::vector<double>& n = mesh->normals.vector();
    for (std::uint32_t r = 0; r <= rows; ++r) {
        for (std::uint32_t c = 0; c <= columns; ++c) {
            p.insert(p.end(), {double(c), double(r), z + 0.1 * std::sin(0.05 * c) * std::cos(0.07 * r)});
            uv.insert(uv.end(), {double(c) / columns, double(r) / rows});
            n.insert(n.end(), {0.0, 0.0, 1.0});
        }
    }
    std::vector<std::uint32_t>& indices = mesh->positionIndices.vector();
    indices.reserve(6 * std::size_t(columns) * rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::uint32_t v = r * (columns + 1) + c;
            indices.insert(indices.end(), {v, v + 1, v + columns + 2, v, v + columns + 2, v + columns + 1});
        }
    }
    mesh->normalIndices = mesh->positionIndices;
    mesh->uvIndexSets[0] = mesh->positionIndices;
    return mesh;
}

const qvnx::Asset& generatedAsset()
{
    static const std::shared_ptr<qvnx::Asset> asset = [] {
        auto a = std::make_shared<qvnx::Asset>();
        std::vector<std::shared_ptr<qvnmat::TextureImage>> images;
        for (int i = 0; i < 4; ++i)
            images.push_back(std::make_shared<qvnmat::TextureImage>(256, 256, qvnmat::RGB8, 7));
        a->materialGroups.clear();
        for (int m = 0; m < 8; ++m) {
            auto group = qvnmat::createNamedMaterial(qvnmat::GLTFKind);
            auto material = qvnmat::activeSlotMaterial(group);
            material->setTexture(qvnmat::BaseColor, qvnmat::makeTextureFromImage(images[m % 4]));
            material->setTexture(qvnmat::Occlusion, qvnmat::makeTextureFromImage(images[(m + 1) % 4]));
            a->materialGroups.push_back(group);
        }
        // 20 meshes of 250 x 200 quads: 100,000 triangles each.
        for (int i = 0; i < 20; ++i) {
            a->meshes.push_back(gridMesh(qvnbench::smokeSize(250u, 25u), qvnbench::smokeSize(200u, 20u), double(i)));
            a->meshes.back()->setMaterial(i % 8);
            qvnx::Node node;
            node.mesh = i;
            a->rootNode.children.push_back(node);
        }
        return a;
    }();
    return *asset;
}

void BM_AssetCopyFrom(benchmark::State& state)
{
    const qvnx::Asset& source = generatedAsset();
    std::uint64_t triangles = 0;
    for (const auto& mesh : source.meshes)
        triangles += mesh->positionIndices.size() / 3;
    for (auto _ : state) {
        auto copy = std::make_unique<qvnx::Asset>();
        copy->copyFrom(source);
        benchmark::DoNotOptimize(copy->meshes.data());
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(triangles);
}

// One translation sampler of 1,000,000 keys on a smooth curve, 1 ms apart.
const qvnx::Animation& smoothAnimation()
{
    static const qvnx::Animation animation = [] {
        const std::size_t keys = qvnbench::smokeSize<std::size_t>(1000000, 10000);
        std::vector<float> times(keys), values(3 * keys);
        for (std::size_t i = 0; i < keys; ++i) {
            const double t = 1e-3 * double(i);
            times[i] = float(t);
            values[3 * i] = float(std::sin(t));
            values[3 * i + 1] = float(std::cos(0.5 * t));
            values[3 * i + 2] = float(0.1 * t);
        }
        qvnx::Animation a;
        qvnx::Animation::Sampler sampler;
        sampler.interpolation = "LINEAR";
        sampler.input =
            qvnx::makeBufferData(qvnx::SCALAR, 5126, false, keys, std::as_bytes(std::span<const float>(times)));
        sampler.output =
            qvnx::makeBufferData(qvnx::VEC3, 5126, false, keys, std::as_bytes(std::span<const float>(values)));
        a.samplers.push_back(sampler);
        qvnx::Animation::Channel channel;
        channel.sampler = 0;
        channel.target.path = "translation";
        a.channels.push_back(channel);
        return a;
    }();
    return animation;
}

void BM_ReduceLinearKeys(benchmark::State& state)
{
    const qvnx::Animation& source = smoothAnimation();
    std::size_t kept = 0;
    for (auto _ : state) {
        // A copy shares the key buffers; the reduction replaces them, never edits them.
        qvnx::Animation animation = source;
        animation.reduceLinearKeys();
        kept = animation.samplers[0].input->elementCount();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["keys"] = double(source.samplers[0].input->elementCount());
    state.counters["kept"] = double(kept);
}

} // namespace

BENCHMARK(BM_AssetCopyFrom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceLinearKeys)->Unit(benchmark::kMillisecond);
