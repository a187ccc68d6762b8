#include "formats/gltf/GltfExport.h"

#include "asset/Asset.h"
#include "asset/AssetIndexUnification.h"
#include "asset/BufferData.h"
#include "asset/Mesh.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/NotBuilt.h"
#include "core/OutputFile.h"
#include "core/SettingsAccess.h"
#include "formats/GeneratorLabel.h"
#include "formats/gltf/GltfJointTransforms.h"
#include "formats/gltf/GltfSkeleton.h"
#include "formats/gltf/GltfWritableNumbers.h"
#include "formats/gltf/GltfWriteAnimations.h"
#include "formats/gltf/GltfWriteCamerasLights.h"
#include "formats/gltf/GltfWriteDraco.h"
#include "formats/gltf/GltfWriteExtensions.h"
#include "formats/gltf/GltfWriteImages.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteMaterials.h"
#include "formats/gltf/GltfWriteMeshes.h"
#include "formats/gltf/GltfWriteNodes.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "image/texturefiles/TextureEncodings.h"
#include "material/AlphaEdits.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/TextureEdits.h"
#include "material/TextureImage.h"
#include "settings/ExportEntrySettings.h"

#include <boost/algorithm/string/replace.hpp>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <unordered_map>

namespace qvnx::gltf {

namespace {

// Whether a mesh carries a tangent frame per corner that the unification can keep.
bool hasTangentFrames(const Mesh& mesh)
{
    return !mesh.tangents.empty() && mesh.bitangents.size() == mesh.tangents.size() &&
           mesh.tangentIndices.size() == mesh.positionIndices.size();
}

// Corners of all meshes from which the writer returns freed memory to the system.
constexpr std::uint64_t kTrimCorners = 1000000;

std::uint64_t cornerCount(const Asset& asset)
{
    std::uint64_t corners = 0;
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes)
        if (mesh)
            corners += mesh->positionIndices.size();
    return corners;
}

// Makes every mesh single-indexed for the writer. Unlike Asset::unifyIndexBuffers, which
// keeps tangents only for normal-mapped meshes, the tangents of every mesh that has them
// (and a UV set, which TANGENT goes with) are kept unless the settings exclude them: a
// renderer or a later tool may need the frames the asset came with.
bool unifyForExport(Asset& asset, bool excludeTangents)
{
    // The normal computation frees working buffers of the size of the mesh, which the
    // allocator would keep resident through the unification and beyond; for a large asset
    // they go back to the system first.
    const bool large = cornerCount(asset) >= kTrimCorners;
    return unifyAssetIndexBuffers(
        asset, [excludeTangents](const Mesh& mesh) { return !excludeTangents && hasTangentFrames(mesh); },
        [large] {
            if (large)
                malloc_trim(0);
        });
}

// Whether some triangle uses one vertex twice.
bool repeatsAVertex(const Mesh& mesh)
{
    const qvn::UIntVector& corners = mesh.positionIndices;
    for (std::size_t t = 0; t + 2 < corners.size(); t += 3)
        if (corners[t] == corners[t + 1] || corners[t + 1] == corners[t + 2] || corners[t] == corners[t + 2])
            return true;
    return false;
}

// The writer reads a single-indexed mesh through its position indices alone, except for the
// packed tangents, which pair normals with UV points through the normal and first UV
// indices. So the copies of the position indices in the other index buffers of meshes
// without tangents are let go, in the export's own working copy of the asset, as soon as
// nothing reads them: before the vertex-cache order for a mesh it leaves whole (a
// single-indexed mesh without a triangle that repeats a vertex keeps every vertex; the
// others may lose vertices, and their normals and UV points go with them through these
// indices), and for the rest before the mesh blocks are built.
void releaseRepeatedIndexBuffers(Asset& asset, bool onlyMeshesKeepingTheirVertices)
{
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes) {
        if (!mesh || !mesh->tangents.empty() || (onlyMeshesKeepingTheirVertices && repeatsAVertex(*mesh)))
            continue;
        const std::size_t corners = mesh->positionIndices.size();
        if (mesh->normalIndices.size() == corners)
            mesh->normalIndices = qvn::UIntVector();
        for (qvn::UIntVector& indexSet : mesh->uvIndexSets)
            if (indexSet.size() == corners)
                indexSet = qvn::UIntVector();
    }
}

