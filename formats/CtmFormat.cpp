#include "formats/CtmFormat.h"

#include "asset/Asset.h"
#include "asset/SceneFlattening.h"
#include "core/Files.h"
#include "core/Limits.h"
#include "core/Log.h"
#include "core/OutputFile.h"
#include "formats/DroppedMeshes.h"
#include "formats/MegabyteTargetWarning.h"
#include "formats/ply/PlyCtmTextures.h"
#include "material/Material.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "settings/ExportEntrySettings.h"

#include <lzma.h>
#include <openctm.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qvnx {

namespace {

// Owns one library context; the context is freed on every path.
class CtmContext {
public:
    explicit CtmContext(CTMenum mode) : context_(ctmNewContext(mode)) {}
    ~CtmContext()
    {
        if (context_)
            ctmFreeContext(context_);
    }
    CtmContext(const CtmContext&) = delete;
    CtmContext& operator=(const CtmContext&) = delete;

    CTMcontext get() const { return context_; }

private:
    CTMcontext context_;
};

bool checkCtmError(CTMcontext context, const char* what)
{
    const CTMenum code = ctmGetError(context);
    if (code == CTM_NONE)
        return true;
    errorStream(1) << "OpenCTM " << what << " error occured: '" << ctmErrorString(code) << "'" << std::endl;
    return false;
}

std::uint32_t readLittleEndian32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

using Wide = unsigned __int128;

// The counts of the file's fixed header: magic, version, method, then the vertex, triangle,
// UV-map and attribute-map counts, the flags and the length of the file comment.
struct CtmHeader {
    std::uint32_t method = 0;
    Wide vertices = 0;
    Wide triangles = 0;
    Wide uvMaps = 0;
    Wide attributeMaps = 0;
    bool normals = false;
    Wide commentBytes = 0;
};
constexpr std::size_t kCtmHeaderBytes = 36;

// The little-endian word of a four-letter section tag, or of a three-letter method name with
// its terminating zero.
constexpr std::uint32_t fourCc(const char* tag)
{
    return std::uint32_t{static_cast<unsigned char>(tag[0])} | std::uint32_t{static_cast<unsigned char>(tag[1])} << 8 |
           std::uint32_t{static_cast<unsigned char>(tag[2])} << 16 |
           std::uint32_t{static_cast<unsigned char>(tag[3])} << 24;
}

// Whether the block in .lzma form (properties, unpacked size, packed bytes) unpacks to
// exactly that size without an error. The unpacked bytes go to a small buffer over and over:
// only the outcome counts.
bool unpacksTo(const std::vector<std::uint8_t>& input, std::uint64_t expected)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&stream, qvn::limits::kMaxAllocationBytes) != LZMA_OK)
        return false;
    std::vector<std::uint8_t> output(std::size_t{1} << 16);
    stream.next_in = input.data();
    stream.avail_in = input.size();
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK) {
        stream.next_out = output.data();
        stream.avail_out = output.size();
        result = lzma_code(&stream, LZMA_FINISH);
        if (result == LZMA_OK && stream.avail_out == output.size() && stream.avail_in == 0)
            break; // no progress: the input ended early
    }
    const std::uint64_t unpacked = stream.total_out;
    lzma_end(&stream);
    return result == LZMA_STREAM_END && unpacked == expected;
}

// Walks the sections of a file body as the library will read them and validates every one
// before the library sees the file: each section tag must be the one the library expects
// there, every array size, name length and packed block size must fit in the bytes the file
// has left, and every packed block must decode (with liblzma) to exactly the bytes its array
// takes. The library's own decoder runs on a damaged block without noticing: it reads
// memory it never wrote and leaks its buffers. Only a file that passes reaches it.
class CtmBodyWalk {
public:
    // With unpack off the packed blocks are only measured, not unpacked.
    CtmBodyWalk(std::FILE* file, std::uint64_t remaining, bool unpack)
        : file_(file), remaining_(remaining), unpack_(unpack)
    {
    }

