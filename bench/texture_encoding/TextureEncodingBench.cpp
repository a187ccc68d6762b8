// Texture encoding of one export, against its reference figures.
//
// BM_Ktx2Export: the GLB export of a model with 9 textures of 512 x 512 pixels (64 x 64 in
// smoke mode) as KTX2 with Basis ETC1S and the full mip chain, at one thread and at every
// core. BM_BasisuByHand: what the export is measured against, the basisu program run by hand
// on the same images (written as PNG beforehand, not timed) with the same options, thread
// option included (the one the export gives each run at every core): all nine processes
// started at once, and at most as many at once as there are cores (as `xargs -P $(nproc)`
// runs them). The target is at most 1.2 times the time of the runs by hand at every core;
// the table at the end prints the ratio to both.
//
// BM_CopyOrReencode: the GLB and .gltf exports of the same model whose textures are JPEG
// files on disk (not read yet, as after an import) and whose target is JPEG: with
// "reencodeTextures" "auto" the files are copied unchanged, with "always" they are decoded
// and encoded again.
//
// The table gives a digest of the GLB each KTX2 export wrote, per thread count; with
// QVN_BENCH_KEEP naming a folder, the GLB files are copied there.

#include "asset/Asset.h"
#include "bench/support/BenchMain.h"
#include "bench/support/BenchScratchFolder.h"
#include "bench/support/Smoke.h"
#include "bench/support/TextureBenchServices.h"
#include "bench/support/TexturedStripAsset.h"
#include "core/Metrics.h"
#include "formats/gltf/GltfExport.h"
#include "formats/gltf/GltfWriteImages.h"
#include "image/ktx2/BasisuArguments.h"
#include "image/ktx2/BasisuRunner.h"
#include "image/ktx2/TextureTaskPlan.h"
#include "image/texturefiles/ConcurrentTextures.h"
#include "image/texturefiles/TextureEncoders.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/TextureImage.h"
#include "settings/ExportEntrySettings.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace settings = qvnx::settings;

constexpr int kTextures = 9;

bool smokeMode() { return std::getenv("QVN_BENCH_SMOKE") != nullptr; }
std::uint64_t side() { return smokeMode() ? 64 : 512; }

const fs::path& scratch() { return qvnbench::benchScratchFolder("qvn-texture-encoding-bench"); }

// Opaque gradient textures with noise, made once; every asset built from them shares them.
const std::vector<std::shared_ptr<qvnmat::TextureImage>>& images()
{
    static const std::vector<std::shared_ptr<qvnmat::TextureImage>> made = [] {
        std::vector<std::shared_ptr<qvnmat::TextureImage>> list;
        std::uint32_t noise = 4711;
        for (int t = 0; t < kTextures; ++t)
            list.push_back(qvnbench::makeGradientImage(side(), t, noise, qvnbench::GradientAlpha::Opaque));
        return list;
    }();
    return made;
}

settings::SExport entryFor(bool binary, settings::ETextureFormat format, settings::ETextureReencodeMode reencode)
{
    settings::SExport entry;
    entry.reencodeTextures.value = reencode;
    if (binary) {
        entry.format.emplaceAlternative<1>(settings::SGlb{});
        entry.format.getIf<settings::SGlb>()->glb.pbrMaterial.textureFormat.default_.value = format;
    } else {
        entry.format.emplaceAlternative<0>(settings::SGltf{});
        entry.format.getIf<settings::SGltf>()->gltf.pbrMaterial.textureFormat.default_.value = format;
    }
    return entry;
}

// Exports the asset into a fresh folder; the seconds it took, or a negative value on failure.
double timedExport(qvnx::Asset& asset, const settings::SExport& entry, bool binary)
{
    const fs::path folder = scratch() / "out";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path path = folder / (binary ? "model.glb" : "model.gltf");
    qvn::Metrics report = qvn::Metrics::create();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = binary ? qvnx::gltf::writeGlb(asset, path.string(), folder.string(), entry, report)
                           : qvnx::gltf::writeGltfFiles(asset, path.string(), folder.string(), entry, report);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1.0;
}

// The mean seconds of each benchmark by name, for the table at the end.
std::map<std::string, double>& results()
{
    static std::map<std::string, double> collected;
    return collected;
}

// The FNV-1a digest of the last GLB of each KTX2 export by its thread count, for the table
// to show that the bytes do not depend on it.
std::map<int, std::uint64_t>& exportDigests()
{
    static std::map<int, std::uint64_t> collected;
    return collected;
}

std::uint64_t fileDigest(const fs::path& path)
{
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    std::uint64_t digest = 14695981039346656037ull;
    if (!qvnx::image::readFileBytes(path.string(), bytes, size))
        return 0;
    for (const std::uint8_t byte : bytes)
        digest = (digest ^ byte) * 1099511628211ull;
    return digest;
}