constexpr std::uint64_t kLargestGlbLength = 4294967295ull;
constexpr std::uint8_t kZeros[4] = {0, 0, 0, 0};

std::uint64_t roundUp4(std::uint64_t value) { return (value + 3) / 4 * 4; }

picojson::array& arrayMember(picojson::object& root, const char* key)
{
    picojson::value& member = root[key];
    if (!member.is<picojson::array>())
        member = picojson::value(picojson::array());
    return member.get<picojson::array>();
}

// The document every export starts from: the empty top-level arrays, "scene" 0 and "asset"
// with the generator label.
picojson::value parseSkeleton()
{
    std::string text;
    for (const char* part : gltfSkeletonParts)
        text += part;
    boost::replace_all(text, "$QVN_GENERATOR_LABEL$", makeGeneratorLabel());
    picojson::value document;
    const std::string error = picojson::parse(document, text);
    if (!error.empty())
        throw std::logic_error("glTF document skeleton does not parse: " + error);
    return document;
}

// JSON text must be UTF-8, but text from inputs need not be (an MTL file's Latin-1 material
// names, for one): such a string is read as Latin-1 and converted. A uri keeps naming the
// file written under its bytes: its bytes from 0x80 up are percent-encoded instead.
void makeStringsUtf8(picojson::value& value, bool uri = false)
{
    if (value.is<std::string>()) {
        std::string& text = value.get<std::string>();
        if (isValidUtf8(text))
            return;
        if (!uri) {
            text = utf8OrLatin1(text);
            return;
        }
        static const char kHex[] = "0123456789ABCDEF";
        std::string encoded;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                encoded += c;
            } else {
                encoded += '%';
                encoded += kHex[byte >> 4];
                encoded += kHex[byte & 0xF];
            }
        }
        text = std::move(encoded);
    } else if (value.is<picojson::array>()) {
        for (picojson::value& element : value.get<picojson::array>())
            makeStringsUtf8(element);
    } else if (value.is<picojson::object>()) {
        picojson::object& object = value.get<picojson::object>();
        for (auto& [key, member] : object)
            makeStringsUtf8(member, key == "uri");
        if (std::all_of(object.begin(), object.end(), [](const auto& member) { return isValidUtf8(member.first); }))
            return;
        picojson::object renamed;
        for (auto& [key, member] : object)
            renamed[utf8OrLatin1(key)] = std::move(member);
        object = std::move(renamed);
    }
}

// Writes the bytes to the output's temporary file and closes it; false when the file cannot
// be made or a write or the close fails.
bool writeToOutput(qvn::OutputFile& out, const std::vector<std::pair<const void*, std::size_t>>& pieces)
{
    if (!out.open())
        return false;
    std::FILE* file = fopenUtf8(out.writePath(), "wb");
    if (!file)
        return false;
    bool ok = true;
    for (const auto& [data, size] : pieces) {
        if (size != 0 && std::fwrite(data, 1, size, file) != size)
            ok = false;
    }
    return std::fclose(file) == 0 && ok;
}

void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One "image" child of the report: the image's size and its file name.
void addImageReport(qvn::Metrics& report, const ExportedImage& image)
{
    qvn::Metrics child = qvn::Metrics::create();
    child.setType("image");
    child.setInteger("width", image.image ? image.image->getWidth() : 0);
    child.setInteger("height", image.image ? image.image->getHeight() : 0);
    child.setString("file", image.fileName);
    report.addChild(child);
}

