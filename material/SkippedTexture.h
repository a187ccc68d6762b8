#pragma once

#include <string>

namespace qvnmat {

class TextureImage;

// Why an import leaves a texture file out.
enum class TextureFileProblem { Missing, Undecodable };

// The one warning for a texture file that an import leaves out, naming the file and the
// material that uses it: "Skipping texture file 'F' of material 'M': the file is missing."
// (or "… the file cannot be decoded.").
void warnSkippedTexture(const std::string& file, const std::string& material, TextureFileProblem problem);

// Whether a texture image read from a file can be used: true for an image that does not come
// from a file, or whose file decodes (it is decoded here). Otherwise the image is marked
// failed, the warning above is printed (the decoder's own error is not) and the result is
// false.
bool checkTextureFile(TextureImage& image, const std::string& material);

} // namespace qvnmat
