#pragma once

#include <rapidjson/fwd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Buffer views compressed with EXT_meshopt_compression, which the common glTF optimisers
// write. They are decoded before the glTF parser runs: the decoded bytes go into one new
// buffer of the document, the views point at it, and the fallback buffers that only stood in
// for the compressed data are emptied, so the parser reads a plain document.

namespace qvnx::gltf {

struct BinaryChunk;
class GltfFileAccess;

inline constexpr const char* kMeshoptCompression = "EXT_meshopt_compression";

enum class MeshoptMode { Attributes, Triangles, Indices };
enum class MeshoptFilter { None, Octahedral, Quaternion, Exponential };

// One compressed stream: count elements of byteStride bytes each.
struct MeshoptStream {
    std::uint64_t count = 0;
    std::uint64_t byteStride = 0;
    MeshoptMode mode = MeshoptMode::Attributes;
    MeshoptFilter filter = MeshoptFilter::None;
};

// Decodes the compressed bytes of a stream into out (count * byteStride bytes). Gives an
// empty text on success, else why the stream cannot be decoded: a stride or count the mode
// does not allow, a size above the memory budget, or data the decoder refuses.
std::string decodeMeshoptStream(const MeshoptStream& stream, const unsigned char* data, std::size_t size,
                                std::vector<unsigned char>& out);

// True when a buffer view of the document carries the extension, or the document lists it.
bool usesMeshoptCompression(const rapidjson::Document& document);

// Decodes every compressed buffer view of the document in place (see above). The compressed
// bytes come from the GLB's binary chunk, a data uri or a file that access allows. False with
// the reason when a view cannot be decoded.
bool decodeMeshoptCompression(rapidjson::Document& document, const BinaryChunk& bin, const GltfFileAccess& access,
                              std::string& error);

} // namespace qvnx::gltf
