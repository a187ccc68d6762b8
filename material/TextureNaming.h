#pragma once

// Base names of the texture files that exporters write. The exporter adds the folder, any
// de-duplication and the extension of the chosen encoding.

#include "material/ExportTextureType.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qvnmat {

class IMaterial;
class Texture;

// What the exporter knows about one texture it names.
struct TextureNamingRequest {
    std::shared_ptr<IMaterial> material; // the material that uses the texture
    std::uint64_t materialIndex = 0;     // index of its material group in the asset
    Texture* texture = nullptr;          // the texture to be named (not owned)
    ExportTextureType textureType = ExportBaseColor;
    bool keepImageName = false; // try the image's own name before the pattern
};

// The first usable candidate of: the naming script's result, the image's name (with
// keepImageName), and prefix + "material" + index + "_" + type name. Script results and image
// names come from outside and are reduced to one safe path component; a candidate that ends
// empty falls through to the next. Throws what the script engine throws.
std::string getTextureBaseName(const TextureNamingRequest& request);

// The result of the setting "export:textureNamingScript" ("@file" reads the script from the
// file) evaluated with the texture's variables, or "" when no script is set (then nothing
// else happens).
std::string evalTextureNamingScript(const TextureNamingRequest& request);

// "material" + index + "_".
std::string materialIndexPart(std::uint64_t index);

// The setting "export:textureMapFilePrefix" followed by both parts.
std::string defaultTextureName(const std::string& indexPart, const std::string& typeName);

} // namespace qvnmat
