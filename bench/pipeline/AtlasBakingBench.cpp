// The UV regeneration and baking steps of a compaction that merges materials: a generated
// 1,000,000-triangle height field with four materials (a 1024 x 1024 base-colour texture each,
// one per quadrant) is the source; its reduction to 2 % (a 20,000-triangle grid of the same
// surface, one merged material, its UVs gone) is the target. One run of the steps the
// fixed-target driver calls after decimation: atlas groups, the real unwrap and pack, the
// atlas sizes (a 2048 x 2048 base colour and tangent-space normal map, 4 samples), and the
// real atlas bake. Counters: the seconds of unwrap, sizing and bake (the bake from its
// "bake" metrics node), the process's peak resident memory and the thread count; the bake's
// map set is the one of qvn_bake_bench's BM_MeshBake (without AO), for the share.
//
// Rerun: build/release/bench/pipeline/qvn_pipeline_bench --benchmark_filter=AtlasBakeSteps
// (QVN_BENCH_SMOKE=1 for the smoke size: 20,000 source triangles, 64 x 64 textures, a
// 128 x 128 atlas).

#include "bench/support/Smoke.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/Services.h"
#include "core/SettingsAccess.h"
#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "pipeline/BakingSteps.h"
#include "pipeline/CompactSteps.h"
#include "pipeline/PipelineServices.h"
#include "raytrace/RayCastServices.h"
#include "tests/support/FakeSettingsAccess.h"
#include "tests/support/MeshInstance.h"
#include "uv/UnwrapDrivers.h"
#include "uv/UvServices.h"

#include <benchmark/benchmark.h>

#include <omp.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double secondsFrom(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double height(double x, double y) { return 0.05 * std::sin(9.0 * x) * std::cos(7.0 * y) + 0.02 * std::sin(40.0 * x); }

// cells x cells quads over [0, 1]^2, UVs (x, y) when asked; with `quadrants` each quadrant
// has its own per-triangle material 0 to 3, else the mesh has material 0.
std::shared_ptr<qvnx::Mesh> heightField(std::uint32_t cells, bool uvs, bool quadrants)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    const std::uint32_t side = cells + 1;
    std::vector<double>& positions = mesh->positions->vector();
    for (std::uint32_t j = 0; j < side; ++j)
        for (std::uint32_t i = 0; i < side; ++i) {
            const double x = double(i) / cells, y = double(j) / cells;
            positions.insert(positions.end(), {x, y, height(x, y)});
        }
    std::vector<std::uint32_t>& indices = mesh->positionIndices.vector();
    for (std::uint32_t j = 0; j < cells; ++j)
        for (std::uint32_t i = 0; i < cells; ++i) {
            const std::uint32_t a = j * side + i;
            indices.insert(indices.end(), {a, a + 1, a + side + 1, a, a + side + 1, a + side});
            if (quadrants) {
                const std::uint32_t material = (2 * i >= cells ? 1u : 0u) + (2 * j >= cells ? 2u : 0u);
                mesh->triangleMaterials.vector().insert(mesh->triangleMaterials.vector().end(), {material, material});
            }
        }
    mesh->materialIndex = 0;
    if (uvs) {
        mesh->addUvSet();
        for (std::size_t v = 0; v < positions.size(); v += 3)
            mesh->uvSets[0].vector().insert(mesh->uvSets[0].vector().end(), {positions[v], positions[v + 1]});
        mesh->uvIndexSets[0] = mesh->positionIndices;
    }
    return mesh;
}

std::shared_ptr<qvnmat::Texture> patternTexture(std::uint32_t side, std::uint8_t tint)
{
    auto texture = qvnmat::makeTexture(side, side, qvnmat::RGB8);
    std::uint8_t* pixels = texture->image->getImage().data.get();
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            std::uint8_t* p = pixels + 3 * (std::size_t(y) * side + x);
            p[0] = static_cast<std::uint8_t>(x * 7 + tint);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 200 + tint);
        }
    return texture;
}

struct BakeScene {
    qvnx::Asset source;
    qvnx::Asset target;
};

