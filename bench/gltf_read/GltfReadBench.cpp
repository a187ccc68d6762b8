// Import of a generated asset of 2,000,000 triangles (1,002,001 vertices with POSITION,
// NORMAL and TEXCOORD_0; uint32 indices), packed here as GLB and as .gltf + .bin. Besides the
// time per import, each form is imported once more in a child process whose peak resident
// memory (ru_maxrss) is reported against the input size. A third form holds the same grid
// Draco-compressed (positions quantised to 14 bits), and BM_DracoDecodeOnly times one plain
// decode of its stream: the import decodes every stream twice (the check before the parser,
// then the parser itself), so that figure is what the check adds.

#include "asset/Asset.h"
#include "bench/support/ChildPeakMemory.h"
#include "bench/support/Smoke.h"
#include "formats/gltf/GltfImport.h"

#include <benchmark/benchmark.h>
#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <draco/mesh/mesh.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

// 1001 x 1001 vertices, 1000 x 1000 quads; 101 x 101 vertices in the smoke run.
const std::uint32_t kSide = qvnbench::smokeSize(1001u, 101u);
// Six corners per quad: 1000 x 1000 x 6 = 6,000,000, or 60,000 in the smoke run. importForm
// compares each imported mesh with this number.
const std::size_t kCorners = std::size_t{kSide - 1} * (kSide - 1) * 6;

// Appends the raw bytes of the value in host byte order, so T must be a plain type such as float
// or std::uint32_t. glTF and GLB store numbers as little-endian.
template <class T>
void append(std::vector<std::uint8_t>& out, const T& value)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The binary buffer: positions, normals, UVs, indices, each 4-byte aligned by construction.
struct Layout {
    std::vector<std::uint8_t> bin;
    // Positions start at 0 and need no offset. Each block ends where the next begins, and the
    // indices run to the end of bin; documentText and encodeDraco derive the block sizes from
    // that.
    std::size_t normalsOffset = 0, uvOffset = 0, indexOffset = 0;
};

// Writes four separate blocks rather than interleaved vertices. Their order must match the offsets
// recorded between the loops and the buffer views in documentText.
Layout buildBuffer()
{
    Layout layout;
    const std::size_t vertices = std::size_t{kSide} * kSide;
    // A vertex takes 32 bytes (12 position, 12 normal, 8 UV) and a quad 24 (six 4-byte indices).
    // The full grid needs 32,064,032 + 24,000,000 = 56,064,032 bytes, reserved at once so that the
    // vector does not regrow.
    layout.bin.reserve(vertices * 32 + std::size_t{kSide - 1} * (kSide - 1) * 24);
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            append(layout.bin, float(x));
            append(layout.bin, float(y));
            append(layout.bin, float(0.2 * std::sin(0.05 * x) * std::cos(0.07 * y)));
        }
    layout.normalsOffset = layout.bin.size();
    // Every normal is +z; the normals are not derived from the ripple in the positions.
    for (std::size_t i = 0; i < vertices; ++i) {
        append(layout.bin, 0.0f);
        append(layout.bin, 0.0f);
        append(layout.bin, 1.0f);
    }
    layout.uvOffset = layout.bin.size();
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            // Dividing by kSide - 1 rather than kSide makes the last column and row land on 1.
            append(layout.bin, float(x) / (kSide - 1));
            append(layout.bin, float(y) / (kSide - 1));
        }
    layout.indexOffset = layout.bin.size();
    for (std::uint32_t y = 0; y + 1 < kSide; ++y)
        for (std::uint32_t x = 0; x + 1 < kSide; ++x) {
            // With 1001 vertices per side, the first quad has a = 0, b = 1, c = 1001, d = 1002 and
            // becomes triangles (0, 1, 1002) and (0, 1002, 1001). Both share the diagonal a-d and
            // wind the same way.
            const std::uint32_t a = y * kSide + x, b = a + 1, c = a + kSide, d = c + 1;
            for (std::uint32_t index : {a, b, d, a, d, c})
                append(layout.bin, index);
        }
    return layout;
}

