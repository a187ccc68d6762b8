#include "formats/gltf/GltfWriteImages.h"

#include "core/Log.h"
#include "core/Parallel.h"
#include "core/SafeFileName.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "image/texturefiles/TextureEncoders.h"
#include "image/texturefiles/TextureEncodings.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/TextureImage.h"
#include "settings/ExportEntrySettings.h"
#include "settings/GltfExportSettings.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace qvnx::gltf {

namespace {

using qvnmat::TextureImage;

std::uint64_t paddingOf(std::uint64_t size) { return (4 - size % 4) % 4; }

// "image/" and the format, with "jpg" spelled "jpeg".
std::string mimeTypeOfFormat(const std::string& format) { return "image/" + (format == "jpg" ? "jpeg" : format); }

// Appends the encoded bytes of a reused source and fills the entry's facts.
void recordReusedBytes(ExportedImage& image, std::vector<std::uint8_t>& imageBytes, std::uint64_t offset,
                       const std::string& format)
{
    const std::uint64_t length = imageBytes.size() - offset;
    image.byteOffset = offset;
    image.byteLength = length;
    image.encodedSize = length;
    image.padding = paddingOf(length);
    image.mimeType = mimeTypeOfFormat(format);
    if (format == "webp")
        image.encoding = image::kEncodingWebp;
    imageBytes.insert(imageBytes.end(), image.padding, 0);
}

// Embeds the source's encoded bytes unchanged when the reuse rules allow it; false when the
// pixels have to be encoded instead.
bool embedSourceBytes(ExportedImage& image, std::vector<std::uint8_t>& imageBytes, int reuseMode)
{
    if (reuseMode == image::kCopyNever ||
        (reuseMode == image::kCopyLossyWhenPossible && !image::isLossyEncoding(image.encoding)))
        return false;
    const TextureImage::ImageSource& source = image.image->getSource();
    const std::optional<image::ImageEncoding> sourceEncoding = image::parseImageEncoding(source.format);
    if (!sourceEncoding || *sourceEncoding != image.encoding)
        return false;

    const std::uint64_t offset = imageBytes.size();
    const auto blob = source.getCompressedBlob();
    if (blob && !blob->empty()) {
        imageBytes.insert(imageBytes.end(), blob->begin(), blob->end());
        recordReusedBytes(image, imageBytes, offset, source.format);
        return true;
    }
    const std::string path = source.getPath();
    std::uint64_t size = 0;
    // An empty file would give an empty buffer view, which is not valid glTF: encoded anew.
    if (image::readFileBytes(path, imageBytes, size) && imageBytes.size() > offset) {
        recordReusedBytes(image, imageBytes, offset, source.format);
        return true;
    }
    imageBytes.resize(offset);
    warningStream(2) << "Could not read file '" << path << ". Using version from memory instead." << std::endl;
    return false;
}

// Encodes the pixels by the entry's encoding; JPEG, KTX2 and WebP fall back to PNG.
bool encodeImageBytes(ExportedImage& image, std::vector<std::uint8_t>& encoded,
                      const image::TextureExportOptions& options)
{
    const qvnmat::Image& pixels = image.image->getImage();
    const int type = image.textureType;
    bool done = false;
    switch (image.encoding) {
    case image::kEncodingJpeg:
        image.mimeType = "image/jpeg";
        done = image::encodeJpegToMemory(encoded, pixels, type, options);
        break;
    case image::kEncodingKtxEtc1s:
    case image::kEncodingKtxUastc:
        image.mimeType = "image/ktx2";
        done = image::encodeKtx2ToMemory(encoded, pixels, image.encoding, type, options) && !encoded.empty();
        break;
    case image::kEncodingWebp:
        image.mimeType = "image/webp";
        done = image::encodeWebpToMemory(encoded, pixels, type, options);
        break;
    default:
        image.mimeType = "image/png";
        return image::encodePngToMemory(encoded, pixels, image.encoding, type, options) && !encoded.empty();
    }
    if (done)
        return true;
    image.mimeType = "image/png";
    image.encoding = image::kEncodingPng;
    encoded.clear();
    return image::encodePngToMemory(encoded, pixels, image::kEncodingPng, type, options) && !encoded.empty();
}

} // namespace

