// The visual check at full size: every generated asset compacted by the qvne program along
// every road, the result rendered beside its source from the source's six turntable views and
// scored. One benchmark per asset and road times the qvne process; after them the whole table
// is printed (triangles, bytes against the source's, SSIM mean and worst view, silhouette
// overlap, seconds, peak memory), and a side-by-side PNG of each pair is written to
// QVN_BENCH_VISUAL_DIR (default: visual-check in the build folder) for a person to look at.
// The smoke run (QVN_BENCH_SMOKE) takes a small vehicle and three roads; QVN_BENCH_VISUAL_SMALL
// runs every road on the small assets of the tests (without the scan), for a quick table.

#include "bench/support/BenchMain.h"
#include "bench/support/Smoke.h"
#include "tests/visual/support/Roads.h"
#include "tests/visual/support/VisualAssets.h"
#include "tests/visual/support/VisualCheck.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qvnvisual::Road;

struct AssetCase {
    std::string name;
    std::function<qvnvisual::VisualScene()> make;
    // The roads this asset takes; the file-size roads get their limit from the source's bytes.
    std::vector<Road> roads;
    bool fileSizeRoads = true;
};

struct Row {
    std::string asset;
    std::string road;
    qvnvisual::AssetCounts source;
    qvnvisual::RoadRun run;
    qvnvisual::Comparison comparison;
};

std::vector<Row>& rows()
{
    static std::vector<Row> table;
    return table;
}

fs::path outputFolder()
{
    const char* chosen = std::getenv("QVN_BENCH_VISUAL_DIR");
    return chosen && *chosen ? fs::path(chosen) : fs::path(QVN_VISUAL_DEFAULT_OUTPUT);
}

qvnvisual::WorkFolder& workFolder()
{
    static qvnvisual::WorkFolder folder("qvn-visual-bench");
    return folder;
}

bool smallAssets() { return qvnbench::smokeMode() || std::getenv("QVN_BENCH_VISUAL_SMALL") != nullptr; }

qvnvisual::RenderSetup renderSetup()
{
    qvnvisual::RenderSetup setup;
    setup.size = smallAssets() ? 128 : 256;
    setup.samples = smallAssets() ? 1 : 2;
    return setup;
}

// The sources, made the first time an asset's benchmark runs.
const qvnvisual::SourceUnderTest& sourceOf(const AssetCase& asset)
{
    static std::map<std::string, std::unique_ptr<qvnvisual::SourceUnderTest>> sources;
    std::unique_ptr<qvnvisual::SourceUnderTest>& source = sources[asset.name];
    if (!source)
        source = std::make_unique<qvnvisual::SourceUnderTest>(asset.make(), workFolder().path() / asset.name,
                                                              renderSetup(), asset.name);
    return *source;
}

std::vector<Road> exportRoads()
{
    return {
        qvnvisual::exportRoad("export glb", R"({"glb":{}})"), qvnvisual::exportRoad("export gltf", R"({"gltf":{}})"),
        qvnvisual::exportRoad("export fbx", R"({"fbx":{}})"), qvnvisual::exportRoad("export usdz", R"({"usdz":{}})")};
}

std::vector<Road> compactionRoads(int remeshDepth)
{
    return {qvnvisual::keepUvsRoad(50),         qvnvisual::keepUvsRoad(10),
            qvnvisual::mergerRoad(10, 2048, 4), qvnvisual::mergerRoad(10, 1024, 4),
            qvnvisual::mergerRoad(10, 512, 4),  qvnvisual::mergerRoad(10, 1024, 4, true),
            qvnvisual::aggregatorRoad(50),      qvnvisual::remesherRoad(10, remeshDepth, 1024, 4),
            qvnvisual::screenSizeRoad(300, 4)};
}

std::vector<AssetCase> assetCases()
{
    if (qvnbench::smokeMode())
        return {{"vehicle",
                 [] { return qvnvisual::makeVehicle(6, 64); },
                 {qvnvisual::exportRoad("export glb", R"({"glb":{}})"), qvnvisual::keepUvsRoad(50),
                  qvnvisual::mergerRoad(10, 256, 1)},
                 false}};
    std::vector<Road> all = exportRoads();
    for (const Road& road : compactionRoads(8))
        all.push_back(road);
    if (smallAssets())
        return {{"vehicle", [] { return qvnvisual::makeVehicle(8, 64); }, all},
                {"pbr shell", [] { return qvnvisual::makePbrShell(4000, 128); }, all},
                {"box scene", [] { return qvnvisual::makeBoxScene(20); }, all},
                {"character", [] { return qvnvisual::makeSkinnedCharacter(8); }, all}};
    // The scan is large: its exports and the slow file-size passes stand aside.
    std::vector<Road> scan = {qvnvisual::exportRoad("export glb", R"({"glb":{}})"),
                              qvnvisual::keepUvsRoad(10),
                              qvnvisual::mergerRoad(10, 2048, 4),
                              qvnvisual::mergerRoad(1, 1024, 4),
                              qvnvisual::remesherRoad(10, 8, 1024, 4),
                              qvnvisual::screenSizeRoad(300, 4)};
    return {{"vehicle", [] { return qvnvisual::makeVehicle(24, 512); }, all},
            {"pbr shell", [] { return qvnvisual::makePbrShell(20000, 1024); }, all},
            {"box scene", [] { return qvnvisual::makeBoxScene(20); }, all},
            {"character", [] { return qvnvisual::makeSkinnedCharacter(24); }, all},
            {"scan", [] { return qvnvisual::makeScanSurface(708, 2048); }, scan, false}};
}