// Describes the same buffer for both plain forms. An empty bufferUri leaves out "uri", which in a
// GLB makes buffer 0 refer to the binary chunk; otherwise the URI names the separate file. It is
// inserted without escaping, so it must hold no quotes or backslashes.
std::string documentText(const Layout& layout, const std::string& bufferUri)
{
    const std::size_t vertices = std::size_t{kSide} * kSide;
    const std::size_t indices = std::size_t{kSide - 1} * (kSide - 1) * 6;
    auto view = [](std::size_t offset, std::size_t length) {
        return "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) + ",\"byteLength\":" + std::to_string(length) +
               "}";
    };
    std::string text = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
                       "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":"
                       "{\"POSITION\":0,\"NORMAL\":1,\"TEXCOORD_0\":2},\"indices\":3}]}],";
    text += "\"accessors\":[";
    text += "{\"bufferView\":0,\"componentType\":5126,\"count\":" + std::to_string(vertices) + ",\"type\":\"VEC3\"},";
    text += "{\"bufferView\":1,\"componentType\":5126,\"count\":" + std::to_string(vertices) + ",\"type\":\"VEC3\"},";
    text += "{\"bufferView\":2,\"componentType\":5126,\"count\":" + std::to_string(vertices) + ",\"type\":\"VEC2\"},";
    text += "{\"bufferView\":3,\"componentType\":5125,\"count\":" + std::to_string(indices) + ",\"type\":\"SCALAR\"}],";
    // Each view's length is the distance to the next offset. On the full grid the views start at
    // 0, 12,024,012, 24,048,024 and 32,064,032.
    text += "\"bufferViews\":[" + view(0, layout.normalsOffset) + "," +
            view(layout.normalsOffset, layout.uvOffset - layout.normalsOffset) + "," +
            view(layout.uvOffset, layout.indexOffset - layout.uvOffset) + "," +
            view(layout.indexOffset, layout.bin.size() - layout.indexOffset) + "],";
    text += "\"buffers\":[{\"byteLength\":" + std::to_string(layout.bin.size());
    if (!bufferUri.empty())
        text += ",\"uri\":\"" + bufferUri + "\"";
    text += "}]}";
    return text;
}

void writeFile(const std::filesystem::path& path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Takes the text by value because it pads its own copy. The binary data is written as given, so
// its size must already be a multiple of 4: the plain buffer consists of 4-byte values, and the
// Draco stream is padded by the caller.
void writeGlb(const std::filesystem::path& path, std::string text, const std::vector<std::uint8_t>& bin)
{
    while (text.size() % 4)
        text += ' ';
    std::vector<std::uint8_t> out;
    auto word = [&out](std::uint32_t v) { append(out, v); };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    word(2);
    // The total covers the 12-byte file header and both 8-byte chunk headers as well as the
    // contents, so it can only be computed after the text is padded.
    word(static_cast<std::uint32_t>(12 + 8 + text.size() + 8 + bin.size()));
    word(static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), {'J', 'S', 'O', 'N'});
    out.insert(out.end(), text.begin(), text.end());
    word(static_cast<std::uint32_t>(bin.size()));
    out.insert(out.end(), {'B', 'I', 'N', 0});
    out.insert(out.end(), bin.begin(), bin.end());
    writeFile(path, out.data(), out.size());
}

