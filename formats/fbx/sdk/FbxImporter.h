#pragma once

// Reading a file into a scene: the importer checks and sniffs the file, reads its document
// and builds the scene's objects from it.

#include "core/Result.h"
#include "formats/fbx/sdk/FbxDocument.h"

#include <cstdint>
#include <string>

namespace qvnfbx {

class IOSettings;
class Scene;

// The layer's own version of the format, reported beside the file's.
inline constexpr int kLayerVersionMajor = 7;
inline constexpr int kLayerVersionMinor = 7;
inline constexpr int kLayerVersionRevision = 0;

// Builds the scene's nodes, meshes, materials, textures, skins and animation from a document.
// A failure with a status text for objects whose records do not have the expected shape.
qvn::Result sceneFromDocument(const Document& document, Scene& scene);
// The same, releasing the mesh arrays of the document as the scene takes them.
qvn::Result sceneFromDocument(Document&& document, Scene& scene);

class Importer {
public:
    // Opens and sniffs the file; format -1 detects the encoding. False, with statusText(), when
    // the path is no readable regular file within the input limit.
    bool initialize(const std::string& path, int format = -1, IOSettings* settings = nullptr);
    // True when one of the two encodings' sniffs matches the file's start.
    bool isFbx() const { return isFbx_; }
    // The file's version: 7400 gives 7, 4, 0.
    void fileVersion(int& major, int& minor, int& revision) const;
    static void layerVersion(int& major, int& minor, int& revision);
    // Reads the document into the scene; false with statusText() on failure.
    bool import(Scene& scene);
    const std::string& statusText() const { return status_; }

private:
    std::string path_;
    std::string status_;
    bool isFbx_ = false;
    std::uint32_t version_ = 0;
};

} // namespace qvnfbx
