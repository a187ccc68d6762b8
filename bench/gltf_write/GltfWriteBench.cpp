// Export of the 2,000,000-triangle grid of the read benchmark (1,002,001 vertices with
// normals and one UV set) built as an asset whose triangles are split over 4 materials (one
// per quadrant): GLB and .gltf writing, the size-only mode, and a read-then-write round trip.
// Every iteration writes a fresh copy of the asset (the writer changes the asset it gets);
// the copy is not timed. The peak resident memory of one GLB export is taken in a child
// process, next to the peak of building the asset alone.

#include "asset/Asset.h"
#include "bench/support/BenchScratchFolder.h"
#include "bench/support/ChildPeakMemory.h"
#include "bench/support/QuadrantGridAsset.h"
#include "bench/support/Smoke.h"
#include "core/SettingsAccess.h"
#include "formats/gltf/GltfExport.h"
#include "formats/gltf/GltfImport.h"
#include "material/MaterialFactory.h"
#include "settings/ExportEntrySettings.h"
#include "tests/support/FakeSettingsAccess.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace {

const std::uint32_t kSide = qvnbench::smokeSize(1001u, 101u); // 101 in the smoke run

void installSettings() { qvnbench::installGltfBenchSettings(); }

std::unique_ptr<qvnx::Asset> buildAsset() { return qvnbench::buildQuadrantGridAsset(kSide); }

const qvnx::Asset& sourceAsset()
{
    static const std::unique_ptr<qvnx::Asset> asset = buildAsset();
    return *asset;
}

qvnx::settings::SExport entryFor(bool binary)
{
    qvnx::settings::SExport entry;
    if (binary)
        entry.format.emplaceAlternative<1>(qvnx::settings::SGlb{});
    else
        entry.format.emplaceAlternative<0>(qvnx::settings::SGltf{});
    return entry;
}

const std::filesystem::path& folder() { return qvnbench::benchScratchFolder("qvn-gltf-write-bench"); }

bool writeOnce(qvnx::Asset& copy, bool binary, qvnx::GltfSizeCounters* sizes, std::uint64_t& bytes)
{
    const std::filesystem::path path = folder() / (binary ? "grid.glb" : "grid.gltf");
    qvn::Metrics report = qvn::Metrics::create();
    const qvnx::settings::SExport entry = entryFor(binary);
    bool ok = false;
    if (sizes)
        ok = qvnx::gltf::measureGlbSize(copy, entry, report, *sizes);
    else if (binary)
        ok = qvnx::gltf::writeGlb(copy, path.string(), folder().string(), entry, report);
    else
        ok = qvnx::gltf::writeGltfFiles(copy, path.string(), folder().string(), entry, report);
    if (ok && !sizes) {
        bytes = std::filesystem::file_size(path);
        if (!binary)
            bytes += std::filesystem::file_size(folder() / "grid.data.bin");
    }
    return ok;
}

// The peak resident memory of a child that builds the asset and, when asked, writes it once.
std::uint64_t childPeak(bool write)
{
    return qvnbench::peakMemoryInChild([&] {
        installSettings();
        std::unique_ptr<qvnx::Asset> asset = buildAsset();
        std::uint64_t bytes = 0;
        return !write || writeOnce(*asset, true, nullptr, bytes);
    });
}

void writeForm(benchmark::State& state, bool binary, bool sizeOnly)
{
    installSettings();
    std::uint64_t bytes = 0;
    qvnx::GltfSizeCounters sizes;
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = std::make_unique<qvnx::Asset>();
        copy->copyFrom(sourceAsset());
        state.ResumeTiming();
        if (!writeOnce(*copy, binary, sizeOnly ? &sizes : nullptr, bytes)) {
            state.SkipWithError("export failed");
            return;
        }
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
    if (!sizeOnly) {
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
        state.counters["outputMB"] = static_cast<double>(bytes) / 1e6;
    } else {
        state.counters["geometryMB"] = static_cast<double>(sizes.first) / 1e6;
    }
    if (binary && !sizeOnly) {
        const std::uint64_t built = childPeak(false);
        const std::uint64_t exported = childPeak(true);
        state.counters["peakMB"] = static_cast<double>(exported) / 1e6;
        state.counters["assetOnlyPeakMB"] = static_cast<double>(built) / 1e6;
    }
    state.counters["cores"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
}

void BM_WriteGlb(benchmark::State& state) { writeForm(state, true, false); }
void BM_WriteGltfAndBin(benchmark::State& state) { writeForm(state, false, false); }
void BM_SizeOnly(benchmark::State& state) { writeForm(state, true, true); }

void BM_ReadThenWriteGlb(benchmark::State& state)
{
    installSettings();
    std::uint64_t bytes = 0;
    {
        auto copy = std::make_unique<qvnx::Asset>();
        copy->copyFrom(sourceAsset());
        if (!writeOnce(*copy, true, nullptr, bytes)) {
            state.SkipWithError("export failed");
            return;
        }
    }
    const std::filesystem::path input = folder() / "input.glb";
    std::filesystem::rename(folder() / "grid.glb", input);
    for (auto _ : state) {
        qvnx::Asset asset;
        const qvn::Result read = qvnx::gltf::importGltf(input.string(), asset, true);
        if (!read.ok()) {
            state.SkipWithError(read.message());
            return;
        }
        if (!writeOnce(asset, true, nullptr, bytes)) {
            state.SkipWithError("export failed");
            return;
        }
    }
    state.counters["cores"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
}

BENCHMARK(BM_WriteGlb)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_WriteGltfAndBin)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_SizeOnly)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_ReadThenWriteGlb)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

} // namespace