image::TextureExportOptions makeGltfTextureExportOptions(int reuseMode, bool preserveTextureFilenames,
                                                         const settings::SGltfExport& gltf)
{
    const settings::STextureCompression& compression = gltf.pbrMaterial.textureCompression;
    return image::TextureExportOptions(reuseMode, preserveTextureFilenames, compression.jpeg, &compression.webp,
                                       &compression.ktx);
}

int gltfTextureReuseMode(const settings::SExport& entry)
{
    return image::toTextureCopyPolicy(entry.reencodeTextures.value);
}

void makeImageFileNamesUnique(TextureExportContext& context)
{
    std::set<std::pair<std::string, std::string>> taken;
    for (ExportedImage& image : context.images) {
        const std::string base = safeFileNameComponent(image.fileName);
        const std::string extension = image::encodingExtension(image.encoding);
        std::string name = base;
        for (std::uint64_t suffix = 1; taken.count({name, extension}) != 0; ++suffix)
            name = base + "_" + std::to_string(suffix);
        taken.insert({name, extension});
        image.fileName = name;
    }
}

void decodeSharedImages(TextureExportContext& context)
{
    std::map<const TextureImage*, int> holders;
    for (const ExportedImage& image : context.images) {
        if (image.image)
            ++holders[image.image.get()];
    }
    for (ExportedImage& image : context.images) {
        if (image.image && holders[image.image.get()] > 1)
            image.image->ensureDecoded();
    }
}

TextureFilesResult writeTextureFilesParallel(TextureExportContext& context, const image::TextureExportOptions& options,
                                             const std::string& outputDir)
{
    makeImageFileNamesUnique(context);
    decodeSharedImages(context);

    std::uint64_t largestWidth = 0;
    std::vector<char> written(context.images.size(), 0);
    const std::int64_t count = static_cast<std::int64_t>(context.images.size());
#pragma omp parallel for schedule(dynamic, 4)
    for (std::int64_t i = 0; i < count; ++i) {
        ExportedImage& image = context.images[static_cast<std::size_t>(i)];
        // Each texture gets its own options: float normal maps alone may be written as EXR.
        image::TextureExportOptions own = options;
        own.disableExr = image.textureType != image::kExportTextureTypeNormal;
        image::TextureWriteReport report;
        bool ok = false;
        try {
            ok = image::writeTextureFile(outputDir, image.image, {image.encoding, image.textureType, image.fileName},
                                         own, &report);
        } catch (const std::exception& error) {
            // Nothing may leave the parallel loop; a texture that throws is a failed texture.
            QVN_CRITICAL
            errorStream(1) << "Error occured when trying to write image file \"" << image.fileName
                           << "\": " << error.what() << std::endl;
        }
        written[static_cast<std::size_t>(i)] = ok ? 1 : 0;
        image.encodedSize = report.fileSize;
        if (!report.fileName.empty())
            image.fileName = report.fileName;
        if (report.source.format == "webp")
            image.encoding = image::kEncodingWebp;
        if (report.fellBackToPng)
            image.encoding = image::kEncodingPng;
        const std::uint64_t width = image.image ? image.image->getWidth() : 0;
        QVN_CRITICAL
        largestWidth = std::max(largestWidth, width);
    }

    TextureFilesResult outcome;
    outcome.largestWidth = largestWidth;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (!written[i]) {
            outcome.result = qvn::Result::failure("Cannot write texture image \"" + context.images[i].fileName + "\".");
            break;
        }
    }
    return outcome;
}

