/*
 * Produces the image data of a glTF export and the JSON that refers to it. Images become either
 * separate files or padded bytes embedded in a buffer; the bulk functions for both encode in
 * concurrent tasks and then collect logs and results in image order, so the outcome does not
 * depend on which task ends first. The tasks write back into the context what was really produced,
 * such as a PNG fallback or a changed file name. The JSON of images and textures and the extension
 * use are derived from those fields, so they must come after the encoding.
 */
#include "formats/gltf/GltfWriteImages.h"

#include "core/Log.h"
#include "core/SafeFileName.h"
#include "formats/gltf/GltfWriteJsonValues.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "image/ktx2/TextureTaskPlan.h"
#include "image/texturefiles/ConcurrentTextures.h"
#include "image/texturefiles/TextureEncoders.h"
#include "image/texturefiles/TextureEncodings.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/TextureImage.h"
#include "settings/ExportEntrySettings.h"
#include "settings/GltfExportSettings.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace qvnx::gltf {

namespace {

using qvnmat::TextureImage;

// The outer modulo turns a remainder of 0 into no padding: size 5 gives 3, size 8 gives 0 instead
// of 4.
std::uint64_t paddingOf(std::uint64_t size) { return (4 - size % 4) % 4; }

// "image/" and the format, with "jpg" spelled "jpeg".
std::string mimeTypeOfFormat(const std::string& format) { return "image/" + (format == "jpg" ? "jpeg" : format); }

// Sets the media type and encoding of an image whose source bytes are embedded unchanged.
void recordReusedSource(ExportedImage& image, const std::string& format)
{
    image.mimeType = mimeTypeOfFormat(format);
    if (format == "webp")
        image.encoding = image::ImageEncoding::kWebp;
}

// The source's encoded bytes, unchanged, when the reuse rules allow it; false when the
// pixels have to be encoded instead.
bool sourceBytes(ExportedImage& image, std::vector<std::uint8_t>& bytes, int reuseMode)
{
    // The first mode rules out copying and the second allows it only for lossy target encodings;
    // with other modes it depends on the format match below.
    if (reuseMode == image::kCopyNever ||
        (reuseMode == image::kCopyLossyWhenPossible && !image::isLossyEncoding(image.encoding)))
        return false;
    const TextureImage::ImageSource& source = image.image->getSource();
    const std::optional<image::ImageEncoding> sourceEncoding = image::parseImageEncoding(source.format);
    // Copied bytes cannot change format, so a PNG source wanted as JPEG is encoded anew, as is a
    // source whose format is not recognised.
    if (!sourceEncoding || *sourceEncoding != image.encoding)
        return false;

    // Bytes held in memory are preferred; the file is read only when there are none.
    const auto blob = source.getCompressedBlob();
    if (blob && !blob->empty()) {
        bytes.assign(blob->begin(), blob->end());
        recordReusedSource(image, source.format);
        return true;
    }
    const std::string path = source.getPath();
    std::uint64_t size = 0;
    bytes.clear();
    // An empty file would give an empty buffer view, which is not valid glTF: encoded anew.
    if (image::readFileBytes(path, bytes, size) && !bytes.empty()) {
        recordReusedSource(image, source.format);
        return true;
    }
    bytes.clear();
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
    case image::ImageEncoding::kJpeg:
        image.mimeType = "image/jpeg";
        done = image::encodeJpegToMemory(encoded, pixels, type, options);
        break;
    case image::ImageEncoding::kKtxEtc1s:
    case image::ImageEncoding::kKtxUastc:
        image.mimeType = "image/ktx2";
        // An empty result counts as a failure even when the encoder reports success, and leads to
        // the PNG fallback.
        done = image::encodeKtx2ToMemory(encoded, pixels, image.encoding, type, options) && !encoded.empty();
        break;
    case image::ImageEncoding::kWebp:
        image.mimeType = "image/webp";
        done = image::encodeWebpToMemory(encoded, pixels, type, options);
        break;
    default:
        // Encodings without a case of their own end here; there is nothing further to fall back
        // to, so a failure is final.
        image.mimeType = "image/png";
        return image::encodePngToMemory(encoded, pixels, image.encoding, type, options) && !encoded.empty();
    }
    if (done)
        return true;
    // Media type and encoding have to change together with the bytes: the texture object and the
    // declared extensions are chosen by the encoding, and a leftover KTX2 or WebP value would
    // announce the wrong format. Clearing drops anything the failed encoder left behind.
    image.mimeType = "image/png";
    image.encoding = image::ImageEncoding::kPng;
    encoded.clear();
    return image::encodePngToMemory(encoded, pixels, image::ImageEncoding::kPng, type, options) && !encoded.empty();
}