std::string fileName(std::string text)
{
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

void runRoad(benchmark::State& state, const AssetCase& asset, const Road& road)
{
    const qvnvisual::SourceUnderTest& source = sourceOf(asset);
    if (!source.error().empty()) {
        state.SkipWithError(source.error().c_str());
        return;
    }
    Row row{asset.name, road.name, source.counts(), {}, {}};
    for (auto _ : state) {
        row.run = source.run(QVN_VISUAL_QVNE, road);
        state.SetIterationTime(row.run.seconds);
    }
    if (row.run.exitCode != 0 || row.run.result.empty()) {
        row.comparison.error = "exit code " + std::to_string(row.run.exitCode);
        const std::size_t at = row.run.err.find("ERROR");
        if (at != std::string::npos)
            row.comparison.error += ": " + row.run.err.substr(at, row.run.err.find('\n', at) - at);
    } else {
        row.comparison = source.compare(row.run.result);
    }
    if (!row.comparison.images.empty()) {
        fs::create_directories(outputFolder());
        qvnvisual::writeSideBySide(outputFolder() / (fileName(asset.name + " " + road.name) + ".png"), source.images(),
                                   row.comparison.images);
    }
    state.counters["triangles"] = double(row.comparison.counts.triangles);
    state.counters["bytes"] = double(row.comparison.counts.bytes);
    state.counters["ssimMean"] = row.comparison.meanSsim;
    state.counters["ssimWorst"] = row.comparison.worstSsim;
    state.counters["peakMB"] = double(row.run.peakBytes) / 1e6;
    rows().push_back(row);
}

void printTable()
{
    std::printf("\n%-10s %-28s %21s %23s %6s %6s %6s %5s %5s %8s %8s\n", "asset", "road", "triangles (source)",
                "bytes (x source)", "SSIM", "worst", "IoU", "mat", "tex", "seconds", "peak MB");
    for (const Row& row : rows()) {
        const qvnvisual::AssetCounts& r = row.comparison.counts;
        if (!row.comparison.error.empty()) {
            std::printf("%-10s %-28s failed: %s\n", row.asset.c_str(), row.road.c_str(), row.comparison.error.c_str());
            continue;
        }
        const double ratio = row.source.bytes > 0 ? double(r.bytes) / double(row.source.bytes) : 0.0;
        std::printf(
            "%-10s %-28s %9llu (%9llu) %11llu (x%7.3f) %6.3f %6.3f %6.3f %2llu/%-2llu %2llu/%-2llu %8.1f %8.0f\n",
            row.asset.c_str(), row.road.c_str(), (unsigned long long)r.triangles,
            (unsigned long long)row.source.triangles, (unsigned long long)r.bytes, ratio, row.comparison.meanSsim,
            row.comparison.worstSsim, row.comparison.worstOverlap, (unsigned long long)r.materials,
            (unsigned long long)row.source.materials, (unsigned long long)r.textures,
            (unsigned long long)row.source.textures, row.run.seconds, double(row.run.peakBytes) / 1e6);
    }
    std::printf("\nSide-by-side images (source above, result below): %s\n", outputFolder().c_str());
}

// The file-size roads aim at a quarter of the source's bytes (at least the schema's 0.1 MB).
std::vector<Road> fileSizeRoads(const AssetCase& asset)
{
    const double megabytes = std::max(0.1, double(sourceOf(asset).counts().bytes) / 4.0 / (1024.0 * 1024.0));
    return {qvnvisual::fileSizeRoad(megabytes, "png", 4), qvnvisual::fileSizeRoad(megabytes, "ktx-basis-etc1s", 4)};
}

} // namespace

int main(int argc, char** argv)
{
    qvnvisual::prepareProcess();
    static const std::vector<AssetCase> cases = assetCases();
    for (const AssetCase& asset : cases) {
        std::vector<Road> roads = asset.roads;
        if (asset.fileSizeRoads)
            for (const Road& road : fileSizeRoads(asset))
                roads.push_back(road);
        for (const Road& road : roads)
            benchmark::RegisterBenchmark(("Visual/" + asset.name + "/" + road.name).c_str(),
                                         [&asset, road](benchmark::State& state) { runRoad(state, asset, road); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
    }
    return qvnbench::runBenchmarksThen(argc, argv, printTable);
}
