// The alpha merge of a texture image: it resamples the alpha source through the image
// operations, which hand back a texture, so it stands apart from the image's other methods
// (the texture holds its image, not the other way round).

#include "material/ImageOps.h"
#include "material/Texture.h"
#include "material/TextureImage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace qvnmat {

bool TextureImage::mergeAlpha(const TextureImage& alpha)
{
    if (state_ != Decoded || image_.pixelType != RGB8 || !image_.data || image_.width == 0 || image_.height == 0)
        return false;
    const Image& alphaImage = alpha.image_;
    if (alpha.state_ != Decoded || !isEightBitType(alphaImage.pixelType) || !alphaImage.data || alphaImage.width == 0 ||
        alphaImage.height == 0)
        return false;

    // Resample the alpha source to this size when they differ.
    std::shared_ptr<Texture> resized;
    const Image* source = &alphaImage;
    if (alphaImage.width != image_.width || alphaImage.height != image_.height) {
        resized = resizeImage(alphaImage, image_.width, image_.height);
        if (!resized || !resized->image)
            return false;
        source = &resized->image->getImage();
        if (!source->data || source->width != image_.width || source->height != image_.height ||
            !isEightBitType(source->pixelType))
            return false;
    }

    Image merged = image_;
    merged.pixelType = RGBA8;
    merged.data.reset();
    if (!merged.allocatePixels() || !merged.data)
        return false;
    const std::size_t texels = static_cast<std::size_t>(image_.width * image_.height);
    const std::size_t alphaStride = static_cast<std::size_t>(bytesPerPixelOf(source->pixelType));
    const std::uint8_t* rgb = image_.data.get();
    const std::uint8_t* a = source->data.get();
    std::uint8_t* out = merged.data.get();
    for (std::size_t i = 0; i < texels; ++i) {
        out[4 * i + 0] = rgb[3 * i + 0];
        out[4 * i + 1] = rgb[3 * i + 1];
        out[4 * i + 2] = rgb[3 * i + 2];
        out[4 * i + 3] = a[alphaStride * i];
    }
    image_ = std::move(merged);
    channelMask_ = channelMaskOf(RGBA8);
    source_ = ImageSource{};
    return true;
}

} // namespace qvnmat
