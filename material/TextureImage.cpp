/*
 * Holds one image together with its decode state and a record of its encoded source, and puts off
 * reading the file until a caller needs it. Size and type queries go through ensureHeader, which
 * reads only the header; pixel access goes through ensureDecoded, which reads the whole file. Both
 * take the path from the source record, and only a File source has one, so an image with a Memory
 * source has to be given its pixels directly. The source setters change that record and leave
 * state and pixels alone.
 */
#include "material/TextureImage.h"

#include "core/FileNames.h"
#include "material/ImageOps.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

// State changes of a TextureImage:
//   NotRead              header read succeeds / fails         -> HeaderRead / Failed
//   NotRead, HeaderRead  decode succeeds / fails or no path   -> Decoded / Failed
//   Failed               header read succeeds                 -> HeaderRead
//   Decoded              (final)
// A Failed image is tried again by every later ensureHeader; only a successful header read
// lets ensureDecoded try to decode again.

namespace qvnmat {
namespace {

// The path's file name without its extension (the extension as pathExtension sees it).
std::string fileNameWithoutExtension(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string extension = qvn::pathExtension(path);
    // For "tex/wood.png" with the extension "png", name is "wood.png" (8 characters); the
    // character at 8 - 3 - 1 = 4 is the dot, so 4 characters remain: "wood". The size test comes
    // first because it keeps that subtraction from wrapping below zero.
    if (!extension.empty() && name.size() > extension.size() &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0 &&
        name[name.size() - extension.size() - 1] == '.')
        name.resize(name.size() - extension.size() - 1);
    return name;
}

} // namespace

// ---- ImageSource ----

std::string TextureImage::ImageSource::getPath() const { return kind == File ? path : std::string(); }

std::shared_ptr<std::vector<std::uint8_t>> TextureImage::ImageSource::getCompressedBlob() const
{
    return kind == Memory ? bytes : nullptr;
}

bool TextureImage::ImageSource::isAvailable() const
{
    if (kind == None)
        return true;
    if (kind == Memory)
        return bytes && !format.empty();
    if (path.empty())
        return false;
    // The overload with an error code reports a failed query through it instead of throwing, so a
    // file system error gives false.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path), error);
}

bool TextureImage::ImageSource::coversChannels(int mask) const
{
    // The 7 drops the alpha bit: a request of 9 becomes 1 and is covered by a channelMask of 7,
    // while a request of 8 becomes 0 and is covered by every source.
    const int colorBits = mask & 7;
    return (colorBits & channelMask) == colorBits;
}

bool TextureImage::ImageSource::equals(const ImageSource& other) const
{
    return kind == other.kind && channelMask == other.channelMask && format == other.format && path == other.path &&
           bytes.get() == other.bytes.get();
}

// ---- construction ----

TextureImage::TextureImage() = default;

TextureImage::TextureImage(const std::string& path, bool dropOpaqueAlpha) : dropOpaqueAlpha_(dropOpaqueAlpha)
{
    source_.kind = ImageSource::File;
    source_.path = path;
    source_.format = qvn::pathExtension(path);
    name_ = fileNameWithoutExtension(path);
}

TextureImage::TextureImage(std::uint64_t width, std::uint64_t height, PixelType type, std::int32_t channelMask)
    : state_(Decoded)
{
    image_.width = width;
    image_.height = height;
    image_.pixelType = type;
    image_.rowOrder = 0;
    if (!image_.allocatePixels())
        throw std::bad_alloc();
    channelMask_ = channelMask == kTypeMask ? channelMaskOf(type) : channelMask;
    source_.channelMask = channelMask_;
}

TextureImage::TextureImage(const Image& image) : state_(Decoded), image_(image.clone())
{
    channelMask_ = channelMaskOf(image_.pixelType);
}

// ---- header and decoding ----

void TextureImage::markFailed()
{
    // The pixel type is not reset here. getPixelType and getChannelCount do not show it, because
    // they return their fallback values when ensureHeader fails.
    state_ = Failed;
    image_.width = 0;
    image_.height = 0;
    image_.freePixels();
}

bool TextureImage::ensureHeader()
{
    if (state_ == HeaderRead || state_ == Decoded)
        return true;
    const std::string path = source_.getPath();
    // Without a path the state stays as it was, whereas ensureDecoded turns the same case into
    // Failed.
    if (path.empty())
        return false;
    if (readImageHeader(path, image_)) {
        state_ = HeaderRead;
        return true;
    }
    // The header reader may leave an unusable size behind (the largest 64-bit value);
    // nothing outside sees it.
    markFailed();
    return false;
}

bool TextureImage::ensureDecoded(bool reportFailure)
{
    // Decoded gives true even when the record has no pixels, which restoreStored allows, so code
    // that touches pixels tests image_.data as well.
    if (state_ != NotRead && state_ != HeaderRead)
        return state_ == Decoded;
    const std::string path = source_.getPath();
    if (path.empty()) {
        markFailed();
        return false;
    }
    // Failed and an empty mask stand while the reader runs, so an exception out of it leaves the
    // image marked as Failed.
    state_ = Failed;
    channelMask_ = 0;
    // A reader that reports success but delivers no pixels counts as a failure.
    if (readImageFile(path, image_, dropOpaqueAlpha_, reportFailure) && image_.data) {
        state_ = Decoded;
        channelMask_ = channelMaskOf(image_.pixelType);
        // The type that was really decoded replaces the mask given earlier, for example by
        // setSourcePath.
        source_.channelMask = channelMask_;
        return true;
    }
    markFailed();
    return false;
}

Image& TextureImage::getImage()
{
    ensureDecoded();
    return image_;
}

std::uint64_t TextureImage::getWidth() { return ensureHeader() ? image_.width : 0; }

std::uint64_t TextureImage::getHeight() { return ensureHeader() ? image_.height : 0; }

std::int32_t TextureImage::getPixelType() { return ensureHeader() ? image_.pixelType : 0; }

int TextureImage::getChannelCount() { return ensureHeader() ? channelCountOf(image_.pixelType) : 1; }

bool TextureImage::hasAlpha(bool decode)
{
    if (state_ == Failed)
        return false;
    if (state_ == NotRead && !ensureHeader())
        return false;
    // The header alone rules out types with fewer than four channels, which saves decoding them
    // for this question.
    if (channelCountOf(image_.pixelType) < 4)
        return false;
    if (decode)
        ensureDecoded();
    // Without decode, an image that is only HeaderRead ends here, so false can also mean that its
    // alpha has not been looked at.
    if (state_ != Decoded || !image_.data)
        return false;
    // Only RGBA8 and RGBA32F can report transparency; RGBA16 always gives false.
    if (image_.pixelType != RGBA8 && image_.pixelType != RGBA32F)
        return false;
    return image_.hasTransparentAlpha();
}

// ---- source and names ----

void TextureImage::setSourcePath(const std::string& path, std::int32_t channelMask)
{
    if (!path.empty())
        name_ = fileNameWithoutExtension(path);
    // Starting from a fresh record drops the bytes of an earlier Memory source, which equals would
    // otherwise still compare.
    source_ = ImageSource{};
    source_.kind = ImageSource::File;
    source_.channelMask = channelMask;
    source_.path = path;
    source_.format = qvn::pathExtension(path);
}

void TextureImage::setSourceBytes(std::shared_ptr<std::vector<std::uint8_t>> bytes, const std::string& format,
                                  std::int32_t channelMask)
{
    source_ = ImageSource{};
    source_.channelMask = channelMask;
    // A null or empty buffer leaves the kind at None: the given mask is kept, the format is not.
    if (bytes && !bytes->empty()) {
        source_.kind = ImageSource::Memory;
        source_.format = format;
        source_.bytes = std::move(bytes);
    }
}

void TextureImage::setImage(Image image)
{
    image_ = std::move(image);
    if (image_.data) {
        state_ = Decoded;
        channelMask_ = channelMaskOf(image_.pixelType);
    } else {
        // channelMask_ keeps its old value here until a decode sets it again.
        state_ = NotRead;
    }
}

void TextureImage::restoreStored(State state, Image image, std::int32_t channelMask)
{
    image_ = std::move(image);
    state_ = state == Decoded ? Decoded : NotRead;
    channelMask_ = channelMask;
}

void TextureImage::adoptDerivation(TextureImage& derived, std::int32_t code) const
{
    derived.source_ = source_;
    // The code goes into the derived image's own mask only; the copied source record keeps its
    // mask, so the two can differ.
    derived.channelMask_ = code;
    derived.sourceName_ = name_;
}

// ---- pixel edits ----

void TextureImage::invertColorChannels()
{
    if (!ensureDecoded() || !image_.data)
        return;
    const std::optional<std::size_t> bytes = image_.pixelByteCount();
    const std::size_t bpp = static_cast<std::size_t>(bytesPerPixelOf(image_.pixelType));
    if (!bytes || bpp == 0)
        return;
    // Copies of this record may share the pixels; the edit stays with this image.
    if (!image_.ownPixels())
        throw std::bad_alloc();
    // With 4 bytes per pixel, (10, 200, 0, 128) becomes (245, 55, 255, 128); with 1 byte per pixel
    // only that byte is inverted.
    const std::size_t colorBytes = std::min<std::size_t>(bpp, 3);
    // The pointer is taken after ownPixels, since owning shared pixels means moving to another
    // buffer.
    std::uint8_t* pixel = image_.data.get();
    for (std::size_t offset = 0; offset < *bytes; offset += bpp) {
        for (std::size_t k = 0; k < colorBytes; ++k)
            pixel[offset + k] = static_cast<std::uint8_t>(~pixel[offset + k]);
    }
}

} // namespace qvnmat
