/*
 * Routes the material model's image decoding and pixel operations to whichever IImageOps
 * implementation is current, and supplies the fallback used before one is installed. A caller uses
 * a free function, which fetches the service through imageOps() and passes its arguments on
 * unchanged. No reference to the service is kept here, so each call asks for it again. The
 * fallback is handed out by the makeNotBuiltService specialisation at the end, which ties the
 * hidden class to the service lookup.
 */
#include "material/ImageOps.h"

#include "core/NotBuilt.h"

namespace qvnmat {
namespace {

// These texts name groups of operations, not single methods: readImageFile and readImageHeader
// both report "Image decoding", so the message alone does not tell which one was called.
constexpr const char* kDecoding = "Image decoding";
constexpr const char* kPixelTests = "Image pixel tests";
constexpr const char* kChannelOperations = "Image channel operations";
constexpr const char* kResampling = "Image resampling";
constexpr const char* kNormalConversion = "Normal texture conversion";

// Stands in for the image processing library until it installs its operations. Decoders
// and the alpha drop fail through their results (the caller sees a failed image); every
// operation that has no failure result throws, so that no caller mistakes it for an answer.
class NotBuiltImageOps : public IImageOps {
public:
    bool readImageFile(const std::string&, Image&, bool, bool) override
    {
        qvn::reportNotBuilt(kDecoding);
        return false;
    }
    bool readImageHeader(const std::string&, Image&) override
    {
        qvn::reportNotBuilt(kDecoding);
        return false;
    }
    // The bodies from here on that return a value but have no return statement rely on
    // throwNotBuilt not coming back; if it did, control would run off the end of a non-void
    // function, which is undefined behaviour.
    bool hasTransparentAlpha(const Image&) override { qvn::throwNotBuilt(kPixelTests); }
    bool isGreyscale(const Image&) override { qvn::throwNotBuilt(kPixelTests); }
    bool isMostlyBinaryAlpha(const Image&, double) override { qvn::throwNotBuilt(kPixelTests); }
    double channelMean(const Image&, int) override { qvn::throwNotBuilt(kPixelTests); }
    double fractionAbove(const Image&, const std::array<double, 4>&) override { qvn::throwNotBuilt(kPixelTests); }
    bool isUniformColor(const Image&, int, int&, std::array<std::uint8_t, 4>&) override
    {
        qvn::throwNotBuilt(kPixelTests);
    }
    bool dropAlpha(Image&) override
    {
        qvn::reportNotBuilt(kChannelOperations);
        return false;
    }
    void copyChannel(const Image*, std::optional<std::uint8_t>, Image&, int, bool, bool) override
    {
        qvn::throwNotBuilt(kChannelOperations);
    }
    void packChannelsRGB(const Image*, const Image*, const Image*, std::uint8_t, std::uint8_t, std::uint8_t,
                         Image&) override
    {
        qvn::throwNotBuilt(kChannelOperations);
    }
    void packColorAlpha(const Image*, const Image*, const std::optional<std::array<std::uint8_t, 3>>&,
                        std::optional<std::uint8_t>, Image&, bool, bool) override
    {
        qvn::throwNotBuilt(kChannelOperations);
    }
    std::shared_ptr<Texture> packNormalAndHeight(const Image&, const Image&) override
    {
        qvn::throwNotBuilt(kChannelOperations);
    }
    std::shared_ptr<Texture> resizeImage(const Image&, std::uint64_t, std::uint64_t) override
    {
        qvn::throwNotBuilt(kResampling);
    }
    std::shared_ptr<Texture> convertNormalTexture(const std::shared_ptr<Texture>&, double, double) override
    {
        qvn::throwNotBuilt(kNormalConversion);
    }
};

} // namespace

// The default for reportFailure stands only in the header's declaration; repeating it here would
// not compile.
bool readImageFile(const std::string& path, Image& image, bool dropOpaqueAlpha, bool reportFailure)
{
    return imageOps().readImageFile(path, image, dropOpaqueAlpha, reportFailure);
}

bool readImageHeader(const std::string& path, Image& image) { return imageOps().readImageHeader(path, image); }

void packChannelsRGB(const Image* source0, const Image* source1, const Image* source2, std::uint8_t constant0,
                     std::uint8_t constant1, std::uint8_t constant2, Image& target)
{
    imageOps().packChannelsRGB(source0, source1, source2, constant0, constant1, constant2, target);
}

// invert and multiply are neighbouring bools, so swapping them in the call below would still
// compile; keep the order of the interface.
void packColorAlpha(const Image* colorSource, const Image* alphaSource,
                    const std::optional<std::array<std::uint8_t, 3>>& colorConstant,
                    std::optional<std::uint8_t> alphaConstant, Image& target, bool invert, bool multiply)
{
    imageOps().packColorAlpha(colorSource, alphaSource, colorConstant, alphaConstant, target, invert, multiply);
}

// Image and Texture are only forward-declared in the header, which suffices because these
// functions just pass references and shared pointers along.
std::shared_ptr<Texture> packNormalAndHeight(const Image& normal, const Image& height)
{
    return imageOps().packNormalAndHeight(normal, height);
}

std::shared_ptr<Texture> resizeImage(const Image& image, std::uint64_t width, std::uint64_t height)
{
    return imageOps().resizeImage(image, width, height);
}

std::shared_ptr<Texture> convertNormalTexture(const std::shared_ptr<Texture>& normalTexture, double currentScale,
                                              double targetScale)
{
    return imageOps().convertNormalTexture(normalTexture, currentScale, targetScale);
}

} // namespace qvnmat

namespace qvn {
// Defined in this file because NotBuiltImageOps sits in the unnamed namespace above. The header
// declares the specialisation so that other files link to it instead of instantiating the primary
// template.
template <>
std::shared_ptr<qvnmat::IImageOps> makeNotBuiltService<qvnmat::IImageOps>()
{
    return std::make_shared<qvnmat::NotBuiltImageOps>();
}
} // namespace qvn
