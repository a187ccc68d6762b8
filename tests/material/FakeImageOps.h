/*
 * Serves image reads from a table that the test fills, and records how often and with which flag
 * it was called. Reads copy an entry into a fresh pixel block that the image takes over, so
 * entries can be read repeatedly. The alpha, greyscale and resize operations then work on those
 * bytes directly, while the remaining overrides report a test failure. A test creates
 * WithFakeImageOps first, fills its ops, and then runs the code that asks for image operations.
 */
#pragma once

// A small in-memory stand-in for the image processing library: "files" are entries of a
// map, and the few pixel operations the material model calls work on 8-bit images.

#include "material/ImageOps.h"
#include "material/Texture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvnmat::testing {

class FakeImageOps : public IImageOps {
public:
    // The length of pixels has to be width * height * bytes per pixel: readImageFile copies the
    // whole vector, but later scans take their length from the dimensions. A 4 x 4 RGB8 file needs
    // 48 bytes.
    struct File {
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        PixelType type = RGB8;
        std::vector<std::uint8_t> pixels;
        bool corruptHeader = false; // the header reader reports the largest 64-bit size
    };

    std::map<std::string, File> files;
    int headerCalls = 0;
    int decodeCalls = 0;
    int greyscaleCalls = 0;
    bool lastDropFlag = false;

    // Replaces an earlier entry of the same path and clears corruptHeader, so a test sets that
    // flag on the entry afterwards.
    void addFile(const std::string& path, std::uint64_t width, std::uint64_t height, PixelType type,
                 std::vector<std::uint8_t> pixels)
    {
        files[path] = File{width, height, type, std::move(pixels), false};
    }

    bool readImageHeader(const std::string& path, Image& image) override
    {
        ++headerCalls;
        const auto found = files.find(path);
        if (found == files.end())
            return false;
        // The fields are filled in although the call fails, so a test can tell whether its caller
        // discards them. For a missing file the image is left untouched.
        if (found->second.corruptHeader) {
            image.width = image.height = std::numeric_limits<std::uint64_t>::max();
            image.pixelType = RGBA8;
            return false;
        }
        image.width = found->second.width;
        image.height = found->second.height;
        image.pixelType = found->second.type;
        return true;
    }

    bool readImageFile(const std::string& path, Image& image, bool dropOpaqueAlpha, bool) override
    {
        // Counted before the lookup, so failed reads count as well.
        ++decodeCalls;
        lastDropFlag = dropOpaqueAlpha;
        const auto found = files.find(path);
        if (found == files.end() || found->second.corruptHeader) {
            // A failed read leaves neither a size nor pixels from an earlier one.
            image.width = image.height = 0;
            image.freePixels();
            return false;
        }
        const File& file = found->second;
        image.width = file.width;
        image.height = file.height;
        image.pixelType = file.type;
        image.rowOrder = 0;
        auto* bytes = static_cast<std::uint8_t*>(std::malloc(file.pixels.size()));
        std::memcpy(bytes, file.pixels.data(), file.pixels.size());
        image.adoptPixels(bytes);
        // The type and pixels must be set by now, since both helpers read them. A single alpha of
        // 254 is enough to keep all four channels.
        if (dropOpaqueAlpha && image.pixelType == RGBA8 && !hasTransparentAlpha(image))
            return dropAlpha(image);
        return true;
    }

    bool hasTransparentAlpha(const Image& image) override
    {
        if (image.pixelType != RGBA8 || !image.data)
            return false;
        const std::size_t n = *image.pixelByteCount();
        // Alpha is the last of four bytes, so i visits 3, 7, 11 and so on.
        for (std::size_t i = 3; i < n; i += 4) {
            if (image.data.get()[i] != 255)
                return true;
        }
        return false;
    }

    bool isGreyscale(const Image& image) override
    {
        ++greyscaleCalls;
        if (!image.data || image.width == 0 || image.height == 0)
            return false;
        const int channels = channelCountOf(image.pixelType);
        if (channels == 1)
            return true;
        const std::size_t n = *image.pixelByteCount();
        const std::uint8_t* p = image.data.get();
        for (std::size_t i = 0; i < n; i += static_cast<std::size_t>(channels)) {
            // Compares the second and third channel with the first and skips alpha. A texel of
            // 100, 101, 99 passes, although its last two values differ by 2.
            for (int c = 1; c < channels && c < 3; ++c) {
                if (std::abs(int(p[i + c]) - int(p[i])) > 1)
                    return false;
            }
        }
        return true;
    }

