// USD export set against the glTF export of the same content: (a) the 2,000,000-triangle
// quadrant grid (1,002,001 vertices, normals, one UV set, four materials over its quadrants)
// written as a USDC layer and as a GLB in the same run; (b) a skinned asset with 200 animated
// joints over 240 frames (10 s at 24 frames per second) written as USDC. The material networks
// are a stand-in that defines one empty shader per material, so the figures are the scene
// writer's. Each iteration exports a fresh copy of the input (the writers change their asset).
// (c) A chain of nested nodes as deep as the depth limit every reader keeps to, with one
// triangle at its deepest node, written as USDC and as USDA: one Xform prim a level, each
// named below its parent, so the time shows whether a prim's cost grows with its depth.
// The smoke run uses a 101 x 101 grid, 20 joints over 24 frames and a chain of 200 levels.

#include "asset/Animation.h"
#include "asset/Asset.h"
#include "asset/BufferData.h"
#include "asset/Mesh.h"
#include "asset/SceneRecords.h"
#include "bench/support/BenchScratchFolder.h"
#include "bench/support/GltfBenchSettings.h"
#include "bench/support/QuadrantGridAsset.h"
#include "bench/support/Smoke.h"
#include "core/Limits.h"
#include "core/Log.h"
#include "formats/gltf/GltfExport.h"
#include "formats/usd/UsdExport.h"
#include "formats/usd/UsdMaterialExport.h"
#include "formats/usd/lib/schema/Shade.h"
#include "settings/ExportEntrySettings.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

std::uint32_t gridSide() { return qvnbench::smokeMode() ? 101 : 1001; }
int jointCount() { return qvnbench::smokeMode() ? 20 : 200; }
int frameCount() { return qvnbench::smokeMode() ? 24 : 240; }
std::uint64_t chainDepth() { return qvnbench::smokeMode() ? 200 : qvn::limits::kMaxNodeDepth; }

const std::filesystem::path& folder() { return qvnbench::benchScratchFolder("qvn-usd-export-bench"); }

class EmptyShaderNetworks : public qvnx::IUsdMaterialNetworks {
public:
    bool writePreviewSurfaceNetwork(const qvnx::UsdNetworkRequest& request) override { return define(request); }
    bool writeAdobeStandardNetwork(const qvnx::UsdNetworkRequest& request) override { return define(request); }

private:
    static bool define(const qvnx::UsdNetworkRequest& request)
    {
        qvnusd::defineShader(*request.stage, qvnusd::Path(request.networkPath + "/Shader"));
        return true;
    }
};

const qvnx::Asset& gridAsset()
{
    static const std::unique_ptr<qvnx::Asset> grid = qvnbench::buildQuadrantGridAsset(gridSide());
    return *grid;
}

std::shared_ptr<qvnx::BufferDataT<float>> floatBuffer(std::int32_t type)
{
    return std::make_shared<qvnx::BufferDataT<float>>(type, false);
}

// A chain of joints below "Armature", each rotating about Z over the frames, and a strip mesh
// whose vertices follow one joint each.
std::unique_ptr<qvnx::Asset> buildSkinnedAsset()
{
    auto asset = std::make_unique<qvnx::Asset>();
    const int joints = jointCount();
    auto mesh = std::make_shared<qvnx::Mesh>();
    for (int j = 0; j <= joints; ++j) {
        for (const double x : {0.0, 1.0}) {
            for (const double v : {x, double(j), 0.0})
                mesh->positions->pushBack(v);
            for (const double n : {0.0, 0.0, 1.0})
                mesh->normals.pushBack(n);
            const std::uint32_t joint = static_cast<std::uint32_t>(std::min(j, joints - 1));
            for (const std::uint32_t value : {joint, 0u, 0u, 0u})
                mesh->joints.pushBack(value);
            for (const double w : {1.0, 0.0, 0.0, 0.0})
                mesh->weights.pushBack(w);
        }
    }
    for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(joints); ++j) {
        const std::uint32_t a = 2 * j;
        for (const std::uint32_t index : {a, a + 1, a + 3, a, a + 3, a + 2}) {
            mesh->positionIndices.pushBack(index);
            mesh->normalIndices.pushBack(index);
        }
    }
    mesh->materialIndex = 0;
    asset->meshes = {mesh};

    auto skin = std::make_shared<qvnx::Skin>();
    auto matrices = floatBuffer(qvnx::MAT4);
    asset->rootNode.children.emplace_back();
    qvnx::Node* parent = &asset->rootNode.children.back();
    parent->name = "Armature";
    qvnx::Animation animation;
    const int frames = frameCount();
    for (int j = 0; j < joints; ++j) {
        parent->children.emplace_back();
        qvnx::Node& joint = parent->children.back();
        joint.name = "Joint" + std::to_string(j);
        joint.transformKind = 1;
        joint.translation = {0, j == 0 ? 0.0 : 1.0, 0};
        skin->joints.push_back(joint.id);
        const float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, float(-j), 0, 1};
        matrices->values.insert(matrices->values.end(), inverse, inverse + 16);

        qvnx::Animation::Sampler sampler;
        sampler.interpolation = "LINEAR";
        sampler.input = floatBuffer(qvnx::SCALAR);
        sampler.output = floatBuffer(qvnx::VEC4);
        auto& times = static_cast<qvnx::BufferDataT<float>&>(*sampler.input).values;
        auto& values = static_cast<qvnx::BufferDataT<float>&>(*sampler.output).values;
        for (int f = 0; f < frames; ++f) {
            times.push_back(float(f) / 24.0f);
            const double angle = 0.01 * std::sin(0.1 * f + j);
            for (const double c : {0.0, 0.0, std::sin(angle / 2), std::cos(angle / 2)})
                values.push_back(float(c));
        }
        animation.samplers.push_back(sampler);
        qvnx::Animation::Channel channel;
        channel.target.node = static_cast<std::uint32_t>(joint.id);
        channel.target.path = "rotation";
        channel.sampler = static_cast<std::int32_t>(animation.samplers.size() - 1);
        animation.channels.push_back(channel);
        parent = &joint;
    }
    skin->inverseBindMatrices = matrices;
    asset->skins = {skin};
    asset->animations = {animation};
    asset->rootNode.children.emplace_back();
    asset->rootNode.children.back().name = "Body";
    asset->rootNode.children.back().mesh = 0;
    asset->rootNode.children.back().skin = 0;
    return asset;
}

