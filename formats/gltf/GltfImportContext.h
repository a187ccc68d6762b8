#pragma once

#include "formats/gltf/GltfFileAccess.h"
#include "image/texturefiles/TextureImportContext.h"

namespace qvnx::gltf {

class QueuedImages;

// The state of one glTF import that the parser's callbacks reach through their user data:
// the texture registry of the import and the files the parser may open.
struct GltfImportContext {
    GltfImportContext(image::TextureImportContext& textureRegistry, GltfFileAccess& fileAccess)
        : textures(textureRegistry), files(fileAccess)
    {
    }

    image::TextureImportContext& textures;
    GltfFileAccess& files;
    // Where the image loader queues the images for decoding after the parse; null: each
    // image is decoded as the parser hands it over.
    QueuedImages* queuedImages = nullptr;
};

} // namespace qvnx::gltf