// Material pre-pass, normal scales and the default material group of the meshes.
void prepareMaterials(Asset& asset, const settings::SGltfExport& gltf)
{
    // The default group is assigned first, so that the pre-pass reaches it as well.
    asset.assignDefaultMaterial();
    const bool separateOcclusion = gltf.pbrMaterial.separateOcclusionMap.value;
    const bool forceDoubleSided = gltf.pbrMaterial.forceDoubleSidedMaterials.value;
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        const std::shared_ptr<qvnmat::GLTFMaterial> material = qvnmat::getGLTFMaterial(group);
        if (!material)
            continue;
        if (separateOcclusion && material->packingMode == qvnmat::OcclusionRoughnessMetallic) {
            material->packingMode = qvnmat::MetallicRoughness;
            // Encoded afresh from their pixels rather than copied packed.
            for (const qvnmat::AttributeSlot slot : {qvnmat::Metallic, qvnmat::Roughness, qvnmat::Occlusion}) {
                const std::shared_ptr<qvnmat::Texture> texture = material->getTexture(slot);
                if (texture && texture->image)
                    texture->image->setSourcePath("", 15);
            }
        }
        if (forceDoubleSided)
            material->setDoubleSided(true);
    }

    std::vector<std::shared_ptr<qvnmat::SlotMaterial>> normalMapped;
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        if (!group)
            continue;
        for (const int kind : {qvnmat::GLTFKind, qvnmat::VRMKind}) {
            for (const std::shared_ptr<qvnmat::IMaterial>& material : group->getMaterialsOfKind(kind)) {
                if (auto slotMaterial = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material))
                    normalMapped.push_back(slotMaterial);
            }
        }
    }
    qvnmat::bakeNormalScales(normalMapped, {qvnmat::TSNormal, qvnmat::ClearcoatNormal}, 1.0, true);
}

// Textures are exported only when some mesh has a UV set and every UV index set examined
// matches its mesh's position indices; the first mismatch stops the check.
bool texturesCanBeExported(const Asset& asset, bool quiet)
{
    bool anyUvSet = false;
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes) {
        if (!mesh)
            continue;
        for (const qvn::UIntVector& indexSet : mesh->uvIndexSets) {
            if (indexSet.size() != mesh->positionIndices.size()) {
                if (!quiet)
                    warningStream(2) << "Cannot export UV mapping/textures because the amount of UV coordinates "
                                        "does not match the amount of vertices."
                                     << std::endl;
                return false;
            }
        }
        anyUvSet = anyUvSet || mesh->getNumUvSets() > 0;
    }
    return anyUvSet;
}

bool usedMaterialsHaveTextureTransforms(Asset& asset, const std::vector<std::int32_t>& used)
{
    for (const std::int32_t index : used) {
        const std::shared_ptr<qvnmat::MaterialGroup>& group = asset.materialGroups[static_cast<std::size_t>(index)];
        std::shared_ptr<qvnmat::GLTFMaterial> material = qvnmat::getGLTFMaterial(group);
        if (!material && group)
            material = group->getActiveGLTFMaterial();
        if (material && material->anyTextureHasTransform())
            return true;
    }
    return false;
}

// Everything one call builds and writes; the overflow of a non-finite number leaves it as an
// exception that the writer's entry points catch.
class GltfWriter {
public:
    GltfWriter(Asset& asset, const std::string& filePath, const std::string& outputDir, bool binary, bool vrm,
               const settings::SExport& entry, const settings::SGltfExport& gltf, qvn::Metrics& report,
               GltfSizeCounters* sizeOut)
        : asset_(asset), filePath_(filePath), outputDir_(outputDir), binary_(binary), vrm_(vrm), entry_(entry),
          gltf_(gltf), report_(report), sizeOut_(sizeOut)
    {
    }

    bool run();

private:
    bool prepareAsset();

    // The document every output shares, built in two stages so that a .gltf output writes
    // its texture files in between: first the scene, the Draco options and the textures the
    // used materials sample; then lights, cameras, materials, meshes, animations and skins,
    // with the geometry's byte counts.
    bool beginDocument(picojson::object& root);
    bool finishDocument(picojson::object& root);
    // The extension lists and the per-extension sections, once the images are in place.
    bool finishExtensions(picojson::object& root);

    // The three outputs over that document: the byte counts only, a .gltf file with its
    // buffer and texture files, or one .glb file with everything embedded.
    bool measureSizes(picojson::object& root);
    bool writeGltfOutput(picojson::value& document);
    bool writeGlbOutput(picojson::value& document);

    // The texture files of a .gltf output, with their report figures.
    bool writeTextureFiles();
    // The images of a GLB output, appended to the image bytes with their buffer views.
    bool embedImages(picojson::array& bufferViews);
    // The geometry figures of the report.
    void reportGeometryBytes();
    bool writeGltfFiles(const std::string& text);
    bool writeGlbFile(const std::string& text);
    // The mesh blocks, then each animation or skin block padded with zeros to 4 bytes.
    void appendBinaryData(std::vector<std::pair<const void*, std::size_t>>& pieces) const;