const qvnx::Asset& skinnedAsset()
{
    static const std::unique_ptr<qvnx::Asset> skinned = buildSkinnedAsset();
    return *skinned;
}

std::unique_ptr<qvnx::Asset> buildChainAsset()
{
    auto asset = std::make_unique<qvnx::Asset>();
    auto mesh = std::make_shared<qvnx::Mesh>();
    for (const double v : {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0})
        mesh->positions->pushBack(v);
    for (const std::uint32_t index : {0u, 1u, 2u})
        mesh->positionIndices.pushBack(index);
    mesh->materialIndex = 0;
    asset->meshes = {mesh};
    qvnx::Node* parent = &asset->rootNode;
    for (std::uint64_t level = 0; level < chainDepth(); ++level) {
        parent->children.emplace_back();
        qvnx::Node& node = parent->children.back();
        // Built apart and moved in: gcc 12 at -O3 warns (falsely) on a copy into the new node.
        std::string name = std::to_string(level);
        name.insert(name.begin(), 'n');
        node.name = std::move(name);
        node.transformKind = 1;
        node.translation = {0, 0.001, 0};
        parent = &node;
    }
    parent->mesh = 0;
    return asset;
}

const qvnx::Asset& chainAsset()
{
    static const std::unique_ptr<qvnx::Asset> chain = buildChainAsset();
    return *chain;
}

[[noreturn]] void giveUp(const char* what)
{
    std::fprintf(stderr, "%s failed\n", what);
    std::abort();
}

qvnx::settings::SExport usdcEntry()
{
    // The generic profile keeps the grid's UV set, which the arkit profile drops for an asset
    // without textures, so that both files carry the same attributes.
    qvnx::settings::SExport entry;
    entry.format.emplaceAlternative(qvnx::settings::SUsdc{});
    entry.format.getIf<qvnx::settings::SUsdc>()->usdc.usdProfile.value = qvnx::settings::EUsdProfile::kGeneric;
    return entry;
}

void reportFile(benchmark::State& state, const std::filesystem::path& path)
{
    state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
}

void exportUsd(benchmark::State& state, const qvnx::Asset& source, const char* name, bool binary = true)
{
    EmptyShaderNetworks networks;
    const std::filesystem::path path = folder() / name;
    const qvnx::settings::SExport entry = usdcEntry();
    for (auto _ : state) {
        state.PauseTiming();
        qvnx::Asset copy;
        copy.copyFrom(source);
        state.ResumeTiming();
        if (!qvnx::writeUsd(copy, path.string(), folder().string(), binary, entry, nullptr, networks))
            giveUp("the USD writer");
    }
    reportFile(state, path);
}

void BM_ExportGridUsdc(benchmark::State& state) { exportUsd(state, gridAsset(), "grid.usdc"); }

void BM_ExportGridGlb(benchmark::State& state)
{
    const std::filesystem::path path = folder() / "grid.glb";
    qvnx::settings::SExport entry;
    entry.format.emplaceAlternative<1>(qvnx::settings::SGlb{});
    for (auto _ : state) {
        state.PauseTiming();
        qvnx::Asset copy;
        copy.copyFrom(gridAsset());
        qvn::Metrics report = qvn::Metrics::create();
        state.ResumeTiming();
        if (!qvnx::gltf::writeGlb(copy, path.string(), folder().string(), entry, report))
            giveUp("the GLB writer");
    }
    reportFile(state, path);
}

void BM_ExportAnimatedSkeletonUsdc(benchmark::State& state) { exportUsd(state, skinnedAsset(), "skeleton.usdc"); }

void BM_ExportDeepChainUsdc(benchmark::State& state) { exportUsd(state, chainAsset(), "chain.usdc"); }
void BM_ExportDeepChainUsda(benchmark::State& state) { exportUsd(state, chainAsset(), "chain.usda", false); }

BENCHMARK(BM_ExportGridUsdc)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_ExportGridGlb)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_ExportAnimatedSkeletonUsdc)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_ExportDeepChainUsdc)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_ExportDeepChainUsda)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

} // namespace

int main(int argc, char** argv)
{
    qvn::setVerbosity(1);
    qvnbench::installGltfBenchSettings();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
