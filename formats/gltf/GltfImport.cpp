#include "formats/gltf/GltfImport.h"

#include "core/Limits.h"

#include "asset/Asset.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/NotBuilt.h"
#include "core/ReadLosses.h"
#include "formats/gltf/GltfAccessors.h"
#include "formats/gltf/GltfAnimationImport.h"
#include "formats/gltf/GltfCameraLightImport.h"
#include "formats/gltf/GltfFileAccess.h"
#include "formats/gltf/GltfImageImport.h"
#include "formats/gltf/GltfImportContext.h"
#include "formats/gltf/GltfInput.h"
#include "formats/gltf/GltfJson.h"
#include "formats/gltf/GltfMaterialImport.h"
#include "formats/gltf/GltfMeshopt.h"
#include "formats/gltf/GltfPrecheck.h"
#include "formats/gltf/GltfSceneImport.h"
#include "formats/gltf/GltfStructureCheck.h"
#include "formats/gltf/GltfUriRewrite.h"
#include "formats/gltf/TinyGltf.h"
#include "material/SlotMaterial.h"
#include "settings/RootSettings.h"

#include <omp.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <unordered_map>

namespace qvnx::gltf {

namespace {

void trimLineEnds(std::string& text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
}

// The parser's complaints about a property that glTF itself lets a document leave out: the
// parser goes on with the property's default and the document loses nothing, so these are
// warnings. Every other complaint after a successful parse means the parser dropped what the
// property belonged to (a texture reference, a skin), which is an error.
bool parserComplaintLosesNothing(const std::string& line)
{
    return line == "'inverseBindMatrices' property is missing in Skin." ||
           line == "'version' property is missing in Asset.";
}

// The parser's complaint about a GLB whose JSON chunk is not padded to 4 bytes: it reads the
// chunk and the binary chunk after it where they stand, so nothing is lost. The parser sets
// it before any other text and without a line end.
constexpr std::string_view kUnpaddedJsonChunk = "JSON Chunk end does not aligned to a 4-byte boundary.";

// Calls f with each non-empty line of a parser text: the parser puts one message a line,
// and each goes on a log line of its own, with its own prefix.
template <class F>
void forEachLine(std::string_view text, F f)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line(text.substr(start, end - start));
        trimLineEnds(line);
        start = end + 1;
        if (!line.empty())
            f(line);
    }
}

// Prints the parser's error text of a successful parse line by line, each as an error that
// names a loss or, when it loses nothing, as a warning.
void reportParserErrors(std::string_view text)
{
    if (text.starts_with(kUnpaddedJsonChunk)) {
        warningStream(2) << "The JSON chunk of the GLB file does not end on a 4-byte boundary; it is read as it "
                            "stands."
                         << std::endl;
        text.remove_prefix(kUnpaddedJsonChunk.size());
    }
    forEachLine(text, [](const std::string& line) {
        if (parserComplaintLosesNothing(line))
            warningStream(2) << line << std::endl;
        else
            qvn::lossStream() << line << std::endl;
    });
}

qvn::Result readFailure(const std::string& reason) { return qvn::Result::failure("Cannot load GLTF: " + reason); }

// The failure of a parse the parser refused: its last message is the failure's, every earlier
// one an error line of its own before it.
qvn::Result parseFailure(const std::string& text)
{
    std::vector<std::string> lines;
    forEachLine(text, [&](const std::string& line) { lines.push_back(line); });
    if (lines.empty())
        return readFailure(text);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        errorStream(1) << "Cannot load GLTF: " << lines[i] << std::endl;
    return readFailure(lines.back());
}
qvn::Result buildFailure(const std::string& step) { return qvn::Result::failure("Cannot load glTF: " + step); }