// Copies the file into the folder that QVN_BENCH_KEEP names, if it does, for a look after the run.
void keepFile(const fs::path& path, const std::string& name)
{
    const char* keep = std::getenv("QVN_BENCH_KEEP");
    if (!keep || !*keep)
        return;
    std::error_code ignored;
    fs::create_directories(keep, ignored);
    fs::copy_file(path, fs::path(keep) / name, fs::copy_options::overwrite_existing, ignored);
}

// state.range(0): the thread count, 0 for every core.
void BM_Ktx2Export(benchmark::State& state)
{
    qvnbench::installTextureBenchServices();
    if (!qvnx::image::BasisuRunner().available()) {
        state.SkipWithError("basisu is not installed (scripts/setup)");
        return;
    }
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    const settings::SExport entry =
        entryFor(true, settings::ETextureFormat::kKtxBasisEtc1s, settings::ETextureReencodeMode::kAuto);
    double total = 0;
    for (auto _ : state) {
        const std::unique_ptr<qvnx::Asset> asset = qvnbench::buildTexturedStripAsset(images());
        const double seconds = timedExport(*asset, entry, true);
        if (seconds < 0) {
            state.SkipWithError("export failed");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    omp_set_num_threads(previous);
    const fs::path glb = scratch() / "out" / "model.glb";
    exportDigests()[threads] = fileDigest(glb);
    keepFile(glb, "ktx2-export-" + std::to_string(threads) + "-threads.glb");
    state.counters["threads"] = threads;
    results()[threads == 1 ? "export, 1 thread" : "export, every core"] = total / double(state.iterations());
}

// The basisu arguments the export gives an image when it runs on `threads` threads, with the
// private folder's fixed names replaced by the files of this run.
std::vector<std::string> byHandArguments(const qvnmat::Image& image, const fs::path& input, const fs::path& output,
                                         int threads)
{
    const qvnx::image::TextureExportOptions options =
        qvnx::gltf::makeGltfTextureExportOptions(qvnx::image::kCopyLossyWhenPossible, false, settings::SGltfExport{});
    // The export's plan for its nine KTX2 runs: each run's share of the cores.
    const qvnx::image::TextureTaskOptions plan = qvnx::image::planTextureTaskOptions(
        std::vector<qvnx::image::ImageEncoding>(kTextures, qvnx::image::ImageEncoding::kKtxEtc1s), options, threads);
    qvnx::image::BasisuEncodeRequest request;
    request.encoding = qvnx::image::ImageEncoding::kKtxEtc1s;
    request.channels = qvnmat::channelCountOf(image.pixelType);
    request.colorSpace = image.colorSpace;
    request.quality = qvnx::image::ktxQualityArgument(options.ktxQuality);
    request.speed = qvnx::image::ktxSpeedArgument(options.ktxCompressionSpeed);
    request.width = (image.width + 3) / 4 * 4;
    request.height = (image.height + 3) / 4 * 4;
    request.levelCount =
        options.mipmapCount <= 1 ? 1 : static_cast<int>(std::bit_width(std::max(request.width, request.height)));
    qvnx::image::chooseBasisuThreads(request, options.ktxSingleThread, plan.own[0].basisuThreads);
    std::vector<std::string> arguments = qvnx::image::basisuEncodeArguments(request);
    for (std::string& argument : arguments) {
        if (argument == qvnx::image::kBasisuInputPng)
            argument = input.string();
        else if (argument == qvnx::image::kBasisuOutputKtx2)
            argument = output.string();
    }
    return arguments;
}

// Starts the program with the arguments, its output going nowhere; 0 when it cannot start.
pid_t spawnQuiet(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : 0;
}

// Runs the program once per argument vector, at most `atOnce` at a time (0: all at once);
// true when every run exited with 0.
bool runAll(const std::string& program, const std::vector<std::vector<std::string>>& runs, std::size_t atOnce)
{
    if (atOnce == 0)
        atOnce = runs.size();
    std::vector<pid_t> running;
    bool ok = true;
    auto reapOne = [&] {
        int status = 0;
        const pid_t done = waitpid(-1, &status, 0);
        const auto found = std::find(running.begin(), running.end(), done);
        if (done <= 0 || found == running.end()) {
            ok = false;
            running.clear();
            return;
        }
        running.erase(found);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    for (const std::vector<std::string>& arguments : runs) {
        if (running.size() >= atOnce)
            reapOne();
        const pid_t child = spawnQuiet(program, arguments);
        if (child <= 0)
            ok = false;
        else
            running.push_back(child);
    }
    while (!running.empty())
        reapOne();
    return ok;
}

// state.range(0): 0 all runs at once, 1 at most as many at once as there are cores.
void BM_BasisuByHand(benchmark::State& state)
{
    qvnbench::installTextureBenchServices();
    const std::string program = qvnx::image::BasisuRunner().program();
    if (!qvnx::image::BasisuRunner().available()) {
        state.SkipWithError("basisu is not installed (scripts/setup)");
        return;
    }
    const bool bounded = state.range(0) == 1;
    const int cores = omp_get_num_procs();
    // The inputs, written once as PNG (the same pixels the export hands basisu).
    const fs::path folder = scratch() / "by-hand";
    fs::create_directories(folder);
    std::vector<std::vector<std::string>> runs;
    for (int t = 0; t < kTextures; ++t) {
        const qvnmat::Image& image = images()[static_cast<std::size_t>(t)]->getImage();
        const fs::path input = folder / ("in" + std::to_string(t) + ".png");
        std::vector<std::uint8_t> png;
        if (!qvnx::image::encodePngToMemory(png, image, qvnx::image::ImageEncoding::kPng, qvnmat::ExportBaseColor,
                                            qvnx::image::TextureExportOptions()) ||
            !qvnx::image::writeBytesToFile(input.string(), png.data(), png.size())) {
            state.SkipWithError("cannot write the PNG inputs");
            return;
        }
        runs.push_back(byHandArguments(image, input, folder / ("out" + std::to_string(t) + ".ktx2"), cores));
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = runAll(program, runs, bounded ? static_cast<std::size_t>(cores) : 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("a basisu run failed");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.SetLabel(bounded ? "at most one run per core" : "all at once");
    results()[bounded ? "basisu by hand, -P cores" : "basisu by hand, all at once"] =
        total / double(state.iterations());
}

// JPEG files of the images, written once; each call gives fresh, not yet read images of them.
std::vector<std::shared_ptr<qvnmat::TextureImage>> jpegFileImages()
{
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> written;
        const fs::path folder = scratch() / "jpeg";
        fs::create_directories(folder);
        for (int t = 0; t < kTextures; ++t) {
            std::vector<std::uint8_t> jpeg;
            const fs::path path = folder / ("texture" + std::to_string(t) + ".jpg");
            if (!qvnx::image::encodeJpegToMemory(jpeg, images()[static_cast<std::size_t>(t)]->getImage(),
                                                 qvnmat::ExportBaseColor, qvnx::image::TextureExportOptions()) ||
                !qvnx::image::writeBytesToFile(path.string(), jpeg.data(), jpeg.size()))
                std::abort();
            written.push_back(path);
        }
        return written;
    }();
    std::vector<std::shared_ptr<qvnmat::TextureImage>> fresh;
    for (const fs::path& file : files)
        fresh.push_back(std::make_shared<qvnmat::TextureImage>(file.string(), false));
    return fresh;
}

// state.range(0): 0 copy ("auto"), 1 re-encode ("always"); state.range(1): 1 GLB, 0 .gltf.
void BM_CopyOrReencode(benchmark::State& state)
{
    qvnbench::installTextureBenchServices();
    const bool copy = state.range(0) == 0;
    const bool binary = state.range(1) == 1;
    const settings::SExport entry =
        entryFor(binary, settings::ETextureFormat::kJpg,
                 copy ? settings::ETextureReencodeMode::kAuto : settings::ETextureReencodeMode::kAlways);
    double total = 0;
    for (auto _ : state) {
        const std::vector<std::shared_ptr<qvnmat::TextureImage>> sources = jpegFileImages();
        const std::unique_ptr<qvnx::Asset> asset = qvnbench::buildTexturedStripAsset(sources);
        const double seconds = timedExport(*asset, entry, binary);
        if (seconds < 0) {
            state.SkipWithError("export failed");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        int decoded = 0;
        for (const auto& source : sources)
            decoded += source->getState() == qvnmat::TextureImage::Decoded ? 1 : 0;
        state.counters["decodedImages"] = decoded;
    }
    results()[std::string(binary ? "GLB" : ".gltf") + (copy ? " JPEG copied" : " JPEG re-encoded")] =
        total / double(state.iterations());
}

BENCHMARK(BM_Ktx2Export)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(2));
BENCHMARK(BM_BasisuByHand)
    ->ArgName("bounded")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_CopyOrReencode)
    ->ArgNames({"reencode", "glb"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(5));

void printTable()
{
    std::printf("\n%-30s %10s\n", "texture encoding", "seconds");
    for (const auto& [name, seconds] : results())
        std::printf("%-30s %10.3f\n", name.c_str(), seconds);
    for (const auto& [threads, digest] : exportDigests())
        std::printf("KTX2 export GLB digest, %d thread%s: %016llx\n", threads, threads == 1 ? "" : "s",
                    static_cast<unsigned long long>(digest));
    const auto exported = results().find("export, every core");
    if (exported == results().end())
        return;
    for (const char* reference : {"basisu by hand, all at once", "basisu by hand, -P cores"}) {
        const auto byHand = results().find(reference);
        if (byHand != results().end() && byHand->second > 0)
            std::printf("KTX2 export / %s: %.2f (target at most 1.20; %d textures of %llu x %llu, %d cores)\n",
                        reference, exported->second / byHand->second, kTextures,
                        static_cast<unsigned long long>(side()), static_cast<unsigned long long>(side()),
                        omp_get_num_procs());
    }
}

} // namespace

int main(int argc, char** argv) { return qvnbench::runBenchmarksThen(argc, argv, printTable); }