// The grid as one Draco stream (positions, normals, UVs, faces).
std::vector<std::uint8_t> encodeDraco(const Layout& layout)
{
    const std::uint32_t vertices = kSide * kSide;
    draco::Mesh mesh;
    mesh.set_num_points(vertices);
    // Copies one block of the buffer into a new mesh attribute. Init gets no buffer because
    // AddAttribute allocates storage for all vertices; its true argument maps point i to value i,
    // so the grid's indices can serve as point indices unchanged.
    auto addAttribute = [&](draco::GeometryAttribute::Type type, int components, std::size_t offset) {
        draco::GeometryAttribute attribute;
        attribute.Init(type, nullptr, static_cast<std::uint8_t>(components), draco::DT_FLOAT32, false,
                       sizeof(float) * components, 0);
        const int id = mesh.AddAttribute(attribute, true, vertices);
        for (std::uint32_t i = 0; i < vertices; ++i)
            mesh.attribute(id)->SetAttributeValue(draco::AttributeValueIndex(i),
                                                  layout.bin.data() + offset + i * sizeof(float) * components);
        return mesh.attribute(id)->unique_id();
    };
    // The order of these calls gives the attributes the ids 0, 1 and 2, and dracoDocumentText
    // writes those same ids into the extension. Changing one without the other would mix up the
    // attributes.
    addAttribute(draco::GeometryAttribute::POSITION, 3, 0);
    addAttribute(draco::GeometryAttribute::NORMAL, 3, layout.normalsOffset);
    addAttribute(draco::GeometryAttribute::TEX_COORD, 2, layout.uvOffset);
    const std::size_t triangles = (layout.bin.size() - layout.indexOffset) / 12;
    for (std::size_t t = 0; t < triangles; ++t) {
        std::uint32_t corner[3];
        // Copying the 12 bytes avoids reading the byte vector through a pointer to another type.
        std::memcpy(corner, layout.bin.data() + layout.indexOffset + 12 * t, 12);
        mesh.AddFace({draco::PointIndex(corner[0]), draco::PointIndex(corner[1]), draco::PointIndex(corner[2])});
    }
    draco::Encoder encoder;
    // Quantisation makes the stream lossy. With 14 bits, the 1000-unit extent is split into 16,383
    // steps of about 0.06 units. The number of faces stays the same, so the corner check in
    // importForm still applies.
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 14);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, 10);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, 12);
    draco::EncoderBuffer buffer;
    if (!encoder.EncodeMeshToBuffer(mesh, &buffer).ok())
        std::abort();
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// The accessors carry type and count but no buffer view, since their data comes out of the Draco
// stream. Buffer view 0 holds the whole stream, and the counts have to agree with what the decoder
// returns.
std::string dracoDocumentText(std::size_t streamBytes)
{
    const std::size_t vertices = std::size_t{kSide} * kSide;
    const std::size_t indices = std::size_t{kSide - 1} * (kSide - 1) * 6;
    return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
           "\"extensionsUsed\":[\"KHR_draco_mesh_compression\"],\"extensionsRequired\":[\"KHR_draco_mesh_compression\"]"
           ","
           "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,\"TEXCOORD_0\":2},\"indices\":3,"
           "\"extensions\":{\"KHR_draco_mesh_compression\":{\"bufferView\":0,\"attributes\":"
           "{\"POSITION\":0,\"NORMAL\":1,\"TEXCOORD_0\":2}}}}]}],\"accessors\":["
           "{\"componentType\":5126,\"count\":" +
           std::to_string(vertices) +
           ",\"type\":\"VEC3\"},"
           "{\"componentType\":5126,\"count\":" +
           std::to_string(vertices) +
           ",\"type\":\"VEC3\"},"
           "{\"componentType\":5126,\"count\":" +
           std::to_string(vertices) +
           ",\"type\":\"VEC2\"},"
           "{\"componentType\":5125,\"count\":" +
           std::to_string(indices) +
           ",\"type\":\"SCALAR\"}],"
           "\"bufferViews\":[{\"buffer\":0,\"byteLength\":" +
           std::to_string(streamBytes) +
           "}],"
           "\"buffers\":[{\"byteLength\":" +
           std::to_string(streamBytes) + "}]}";
}

// The generated files, written once by a child process (so that this process stays small for
// the memory measurement).
struct Files {
    std::filesystem::path folder;
    std::filesystem::path glb, gltf, bin, draco;
    // gltfBytes adds the JSON file and its .bin, so that it is comparable with the single-file
    // forms.
    std::uint64_t glbBytes = 0, gltfBytes = 0, dracoBytes = 0;
};

