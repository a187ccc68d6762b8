#pragma once

#include "core/Result.h"

#include <rapidjson/fwd.h>

#include <cstddef>
#include <cstdint>

namespace tinygltf {
class Model;
}

namespace qvnx::gltf {

class GltfFileAccess;

// The chunks of a GLB container as the parser will find them. Offsets are from the start of
// the bytes; a chunk that is not there has length 0 and its flag false.
struct GlbLayout {
    // The first chunk is a JSON chunk that lies within the bytes.
    bool hasJson = false;
    std::size_t jsonOffset = 0;
    std::size_t jsonLength = 0;
    // A second chunk header follows the JSON chunk within the declared length.
    bool hasBin = false;
    std::size_t binOffset = 0;
    std::size_t binLength = 0;
    // The second chunk's data reaches past the declared length (which the parser itself does
    // not notice: it checks the length without the chunk header).
    bool binOverrun = false;
};

// Reads the container header and chunk headers without trusting them.
GlbLayout readGlbLayout(const unsigned char* bytes, std::size_t size);

// The total length that a GLB header declares; 0 when the bytes hold no header.
std::uint64_t glbDeclaredLength(const unsigned char* bytes, std::size_t size);

// The binary chunk of a GLB input, or none for text input and GLB without one.
struct BinaryChunk {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The JSON shape of the scene and geometry members: the top-level lists are arrays of
// objects, every mesh has a "primitives" array of objects, every primitive an "attributes"
// object, and the index members of primitives, morph targets, nodes and scenes are integers
// that fit an int. Failure: "Cannot load GLTF: " + what and where.
qvn::Result checkGltfShape(const rapidjson::Value& root);

// Checks of the document before the parser reads it, on every input: the shape above, every
// buffer view lies
// inside its buffer, every accessor with a buffer view inside that view, image and Draco
// buffer-view references and Draco accessor references
// exist, and every Draco stream decodes into what its primitive declares (see
// checkDracoStreams). The parser loads each buffer at exactly its "byteLength", so the views
// that pass can be read without further tests. Failures: "Cannot load GLTF: " + what and where.
qvn::Result checkGltfStructure(const rapidjson::Document& document, bool binary, const BinaryChunk& bin,
                               const GltfFileAccess& files);

// The Draco part of checkGltfStructure: decodes each compressed stream once (from the binary
// chunk, a data uri or the external file, read through files) and refuses it unless the
// decode succeeds, every attribute id names an attribute with as many components (1 to 4) as
// its accessor's type, the point count fits the index type, and an indexed primitive has
// faces.
qvn::Result checkDracoStreams(const rapidjson::Document& document, bool binary, const BinaryChunk& bin,
                              const GltfFileAccess& files);

// After the parse: a Draco primitive whose indices or compressed attributes still have no
// buffer view was not decoded (a buffer view shared by two primitives is decoded for the
// first only) and is refused.
qvn::Result checkDecodedDracoPrimitives(const tinygltf::Model& model);

// Registers the file uris of "buffers" and "images" with files, so that the parser may open
// them: without the restriction to subfolders every one (resolved against the input's
// folder); with it, input from standard input has no folder to confine them to, so every
// file uri is refused ("File path '<uri>' is disallowed" and the restriction failure), and
// file input was judged by the pre-check already.
qvn::Result registerReferencedFiles(const rapidjson::Document& document, GltfFileAccess& files, bool fromStandardInput);

} // namespace qvnx::gltf
