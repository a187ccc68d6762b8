// Texture import of the glTF reader: a generated document with one material whose five
// textures (base colour, metallic-roughness, normal, occlusion, emissive) are five distinct
// 2048 x 2048 RGB JPEG pictures, as a PBR helmet carries them. The document comes as .gltf
// with the pictures beside it and as GLB with the pictures embedded (the first argument),
// and is imported at one thread and at all cores (the second argument).
//
// Every iteration also runs the reference the import is held against, on the same bytes and
// under the same load: the parser reads the document (its image loader receives each
// picture's bytes) and libjpeg-turbo decodes each picture plainly, one after the other. The
// counters give both wall-clock times and their ratio (import / reference), and the ratio of
// the processor time of all threads (cpuRatio), with the cores the process may use and the
// machine's load average.

#include "asset/Asset.h"
#include "bench/support/BenchScratchFolder.h"
#include "bench/support/Seconds.h"
#include "bench/support/Smoke.h"
#include "bench/support/TextureBenchServices.h"
#include "formats/gltf/GltfImport.h"
#include "formats/gltf/TinyGltf.h"
#include "image/texturefiles/TextureLibraries.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"

#include <benchmark/benchmark.h>
#include <omp.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const int kSide = qvnbench::smokeSize(2048, 256); // 256 in the smoke run
constexpr int kPictures = 5;
constexpr int kJpegQuality = 90;

std::uint32_t nextNoise(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

// A picture with the texture of a real map: broad gradients and stripes under fine grain, so
// that the JPEG holds about as many bytes as a photographed or baked texture of its size.
std::vector<std::uint8_t> makePicture(int which)
{
    std::vector<std::uint8_t> rgb(std::size_t(kSide) * std::size_t(kSide) * 3);
    std::uint32_t noise = 977u + 131u * std::uint32_t(which);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double u = double(x) / kSide;
            const double v = double(y) / kSide;
            const double stripes = std::sin(2.0 * 3.14159265 * (6.0 + which) * (u + 0.3 * v));
            for (int c = 0; c < 3; ++c) {
                const double base = 128.0 + 70.0 * stripes * (0.5 + 0.5 * std::cos(3.0 * v + c + which)) +
                                    30.0 * std::sin(9.0 * u * (c + 1));
                const double value = base + double(nextNoise(noise) % 24) - 12.0;
                rgb[(std::size_t(y) * std::size_t(kSide) + std::size_t(x)) * 3 + std::size_t(c)] =
                    std::uint8_t(std::fmax(0.0, std::fmin(255.0, value)));
            }
        }
    return rgb;
}

const char* const kPictureNames[kPictures] = {"base_color.jpg", "metal_rough.jpg", "normal.jpg", "occlusion.jpg",
                                              "emissive.jpg"};

struct Inputs {
    fs::path gltf;
    fs::path glb;
    std::uint64_t jpegBytes = 0;
};

template <class T>
void appendValue(std::vector<std::uint8_t>& out, const T& value)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void pad(std::vector<std::uint8_t>& bytes, std::uint8_t with)
{
    while (bytes.size() % 4 != 0)
        bytes.push_back(with);
}

// One textured triangle, its positions and UVs in a buffer of its own; images either by file
// name or by buffer view (views 2 to 6 of the GLB's single buffer).
std::string documentText(bool embedded, const std::vector<std::vector<std::uint8_t>>& jpegs,
                         const std::string& geometryUri, std::vector<std::uint8_t>& bin)
{
    const float geometry[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    bin.assign(reinterpret_cast<const std::uint8_t*>(geometry), reinterpret_cast<const std::uint8_t*>(geometry) + 60);
    std::string views = R"({"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24})";
    std::string images;
    for (int i = 0; i < kPictures; ++i) {
        if (i)
            images += ",";
        if (embedded) {
            pad(bin, 0);
            views += R"(,{"buffer":0,"byteOffset":)" + std::to_string(bin.size()) + R"(,"byteLength":)" +
                     std::to_string(jpegs[std::size_t(i)].size()) + "}";
            bin.insert(bin.end(), jpegs[std::size_t(i)].begin(), jpegs[std::size_t(i)].end());
            images += R"({"bufferView":)" + std::to_string(2 + i) + R"(,"mimeType":"image/jpeg"})";
        } else {
            images += R"({"uri":")" + std::string(kPictureNames[i]) + R"("})";
        }
    }
    pad(bin, 0);
    std::string buffer = R"({"byteLength":)" + std::to_string(bin.size());
    if (!embedded)
        buffer += R"(,"uri":")" + geometryUri + R"(")";
    buffer += "}";
    std::string textures;
    for (int i = 0; i < kPictures; ++i)
        textures += std::string(i ? "," : "") + R"({"source":)" + std::to_string(i) + "}";
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"material":0}]}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
           R"("min":[0,0,0],"max":[1,1,0]},{"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"}],)"
           R"("bufferViews":[)" +
           views + R"(],"buffers":[)" + buffer + R"(],"images":[)" + images + R"(],"textures":[)" + textures +
           R"(],"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0},)"
           R"("metallicRoughnessTexture":{"index":1}},"normalTexture":{"index":2},)"
           R"("occlusionTexture":{"index":3},"emissiveTexture":{"index":4},"emissiveFactor":[1,1,1]}]})";
}