// The source and the reduced target, mesh 0 of both instanced by one node.
void buildScene(BakeScene& scene, bool smoke)
{
    scene.source.materialGroups.clear();
    for (std::uint8_t m = 0; m < 4; ++m) {
        auto material = std::make_shared<qvnmat::GLTFMaterial>();
        material->setTexture(qvnmat::BaseColor, patternTexture(smoke ? 64 : 1024, static_cast<std::uint8_t>(60 * m)));
        scene.source.materialGroups.push_back(std::make_shared<qvnmat::MaterialGroup>(material));
    }
    qvntest::addMeshInstance(scene.source, heightField(smoke ? 100 : 707, true, true));
    qvnx::copyAsset(scene.source, scene.target);
    scene.target.meshes[0] = heightField(smoke ? 20 : 100, false, false);
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_AtlasBakeSteps(benchmark::State& state)
{
    const bool smoke = qvnbench::smokeMode();
    const std::int32_t atlas = smoke ? 128 : 2048;
    auto access = std::make_shared<qvntest::FakeSettingsAccess>();
    access->infoLevelValue = 0;
    access->intParameters[qvnx::parameters::kIntBaseColorMapResolution] = atlas;
    access->intParameters[qvnx::parameters::kIntNormalMapResolution] = atlas;
    qvn::Service<qvnx::ISettingsAccess>::Guard guard(access);
    qvn::setVerbosity(1); // errors only: the steps' progress lines would fill the table
    qvnx::image::installImageServices();
    qvnx::image::buildGammaDecodeTable();
    qvn::raytrace::installRayCastServices();
    qvn::installUvUnwrapServices();
    qvnx::ops::installPipelineServices();

    qvnx::ops::CompactSettings settings;
    settings.regenerateUVs = true;
    settings.bakeTextures = true;
    settings.atlasMode = 0;
    settings.baking.bakeNormalMap = true;
    settings.baking.defaultResolution = atlas;
    settings.baking.sampleCount = smoke ? 1 : 4;
    qvnx::ops::CageDistances cage;
    cage.distance = 0.02;

    double unwrapSeconds = 0.0, sizingSeconds = 0.0, bakeSeconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        BakeScene scene;
        buildScene(scene, smoke);
        state.ResumeTiming();

        std::vector<qvnx::ops::AtlasGroup> groups;
        const std::vector<bool> kept(1, false);
        qvnx::ops::prepareAtlasGroups(scene.source, scene.target, settings.atlasMode, true, false, {false, false}, kept,
                                      groups);
        auto start = Clock::now();
        qvn::Metrics unwrapNode = qvn::Metrics::create();
        for (qvnx::ops::AtlasGroup& group : groups) {
            const qvn::Result r = qvn::unwrapAndPackAtlasGroup(scene.target, group.unwrapSet, settings.unwrapping,
                                                               settings.packing, group.meshUvSets, unwrapNode, nullptr);
            if (!r.ok()) {
                state.SkipWithError(("unwrap failed: " + r.messageText()).c_str());
                return;
            }
        }
        unwrapSeconds = secondsFrom(start);

        start = Clock::now();
        std::vector<double> scales;
        scene.source.getMeshInstanceScales(scales);
        qvnx::ops::computeAtlasSize(scene.source, scene.target, scales, settings, settings.powerOfTwoResolution, 0.0,
                                    nullptr, groups, true);
        sizingSeconds = secondsFrom(start);

        qvn::Metrics metrics = qvn::Metrics::create();
        qvnx::ops::MaterialGroupList unbaked;
        qvnx::ops::TextureLists created;
        qvnx::ops::bakeAtlasTextures(scene.source, scene.target, groups, {}, settings, cage, false, kept, unbaked,
                                     created, metrics, nullptr);
        bakeSeconds = 0.0;
        for (const qvn::MetricsNode& child : metrics.node()->children)
            if (child.type == "bake")
                bakeSeconds += child.reals.at("t");
        if (created.empty() || created[0].empty()) {
            state.SkipWithError("the bake created no texture");
            return;
        }
        benchmark::DoNotOptimize(created);
    }
    state.counters["unwrap_s"] = unwrapSeconds;
    state.counters["sizing_s"] = sizingSeconds;
    state.counters["bake_s"] = bakeSeconds;
    state.counters["peak_MB"] = peakMegabytes();
    state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_AtlasBakeSteps)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