    Asset& asset_;
    const std::string& filePath_;
    const std::string& outputDir_;
    bool binary_;
    bool vrm_;
    const settings::SExport& entry_;
    const settings::SGltfExport& gltf_;
    qvn::Metrics& report_;
    GltfSizeCounters* sizeOut_;

    bool keepRoot_ = false;
    bool exportTextures_ = false;
    NodeIndexMap nodeIndices_;
    TextureExportContext context_;
    std::vector<DataBlock> meshBlocks_;
    std::vector<std::shared_ptr<BufferData>> animationBlocks_;
    // The embedded images of a GLB output, each padded to 4 bytes; they follow the geometry.
    std::vector<std::uint8_t> imageBytes_;
    ImageExtensionUse imageUse_;
    std::uint64_t meshBytes_ = 0;
    std::uint64_t animationBytes_ = 0;
    std::uint64_t geometryBytes_ = 0;
    DracoOptions draco_;
    bool textureTransforms_ = false;
    bool unlit_ = false;
    MaterialExtensionFlags materialFlags_;
};

bool GltfWriter::prepareAsset()
{
    const bool sizeOnly = sizeOut_ != nullptr;
    asset_.removeEmptyMeshes();
    prepareMaterials(asset_, gltf_);

    keepRoot_ = asset_.hasAnimatedTopLevelNodes();
    if (keepRoot_) {
        const double factor = settingsAccess().modelScalingFactor();
        if (factor != 1.0)
            asset_.scaleRoot(factor);
    } else {
        asset_.applyRootTransform(true);
    }
    giveJointsTrsTransforms(asset_);

    exportTextures_ = texturesCanBeExported(asset_, sizeOnly);

    const bool excludeTangents = gltf_.excludeTangents.value;
    asset_.checkUvChannelsForMaterials(sizeOnly);
    if (excludeTangents)
        asset_.clearAllTangents();
    if (!unifyForExport(asset_, excludeTangents)) {
        errorStream(1) << "An error occurred during data preparation for the glTF export. Cannot proceed." << std::endl;
        return false;
    }
    // The normals and the unification free working buffers of the size of the mesh, which the
    // allocator would keep resident through the vertex-cache order and beyond.
    if (cornerCount(asset_) >= kTrimCorners)
        malloc_trim(0);
    if (entry_.optimizeFaceOrder.value) {
        releaseRepeatedIndexBuffers(asset_, true);
        asset_.optimizeMeshesForVertexCache();
    }
    if (excludeTangents)
        asset_.clearAllTangents();
    if (gltf_.pbrMaterial.convertMetalRoughness.value)
        (void)asset_.convertSpecularGlossiness(true);
    return true;
}

bool GltfWriter::beginDocument(picojson::object& root)
{
    writeScene(asset_.rootNode, arrayMember(root, "scenes"), arrayMember(root, "nodes"), nodeIndices_, keepRoot_);

    const auto compression = gltf_.geometryCompression.value;
    draco_.mode = compression == settings::EGeometryCompression::kDraco        ? DracoMode::kDraco
                  : compression == settings::EGeometryCompression::kDracoLossy ? DracoMode::kDracoLossy
                                                                               : DracoMode::kNone;
    draco_.positionQuantization = gltf_.draco.positionQuantization.value;
    draco_.normalQuantization = gltf_.draco.normalQuantization.value;
    draco_.uvQuantization = gltf_.draco.uvQuantization.value;
    draco_.boneWeightsQuantization = gltf_.draco.boneWeightsQuantization.value;
    if (draco_.inUse()) {
        // Lets an encoder failure name the mesh; the failure ends the export (and the
        // size-only mode) before the output file is written.
        draco_.meshes = &asset_.meshes;
    }
    context_.settings = &gltf_;
    context_.preserveTextureFilenames = entry_.preserveTextureFilenames.value;

    if (!exportTextures_)
        return true;
    std::vector<std::int32_t> used;
    asset_.getUsedMaterialIndices(used);
    std::vector<std::shared_ptr<qvnmat::GLTFMaterial>> materials;
    for (const std::int32_t index : used)
        materials.push_back(qvnmat::getGLTFMaterial(asset_.materialGroups[static_cast<std::size_t>(index)]));
    const bool pbrExtensions = !gltf_.pbrMaterial.excludePbrExtensions.value;
    if (!collectMaterialTextures(materials, used, context_, pbrExtensions).ok())
        return false;
    textureTransforms_ = usedMaterialsHaveTextureTransforms(asset_, used);
    if (!context_.samplers.empty())
        root["samplers"] = picojson::value(writeSamplers(context_));
    return true;
}

