#pragma once

#include "material/PixelType.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qvnmat {

// How a channel transfer combines the source value s with the target value t (0..255).
enum class ChannelTransferMode : std::int32_t {
    Copy = 0,             // s
    CopyInverted = 1,     // 255 - s
    Multiply = 2,         // s * t / 255
    MultiplyInverted = 3, // t * (1 - s / 255)
};

// The pixel record inside a TextureImage: size, pixel type, the pixel bytes and the
// sampling fields that the samplers of the bakers and the renderer read.
//
// The pixel bytes come from the C allocator (decoders hand over their buffers as they are)
// and are shared between copies of the record: copying an Image shares its pixels, the last
// holder frees them. clone() makes a copy with pixels of its own. Code that edits pixels
// of a record that may be shared calls ownPixels() first.
struct Image {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    PixelType pixelType = RGBA32F;
    // 0: logical row y is stored as memory row height - 1 - y; any other value: memory row y.
    // Decoders write 0; derived images copy it from their source.
    std::int32_t rowOrder = 1;
    // width * height * bytesPerPixelOf(pixelType) bytes, rows one after another; empty when
    // not decoded. Raw access through data.get().
    std::shared_ptr<std::uint8_t> data;
    // Sampling wrap codes: 0 repeat, 1 clamp, 2 mirror.
    std::int32_t wrapS = 0;
    std::int32_t wrapT = 0;
    // Sampling filter codes: 0 nearest, 1 linear, 2 to 5 the mip-map filters.
    std::int32_t minFilter = 1;
    std::int32_t magFilter = 1;
    // 2x3 UV matrix in column order: s = m0 u + m2 v + m4, t = m1 u + m3 v + m5.
    std::array<double, 6> uvMatrix{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    // 0 plain values, 1 signed vector, 2 and 3 two-component normal encodings.
    std::int32_t normalEncoding = 0;
    // 1: 8-bit samples are sRGB-encoded colour; any other value: linear samples.
    std::int32_t colorSpace = 1;

    // width * height * bytes per pixel, or empty when that does not fit in a size_t.
    std::optional<std::size_t> pixelByteCount() const;

    // Takes over a buffer from the C allocator (malloc/calloc/realloc); it is released with
    // free. A null pointer leaves the record without pixels.
    void adoptPixels(std::uint8_t* bytes);
    // Replaces the pixels with a zeroed buffer of pixelByteCount() bytes from the C
    // allocator (no buffer for 0 bytes). False when the size overflows or the allocation
    // fails; the record then has no pixels.
    bool allocatePixels();
    // Drops this record's share of the pixels.
    void freePixels();
    // Gives this record a private copy of its pixels when other records share them.
    // False when the copy cannot be allocated (the pixels stay shared).
    bool ownPixels();
    // A copy of the record with a pixel buffer of its own.
    Image clone() const;

    // Same size, pixel type, row order, pixel buffer (the same buffer, not equal contents),
    // wrap and filter codes, UV matrix (a NaN is never equal) and colour space.
    bool equals(const Image& other) const;

    // Pixel tests and channel operations of the image processing subsystem; they forward to
    // the installed IImageOps (material/ImageOps.h).
    bool hasTransparentAlpha() const;
    bool isGreyscale() const;
    bool dropAlpha();
    bool isMostlyBinaryAlpha(double threshold) const;
    double channelMean(int channel) const;
    double fractionAbove(double t0, double t1, double t2, double t3) const;
    bool isUniformColor(int tolerance, int& channelCount, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b,
                        std::uint8_t& a) const;
    // Writes one channel of target from channel 0 of source (or the constant, or 0).
    static void copyChannel(const Image* source, std::optional<std::uint8_t> constant, Image& target, int targetChannel,
                            bool invert, bool multiply);

    // Texel access, defined in the image processing library (image/PixelAccess.cpp) and
    // called there directly: per-texel paths do not go through IImageOps. A texel is named
    // by its logical index y * width + x; with rowOrder 0 logical row y is memory row
    // height - 1 - y. Values travel as four doubles. Out-of-range indices read
    // (0, 0, 0, 1) (zeros for getRawPixel) and turn writes into no-ops.
    std::array<double, 4> getPixel(std::uint64_t index) const;
    std::array<double, 4> getPixelXY(std::uint64_t x, std::uint64_t y) const;
    // Reads 8-bit and 16-bit texels back through normalEncoding; no grey replication.
    std::array<double, 4> getDecodedPixel(std::uint64_t index) const;
    std::array<std::int32_t, 4> getRawPixel(std::uint64_t index) const;
    void setEncodedPixel(const std::array<double, 4>& values, std::uint64_t index, int encoding);
    // setEncodedPixel with normalEncoding.
    void setPixel(const std::array<double, 4>& values, std::uint64_t index);
    // setEncodedPixel with encoding 0.
    void setPlainPixel(const std::array<double, 4>& values, std::uint64_t index);
    void setPixelXY(const std::array<double, 4>& values, std::uint64_t x, std::uint64_t y);
    void setRawPixel(const std::array<std::int32_t, 4>& values, std::uint64_t index);
    // First byte of an 8-bit texel (memory index * channels); null out of range.
    std::uint8_t* texelAddress(std::uint64_t index) const;
    // Bilinear lookup through uvMatrix and the wrap modes; (0, 0, 0, 0) for an empty image.
    std::array<double, 4> sampleBilinear(double u, double v) const;

    // 8-bit channel operations, defined in image/ChannelOps.cpp. Pixels are addressed in
    // storage order; other sample kinds are left unchanged.
    // Channel targetChannel of every target texel from sourceChannel of the same texel of a
    // source of the same size (different sizes: nothing happens).
    static void transferChannel(const Image& source, int sourceChannel, Image& target, int targetChannel,
                                ChannelTransferMode mode);
    // As transferChannel, the source sampled bilinearly at the target's texel centres.
    static void transferChannelSampled(const Image& source, int sourceChannel, Image& target, int targetChannel,
                                       ChannelTransferMode mode);
    static void fillChannel(int channel, std::uint8_t value, Image& image);
    // Channels 0 .. n - 1 of source into the same channels of target (resampled when the
    // sizes differ).
    static void copyChannels(const Image& source, Image& target, int n);
    // Pastes this image into target at column x, row offset y; false (nothing written) when
    // a type is not 8-bit or the image would reach past the target's edges.
    bool copySubImage(Image& target, std::uint64_t x, std::uint64_t y) const;

    // Whole-image fills and conversions, defined in image/ImageFills.cpp.
    // Fills every texel of an 8-bit image (R8, RG8, RGB8, RGBA8) with the first channel-count
    // components of (r, g, b, a). Components are clamped to [0, 1] (NaN counts as 0); with
    // srgb all four, alpha included, are raised to 1/2.2 before the truncation to bytes.
    // Other pixel types are left unchanged.
    void fillColor(double r, double g, double b, double a, bool srgb);
    // Fills the storage rows and columns inside width x height of an RGBA float render
    // target by mode: 0 transparent black, 1 opaque black, 2 opaque white, 3 a grey gradient
    // from 0.9 in storage row 0 to 0.7 in the last storage row (0.7 for a single row); any
    // other mode is 0. Nothing is written unless the image is RGBA32F with pixels and the
    // region fits inside it.
    static void clearFloat(std::uint64_t width, std::uint64_t height, Image& image, int mode);
    // Maps every sample of an R32F, RGB32F or RGBA32F image (alpha included) from
    // [low, high] to [0, 1] in single precision. An empty or non-finite range turns every
    // sample into 0. Other pixel types, two-channel float included, are left unchanged.
    void normalizeFloatRange(float low, float high);
    // Turns an R8, RGB8 or RGBA8 image in place by 90, 180 or 270 degrees (90: the texel of
    // column x, row y moves to column y, row width - 1 - x; width and height swap). Other
    // angles and pixel types are left unchanged.
    void rotate(int degrees);

    // A record with the header of source whose data points into bytes, resized to the
    // source's pixel byte count. With copyPixels the source's pixels are copied in (new bytes
    // are zero otherwise). The pointer does not own the bytes: the caller keeps the vector
    // alive and unchanged in size while the copy is used. Defined in the image processing
    // library.
    static Image makeWorkingCopy(const Image& source, std::vector<std::uint8_t>& bytes, bool copyPixels);
};

} // namespace qvnmat