void writeFile(const fs::path& path, const void* bytes, std::size_t count)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (!out)
        std::abort();
}

const Inputs& inputs()
{
    static const Inputs made = [] {
        const fs::path& folder = qvnbench::benchScratchFolder("qvn-gltf-texture-import-bench");
        std::vector<std::vector<std::uint8_t>> jpegs(kPictures);
        Inputs result;
        for (int i = 0; i < kPictures; ++i) {
            const std::vector<std::uint8_t> rgb = makePicture(i);
            if (!qvnx::image::codec::encodeJpegMemory(rgb.data(), std::uint64_t(kSide), std::uint64_t(kSide), 3,
                                                      kJpegQuality, jpegs[std::size_t(i)]))
                std::abort();
            writeFile(folder / kPictureNames[i], jpegs[std::size_t(i)].data(), jpegs[std::size_t(i)].size());
            result.jpegBytes += jpegs[std::size_t(i)].size();
        }

        std::vector<std::uint8_t> geometry;
        const std::string text = documentText(false, jpegs, "geometry.bin", geometry);
        writeFile(folder / "geometry.bin", geometry.data(), geometry.size());
        result.gltf = folder / "helmet.gltf";
        writeFile(result.gltf, text.data(), text.size());

        std::vector<std::uint8_t> bin;
        std::string json = documentText(true, jpegs, "", bin);
        while (json.size() % 4 != 0)
            json.push_back(' ');
        std::vector<std::uint8_t> glb;
        const auto total = std::uint32_t(12 + 8 + json.size() + 8 + bin.size());
        appendValue(glb, std::uint32_t{0x46546C67});
        appendValue(glb, std::uint32_t{2});
        appendValue(glb, total);
        appendValue(glb, std::uint32_t(json.size()));
        appendValue(glb, std::uint32_t{0x4E4F534A});
        glb.insert(glb.end(), json.begin(), json.end());
        appendValue(glb, std::uint32_t(bin.size()));
        appendValue(glb, std::uint32_t{0x004E4942});
        glb.insert(glb.end(), bin.begin(), bin.end());
        result.glb = folder / "helmet.glb";
        writeFile(result.glb, glb.data(), glb.size());
        return result;
    }();
    return made;
}

// ---- the reference: the parser plus libjpeg-turbo's plain decode ----

struct JumpingErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<JumpingErrors*>(info->err)->jump, 1); }