bool GltfWriter::finishDocument(picojson::object& root)
{
    if (!writeLights(asset_, root) || !writeCameras(asset_, root))
        return false;

    const bool forceUnlit = gltf_.pbrMaterial.forceUnlitMaterials.value;
    const bool pbrExtensions = !gltf_.pbrMaterial.excludePbrExtensions.value;
    unlit_ = forceUnlit;
    for (std::size_t i = 0; i < asset_.materialGroups.size(); ++i) {
        const std::shared_ptr<qvnmat::GLTFMaterial> material = qvnmat::getGLTFMaterial(asset_.materialGroups[i]);
        if (material && gltf_.pbrMaterial.excludePbrExtensions.value) {
            qvnmat::OpacityReplacement replaced;
            (void)qvnmat::convertTransmissionToAlpha(*material, replaced);
        }
        writeMaterial(root, material, static_cast<std::int32_t>(i), context_, forceUnlit, pbrExtensions,
                      materialFlags_);
        unlit_ = unlit_ || (material && material->isUnlit());
    }

    picojson::array& bufferViews = arrayMember(root, "bufferViews");
    picojson::array& accessors = arrayMember(root, "accessors");
    std::uint64_t accessorCounter = accessors.size();
    std::uint64_t runningOffset = 0;
    picojson::array& meshes = arrayMember(root, "meshes");
    meshBlocks_.reserve(asset_.meshes.size());
    // The position indices of a mesh written once are let go as soon as they are in its block,
    // and for a large asset handed back to the system before the block's vertex words make
    // the rest of it resident.
    std::unordered_map<const Mesh*, int> listings;
    for (const std::shared_ptr<Mesh>& mesh : asset_.meshes)
        ++listings[mesh.get()];
    const bool large = cornerCount(asset_) >= kTrimCorners;
    for (const std::shared_ptr<Mesh>& mesh : asset_.meshes) {
        picojson::object meshObject;
        DataBlock block;
        std::function<void()> releaseIndices;
        if (listings[mesh.get()] == 1)
            releaseIndices = [&mesh, large] {
                mesh->positionIndices = qvn::UIntVector();
                if (large)
                    malloc_trim(0);
            };
        if (!mesh ||
            !writeMeshObject(mesh, draco_, {bufferViews, accessors, accessorCounter, runningOffset, releaseIndices},
                             meshObject, block))
            return false;
        meshes.emplace_back(std::move(meshObject));
        meshBytes_ += block.size();
        meshBlocks_.push_back(std::move(block));
    }

    if (!writeAnimationsAndSkins(asset_, root, nodeIndices_,
                                 {bufferViews, accessors, accessorCounter, runningOffset, animationBlocks_}))
        return false;

    for (const std::shared_ptr<BufferData>& block : animationBlocks_)
        animationBytes_ += block ? block->alignedByteSize(4) : 0;
    geometryBytes_ = meshBytes_ + animationBytes_;
    return true;
}

bool GltfWriter::finishExtensions(picojson::object& root)
{
    ExtensionUse use;
    use.unlit = unlit_;
    use.draco = draco_.inUse() && hasDracoPrimitives(arrayMember(root, "meshes"));
    use.ktx2 = imageUse_.ktx2;
    use.webp = imageUse_.webp;
    use.textureTransform = textureTransforms_;
    use.materials = materialFlags_;
    use.lights = !asset_.lights.empty();
    use.vrm = vrm_;
    return writeGltfExtensions(asset_, root, use, nodeIndices_, context_);
}

void GltfWriter::reportGeometryBytes()
{
    report_.setInteger("geometryBytes", roundUp4(geometryBytes_));
    report_.setInteger("animationBytes", animationBytes_);
}

