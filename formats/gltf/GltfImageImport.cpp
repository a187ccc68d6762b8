#include "formats/gltf/GltfImageImport.h"

#include "formats/gltf/GltfImportContext.h"

namespace qvnx::gltf {

// Image decoding is not built yet: the loader only notes that the document delivered image
// data, and the import driver fails the import after the parse.
bool loadGltfImageData(tinygltf::Image*, int, std::string*, std::string*, int, int, const unsigned char*, int,
                       void* userData)
{
    if (userData)
        static_cast<GltfImportContext*>(userData)->imageDataSeen = true;
    return true;
}

} // namespace qvnx::gltf