// Runs task(i, options) for every image of the context, as many at once as there are
// threads (in image order; the entries of one image in one task, so that an image whose
// source is copied is never decoded for the sake of another entry). The KTX2 images' basisu
// runs go in even rounds, each image's options carrying its part of the cores. The tasks'
// log output is recorded, for the caller to replay in image order.
template <class Task>
image::ConcurrentTextureWork forEachImageConcurrently(TextureExportContext& context,
                                                      const image::TextureExportOptions& options, Task task)
{
    // Both lists get one entry per image in context order, so the index handed to a task is also
    // the index into context.images. The image pointer is the key that brings entries of one image
    // together.
    std::vector<image::ImageEncoding> encodings;
    std::vector<image::TextureTaskKeys> keys;
    for (const ExportedImage& image : context.images) {
        encodings.push_back(image.encoding);
        keys.push_back({image.image.get(), {}});
    }
    const image::TextureTaskOptions plan =
        image::planTextureTaskOptions(encodings, options, image::textureLoopThreads());
    return image::runTextureTasksConcurrently(image::groupTextureTasks(keys), plan, task);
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
    // Names collide only when name and extension are both equal. Three PNG images called wood
    // become wood, wood_1 and wood_2, while a JPEG called wood keeps its name. Names are made
    // file-safe before the comparison, because different names can become equal in that step.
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
    // Counts the entries per image, then decodes those held more than once: if entries 0 and 2
    // share an image, it is decoded and that of entry 1 is not. A single-use image may still have
    // its source copied without needing pixels.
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
    // Must come before the tasks start, as two images with the same file name would write to one
    // file.
    makeImageFileNamesUnique(context);

    const image::ConcurrentTextureWork work =
        forEachImageConcurrently(context, options, [&](std::size_t i, image::TextureExportOptions own) {
            // A task changes only its own entry, and the list does not grow or shrink while tasks
            // run, so the reference stays valid.
            ExportedImage& image = context.images[i];
            // Each texture gets its own options: float normal maps alone may be written as EXR.
            own.disableExr = image.textureType != image::kExportTextureTypeNormal;
            image::TextureWriteReport report;
            bool ok = false;
            try {
                ok = image::writeTextureFile(outputDir, image.image,
                                             {image.encoding, image.textureType, image.fileName}, own, &report);
            } catch (const std::exception& error) {
                // A texture that throws is a failed texture; the others are still written.
                errorStream(1) << "Error occured when trying to write image file \"" << image.fileName
                               << "\": " << error.what() << std::endl;
            }
            // The report is taken over after a failure too. The fallback check comes last so that
            // PNG wins, and the later choice of texture extension relies on this encoding.
            image.encodedSize = report.fileSize;
            if (!report.fileName.empty())
                image.fileName = report.fileName;
            if (report.source.format == "webp")
                image.encoding = image::ImageEncoding::kWebp;
            if (report.fellBackToPng)
                image.encoding = image::ImageEncoding::kPng;
            return ok;
        });

    TextureFilesResult outcome;
    // Walks all images even after a failure, so that their logs are replayed and the largest width
    // is found; the result keeps the first failure in image order.
    for (std::size_t i = 0; i < context.images.size(); ++i) {
        const ExportedImage& image = context.images[i];
        work.replayLogOf(i);
        outcome.largestWidth = std::max(outcome.largestWidth, image.image ? image.image->getWidth() : 0);
        if (!work.succeeded(i) && outcome.result.ok())
            outcome.result = qvn::Result::failure("Cannot write texture image \"" + image.fileName + "\".");
    }
    return outcome;
}

bool embeddedImageBytes(ExportedImage& image, std::vector<std::uint8_t>& encoded,
                        const image::TextureExportOptions& options)
{
    const int reuseMode = options.textureCopyPolicy;
    // Copying is tried first because it needs no pixels. If it is refused, the buffer is emptied
    // before encoding, and an entry without an image ends in the error line.
    if (image.image && sourceBytes(image, encoded, reuseMode))
        return true;
    encoded.clear();
    if (!image.image || !encodeImageBytes(image, encoded, options)) {
        errorStream(1) << "Cannot encode texture image \"" << image.fileName << "\"." << std::endl;
        return false;
    }
    return true;
}

void appendEmbeddedImage(ExportedImage& image, const std::vector<std::uint8_t>& encoded,
                         std::vector<std::uint8_t>& imageBytes)
{
    // The offset is taken before anything is appended, and the length leaves out the padding. With
    // 100 bytes present, 10 new ones get offset 100, length 10 and padding 2, and the next image
    // starts at 112.
    image.byteOffset = imageBytes.size();
    image.byteLength = encoded.size();
    image.encodedSize = encoded.size();
    image.padding = paddingOf(encoded.size());
    imageBytes.insert(imageBytes.end(), encoded.begin(), encoded.end());
    imageBytes.insert(imageBytes.end(), image.padding, 0);
}