    // An empty text when the body is whole; else what is wrong with it.
    std::string check(const CtmHeader& h)
    {
        if (!skip(h.commentBytes))
            return problem_;
        if (h.method == fourCc("RAW"))
            raw(h);
        else if (h.method == fourCc("MG1"))
            compressed(h, false);
        else if (h.method == fourCc("MG2"))
            compressed(h, true);
        // An unknown method is left to the library, which refuses it.
        return problem_;
    }

private:
    void raw(const CtmHeader& h)
    {
        if (!section("INDX", 12 * h.triangles) || !section("VERT", 12 * h.vertices) ||
            (h.normals && !section("NORM", 12 * h.vertices)))
            return;
        for (Wide map = 0; map < h.uvMaps; ++map)
            if (!tag("TEXC") || !string() || !string() || !skip(8 * h.vertices))
                return;
        for (Wide map = 0; map < h.attributeMaps; ++map)
            if (!tag("ATTR") || !string() || !skip(16 * h.vertices))
                return;
    }

    // MG1 packs the indices, vertices and normals; MG2 first has its own header (precisions,
    // bounding box and grid divisions) and packs grid indices too, and a precision for each
    // map. Every packed array holds 32-bit values.
    void compressed(const CtmHeader& h, bool mg2)
    {
        if (mg2) {
            if (!section("MG2H", 11 * 4) || !packed("VERT", 12 * h.vertices) || !packed("GIDX", 4 * h.vertices) ||
                !packed("INDX", 12 * h.triangles))
                return;
        } else if (!packed("INDX", 12 * h.triangles) || !packed("VERT", 12 * h.vertices)) {
            return;
        }
        if (h.normals && !packed("NORM", 12 * h.vertices))
            return;
        const Wide precision = mg2 ? 4 : 0;
        for (Wide map = 0; map < h.uvMaps; ++map)
            if (!tag("TEXC") || !string() || !string() || !skip(precision) || !block(8 * h.vertices))
                return;
        for (Wide map = 0; map < h.attributeMaps; ++map)
            if (!tag("ATTR") || !string() || !skip(precision) || !block(16 * h.vertices))
                return;
    }

    bool section(const char* name, Wide bytes) { return tag(name) && skip(bytes); }
    bool packed(const char* name, Wide bytes) { return tag(name) && block(bytes); }
    bool tag(const char* name)
    {
        std::uint32_t value = 0;
        if (!word(value))
            return false;
        // The measuring pass takes any four bytes: the counts are bounded before the tags count.
        if (unpack_ && value != fourCc(name))
            return fail(std::string("has no ") + name + " section where one must stand");
        return true;
    }
    // A length word and that many bytes.
    bool string()
    {
        std::uint32_t length = 0;
        return word(length) && skip(length);
    }
    // An LZMA block: its size word, five property bytes and the packed bytes, which must
    // unpack to exactly the bytes given.
    bool block(Wide unpackedBytes)
    {
        std::uint32_t size = 0;
        if (!word(size))
            return false;
        const Wide packedBytes = Wide{5} + size;
        if (packedBytes > remaining_)
            return fail("declares more data than the file holds");
        if (!unpack_)
            return skip(packedBytes);
        // The .lzma form of the block: the properties, the unpacked size, the packed bytes.
        std::vector<std::uint8_t> input(13 + std::size_t{size});
        if (std::fread(input.data(), 1, 5, file_) != 5 ||
            std::fread(input.data() + 13, 1, size, file_) != std::size_t{size})
            return fail("cannot be read");
        remaining_ -= static_cast<std::uint64_t>(packedBytes);
        const auto expected = static_cast<std::uint64_t>(unpackedBytes);
        for (int i = 0; i < 8; ++i)
            input[5 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(expected >> (8 * i));
        if (!unpacksTo(input, expected))
            return fail("holds a packed block that does not unpack to its array");
        return true;
    }
    bool word(std::uint32_t& value)
    {
        std::array<unsigned char, 4> bytes{};
        if (remaining_ < 4 || std::fread(bytes.data(), 1, 4, file_) != 4)
            return fail("declares more data than the file holds");
        remaining_ -= 4;
        value = readLittleEndian32(bytes.data());
        return true;
    }
    bool skip(Wide bytes)
    {
        if (bytes > remaining_)
            return fail("declares more data than the file holds");
        remaining_ -= static_cast<std::uint64_t>(bytes);
        if (bytes > 0 && fseeko(file_, static_cast<off_t>(bytes), SEEK_CUR) != 0)
            return fail("cannot be read");
        return true;
    }
    bool fail(std::string problem)
    {
        if (problem_.empty())
            problem_ = std::move(problem);
        return false;
    }

    std::FILE* file_;
    std::uint64_t remaining_;
    bool unpack_;
    std::string problem_;
};

// The most memory a load of these counts holds at once: the library's arrays (32-bit values),
// one list node per map, its decoding buffers, and the asset's double and index copies.
Wide peakLoadBytes(const CtmHeader& h)
{
    constexpr Wide kMapNodeBytes = 64; // a map's list node with its allocation overhead
    const Wide library = h.vertices * (12 + 12) + h.triangles * 12 + h.uvMaps * (kMapNodeBytes + 8 * h.vertices) +
                         h.attributeMaps * (kMapNodeBytes + 16 * h.vertices) + h.commentBytes;
    const Wide decoding = h.vertices * 32 + h.triangles * 24;
    const Wide asset = h.vertices * (24 + 24 + 16 + 32) + h.triangles * 12 * 3;
    return library + decoding + asset;
}

// Checks the counts of the file's header before the library allocates by them: the body they
// declare must fit in the bytes the file has, and a load of them must stay within the memory
// budget. False after an error line otherwise. A file too short to hold the header is refused
// too: the library would take the counts from whatever its read buffer held. A file that
// cannot be opened or is no OpenCTM file is left to the library, which reports it.
bool ctmCountsWithinBudget(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t fileSize = std::filesystem::file_size(path, error);
    if (error)
        return true;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return true;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(file, std::fclose);
    std::array<unsigned char, kCtmHeaderBytes> bytes{};
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        errorStream(1) << "OpenCTM file \"" << path << "\" is too short to hold its header." << std::endl;
        return false;
    }
    if (std::memcmp(bytes.data(), "OCTM", 4) != 0)
        return true;
    CtmHeader header;
    header.method = readLittleEndian32(bytes.data() + 8);
    header.vertices = readLittleEndian32(bytes.data() + 12);
    header.triangles = readLittleEndian32(bytes.data() + 16);
    header.uvMaps = readLittleEndian32(bytes.data() + 20);
    header.attributeMaps = readLittleEndian32(bytes.data() + 24);
    header.normals = (readLittleEndian32(bytes.data() + 28) & 1u) != 0;
    header.commentBytes = readLittleEndian32(bytes.data() + 32);

