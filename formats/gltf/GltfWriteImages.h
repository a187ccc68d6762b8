#pragma once

// Image, texture and sampler output of the glTF writer: the texture files beside a .gltf
// file (written in parallel), the images embedded in the binary chunk of a GLB file, and the
// top-level "images", "textures" and "samplers" arrays.

#include "core/Result.h"
#include "formats/gltf/GltfWriteJson.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvnx::image {
struct TextureExportOptions;
}
namespace qvnx::settings {
struct SExport;
struct SGltfExport;
} // namespace qvnx::settings

namespace qvnx::gltf {

struct TextureExportContext;
struct ExportedImage;

// The texture options of one export entry: the copy policy from "reencodeTextures", the
// file-name flag and the JPEG, WebP and KTX records of the glTF record's texture compression.
image::TextureExportOptions makeGltfTextureExportOptions(int reuseMode, bool preserveTextureFilenames,
                                                         const settings::SGltfExport& gltf);

// The texture reuse mode of an export entry ("never" 0, "always" 2, otherwise 1).
int gltfTextureReuseMode(const settings::SExport& entry);

// Makes the base names of the images one safe file name component each and gives later
// images whose name and extension repeat an earlier one the suffix "_1", "_2", ..., so that
// no two images are written to one path.
void makeImageFileNamesUnique(TextureExportContext& context);

// Decodes, on the calling thread, every image that more than one entry holds, so that
// parallel work on the entries never decodes one image at the same time.
void decodeSharedImages(TextureExportContext& context);

// What the texture files of a .gltf output came to.
struct TextureFilesResult {
    qvn::Result result;             // a failure when some texture file could not be written
    std::uint64_t largestWidth = 0; // the largest width of the exported images
};

// Writes every image of the context into outputDir, as many at once as there are threads
// (names made unique first; the entries of one image one after another, so that an image
// is decoded only when some entry encodes it; see embedImagesConcurrently for the
// threads of the basisu runs and the log). Each entry gets the written file's name, its size
// and the encoding it ended up in. A texture that could not be written fails the result with
// the first such texture in image order (the texture writer has printed why); the other
// files are still written.
TextureFilesResult writeTextureFilesParallel(TextureExportContext& context, const image::TextureExportOptions& options,
                                             const std::string& outputDir);

// The bytes one image gets in a GLB file: its encoded source bytes when the reuse mode
// allows it (the options' copy policy), otherwise its pixels encoded (JPEG, KTX2 and WebP
// fall back to PNG). False, with the error `Cannot encode texture image "<fileName>".`,
// when not even PNG could be encoded.
bool embeddedImageBytes(ExportedImage& image, std::vector<std::uint8_t>& encoded,
                        const image::TextureExportOptions& options);

// Appends the bytes to the GLB image bytes, padded to 4, and records where they went.
void appendEmbeddedImage(ExportedImage& image, const std::vector<std::uint8_t>& encoded,
                         std::vector<std::uint8_t>& imageBytes);

// One image appended to the GLB image bytes as embeddedImageBytes and appendEmbeddedImage
// make them; false (nothing appended) when it could not be encoded.
bool embedImage(ExportedImage& image, std::vector<std::uint8_t>& imageBytes, const settings::SGltfExport& gltf,
                int reuseMode, bool preserveTextureFilenames);

// What embedding the images of a GLB output came to.
struct EmbeddedImagesResult {
    bool ok = true;
    std::uint64_t largestWidth = 0; // the largest width of the embedded images
};

// Every image of the context appended to the GLB image bytes in image order, the images
// encoded as many at once as there are threads (the entries of one image one after another,
// so that an image whose source bytes are embedded is never decoded). The KTX2
// images' basisu runs divide the cores between them, except runs whose bytes depend on the
// thread count, which keep to one thread; so the bytes are those of a sequential run at
// every thread count. What the encoders write to the log comes out in
// image order. At the first image (in image order) that cannot be encoded the result fails
// as a sequential run would stop there: its error is the one printed, the images before it
// are appended, nothing after it; an exception an encoder threw is rethrown there.
EmbeddedImagesResult embedImagesConcurrently(TextureExportContext& context, std::vector<std::uint8_t>& imageBytes,
                                             const image::TextureExportOptions& options);

// One object per sampler of the context, default members left out.
picojson::array writeSamplers(const TextureExportContext& context);

// Which texture extensions the images of the context need.
struct ImageExtensionUse {
    bool ktx2 = false; // some image is KTX2 (KHR_texture_basisu)
    bool webp = false; // some image is WebP (EXT_texture_webp)
};
// The same, read from the encodings the images have now (final once the files are written
// or the images embedded; before, the collection's target encodings).
ImageExtensionUse imageExtensionUseOf(const TextureExportContext& context);

// Fills the root's "images" (a "uri" per image for .gltf, "mimeType" and "bufferView" when
// embedded) and "textures" arrays, and tells which texture extensions they use.
ImageExtensionUse writeImagesAndTextures(picojson::object& root, const TextureExportContext& context, bool embedded);

// One entry of "textures": "source" for plain images, the KHR_texture_basisu or
// EXT_texture_webp extension for KTX2 and WebP images, "sampler" when not negative.
void writeTextureObject(picojson::object& texture, bool isKtx2, bool isWebp, std::int64_t imageIndex,
                        std::int64_t samplerIndex);

// A file name as a URI reference: every byte outside RFC 3986's unreserved characters
// (letters, digits, "-", ".", "_", "~") as %XX.
std::string percentEncodeUri(const std::string& fileName);

} // namespace qvnx::gltf