// The checks before the parse, on the JSON text of the input (the whole text file, or the
// first chunk of a GLB when it lies within the bytes). Uris the parser would misread are
// rewritten in the input's JSON (see rewriteUrisForParser) after the pre-check judged them.
qvn::Result checkBeforeParse(std::vector<std::uint8_t>& bytes, bool binary, bool fromStandardInput,
                             GltfFileAccess& files, Asset& asset,
                             std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>& vrmProperties)
{
    const char* json = reinterpret_cast<const char*>(bytes.data());
    std::size_t jsonLength = bytes.size();
    GlbLayout layout;
    if (binary) {
        layout = readGlbLayout(bytes.data(), bytes.size());
        if (layout.binOverrun)
            return readFailure("BIN Chunk data length exceeds the GLB size.");
        // A first chunk that is no JSON chunk or longer than the input is the parser's to
        // refuse.
        if (!layout.hasJson)
            return {};
        json += layout.jsonOffset;
        jsonLength = layout.jsonLength;
    }

    rapidjson::Document document;
    const JsonParseOutcome outcome = parseGltfJson(json, jsonLength, document);
    if (outcome == JsonParseOutcome::TooDeep)
        return readFailure("the JSON text nests deeper than " + std::to_string(kMaxJsonNesting) + " levels.");
    if (!fromStandardInput) {
        if (outcome != JsonParseOutcome::Parsed)
            return qvn::Result::failure(kCouldNotParseJson);
        if (qvn::Result result = precheckGltfDocument(document, files, asset, vrmProperties); !result.ok())
            return result;
    }
    // Text that does not parse is refused by the parser at the same place.
    if (outcome != JsonParseOutcome::Parsed || !document.IsObject())
        return {};
    // JSON text is UTF-8; neither parser checks it, so such bytes reach names and uris as they
    // stand, which is worth knowing when a name looks garbled or a file is not found.
    if (!isValidUtf8(std::string_view(json, jsonLength)))
        warningStream(2) << "The glTF JSON text holds bytes that are not UTF-8; they are read as they stand."
                         << std::endl;
    // A stream carries no file name: whatever media type named it, the stream itself tells
    // whether it holds VRM data.
    if (fromStandardInput)
        readVrm(document, asset, vrmProperties);
    // A GLB whose declared length is not its size is left for the parser to judge as it is.
    const bool rebuildable = !binary || glbDeclaredLength(bytes.data(), bytes.size()) == bytes.size();
    if (rebuildable && rewriteForParser(document)) {
        bytes = replaceJsonText(bytes, binary, layout, document);
        if (binary)
            layout = readGlbLayout(bytes.data(), bytes.size());
    }
    BinaryChunk bin;
    if (binary && layout.hasBin)
        bin = BinaryChunk{bytes.data() + layout.binOffset, layout.binLength};
    if (qvn::Result result = registerReferencedFiles(document, files, fromStandardInput); !result.ok())
        return result;
    // Compressed buffer views are decoded into the document here, so that the parser and the
    // structural check see plain buffers.
    if (rebuildable && usesMeshoptCompression(document)) {
        std::string error;
        if (!decodeMeshoptCompression(document, bin, files, error))
            return readFailure(error);
        bytes = replaceJsonText(bytes, binary, layout, document);
        bin = BinaryChunk{};
        if (binary) {
            layout = readGlbLayout(bytes.data(), bytes.size());
            if (layout.hasBin)
                bin = BinaryChunk{bytes.data() + layout.binOffset, layout.binLength};
        }
    }
    return checkGltfStructure(document, binary, bin, files);
}

void reportUndecodedImages(const image::TextureImportContext& textures)
{
    for (const auto& image : textures.getUndecodedImages()) {
        auto& out = warningStream(2);
        out << "Could not load image " << image.index;
        if (!image.uri.empty())
            out << " \"" << image.uri << "\"";
        else if (!image.name.empty())
            out << " \"" << image.name << "\"";
        else if (!image.mediaType.empty())
            out << " with mimeType \"" << image.mediaType << "\"";
        out << std::endl;
    }
}