    // Measured first, so that no block is unpacked for counts beyond the file or the budget.
    const std::string sizeProblem = CtmBodyWalk(file, fileSize - kCtmHeaderBytes, false).check(header);
    if (!sizeProblem.empty()) {
        errorStream(1) << "OpenCTM file \"" << path << "\" " << sizeProblem << "." << std::endl;
        return false;
    }
    if (peakLoadBytes(header) > qvn::limits::kMaxAllocationBytes) {
        errorStream(1) << "OpenCTM file \"" << path << "\" declares more data than the memory limit allows."
                       << std::endl;
        return false;
    }
    if (fseeko(file, static_cast<off_t>(kCtmHeaderBytes), SEEK_SET) != 0) {
        errorStream(1) << "OpenCTM file \"" << path << "\" cannot be read." << std::endl;
        return false;
    }
    const std::string problem = CtmBodyWalk(file, fileSize - kCtmHeaderBytes, true).check(header);
    if (!problem.empty()) {
        errorStream(1) << "OpenCTM file \"" << path << "\" " << problem << "." << std::endl;
        return false;
    }
    return true;
}

struct CtmFileSink {
    std::FILE* file;
    bool ok;
};

CTMuint CTMCALL writeToCtmSink(const void* data, CTMuint count, void* user)
{
    auto* sink = static_cast<CtmFileSink*>(user);
    if (sink->ok && std::fwrite(data, 1, count, sink->file) != count)
        sink->ok = false;
    return sink->ok ? count : 0;
}

} // namespace

bool checkCtmReadError(void* context) { return checkCtmError(static_cast<CTMcontext>(context), "read"); }
bool checkCtmWriteError(void* context) { return checkCtmError(static_cast<CTMcontext>(context), "write"); }

void gatherCtmArrays(const Asset& asset, CtmArrays& arrays)
{
    arrays = CtmArrays{};
    if (asset.meshes.empty() || !asset.meshes.front())
        return;
    const Mesh& mesh = *asset.meshes.front();
    const qvn::DoubleVector& positions = *mesh.positions;
    arrays.vertices.assign(positions.begin(), positions.end());
    arrays.indices.assign(mesh.positionIndices.begin(), mesh.positionIndices.end());
    if (!mesh.normals.empty() && mesh.normals.size() == positions.size())
        arrays.normals.assign(mesh.normals.begin(), mesh.normals.end());
    if (mesh.getNumUvSets() > 0) {
        const qvn::DoubleVector& uvs = *mesh.getUvSet(0);
        if (!uvs.empty() && uvs.size() / 2 == positions.size() / 3)
            arrays.uvs.assign(uvs.begin(), uvs.end());
    }
}