// The first call generates everything and later calls return the same object. Callers fetch it
// before their timed loop, so generation is not part of a measurement.
const Files& files()
{
    static const Files generated = [] {
        Files f;
        std::string pattern = (std::filesystem::temp_directory_path() / "qvn-gltf-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name only
        // after this call.
        if (!mkdtemp(pattern.data()))
            std::abort();
        f.folder = pattern;
        f.glb = f.folder / "grid.glb";
        f.gltf = f.folder / "grid.gltf";
        f.bin = f.folder / "grid.bin";
        f.draco = f.folder / "grid-draco.glb";
        // The buffers and the Draco encoder's memory belong to the child and vanish with it.
        // Parent and child know the same paths because these were set before the fork.
        const pid_t child = fork();
        if (child == 0) {
            const Layout layout = buildBuffer();
            writeGlb(f.glb, documentText(layout, ""), layout.bin);
            const std::string text = documentText(layout, "grid.bin");
            writeFile(f.gltf, text.data(), text.size());
            writeFile(f.bin, layout.bin.data(), layout.bin.size());
            std::vector<std::uint8_t> stream = encodeDraco(layout);
            // The length is taken before padding: a stream of 1001 bytes is declared as 1001,
            // while the chunk holds 1004. glTF allows the chunk to exceed the buffer by up to 3
            // bytes.
            const std::size_t streamBytes = stream.size();
            while (stream.size() % 4)
                stream.push_back(0);
            writeGlb(f.draco, dracoDocumentText(streamBytes), stream);
            // Ends the child without running the parent's exit handlers or static destructors. The
            // output files are already closed, as each stream ends inside writeFile.
            std::_Exit(0);
        }
        int status = 0;
        // The sizes below can be read only once the child has finished writing. file_size throws
        // if a file is absent, for example when encoding aborted before grid-draco.glb was
        // written.
        waitpid(child, &status, 0);
        f.glbBytes = std::filesystem::file_size(f.glb);
        f.gltfBytes = std::filesystem::file_size(f.gltf) + std::filesystem::file_size(f.bin);
        f.dracoBytes = std::filesystem::file_size(f.draco);
        return f;
    }();
    // Removes the generated files when the program ends (the children end with _Exit).
    static const struct Remover {
        std::filesystem::path folder;
        // The error code overload reports failure without throwing, which matters in a destructor
        // that runs at program exit.
        ~Remover()
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } remover{generated.folder};
    return generated;
}

// One import in a child process; its peak resident memory in bytes (0 on failure).
std::uint64_t peakMemoryOfImport(const std::filesystem::path& path, bool binary)
{
    return qvnbench::peakMemoryInChild([&] {
        qvnx::Asset asset;
        return qvnx::gltf::importGltf(path.string(), asset, binary).ok();
    });
}

enum class Form { Glb, GltfAndBin, DracoGlb };

// Times the import in this process, then measures memory in a separate child after the loop, so
// that the extra import does not count towards the time.
void importForm(benchmark::State& state, Form form)
{
    const Files& f = files();
    const bool binary = form != Form::GltfAndBin;
    const std::filesystem::path& path = form == Form::Glb ? f.glb : form == Form::DracoGlb ? f.draco : f.gltf;
    const std::uint64_t bytes = form == Form::Glb ? f.glbBytes : form == Form::DracoGlb ? f.dracoBytes : f.gltfBytes;
    for (auto _ : state) {
        qvnx::Asset asset;
        const qvn::Result result = qvnx::gltf::importGltf(path.string(), asset, binary);
        // The order of the tests matters: meshes[0] is read only after the import succeeded and
        // exactly one mesh is known to exist.
        if (!result.ok() || asset.meshes.size() != 1 || asset.meshes[0]->positionIndices.size() != kCorners) {
            state.SkipWithError(result.ok() ? "unexpected mesh" : result.message());
            return;
        }
        benchmark::DoNotOptimize(asset.meshes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // A failed child import yields 0, which shows up as zero in both peak counters rather than as
    // an error.
    const std::uint64_t peak = peakMemoryOfImport(path, binary);
    state.counters["inputMB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peakMB"] = static_cast<double>(peak) / 1e6;
    // Peak bytes per input byte: a peak of 224 MB on a 56 MB input would give 4.
    state.counters["peakPerInput"] = static_cast<double>(peak) / static_cast<double>(bytes);
    state.counters["cores"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
}

void BM_ImportGlb(benchmark::State& state) { importForm(state, Form::Glb); }
void BM_ImportGltfAndBin(benchmark::State& state) { importForm(state, Form::GltfAndBin); }
void BM_ImportDracoGlb(benchmark::State& state) { importForm(state, Form::DracoGlb); }

// Reads the stream straight out of the Draco GLB and decodes it without any glTF parsing. The file
// is loaded before the loop, so disk access is not timed.
void BM_DracoDecodeOnly(benchmark::State& state)
{
    std::ifstream in(files().draco, std::ios::binary);
    std::vector<char> glb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint32_t jsonLength = 0;
    // The JSON length is the first field after the 12-byte file header. The stream follows the
    // JSON and the second chunk header: with 1,000 bytes of JSON it starts at 20 + 1,000 + 8 =
    // 1,028.
    std::memcpy(&jsonLength, glb.data() + 12, 4);
    const std::size_t streamStart = 20 + jsonLength + 8;
    for (auto _ : state) {
        // Decoding advances the buffer's read position, so each iteration needs a new one. It
        // refers to the bytes in glb without copying them, and its length includes the padding
        // after the stream.
        draco::DecoderBuffer buffer;
        buffer.Init(glb.data() + streamStart, glb.size() - streamStart);
        draco::Decoder decoder;
        auto mesh = decoder.DecodeMeshFromBuffer(&buffer);
        if (!mesh.ok()) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(mesh.value().get());
    }
}

// The explicit iteration count replaces the library's own search for one, which keeps runs on the
// large grid short.
BENCHMARK(BM_ImportGlb)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_ImportGltfAndBin)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_ImportDracoGlb)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_DracoDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

} // namespace