bool GltfWriter::measureSizes(picojson::object& root)
{
    if (!beginDocument(root) || !finishDocument(root))
        return false;
    sizeOut_->first = roundUp4(geometryBytes_);
    sizeOut_->second = animationBytes_;
    return true;
}

// The document as the file holds it: empty arrays left out, strings made valid UTF-8,
// pretty-printed for a .gltf file. The document itself is let go.
std::string finishedText(picojson::value& document, bool pretty)
{
    removeEmptyArrays(document);
    makeStringsUtf8(document);
    std::string text = serializeDocument(document, pretty);
    document = picojson::value();
    return text;
}

bool GltfWriter::writeGltfOutput(picojson::value& document)
{
    picojson::object& root = document.get<picojson::object>();
    if (!beginDocument(root))
        return false;
    if (exportTextures_) {
        if (!context_.images.empty() && !writeTextureFiles())
            return false;
        imageUse_ = writeImagesAndTextures(root, context_, false);
    }
    if (!finishDocument(root))
        return false;
    reportGeometryBytes();
    for (const ExportedImage& image : context_.images)
        addImageReport(report_, image);
    // No binary data at all gives no buffer: a zero-length buffer is not valid glTF.
    picojson::array& buffers = arrayMember(root, "buffers");
    if (geometryBytes_ != 0) {
        picojson::object buffer;
        buffer["byteLength"] = jsonNumber(geometryBytes_);
        buffer["uri"] = picojson::value(std::filesystem::path(bufferFilePathOf(filePath_)).filename().string());
        buffers.emplace_back(std::move(buffer));
    }
    if (!finishExtensions(root))
        return false;
    return writeGltfFiles(finishedText(document, true));
}

bool GltfWriter::writeGlbOutput(picojson::value& document)
{
    picojson::object& root = document.get<picojson::object>();
    if (!beginDocument(root) || !finishDocument(root))
        return false;
    reportGeometryBytes();
    if (!embedImages(arrayMember(root, "bufferViews")))
        return false;
    // No binary data at all gives no buffer: a zero-length buffer is not valid glTF.
    picojson::array& buffers = arrayMember(root, "buffers");
    const std::uint64_t binaryBytes = roundUp4(geometryBytes_) + imageBytes_.size();
    if (binaryBytes != 0) {
        picojson::object buffer;
        buffer["byteLength"] = jsonNumber(binaryBytes);
        buffers.emplace_back(std::move(buffer));
    }
    imageUse_ = writeImagesAndTextures(root, context_, true);
    if (!finishExtensions(root))
        return false;
    return writeGlbFile(finishedText(document, false));
}

bool GltfWriter::writeTextureFiles()
{
    const image::TextureExportOptions options =
        makeGltfTextureExportOptions(gltfTextureReuseMode(entry_), entry_.preserveTextureFilenames.value, gltf_);
    const auto start = std::chrono::steady_clock::now();
    const TextureFilesResult files = writeTextureFilesParallel(context_, options, outputDir_);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    report_.setReal("t_storeImages", elapsed.count());
    report_.setInteger("maxTextureSize", files.largestWidth);
    // The texture writer has said which file failed; a "uri" to a missing file must not be
    // reported as a successful export.
    return files.result.ok();
}

bool GltfWriter::embedImages(picojson::array& bufferViews)
{
    const image::TextureExportOptions options =
        makeGltfTextureExportOptions(gltfTextureReuseMode(entry_), entry_.preserveTextureFilenames.value, gltf_);
    const EmbeddedImagesResult embedded = embedImagesConcurrently(context_, imageBytes_, options);
    if (!embedded.ok)
        return false;
    for (const ExportedImage& image : context_.images)
        addImageReport(report_, image);
    // The images follow the geometry bytes, which are padded to 4.
    const std::uint64_t imageStart = roundUp4(geometryBytes_);
    for (ExportedImage& image : context_.images)
        image.bufferView = addBufferView(image.byteLength, imageStart + image.byteOffset, 0, 0, bufferViews);
    report_.setInteger("maxTextureSize", embedded.largestWidth);
    return true;
}