bool importCtm(const std::string& path, Asset& asset)
{
    if (!ctmCountsWithinBudget(path))
        return false;
    CtmContext owner(CTM_IMPORT);
    CTMcontext context = owner.get();
    ctmLoad(context, path.c_str());
    if (!checkCtmReadError(context))
        return false;

    const CTMuint vertexCount = ctmGetInteger(context, CTM_VERTEX_COUNT);
    const CTMfloat* vertices = ctmGetFloatArray(context, CTM_VERTICES);
    const CTMuint triangleCount = ctmGetInteger(context, CTM_TRIANGLE_COUNT);
    const CTMuint* indices = ctmGetIntegerArray(context, CTM_INDICES);
    const CTMfloat* normals =
        ctmGetInteger(context, CTM_HAS_NORMALS) != 0 ? ctmGetFloatArray(context, CTM_NORMALS) : nullptr;
    const CTMuint attributeMaps = ctmGetInteger(context, CTM_ATTRIB_MAP_COUNT);
    CTMenum colourMap = CTM_NONE;
    for (CTMuint i = 0; i < attributeMaps && i < 8; ++i) {
        const auto map = static_cast<CTMenum>(CTM_ATTRIB_MAP_1 + i);
        const char* name = ctmGetAttribMapString(context, map, CTM_NAME);
        if (name && std::strcmp(name, "Color") == 0)
            colourMap = map;
    }
    const CTMuint uvMaps = ctmGetInteger(context, CTM_UV_MAP_COUNT);
    if (!checkCtmReadError(context) || !vertices || !indices)
        return false;

    asset.clearMeshAttributes(true, 1, true);
    asset.meshes.clear();
    auto mesh = std::make_shared<Mesh>();
    asset.meshes.push_back(mesh);
    mesh->setMaterial(0);
    Node node;
    node.mesh = 0;
    node.name = path;
    asset.rootNode.children.push_back(std::move(node));

    mesh->positions->vector().assign(vertices, vertices + 3 * std::size_t{vertexCount});
    mesh->positionIndices.vector().assign(indices, indices + 3 * std::size_t{triangleCount});
    if (normals) {
        mesh->normals.vector().assign(normals, normals + 3 * std::size_t{vertexCount});
        mesh->normalIndices = mesh->positionIndices;
    }
    if (colourMap != CTM_NONE)
        if (const CTMfloat* colours = ctmGetFloatArray(context, colourMap))
            mesh->colors.vector().assign(colours, colours + 4 * std::size_t{vertexCount});

    if (uvMaps > 1)
        warningStream(2) << "You are attempting to load an OpenCTM file with multiple UV maps, that feature is not "
                            "yet supported, all UV maps and textures beyond the first will be ignored."
                         << std::endl;
    if (uvMaps > 0) {
        if (const CTMfloat* uvs = ctmGetFloatArray(context, CTM_UV_MAP_1)) {
            mesh->addUvSet();
            mesh->getUvSet(0)->vector().assign(uvs, uvs + 2 * std::size_t{vertexCount});
            *mesh->getUvIndexSet(0) = mesh->positionIndices;
        }
        const char* fileName = ctmGetUVMapString(context, CTM_UV_MAP_1, CTM_FILE_NAME);
        if (fileName && *fileName) {
            if (auto texture = importNamedTexture(fileName, textureFolderOf(path), asset)) {
                if (asset.materialGroups.empty())
                    asset.addMaterialGroup(qvnmat::createNamedMaterial(qvnmat::GLTFKind));
                setBaseColorTexture(asset, std::move(texture));
            }
        }
    }
    return checkCtmReadError(context);
}

