#include "material/SkippedTexture.h"

#include "core/Log.h"
#include "material/TextureImage.h"

#include <filesystem>
#include <ostream>
#include <system_error>

namespace qvnmat {

void warnSkippedTexture(const std::string& file, const std::string& material, TextureFileProblem problem)
{
    std::ostream& out = warningStream(2);
    out << "Skipping texture file '" << file << "' of ";
    if (material.empty())
        out << "an unnamed material: ";
    else
        out << "material '" << material << "': ";
    out << (problem == TextureFileProblem::Missing ? "the file is missing." : "the file cannot be decoded.")
        << std::endl;
}

bool checkTextureFile(TextureImage& image, const std::string& material)
{
    const std::string path = image.getSource().getPath();
    if (image.getSource().kind != TextureImage::ImageSource::File || path.empty())
        return true;
    if (image.getState() == TextureImage::Decoded)
        return true;
    // The whole file is decoded here: a file whose header reads may still be cut short or
    // damaged further on, and the decoder's own error would name it without its material.
    const bool headerRead = image.getState() == TextureImage::HeaderRead ||
                            (image.getState() == TextureImage::NotRead && image.ensureHeader());
    if (headerRead && image.ensureDecoded(false))
        return true;
    std::error_code error;
    const bool exists = std::filesystem::is_regular_file(path, error);
    warnSkippedTexture(path, material, exists ? TextureFileProblem::Undecodable : TextureFileProblem::Missing);
    return false;
}

} // namespace qvnmat
