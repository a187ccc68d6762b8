// Preview rendering of a generated textured height field of about 1,000,000 triangles at
// 1024 x 1024 with 4 samples, through the render driver (prepare, cast, shade, write the
// image) in "pbr" with the drop shadow and in "flat"; and the raw ray rate of a caster over
// the same mesh (random rays, all cores), the limit the renderer is compared against.
// The smoke run uses a 100 x 100 grid and 64 x 64 images.

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "bench/support/CheckerImage.h"
#include "bench/support/Smoke.h"
#include "image/GammaTable.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "raytrace/RayCastServices.h"
#include "raytrace/RayCaster.h"
#include "raytrace/render/RenderDriver.h"
#include "settings/RootSettings.h"
#include "tests/support/MeshInstance.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace rt = qvn::raytrace;

// Times complete renders and bare ray casts over one generated asset, so that the two rates can be
// set side by side. A static RenderSetup builds the asset, prepares the services and owns the
// output folder until the program ends. Each render iteration builds the render scene from the
// asset, renders one view and then restores the asset for the next iteration. The bare casts
// collect their instances from that same asset, and use as many rays as the image has samples.
// Smoke mode shrinks both the grid and the image.
std::uint32_t gridSize() { return qvnbench::smokeMode() ? 100 : 708; } // 708^2 quads: 1,002,528 triangles
std::int32_t imageSize() { return qvnbench::smokeMode() ? 64 : 1024; }

qvnmat::Image checker(std::size_t n) { return qvnbench::checkerImage(n); }

// A wavy surface over [0, 1]^2 in x and z with normals, UV set 0 and a checker texture on
// its base colour.
std::unique_ptr<qvnx::Asset> heightFieldAsset()
{
    const std::uint32_t grid = gridSize(), n = grid + 1;
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions = std::make_shared<qvn::DoubleVector>();
    mesh->uvSets.resize(1);
    mesh->uvIndexSets.resize(1);
    for (std::uint32_t z = 0; z < n; ++z)
        for (std::uint32_t x = 0; x < n; ++x) {
            // Dividing by the quad count makes the last vertex of each row and column fall exactly
            // on 1; u and v double as x, z and the texture coordinates.
            const double u = double(x) / grid, v = double(z) / grid;
            const double a = 12.0 * u, b = 9.0 * v;
            mesh->positions->pushBack(u);
            mesh->positions->pushBack(0.05 * std::sin(a) * std::cos(b));
            mesh->positions->pushBack(v);
            // The normal of y = 0.05 sin(12 u) cos(9 v).
            const double dx = 0.6 * std::cos(a) * std::cos(b), dz = -0.45 * std::sin(a) * std::sin(b);
            // The normal is (-dx, 1, -dz) divided by this length, which is at least 1, so the
            // division can't fail. At u = v = 0, dx is 0.6 and dz is 0, giving a length of 1.166
            // and a normal of about (-0.514, 0.857, 0).
            const double length = std::sqrt(dx * dx + 1.0 + dz * dz);
            for (double c : {-dx / length, 1.0 / length, -dz / length})
                mesh->normals.pushBack(c);
            mesh->uvSets[0].pushBack(u);
            mesh->uvSets[0].pushBack(v);
        }
    for (std::uint32_t z = 0; z < grid; ++z)
        for (std::uint32_t x = 0; x < grid; ++x) {
            // With n = 709 the first quad gives 0, 709, 1 and 1, 709, 710. This order winds both
            // triangles so that their geometric normals point to +y, the side of the vertex
            // normals.
            const std::uint32_t i = z * n + x;
            for (std::uint32_t k : {i, i + n, i + 1, i + 1, i + n, i + n + 1}) {
                // One number serves all three index lists because positions, normals and UVs are
                // appended together, once per vertex. Adding or splitting vertices in just one
                // array would break this.
                mesh->positionIndices.pushBack(k);
                mesh->normalIndices.pushBack(k);
                mesh->uvIndexSets[0].pushBack(k);
            }
        }
    mesh->materialIndex = 0;
    auto asset = std::make_unique<qvnx::Asset>();
    qvntest::addMeshInstance(*asset, mesh);
    auto image = std::make_shared<qvnmat::TextureImage>(checker(256));
    // Indexing materialGroups[0] needs the asset to have a group already, so the texture is set
    // after the mesh instance is added.
    qvnmat::activeSlotMaterial(asset->materialGroups[0])
        ->setTexture(qvnmat::BaseColor, std::make_shared<qvnmat::Texture>(image));
    return asset;
}

struct RenderSetup {
    // Member initialisers run before the constructor body, so the asset is generated before the
    // ray-cast services are installed and the gamma table is built.
    std::unique_ptr<qvnx::Asset> asset = heightFieldAsset();
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "qvn-render-bench";