void recordExtensions(const tinygltf::Model& model, Asset& asset)
{
    for (const std::string& name : model.extensionsUsed) {
        asset.extensionsUsed.push_back(name);
        if (!isSupportedGltfExtension(name.data(), name.size())) {
            warningStream(2) << "Unsupported extension \"" << name << "\"" << std::endl;
            asset.extensionsUnsupported.push_back(name);
        }
    }
    std::sort(asset.extensionsUsed.begin(), asset.extensionsUsed.end());
    std::sort(asset.extensionsUnsupported.begin(), asset.extensionsUnsupported.end());
}

// The builders, in their fixed order, on the complete document.
qvn::Result buildAsset(const tinygltf::Model& model, Asset& asset, image::TextureImportContext& textures,
                       const std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>& vrmProperties)
{
    // Every copy the builders make is counted before the first one is allocated.
    if (const std::uint64_t bytes = accessorCopyBytes(model); bytes > qvn::limits::kMaxImportCopyBytes)
        return buildFailure("the accessor data would take " + std::to_string(bytes) +
                            " bytes of memory, more than the limit of " +
                            std::to_string(qvn::limits::kMaxImportCopyBytes) + " bytes.");
    if (!importMaterials(model, asset, textures, vrmProperties))
        return buildFailure("Error while parsing materials.");
    loadLights(asset, model);
    loadCameras(asset, model);
    PlacedNodeMap placedNodes;
    // A refusal of the whole scene is its own message; a mesh that cannot be read has already
    // printed its reason.
    if (qvn::Result placed = importScene(asset, model, asset.rootNode, placedNodes); !placed.ok())
        return placed.messageText().empty() ? buildFailure("Error while parsing geometry.") : placed;
    loadAnimations(asset, model, placedNodes);
    for (const auto& group : asset.materialGroups) {
        if (!group)
            continue;
        for (const auto& material : group->getMaterials())
            if (auto slotMaterial = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material))
                slotMaterial->splitOpacityFromBaseColor(&textures, false);
    }
    return {};
}

} // namespace

std::string inputDirectoryOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

qvn::Result importGltf(const std::string& path, Asset& asset, bool binary)
{
    if (binary && path.empty())
        return importGltfFromStream(stdin, asset);
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!readGltfInputFile(path, bytes, error))
        return readFailure(error);
    return importGltfBytes(std::move(bytes), inputDirectoryOf(path), binary, false, asset);
}

qvn::Result importGltfFromStream(std::FILE* stream, Asset& asset)
{
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!readGltfInputStream(stream, bytes, error))
        return readFailure(error);
    std::cout << "Read " << bytes.size() << " bytes from stdin" << std::endl;
    return importGltfBytes(std::move(bytes), "", true, true, asset);
}