    bool dropAlpha(Image& image) override
    {
        // Nothing to drop counts as success, and the image stays as it is.
        if (image.pixelType != RGBA8 || !image.data)
            return true;
        const std::size_t texels = static_cast<std::size_t>(image.width * image.height);
        auto* bytes = static_cast<std::uint8_t*>(std::malloc(texels * 3));
        for (std::size_t i = 0; i < texels; ++i)
            std::memcpy(bytes + 3 * i, image.data.get() + 4 * i, 3);
        // Adopted only after the loop, which still reads the old block.
        image.adoptPixels(bytes);
        image.pixelType = RGB8;
        return true;
    }

    // Nearest-texel resampling of any 8-bit image.
    std::shared_ptr<Texture> resizeImage(const Image& image, std::uint64_t width, std::uint64_t height) override
    {
        auto texture = makeTexture(width ? width : 1, height ? height : 1, image.pixelType);
        Image& target = texture->image->getImage();
        const std::size_t bpp = static_cast<std::size_t>(bytesPerPixelOf(image.pixelType));
        for (std::uint64_t y = 0; y < target.height; ++y) {
            for (std::uint64_t x = 0; x < target.width; ++x) {
                // Division rounds down and keeps sx below image.width. Going from 4 columns to 2
                // reads columns 0 and 2; from 2 to 4 it reads 0, 0, 1, 1.
                const std::uint64_t sx = x * image.width / target.width;
                const std::uint64_t sy = y * image.height / target.height;
                std::memcpy(target.data.get() + (y * target.width + x) * bpp,
                            image.data.get() + (sy * image.width + sx) * bpp, bpp);
            }
        }
        return texture;
    }

    // Not used by the material model's own operations.
    bool isMostlyBinaryAlpha(const Image&, double) override { return unexpected<bool>(); }
    double channelMean(const Image&, int) override { return unexpected<double>(); }
    double fractionAbove(const Image&, const std::array<double, 4>&) override { return unexpected<double>(); }
    bool isUniformColor(const Image&, int, int&, std::array<std::uint8_t, 4>&) override { return unexpected<bool>(); }
    void copyChannel(const Image*, std::optional<std::uint8_t>, Image&, int, bool, bool) override { unexpected<int>(); }
    void packChannelsRGB(const Image*, const Image*, const Image*, std::uint8_t, std::uint8_t, std::uint8_t,
                         Image&) override
    {
        unexpected<int>();
    }
    void packColorAlpha(const Image*, const Image*, const std::optional<std::array<std::uint8_t, 3>>&,
                        std::optional<std::uint8_t>, Image&, bool, bool) override
    {
        unexpected<int>();
    }
    std::shared_ptr<Texture> packNormalAndHeight(const Image&, const Image&) override
    {
        return unexpected<std::shared_ptr<Texture>>();
    }
    std::shared_ptr<Texture> convertNormalTexture(const std::shared_ptr<Texture>&, double, double) override
    {
        return unexpected<std::shared_ptr<Texture>>();
    }

private:
    // ADD_FAILURE does not stop the test, so the caller still gets a value: false, 0.0 or a null
    // pointer. The void overrides ask for an int and drop it.
    template <class T>
    T unexpected()
    {
        ADD_FAILURE() << "unexpected image operation";
        return T{};
    }
};

// Installs a fresh fake for the lifetime of a test.
class WithFakeImageOps {
public:
    // Members are built in declaration order, so ops must stay declared before guard_, which is
    // initialised from it. On destruction the guard goes first.
    WithFakeImageOps() : ops(std::make_shared<FakeImageOps>()), guard_(ops) {}
    std::shared_ptr<FakeImageOps> ops;

private:
    qvn::Service<IImageOps>::Guard guard_;
};

} // namespace qvnmat::testing