    RenderSetup()
    {
        rt::installRayCastServices();
        qvnx::image::buildGammaDecodeTable();
        std::filesystem::create_directories(folder);
    }
    ~RenderSetup()
    {
        // The overload that takes an error code reports a failed removal through it; an exception
        // leaving this destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

RenderSetup& setup()
{
    static RenderSetup instance;
    return instance;
}

void renderMode(benchmark::State& state, qvnx::settings::EShadingMode mode)
{
    RenderSetup& s = setup();
    // A reference to shared settings, so these values remain after the function returns. Each run
    // therefore sets every field it depends on instead of relying on what the previous benchmark
    // left.
    qvnx::settings::SRenderer& settings = qvnx::settings::rendererSettings();
    settings.imageWidth.value = settings.imageHeight.value = imageSize();
    settings.sampleCount.value = 4;
    settings.enableDropShadow.value = true;
    settings.shadingMode.value = mode;
    for (auto _ : state) {
        // Parameters and scene are made afresh in each iteration, so their cost is part of the
        // measured time along with the render itself.
        qvn::RenderParameters params;
        qvn::makeRenderParameters(params);
        params.outputFolder = s.folder.string();
        params.camera.fieldOfView = 0.8;
        qvn::buildRenderScene(*s.asset, params.shadingCode, settings.enableDropShadow.value, params);
        qvn::RenderView view;
        view.eye = {0.5, 1.2, 1.9};
        // The camera looks from (0.5, 1.2, 1.9) at (0.5, 0, 0.5), the middle of the surface.
        // Swapping the two components and negating one gives an up vector at right angles to the
        // view: about (0, -0.65, -0.76) and (0, 0.76, -0.65).
        const double dy = -1.2, dz = -1.4, length = std::sqrt(dy * dy + dz * dz);
        view.viewDirection = {0.0, dy / length, dz / length};
        view.up = {0.0, -dz / length, dy / length};
        view.fileName = "image";
        params.views.push_back(view);
        const qvn::Result result = qvn::renderAssetImages(params, nullptr);
        // Comes before the result check so that the asset is restored after a failed render too.
        qvn::restoreAfterRender(*s.asset, params);
        if (result.code() != 0)
            state.SkipWithError(result.message());
    }
    // Camera samples only, 1024 * 1024 * 4 = 4,194,304 at full size; shadow rays are not counted.
    // The factor 4 must stay equal to sampleCount above.
    const double primary = double(imageSize()) * double(imageSize()) * 4.0;
    // This counter kind multiplies the value by the iteration count and divides by the elapsed
    // time, so the per-iteration figure is passed in.
    state.counters["primary_rays_per_s"] = benchmark::Counter(primary, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cores"] = double(omp_get_max_threads());
}

void BM_RenderPbrDropShadow(benchmark::State& state) { renderMode(state, qvnx::settings::EShadingMode::kPbr); }
void BM_RenderFlat(benchmark::State& state) { renderMode(state, qvnx::settings::EShadingMode::kFlat); }

// Random rays from above the surface towards random points of it, all cores.
void BM_RawRayRate(benchmark::State& state)
{
    RenderSetup& s = setup();
    qvnx::RecordVector352 views;
    qvnx::RecordVector136 instances;
    s.asset->collectRenderInstances(views, instances, {}, -1);
    rt::RayCaster caster;
    if (rt::buildBakeCaster(caster, views, instances).code() != 0) {
        state.SkipWithError("caster build failed");
        return;
    }
    // The same count as the primary rays of one render, which keeps the two rates comparable.
    const std::size_t rays = std::size_t(imageSize()) * std::size_t(imageSize()) * 4;
    std::vector<Eigen::Vector3d> origins(rays), directions(rays);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::size_t i = 0; i < rays; ++i) {
        // Origins have y between 1 and 2, well above the wave's peak of 0.05, and z from 1.5 to
        // 2.5, beyond the edge of the surface. The rays therefore come in at a slant.
        origins[i] = {unit(random), 1.0 + unit(random), 1.5 + unit(random)};
        // Targets lie in the plane y = 0, within 0.05 of the surface in height. An origin is at
        // least 1 above them, so the vector to normalise is never zero.
        directions[i] = (Eigen::Vector3d(unit(random), 0.0, unit(random)) - origins[i]).normalized();
    }
    std::uint64_t hits = 0;
    for (auto _ : state) {
        std::uint64_t found = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : found)
        for (std::int64_t i = 0; i < std::int64_t(rays); ++i)
            found += caster
                         .intersect(origins[std::size_t(i)], directions[std::size_t(i)], rt::kFrontFaces,
                                    rt::kInvalidIndex, std::numeric_limits<double>::max())
                         .hit;
        hits = found;
    }
    benchmark::DoNotOptimize(hits);
    state.counters["rays_per_s"] = benchmark::Counter(double(rays), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cores"] = double(omp_get_max_threads());
}

} // namespace

// Wall-clock time is used because the work is spread over OpenMP threads; the default CPU time
// would cover the main thread alone. Fixed iteration counts keep the long renders from being
// repeated until the library is satisfied.
BENCHMARK(BM_RawRayRate)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3))->UseRealTime();
BENCHMARK(BM_RenderFlat)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(2))->UseRealTime();
BENCHMARK(BM_RenderPbrDropShadow)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(2))->UseRealTime();