// Decodes into a buffer of the caller's, with libjpeg's defaults (accurate integer inverse
// transform, smooth chroma upsampling). No object with a destructor lives in this frame,
// because a decoding error jumps back into it.
bool decodeJpeg(jpeg_decompress_struct& info, JumpingErrors& errors, const unsigned char* bytes, std::size_t length,
                std::vector<std::uint8_t>& pixels)
{
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpBack;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t(info.output_width) * std::size_t(info.output_components);
    pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + std::size_t(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

struct ReferenceDecodes {
    int pictures = 0;
    int failures = 0;
};

bool decodeHandedImage(tinygltf::Image*, int, std::string*, std::string*, int, int, const unsigned char* bytes,
                       int count, void* userData)
{
    auto& decodes = *static_cast<ReferenceDecodes*>(userData);
    jpeg_decompress_struct info{};
    JumpingErrors errors{};
    std::vector<std::uint8_t> pixels;
    if (decodeJpeg(info, errors, bytes, static_cast<std::size_t>(count), pixels))
        ++decodes.pictures;
    else
        ++decodes.failures;
    benchmark::DoNotOptimize(pixels.data());
    return true;
}

bool runReference(const fs::path& path, bool binary)
{
    tinygltf::Model model;
    tinygltf::TinyGLTF parser;
    ReferenceDecodes decodes;
    parser.SetImageLoader(&decodeHandedImage, &decodes);
    std::string error;
    std::string warning;
    const bool parsed = binary ? parser.LoadBinaryFromFile(&model, &error, &warning, path.string())
                               : parser.LoadASCIIFromFile(&model, &error, &warning, path.string());
    return parsed && decodes.pictures == kPictures && decodes.failures == 0;
}

// ---- the import ----

// The distinct texture images the import left in the asset's materials, all of them decoded.
std::size_t decodedPictures(const qvnx::Asset& asset)
{
    std::set<const qvnmat::TextureImage*> images;
    for (const auto& group : asset.materialGroups) {
        if (!group)
            continue;
        for (const auto& material : group->getMaterials()) {
            const auto slots = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material);
            if (!slots)
                continue;
            for (const qvnmat::AttributeSlot slot : {qvnmat::BaseColor, qvnmat::TSNormal, qvnmat::Emissive}) {
                const auto texture = slots->getTexture(slot);
                if (texture && texture->image && texture->image->getState() == qvnmat::TextureImage::Decoded &&
                    texture->image->heldImage().width == std::uint64_t(kSide))
                    images.insert(texture->image.get());
            }
        }
    }
    return images.size();
}

using qvnbench::secondsSince;

// The processor time of every thread of the process, in seconds: on a loaded machine it
// shows the work that the wall-clock time hides behind waits for a core.
double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// state.range(0): 0 .gltf with the pictures beside it, 1 GLB with them embedded;
// state.range(1): the thread count, 0 for every core.
void BM_ImportTextures(benchmark::State& state)
{
    qvnbench::installTextureBenchServices();
    const bool binary = state.range(0) == 1;
    const fs::path path = binary ? inputs().glb : inputs().gltf;
    const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : omp_get_num_procs();
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    double importSeconds = 0.0;
    double referenceSeconds = 0.0;
    double importCpu = 0.0;
    double referenceCpu = 0.0;
    for (auto _ : state) {
        const auto referenceStart = std::chrono::steady_clock::now();
        const double referenceCpuStart = processSeconds();
        if (!runReference(path, binary)) {
            state.SkipWithError("the reference decode failed");
            break;
        }
        referenceCpu += processSeconds() - referenceCpuStart;
        referenceSeconds += secondsSince(referenceStart);

        qvnx::Asset asset;
        const auto importStart = std::chrono::steady_clock::now();
        const double importCpuStart = processSeconds();
        const bool imported = qvnx::gltf::importGltf(path.string(), asset, binary).ok();
        importCpu += processSeconds() - importCpuStart;
        const double seconds = secondsSince(importStart);
        importSeconds += seconds;
        state.SetIterationTime(seconds);
        // Base colour, normal and emissive keep their own decoded images.
        if (!imported || decodedPictures(asset) != 3) {
            state.SkipWithError("the import failed");
            break;
        }
    }
    omp_set_num_threads(previous);
    const double runs = static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
    state.counters["cores"] = omp_get_num_procs();
    double load[1] = {0.0};
    if (getloadavg(load, 1) == 1)
        state.counters["load1"] = load[0];
    state.counters["jpegMB"] = static_cast<double>(inputs().jpegBytes) / 1e6;
    state.counters["importMs"] = runs > 0 ? 1e3 * importSeconds / runs : 0.0;
    state.counters["referenceMs"] = runs > 0 ? 1e3 * referenceSeconds / runs : 0.0;
    state.counters["ratio"] = referenceSeconds > 0 ? importSeconds / referenceSeconds : 0.0;
    state.counters["cpuRatio"] = referenceCpu > 0 ? importCpu / referenceCpu : 0.0;
}

BENCHMARK(BM_ImportTextures)
    ->ArgNames({"glb", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(10))
    ->UseManualTime();

} // namespace