bool writeCtm(Asset& asset, const std::string& path, const std::string& outputFolder, const settings::SExport& entry,
              int compressionSelector, int compressionLevel)
{
    const settings::SCtm* format = entry.format.getIf<settings::SCtm>();
    if (!format) {
        errorStream(1) << "Missing format specific settings\n";
        return false;
    }
    warnMegabyteTargetExport(asset.compactedToMegabytes);
    asset.applyRootTransform(false);
    if (const qvn::Result flattened = checkFullFlatteningSize(asset); !flattened.ok()) {
        errorStream(1) << "Writing CTM file failed. " << flattened.messageText() << std::endl;
        return false;
    }
    flattenPosedScene(asset);
    warnDroppedMeshes(asset);

    // Normals or UVs with index buffers of their own are brought onto the position indices,
    // also when their value counts happen to equal the position count.
    if (!asset.meshes.empty() && asset.meshes.front()) {
        const Mesh& mesh = *asset.meshes.front();
        const bool ownNormalIndices =
            !mesh.normals.empty() && mesh.normalIndices.vector() != mesh.positionIndices.vector();
        const bool ownUvIndices = mesh.getNumUvSets() > 0 && !mesh.getUvSet(0)->empty() &&
                                  mesh.getUvIndexSet(0)->vector() != mesh.positionIndices.vector();
        if ((ownNormalIndices || ownUvIndices) && !asset.unifyIndexBuffers(true)) {
            errorStream(1) << "An error occurred during data preparation for the CTM export. Cannot proceed."
                           << std::endl;
            return false;
        }
    }
    if (entry.optimizeFaceOrder.value)
        asset.optimizeMeshesForVertexCache();

    CtmContext owner(CTM_EXPORT);
    CTMcontext context = owner.get();
    if (!checkCtmWriteError(context))
        return false;
    if (compressionSelector == 0 || compressionSelector == 2) {
        ctmCompressionMethod(context, compressionSelector == 0 ? CTM_METHOD_RAW : CTM_METHOD_MG2);
        if (!checkCtmWriteError(context))
            return false;
    }
    ctmCompressionLevel(context, static_cast<CTMuint>(compressionLevel));
    if (!checkCtmWriteError(context))
        return false;

    CtmArrays arrays;
    gatherCtmArrays(asset, arrays);
    ctmDefineMesh(context, arrays.vertices.data(), static_cast<CTMuint>(arrays.vertices.size() / 3),
                  arrays.indices.data(), static_cast<CTMuint>(arrays.indices.size() / 3),
                  arrays.normals.empty() ? nullptr : arrays.normals.data());
    if (!checkCtmWriteError(context))
        return false;

    if (!arrays.uvs.empty() && !asset.materialGroups.empty()) {
        warningStream(2) << "You are exporting a model with material(s) as a .ctm file. This format does not "
                            "support materials. Export is limited to UV map + base color texture of first material."
                         << std::endl;
        const auto& group = asset.materialGroups.front();
        const auto material = group ? group->getActiveMaterial() : nullptr;
        const auto slot = material ? material->getSlot(qvnmat::BaseColor) : std::nullopt;
        const settings::SDefaultMaterial_2& defaults = format->ctm.defaultMaterial;
        if (slot && slot->texture && slot->texture->texture && defaults.maxTexResolution.default_.value > 0) {
            const std::string written =
                writeBaseColorTexture(material, 0, *slot->texture, outputFolder, entry, defaults);
            if (slot->texture->hasTransform())
                warnIgnoredTextureTransform();
            if (!written.empty()) {
                const CTMenum map = ctmAddUVMap(context, arrays.uvs.data(), "baseColor", written.c_str());
                if (!checkCtmWriteError(context) || map == CTM_NONE)
                    return false;
            }
        }
    }

    ctmFileComment(context, "Created with Quorvane 3D Processor.");
    if (!checkCtmWriteError(context))
        return false;
    // The library's own file writer ignores failed writes; this one counts them.
    qvn::OutputFile output(path);
    std::FILE* file = output.open() ? fopenUtf8(output.writePath(), "wb") : nullptr;
    if (!file) {
        errorStream(1) << "Cannot open file \"" << path << "\" for writing." << std::endl;
        return false;
    }
    CtmFileSink sink{file, true};
    ctmSaveCustom(context, &writeToCtmSink, &sink);
    const bool closed = std::fclose(file) == 0;
    if (!checkCtmWriteError(context))
        return false;
    if (!sink.ok || !closed || !output.commit()) {
        errorStream(1) << "Cannot write file \"" << path << "\"." << std::endl;
        return false;
    }
    return true;
}

} // namespace qvnx