bool embedImage(ExportedImage& image, std::vector<std::uint8_t>& imageBytes, const settings::SGltfExport& gltf,
                int reuseMode, bool preserveTextureFilenames)
{
    const image::TextureExportOptions options = makeGltfTextureExportOptions(reuseMode, preserveTextureFilenames, gltf);
    std::vector<std::uint8_t> encoded;
    // On failure nothing is appended, and the entry is left with a length of 0 at the current end
    // of the buffer.
    if (!embeddedImageBytes(image, encoded, options)) {
        image.byteLength = 0;
        image.byteOffset = imageBytes.size();
        return false;
    }
    appendEmbeddedImage(image, encoded, imageBytes);
    return true;
}

EmbeddedImagesResult embedImagesConcurrently(TextureExportContext& context, std::vector<std::uint8_t>& imageBytes,
                                             const image::TextureExportOptions& options)
{
    // Sized up front so that each task can fill its own slot; joining happens afterwards in one
    // loop, which fixes the offsets by image order.
    std::vector<std::vector<std::uint8_t>> encoded(context.images.size());
    const image::ConcurrentTextureWork work =
        forEachImageConcurrently(context, options, [&](std::size_t i, const image::TextureExportOptions& own) {
            return embeddedImageBytes(context.images[i], encoded[i], own);
        });

    EmbeddedImagesResult outcome;
    for (std::size_t i = 0; i < context.images.size(); ++i) {
        ExportedImage& image = context.images[i];
        work.replayLogOf(i);
        if (!work.succeeded(i)) {
            // Where a sequential run stops: this image's error is the one reported, and what
            // the later images wrote to the log is dropped with them.
            image.byteLength = 0;
            image.byteOffset = imageBytes.size();
            // The entry's fields are set before this call, so they hold even when it throws; if it
            // returns, the failure is reported through ok. Images before this one stay appended.
            work.rethrowFailureOf(i);
            outcome.ok = false;
            return outcome;
        }
        appendEmbeddedImage(image, encoded[i], imageBytes);
        outcome.largestWidth = std::max(outcome.largestWidth, image.image ? image.image->getWidth() : 0);
        // Swapping with an empty vector releases the memory now, which clear would not have to do;
        // otherwise the encoded images would be held twice until the end.
        std::vector<std::uint8_t>().swap(encoded[i]);
    }
    return outcome;
}

picojson::array writeSamplers(const TextureExportContext& context)
{
    picojson::array samplers;
    // Each sampler gives an object, even an empty one, because textures refer to samplers by
    // position.
    for (const qvnmat::TextureSampler& sampler : context.samplers) {
        picojson::object object;
        if (sampler.magFilter != qvnmat::TextureSampler::kUnset)
            object["magFilter"] = jsonNumber(sampler.magFilter);
        if (sampler.minFilter != qvnmat::TextureSampler::kUnset)
            object["minFilter"] = jsonNumber(sampler.minFilter);
        // Repeat is the glTF default for wrapping, so leaving it out means the same as writing it.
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
        // A negative image number turns into a very large unsigned one, so the single range check
        // catches it along with numbers past the end. The JPEG value is then mere filler, as both
        // format flags are guarded by known.
        const std::size_t imageIndex = static_cast<std::size_t>(texture.image);
        const bool known = imageIndex < context.images.size();
        const image::ImageEncoding encoding = known ? context.images[imageIndex].encoding : image::ImageEncoding::kJpeg;
        picojson::object object;
        writeTextureObject(object, known && image::isKtxEncoding(encoding), known && image::isWebpEncoding(encoding),
                           texture.image, texture.sampler);
        textures[j] = picojson::value(std::move(object));
    }
    root["images"] = picojson::value(std::move(images));
    root["textures"] = picojson::value(std::move(textures));
    return imageExtensionUseOf(context);
}

void writeTextureObject(picojson::object& texture, bool isKtx2, bool isWebp, std::int64_t imageIndex,
                        std::int64_t samplerIndex)
{
    // Other formats use the core source member. KTX2 and WebP images are named only inside the
    // extension, with no fallback source, so a reader without that extension finds no image. If
    // both flags are set, KTX2 wins.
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
    // Works byte by byte: a space becomes %20, and a two-byte UTF-8 character becomes two escapes.
    // The slash is escaped as well, so this suits a single file name and not a path.
    for (const char c : fileName) {
        // Where char is signed, a byte above 127 would be negative without the cast, and the shift
        // below would index outside kHex.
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