bool embedImage(ExportedImage& image, std::vector<std::uint8_t>& imageBytes, const settings::SGltfExport& gltf,
                int reuseMode, bool preserveTextureFilenames)
{
    if (image.image && embedSourceBytes(image, imageBytes, reuseMode))
        return true;

    image.byteLength = 0;
    image.byteOffset = imageBytes.size();
    std::vector<std::uint8_t> encoded;
    const image::TextureExportOptions options = makeGltfTextureExportOptions(reuseMode, preserveTextureFilenames, gltf);
    if (!image.image || !encodeImageBytes(image, encoded, options)) {
        errorStream(1) << "Cannot encode texture image \"" << image.fileName << "\"." << std::endl;
        return false;
    }
    image.byteLength = encoded.size();
    image.encodedSize = encoded.size();
    image.padding = paddingOf(encoded.size());
    imageBytes.insert(imageBytes.end(), encoded.begin(), encoded.end());
    imageBytes.insert(imageBytes.end(), image.padding, 0);
    return true;
}

picojson::array writeSamplers(const TextureExportContext& context)
{
    picojson::array samplers;
    for (const qvnmat::TextureSampler& sampler : context.samplers) {
        picojson::object object;
        if (sampler.magFilter != qvnmat::TextureSampler::kUnset)
            object["magFilter"] = jsonNumber(sampler.magFilter);
        if (sampler.minFilter != qvnmat::TextureSampler::kUnset)
            object["minFilter"] = jsonNumber(sampler.minFilter);
        for (const auto& [key, wrap] : {std::pair{"wrapS", sampler.wrapS}, std::pair{"wrapT", sampler.wrapT}}) {
            if (wrap != qvnmat::TextureSampler::kUnset && wrap != qvnmat::TextureSampler::kRepeat)
                object[key] = jsonNumber(wrap);
        }
        if (!sampler.name.empty())
            object["name"] = picojson::value(sampler.name);
        samplers.emplace_back(std::move(object));
    }
    return samplers;
}

ImageExtensionUse imageExtensionUseOf(const TextureExportContext& context)
{
    ImageExtensionUse use;
    for (const ExportedImage& image : context.images) {
        use.ktx2 = use.ktx2 || image::isKtxEncoding(image.encoding);
        use.webp = use.webp || image::isWebpEncoding(image.encoding);
    }
    return use;
}

ImageExtensionUse writeImagesAndTextures(picojson::object& root, const TextureExportContext& context, bool embedded)
{
    picojson::array images(context.images.size());
    for (std::size_t i = 0; i < context.images.size(); ++i) {
        const ExportedImage& image = context.images[i];
        picojson::object object;
        if (embedded) {
            object["mimeType"] = picojson::value(image.mimeType);
            object["bufferView"] = jsonNumber(image.bufferView);
        } else {
            object["uri"] = picojson::value(percentEncodeUri(image.fileName));
        }
        images[i] = picojson::value(std::move(object));
    }
    picojson::array textures(context.textures.size());
    for (std::size_t j = 0; j < context.textures.size(); ++j) {
        const ExportedTexture& texture = context.textures[j];
        const std::size_t imageIndex = static_cast<std::size_t>(texture.image);
        const int encoding = imageIndex < context.images.size() ? context.images[imageIndex].encoding : -1;
        picojson::object object;
        writeTextureObject(object, image::isKtxEncoding(encoding), image::isWebpEncoding(encoding), texture.image,
                           texture.sampler);
        textures[j] = picojson::value(std::move(object));
    }
    root["images"] = picojson::value(std::move(images));
    root["textures"] = picojson::value(std::move(textures));
    return imageExtensionUseOf(context);
}

void writeTextureObject(picojson::object& texture, bool isKtx2, bool isWebp, std::int64_t imageIndex,
                        std::int64_t samplerIndex)
{
    if (!isKtx2 && !isWebp)
        texture["source"] = jsonNumber(imageIndex);
    if (samplerIndex >= 0)
        texture["sampler"] = jsonNumber(samplerIndex);
    if (isKtx2 || isWebp) {
        picojson::object source;
        source["source"] = jsonNumber(imageIndex);
        picojson::object extensions;
        extensions[isKtx2 ? "KHR_texture_basisu" : "EXT_texture_webp"] = picojson::value(std::move(source));
        texture["extensions"] = picojson::value(std::move(extensions));
    }
}

std::string percentEncodeUri(const std::string& fileName)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(fileName.size());
    for (const char c : fileName) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

} // namespace qvnx::gltf