void GltfWriter::appendBinaryData(std::vector<std::pair<const void*, std::size_t>>& pieces) const
{
    for (const DataBlock& block : meshBlocks_)
        pieces.emplace_back(block.data(), block.size());
    for (const std::shared_ptr<BufferData>& block : animationBlocks_) {
        if (!block)
            continue;
        pieces.emplace_back(block->data(), block->byteSize());
        pieces.emplace_back(kZeros, block->alignedByteSize(4) - block->byteSize());
    }
}

bool GltfWriter::writeGlbFile(const std::string& text)
{
    const std::uint64_t binLength = roundUp4(geometryBytes_) + imageBytes_.size();
    const std::uint64_t total = glbTotalLength(text.size(), binLength);
    if (!checkGlbLength(total))
        return false;
    std::vector<std::uint8_t> header;
    header.insert(header.end(), {'g', 'l', 'T', 'F'});
    appendLittleEndian32(header, 2);
    appendLittleEndian32(header, total);
    appendLittleEndian32(header, roundUp4(text.size()));
    header.insert(header.end(), {'J', 'S', 'O', 'N'});
    const std::string jsonPadding(roundUp4(text.size()) - text.size(), ' ');
    std::vector<std::uint8_t> binHeader;
    if (binLength != 0) {
        appendLittleEndian32(binHeader, binLength);
        binHeader.insert(binHeader.end(), {'B', 'I', 'N', 0});
    }
    std::vector<std::pair<const void*, std::size_t>> pieces = {{header.data(), header.size()},
                                                               {text.data(), text.size()},
                                                               {jsonPadding.data(), jsonPadding.size()},
                                                               {binHeader.data(), binHeader.size()}};
    appendBinaryData(pieces);
    pieces.emplace_back(kZeros, roundUp4(geometryBytes_) - geometryBytes_);
    pieces.emplace_back(imageBytes_.data(), imageBytes_.size());

    qvn::OutputFile out(filePath_);
    if (!writeToOutput(out, pieces) || !out.commit()) {
        errorStream(1) << "Cannot write to file \"" << filePath_ << "\"." << std::endl;
        return false;
    }
    return true;
}

bool GltfWriter::writeGltfFiles(const std::string& text)
{
    // Both files are complete before either gets its name, and the buffer is named first, so
    // a .gltf file is never found without the buffer it refers to.
    qvn::OutputFile out(filePath_);
    if (!writeToOutput(out, {{text.data(), text.size()}})) {
        errorStream(1) << "Cannot write to file \"" << filePath_ << "\"." << std::endl;
        return false;
    }
    if (geometryBytes_ != 0) {
        const std::string bufferPath = bufferFilePathOf(filePath_);
        const std::string bufferName = std::filesystem::path(bufferPath).filename().string();
        std::vector<std::pair<const void*, std::size_t>> pieces;
        appendBinaryData(pieces);
        qvn::OutputFile buffer(bufferPath);
        if (!writeToOutput(buffer, pieces) || !buffer.commit()) {
            errorStream(1) << "Cannot write mesh data to file \"" << bufferName << "\"." << std::endl;
            return false;
        }
    }
    if (!out.commit()) {
        errorStream(1) << "Cannot write to file \"" << filePath_ << "\"." << std::endl;
        return false;
    }
    return true;
}

bool GltfWriter::run()
{
    if (!prepareAsset() || !checkWritableDepth(asset_.rootNode, keepRoot_) || !checkWritableNumbers(asset_, keepRoot_))
        return false;
    releaseRepeatedIndexBuffers(asset_, false);
    // The preparation's working buffers are freed by now, but the allocator keeps much of
    // that space resident; for a large asset it goes back before the mesh blocks, the
    // largest buffers of the export, are built (for a small one the call costs more than it
    // gives back).
    if (cornerCount(asset_) >= kTrimCorners)
        malloc_trim(0);
    picojson::value document = parseSkeleton();
    picojson::object& root = document.get<picojson::object>();
    if (!asset_.copyright.empty())
        root["asset"].get<picojson::object>()["copyright"] = picojson::value(asset_.copyright);
    if (sizeOut_)
        return measureSizes(root);
    return binary_ ? writeGlbOutput(document) : writeGltfOutput(document);
}

} // namespace

const settings::SGltfExport* gltfAlternativeOf(const settings::SExport& entry)
{
    const auto* alternative = entry.format.getIf<settings::SGltf>();
    return alternative ? &alternative->gltf : nullptr;
}

