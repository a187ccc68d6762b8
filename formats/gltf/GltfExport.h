#pragma once

// The glTF writer: one asset as a .gltf JSON file with one binary buffer file beside it, or
// as one GLB container (GLB and VRM output), or, in the size-only mode, just the byte sizes
// of its binary data.

#include "core/Metrics.h"
#include "formats/FormatServices.h"
#include "formats/gltf/GltfWriteJson.h"

#include <cstdint>
#include <string>

namespace qvnx {
class Asset;
namespace settings {
struct SExport;
struct SGltfExport;
} // namespace settings
} // namespace qvnx

namespace qvnx::gltf {

// The writer's outputs. Each takes the asset as a private copy, changed on the way, and the
// export entry whose glTF, GLB or VRM record holds the settings; each is false after an error
// line, and a failed call leaves no file of its own behind when the asset holds a number that
// cannot be written.

// A .gltf JSON file at filePath with its binary buffer file beside it; texture files go into
// outputDir.
bool writeGltfFiles(Asset& asset, const std::string& filePath, const std::string& outputDir,
                    const settings::SExport& entry, qvn::Metrics& report);
// One GLB container at filePath.
bool writeGlb(Asset& asset, const std::string& filePath, const std::string& outputDir, const settings::SExport& entry,
              qvn::Metrics& report);
// One VRM file at filePath: a GLB container of an asset that already holds VRM data.
bool writeVrm(Asset& asset, const std::string& filePath, const std::string& outputDir, const settings::SExport& entry,
              qvn::Metrics& report);
// Writes nothing: sizes receives the byte count of all binary data a GLB export would hold and
// the animation and skin bytes among them.
bool measureGlbSize(Asset& asset, const settings::SExport& entry, qvn::Metrics& report, GltfSizeCounters& sizes);

// The glTF record of the entry's format when it is the glTF, GLB or VRM alternative (asked in
// that order), else null.
const settings::SGltfExport* gltfAlternativeOf(const settings::SExport& entry);
const settings::SGltfExport* glbAlternativeOf(const settings::SExport& entry);
const settings::SGltfExport* vrmAlternativeOf(const settings::SExport& entry);

// The buffer file beside an output: the path with its extension replaced by "data.bin".
std::string bufferFilePathOf(const std::string& filePath);

// The GLB file length for a JSON text of jsonLength bytes (padded to 4 here) and a binary
// chunk of binLength bytes; without a binary chunk when binLength is 0.
std::uint64_t glbTotalLength(std::uint64_t jsonLength, std::uint64_t binLength);
// False, with the error line, for a length the container's 32-bit field cannot hold.
bool checkGlbLength(std::uint64_t totalLength);

// Erases, in every object (nested ones and those inside non-empty arrays), each member whose
// value is an empty array.
void removeEmptyArrays(picojson::value& value);

// The document as text: two blanks per level when pretty, compact otherwise, with every "\/"
// turned back into "/".
std::string serializeDocument(const picojson::value& document, bool pretty);

} // namespace qvnx::gltf
