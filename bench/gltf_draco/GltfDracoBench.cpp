// Draco through the glTF writer and reader, on the 2,000,000-triangle grid of the read and
// write benchmarks (1,002,001 vertices with normals and one UV set, triangles split over 4
// materials, one per quadrant; 20,000 triangles in the smoke run). BM_EncodeGlb writes it as
// GLB uncompressed, with "draco" and with "dracoLossy" and reports the file size; every
// iteration writes a fresh copy of the asset (the writer changes the asset it gets), the copy
// is not timed. BM_ImportDracoGlb imports the compressed files; BM_DracoCheckOnly times the
// Draco check that runs before the parser (one decode of every stream) on the same files and
// reports its share of one import.

#include "asset/Asset.h"
#include "bench/support/BenchScratchFolder.h"
#include "bench/support/QuadrantGridAsset.h"
#include "bench/support/Smoke.h"
#include "core/SettingsAccess.h"
#include "formats/gltf/GltfExport.h"
#include "formats/gltf/GltfFileAccess.h"
#include "formats/gltf/GltfImport.h"
#include "formats/gltf/GltfJson.h"
#include "formats/gltf/GltfStructureCheck.h"
#include "material/MaterialFactory.h"
#include "settings/ExportEntrySettings.h"
#include "tests/support/FakeSettingsAccess.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The grid's vertices per side: 1001, or 101 (20,000 triangles) in the smoke run.
std::uint32_t side() { return qvnbench::smokeSize(1001u, 101u); }
std::size_t cornerCount() { return std::size_t{side() - 1} * (side() - 1) * 6; }

using qvnx::settings::EGeometryCompression;

void installSettings() { qvnbench::installGltfBenchSettings(); }

std::unique_ptr<qvnx::Asset> buildAsset() { return qvnbench::buildQuadrantGridAsset(side()); }

const qvnx::Asset& sourceAsset()
{
    static const std::unique_ptr<qvnx::Asset> asset = buildAsset();
    return *asset;
}

const std::filesystem::path& folder() { return qvnbench::benchScratchFolder("qvn-gltf-draco-bench"); }

EGeometryCompression modeOf(std::int64_t argument)
{
    return argument == 0   ? EGeometryCompression::kNone
           : argument == 1 ? EGeometryCompression::kDraco
                           : EGeometryCompression::kDracoLossy;
}

std::filesystem::path glbPathOf(EGeometryCompression mode)
{
    const char* name = mode == EGeometryCompression::kNone    ? "grid.glb"
                       : mode == EGeometryCompression::kDraco ? "grid-draco.glb"
                                                              : "grid-draco-lossy.glb";
    return folder() / name;
}

// Writes a fresh copy of the grid as GLB with the compression mode.
bool writeCopy(qvnx::Asset& copy, EGeometryCompression mode)
{
    qvnx::settings::SExport entry;
    entry.format.emplaceAlternative<1>(qvnx::settings::SGlb{});
    entry.format.getIf<qvnx::settings::SGlb>()->glb.geometryCompression.value = mode;
    qvn::Metrics report = qvn::Metrics::create();
    return qvnx::gltf::writeGlb(copy, glbPathOf(mode).string(), folder().string(), entry, report);
}

// The GLB of the mode, written once when no benchmark before has written it.
const std::filesystem::path& ensureGlb(EGeometryCompression mode)
{
    static std::filesystem::path written[3];
    std::filesystem::path& path = written[static_cast<int>(mode)];
    if (path.empty()) {
        installSettings();
        auto copy = std::make_unique<qvnx::Asset>();
        copy->copyFrom(sourceAsset());
        if (writeCopy(*copy, mode))
            path = glbPathOf(mode);
    }
    return path;
}

// state.range(0): 0 uncompressed, 1 "draco", 2 "dracoLossy".
void BM_EncodeGlb(benchmark::State& state)
{
    installSettings();
    const EGeometryCompression mode = modeOf(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = std::make_unique<qvnx::Asset>();
        copy->copyFrom(sourceAsset());
        state.ResumeTiming();
        if (!writeCopy(*copy, mode)) {
            state.SkipWithError("export failed");
            return;
        }
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
    state.counters["outputMB"] = static_cast<double>(std::filesystem::file_size(glbPathOf(mode))) / 1e6;
    state.counters["cores"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
}

bool importOnce(const std::filesystem::path& path, std::string& error)
{
    qvnx::Asset asset;
    const qvn::Result result = qvnx::gltf::importGltf(path.string(), asset, true);
    if (!result.ok()) {
        error = result.message();
        return false;
    }
    std::size_t corners = 0;
    for (const auto& mesh : asset.meshes)
        corners += mesh->positionIndices.size();
    if (corners != cornerCount()) {
        error = "unexpected mesh";
        return false;
    }
    benchmark::DoNotOptimize(asset.meshes.data());
    return true;
}

// state.range(0): 1 "draco", 2 "dracoLossy".
void BM_ImportDracoGlb(benchmark::State& state)
{
    const std::filesystem::path& path = ensureGlb(modeOf(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("export failed");
        return;
    }
    std::string error;
    for (auto _ : state)
        if (!importOnce(path, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    state.counters["inputMB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.counters["cores"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
}

// The Draco check alone, on the document and binary chunk the import hands it; afterwards one
// import, timed by the clock, gives the check's share of an import.
void BM_DracoCheckOnly(benchmark::State& state)
{
    const std::filesystem::path& path = ensureGlb(modeOf(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("export failed");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const qvnx::gltf::GlbLayout layout = qvnx::gltf::readGlbLayout(bytes.data(), bytes.size());
    rapidjson::Document document;
    if (!layout.hasJson || !layout.hasBin ||
        qvnx::gltf::parseGltfJson(reinterpret_cast<const char*>(bytes.data()) + layout.jsonOffset, layout.jsonLength,
                                  document) != qvnx::gltf::JsonParseOutcome::Parsed) {
        state.SkipWithError("unexpected GLB");
        return;
    }
    const qvnx::gltf::BinaryChunk bin{bytes.data() + layout.binOffset, layout.binLength};
    const qvnx::gltf::GltfFileAccess files(path.parent_path().string(), false);
    double checkSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const qvn::Result result = qvnx::gltf::checkDracoStreams(document, true, bin, files);
        checkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.ok()) {
            state.SkipWithError(result.message());
            return;
        }
    }
    checkSeconds /= static_cast<double>(state.iterations());
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    if (!importOnce(path, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const double importSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["importMs"] = importSeconds * 1e3;
    state.counters["checkShare"] = checkSeconds / importSeconds;
    state.counters["cores"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
}

BENCHMARK(BM_EncodeGlb)
    ->ArgName("mode")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_ImportDracoGlb)
    ->ArgName("mode")
    ->DenseRange(1, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_DracoCheckOnly)
    ->ArgName("mode")
    ->DenseRange(1, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(3));

} // namespace
