/*
 * Manages pixel buffers shared between image records and passes the pixel tests and channel
 * operations on to the object that imageOps() returns. pixelByteCount() sets the size for
 * allocating and copying, and adoptPixels() puts a new buffer under shared ownership with
 * std::free as its release. An edit through one record shows in the others holding the same buffer
 * until ownPixels() or clone() separates them.
 */
#include "material/Image.h"

#include "material/ImageOps.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace qvnmat {
namespace {

void freeBytes(std::uint8_t* bytes) { std::free(bytes); }

std::shared_ptr<std::uint8_t> wrapBytes(std::uint8_t* bytes)
{
    if (!bytes)
        return {};
    // The deleter must match the C allocator, and if creating the shared owner throws, it still
    // frees the bytes.
    return std::shared_ptr<std::uint8_t>(bytes, freeBytes);
}

// A C-allocated copy of n bytes; null when n is 0 or the allocation fails.
std::uint8_t* copyBytes(const std::uint8_t* source, std::size_t n)
{
    if (!source || n == 0)
        return nullptr;
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(n));
    if (bytes)
        std::memcpy(bytes, source, n);
    return bytes;
}

} // namespace

std::optional<std::size_t> Image::pixelByteCount() const
{
    constexpr std::uint64_t limit = std::numeric_limits<std::size_t>::max();
    const std::uint64_t bpp = static_cast<std::uint64_t>(bytesPerPixelOf(pixelType));
    if (width == 0 || height == 0 || bpp == 0)
        return std::size_t{0};
    // Dividing first detects overflow without wrapping, and the zero check above keeps the divisor
    // non-zero. With a 64-bit size_t, width 2^33 and height 2^31 give a quotient of 2^33 - 1, so
    // the result is empty.
    if (width > limit / height)
        return std::nullopt;
    const std::uint64_t texels = width * height;
    if (texels > limit / bpp)
        return std::nullopt;
    return static_cast<std::size_t>(texels * bpp);
}

void Image::adoptPixels(std::uint8_t* bytes) { data = wrapBytes(bytes); }

bool Image::allocatePixels()
{
    // The old share goes first, so each failure below leaves the record without pixels.
    data.reset();
    const std::optional<std::size_t> n = pixelByteCount();
    if (!n)
        return false;
    // An image of zero bytes counts as success although data stays empty.
    if (*n == 0)
        return true;
    auto* bytes = static_cast<std::uint8_t*>(std::calloc(*n, 1));
    if (!bytes)
        return false;
    adoptPixels(bytes);
    return true;
}

void Image::freePixels() { data.reset(); }

bool Image::ownPixels()
{
    if (!data || data.use_count() == 1)
        return true;
    const std::optional<std::size_t> n = pixelByteCount();
    std::uint8_t* bytes = n ? copyBytes(data.get(), *n) : nullptr;
    if (!bytes)
        return false;
    // Replaces the shared pointer only after the copy has succeeded, since the copy reads from it.
    adoptPixels(bytes);
    return true;
}

Image Image::clone() const
{
    Image copy = *this;
    copy.data.reset();
    if (data) {
        const std::optional<std::size_t> n = pixelByteCount();
        std::uint8_t* bytes = n ? copyBytes(data.get(), *n) : nullptr;
        // Only a failed allocation of a non-zero size throws; a count that is zero or does not fit
        // yields a copy without pixels.
        if (!bytes && n && *n > 0)
            throw std::bad_alloc();
        copy.adoptPixels(bytes);
    }
    return copy;
}

bool Image::equals(const Image& other) const
{
    // normalEncoding takes no part, so records that differ only there compare equal.
    if (width != other.width || height != other.height || pixelType != other.pixelType || rowOrder != other.rowOrder ||
        data.get() != other.data.get() || wrapS != other.wrapS || wrapT != other.wrapT ||
        minFilter != other.minFilter || magFilter != other.magFilter || colorSpace != other.colorSpace)
        return false;
    for (std::size_t i = 0; i < uvMatrix.size(); ++i) {
        if (!(uvMatrix[i] == other.uvMatrix[i]))
            return false;
    }
    return true;
}

bool Image::hasTransparentAlpha() const { return imageOps().hasTransparentAlpha(*this); }

bool Image::isGreyscale() const { return imageOps().isGreyscale(*this); }

bool Image::dropAlpha() { return imageOps().dropAlpha(*this); }

bool Image::isMostlyBinaryAlpha(double threshold) const { return imageOps().isMostlyBinaryAlpha(*this, threshold); }

double Image::channelMean(int channel) const { return imageOps().channelMean(*this, channel); }

double Image::fractionAbove(double t0, double t1, double t2, double t3) const
{
    return imageOps().fractionAbove(*this, {t0, t1, t2, t3});
}

bool Image::isUniformColor(int tolerance, int& channelCount, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b,
                           std::uint8_t& a) const
{
    // Starts at zero so that the four outputs, written even when the result is false, have defined
    // values if the call leaves the array untouched.
    std::array<std::uint8_t, 4> color{};
    const bool uniform = imageOps().isUniformColor(*this, tolerance, channelCount, color);
    r = color[0];
    g = color[1];
    b = color[2];
    a = color[3];
    return uniform;
}

void Image::copyChannel(const Image* source, std::optional<std::uint8_t> constant, Image& target, int targetChannel,
                        bool invert, bool multiply)
{
    imageOps().copyChannel(source, constant, target, targetChannel, invert, multiply);
}

} // namespace qvnmat