qvn::Result importGltfBytes(std::vector<std::uint8_t> bytes, const std::string& baseDirectory, bool binary,
                            bool fromStandardInput, Asset& asset)
{
    if (bytes.size() > kMaxGltfInputBytes)
        return readFailure(kInputTooLarge);
    image::TextureImportContext textures(baseDirectory);
    GltfFileAccess files(baseDirectory, settings::systemSettings().restrictToSubfolders.value);
    GltfImportContext context(textures, files);
    // With more than one thread the images decode side by side once the document is read;
    // on one thread each decodes as the parser hands it over, which spares the copy of bytes
    // the parser drops when its loader returns.
    QueuedImages queuedImages;
    if (omp_get_max_threads() > 1)
        context.queuedImages = &queuedImages;
    std::vector<qvnmat::VRMMaterial::VRMMaterialProperty> vrmProperties;

    try {
        if (qvn::Result checked = checkBeforeParse(bytes, binary, fromStandardInput, files, asset, vrmProperties);
            !checked.ok())
            return checked;

        tinygltf::Model model;
        {
            tinygltf::TinyGLTF parser;
            parser.SetImageLoader(&loadGltfImageData, &context);
            installFileCallbacks(parser, files);
            std::string error;
            std::string warning;
            bool parsed = false;
            try {
                const auto length = static_cast<unsigned int>(bytes.size());
                // Buffers and images resolve against the input's own folder.
                parsed =
                    binary ? parser.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(), length, baseDirectory)
                           : parser.LoadASCIIFromString(&model, &error, &warning,
                                                        reinterpret_cast<const char*>(bytes.data()), length,
                                                        baseDirectory);
                // The images the parser handed over decode once it has read the whole document.
                if (parsed)
                    queuedImages.decodeAndRegister(model, textures);
            } catch (const std::exception& failure) {
                // The parser indexes some containers with at(); an image whose pixels cannot be
                // held fails the read here as it did inside the parser's image loader.
                parsed = false;
                error = failure.what();
            }
            // The parser holds its own copy of everything it needs from here on.
            std::vector<std::uint8_t>().swap(bytes);
            if (!parsed)
                return parseFailure(error);
            if (qvn::Result decoded = checkDecodedDracoPrimitives(model); !decoded.ok())
                return decoded;
            if (!model.asset.copyright.empty())
                asset.copyright = model.asset.copyright;
            deduplicateMeshes(model);
            // The parser ends its texts with a line end of its own.
            trimLineEnds(error);
            trimLineEnds(warning);
            reportParserErrors(error);
            forEachLine(warning, [](const std::string& line) { warningStream(2) << line << std::endl; });
        }
        recordExtensions(model, asset);
        reportUndecodedImages(textures);
        return buildAsset(model, asset, textures, vrmProperties);
    } catch (const qvn::NotBuiltError& notBuilt) {
        return buildFailure(notBuilt.what());
    }
}

std::uint64_t gltfMeshHash(const tinygltf::Mesh& mesh)
{
    // 64-bit arithmetic with wrap-around; 32-bit values sign-extended.
    auto mix = [](std::uint64_t h, int value) {
        return h * 31u + static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    };
    std::uint64_t h = 17;
    for (const auto& primitive : mesh.primitives) {
        h = mix(h, primitive.indices);
        h = mix(h, primitive.material);
        h = mix(h, primitive.mode);
        for (const auto& [name, accessor] : primitive.attributes)
            h = mix(h, accessor);
    }
    return h;
}

bool gltfMeshesEqual(const tinygltf::Mesh& a, const tinygltf::Mesh& b)
{
    // The parser's mesh equality leaves out the primitives' extensions (a Draco stream, for
    // one), so they are compared here.
    if (!(a == b))
        return false;
    for (std::size_t i = 0; i < a.primitives.size(); ++i)
        if (!(a.primitives[i].extensions == b.primitives[i].extensions))
            return false;
    return true;
}

void deduplicateMeshes(tinygltf::Model& document)
{
    struct Hash {
        std::size_t operator()(const tinygltf::Mesh* mesh) const
        {
            return static_cast<std::size_t>(gltfMeshHash(*mesh));
        }
    };
    struct Equal {
        bool operator()(const tinygltf::Mesh* a, const tinygltf::Mesh* b) const { return gltfMeshesEqual(*a, *b); }
    };
    std::unordered_map<const tinygltf::Mesh*, int, Hash, Equal> firstOfKind;
    std::unordered_map<int, int> redirect;
    for (std::size_t i = 0; i < document.meshes.size(); ++i) {
        const auto [entry, inserted] = firstOfKind.emplace(&document.meshes[i], static_cast<int>(i));
        if (!inserted)
            redirect[static_cast<int>(i)] = entry->second;
    }
    for (auto& node : document.nodes) {
        if (node.mesh < 0)
            continue;
        const auto found = redirect.find(node.mesh);
        if (found != redirect.end())
            node.mesh = found->second;
    }
}

} // namespace qvnx::gltf