const settings::SGltfExport* glbAlternativeOf(const settings::SExport& entry)
{
    const auto* alternative = entry.format.getIf<settings::SGlb>();
    return alternative ? &alternative->glb : nullptr;
}

const settings::SGltfExport* vrmAlternativeOf(const settings::SExport& entry)
{
    const auto* alternative = entry.format.getIf<settings::SVrm>();
    return alternative ? &alternative->vrm : nullptr;
}

std::string bufferFilePathOf(const std::string& filePath)
{
    std::filesystem::path path(filePath);
    path.replace_extension("data.bin");
    return path.string();
}

std::uint64_t glbTotalLength(std::uint64_t jsonLength, std::uint64_t binLength)
{
    const std::uint64_t header = 12 + 8 + roundUp4(jsonLength);
    return binLength == 0 ? header : header + 8 + binLength;
}

bool checkGlbLength(std::uint64_t totalLength)
{
    if (totalLength <= kLargestGlbLength)
        return true;
    errorStream(1) << "The total file length of the GLB file exceeds 4GB. This will likely fail to load correctly."
                   << std::endl;
    return false;
}

void removeEmptyArrays(picojson::value& value)
{
    if (value.is<picojson::object>()) {
        picojson::object& object = value.get<picojson::object>();
        for (auto it = object.begin(); it != object.end();) {
            if (it->second.is<picojson::array>() && it->second.get<picojson::array>().empty()) {
                it = object.erase(it);
            } else {
                removeEmptyArrays(it->second);
                ++it;
            }
        }
    } else if (value.is<picojson::array>()) {
        for (picojson::value& element : value.get<picojson::array>())
            removeEmptyArrays(element);
    }
}

std::string serializeDocument(const picojson::value& document, bool pretty)
{
    std::string text = document.serialize(pretty);
    boost::replace_all(text, "\\/", "/");
    return text;
}

namespace {

// The shared body of the outputs: binary picks the GLB container over the .gltf files, and
// sizeOut, when given, the size-only mode.
bool writeAsset(Asset& asset, const std::string& filePath, const std::string& outputDir, bool binary, bool vrm,
                const settings::SExport& entry, qvn::Metrics& report, GltfSizeCounters* sizeOut)
{
    const settings::SGltfExport* gltf = gltfAlternativeOf(entry);
    if (!gltf)
        gltf = glbAlternativeOf(entry);
    if (!gltf)
        gltf = vrmAlternativeOf(entry);
    if (!gltf) {
        errorStream(1) << "Missing format specific settings." << std::endl;
        return false;
    }
    if (vrm && !asset.vrmData.present) {
        errorStream(1) << "Exporting a file to VRM that does not already contain VRM data is not possible."
                       << std::endl;
        return false;
    }
    try {
        GltfWriter writer(asset, filePath, outputDir, binary, vrm, entry, *gltf, report, sizeOut);
        return writer.run();
    } catch (const std::overflow_error&) {
        // The JSON library refuses a NaN or an infinity; the files are written only after
        // the document is complete, so none of them was made.
        errorStream(1) << "Cannot write glTF file: the asset holds a number that is not finite." << std::endl;
        return false;
    }
}

} // namespace

bool writeGltfFiles(Asset& asset, const std::string& filePath, const std::string& outputDir,
                    const settings::SExport& entry, qvn::Metrics& report)
{
    return writeAsset(asset, filePath, outputDir, false, false, entry, report, nullptr);
}

bool writeGlb(Asset& asset, const std::string& filePath, const std::string& outputDir, const settings::SExport& entry,
              qvn::Metrics& report)
{
    return writeAsset(asset, filePath, outputDir, true, false, entry, report, nullptr);
}

bool writeVrm(Asset& asset, const std::string& filePath, const std::string& outputDir, const settings::SExport& entry,
              qvn::Metrics& report)
{
    return writeAsset(asset, filePath, outputDir, true, true, entry, report, nullptr);
}

bool measureGlbSize(Asset& asset, const settings::SExport& entry, qvn::Metrics& report, GltfSizeCounters& sizes)
{
    return writeAsset(asset, "", "", true, false, entry, report, &sizes);
}

} // namespace qvnx::gltf
